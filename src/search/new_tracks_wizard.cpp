/*
 * Walks through a list of tracks in a non-modal window, one at a time, and lets the user play,
 * open, mark or tick off the one shown. tracks_ and position_ are the shared state: the button
 * actions get their record from current(), and show_current() brings the labels, the details and
 * the table selection in line with it. Field changes go through write_fields(), which updates the
 * loaded records first and then queues the same change for the catalog. When the library replaces
 * its records, follow_reload() swaps the list over to the new ones.
 */
#include "search/new_tracks_wizard.h"

#include "app/app_context.h"
#include "audio/playback_control.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/new_tracks.h"
#include "core/record.h"
#include "core/text.h"
#include "curation/curation_control.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/track_table.h"
#include "widgets/look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vel {

// Builds the widgets and connections only; title, position and details stay empty until
// show_current() runs.
NewTracksWizard::NewTracksWizard(AppContext& ctx, TrackTable& table, PlaybackControl& playback,
                                 CurationControl& curation, RecordList tracks, QWidget* parent)
    : QDialog(parent, Qt::Window), ctx_(ctx), table_(table), playback_(playback), curation_(curation),
      tracks_(std::move(tracks))
{
    setObjectName(QStringLiteral("new_tracks_wizard"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(ctx.qtext("new_tracks_wizard"));
    resize(760, 360);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    // Titles come from the archives: shown as they are, never as markup.
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("wizard_title"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(ui_font(11, true));
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title_);
    layout->addSpacing(2);
    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("wizard_position"));
    progress_->setTextFormat(Qt::PlainText);
    layout->addWidget(progress_);
    layout->addSpacing(8);
    details_ = new QPlainTextEdit(this);
    details_->setObjectName(QStringLiteral("wizard_details"));
    details_->setReadOnly(true);
    details_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Room for about eight lines of text, measured in the widget's own font.
    details_->setMinimumHeight(details_->fontMetrics().lineSpacing() * 8 + 12);
    layout->addWidget(details_, 1);
    layout->addSpacing(10);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    // The object name given here is what button() searches for, so the names have to stay unique
    // within the dialog.
    auto add = [&](const char* name, const QString& text, int gap_before) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        if (gap_before > 0)
            buttons->addSpacing(gap_before);
        buttons->addWidget(b);
        return b;
    };
    auto* previous_button = add("wizard_previous", ctx.qtext("wizard_previous"), 0);
    auto* next_button = add("wizard_next", ctx.qtext("wizard_next"), 4);
    auto* play_button = add("wizard_play", ctx.qtext("play"), 12);
    auto* url_button = add("wizard_open_url", ctx.qtext("open_url_link"), 4);
    auto* favorite = add("wizard_favorite", QStringLiteral("\u2605"), 12);
    auto* reject = add("wizard_reject", QStringLiteral("\u2715"), 2);
    auto* neutral = add("wizard_neutral", QStringLiteral("\u25CB"), 2);
    auto* licence = add("wizard_license_checked", ctx.qtext("wizard_license_checked"), 12);
    auto* seen = add("wizard_mark_seen", ctx.qtext("wizard_mark_seen"), 4);
    buttons->addStretch(1);
    auto* close_button = add("wizard_close", ctx.qtext("close"), 0);
    // Ten buttons in 760 pixels: each as wide as its text needs, not the
    // style's usual least width.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        const bool symbol = b == favorite || b == reject || b == neutral;
        const int text = b->fontMetrics().horizontalAdvance(b->text());
        b->setFixedWidth(std::max(symbol ? 26 : 48, text + 16));
    }
    layout->addLayout(buttons);

    // Wraps each action in the context's guard under the button's name, so the actions themselves
    // need no error handling for the click.
    auto on = [this](QPushButton* b, const char* name, auto action) {
        connect(b, &QPushButton::clicked, this, [this, name, action] { ctx_.guarded(name, [&] { action(); }); });
    };
    on(previous_button, "wizard_previous", [this] { previous(); });
    on(next_button, "wizard_next", [this] { next(); });
    on(play_button, "wizard_play", [this] { play(); });
    on(url_button, "wizard_open_url", [this] { open_url(); });
    on(favorite, "wizard_favorite", [this] { set_mark("favorite"); });
    on(reject, "wizard_reject", [this] { set_mark("reject"); });
    on(neutral, "wizard_neutral", [this] { set_mark("neutral"); });
    on(licence, "wizard_license_checked", [this] { license_checked(); });
    on(seen, "wizard_mark_seen", [this] { mark_seen(); });
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    // A reload puts new record objects in the library; without this the wizard would go on showing
    // and editing the old ones.
    connect(&ctx.library(), &Library::records_replaced, this, [this] { follow_reload(); });
    // The list belongs to the folder that was open before, so the window closes instead of
    // carrying it over.
    connect(&ctx, &AppContext::folder_changed, this, &QWidget::close);
}

QPushButton* NewTracksWizard::button(const char* name) const
{
    return findChild<QPushButton*>(QString::fromLatin1(name));
}

// Null for an empty list, which the actions check before they use the record. The index is clamped
// for the lookup only; position_ itself is not changed.
RecordPtr NewTracksWizard::current() const
{
    if (tracks_.empty())
        return nullptr;
    return tracks_[static_cast<std::size_t>(std::clamp(position_, 0, static_cast<int>(tracks_.size()) - 1))];
}

void NewTracksWizard::show_current()
{
    // Closing here also guarantees that current() below is not null.
    if (tracks_.empty()) {
        close();
        return;
    }
    position_ = std::clamp(position_, 0, static_cast<int>(tracks_.size()) - 1);
    const RecordPtr record = current();
    const std::string title = string_field(*record, "title");
    title_->setText(title.empty() ? QStringLiteral("-") : qs(title));
    // Positions count from 0 inside and from 1 on screen: position 0 of 5 tracks is shown with
    // index 1 and total 5.
    progress_->setText(ctx_.qtext("wizard_progress", {{"index", position_ + 1}, {"total", tracks_.size()}}));
    details_->setPlainText(qs(new_track_details(*record, ctx_.library().derive_context())));
    // Only a row the table shows is selected; a filtered-out track leaves
    // the table's selection as it is.
    table_.select_record_in_tree(record);
}

void NewTracksWizard::previous()
{
    if (tracks_.empty())
        return;
    const int count = static_cast<int>(tracks_.size());
    // The count is added first because % keeps a negative sign in C++. From position 0 of 5 this
    // gives (0 - 1 + 5) % 5 = 4, the last track.
    position_ = (position_ - 1 + count) % count;
    show_current();
}

void NewTracksWizard::next()
{
    if (tracks_.empty())
        return;
    // Wraps to the start: from position 4 of 5, 5 % 5 gives 0.
    position_ = (position_ + 1) % static_cast<int>(tracks_.size());
    show_current();
}

void NewTracksWizard::play()
{
    if (const RecordPtr record = current())
        playback_.play_record(record);
}

void NewTracksWizard::open_url()
{
    if (const RecordPtr record = current())
        table_.open_record_url(record);
}

void NewTracksWizard::set_mark(const std::string& mark)
{
    const RecordPtr record = current();
    if (!record)
        return;
    curation_.set_curation_records({record}, mark);
    // Shown again so the details are built anew from the record after the mark was set; the
    // position stays where it is.
    show_current();
}

void NewTracksWizard::license_checked()
{
    const RecordPtr record = current();
    if (!record)
        return;
    // Stamped with the local time of the click; the track stays in the list, unlike with
    // mark_seen().
    write_fields(record, license_checked_fields(local_now_text()));
    ctx_.set_status(ctx_.text("wizard_license_checked"));
    show_current();
}

void NewTracksWizard::mark_seen()
{
    const RecordPtr record = current();
    if (!record)
        return;
    const int changed = write_fields(record, seen_fields(local_now_text()));
    // Uses position_ as an index without clamping, so it relies on show_current() and
    // follow_reload() keeping it in range. The entry leaves the list whatever the count was; only
    // the status line depends on it.
    tracks_.erase(tracks_.begin() + position_);
    if (changed > 0)
        ctx_.set_status(ctx_.text("wizard_mark_seen"));
    if (tracks_.empty()) {
        close();
        // The box gets the main window as its parent because the wizard has just been closed.
        ctx_.dialogs().info(ctx_.window(), ctx_.qtext("new_tracks_wizard"), ctx_.qtext("new_tracks_none"));
        return;
    }
    // The following track moves into the freed place, so the position normally stays. With 5
    // tracks and position 4 removed, min(4, 3) gives 3, the new last one.
    position_ = std::min(position_, static_cast<int>(tracks_.size()) - 1);
    show_current();
}

// Returns how many loaded records were changed, which can be more than one when several share an
// alias, and 0 when nothing was written.
int NewTracksWizard::write_fields(const RecordPtr& record, const Json& fields)
{
    // Without a catalog file there is nothing to write, and nothing changes.
    std::error_code ec;
    if (!fs::exists(paths().catalog, ec))
        return 0;
    // The loaded records sharing an identity, found through the library's
    // alias index (a walk over every record's aliases took 30 ms at 10,000).
    Library& library = ctx_.library();
    std::vector<std::string> aliases = record_identity_aliases(*record);
    RecordList touched;
    for (const int position : library.positions_of_aliases(aliases)) {
        const RecordPtr& loaded = library.records()[static_cast<std::size_t>(position)];
        // Written into the loaded objects themselves, so whoever holds the same record sees the
        // new values without waiting for the file.
        for (const auto& [key, value] : fields.items())
            (*loaded)[key] = value;
        touched.push_back(loaded);
    }
    if (touched.empty())
        return 0;
    CatalogChange change;
    // Moved only now, because the lookup above still needed the aliases.
    change.aliases = std::move(aliases);
    change.fields = fields;
    // The writer merges clicks that come close together into one rewrite,
    // and the rebuild after it is one run.
    library.write_changes({std::move(change)}, "new_tracks_wizard", true);
    // Called after the records were changed in memory, so listeners read the new values.
    library.notify_changed(touched);
    return static_cast<int>(touched.size());
}

// Replaces each entry by the library's present record of the same identity and drops those that no
// longer have one, keeping the order.
void NewTracksWizard::follow_reload()
{
    const Library& library = ctx_.library();
    // Fetched before the list is replaced, since the comparison below is by object and not by
    // identity.
    const RecordPtr shown = current();
    RecordList followed;
    int position = 0;
    for (const RecordPtr& record : tracks_) {
        const RecordPtr now = library.record_by_identity(record_identity(*record));
        if (!now)
            continue;
        if (record == shown)
            position = static_cast<int>(followed.size());
        followed.push_back(now);
    }
    tracks_ = std::move(followed);
    position_ = position;
    // A hidden wizard only has its list updated. A visible one is redrawn, and show_current()
    // closes it when no track is left.
    if (isVisible())
        show_current();
}

} // namespace vel
