#pragma once
// UTF-8 text helpers. Core text is UTF-8 std::string; QString only at Qt calls.

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Full Unicode case folding (ICU): "Straße" folds to "strasse".
std::string case_fold(std::string_view text);

// Unicode lower-casing (ICU), where a text is lower-cased rather than folded.
std::string to_lower(std::string_view text);

// Removes surrounding white space (ASCII and Unicode blanks).
std::string trim(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
std::vector<std::string> split_lines(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Number of Unicode code points (for label shortening and similar).
std::size_t utf8_length(std::string_view text);
// Code-point based substring.
std::string utf8_substr(std::string_view text, std::size_t start, std::size_t count = std::string::npos);

// Conversions at the Qt boundary.
inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string ss(const QString& text) { return text.toStdString(); }

// SHA-1 of the UTF-8 bytes, lower-case hex.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// HTML and XML escaping of & < > " '.
std::string html_escape(std::string_view text);

} // namespace vel
