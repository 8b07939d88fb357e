#pragma once
// The one road from the window to music_library.json. Changes are queued and
// written on a background job: changes that arrive while a write runs are
// merged into the next single rewrite (lock, read afresh, match by alias,
// atomic replace). The window never waits for the catalog lock; the loaded
// records are changed in memory by the caller at once.

#include "core/background_jobs.h"
#include "core/json.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace vel {

// Fields to set on the stored records that share an alias with `aliases`.
// A null value removes the field.
struct CatalogChange {
    std::vector<std::string> aliases;
    Json fields = Json::object();
    // Only the first stored record that matches (a relinked path belongs to
    // one entry); otherwise every one.
    bool first_match_only = false;
    // A record to append when no stored record matches `aliases` (an
    // import); a missing catalog is then created. Null for none.
    Json new_record = nullptr;
    // Top-level members set when this change added its record; a change
    // with no aliases and no record sets them on its write in any case.
    Json document_fields = Json::object();
};

// Fields the window derives at run time; they never reach the file.
bool is_runtime_field_name(std::string_view key);

// Applies `changes` in order to the stored records of `document` (later
// changes win); returns the number of stored records changed. Marks the
// document with last_gui_edit and, when given, last_gui_edit_reason.
int apply_catalog_changes(Json& document, const std::vector<CatalogChange>& changes, const std::string& reason);

class CatalogFile;
// The same on the catalog file, a record at a time under its lock (the bytes
// written are those of the whole document changed); `changed` receives the
// count. False, with nothing done, for changes that need the records in
// order (first match only), a missing file, or one the record reader does
// not take: the caller then changes the whole document.
bool apply_catalog_changes_recordwise(const CatalogFile& catalog, const std::vector<CatalogChange>& changes,
                                      const std::string& reason, int* changed);

class CatalogWriter : public QObject {
    Q_OBJECT
public:
    explicit CatalogWriter(BackgroundJobs& jobs, QObject* parent = nullptr);
    ~CatalogWriter() override;

    // Queues changes for the catalog at `catalog`. `rebuild` asks for one
    // generator rebuild after the write that carries them; `on_written`
    // follows that write (failed writes are retried first).
    void queue(const fs::path& catalog, std::vector<CatalogChange> changes, const std::string& reason, bool rebuild,
               std::function<void()> on_written = {});

    // Nothing queued and nothing being written.
    bool idle() const;
    // Writes everything queued now and waits up to `timeout_ms` (closing).
    bool flush(int timeout_ms);
    // Starts the write of what is queued without gathering company first
    // (for a caller that waits for it); a write under way or a retry's
    // back-off keep their turn.
    void write_now();
    // Rewrites done since start (for the status of long sessions and tests).
    int rewrites() const { return rewrites_; }

    // Called after a write that carried a rebuild request.
    void set_rebuild_handler(std::function<void()> handler) { rebuild_ = std::move(handler); }

    // How long the first change of a batch waits for company (ms).
    void set_gather_delay(int ms) { gather_.setInterval(ms); }

signals:
    // A rewrite finished; `changed` stored records were touched.
    void written(int changed);
    // A rewrite failed; the changes stay queued and are tried again.
    void failed(const QString& error);

private:
    struct Batch {
        fs::path catalog;
        std::vector<CatalogChange> changes;
        std::string reason;
        bool rebuild = false;
        std::vector<std::function<void()>> on_written = {};
    };
    void start_write();
    void on_written(Batch batch, bool ok, int changed, const std::string& error);

    BackgroundJobs& jobs_;
    std::vector<Batch> pending_;
    bool writing_ = false;
    int rewrites_ = 0;
    int failures_in_row_ = 0;
    QTimer gather_;
    QTimer retry_;
    std::function<void()> rebuild_;
};

} // namespace vel
