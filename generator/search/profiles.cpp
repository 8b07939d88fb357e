#include "search/profiles.h"

#include <array>
#include <utility>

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

} // namespace

std::optional<SearchPlan> search_plan(std::string_view profile, std::string_view extra_query)
{
    const std::string_view key = profile.empty() ? std::string_view("custom") : profile;
    for (const auto& p : PROFILE_QUERIES) {
        if (key != p.key) continue;
        SearchPlan plan;
        plan.terms = p.query;
        if (!extra_query.empty()) plan.terms += (plan.terms.empty() ? "" : " ") + std::string(extra_query);
        if (key == "archive") plan.commons = false;
        if (key == "wikimedia") plan.archive = false;
        return plan;
    }
    return std::nullopt;
}

} // namespace gen
