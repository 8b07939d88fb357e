/*
 * Lets the user pick a quality profile or edit the green and yellow thresholds, and brings
 * settings, library and table into line with the choice. Both dialogs follow the same path on OK:
 * read the input, store and save it through store_or_restore(), pass it to the library, then have
 * the table filter again and close. That order matters, because the table works with what the
 * library has derived, and a failed save has to stop the change before the library sees it.
 * Nothing is stored while the user is still choosing or typing.
 */
#include "tools/quality/quality_dialogs.h"

#include "app/app_context.h"
#include "core/derived.h"
#include "core/quality_rules.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/track_table.h"
#include "widgets/look.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace vel {

namespace {

QLabel* coloured_label(const QString& text, const char* colour, QWidget* parent)
{
    // One line each: the dialog is as wide as its longest text.
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

// Stores the keys and saves the settings file; a failed save puts back
// what was there (and goes on to the caller), so memory and file agree.
template <class Store>
void store_or_restore(AppContext& ctx, const std::vector<const char*>& keys, Store store)
{
    // Only keys that exist now are remembered. A key missing from the copy was not set before, so
    // undoing the change erases it rather than leaving a new value behind.
    Json& settings = ctx.settings();
    Json before = Json::object();
    for (const char* key : keys)
        if (settings.contains(key)) before[key] = settings[key];
    // The settings in memory have to change first, because saving takes no values of its own.
    store(settings);
    try {
        ctx.save_settings_checked();
    } catch (...) {
        for (const char* key : keys) {
            if (before.contains(key)) settings[key] = before[key];
            else settings.erase(key);
        }
        // Passed on so that the caller stops here: its library, table and status steps must not
        // run for a setting that was not saved.
        throw;
    }
}

} // namespace

// ---------------------------------------------------------------- profile

QualityProfileDialog::QualityProfileDialog(AppContext& ctx, TrackTable& table, QWidget* parent)
    : QDialog(parent), ctx_(ctx), table_(table)
{
    setObjectName(QStringLiteral("quality_profile_dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(ctx.qtext("quality_profile"));
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(0);
    // The dialog keeps to its size hint, so it also adapts when the summary changes to a longer or
    // shorter description.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    const std::string& lang = ctx.lang();
    const std::string current = ctx.library().quality_profile_key();
    group_ = new QButtonGroup(this);
    for (const QualityProfile& profile : QUALITY_PROFILES) {
        auto* radio = new QRadioButton(qs(quality_profile_label(profile.key, lang)), this);
        radio->setObjectName(QStringLiteral("quality_profile_") + QLatin1String(profile.key));
        // Set before the toggle handler is connected further down, so building the list triggers
        // no preview. If the current key matches no profile, no button is checked and chosen_key()
        // falls back to the library's key.
        radio->setChecked(current == profile.key);
        // The button's id is its index in QUALITY_PROFILES, because radios_ still has the size
        // from before this button: 0 for the first, 1 for the second. chosen_key() and the preview
        // handler use the id as that index, so buttons must be added in profile order.
        group_->addButton(radio, static_cast<int>(radios_.size()));
        radios_.push_back(radio);
        layout->addSpacing(3);
        layout->addWidget(radio);
        layout->addSpacing(3);
        QLabel* description = coloured_label(qs(quality_profile_description(profile.key, lang)), "#4b5563", this);
        // Indents the description so that it reads as belonging to the radio button above it.
        description->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(description);
    }

    layout->addSpacing(8);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addSpacing(6);
    layout->addWidget(coloured_label(ctx.qtext("quality_profile_hint"), "#374151", this));
    layout->addSpacing(4);
    summary_ = coloured_label(qs(quality_profile_description(current, lang)), "#111827", this);
    summary_->setObjectName(QStringLiteral("quality_profile_summary"));
    summary_->setFont(ui_font(9, true));
    layout->addWidget(summary_);

    layout->addSpacing(12);
    auto* buttons = new QHBoxLayout();
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("quality_profile_ok"));
    ok_->setDefault(true);
    close_ = new QPushButton(ctx.qtext("close"), this);
    close_->setObjectName(QStringLiteral("quality_profile_close"));
    buttons->addWidget(ok_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    // Choosing only previews the description; OK applies it.
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // A change of choice sends this signal twice, once for the button switched off and once
        // for the one switched on; only the latter may set the summary.
        if (checked && id >= 0 && id < static_cast<int>(QUALITY_PROFILES.size()))
            summary_->setText(qs(quality_profile_description(QUALITY_PROFILES[std::size_t(id)].key, ctx_.lang())));
    });
    // accept_choice() lets the exception of a failed save through, so it is run inside guarded()
    // rather than straight from the click.
    connect(ok_, &QPushButton::clicked, this, [this] { ctx_.guarded("choose_quality_profile", [this] { accept_choice(); }); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

std::string QualityProfileDialog::chosen_key() const
{
    const int id = group_->checkedId();
    // The group reports -1 when no button is checked. The key in use is returned then, so OK keeps
    // the current profile.
    if (id < 0 || id >= static_cast<int>(QUALITY_PROFILES.size())) return ctx_.library().quality_profile_key();
    return QUALITY_PROFILES[std::size_t(id)].key;
}

QRadioButton* QualityProfileDialog::radio(const std::string& key) const
{
    // Relies on radios_ holding one button per profile in the same order. An unknown key gives a
    // null pointer, which the caller has to check for.
    for (std::size_t i = 0; i < QUALITY_PROFILES.size(); ++i)
        if (key == QUALITY_PROFILES[i].key) return radios_[i];
    return nullptr;
}

void QualityProfileDialog::accept_choice()
{
    // Read once, so the settings, the library and the status line all get the same key. If saving
    // throws, none of the later steps run and the dialog stays open.
    const std::string key = chosen_key();
    store_or_restore(ctx_, {"quality_profile"}, [&](Json& settings) { store_quality_profile(settings, key); });
    // The library makes its runtime fields and search texts anew; the
    // table then filters and sorts by the new scores.
    ctx_.library().set_quality_profile_key(key);
    // Must follow the library update; run earlier, it would filter and sort by the scores of the
    // old profile.
    table_.apply_filter();
    ctx_.set_status(ctx_.text("quality_profile_saved", {{"name", quality_profile_label(key, ctx_.lang())}}));
    close();
}

// ---------------------------------------------------------------- rules

QualityRulesWindow::QualityRulesWindow(AppContext& ctx, TrackTable& table, QWidget* parent)
    : QDialog(parent), ctx_(ctx), table_(table)
{
    setObjectName(QStringLiteral("quality_rules_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Takes all input until closed, without a nested event loop.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(ctx.qtext("quality_rules_title"));
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    // One key serves three purposes: it names the label text, the setting that fills the field,
    // and, with "_entry" added, the widget, as in "quality_green_min_entry". The field is passed
    // as a reference to the member pointer, so the call also sets green_ or yellow_.
    auto add_row = [&](int row, const char* key, QLineEdit*& entry) {
        grid->addWidget(new QLabel(ctx.qtext(key), this), row, 0);
        entry = new QLineEdit(qs(threshold_entry_text(ctx.settings(), key)), this);
        entry->setObjectName(QString::fromLatin1(key) + QStringLiteral("_entry"));
        // Room for about ten characters plus 12 pixels for the frame: at 8 pixels a character that
        // makes 92.
        entry->setMinimumWidth(char_width(entry->font()) * 10 + 12);
        grid->addWidget(entry, row, 1);
    };
    add_row(0, "quality_green_min", green_);
    add_row(1, "quality_yellow_min", yellow_);
    layout->addLayout(grid);

    layout->addSpacing(8);
    auto* hint = new QLabel(qs(pick(ctx.lang(), "Rot liegt unter Gelb.", "Red is below yellow.")), this);
    layout->addWidget(hint);
    layout->addSpacing(4);

    layout->addSpacing(8);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("quality_rules_ok"));
    ok_->setDefault(true);
    close_ = new QPushButton(ctx.qtext("close"), this);
    close_->setObjectName(QStringLiteral("quality_rules_close"));
    buttons->addWidget(ok_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, [this] { ctx_.guarded("QualityRulesWindow.save", [this] { save(); }); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

bool QualityRulesWindow::save()
{
    // Both fields are read before anything is stored, so a valid green value is not saved on its
    // own when yellow is no number.
    const auto green = parse_threshold_entry(ss(green_->text()));
    const auto yellow = parse_threshold_entry(ss(yellow_->text()));
    if (!green || !yellow) {
        ctx_.dialogs().error(this, ctx_.qtext("quality_rules_title"), ctx_.qtext("invalid_number"));
        return false;
    }
    // From here on only the limited pair is used, so the status line shows what was accepted,
    // which may differ from what was typed.
    const QualityThresholds thresholds = limit_quality_thresholds(*green, *yellow);
    store_or_restore(ctx_, {"quality_green_min", "quality_yellow_min"},
                     [&](Json& settings) { store_quality_thresholds(settings, thresholds); });
    // Same profile and language, new thresholds: the lights, the search
    // texts and a sort by them follow.
    ctx_.library().set_derive_inputs(&ctx_.settings(), ctx_.lang());
    // Comes after the library has taken the new thresholds, since filter and sort order may depend
    // on the lights.
    table_.apply_filter();
    // Rounded for the message only. With the default rounding mode halves go to the even number,
    // so 72.5 is shown as 72 and 73.5 as 74.
    ctx_.set_status(ctx_.text("quality_rules_saved", {{"green", static_cast<long long>(std::nearbyint(thresholds.green))},
                                                       {"yellow", static_cast<long long>(std::nearbyint(thresholds.yellow))}}));
    close();
    return true;
}

} // namespace vel
