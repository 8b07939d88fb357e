/*
 * Runs the program's self-test in two stages and hands over one list of result rows. The window
 * checks run first, directly in the caller, because they use the live library and table. The slow
 * checks follow in a job and work from a prepared input. Each check goes through guarded_check(),
 * so an exception ends that check and not the run.
 */
#include "tools/diagnostics/self_test.h"

#include "app/app_context.h"
#include "core/catalog_recovery.h"
#include "core/catalog_repair.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/settings.h"
#include "library/library.h"
#include "table/column_layout.h"
#include "table/track_table.h"

#include <memory>
#include <stdexcept>

namespace vel {

namespace {

// How long the check waits for marks still being written before it puts
// its own entry into the same file.
constexpr int STORE_FLUSH_MS = 5000;

// Adds exactly one row per check: the one it returns, or a failed row under the same name with the
// exception's text. Checks can therefore throw to report failure.
template <typename Check>
void guarded_check(std::vector<CheckRow>& rows, const char* name, Check check)
{
    try {
        rows.push_back(check());
    } catch (const std::exception& e) {
        rows.push_back({name, CheckStatus::fail, e.what()});
    } catch (...) {
        rows.push_back({name, CheckStatus::fail, "unknown error"});
    }
}

} // namespace

// Works on the live objects and may block: saving the columns, waiting for the store writer and
// rebuilding the index all happen before it returns.
std::vector<CheckRow> gui_self_test_window_checks(AppContext& ctx, TrackTable& table)
{
    std::vector<CheckRow> rows;
    Library& library = ctx.library();
    guarded_check(rows, "Katalog geladen", [&] { return catalog_loaded_check(paths().catalog, library.size()); });

    guarded_check(rows, "Spalten sofort gespeichert", [&] {
        // Saves first and then reads the settings file again, so the check covers what reached the
        // disk and not what the table holds in memory.
        table.columns().save_column_state();
        const Json stored = load_settings(paths().settings);
        const Json& visible = field(stored, "visible_columns");
        if (visible.is_array() && !visible.empty())
            return CheckRow{"Spalten sofort gespeichert", CheckStatus::ok, std::to_string(visible.size()) + " sichtbar"};
        // The value found is put into the row, so a failure shows what the file had instead of a
        // filled list.
        return CheckRow{"Spalten sofort gespeichert", CheckStatus::fail, json_text(visible)};
    });

    guarded_check(rows, "Kuratierung schreibbar", [&] {
        // The store writer replaces the whole file: nothing of it may be on
        // its way while the entry goes in and out. It only starts writes from
        // this thread, so none begins before the check is over.
        if (!library.store_writer().flush(STORE_FLUSH_MS))
            return CheckRow{"Kuratierung schreibbar", CheckStatus::warn, "marks still being written: check skipped"};
        return curation_write_check(paths().curation);
    });

    guarded_check(rows, "Offline-Suchindex", [&] {
        // Rebuilt first, so the two numbers describe the same state of the library. 998 indexed of
        // 1000 loaded gives a warning with "998 / 1000".
        library.rebuild_search_index();
        const std::size_t indexed = library.search_index().identity_count();
        const std::size_t loaded = library.size();
        if (indexed == loaded) return CheckRow{"Offline-Suchindex", CheckStatus::ok, std::to_string(indexed)};
        return CheckRow{"Offline-Suchindex", CheckStatus::warn, std::to_string(indexed) + " / " + std::to_string(loaded)};
    });
    return rows;
}

// Takes all it needs from `input` and knows neither the context nor the table, which lets
// run_gui_self_test() run it in a job.
std::vector<CheckRow> gui_self_test_slow_checks(const SelfTestSlowInput& input)
{
    std::vector<CheckRow> rows;
    guarded_check(rows, "Repair-Trockenlauf", [&] {
        const RepairDryRun dry = analyze_catalog_file_repair(input.catalog);
        // A missing or unreadable catalog is a failure, unlike pending repairs, which are only a
        // warning below. Both are tested before the rows are counted.
        if (dry.missing) throw std::runtime_error("catalog not found: " + path_to_utf8(input.catalog));
        if (!dry.error.empty()) throw std::runtime_error(dry.error);
        const std::size_t actions = dry.work.rows.size();
        if (actions > 0)
            return CheckRow{"Repair-Trockenlauf", CheckStatus::warn, std::to_string(actions) + " Aktionen"};
        return CheckRow{"Repair-Trockenlauf", CheckStatus::ok, message(input.lang, "repair_empty")};
    });

    guarded_check(rows, "Katalog-Rettung", [&] {
        // A dry run: the scan only reads, and what it learns about the
        // copies stays in this view instead of the start-up check's index.
        const auto index = input.recovery_index ? std::make_unique<RecoveryIndex>(*input.recovery_index)
                                                : std::make_unique<RecoveryIndex>();
        const RecoveryScan scan = scan_catalog_recovery(*index);
        if (!scan.error.empty()) throw std::runtime_error(scan.error);
        // Entries that could be recovered are a warning: the check itself worked, but there is
        // something to look at.
        if (!scan.candidates.empty())
            return CheckRow{"Katalog-Rettung", CheckStatus::warn,
                            std::to_string(scan.candidates.size()) + " neue Eintraege; "
                                + std::to_string(scan.source_texts.size()) + " Quellen"};
        return CheckRow{"Katalog-Rettung", CheckStatus::ok,
                        message(input.lang, "catalog_recovery_none", {{"count", input.loaded_records}})};
    });

    guarded_check(rows, "Lokale Musiksuche Roots", [] { return music_roots_check(); });
    guarded_check(rows, "Website-Version", [&] { return website_version_check(fetch_update_feed(input.feed_url)); });
    return rows;
}

// Returns once the slow checks are queued; `done` gets the rows later, through the callback.
void run_gui_self_test(AppContext& ctx, TrackTable& table, QObject* receiver, SelfTestDone done)
{
    // Held by a shared pointer because the callback needs these rows after this function has
    // returned.
    auto rows = std::make_shared<std::vector<CheckRow>>(gui_self_test_window_checks(ctx, table));
    SelfTestSlowInput input;
    input.feed_url = update_feed_url(ctx.settings());
    input.lang = ctx.lang();
    input.catalog = paths().catalog;
    input.loaded_records = ctx.library().size();
    // Only the address is passed, so the index has to outlive the job.
    input.recovery_index = &working_folder_recovery_index();
    ctx.jobs().run(
        receiver, [input = std::move(input)](const CancelToken&) { return gui_self_test_slow_checks(input); },
        [rows, done = std::move(done)](std::vector<CheckRow> slow) {
            // Slow rows go behind the window rows, four after four, so the report keeps the same
            // order on every run.
            for (CheckRow& row : slow) rows->push_back(std::move(row));
            done(std::move(*rows));
        });
}

} // namespace vel
