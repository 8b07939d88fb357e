#pragma once
// The two settings behind the quality traffic light: the profile that
// weights the score and the green and yellow score thresholds, as the
// dialogs read, limit and store them.

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace vel {

// The profile key a settings object names; `general` when it names none
// of the known profiles.
std::string stored_quality_profile(const Json& settings);
// Sets `quality_profile` (an unknown key stores `general`).
void store_quality_profile(Json& settings, std::string_view key);

struct QualityThresholds {
    double green = 75;
    double yellow = 55;
};

// An entry as a number: a comma counts as the decimal point, blanks around
// it are ignored; text, "nan", "inf" and values beyond the double range
// ("1e999") are no numbers.
std::optional<double> parse_threshold_entry(std::string_view text);

// Green within 1..100; yellow within 1..green - 1 (at least 1: a stored 0
// reads as the default 55 and would put yellow above a lower green). With
// green at 1 yellow is 1 too, so there is no yellow band.
QualityThresholds limit_quality_thresholds(double green, double yellow);

// Stores both as fractional numbers.
void store_quality_thresholds(Json& settings, const QualityThresholds& thresholds);

// What the rules dialog shows in an entry at first: the stored value in
// plain text form (75.0 after a save), the default (75, 55) when none is
// stored.
std::string threshold_entry_text(const Json& settings, std::string_view key);

} // namespace vel
