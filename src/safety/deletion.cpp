/*
 * Deletes the selected table records from the catalog and, if the user wants it, their files and
 * curation marks. The prompt collects the records and hands them to delete_records(), which
 * flushes pending edits, takes a snapshot and starts a worker. The worker rewrites the catalog
 * before it touches files, and a completion callback then updates marks, table and status line.
 * One busy flag covers the time from the start to that callback, so deletions never overlap.
 */
#include "safety/deletion.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/curation_store.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_deletion.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/table_pointer.h"
#include "table/track_table.h"
#include "widgets/popups.h"

#include <QPointer>

namespace vel {

namespace {

// How long a deletion waits for edits still queued to reach the catalog, so
// that it finds the records by the identity the window shows.
constexpr int FLUSH_BEFORE_DELETE_MS = 10000;

// What the worker passes to the completion callback. removed_records stays empty when the files
// are kept, as only the curation cleanup needs it.
struct DeleteOutcome {
    bool ok = false;
    std::string error;
    std::size_t removed = 0;
    std::vector<Json> removed_records;
    FileRemoval files;
};

} // namespace

RecordDeletion::RecordDeletion(AppContext& ctx, TrackTable& table) : QObject(&ctx), ctx_(ctx), table_(table)
{
    // The row menu and the named operation lead to the same prompt, so both get the same checks.
    table.pointer().set_row_action("delete_entries", [this] { delete_selected_records_prompt(); });
    ctx.register_operation("delete_selected_records_prompt", [this] { delete_selected_records_prompt(); });
}

void RecordDeletion::delete_selected_records_prompt()
{
    const RecordList selected = table_.selected_records();
    if (selected.empty()) return;
    // Tested before the question, so that the user does not answer it for nothing.
    if (busy_) {
        ctx_.set_status(std::string(pick(ctx_.lang(), "Eine Loeschung laeuft noch.", "A deletion is still running.")));
        return;
    }
    const YesNoCancel answer = ctx_.dialogs().ask_yes_no_cancel(
        ctx_.window(), ctx_.qtext("delete_entries"), ctx_.qtext("delete_prompt", {{"count", selected.size()}}));
    if (answer == YesNoCancel::Cancel) return;
    std::vector<Json> records;
    records.reserve(selected.size());
    for (const RecordPtr& record : selected)
        if (record) records.push_back(*record);
    // Only Yes removes the files; No has reached this point too and deletes the records alone.
    delete_records(std::move(records), answer == YesNoCancel::Yes);
}

void RecordDeletion::delete_records(std::vector<Json> records, bool delete_data)
{
    // Checked again although the prompt has done so: this method can be called directly, and the
    // question's event loop may have let another deletion start.
    if (records.empty() || busy_) return;
    busy_ = true;
    ctx_.library().flush_writes(FLUSH_BEFORE_DELETE_MS);
    // The snapshot comes after the flush, so it includes edits written by it, and before the
    // worker removes anything.
    create_catalog_snapshot("delete");
    std::vector<std::string> identities;
    identities.reserve(records.size());
    // The identities must be taken now, because records is moved into the worker below.
    for (const Json& record : records) identities.push_back(record_identity(record));
    const QString title = ctx_.qtext("delete_entries");
    // A QPointer turns null if the popup is destroyed before the job ends, so the callback can
    // test it.
    QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), title);
    // The catalog path is copied into the job, which keeps the worker on the catalog current at
    // the start even if the working folder changes.
    ctx_.jobs().run(
        this,
        [catalog = paths().catalog, identities = std::move(identities), records = std::move(records),
         delete_data](const CancelToken&) mutable {
            DeleteOutcome outcome;
            CatalogDeletion deletion;
            try {
                // The catalog first: a file goes only once no record names it.
                deletion = remove_catalog_records(catalog, identities);
                outcome.ok = true;
            } catch (const std::exception& e) {
                // Returns before the file step: if the catalog could not be rewritten, its records
                // still need their files.
                outcome.error = e.what();
                return outcome;
            }
            outcome.removed = deletion.removed;
            if (delete_data) {
                // The selected copies are joined by the records as they were found in the catalog,
                // so files named by either version are considered. The kept records are passed
                // along so that files they share are spared.
                records.insert(records.end(), deletion.removed_records.begin(), deletion.removed_records.end());
                outcome.files = remove_record_files(deletable_record_files(records, deletion.kept_records));
                outcome.removed_records = std::move(records);
            }
            return outcome;
        },
        [this, popup, title, delete_data](DeleteOutcome outcome) {
            // Cleared before the early return below, so that a failed deletion can be tried again.
            busy_ = false;
            if (popup) popup->close();
            if (!outcome.ok) {
                ctx_.dialogs().error(ctx_.window(), title, ctx_.qtext("delete_failed", {{"error", outcome.error}}));
                return;
            }
            // A file that could not be removed is only logged; the records are gone already, so
            // the deletion still counts as done.
            for (const std::string& error : outcome.files.errors) append_app_log("Datei nicht geloescht: " + error);
            Library& library = ctx_.library();
            if (delete_data && !outcome.removed_records.empty()) {
                // Marks under any alias of the deleted records go too.
                RecordList gone;
                for (Json& record : outcome.removed_records) gone.push_back(std::make_shared<Json>(std::move(record)));
                set_records_mark(library.curation(), gone, "neutral");
                library.store_writer().reset(library.curation(), paths().curation);
                // front() is valid because the condition above ensures at least one record.
                library.store_writer().queue(*gone.front(), "neutral");
            }
            // The table shows the catalog as written now, not after the rebuild.
            library.load();
            // The count comes from the catalog rewrite, so it can differ from the number of
            // selected rows.
            ctx_.set_status(ctx_.qtext("delete_done", {{"count", outcome.removed}}));
            ctx_.run_builder({"--reuse-json", "--verbose"});
        });
}

// The context is the QObject parent and deletes the object, so no pointer needs to be kept here.
void install_record_deletion(AppContext& ctx, TrackTable& table) { new RecordDeletion(ctx, table); }

} // namespace vel
