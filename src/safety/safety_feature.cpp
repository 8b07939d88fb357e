/*
 * Puts backup, restore, manual catalog snapshots and the comparison of two snapshots behind named
 * operations of the context. Each operation asks its questions first, then hands the file work to
 * a worker and reports the result in a completion. Both kinds of restore share one path: flush
 * queued writes, take a snapshot, replace the files, reload, then run their own closing step. A
 * shared busy flag keeps backups and restores from overlapping. The free functions at the end
 * shape the comparison as table columns and rows, and install the feature.
 */
#include "safety/safety_feature.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/columns.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "core/zip_archive.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "safety/repair_tools.h"
#include "widgets/popups.h"

#include <QPointer>

#include <future>
#include <memory>

namespace vel {

namespace {

QString app_title() { return qs(APP_NAME); }

// The start folder of the choosers: the first of these that exists.
QString start_folder(const fs::path& preferred, const fs::path& fallback)
{
    // The error_code form answers false instead of throwing when the folder is missing or cannot
    // be read. The fallback is returned without a test of its own.
    std::error_code ec;
    return path_qs(fs::is_directory(preferred, ec) ? preferred : fallback);
}

// How long a restore waits for writes of the window to reach the files
// (they would otherwise land on top of the restored ones).
constexpr int FLUSH_BEFORE_RESTORE_MS = 10000;

// Result of a restore job. replaced can be filled although ok is false: if two files were replaced
// and the third failed, it names those two, and the window must still reload.
struct RestoreOutcome {
    bool ok = false;
    std::vector<std::string> replaced;
    std::string error;
};

// Result of the comparison job; delta is meaningful only when ok is true, otherwise error holds
// the text to show.
struct DeltaOutcome {
    bool ok = false;
    SnapshotDelta delta;
    std::string error;
};

// Holds the operations and their shared busy flag. The flag covers backups and restores; manual
// snapshots and the comparison run without claiming it.
class SafetyControl : public QObject {
public:
    // Parented to the context, which therefore owns it; the lambdas registered below use this
    // object.
    explicit SafetyControl(AppContext& ctx) : QObject(&ctx), ctx_(ctx)
    {
        ctx.register_operation("create_backup", [this] { create_backup(); });
        ctx.register_operation("restore_backup", [this] { restore_backup(); });
        ctx.register_operation("create_catalog_snapshot:manual", [this] { create_manual_snapshot(); });
        ctx.register_operation("restore_catalog_snapshot", [this] { restore_catalog_snapshot(); });
        ctx.register_operation("show_snapshot_delta_report", [this] { show_snapshot_delta_report(); });
        // Snapshots still being written are finished before the program ends.
        connect(&ctx, &AppContext::closing, this, [] { wait_for_archive_writes(60000); });
    }

private:
    const char* pick_text(const char* de, const char* en) const { return pick(ctx_.lang(), de, en); }

    // One backup or restore at a time: a second one meanwhile would read or
    // write files the first is replacing.
    bool claim()
    {
        // A caller that gets true must see to it that busy_ is cleared again. The completions of
        // create_backup and start_restore do so as their first step; a caller that gets false just
        // returns.
        if (busy_) {
            ctx_.set_status(std::string(pick_text("Ein Backup oder eine Wiederherstellung laeuft noch.",
                                      "A backup or restore is still running.")));
            return false;
        }
        busy_ = true;
        return true;
    }

    // Writes the archive on a worker. The popup is held weakly because it may be gone before the
    // job ends.
    void create_backup()
    {
        if (!claim()) return;
        QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), ctx_.qtext("backup_create"));
        ctx_.jobs().run(
            this,
            [](const CancelToken&) {
                // first is the path of the archive, second the error text; an empty second means
                // success.
                std::pair<fs::path, std::string> result;
                try {
                    result.first = create_backup_archive();
                } catch (const std::exception& e) {
                    // Caught on the worker and carried over as text, so the completion can clear
                    // the flag and close the popup on failure too.
                    result.second = e.what();
                }
                return result;
            },
            [this, popup](std::pair<fs::path, std::string> result) {
                busy_ = false;
                if (popup) popup->close();
                if (!result.second.empty()) {
                    append_app_log("Backup fehlgeschlagen: " + result.second);
                    const QString text = qs(pick_text("Backup fehlgeschlagen:\n", "Backup failed:\n")) + qs(result.second);
                    ctx_.set_status(text);
                    ctx_.dialogs().error(ctx_.window(), app_title(), text);
                    return;
                }
                const QString text = ctx_.qtext("backup_done", {{"path", path_to_utf8(result.first)}});
                ctx_.set_status(text);
                ctx_.dialogs().info(ctx_.window(), app_title(), text);
            });
    }

    // Restores a chosen archive without a further question. The chooser and the check come before
    // the claim, so a cancelled dialog or a wrong file leaves the busy flag alone.
    void restore_backup()
    {
        const Paths& p = paths();
        const auto chosen = ctx_.dialogs().open_file(ctx_.window(), ctx_.qtext("backup_restore"),
                                                     start_folder(p.backups_dir, p.cache_dir),
                                                     QStringLiteral("ZIP (*.zip);;Alle Dateien (*.*)"));
        if (!chosen || chosen->isEmpty()) return;
        const fs::path archive = path_from_utf8(ss(*chosen));
        // Checked before anything happens, so a wrong file costs no snapshot.
        try {
            // Only the exception matters here; the list of members is not used.
            restorable_members(archive);
        } catch (const std::exception& e) {
            // The empty list of replaced files makes the message say that no file was replaced.
            show_restore_failure(archive, {false, {}, e.what()});
            return;
        }
        if (!claim()) return;
        // The last argument runs only after a complete restore and the reload, so its notice never
        // follows a failure.
        start_restore(archive, "before_backup_restore", ctx_.qtext("backup_restore"), [this, archive] {
            append_app_log("Backup wiederhergestellt: " + path_to_utf8(archive));
            ctx_.set_status(ctx_.qtext("restore_done"));
            ctx_.dialogs().info(ctx_.window(), app_title(), ctx_.qtext("restore_done"));
        });
    }

    // Unlike restore_backup this one names the files the archive would bring back and asks before
    // going on. After a successful restore it also starts the builder.
    void restore_catalog_snapshot()
    {
        const Paths& p = paths();
        const QString title = ctx_.qtext("catalog_snapshot_restore");
        const auto chosen = ctx_.dialogs().open_file(ctx_.window(), title, start_folder(p.snapshots_dir, p.backups_dir),
                                                     QStringLiteral("ZIP (*.zip);;Alle Dateien (*.*)"));
        if (!chosen || chosen->isEmpty()) return;
        const fs::path archive = path_from_utf8(ss(*chosen));
        std::vector<RestoreMember> members;
        try {
            members = restorable_members(archive);
        } catch (const std::exception& e) {
            show_restore_failure(archive, {false, {}, e.what()});
            return;
        }
        std::vector<std::string> names;
        for (const auto& member : members) names.push_back(member.base_name);
        // The prompt lists one name per line, or a dash when the archive has nothing to restore.
        const std::string files = names.empty() ? std::string("-") : join(names, "\n");
        if (!ctx_.dialogs().ask_yes_no(
                ctx_.window(), title,
                ctx_.qtext("catalog_snapshot_restore_prompt", {{"path", path_to_utf8(archive)}, {"files", files}})))
            return;
        // Claimed after the question, so the flag is not held while a dialog waits for an answer.
        if (!claim()) return;
        start_restore(archive, "before_snapshot_restore", title, [this, archive] {
            const std::string path = path_to_utf8(archive);
            append_app_log("Katalog-Snapshot wiederhergestellt: " + path);
            const QString text = ctx_.qtext("catalog_snapshot_restore_done", {{"path", path}});
            ctx_.set_status(text);
            ctx_.dialogs().info(ctx_.window(), app_title(), text);
            // HTML, database and exports follow the restored catalog.
            ctx_.run_builder({"--reuse-json", "--verbose"});
        });
    }

    // Snapshot of what is there now, then the restore on a worker, then the
    // reload and `done` on this thread.
    void start_restore(const fs::path& archive, const char* reason, const QString& busy_text,
                       std::function<void()> done)
    {
        // Marks and edits still queued must be in the files before the
        // snapshot reads them and before the restore replaces them.
        ctx_.library().flush_writes(FLUSH_BEFORE_RESTORE_MS);
        // The path is kept for the failure text. It may be empty, in which case that text leaves
        // out the hint about the earlier state.
        const auto before = create_catalog_snapshot(reason);
        QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), busy_text);
        ctx_.jobs().run(
            this,
            [archive](const CancelToken&) {
                RestoreOutcome outcome;
                try {
                    // Gives back the names of the replaced files, which a complete restore also
                    // records.
                    outcome.replaced = restore_archive_members(archive);
                    outcome.ok = true;
                } catch (const RestoreError& e) {
                    // This handler has to stand before the general one, which would keep the
                    // message but lose the list of files already replaced.
                    outcome.error = e.what();
                    outcome.replaced = e.replaced();
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                }
                return outcome;
            },
            [this, popup, archive, before, done = std::move(done)](RestoreOutcome outcome) {
                // Cleared on success and failure alike, before the reload and before any dialog
                // opens.
                busy_ = false;
                if (popup) popup->close();
                // Whatever was replaced is what the window must show now.
                if (outcome.ok || !outcome.replaced.empty()) reload();
                // By now a partial restore has been reloaded, so the window already shows the
                // mixed state that the message describes. A failure returns here and done is
                // skipped.
                if (!outcome.ok) {
                    show_restore_failure(archive, outcome, before);
                    return;
                }
                done();
            });
    }

    // Brings the window in line with the files on disk. Settings go first, so the catalog is
    // loaded with the restored ones in effect.
    void reload()
    {
        // Settings as restored (and brought to the current schema), then the
        // catalog together with the curation store.
        ctx_.reload_settings();
        // The result is checked here because a restored catalog may itself be unreadable; the
        // dialog then names the path and adds the error text if there is one.
        const LibraryLoad loaded = ctx_.library().load();
        if (!loaded.ok)
            ctx_.dialogs().error(ctx_.window(), app_title(),
                                 qs(pick_text("Der Katalog konnte nicht gelesen werden:\n",
                                              "The catalog could not be read:\n"))
                                     + path_qs(paths().catalog)
                                     + (loaded.error.empty() ? QString() : QStringLiteral("\n\n") + qs(loaded.error)));
    }

    // Reports a failed check as well as a failed restore. Callers that stop before the snapshot
    // leave out the last argument.
    void show_restore_failure(const fs::path& archive, const RestoreOutcome& outcome,
                              const std::optional<fs::path>& before = std::nullopt)
    {
        append_app_log("Wiederherstellung fehlgeschlagen: " + path_to_utf8(archive) + ": " + outcome.error);
        QString text = qs(pick_text("Wiederherstellung fehlgeschlagen:\n", "Restore failed:\n")) + path_qs(archive)
                       + QStringLiteral("\n\n") + qs(outcome.error) + QStringLiteral("\n\n");
        // The list decides the wording. With nothing replaced the old state still stands, so the
        // snapshot is mentioned only in the other branch.
        if (outcome.replaced.empty()) {
            text += qs(pick_text("Es wurde keine Datei ersetzt.", "No file was replaced."));
        } else {
            text += qs(pick_text("Nur teilweise wiederhergestellt. Ersetzt wurden:\n",
                                 "Only partly restored. Replaced were:\n"))
                    + qs(join(outcome.replaced, "\n"));
            if (before)
                text += QStringLiteral("\n\n")
                        + qs(pick_text("Der Stand davor liegt im Katalog-Snapshot:\n",
                                       "The state before is kept in the catalog snapshot:\n"))
                        + path_qs(*before);
        }
        // The status line gets the short form; the path, cause and file list go to the log or the
        // dialog.
        ctx_.set_status(qs(pick_text("Wiederherstellung fehlgeschlagen.", "Restore failed.")));
        ctx_.dialogs().error(ctx_.window(), app_title(), text);
    }

    // The snapshot call returns a path at once, while the outcome of the write arrives through a
    // callback. A promise joins the two, so success is announced only after the write has
    // reported.
    void create_manual_snapshot()
    {
        // Shared with the callback, which may run after this function has returned. It must be
        // called just once, since a promise accepts one value.
        auto written = std::make_shared<std::promise<std::string>>();
        // A shared future can be copied into the job and read either there or in the branch below.
        std::shared_future<std::string> result = written->get_future().share();
        const auto path =
            create_catalog_snapshot("manual", [written](const std::string& error) { written->set_value(error); });
        if (!path) {
            // Waits on this thread for the error text, so the callback has to be called even when
            // no path comes back.
            manual_snapshot_failed(result.get());
            return;
        }
        // The notice waits for the archive to be on the disk.
        ctx_.jobs().run(
            this, [result](const CancelToken&) { return result.get(); },
            [this, path = *path](std::string error) {
                // An empty string stands for success, as the callback delivers it.
                if (!error.empty()) {
                    manual_snapshot_failed(error);
                    return;
                }
                const QString text = ctx_.qtext("catalog_snapshot_done", {{"path", path_to_utf8(path)}});
                ctx_.set_status(text);
                ctx_.dialogs().info(ctx_.window(), app_title(), text);
            });
    }

    void manual_snapshot_failed(const std::string& error)
    {
        // Snapshot failures are for the log; the status line says why the
        // notice did not come.
        ctx_.set_status("Katalog-Snapshot fehlgeschlagen: " + error);
    }

    // Compares two chosen archives and shows the differences in a table. Cancelling either chooser
    // ends it before a popup or job exists.
    void show_snapshot_delta_report()
    {
        const Paths& p = paths();
        const QString dir = start_folder(p.snapshots_dir, p.backups_dir);
        const QString filter = QStringLiteral("ZIP (*.zip);;All (*.*)");
        // The older archive is asked for first, and the order matters: swapped, records that were
        // added would be listed as deleted.
        const auto older = ctx_.dialogs().open_file(ctx_.window(), ctx_.qtext("snapshot_delta_prompt_old"), dir, filter);
        if (!older || older->isEmpty()) return;
        const auto newer = ctx_.dialogs().open_file(ctx_.window(), ctx_.qtext("snapshot_delta_prompt_new"), dir, filter);
        if (!newer || newer->isEmpty()) return;
        const fs::path old_path = path_from_utf8(ss(*older));
        const fs::path new_path = path_from_utf8(ss(*newer));
        const QString title = ctx_.qtext("snapshot_delta_title");
        QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), title);
        ctx_.jobs().run(
            this,
            [old_path, new_path](const CancelToken&) {
                DeltaOutcome outcome;
                try {
                    // Both archives are read on the worker, and a failure in either one ends the
                    // comparison with a single error text.
                    const auto old_records = load_snapshot_records(old_path);
                    const auto new_records = load_snapshot_records(new_path);
                    outcome.delta = snapshot_delta(old_records, new_records);
                    outcome.ok = true;
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                }
                return outcome;
            },
            [this, popup, title](DeltaOutcome outcome) {
                if (popup) popup->close();
                if (!outcome.ok) {
                    ctx_.dialogs().error(ctx_.window(), title, qs(outcome.error));
                    return;
                }
                const SnapshotDelta& delta = outcome.delta;
                // The status line carries the three totals, while the table opened next has the
                // single rows.
                ctx_.set_status(ctx_.qtext("snapshot_delta_done", {{"new", delta.added},
                                                                  {"deleted", delta.deleted},
                                                                  {"changed", delta.changed}}));
                show_table_window(ctx_.window(), ctx_.lang(), ctx_.text("snapshot_delta_title"),
                                  snapshot_delta_columns(ctx_), snapshot_delta_rows(delta, ctx_.lang()));
            });
    }

    AppContext& ctx_;
    bool busy_ = false;
};

} // namespace

// The order of these columns is the order of the cells in snapshot_delta_rows; change both
// together.
std::vector<TableWindowColumn> snapshot_delta_columns(const AppContext& ctx)
{
    const std::string& lang = ctx.lang();
    return {
        {"action", pick(lang, "Aktion", "Action"), 100},
        {"title", pick(lang, "Titel", "Title"), 260},
        {"creator", pick(lang, "Urheber", "Creator"), 160},
        {"added", column_label("added_at", lang), 140},
        {"fields", pick(lang, "Felder", "Fields"), 320},
        {"count", ctx.text("count"), 80},
    };
}

// Turns each difference into one table row, in the order the comparison produced them.
std::vector<TableWindowRow> snapshot_delta_rows(const SnapshotDelta& delta, const std::string& lang)
{
    std::vector<TableWindowRow> rows;
    rows.reserve(delta.rows.size());
    for (const SnapshotDeltaRow& row : delta.rows) {
        // Only "new" and "deleted" are tested; whatever else the action holds is shown as changed.
        const char* action = row.action == "new"       ? pick(lang, "neu", "new")
                             : row.action == "deleted" ? pick(lang, "geloescht", "deleted")
                                                       : pick(lang, "geaendert", "changed");
        // Six cells for six columns: action, title, creator, added, fields, count.
        rows.push_back({action, row.title, row.creator, row.added_at, row.fields, row.count});
    }
    return rows;
}

// Registers the operations of this feature and then adds the recovery and repair tools. The object
// created here needs no variable, since its parent owns it.
void install_safety(AppContext& ctx)
{
    new SafetyControl(ctx);
    install_repair_tools(ctx);
}

} // namespace vel
