#pragma once
// Raw sort keys of the table columns that are expensive to derive per record.

#include "core/derived.h"
#include "core/json.h"

#include <string>
#include <unordered_map>

namespace vel {

// Licence severity of a record (0, 1, 2), remembered per distinct pair of
// licence text and licence address: a catalog has few of them.
class SeverityMemo {
public:
    explicit SeverityMemo(const DeriveContext& ctx) : ctx_(ctx) {}
    int severity(const Json* license, const Json* license_url);

private:
    const DeriveContext& ctx_;
    std::unordered_map<std::string, int> by_licence_;
    std::string key_; // reused, so a lookup allocates nothing
};

// The number quality_profile_score gives (0 without a base score), without
// its reason text. Must agree with quality_profile_score for every record.
double profile_score_key(const Json& record, const DeriveContext& ctx, SeverityMemo& severities);
// The folded traffic-light label of quality_info; scored records skip the
// reason texts (and the file check) that only unscored ones need.
std::string quality_signal_key(const Json& record, const DeriveContext& ctx, SeverityMemo& severities);

// Case-folded text for sorting (the same as case_fold, quicker for ASCII).
std::string fold_key(const std::string& text);

// The text of a plain field as the table shows it, when that is the stored
// string itself (nullptr otherwise: the caller derives the cell text).
const std::string* plain_string_field(const Json& record, std::string_view key);

} // namespace vel
