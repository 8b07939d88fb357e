/*
 * Builds a small fixed-size modal form with three number fields and turns its text into a
 * GoalDialogResult. Each field is filled from the settings, and user edits pass through read(),
 * which parses and clamps, back into the settings. Only ok() fills result_, and it does so before
 * the dialog closes. The dialog deletes itself on closing, so a caller has to take the result
 * while handling the accepted or finished signal.
 */
#include "search/goal_dialog.h"

#include "app/app_context.h"
#include "core/search_profiles.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "widgets/look.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vel {

namespace {

constexpr int DIALOG_WIDTH = 320;
constexpr int DIALOG_HEIGHT = 160;

} // namespace

// Centres the dialog over the parent but keeps it at least 40 pixels from the parent's left and
// top edges. A parent 1000 wide at x 100 gives 100 + (1000 - 320) / 2 = 440; one 360 wide would
// give an offset of 20, so 40 is used.
QPoint goal_dialog_position(const QRect& parent_area)
{
    return {parent_area.x() + std::max(40, (parent_area.width() - DIALOG_WIDTH) / 2),
            parent_area.y() + std::max(40, (parent_area.height() - DIALOG_HEIGHT) / 2)};
}

SearchGoalDialog::SearchGoalDialog(AppContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("search_goal_dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ctx.qtext("search_goal_title"));
    setModal(true);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    const Json& settings = ctx.settings();
    // One text key serves as label text and as object name of the field; the fallback is shown
    // when the setting gives no text.
    auto add_row = [&](int row, const char* key, const char* setting, const char* fallback) {
        auto* label = new QLabel(ctx.qtext(key), this);
        auto* edit = new QLineEdit(qs(setting_text(settings, setting, fallback)), this);
        edit->setObjectName(QString::fromLatin1(key));
        edit->setFixedWidth(char_width(edit->font()) * 12 + 12);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        // textEdited fires for user input only, so filling a field from code does not write the
        // settings.
        connect(edit, &QLineEdit::textEdited, this, [this] { save_draft(); });
        return edit;
    };
    new_ = add_row(0, "search_goal_new", "search_goal_new_tracks", "10");
    growth_ = add_row(1, "search_goal_growth", "search_goal_growth_percent", "25");
    minutes_ = add_row(2, "search_goal_minutes", "search_goal_max_minutes", "20");
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    layout->addSpacing(10);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    ok_button_ = new QPushButton(ctx.qtext("search_goal_start"), this);
    ok_button_->setObjectName(QStringLiteral("search_goal_start"));
    ok_button_->setDefault(true);
    close_button_ = new QPushButton(ctx.qtext("close"), this);
    close_button_->setObjectName(QStringLiteral("search_goal_close"));
    buttons->addWidget(ok_button_);
    buttons->addWidget(close_button_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(ok_button_, &QPushButton::clicked, this, [this] { ctx_.guarded("search_goal_ok", [this] { ok(); }); });
    connect(close_button_, &QPushButton::clicked, this, [this] { cancel(); });

    setFixedSize(DIALOG_WIDTH, DIALOG_HEIGHT);
    if (QWidget* main = ctx.window())
        move(goal_dialog_position(main->geometry()));
    new_->setFocus();
}

// All three fields must parse, otherwise there is no result at all. Values that are too small are
// raised, not refused: 0 tracks becomes 1, 0 percent becomes 0.1 and half a minute becomes 1.
std::optional<GoalDialogResult> SearchGoalDialog::read() const
{
    const auto wanted = parse_form_int(ss(new_->text()));
    const auto growth = parse_form_decimal(ss(growth_->text()));
    const auto minutes = parse_form_decimal(ss(minutes_->text()));
    if (!wanted || !growth || !minutes)
        return std::nullopt;
    return GoalDialogResult{std::max(1LL, *wanted), std::max(0.1, *growth), std::max(1.0, *minutes)};
}

void SearchGoalDialog::save_draft()
{
    // A half-typed or empty field leaves the last stored values in place, without a message. What
    // is stored is the clamped value, while the field keeps the text as typed.
    const auto values = read();
    if (!values)
        return;
    Json& settings = ctx_.settings();
    settings["search_goal_new_tracks"] = values->new_tracks;
    settings["search_goal_growth_percent"] = values->growth_percent;
    settings["search_goal_max_minutes"] = values->max_minutes;
    ctx_.save_settings_quietly();
}

void SearchGoalDialog::ok()
{
    const auto values = read();
    if (!values) {
        ctx_.dialogs().error(this, ctx_.qtext("search_goal_title"), ctx_.qtext("invalid_number"));
        return;
    }
    Json& settings = ctx_.settings();
    settings["search_goal_new_tracks"] = values->new_tracks;
    settings["search_goal_growth_percent"] = values->growth_percent;
    settings["search_goal_max_minutes"] = values->max_minutes;
    ctx_.save_settings_quietly();
    // Set before accept(), because accept() emits the signals whose receivers read result().
    result_ = values;
    accept();
}

// Drops the result only; drafts stored while typing stay in the settings.
void SearchGoalDialog::cancel()
{
    result_.reset();
    reject();
}

void SearchGoalDialog::keyPressEvent(QKeyEvent* event)
{
    // Return starts (also from a field), Escape cancels.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ctx_.guarded("search_goal_ok", [this] { ok(); });
        return;
    }
    // Handled here so that Escape takes the same path as the close button, through cancel().
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace vel
