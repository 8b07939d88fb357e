#pragma once
// The search queue: adding searches from the search window, and running
// them one after the other through the runner, each after the summary of
// the one before was confirmed. The file is read afresh before every change
// and written whole after it; the running item is found again by its id.

#include "core/json.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace vel {

class AppContext;

class SearchQueueControl : public QObject {
    Q_OBJECT
public:
    SearchQueueControl(AppContext& ctx, QObject* parent);

    // The queue as it is on disk; items a crash left "running" are failed
    // (and saved) while no queued search runs. Nothing when the file could
    // not be read and not be moved aside (the user has been told).
    std::optional<Json> load_search_queue();
    // False (the user has been told) when the file could not be written.
    bool save_search_queue(const Json& items);

    bool add_search_queue_item(const std::string& query, long long new_tracks, double max_mb,
                               double min_duration = 10.0, const std::string& profile = "custom");
    // Runs the first runnable item; after a success and the confirmed
    // summary, the next one.
    void run_search_queue();
    bool running() const { return running_; }
    const std::string& running_id() const { return running_id_; }

    // Window actions (ids of items); each saves and tells queue_changed.
    bool rename_item(const std::string& id, const std::string& typed);
    int delete_items(const std::vector<std::string>& ids);
    int retry_failed();

signals:
    // The file changed and now holds `items`: the queue window lists them.
    void queue_changed(const vel::Json& items);

private:
    void finish_item(const std::string& id, bool ok, const std::string& error = {});

    AppContext& ctx_;
    bool running_ = false;
    std::string running_id_;
};

} // namespace vel
