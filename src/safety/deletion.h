#pragma once
// "Delete entry/data..." of the table's row menu: the three-way question,
// then the catalog written without the records, then their files.

#include "core/json.h"

#include <QObject>

#include <vector>

namespace vel {

class AppContext;
class TrackTable;

class RecordDeletion : public QObject {
    Q_OBJECT
public:
    RecordDeletion(AppContext& ctx, TrackTable& table);

    // Nothing without selected rows; otherwise asks: Yes = records and
    // files, No = records only, Cancel = nothing.
    void delete_selected_records_prompt();
    // Snapshot, the catalog without the records (on a worker), with data
    // their files inside the cache folder that no kept record uses and
    // their curation entries; then the table and the status line.
    void delete_records(std::vector<Json> records, bool delete_data);

    bool busy() const { return busy_; }

private:
    AppContext& ctx_;
    TrackTable& table_;
    bool busy_ = false;
};

void install_record_deletion(AppContext& ctx, TrackTable& table);

} // namespace vel
