/*
 * Edits the stored schedule values of the daily search and puts them into force. The constructor
 * copies the values from the context's settings into the fields, and nothing flows back until ok()
 * runs. ok() gathers the fields into a ScheduleForm, has store_schedule_form check and store it in
 * a copy of the settings, saves, closes, and then arms or cancels the scheduler. A refused value
 * or a failed save is shown to the user and keeps the dialog open.
 */
#include "search/schedule_dialog.h"

#include "app/app_context.h"
#include "core/search_args.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "search/search_scheduler.h"
#include "widgets/look.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vel {

ScheduleDialog::ScheduleDialog(AppContext& ctx, SearchScheduler& scheduler, QWidget* parent)
    : QDialog(parent), ctx_(ctx), scheduler_(scheduler)
{
    setObjectName(QStringLiteral("search_schedule_dialog"));
    // Closing destroys the dialog, so a holder needs a guarded pointer, and the next opening reads
    // the settings afresh.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(ctx.qtext("search_schedule_title"));
    apply_child_icon(this);
    const std::string& lang = ctx.lang();
    const ScheduleForm form = schedule_form_values(ctx.settings());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(3);
    enabled_ = new QCheckBox(ctx.qtext("search_schedule"), this);
    enabled_->setObjectName(QStringLiteral("search_schedule_enabled"));
    enabled_->setChecked(form.enabled);
    // The box spans both columns of row 0. Row 1 is an empty gap of 8 pixels, so the fields start
    // at row 2.
    grid->addWidget(enabled_, 0, 0, 1, 2);
    grid->setRowMinimumHeight(1, 8);

    const int digit = char_width(font());
    int row = 2;
    // Puts a label and its field on the next free row; the order of the calls below is therefore
    // the order on screen.
    auto add_field = [&](const QString& label_text, QWidget* field) {
        auto* label = new QLabel(label_text, this);
        label->setTextFormat(Qt::PlainText);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    };
    // Numbers are kept as plain text here; they are only judged in ok(), by store_schedule_form.
    auto entry = [&](const char* name, const std::string& text) {
        auto* edit = new QLineEdit(qs(text), this);
        edit->setObjectName(QString::fromLatin1(name));
        // The width follows the font: with a character width of 7 pixels this gives 7 * 34 + 12 =
        // 250.
        edit->setMinimumWidth(digit * 34 + 12);
        return edit;
    };
    time_ = entry("search_schedule_time", form.time);
    add_field(ctx.qtext("search_schedule_time"), time_);
    profile_ = new QComboBox(this);
    profile_->setObjectName(QStringLiteral("search_schedule_profile"));
    profile_->setEditable(false);
    profile_->setMinimumWidth(digit * 32 + 32);
    // The visible label depends on the language, while the key travels as item data. ok() reads
    // that key back, so the stored profile does not change with the language.
    for (const SearchProfile& profile : SEARCH_PROFILES)
        profile_->addItem(qs(lang == "de" ? profile.label_de : profile.label_en), QString::fromLatin1(profile.key));
    // findData gives -1 for a key that is not in the list; the maximum turns that into 0, the
    // first profile, so the box is not left without a choice.
    profile_->setCurrentIndex(std::max(0, profile_->findData(qs(form.profile))));
    add_field(ctx.qtext("search_profile"), profile_);
    query_ = entry("search_schedule_query", form.query);
    add_field(ctx.qtext("query"), query_);
    new_ = entry("search_schedule_new_tracks", form.new_tracks);
    add_field(ctx.qtext("target"), new_);
    max_mb_ = entry("search_schedule_max_mb", form.max_mb);
    add_field(ctx.qtext("max_mb"), max_mb_);
    min_duration_ = entry("search_schedule_min_duration", form.min_duration);
    add_field(ctx.qtext("min_duration"), min_duration_);
    growth_ = entry("search_schedule_growth_percent", form.growth_percent);
    add_field(qs(pick(lang, "Wachstum %", "Growth %")), growth_);
    minutes_ = entry("search_schedule_max_minutes", form.max_minutes);
    add_field(qs(pick(lang, "Max. Minuten", "Max minutes")), minutes_);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addSpacing(10);

    auto* buttons = new QHBoxLayout();
    ok_button_ = new QPushButton(QStringLiteral("OK"), this);
    ok_button_->setObjectName(QStringLiteral("search_schedule_ok"));
    ok_button_->setDefault(true);
    close_button_ = new QPushButton(ctx.qtext("close"), this);
    close_button_->setObjectName(QStringLiteral("search_schedule_close"));
    buttons->addWidget(ok_button_);
    buttons->addStretch(1);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    connect(ok_button_, &QPushButton::clicked, this, [this] { ctx_.guarded("search_schedule_ok", [this] { ok(); }); });
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
    connect(&ctx_, &AppContext::folder_changed, this, &QWidget::close);

    // The layout holds the dialog at its size hint, so the user cannot resize it. The same hint
    // serves for centring below, as the dialog has not been shown yet.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (ctx.window())
        move(centered_child_position(ctx.window()->geometry(), sizeHint()));
}

bool ScheduleDialog::ok()
{
    ScheduleForm form;
    form.enabled = enabled_->isChecked();
    form.time = ss(time_->text());
    form.profile = ss(profile_->currentData().toString());
    form.query = ss(query_->text());
    form.new_tracks = ss(new_->text());
    form.max_mb = ss(max_mb_->text());
    form.min_duration = ss(min_duration_->text());
    form.growth_percent = ss(growth_->text());
    form.max_minutes = ss(minutes_->text());
    Json& settings = ctx_.settings();
    // Checked on a copy: a refused value leaves the settings as they were.
    Json changed = settings;
    const std::string error = store_schedule_form(changed, form, ctx_.lang());
    if (!error.empty()) {
        ctx_.dialogs().error(this, ctx_.qtext("search_schedule_title"), qs(error));
        return false;
    }
    settings = std::move(changed);
    try {
        ctx_.save_settings_checked();
    } catch (const std::exception& failure) {
        ctx_.dialogs().error(this, ctx_.qtext("search_schedule_title"), qs(failure.what()));
        return false;
    }
    // WA_DeleteOnClose deletes through the event loop, not inside close(), so the members used
    // below are still valid.
    close();
    if (form.enabled) {
        scheduler_.schedule_search_from_settings(true);
    } else {
        // Switching the schedule off must also drop one that is already armed; saving the settings
        // alone does not reach the scheduler.
        scheduler_.cancel();
        ctx_.set_status(ctx_.text("ready"));
    }
    return true;
}

} // namespace vel
