/*
 * Turns search settings into the argument list for the generator and afterwards counts how many
 * records of a result were not known before. search_target_total gives a target that passes the
 * check in search_builder_args, which clamps the limits and formats them as text. For the count,
 * catalog_identity_set takes the aliases of the old list and search_result_counts tests the new
 * list against that set. IdentitySet sorts itself at the first question after an insert, so
 * inserting everything first and asking later costs one sort.
 */
#include "core/search_args.h"

#include "core/messages.h"
#include "core/record.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vel {

// "custom" has to stay first, since search_profile_label falls back to entry 0.
const std::array<SearchProfile, 9> SEARCH_PROFILES = {{
    {"custom", "Eigen", "Custom", "", 10.0, 25.0},
    {"ambient", "Ambient/Raum", "Ambient/space", "ambient space", 20.0, 35.0},
    {"loop", "Loop/nahtlos", "Loop/seamless", "loop seamless", 10.0, 25.0},
    {"classical", "Klassik", "Classical", "classical instrumental", 30.0, 50.0},
    {"piano", "Piano/ruhig", "Piano/calm", "calm piano", 20.0, 35.0},
    {"cinematic", "Cinematic", "Cinematic", "cinematic instrumental", 20.0, 40.0},
    {"short", "Kurze Schnipsel", "Short snippets", "short loop", 10.0, 20.0},
    {"wikimedia", "Wikimedia", "Wikimedia", "Wikimedia Commons music", 10.0, 30.0},
    {"archive", "Internet Archive", "Internet Archive", "Internet Archive public domain music", 10.0, 40.0},
}};

// The pointer leads into the static table, so it stays valid and must not be freed.
const SearchProfile* find_search_profile(std::string_view key)
{
    for (const SearchProfile& profile : SEARCH_PROFILES)
        if (key == profile.key)
            return &profile;
    return nullptr;
}

// Any `lang` other than "de" gets the English label.
std::string search_profile_label(std::string_view key, std::string_view lang)
{
    const SearchProfile* profile = find_search_profile(key);
    if (!profile)
        profile = &SEARCH_PROFILES[0];
    return lang == "de" ? profile->label_de : profile->label_en;
}

// Zero or a negative wish counts as one: 40 loaded and 0 wanted give 41, which search_builder_args
// accepts.
long long search_target_total(std::size_t loaded, long long new_tracks)
{
    return static_cast<long long>(loaded) + std::max(1LL, new_tracks);
}

std::string format_max_mb(double value)
{
    char buffer[64];
    // Fixed notation up to where the shortest form would switch to an
    // exponent anyway; the generator reads both.
    const auto format = std::fabs(value) < 1e16 ? std::chars_format::fixed : std::chars_format::general;
    // Without a precision to_chars gives the shortest digits that read back the same, and it
    // ignores the locale, so the decimal mark is a point.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, result.ptr);
    // 25 comes out as "25" and gets ".0". The e spots an exponent and the n spots "nan" and "inf",
    // none of which may get a fraction.
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

std::string format_min_duration(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::vector<std::string> search_builder_args(long long target, std::size_t loaded, double max_mb,
                                             std::string_view query, double min_duration, std::string_view profile,
                                             std::string_view lang)
{
    // An equal target is refused too. The comparison is signed, so a negative target is refused
    // and does not wrap round to a huge number.
    if (target <= static_cast<long long>(loaded))
        throw SearchArgsError(message(lang, "search_refuse_shrink"));
    // Finiteness is tested first because max alone would let infinity through. A duration of 8
    // becomes 10, while 12.5 stays.
    const double duration = std::isfinite(min_duration) ? std::max(10.0, min_duration) : 10.0;
    const double size = std::isfinite(max_mb) ? std::max(1.0, max_mb) : 1.0;
    const std::string duration_text = format_min_duration(duration);
    std::vector<std::string> args = {"--max-tracks",   std::to_string(target),
                                     "--max-mb",       format_max_mb(size),
                                     "--append-existing", "--verbose",
                                     "--min-duration", duration_text,
                                     "--loopable-min-duration", duration_text};
    // Saved user profiles are the form's values already; only a built-in
    // profile means something to the generator.
    const std::string_view key = profile.empty() ? std::string_view("custom") : profile;
    // A key that is neither custom nor built in adds no argument and raises no error.
    if (key != "custom" && find_search_profile(key)) {
        args.emplace_back("--search-profile");
        args.emplace_back(key);
    }
    // The query stays one argument even with blanks inside; one made of blanks alone adds no
    // option.
    const std::string trimmed = trim(query);
    if (!trimmed.empty()) {
        args.emplace_back("--extra-query");
        args.push_back(trimmed);
    }
    return args;
}

// Const so that the questions can call it; the members it changes are mutable. Duplicates must go
// after the sort, because unique only drops equal neighbours.
void IdentitySet::sort() const
{
    if (sorted_)
        return;
    std::sort(digests_.begin(), digests_.end());
    digests_.erase(std::unique(digests_.begin(), digests_.end()), digests_.end());
    sorted_ = true;
}

bool IdentitySet::contains(std::string_view alias) const
{
    sort();
    return std::binary_search(digests_.begin(), digests_.end(), digest(alias));
}

// Counts distinct digests, so an alias inserted twice counts once.
std::size_t IdentitySet::size() const
{
    sort();
    return digests_.size();
}

IdentitySet catalog_identity_set(const RecordList& records, const std::vector<std::vector<std::string>>& aliases)
{
    IdentitySet set;
    // Room for about three aliases per record; more simply grow the list.
    set.reserve(records.size() * 3);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i])
            continue;
        if (i < aliases.size() && !aliases[i].empty()) {
            for (const std::string& alias : aliases[i])
                set.insert(alias);
            continue;
        }
        visit_identity_aliases(*records[i], [&set](std::string_view alias) {
            set.insert(alias);
            // False keeps the visit going, so every alias gets in; search_result_counts returns
            // true at a match to stop early.
            return false;
        });
    }
    return set;
}

SearchCounts search_result_counts(const RecordList& records, const std::vector<std::vector<std::string>>& aliases,
                                  const IdentitySet& before)
{
    SearchCounts counts;
    // The length of the list, null entries included.
    counts.total = static_cast<long long>(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        bool known = false;
        if (i < aliases.size() && !aliases[i].empty()) {
            known = std::any_of(aliases[i].begin(), aliases[i].end(),
                                [&before](const std::string& alias) { return before.contains(alias); });
        } else if (records[i]) {
            // Aliases are worked out one by one until one is known.
            known = visit_identity_aliases(*records[i], [&before](std::string_view alias) {
                return before.contains(alias);
            });
        }
        if (!known)
            ++counts.new_tracks;
    }
    // What is not new is known: 10 records with 3 new ones leave 7.
    counts.known = std::max(0LL, counts.total - counts.new_tracks);
    return counts;
}

} // namespace vel
