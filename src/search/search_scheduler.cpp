/*
 * Runs a goal search each day at the clock time in the settings. When the timer reports the moment
 * due, the settings are read afresh, handed to the feature as a request, and the timer is armed
 * again. So a changed query or limit counts from the next run, while a changed time counts only
 * once schedule_search_from_settings has run. The form functions move the same settings to and
 * from the dialog's text and leave the timer alone.
 */
#include "search/search_scheduler.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/messages.h"
#include "core/search_args.h"
#include "core/search_profiles.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "search/search_feature.h"

#include <QTimer>

#include <stdexcept>

namespace vel {

namespace {

// The first of `keys` the settings hold (not empty), as text.
std::string first_text(const Json& settings, std::initializer_list<const char*> keys, const std::string& fallback)
{
    for (const char* key : keys) {
        const std::string text = setting_text(settings, key, "");
        if (!text.empty())
            return text;
    }
    return fallback;
}

// Unlike first_text, this also passes over text that is no number: with "abc" under the first key
// and "30" under the second, the result is 30.
std::optional<double> first_number(const Json& settings, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const std::string text = trim(setting_text(settings, key, ""));
        if (text.empty())
            continue;
        if (const auto number = parse_form_decimal(text))
            return number;
    }
    return std::nullopt;
}

// An empty schedule profile falls back to the one of the search window. A key that no profile
// answers to goes straight to "custom", without trying the second setting.
std::string schedule_profile_key(const Json& settings)
{
    const std::string key = first_text(settings, {"search_schedule_profile", "search_profile"}, "custom");
    return find_search_profile(key) ? key : std::string("custom");
}

} // namespace

ScheduledSearch scheduled_search_values(const Json& settings)
{
    ScheduledSearch values;
    values.profile = schedule_profile_key(settings);
    const SearchProfile* profile = find_search_profile(values.profile);
    const std::string profile_query = profile ? profile->query : "";
    // The schedule's own query comes first, then the profile's, then the one last used in the
    // search window.
    values.query = trim(setting_text(settings, "search_schedule_query", ""));
    if (values.query.empty())
        values.query = !profile_query.empty() ? profile_query : trim(setting_text(settings, "search_query", ""));
    // Capped before the cast, because converting a double beyond the range of long long is
    // undefined. So 3e20 becomes 100000000, and 0.5 is cut to 0 and then raised to 1.
    if (const auto n = first_number(settings, {"search_schedule_new_tracks", "search_new_tracks"}))
        values.new_tracks = std::max(1LL, static_cast<long long>(std::min(*n, 1e8)));
    // The profile ranks above the search window's value: with no schedule limit, a profile limit
    // of 40 and a stored search_max_mb of 30, the search gets 40. A profile value of 0 counts as
    // not set. The duration below follows the same order.
    if (const auto mb = first_number(settings, {"search_schedule_max_mb"}))
        values.max_mb = *mb;
    else if (profile && profile->max_mb > 0)
        values.max_mb = profile->max_mb;
    else if (const auto stored = first_number(settings, {"search_max_mb"}))
        values.max_mb = *stored;
    if (const auto duration = first_number(settings, {"search_schedule_min_duration"}))
        values.min_duration = *duration;
    else if (profile && profile->min_duration > 0)
        values.min_duration = profile->min_duration;
    else if (const auto stored = first_number(settings, {"search_min_duration"}))
        values.min_duration = *stored;
    // The floors come after the choice, so they hold whichever source the value came from: a
    // duration of 4 becomes 10.
    values.min_duration = std::max(10.0, values.min_duration);
    values.max_mb = std::max(1.0, values.max_mb);
    // Growth and minutes exist only for the schedule, so there is no second source; without a
    // readable setting the struct's 10 and 20 stay.
    if (const auto growth = first_number(settings, {"search_schedule_growth_percent"}))
        values.growth_percent = *growth;
    if (const auto minutes = first_number(settings, {"search_schedule_max_minutes"}))
        values.max_minutes = *minutes;
    return values;
}

// Everything stays text, so the fields show what is stored; turning it into numbers is left to
// store_schedule_form. The last argument of each call is shown when none of its keys holds
// anything.
ScheduleForm schedule_form_values(const Json& settings)
{
    ScheduleForm form;
    form.enabled = setting_bool(settings, "search_schedule_enabled", false);
    form.time = setting_text(settings, "search_schedule_time", "03:15");
    form.profile = schedule_profile_key(settings);
    form.query = first_text(settings, {"search_schedule_query", "search_query"}, "");
    form.new_tracks = first_text(settings, {"search_schedule_new_tracks", "search_new_tracks"}, "20");
    form.max_mb = first_text(settings, {"search_schedule_max_mb", "search_max_mb"}, "25");
    form.min_duration = first_text(settings, {"search_schedule_min_duration", "search_min_duration"}, "10");
    form.growth_percent = first_text(settings, {"search_schedule_growth_percent"}, "10");
    form.max_minutes = first_text(settings, {"search_schedule_max_minutes"}, "20");
    return form;
}

// An empty result means stored. All checks come before the first write, so a form with one bad
// field leaves the settings as they were.
std::string store_schedule_form(Json& settings, const ScheduleForm& form, const std::string& lang)
{
    std::string time = trim(form.time);
    if (time.empty())
        time = "03:15";
    // Stored as typed, but only a time the schedule can keep.
    if (!parse_clock_time(time))
        return format_message(pick(lang, "Die Startzeit \"{time}\" ist keine Uhrzeit. Bitte HH:MM eingeben, z. B. 03:15.",
                                   "The start time \"{time}\" is not a clock time. Enter HH:MM, for example 03:15."),
                              {{"time", time}});
    // The count must read as a whole number, the other four may have decimals.
    const auto new_tracks = parse_form_int(form.new_tracks);
    const auto max_mb = parse_form_decimal(form.max_mb);
    const auto min_duration = parse_form_decimal(form.min_duration);
    const auto growth = parse_form_decimal(form.growth_percent);
    const auto minutes = parse_form_decimal(form.max_minutes);
    if (!new_tracks || !max_mb || !min_duration || !growth || !minutes)
        return message(lang, "invalid_number");
    settings["search_schedule_enabled"] = form.enabled;
    settings["search_schedule_time"] = time;
    settings["search_schedule_profile"] = find_search_profile(form.profile) ? form.profile : std::string("custom");
    settings["search_schedule_query"] = trim(form.query);
    // Values that read but are too small are raised without a message: a count of -5 is stored as
    // 1, a duration of 4 as 10.
    settings["search_schedule_new_tracks"] = std::max(1LL, *new_tracks);
    settings["search_schedule_max_mb"] = std::max(1.0, *max_mb);
    settings["search_schedule_min_duration"] = std::max(10.0, *min_duration);
    settings["search_schedule_growth_percent"] = std::max(0.1, *growth);
    settings["search_schedule_max_minutes"] = std::max(1.0, *minutes);
    return {};
}

SearchScheduler::SearchScheduler(SearchFeature& feature, QObject* parent)
    : QObject(parent), feature_(feature), ctx_(feature.ctx()), schedule_(this)
{
    setObjectName(QStringLiteral("search_scheduler"));
    connect(&schedule_, &DailySchedule::due, this, [this] {
        ctx_.guarded("run_scheduled_search", [this] { run_scheduled_search(); });
    });
    connect(&ctx_, &AppContext::closing, this, [this] { cancel(); });
    // Another working folder has settings of its own.
    connect(&ctx_, &AppContext::folder_changed, this, [this] {
        // Must come before the restore, which returns early when the new folder has its schedule
        // off. Otherwise the timer of the previous folder would stay armed.
        cancel();
        restore_search_schedule();
    });
}

void SearchScheduler::cancel() { schedule_.cancel(); }

void SearchScheduler::schedule_search_from_settings(bool notify)
{
    // Comes before the time is checked, so a time that does not read leaves nothing armed rather
    // than the old moment.
    cancel();
    const std::string time = setting_text(ctx_.settings(), "search_schedule_time", "03:15");
    const auto clock = parse_clock_time(time);
    if (!clock)
        throw std::invalid_argument("\"" + time + "\" " + pick(ctx_.lang(), "ist keine Uhrzeit HH:MM", "is no clock time HH:MM"));
    schedule_.arm(*clock);
    if (!notify)
        return;
    const std::string text = ctx_.text(
        "search_schedule_saved",
        {{"time", time}, {"profile", search_profile_label(setting_text(ctx_.settings(), "search_schedule_profile", "custom"), ctx_.lang())}});
    ctx_.set_status(text);
    ctx_.dialogs().info(ctx_.window(), ctx_.qtext("search_schedule_title"), qs(text));
}

void SearchScheduler::restore_search_schedule()
{
    if (!setting_bool(ctx_.settings(), "search_schedule_enabled", false))
        return;
    // Caught here because nobody asked for this call: a bad time in the settings must not stop the
    // start or a change of folder.
    try {
        schedule_search_from_settings(false);
    } catch (const std::exception& error) {
        append_app_log(std::string("Suchzeitplan konnte nicht wiederhergestellt werden: ") + error.what());
    }
}

void SearchScheduler::run_scheduled_search()
{
    // Read at the moment of the run, so edits made since the timer was armed are included.
    const ScheduledSearch values = scheduled_search_values(ctx_.settings());
    ctx_.set_status(ctx_.text("search_schedule_due", {{"profile", search_profile_label(values.profile, ctx_.lang())}}));
    append_app_log("Geplante Suche startet: profile=" + values.profile +
                   " query=" + (values.query.empty() ? std::string("-") : values.query) +
                   " new=" + std::to_string(values.new_tracks));
    GoalSearchRequest request;
    request.query = values.query;
    request.max_mb = values.max_mb;
    request.min_duration = values.min_duration;
    request.profile = values.profile;
    request.desired_new = values.new_tracks;
    request.growth_percent = values.growth_percent;
    request.max_minutes = values.max_minutes;
    feature_.run_goal_search(request);
    // The moment has just passed: the next one is the next date's.
    try {
        // Without a notice, as nobody may be at the screen. It has its own catch because the
        // search has already been handed over by now, and a time that became unreadable should
        // only reach the log.
        schedule_search_from_settings(false);
    } catch (const std::exception& error) {
        append_app_log(std::string("Suchzeitplan konnte nicht erneuert werden: ") + error.what());
    }
}

} // namespace vel
