#include "core/quality_rules.h"

#include "core/derived.h"
#include "core/formats.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/settings.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>

namespace vel {

std::string stored_quality_profile(const Json& settings)
{
    const std::string key = setting_text(settings, "quality_profile", setting_defaults::quality_profile);
    return is_quality_profile_key(key) ? key : std::string(setting_defaults::quality_profile);
}

void store_quality_profile(Json& settings, std::string_view key)
{
    settings["quality_profile"] = is_quality_profile_key(key) ? std::string(key) : std::string("general");
}

std::optional<double> parse_threshold_entry(std::string_view text)
{
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), ',', '.');
    // parse_decimal takes finite values only: "nan", "inf" and "1e999"
    // (out of range) are refused like letters.
    return detail::parse_decimal(copy);
}

QualityThresholds limit_quality_thresholds(double green, double yellow)
{
    QualityThresholds out;
    out.green = std::clamp(green, 1.0, 100.0);
    out.yellow = std::clamp(yellow, 1.0, std::max(1.0, out.green - 1));
    return out;
}

void store_quality_thresholds(Json& settings, const QualityThresholds& thresholds)
{
    settings["quality_green_min"] = static_cast<double>(thresholds.green);
    settings["quality_yellow_min"] = static_cast<double>(thresholds.yellow);
}

std::string threshold_entry_text(const Json& settings, std::string_view key)
{
    const double fallback =
        key == "quality_yellow_min" ? setting_defaults::quality_yellow_min : setting_defaults::quality_green_min;
    const Json& stored = detail::member(settings, key);
    const auto value = numeric_json(stored);
    // What the traffic light reads as the default shows as the default.
    if (!value || *value == 0) return detail::fixed(fallback, 0);
    if (stored.is_number_integer()) return std::to_string(stored.get<long long>());
    if (stored.is_number_float()) return format_python_float(*value);
    return trim(detail::value_text(stored));
}

} // namespace vel
