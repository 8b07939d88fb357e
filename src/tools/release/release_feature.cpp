/*
 * Provides four maintenance operations: the release health window, the code signing notes, the
 * installation self test and the error package. One ReleaseControl object registers them and holds
 * their state for as long as the context lives. The self test and the package run as jobs: the
 * input is gathered first, the worker uses only its own copy, and a second function takes the
 * result, clears the busy flag, closes the popup and shows the outcome. Each of the two has its
 * own flag, so neither can be started twice at once, but one does not block the other.
 */
#include "tools/release/release_feature.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "tools/release/release_health_window.h"
#include "widgets/popups.h"

#include <QPointer>

namespace vel {

// The order of the four cells has to match the columns that show_release_self_test() sets up:
// area, check, status, detail. The flag becomes the text "OK" or "WARN" there.
std::vector<TableWindowRow> install_check_table_rows(const std::vector<InstallCheckRow>& rows)
{
    std::vector<TableWindowRow> out;
    out.reserve(rows.size());
    for (const InstallCheckRow& row : rows) out.push_back({row.area, row.check, row.ok ? "OK" : "WARN", row.detail});
    return out;
}

namespace {

// Carries either the written package or the reason it failed; an empty error text means success.
struct PackageOutcome {
    ErrorPackageResult result;
    std::string error;
};

// Being a child of the context, the object is deleted along with it. The registered operations
// hold this, so it must not be deleted earlier.
class ReleaseControl : public QObject {
public:
    explicit ReleaseControl(AppContext& ctx) : QObject(&ctx), ctx_(ctx)
    {
        ctx.register_operation("show_release_health", [this] { show_release_health(); });
        ctx.register_operation("show_code_signing_setup", [this] { show_code_signing_setup(); });
        ctx.register_operation("show_release_self_test", [this] { show_release_self_test(); });
        ctx.register_operation("create_error_package", [this] { create_error_package(); });
    }

private:
    const char* pick_text(const char* de, const char* en) const { return pick(ctx_.lang(), de, en); }

    void show_release_health()
    {
        // The QPointer turns null once the window has been deleted, so an open window is brought
        // to the front and a deleted one is made again.
        if (health_) {
            health_->raise();
            health_->activateWindow();
            return;
        }
        health_ = new ReleaseHealthWindow(ctx_, ctx_.window());
        health_->show();
    }

    void show_code_signing_setup()
    {
        std::vector<TableWindowRow> rows;
        for (auto& row : code_signing_notes(signing_setup(), ctx_.lang())) rows.push_back(std::move(row));
        show_table_window(ctx_.window(), ctx_.lang(), ctx_.text("code_signing_title"),
                          {{"field", ctx_.text("field"), 220}, {"value", ctx_.text("value"), 700}}, std::move(rows));
    }

    void show_release_self_test()
    {
        // A repeated call during a running test is dropped without a message; the progress popup
        // already shows that it is at work.
        if (checking_) return;
        checking_ = true;
        // Everything the test needs from the context is read here, so that the worker does not
        // touch the library or the settings while they may be changing.
        InstallCheckInput input;
        input.paths = paths();
        input.loaded_records = ctx_.library().size();
        input.feed_url = update_feed_url(ctx_.settings());
        // The web request may take seconds: on a worker, with the popup.
        QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), ctx_.qtext("release_self_test"));
        ctx_.jobs().run(
            this, [input](const CancelToken&) { return release_self_test_rows(input); },
            [this, popup](std::vector<InstallCheckRow> rows) {
                // Cleared before the results are shown, so a new test can be started while the
                // table window is still open.
                checking_ = false;
                if (popup) popup->close();
                show_table_window(ctx_.window(), ctx_.lang(), ctx_.text("release_self_test"),
                                  {{"area", ctx_.text("group"), 150},
                                   {"check", "Check", 230},
                                   {"status", "Status", 90},
                                   {"detail", ctx_.text("value"), 560}},
                                  install_check_table_rows(rows));
            });
    }

    void create_error_package()
    {
        if (packing_) {
            ctx_.set_status(std::string(pick_text("Ein Fehlerpaket wird noch geschrieben.", "An error package is still being written.")));
            return;
        }
        // The plan is made once, and the same one is listed for the user and then handed to the
        // worker, so the package follows the list that was agreed to.
        const ErrorPackagePlan plan = plan_error_package(paths(), ctx_.library().size());
        // What leaves the computer is shown before anything is written.
        const QString question = qs(error_package_listing(plan, ctx_.lang()))
                                 + qs(pick_text("\n\nFehlerpaket jetzt erstellen?", "\n\nCreate the error package now?"));
        if (!ctx_.dialogs().ask_yes_no(ctx_.window(), ctx_.qtext("error_package"), question)) return;
        // Set only after a yes, so declining leaves the way free for the next request.
        packing_ = true;
        QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), ctx_.qtext("error_package"));
        ctx_.jobs().run(
            this,
            [plan](const CancelToken&) {
                PackageOutcome outcome;
                // The exception is turned into text on the worker so that the function below still
                // runs; it has to clear packing_, or no further package could be started.
                try {
                    outcome.result = write_error_package(plan);
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                }
                return outcome;
            },
            [this, popup](PackageOutcome outcome) {
                packing_ = false;
                // The popup may already have been closed and deleted by now, in which case the
                // QPointer is null.
                if (popup) popup->close();
                if (!outcome.error.empty()) {
                    append_app_log("Fehlerpaket fehlgeschlagen: " + outcome.error);
                    const QString text = qs(pick_text("Fehlerpaket konnte nicht erstellt werden:\n",
                                                      "The error package could not be created:\n"))
                                         + qs(outcome.error);
                    ctx_.set_status(text);
                    ctx_.dialogs().error(ctx_.window(), qs(APP_NAME), text);
                    return;
                }
                const std::string path = path_to_utf8(outcome.result.path);
                append_app_log("Fehlerpaket erstellt: " + path);
                const QString done = ctx_.qtext("error_package_done", {{"path", path}});
                ctx_.set_status(done);
                QString text = done;
                // Files that were left out do not make the package a failure. Each is added to the
                // message on its own line as name and reason, "name (reason)", while the status
                // line keeps the short text.
                if (!outcome.result.left_out.empty()) {
                    text += qs(pick_text("\n\nNicht enthalten:", "\n\nLeft out:"));
                    for (const ErrorPackageSkip& skip : outcome.result.left_out)
                        text += QStringLiteral("\n  ") + qs(skip.name) + QStringLiteral(" (") + qs(skip.reason) + QLatin1Char(')');
                }
                ctx_.dialogs().info(ctx_.window(), qs(APP_NAME), text);
            });
    }

    AppContext& ctx_;
    QPointer<ReleaseHealthWindow> health_;
    bool checking_ = false;
    bool packing_ = false;
};

} // namespace

// No pointer is kept because the constructor makes the context the parent, which then owns the
// object.
void install_release_tools(AppContext& ctx) { new ReleaseControl(ctx); }

} // namespace vel
