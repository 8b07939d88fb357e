#pragma once
// The built-in search profiles as the generator needs them: which words to
// search for and which archives to ask.

#include <optional>
#include <string>
#include <string_view>

namespace gen {

struct SearchPlan {
    std::string terms;   // profile query plus the extra query
    bool archive = true; // ask the Internet Archive
    bool commons = true; // ask Wikimedia Commons
};

// Nullopt for a key that is no built-in profile ("custom" is one).
std::optional<SearchPlan> search_plan(std::string_view profile, std::string_view extra_query);

} // namespace gen
