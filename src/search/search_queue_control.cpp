/*
 * Keeps the list of planned searches in a file and works through it, one search at a time. Each
 * change loads the list, alters it, saves it whole and then emits queue_changed, so listeners
 * receive the new list without reading the file. run_search_queue marks an item as running, checks
 * it and hands it to start_search_run; the callback goes through finish_item and, after a success,
 * starts the next item. running_ is the shared state: it blocks a second run and tells
 * load_search_queue whether a "running" item is a leftover.
 */
#include "search/search_queue_control.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/search_args.h"
#include "core/search_queue.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "search/search_request.h"
#include "search/search_run.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace vel {

namespace {

std::string query_or_dash(const std::string& query)
{
    const std::string trimmed = trim(query);
    return trimmed.empty() ? std::string("-") : trimmed;
}

// A member as a number; missing, empty or unreadable ones are `fallback`.
double item_number(const Json& item, std::string_view key, double fallback)
{
    const Json& value = field(item, key);
    if (value.is_null() || (value.is_string() && trim(value.get_ref<const std::string&>()).empty()))
        return fallback;
    const auto number = numeric_json(value);
    return number && std::isfinite(*number) ? *number : fallback;
}

} // namespace

SearchQueueControl::SearchQueueControl(AppContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("search_queue_control"));
}

// Loading can itself write the file and open dialogs, so it is more than a plain read. It does not
// emit queue_changed.
std::optional<Json> SearchQueueControl::load_search_queue()
{
    const fs::path file = paths().search_queue;
    // The member of the same name hides the free function, so the namespace must be spelled out;
    // without it the call would mean this method.
    SearchQueueLoad load = vel::load_search_queue(file);
    const std::string& lang = ctx_.lang();
    if (load.unreadable) {
        // Names the copy that was set aside if there is one, else the file itself.
        const std::string path = path_to_utf8(load.kept.empty() ? file : load.kept);
        append_app_log("Suchwarteschlange nicht lesbar: " + path_to_utf8(file) + ": " + load.error);
        // Returning nothing, and not an empty list, is what keeps callers from saving over a file
        // that still holds the user's entries.
        if (load.blocked()) {
            ctx_.dialogs().error(ctx_.window(), ctx_.qtext("search_queue"),
                                 qs(format_message(pick(lang,
                                                        "Die Suchwarteschlange ist nicht lesbar und konnte nicht "
                                                        "beiseitegelegt werden; sie wird nicht ueberschrieben.\n{path}\n{error}",
                                                        "The search queue cannot be read and could not be moved "
                                                        "aside; it is not overwritten.\n{path}\n{error}"),
                                                   {{"path", path}, {"error", load.error}})));
            return std::nullopt;
        }
        ctx_.dialogs().warning(ctx_.window(), ctx_.qtext("search_queue"),
                               qs(format_message(pick(lang,
                                                      "Die Suchwarteschlange war nicht lesbar ({error}). Sie wurde "
                                                      "aufbewahrt als:\n{path}\n\nDie Warteschlange beginnt leer.",
                                                      "The search queue could not be read ({error}). It was kept "
                                                      "as:\n{path}\n\nThe queue starts empty."),
                                                 {{"path", path}, {"error", load.error}})));
    }
    // Nothing of ours runs: "running" is what a program that ended left.
    if (!running_ && fail_stale_running(load.items, local_now_text(), lang) > 0)
        save_search_queue(load.items);
    // The list is a member of a local object, so it is only moved, not copied, when asked for
    // explicitly.
    return std::move(load.items);
}

// Failures end here as a log line and a dialog; callers only look at the result and give up their
// change.
bool SearchQueueControl::save_search_queue(const Json& items)
{
    try {
        vel::save_search_queue(paths().search_queue, items);
        return true;
    } catch (const std::exception& error) {
        append_app_log(std::string("Suchwarteschlange nicht gespeichert: ") + error.what());
        ctx_.dialogs().error(ctx_.window(), ctx_.qtext("search_queue"),
                             qs(pick(ctx_.lang(), "Die Suchwarteschlange konnte nicht gespeichert werden:\n",
                                     "The search queue could not be saved:\n")) +
                                 qs(error.what()));
        return false;
    }
}

bool SearchQueueControl::add_search_queue_item(const std::string& query, long long new_tracks, double max_mb,
                                               double min_duration, const std::string& profile)
{
    std::optional<Json> items = load_search_queue();
    if (!items)
        return false;
    // An unknown profile is queued as "custom". The signature uses the same key as the new item,
    // so the duplicate check compares what will really be stored.
    const std::string key = find_search_profile(profile) ? profile : std::string("custom");
    const SearchQueueSignature signature = search_queue_signature(query, new_tracks, max_mb, min_duration, key);
    // The question is asked only for a duplicate; the user may still queue the same search twice.
    if (duplicate_search(*items, signature) &&
        !ctx_.dialogs().ask_yes_no(ctx_.window(), ctx_.qtext("queue_duplicate_title"),
                                   ctx_.qtext("queue_duplicate_prompt")))
        return false;
    // The new id is made from the list as it stands before the item is added.
    items->push_back(make_search_queue_item(query, key, new_tracks, max_mb, min_duration, ctx_.lang(),
                                            local_now_text(), new_search_queue_id(*items)));
    if (!save_search_queue(*items))
        return false;
    append_app_log("Suche eingeplant: profile=" + profile + " query=" + query_or_dash(query) +
                   " new_tracks=" + std::to_string(new_tracks) + " max_mb=" + format_python_float(max_mb) +
                   " min_duration=" + format_python_float(min_duration));
    ctx_.set_status(ctx_.text("queue_added"));
    emit queue_changed(*items);
    return true;
}

// Starts one item at most and returns; the rest happens in the callback of start_search_run.
// Called during a run, it does nothing.
void SearchQueueControl::run_search_queue()
{
    if (running_)
        return;
    std::optional<Json> items = load_search_queue();
    if (!items)
        return;
    const auto position = first_runnable_search(*items);
    if (!position) {
        ctx_.set_status(ctx_.text("queue_empty"));
        return;
    }
    // This reference points into the list and is read until the run starts, so the list must not
    // grow or shrink in between.
    Json& item = (*items)[*position];
    const std::string id = string_field(item, "id");
    item["status"] = "running";
    item["updated"] = local_now_text();
    // Running from here on: a look at the file (the window's refresh) must
    // not take this item for one a crash left running.
    running_ = true;
    running_id_ = id;
    // If the mark cannot be saved, the run is called off and both members go back, or the queue
    // would count as running for good.
    if (!save_search_queue(*items)) {
        running_ = false;
        running_id_.clear();
        return;
    }
    emit queue_changed(*items);

    const std::string query = string_field(item, "query");
    const std::string stored_profile = string_field(item, "profile");
    const std::string profile = find_search_profile(stored_profile) ? stored_profile : std::string("custom");
    // An item without a usable count becomes 0 and is refused below like a negative one.
    const long long new_tracks = search_queue_item_new_tracks(item, ctx_.library().size()).value_or(0);
    // Ends the item as failed with its reason and shows the same text as status. The queue does
    // not go on to the next item by itself after a refusal.
    auto refuse = [&](const std::string& text) {
        finish_item(id, false, text);
        ctx_.set_status(text);
    };
    if (new_tracks <= 0) {
        const std::string text = ctx_.text("search_refuse_shrink");
        append_app_log("Suchwarteschlange verweigert: " + text);
        refuse(text);
        return;
    }
    SearchValues values;
    values.new_tracks = new_tracks;
    values.query = query;
    values.profile = profile;
    values.max_mb = item_number(item, "max_mb", 25.0);
    // A stored value below 10 is raised: 3 becomes 10.0, 45 stays 45.0, and a missing one gives
    // 10.0.
    values.min_duration = std::max(10.0, item_number(item, "min_duration", 10.0));
    const long long target = search_target_total(ctx_.library(), new_tracks);
    // The built arguments are thrown away; the call serves to learn, before anything starts,
    // whether these values raise an error. Its message is then kept with the item.
    try {
        search_builder_args(ctx_, target, values.max_mb, values.query, values.min_duration, values.profile);
    } catch (const std::exception& error) {
        refuse(error.what());
        return;
    }

    ctx_.set_status(ctx_.text("queue_started"));
    append_app_log("Suchwarteschlange startet: profile=" + profile + " query=" + query_or_dash(query) +
                   " new_tracks=" + std::to_string(new_tracks) + " target_total=" + std::to_string(target) +
                   " max_mb=" + format_python_float(values.max_mb) +
                   " min_duration=" + format_python_float(values.min_duration));
    // The run may outlast this object, so the callback holds a guarded pointer, and copies of the
    // id and values instead of references to locals.
    QPointer<SearchQueueControl> self(this);
    start_search_run(ctx_, values, 0, [self, id, values](SearchRunOutcome& outcome) {
        if (!self)
            return;
        self->finish_item(id, outcome.ok, outcome.refused);
        // A failed run stops the chain. Items still waiting stay in the file until
        // run_search_queue is called again.
        if (!outcome.ok) {
            append_app_log("Suchwarteschlange: Lauf fehlgeschlagen");
            return;
        }
        if (outcome.before)
            show_search_summary(self->ctx_, *outcome.before, values.new_tracks, values.min_duration);
        // The summary has been confirmed: the next item.
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->run_search_queue();
        });
    });
}

// Closes the running item in a freshly loaded list, since the user may have added, renamed or
// deleted items during the run. An item deleted meanwhile is only logged.
void SearchQueueControl::finish_item(const std::string& id, bool ok, const std::string& error)
{
    // Read while still running, so this item is not taken for one a crash left.
    std::optional<Json> items = load_search_queue();
    if (items) {
        if (const auto position = search_queue_position(*items, id)) {
            Json& item = (*items)[*position];
            item["status"] = ok ? "done" : "failed";
            item["updated"] = local_now_text();
            if (!error.empty())
                item["error"] = error;
            save_search_queue(*items);
        } else {
            append_app_log("Suchwarteschlange: Eintrag " + id + " wurde waehrend des Laufs entfernt");
        }
    }
    // Cleared even when the file could not be loaded, so the queue can be started again. It comes
    // before the signal, so listeners already see that nothing runs.
    running_ = false;
    running_id_.clear();
    if (items)
        emit queue_changed(*items);
}

// False for a name that comes out empty, an id no longer in the file, or a file that could not be
// read or written; queue_changed is emitted only after a successful save.
bool SearchQueueControl::rename_item(const std::string& id, const std::string& typed)
{
    const std::string name = search_queue_rename_text(typed);
    if (name.empty())
        return false;
    std::optional<Json> items = load_search_queue();
    if (!items)
        return false;
    const auto position = search_queue_position(*items, id);
    if (!position)
        return false;
    (*items)[*position]["name"] = name;
    (*items)[*position]["updated"] = local_now_text();
    if (!save_search_queue(*items))
        return false;
    emit queue_changed(*items);
    return true;
}

// Returns how many items were really removed, which is fewer than the ids given when some had
// already gone. Zero also stands for a file that could not be read or written.
int SearchQueueControl::delete_items(const std::vector<std::string>& ids)
{
    std::optional<Json> items = load_search_queue();
    if (!items)
        return 0;
    const int removed = remove_search_queue_items(*items, ids);
    if (!save_search_queue(*items))
        return 0;
    emit queue_changed(*items);
    return removed;
}

int SearchQueueControl::retry_failed()
{
    std::optional<Json> items = load_search_queue();
    if (!items)
        return 0;
    // The list is saved and announced even when nothing had failed and the count is 0.
    const int changed = retry_failed_searches(*items, local_now_text());
    if (!save_search_queue(*items))
        return 0;
    emit queue_changed(*items);
    return changed;
}

} // namespace vel
