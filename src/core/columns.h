#pragma once
// The 25 table columns and their labels per language.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

enum class ColumnKind { Text, Number };

struct ColumnDef {
    const char* key;
    const char* heading;   // German heading (used only when a label is missing)
    int width;             // default width in pixels
    ColumnKind kind;
};

extern const std::array<ColumnDef, 25> COLUMNS;

struct ColumnLabel {
    const char* key;
    const char* de;
    const char* en;
};
extern const std::array<ColumnLabel, 25> COLUMN_LABELS;

// Label of a column in "de"/"en"; unknown keys give the key itself.
std::string column_label(std::string_view key, std::string_view lang);
bool is_column_key(std::string_view key);
// Index in COLUMNS or -1.
int column_index(std::string_view key);
bool is_number_column(std::string_view key);

} // namespace vel
