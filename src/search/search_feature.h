#pragma once
// The internet search feature: the generator runner behind run_builder, the
// search window and its profiles, goal searches, the search queue, the daily
// schedule, and the review of new tracks in a table and in the wizard.

#include "search/goal_search.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace vel {

class AppContext;
class CurationControl;
class NewTracksWizard;
class PlaybackControl;
class ScheduleDialog;
class SearchQueueControl;
class SearchQueueWindow;
class SearchScheduler;
class SearchWindow;
class TrackTable;

class SearchFeature : public QObject {
    Q_OBJECT
public:
    SearchFeature(AppContext& ctx, TrackTable& table, PlaybackControl& playback, CurationControl& curation);
    ~SearchFeature() override;

    AppContext& ctx() const { return ctx_; }
    TrackTable& table() const { return table_; }

    // ---- search window ----
    // A new window each time: several may be open.
    SearchWindow* search_more_music();
    std::vector<SearchWindow*> search_windows() const;

    // ---- goal search, queue, schedule ----
    GoalSearch* run_goal_search(const GoalSearchRequest& request);
    SearchQueueControl& queue() const { return *queue_; }
    SearchQueueWindow* show_search_queue();
    SearchQueueWindow* queue_window() const;
    SearchScheduler& scheduler() const { return *scheduler_; }
    ScheduleDialog* show_search_schedule();

    // ---- new tracks ----
    QWidget* show_new_tracks_review();
    NewTracksWizard* show_new_tracks_wizard();
    NewTracksWizard* wizard() const;

signals:
    void goal_search_started(vel::GoalSearch* search);

private:
    AppContext& ctx_;
    TrackTable& table_;
    PlaybackControl& playback_;
    CurationControl& curation_;
    SearchQueueControl* queue_ = nullptr;
    SearchScheduler* scheduler_ = nullptr;
    std::vector<QPointer<SearchWindow>> windows_;
    QPointer<SearchQueueWindow> queue_window_;
    QPointer<ScheduleDialog> schedule_dialog_;
    QPointer<QWidget> review_;
    QPointer<NewTracksWizard> wizard_;
};

// Installs the runner and the feature (owned by the context), registers the
// operations of the Internet and Tools menus and the toolbar's button.
SearchFeature* install_search(AppContext& ctx, TrackTable& table, PlaybackControl& playback, CurationControl& curation);
// The installed feature (nullptr before install_search).
SearchFeature* search_feature(const AppContext& ctx);

} // namespace vel
