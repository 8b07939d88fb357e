#pragma once
// The single outputs. Text outputs are rendered to a string; the database
// and the OpenDocument file are written to the given (temporary) path.

#include "writers/export_rows.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gen {

std::string render_csv(const std::vector<ExportRow>& rows);
std::string render_txt(const std::vector<ExportRow>& rows, const ExportContext& ctx);
std::string render_xml(const std::vector<ExportRow>& rows, const ExportContext& ctx);
std::string render_xls(const std::vector<ExportRow>& rows, const ExportContext& ctx);
std::string render_html(const std::vector<ExportRow>& rows, const ExportContext& ctx);
void write_sqlite(const std::filesystem::path& file, const std::vector<ExportRow>& rows, const ExportContext& ctx);
void write_ods(const std::filesystem::path& file, const std::vector<ExportRow>& rows, const ExportContext& ctx);

// Favourites first (catalog order), then the best-scored tracks that are
// neither rejected nor favourites, by profile score (base score when the
// profile gives none), at most `best` of them.
std::vector<const ExportRow*> shortlist_rows(const std::vector<ExportRow>& rows, std::size_t best = 25);
std::string render_shortlist_csv(const std::vector<const ExportRow*>& rows);
std::string render_shortlist_cli(const std::vector<const ExportRow*>& rows, const ExportContext& ctx);
// The ffmpeg line of one shortlisted track (loudness-normalised WAV for editing).
std::vector<std::string> shortlist_command(const ExportRow& row);

// Text for a CSV or spreadsheet cell: NUL bytes dropped, and a leading '
// before a text that a spreadsheet would take for a formula (starting with
// =, +, -, @, a tab or a carriage return); numbers stay as they are.
std::string spreadsheet_text(std::string_view text);

// One CSV cell (spreadsheet_text), quoted when it holds a comma, quote, line break or
// surrounding blanks.
std::string csv_cell(const std::string& text);

} // namespace gen
