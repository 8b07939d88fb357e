#pragma once
// Languages, timestamps, remaining times and number formats shared by all Parts.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// "de" when the process's locale name (or else the system's) begins with
// "de", otherwise "en".
std::string system_language();
std::string resolve_language(std::string_view setting);
// The language a locale name stands for ("de_DE.UTF-8" -> "de").
std::string language_for_locale_name(std::string_view name);
// Tests pretend a locale name (nullopt: ask the system again).
void set_locale_name_for_tests(std::optional<std::string> name);

std::string normalize_timestamp(const Json& value);
std::string normalize_timestamp(std::string_view value);
// Exact matches so text arguments do not also convert to Json.
std::string normalize_timestamp(const std::string& value);
std::string normalize_timestamp(const char* value);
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
