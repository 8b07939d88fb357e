#pragma once
// Tracks marked new (`is_new`) until the user has looked at them: the rows
// of the review table and the text the wizard shows for one of them, and
// the fields its buttons write.

#include "core/derived.h"
#include "core/json.h"
#include "core/report_rows.h"

#include <string>

namespace vel {

// The loaded records whose is_new is true, in catalog order.
RecordList new_track_records(const RecordList& records);

// The review: one row per track (title, creator, source, licence, licence
// risk, duration, size, quality signal and its reason).
Report new_tracks_review(const RecordList& tracks, const DeriveContext& ctx);

// The wizard's six lines about one track (added, licence risk, quality,
// source, address, keywords).
std::string new_track_details(const Json& record, const DeriveContext& ctx);
// A keywords value as the wizard shows it: ['a', 'b'] for a list.
std::string keywords_text(const Json& value);

// Fields of "no longer new" and "licence checked", stamped with `now`.
Json seen_fields(const std::string& now);
Json license_checked_fields(const std::string& now);

} // namespace vel
