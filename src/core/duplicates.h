#pragma once
// Duplicate reports over the whole catalog: shared page addresses and
// title/creator pairs, equal acoustic fingerprints, fingerprint clusters,
// and which version of a group of likely duplicates to keep.

#include "core/derived.h"
#include "core/json.h"
#include "core/report_rows.h"

#include <string>
#include <vector>

namespace vel {

// Title and creator, each trimmed and case-folded, joined by "|"; empty
// when both parts are empty (a key of the separator alone is no key).
std::string title_creator_key(const Json& record);

// Records sharing a page address ("url") or a title and creator ("title"),
// one row per member of each group of two or more.
Report duplicate_report(const RecordList& records, const std::string& lang);
// Records with the same fingerprint text (exact, trimmed), groups in
// ascending order of the fingerprint.
Report fingerprint_duplicate_report(const RecordList& records, const DeriveContext& ctx);
// Every fingerprint group (a record alone is a group of one) with its size,
// mean profile score and first titles; larger groups first.
Report fingerprint_cluster_report(const RecordList& records, const DeriveContext& ctx);

// Groups of at least two records that are likely the same track, by
// fingerprint group first, then by title and creator, in order of
// creation; a record stands in at most one group. Only the members of a
// group that is given back are held back from later groups: a record whose
// fingerprint group has no other member still counts by title and creator.
std::vector<RecordList> duplicate_candidate_groups(const RecordList& records);

// Keep-priority: profile score (0 without base score) + min(duration, 300) /
// 20 - size_mb / 8 - 12 x licence severity; higher is better.
double best_version_rank(const Json& record, const DeriveContext& ctx);
// The candidate groups numbered from 1, best version first ("Keep"), the
// others to review.
Report best_version_report(const RecordList& records, const DeriveContext& ctx);

} // namespace vel
