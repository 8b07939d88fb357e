// Search values to generator arguments, and counting what a search added.

#include "core/messages.h"
#include "core/record.h"
#include "core/search_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <memory>
#include <string>
#include <vector>

namespace vel {
namespace {

using Args = std::vector<std::string>;

// Checks how search form values become generator arguments, when a search is refused, how profiles
// are looked up, and how a finished search is counted. The argument cases share the fixed part
// built here, in which one duration fills both duration options; optional profile and query
// arguments are appended after it. Counting compares the identity aliases of the records
// afterwards with a set taken before the search.
Args base(const std::string& target, const std::string& mb, const std::string& duration)
{
    return {"--max-tracks", target, "--max-mb", mb, "--append-existing", "--verbose",
            "--min-duration", duration, "--loopable-min-duration", duration};
}

TEST(SearchArgsTest, TargetIsTheLoadedCountPlusAtLeastOne)
{
    EXPECT_EQ(search_target_total(40, 25), 65);
    // Zero and negative counts are raised to one, so the total always exceeds the loaded count, as
    // search_builder_args demands.
    EXPECT_EQ(search_target_total(40, 0), 41);
    EXPECT_EQ(search_target_total(40, -3), 41);
    EXPECT_EQ(search_target_total(0, 1), 1);
}

TEST(SearchArgsTest, ArgumentsInTheirOrderWithTheirFloors)
{
    struct Case {
        const char* name;
        double max_mb;
        const char* query;
        double min_duration;
        const char* profile;
        Args expected;
    };
    // Size has a floor of 1.0 and duration one of 10; zero, NaN and infinity end up at the floor
    // too. The two are written differently: size keeps a decimal and all its digits (25.0,
    // 10.333333333333334), duration has at most six significant digits and no trailing .0
    // (123.4567891 becomes 123.457).
    const Case cases[] = {
        {"defaults", 25.0, "", 10.0, "custom", base("12", "25.0", "10")},
        {"short duration and tiny size are raised", 0.5, "", 5.0, "custom", base("12", "1.0", "10")},
        {"zero counts as absent", 0.0, "", 0.0, "", base("12", "1.0", "10")},
        {"not finite counts as absent", std::nan(""), "", std::numeric_limits<double>::infinity(), "custom",
         base("12", "1.0", "10")},
        {"fractions keep their digits", 12.75, "", 12.5, "custom", base("12", "12.75", "12.5")},
        {"six significant digits", 1.0 / 3 + 10, "", 123.4567891, "custom",
         base("12", "10.333333333333334", "123.457")},
        {"built-in profile and trimmed query", 35.0, "  rain  ", 20.0, "ambient",
         [] {
             Args a = base("12", "35.0", "20");
             a.insert(a.end(), {"--search-profile", "ambient", "--extra-query", "rain"});
             return a;
         }()},
        {"saved user profile is never passed", 25.0, "x", 10.0, "user:Mine",
         [] {
             // The user: key is left out, but the query typed with it still reaches the generator.
             Args a = base("12", "25.0", "10");
             a.insert(a.end(), {"--extra-query", "x"});
             return a;
         }()},
        {"blank query is left out", 25.0, " \t ", 10.0, "loop",
         [] {
             Args a = base("12", "25.0", "10");
             a.insert(a.end(), {"--search-profile", "loop"});
             return a;
         }()},
    };
    // Target 12 over 11 loaded tracks is the smallest growth that is accepted, so the refusal
    // never gets in the way here.
    for (const Case& c : cases)
        EXPECT_EQ(search_builder_args(12, 11, c.max_mb, c.query, c.min_duration, c.profile, "en"), c.expected) << c.name;
}

TEST(SearchArgsTest, ASearchThatWouldNotGrowTheCatalogIsRefused)
{
    // Equal, smaller and zero targets; equal is the edge, since it would add nothing.
    for (const long long target : {10LL, 9LL, 0LL}) {
        try {
            search_builder_args(target, 10, 25.0, "", 10.0, "custom", "de");
            // Reached only if nothing was thrown. It records the failure and lets the loop go on
            // to the next target.
            ADD_FAILURE() << "target " << target << " was accepted";
        } catch (const SearchArgsError& error) {
            // The error carries the finished text in the language passed as the last argument,
            // ready to be shown.
            EXPECT_EQ(error.what(), message("de", "search_refuse_shrink"));
        }
    }
    EXPECT_NO_THROW(search_builder_args(11, 10, 25.0, "", 10.0, "custom", "de"));
}

TEST(SearchArgsTest, ProfilesInOrderWithLabels)
{
    ASSERT_EQ(SEARCH_PROFILES.size(), 9u);
    EXPECT_STREQ(SEARCH_PROFILES.front().key, "custom");
    EXPECT_STREQ(SEARCH_PROFILES.back().key, "archive");
    EXPECT_EQ(search_profile_label("piano", "de"), "Piano/ruhig");
    EXPECT_EQ(search_profile_label("piano", "en"), "Piano/calm");
    // Unknown and empty keys fall back to the label of the custom profile, while
    // find_search_profile reports an unknown key with a null pointer.
    EXPECT_EQ(search_profile_label("nonsense", "de"), "Eigen");
    EXPECT_EQ(search_profile_label("", "en"), "Custom");
    EXPECT_EQ(find_search_profile("user:x"), nullptr);
    EXPECT_DOUBLE_EQ(find_search_profile("classical")->min_duration, 30.0);
}

// The URL is derived from the title, so two tracks with equal title and creator share it even when
// one has no id. The relinked track below relies on this.
Json track(const std::string& id, const std::string& title, const std::string& creator)
{
    Json r{{"title", title}, {"creator", creator}, {"source_url", "https://example.org/" + title}};
    if (!id.empty())
        r["track_id"] = id;
    return r;
}

TEST(SearchCountsTest, NewMeansNoAliasWasKnownBefore)
{
    RecordList before = {std::make_shared<Json>(track("a", "Rain", "Ann")),
                         std::make_shared<Json>(track("b", "Wind", "Bo"))};
    const IdentitySet set = catalog_identity_set(before, {});
    const std::vector<std::string> listed = catalog_identity_set(before);
    // Both overloads must describe the same identities: equal size plus every listed alias found
    // rules out extra or lost ones.
    EXPECT_EQ(set.size(), listed.size());
    for (const std::string& alias : listed)
        EXPECT_TRUE(set.contains(alias)) << alias;
    EXPECT_FALSE(set.contains("0123456789abcdef"));

    RecordList after = before;
    // The same track relinked without its track_id: still known by its other aliases.
    after.push_back(std::make_shared<Json>(track("", "Rain", "Ann")));
    after.push_back(std::make_shared<Json>(track("c", "Fire", "Cy")));
    after.push_back(std::make_shared<Json>(track("d", "Snow", "Di")));

    // Aliases as the library keeps them: worked out at load, empty for the
    // records added since.
    std::vector<std::vector<std::string>> aliases;
    for (const auto& r : before)
        aliases.push_back(record_identity_aliases(*r));
    // The first list covers two of the five records, the second none. Equal counts show that a
    // record without prepared aliases has them worked out on the spot.
    for (const auto& aligned : {aliases, std::vector<std::vector<std::string>>{}}) {
        const SearchCounts counts = search_result_counts(after, aligned, set);
        // Rain, Wind and the relinked Rain are known, Fire and Snow are new: 3 + 2 = 5.
        EXPECT_EQ(counts.new_tracks, 2);
        EXPECT_EQ(counts.known, 3);
        EXPECT_EQ(counts.total, 5);
    }
    // With nothing known before, both Rain records count as new; duplicates within the result are
    // not merged.
    const SearchCounts empty_before = search_result_counts(after, {}, IdentitySet{});
    EXPECT_EQ(empty_before.new_tracks, 5);
    EXPECT_EQ(empty_before.known, 0);
}

} // namespace
} // namespace vel
