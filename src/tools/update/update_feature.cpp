/*
 * Fetches the update feed in a job and turns the answer into settings, status texts and dialogs.
 * check_for_updates() starts the fetch, and its completion handler calls handle_update_result() or
 * handle_update_failure() before it emits check_finished(). The manual flag travels with the job
 * and decides how much the user is told. manual_running_ and asked_ are shared between overlapping
 * checks so that a quiet one does not repeat a question.
 */
#include "tools/update/update_feature.h"

#include "app/app_context.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/update_check.h"
#include "core/version.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <QDate>

namespace vel {

UpdateCheck::UpdateCheck(AppContext& ctx) : QObject(&ctx), ctx_(ctx) {}

void UpdateCheck::check_for_updates(bool manual)
{
    if (manual) {
        ctx_.set_status(ctx_.text("update_check") + "...");
        ++manual_running_;
    }
    ++running_;
    const std::string url = update_feed_url(ctx_.settings());
    ctx_.jobs().run(
        this, [url](const CancelToken& cancel) { return fetch_update_feed(url, UPDATE_TIMEOUT_MS, cancel.flag()); },
        [this, manual](UpdateFeed fetched) {
            // Both counters drop before the result is handled, so running() no longer includes a
            // check whose message or question is open.
            --running_;
            if (manual)
                --manual_running_;
            if (fetched.feed)
                handle_update_result(*fetched.feed, manual);
            else
                handle_update_failure(fetched.error, manual);
            emit check_finished(manual, fetched.feed.has_value());
        });
}

void UpdateCheck::handle_update_failure(const std::string& error, bool manual)
{
    // The quiet check says nothing and leaves the settings as they are.
    if (!manual)
        return;
    const std::string text = ctx_.text("update_error", {{"error", error}});
    ctx_.set_status(text);
    ctx_.dialogs().warning(ctx_.window(), qs(APP_NAME), qs(text));
}

void UpdateCheck::handle_update_result(const Json& feed, bool manual)
{
    const QDate today = QDate::currentDate();
    const UpdateOffer offer = evaluate_update_feed(feed, today);
    // Written for quiet and manual checks alike, whether or not there is a newer version, and
    // before a question is put. A failed fetch never gets here and leaves the old values.
    ctx_.settings()["last_update_check"] = today.toString(Qt::ISODate).toStdString();
    ctx_.settings()["last_update_seen_version"] = offer.latest;
    ctx_.save_settings_quietly();

    const std::string& lang = ctx_.lang();
    if (offer.newer) {
        // A check with messages still on its way asks itself; a version
        // asked about once is not asked about again by the quiet check.
        if (!manual && (manual_running_ > 0 || asked_.count(offer.latest) > 0))
            return;
        // If a quiet and a manual check overlap and the quiet answer comes first, manual_running_
        // is 1 and it returns above without entering the version, so the manual one asks. In the
        // other order the quiet one finds the version here. A manual check asks again each time.
        asked_.insert(offer.latest);
        ctx_.set_status(message(lang, "update_available",
                                {{"version", feed_display_text(offer.latest)},
                                 {"date", offer.release.toString(Qt::ISODate).toStdString()}}));
        if (ctx_.dialogs().ask_yes_no(ctx_.window(), ctx_.qtext("update_available_title"),
                                      qs(update_question_text(offer, lang, APP_WEBSITE))))
            ctx_.desktop().open_url(qs(APP_WEBSITE));
        return;
    }
    if (manual) {
        const std::string latest = offer.latest.empty() ? std::string("?") : feed_display_text(offer.latest);
        const FmtArgs args = {{"current", APP_VERSION}, {"latest", latest}};
        ctx_.set_status(ctx_.text("update_status_none", args));
        ctx_.dialogs().info(ctx_.window(), qs(APP_NAME), ctx_.qtext("update_none", args));
        return;
    }
    ctx_.set_status(ctx_.text("ready"));
}

UpdateCheck* install_update_check(AppContext& ctx)
{
    // Owned by ctx through the QObject parent, so the operations can keep the plain pointer.
    auto* check = new UpdateCheck(ctx);
    ctx.register_operation("check_for_updates:manual", [check] { check->check_for_updates(true); });
    ctx.register_operation("check_for_updates_on_start", [check] { check->check_for_updates_on_start(); });
    return check;
}

} // namespace vel
