#pragma once
// From search values to generator arguments, and counting what a search
// added: the built-in search profiles, the catalog size to ask for, the
// search form of the arguments, identity sets and the new/known/total count.

#include "core/json.h"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

struct SearchProfile {
    const char* key;
    const char* label_de;
    const char* label_en;
    const char* query;
    double min_duration;
    double max_mb;
};

// The built-in profiles in the order every profile list shows them.
extern const std::array<SearchProfile, 9> SEARCH_PROFILES;

// The built-in profile of `key`, nullptr for any other key.
const SearchProfile* find_search_profile(std::string_view key);
// Its label in `lang`; an unknown or empty key gives the label of "custom".
std::string search_profile_label(std::string_view key, std::string_view lang);

// The catalog size to ask for: the loaded count plus at least one track.
long long search_target_total(std::size_t loaded, long long new_tracks);

// A search that would not grow the catalog; what() is the message text.
class SearchArgsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The search form: --max-tracks, --max-mb ("25.0"), --append-existing,
// --verbose, --min-duration and --loopable-min-duration ("10"), then
// --search-profile for a built-in profile other than custom and
// --extra-query for a query that is not blank. Minimum duration at least 10,
// maximum size at least 1 (absent, zero or not finite count as those).
// Throws SearchArgsError (search_refuse_shrink) unless target > loaded.
std::vector<std::string> search_builder_args(long long target, std::size_t loaded, double max_mb,
                                             std::string_view query, double min_duration, std::string_view profile,
                                             std::string_view lang);

// "25.0": the shortest decimal that reads back the same, with a fraction.
std::string format_max_mb(double value);
// "10", "12.5": up to six significant digits, no trailing zeros.
std::string format_min_duration(double value);

// The union of the identity aliases of a list of records, for asking whether
// an alias was known. Kept as a sorted list of 64-bit digests of the
// aliases: at 50,000 records taking the set and counting against it took
// 180 ms of the GUI thread with a hash set of the texts, 53 ms so. A false
// "known" needs two aliases to collide in 64 bits, as likely as the
// aliases' own hashes do.
class IdentitySet {
public:
    void reserve(std::size_t count) { digests_.reserve(count); }
    void insert(std::string_view alias)
    {
        digests_.push_back(digest(alias));
        sorted_ = false;
    }
    // Sorts what was inserted since the last question (not thread-safe).
    bool contains(std::string_view alias) const;
    std::size_t size() const;
    bool empty() const { return digests_.empty(); }

private:
    static std::uint64_t digest(std::string_view alias) { return std::hash<std::string_view>{}(alias); }
    void sort() const;
    mutable std::vector<std::uint64_t> digests_;
    mutable bool sorted_ = true;
};

// `aliases` index-aligned with `records` (as the library keeps them); an
// empty or missing entry is worked out from the record.
IdentitySet catalog_identity_set(const RecordList& records, const std::vector<std::vector<std::string>>& aliases);

struct SearchCounts {
    long long new_tracks = 0; // records none of whose aliases is in `before`
    long long known = 0;
    long long total = 0;
};

SearchCounts search_result_counts(const RecordList& records, const std::vector<std::vector<std::string>>& aliases,
                                  const IdentitySet& before);

} // namespace vel
