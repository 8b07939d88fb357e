/*
 * Turns language settings, timestamps, durations and numbers into display text. An explicit "de"
 * or "en" decides the language, otherwise the locale name does, which tests can override under a
 * mutex. Decimal numbers are first written by std::to_chars, which ignores the C locale, and
 * grouping and decimal marks are then applied to that plain text. The number formatters hand
 * non-finite values to format_python_float, so these come out as "nan", "inf" or "-inf" without
 * grouping.
 */
#include "core/formats.h"

#include "core/messages.h"
#include "core/text.h"

#include <QDateTime>
#include <QLocale>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace vel {

namespace {

std::mutex g_locale_mutex;
std::optional<std::string> g_locale_override;

// Inserts `separator` between groups of three digits of an unsigned digit run.
std::string group_digits(std::string_view digits, char separator)
{
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three: "1234567" gets one
        // before index 1 (6 left) and index 4 (3 left), giving "1.234.567". The test of i keeps
        // "123456" from starting with a separator.
        if (i && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

// A fixed-point number with grouped whole part and the given decimal mark.
std::string grouped_fixed(double value, int decimals, char group, char point)
{
    if (!std::isfinite(value)) return format_python_float(value);
    std::string text = format_fixed(value, decimals);
    std::string sign;
    // The sign must come off first because group_digits counts characters: "-123456" would
    // otherwise become "-.123.456".
    if (!text.empty() && text[0] == '-') {
        sign = "-";
        text.erase(0, 1);
    }
    const std::size_t dot = text.find('.');
    // With 0 decimals there is no point in the text; substr then takes all of it and no decimal
    // mark is added below.
    const std::string whole = text.substr(0, dot);
    std::string out = sign + group_digits(whole, group);
    if (dot != std::string::npos) {
        out += point;
        out += text.substr(dot + 1);
    }
    return out;
}

std::string locale_name()
{
    {
        std::lock_guard lock(g_locale_mutex);
        // The override wins even if it is "C" or empty; the filter for names without a language
        // applies only to the process's real locale.
        if (g_locale_override) return *g_locale_override;
    }
#ifndef Q_OS_WIN
    // The process's own locale first; "C"/"POSIX" carry no language.
    if (const char* current = std::setlocale(LC_CTYPE, nullptr)) {
        // Copied at once, since a later setlocale call may overwrite the returned string.
        const std::string name = current;
        if (!name.empty() && name != "C" && name != "POSIX" && !name.starts_with("C.")) return name;
    }
#endif
    return QLocale::system().name().toStdString();
}

} // namespace

void set_locale_name_for_tests(std::optional<std::string> name)
{
    std::lock_guard lock(g_locale_mutex);
    g_locale_override = std::move(name);
}

std::string language_for_locale_name(std::string_view name)
{
    // Only the first two letters count, in either case, so "de_AT" gives "de" too. An empty name
    // gives "en".
    return to_lower(name).starts_with("de") ? "de" : "en";
}

std::string system_language() { return language_for_locale_name(locale_name()); }

std::string resolve_language(std::string_view setting)
{
    // Any other setting, including an empty one, falls through to the system's language.
    if (setting == "de" || setting == "en") return std::string(setting);
    return system_language();
}

std::string normalize_timestamp(std::string_view value)
{
    // "2024-05-01T12:30:45.123Z" becomes "2024-05-01 12:30:45": the cut to 19 characters removes
    // fractions and a trailing offset. No time zone is converted, and text that is not a timestamp
    // is not rejected.
    std::string text = trim(value);
    text = replace_all(std::move(text), "T", " ");
    text = replace_all(std::move(text), "Z", "");
    return utf8_substr(text, 0, 19);
}

std::string normalize_timestamp(const std::string& value) { return normalize_timestamp(std::string_view(value)); }
// A null pointer counts as empty text, because building a string_view from null is undefined.
std::string normalize_timestamp(const char* value) { return normalize_timestamp(std::string_view(value ? value : "")); }

std::string normalize_timestamp(const Json& value)
{
    // An absent or empty value (null, "", [] or {}) carries no time at all.
    if (value.is_null() || (value.is_structured() && value.empty())) return {};
    return normalize_timestamp(std::string_view(json_text(value)));
}

std::string format_added_date(const Json& value)
{
    const std::string text = normalize_timestamp(value);
    // Characters 2 to 9 of "2024-05-01 12:30:45" give "24-05-01". Text shorter than a full date is
    // returned as it is.
    if (utf8_length(text) >= 10) return utf8_substr(text, 2, 8);
    return text;
}

std::string eta_text(std::optional<double> seconds, std::string_view lang)
{
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return message(lang, "eta_unknown");
    // Rounding down comes before the choice of unit, so 59.9 stays "59s". 125 gives "2m 05s", and
    // 3725 gives "1h 02m" with its seconds dropped.
    const double whole = std::floor(*seconds);
    char buffer[64];
    if (whole < 60) {
        std::snprintf(buffer, sizeof buffer, "%ds", static_cast<int>(whole));
    } else if (whole < 3600) {
        const int s = static_cast<int>(whole);
        std::snprintf(buffer, sizeof buffer, "%dm %02ds", s / 60, s % 60);
    } else {
        const double hours = std::floor(whole / 3600);
        const int minutes = static_cast<int>(std::fmod(whole, 3600) / 60);
        // Hours may be huge for absurd estimates; %.0f never overflows.
        std::snprintf(buffer, sizeof buffer, "%.0fh %02dm", hours, minutes);
    }
    return buffer;
}

// Exact halves go to the even neighbour: 2.5 gives "2" and 3.5 gives "4". 1234567 gives
// "1.234.567".
std::string format_de_int(double value)
{
    if (!std::isfinite(value)) return format_python_float(value);
    // Banker's rounding: nearbyint uses the default round-to-nearest-even mode.
    double rounded = std::nearbyint(value);
    if (rounded == 0) rounded = 0; // no "-0" for small negative values
    return grouped_fixed(rounded, 0, '.', ',');
}

std::string format_de_decimal(double value, int decimals)
{
    return grouped_fixed(value, decimals, '.', ',');
}

std::string format_size_pair(std::uint64_t bytes, std::string_view lang)
{
    // The byte count is grouped from the integer itself and stays exact; only the MiB part goes
    // through a double. 1572864 gives "1,572,864 bytes / 1.50 MiB", or "1.572.864 Bytes / 1,50
    // MiB" in German.
    const std::string digits = std::to_string(bytes);
    const double mib = static_cast<double>(bytes) / 1048576.0;
    if (lang == "de") return group_digits(digits, '.') + " Bytes / " + format_de_decimal(mib, 2) + " MiB";
    return group_digits(digits, ',') + " bytes / " + grouped_fixed(mib, 2, ',', '.') + " MiB";
}

std::string format_fixed(double value, int decimals)
{
    if (!std::isfinite(value)) return format_python_float(value);
    if (decimals < 0) decimals = 0;
    // to_chars ignores the C locale (which may use a decimal comma).
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // The largest double has 309 digits before the point, so the buffer runs out only at roughly
    // 200 decimals or more; the shortest form is returned then.
    if (result.ec != std::errc()) return format_python_float(value);
    return std::string(buffer, result.ptr);
}

// Takes the shortest scientific form that reads back as the same double, splits it into sign,
// digits and exponent, and lays the digits out again by Python's rules. Plain to_chars would
// choose between fixed and scientific by length instead.
std::string format_python_float(double value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string sci(buffer, result.ptr); // e.g. "-1.2345e+02"
    const std::size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string sign;
    if (mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits += c;
    // Python's limits for the fixed form: 0.0001 (exponent -4) is still written out, while 1e16
    // becomes "1e+16".
    if (exponent >= -4 && exponent < 16) {
        std::string out;
        if (exponent < 0) {
            // Exponent -3 with digits "15" puts two zeros after the point: "0.0015".
            out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            // The number of digits before the point. For 1200 the digits "12" are padded to 4 and
            // get ".0"; for 123.45 the digits "12345" are split after 3.
            const auto point = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= point) {
                out = digits + std::string(point - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, point) + "." + digits.substr(point);
            }
        }
        return sign + out;
    }
    std::string out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp_text[16];
    // The exponent has at least two digits, as in "1e-05", and more when needed, as in "1e+100".
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return sign + out + exp_text;
}

std::string local_now_text()
{
    return QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss").toStdString();
}

std::string local_now_stamp()
{
    // No colons or spaces, so the stamp is valid in Windows file names, and such names sort by
    // time.
    return QDateTime::currentDateTime().toString(u"yyyyMMdd_HHmmss").toStdString();
}

} // namespace vel
