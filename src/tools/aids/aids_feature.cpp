/*
 * Hooks the curation aids into the application by registering named operations whose handlers read
 * the records when they run, not when they are registered. The three reports go through one shared
 * set of open windows, while the quarantine keeps its own pointer to a single window. The
 * shortlists take another path: their content is computed on the calling thread, written by a job,
 * and the outcome comes back as a log line, a status text and a box.
 */
#include "tools/aids/aids_feature.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/curation_aids.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/track_table.h"
#include "tools/aids/quarantine_window.h"
#include "tools/duplicates/report_window.h"
#include "widgets/look.h"

#include <QPointer>

#include <memory>

namespace vel {

void generate_automatic_shortlists(AppContext& ctx)
{
    // The lists are made from the loaded records here; only the writing
    // (five atomic replacements) goes to a worker.
    std::vector<ShortlistFile> files = automatic_shortlists(ctx.library().records(), ctx.library().derive_context());
    // Both lambdas below copy this path, so the folder written to and the folder named in the
    // message are the same.
    const fs::path folder = shortlist_folder();
    // Counted before files is moved into the job; afterwards the vector here no longer holds the
    // lists.
    const int total = static_cast<int>(files.size());
    ctx.jobs().run(
        &ctx, [folder, files = std::move(files)](const CancelToken&) { return write_shortlists(folder, files); },
        [&ctx, folder, total](ShortlistWrite result) {
            ctx.guarded("generate_automatic_shortlists", [&] {
                const std::string path = path_to_utf8(folder);
                if (result.ok()) {
                    append_app_log("Automatische Shortlists: " + path);
                    ctx.set_status(ctx.text("shortlists_done", {{"path", path}}));
                    ctx.dialogs().info(ctx.window(), qs(APP_NAME), ctx.qtext("shortlists_done", {{"path", path}}));
                    return;
                }
                // Files written before the failure stay; the user learns
                // which one could not be written and why.
                const std::string failed = path_to_utf8(result.failed);
                append_app_log("Automatische Shortlists fehlgeschlagen: " + failed + ": " + result.error);
                const std::string text =
                    format_message(pick(ctx.lang(),
                                        "Shortlists nicht vollstaendig erzeugt: {written} von {total} Dateien geschrieben.\n"
                                        "Nicht schreibbar: {path}\n{error}",
                                        "Shortlists not complete: {written} of {total} files written.\n"
                                        "Could not write: {path}\n{error}"),
                                   {{"written", result.written}, {"total", total}, {"path", failed}, {"error", result.error}});
                ctx.set_status(pick(ctx.lang(), "Shortlists nicht vollstaendig erzeugt: ", "Shortlists not complete: ") +
                               failed);
                ctx.dialogs().error(ctx.window(), ctx.qtext("automatic_shortlists"), qs(text));
            });
        });
}

void install_curation_aids(AppContext& ctx, TrackTable& table)
{
    // The handlers outlive this function, so the set of open reports is held by a shared pointer
    // that three of them copy. ctx and table are captured by reference and must live as long as
    // the operations can be called.
    auto open = std::make_shared<OpenReports>();
    ctx.register_operation("show_track_structure", [&ctx, &table, open] {
        show_report_window(ctx, *open, "show_track_structure", track_structure_report(table.action_records(), ctx.library().derive_context()));
    });
    ctx.register_operation("show_loudness_normalization", [&ctx, &table, open] {
        show_report_window(ctx, *open, "show_loudness_normalization", loudness_report(table.action_records(), ctx.library().derive_context()));
    });
    // Rates the whole library, whereas the two reports above take only the table's action records.
    ctx.register_operation("show_source_rating", [&ctx, open] {
        show_report_window(ctx, *open, "show_source_rating", source_rating_report(ctx.library().records(), ctx.library().derive_context()));
    });

    // The window deletes itself on close, which clears the QPointer; the next call then builds a
    // new one instead of touching a dead window.
    auto quarantine = std::make_shared<QPointer<QuarantineWindow>>();
    ctx.register_operation("show_quarantine_window", [&ctx, &table, quarantine] {
        if (quarantine_candidates(ctx.library().records()).empty()) {
            ctx.dialogs().info(ctx.window(), qs(APP_NAME), ctx.qtext("new_tracks_none"));
            return;
        }
        // Candidates can change without a reload, so an open window is listed anew before it is
        // brought to the front.
        if (*quarantine) {
            (*quarantine)->refill();
            (*quarantine)->raise();
            (*quarantine)->activateWindow();
            return;
        }
        *quarantine = new QuarantineWindow(ctx, table, ctx.window());
        (*quarantine)->show();
        if (ctx.window())
            (*quarantine)->move(centered_child_position(ctx.window()->geometry(), (*quarantine)->size()));
    });
    ctx.register_operation("generate_automatic_shortlists", [&ctx] { generate_automatic_shortlists(ctx); });
}

} // namespace vel
