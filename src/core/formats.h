#pragma once
// Languages, timestamps, remaining times and number formats shared by all Parts.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

std::string system_language();
std::string resolve_language(std::string_view setting);

std::string normalize_timestamp(const Json& value);
std::string normalize_timestamp(std::string_view value);
std::string format_added_date(const Json& value);

std::string eta_text(std::optional<double> seconds, std::string_view lang);

std::string format_de_int(double value);
std::string format_de_decimal(double value, int decimals = 2);
std::string format_size_pair(std::uint64_t bytes, std::string_view lang);

// Fixed decimals with a decimal point, correctly rounded ("%.*f").
std::string format_fixed(double value, int decimals);
// Python str(float): shortest round-trip form, integers as "5.0".
std::string format_python_float(double value);

// Local time "%Y-%m-%d %H:%M:%S" now, and "%Y%m%d_%H%M%S" for file names.
std::string local_now_text();
std::string local_now_stamp();

} // namespace vel
