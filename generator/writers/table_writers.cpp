// CSV, plain text, XML and Excel 2003 XML exports.
#include "writers/markup.h"
#include "writers/writers.h"

#include "core/formats.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace gen {

namespace {

// Renders the export rows as CSV, plain text, XML and Excel 2003 XML, each returned as one string.
// The table formats walk the export columns by index, so a row's cells and numbers must line up
// with that list. Text bound for a spreadsheet first passes through a shared filter that repairs
// its encoding and stops it from being read as a formula; CSV quoting or XML escaping comes after
// that. The plain text and XML exports do not use the formula filter.
std::string number_text(double v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v); // shortest round trip, always '.'
    return std::string(buf, res.ptr);
}

// True when the whole text is one finite number: "-6.5" and "+3" pass, "-3 dB" and "inf" do not.
// It lets signed numbers escape the apostrophe that spreadsheet_text puts before other text
// starting with a sign.
bool plain_number(std::string_view t)
{
    // std::from_chars does not accept a leading plus, so one is removed first; a lone "+" is then
    // empty and rejected.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty() || t.front() == '+')
        return false;
    double v = 0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    return res.ec == std::errc() && res.ptr == t.data() + t.size() && std::isfinite(v);
}

} // namespace

std::string spreadsheet_text(std::string_view text)
{
    std::string t = vel::is_valid_utf8(text) ? std::string(text) : vel::sanitize_utf8(text);
    // Zero bytes go before the first character is tested, as one in front of "=" would otherwise
    // hide it. "-12.5" stays unchanged, while "-Intro" becomes "'-Intro".
    t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
    // A spreadsheet takes a cell starting like this for a formula (a title
    // "=HYPERLINK(...)" from the internet); a leading ' makes it plain text.
    if (!t.empty() && std::string_view("=+-@\t\r").find(t.front()) != std::string_view::npos && !plain_number(t))
        t.insert(t.begin(), '\'');
    return t;
}

// Quotes a field only where needed. Outer spaces count as a need because some readers trim
// unquoted fields. The text say "hi", ok becomes "say ""hi"", ok".
std::string csv_cell(const std::string& text)
{
    // Filtering precedes the quoting test, so the apostrophe ends up inside the quotes and the
    // test sees the final text.
    const std::string t = spreadsheet_text(text);
    const bool quote = t.find_first_of(",\"\r\n") != std::string::npos ||
                       (!t.empty() && (t.front() == ' ' || t.back() == ' ' || t.front() == '\t' || t.back() == '\t'));
    if (!quote)
        return t;
    std::string out = "\"";
    for (char c : t) {
        if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    return out + "\"";
}

std::string render_csv(const std::vector<ExportRow>& rows)
{
    std::string out;
    const auto& cols = export_columns();
    for (std::size_t c = 0; c < cols.size(); ++c) {
        if (c)
            out += ',';
        // Column keys are written without csv_cell, so they must contain no comma, quote or line
        // break.
        out += cols[c].key;
    }
    out += "\r\n";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            if (c)
                out += ',';
            out += csv_cell(row.cells[c]);
        }
        out += "\r\n";
    }
    return out;
}

std::string render_txt(const std::vector<ExportRow>& rows, const ExportContext& ctx)
{
    std::string out = "Velmora music library\n";
    out += "Generated: " + ctx.generated_at + "\n";
    out += "Tracks: " + std::to_string(rows.size()) + "\n\n";
    std::size_t n = 0;
    for (const auto& row : rows) {
        ++n;
        // Each value has to stay on its own line, so line breaks inside it become spaces; "\r\n"
        // gives two.
        auto line = [](const std::string& s) { return vel::replace_all(vel::replace_all(vel::sanitize_utf8(s), "\r", " "), "\n", " "); };
        std::string title = row.cell("title").empty() ? "Untitled" : row.cell("title");
        out += std::to_string(n) + ". " + line(title);
        if (!row.cell("creator").empty())
            out += " - " + line(row.cell("creator"));
        out += "\n";
        // Empty values produce no line at all, so callers need not test them first.
        auto field = [&](const char* label, const std::string& value) {
            if (!value.empty())
                out += std::string("   ") + label + ": " + line(value) + "\n";
        };
        std::string facts;
        if (!row.cell("duration").empty())
            facts += row.cell("duration") + " s";
        // The separator depends on what is already there, so a missing fact leaves no stray comma:
        // duration 183 and size 4.2 give "183 s, 4.2 MB", size alone gives "4.2 MB".
        if (!row.cell("size_mb").empty())
            facts += (facts.empty() ? "" : ", ") + row.cell("size_mb") + " MB";
        if (!row.cell("music_direction").empty())
            facts += (facts.empty() ? "" : ", ") + row.cell("music_direction");
        field("Facts", facts);
        // The profile score takes precedence and is shown without decimals; otherwise the
        // quality_score cell is used as it stands. With neither, the brackets are left out.
        const std::string score = row.profile_score ? vel::format_fixed(*row.profile_score, 0) : row.cell("quality_score");
        field("Quality", row.quality_label + (score.empty() ? "" : " (" + score + ")"));
        field("License", row.cell("license").empty() ? row.license_label : row.cell("license") + " - " + row.license_label);
        field("Attribution", row.attribution);
        if (row.curation != "neutral")
            field("Mark", row.curation);
        field("File", row.cell("local_path"));
        field("Page", row.cell("page_url"));
        out += "\n";
    }
    return out;
}

std::string render_xml(const std::vector<ExportRow>& rows, const ExportContext& ctx)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<music_library generated=\"" + xml_text(ctx.generated_at) + "\" tracks=\"" + std::to_string(rows.size()) + "\">\n";
    const auto& cols = export_columns();
    for (const auto& row : rows) {
        out += "  <track identity=\"" + xml_text(row.identity) + "\">\n";
        for (std::size_t c = 0; c < cols.size(); ++c) {
            // An empty cell gets no element, so readers must treat a missing element as an empty
            // value.
            if (row.cells[c].empty())
                continue;
            out += "    <";
            // The key becomes the element name unescaped, so export column keys must be valid XML
            // names.
            out += cols[c].key;
            out += '>';
            out += xml_text(row.cells[c]);
            out += "</";
            out += cols[c].key;
            out += ">\n";
        }
        out += "  </track>\n";
    }
    out += "</music_library>\n";
    return out;
}

std::string render_xls(const std::vector<ExportRow>& rows, const ExportContext& ctx)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<?mso-application progid=\"Excel.Sheet\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
        " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
        " xmlns:html=\"http://www.w3.org/TR/REC-html40\">\n"
        " <DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\n"
        "  <Title>Velmora music library</Title>\n"
        "  <Created>" + xml_text(ctx.generated_at) + "</Created>\n"
        " </DocumentProperties>\n"
        " <Styles>\n"
        "  <Style ss:ID=\"Default\" ss:Name=\"Normal\"><Alignment ss:Vertical=\"Top\"/></Style>\n"
        "  <Style ss:ID=\"head\"><Font ss:Bold=\"1\"/></Style>\n"
        " </Styles>\n"
        " <Worksheet ss:Name=\"Tracks\">\n";
    const auto& cols = export_columns();
    // The declared size must cover what follows, or Excel refuses the file. The extra row is the
    // header: 500 tracks give 501.
    out += "  <Table ss:ExpandedColumnCount=\"" + std::to_string(cols.size()) + "\" ss:ExpandedRowCount=\"" +
           std::to_string(rows.size() + 1) + "\" x:FullColumns=\"1\" x:FullRows=\"1\">\n";
    out += "   <Row>";
    for (const auto& col : cols)
        out += std::string("<Cell ss:StyleID=\"head\"><Data ss:Type=\"String\">") + col.key + "</Data></Cell>";
    out += "</Row>\n";
    for (const auto& row : rows) {
        out += "   <Row>";
        for (std::size_t c = 0; c < cols.size(); ++c) {
            // A cell with a parsed number is typed Number, so Excel can sort and sum it; its text
            // comes from the number, not from the cell. The others are written as filtered
            // strings.
            if (row.numbers[c])
                out += "<Cell><Data ss:Type=\"Number\">" + number_text(*row.numbers[c]) + "</Data></Cell>";
            else
                out += "<Cell><Data ss:Type=\"String\">" + xml_text(spreadsheet_text(row.cells[c])) + "</Data></Cell>";
        }
        out += "</Row>\n";
    }
    // The pane options freeze the first row, so the header stays visible while scrolling.
    out += "  </Table>\n"
           "  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><FreezePanes/><FrozenNoSplit/>"
           "<SplitHorizontal>1</SplitHorizontal><TopRowBottomPane>1</TopRowBottomPane></WorksheetOptions>\n"
           " </Worksheet>\n"
           "</Workbook>\n";
    return out;
}

} // namespace gen
