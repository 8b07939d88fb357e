/*
 * Owns the search feature's windows, queue control and scheduler, and offers them to the rest of
 * the program as named operations. install_search creates one SearchFeature as a child of the
 * context; menus and other callers reach it through the registered operations or through
 * search_feature(). Search windows may be open several times, while the queue, schedule, review
 * and wizard are held by one guarded pointer each, which turns null when its window is destroyed.
 */
#include "search/search_feature.h"

#include "app/app_context.h"
#include "core/new_tracks.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "search/builder_runner.h"
#include "search/new_tracks_wizard.h"
#include "search/schedule_dialog.h"
#include "search/search_queue_control.h"
#include "search/search_queue_window.h"
#include "search/search_scheduler.h"
#include "search/search_window.h"
#include "widgets/look.h"
#include "widgets/table_window.h"

#include <QTimer>

namespace vel {

namespace {

// show() alone does not lift a window that is already visible, so raise and activate are needed
// when an open one is asked for again.
void bring_up(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

SearchFeature::SearchFeature(AppContext& ctx, TrackTable& table, PlaybackControl& playback, CurationControl& curation)
    : QObject(&ctx), ctx_(ctx), table_(table), playback_(playback), curation_(curation)
{
    // search_feature() finds the object by this name; change both together.
    setObjectName(QStringLiteral("search_feature"));
    // The queue control is made first, so queue_ is already set when the scheduler receives this
    // feature.
    queue_ = new SearchQueueControl(ctx, this);
    scheduler_ = new SearchScheduler(*this, this);
    // Search windows stand on their own (not over the main window): they
    // end with it.
    connect(&ctx, &AppContext::closing, this, [this] {
        for (const QPointer<SearchWindow>& window : windows_)
            if (window)
                window->close();
    });
}

// The search windows get no parent widget, so they are deleted here. Windows already gone read as
// null, and deleting null does nothing.
SearchFeature::~SearchFeature()
{
    for (const QPointer<SearchWindow>& window : windows_)
        delete window.data();
}

SearchWindow* SearchFeature::search_more_music()
{
    // Dropping the dead pointers first makes the size of the list the number of open windows,
    // which the offset below relies on.
    std::erase_if(windows_, [](const QPointer<SearchWindow>& window) { return window.isNull(); });
    auto* window = new SearchWindow(*this);
    windows_.emplace_back(window);
    bring_up(window);
    // Each further window is shifted by 24 pixels from the centred place: the first by 0, the
    // second by 24, the third by 48. The window is already shown here, so its size is the one it
    // really has.
    if (ctx_.window())
        window->move(centered_child_position(ctx_.window()->geometry(), window->size()) +
                     QPoint(24, 24) * static_cast<int>(windows_.size() - 1));
    return window;
}

std::vector<SearchWindow*> SearchFeature::search_windows() const
{
    std::vector<SearchWindow*> open;
    for (const QPointer<SearchWindow>& window : windows_)
        if (window)
            open.push_back(window.data());
    return open;
}

// The signal goes out before start(), so a listener can connect to the search before it does
// anything. The search is a child of the feature.
GoalSearch* SearchFeature::run_goal_search(const GoalSearchRequest& request)
{
    auto* search = new GoalSearch(ctx_, request, this);
    emit goal_search_started(search);
    search->start();
    return search;
}

// Null until the window is first opened, and again once it has been destroyed.
SearchQueueWindow* SearchFeature::queue_window() const { return queue_window_.data(); }

NewTracksWizard* SearchFeature::wizard() const { return wizard_.data(); }

SearchQueueWindow* SearchFeature::show_search_queue()
{
    if (!queue_window_)
        queue_window_ = new SearchQueueWindow(ctx_, *queue_, ctx_.window());
    bring_up(queue_window_);
    return queue_window_;
}

ScheduleDialog* SearchFeature::show_search_schedule()
{
    // An open dialog is only brought forward, so values typed but not yet confirmed stay in it.
    if (!schedule_dialog_)
        schedule_dialog_ = new ScheduleDialog(ctx_, *scheduler_, ctx_.window());
    bring_up(schedule_dialog_);
    return schedule_dialog_;
}

// Lists the new tracks in a table window. Returns null, after telling the user, when there are
// none; an older review then stays open.
QWidget* SearchFeature::show_new_tracks_review()
{
    const RecordList tracks = new_track_records(ctx_.library().records());
    if (tracks.empty()) {
        ctx_.set_status(ctx_.text("new_tracks_none"));
        ctx_.dialogs().info(ctx_.window(), qs(APP_NAME), ctx_.qtext("new_tracks_none"));
        return nullptr;
    }
    Report report = new_tracks_review(tracks, ctx_.library().derive_context());
    std::vector<TableWindowColumn> columns;
    for (const ReportColumn& column : report.columns)
        columns.push_back({column.key, column.heading, column.width});
    if (review_)
        review_->close();
    // The rows are moved out of the report, so nothing may read them from it after this call.
    review_ = show_table_window(ctx_.window(), ctx_.lang(), report.title, columns, std::move(report.rows));
    return review_;
}

NewTracksWizard* SearchFeature::show_new_tracks_wizard()
{
    RecordList tracks = new_track_records(ctx_.library().records());
    if (tracks.empty()) {
        ctx_.set_status(ctx_.text("new_tracks_none"));
        ctx_.dialogs().info(ctx_.window(), ctx_.qtext("new_tracks_wizard"), ctx_.qtext("new_tracks_none"));
        return nullptr;
    }
    // A wizard already open starts again on the tracks new now.
    if (wizard_)
        wizard_->close();
    wizard_ = new NewTracksWizard(ctx_, table_, playback_, curation_, std::move(tracks), ctx_.window());
    // Filled before it is brought up, so the wizard appears with its first track.
    wizard_->show_current();
    bring_up(wizard_);
    return wizard_;
}

SearchFeature* install_search(AppContext& ctx, TrackTable& table, PlaybackControl& playback, CurationControl& curation)
{
    // Every generator run of the program goes through the runner, also the
    // rebuild of "Regenerate HTML/exports" the context registers with it.
    install_builder_runner(ctx);
    auto* feature = new SearchFeature(ctx, table, playback, curation);
    // The operations keep a plain pointer to the feature. It is a child of the context, which also
    // holds the operations, so neither is meant to be used without the other.
    ctx.register_operation("search_more_music", [feature] { feature->search_more_music(); });
    ctx.register_operation("show_search_queue", [feature] { feature->show_search_queue(); });
    ctx.register_operation("run_search_queue", [feature] { feature->queue().run_search_queue(); });
    ctx.register_operation("show_search_schedule", [feature] { feature->show_search_schedule(); });
    ctx.register_operation("show_new_tracks_review", [feature] { feature->show_new_tracks_review(); });
    ctx.register_operation("show_new_tracks_wizard", [feature] { feature->show_new_tracks_wizard(); });
    // With the feature as the timer's context object, the call is dropped if the feature is
    // destroyed before the delay has passed.
    QTimer::singleShot(SearchScheduler::RESTORE_DELAY_MS, feature, [feature] {
        feature->ctx().guarded("restore_search_schedule", [feature] { feature->scheduler().restore_search_schedule(); });
    });
    return feature;
}

SearchFeature* search_feature(const AppContext& ctx)
{
    // Null when install_search has not run for this context.
    return ctx.findChild<SearchFeature*>(QStringLiteral("search_feature"), Qt::FindDirectChildrenOnly);
}

} // namespace vel
