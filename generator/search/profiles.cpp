#include "search/profiles.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>
#include <vector>

namespace gen {

namespace {

struct ProfileQuery {
    const char* key;
    const char* query;
};

// Keys and queries of SEARCH_PROFILES; labels and limits live with the search window.
constexpr std::array<ProfileQuery, 9> PROFILE_QUERIES = {{
    {"custom", ""},
    {"ambient", "ambient space"},
    {"loop", "loop seamless"},
    {"classical", "classical instrumental"},
    {"piano", "calm piano"},
    {"cinematic", "cinematic instrumental"},
    {"short", "short loop"},
    {"wikimedia", "Wikimedia Commons music"},
    {"archive", "Internet Archive public domain music"},
}};

// Folded words, so "Ambient  Space" and "ambient space" compare equal.
std::vector<std::string> folded_words(std::string_view text)
{
    std::istringstream in(vel::case_fold(text));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(std::move(w));
    return words;
}

// True when `part` occurs in `whole` as a run of whole words.
bool holds_words(const std::vector<std::string>& whole, const std::vector<std::string>& part)
{
    if (part.empty() || part.size() > whole.size()) return part.empty();
    for (std::size_t i = 0; i + part.size() <= whole.size(); ++i)
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    return false;
}

} // namespace

std::optional<SearchPlan> search_plan(std::string_view profile, std::string_view extra_query)
{
    const std::string_view key = profile.empty() ? std::string_view("custom") : profile;
    for (const auto& p : PROFILE_QUERIES) {
        if (key != p.key) continue;
        SearchPlan plan;
        plan.terms = p.query;
        // The search window fills the profile's query into the search term,
        // so the term often repeats it (or extends it): then the term alone
        // is the query, never the profile's words twice.
        if (holds_words(folded_words(extra_query), folded_words(p.query)))
            plan.terms = std::string(extra_query);
        else if (!extra_query.empty())
            plan.terms += " " + std::string(extra_query);
        if (key == "archive") plan.commons = false;
        if (key == "wikimedia") plan.archive = false;
        return plan;
    }
    return std::nullopt;
}

} // namespace gen
