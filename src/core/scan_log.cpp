/*
 * Turns the figures of one scan into a JSON object, appends that object as a line to a log file,
 * and reads the log back for an HTML page and a CSV table. An entry goes from make_scan_log_entry
 * through scan_log_line into append_scan_log_entry; load_scan_log_entries brings the objects back
 * later. Both exports walk SCAN_LOG_COLUMNS and fetch each cell through scan_log_cell, so a value
 * reads the same in both before each adds its own escaping. The functions share no state in
 * memory: the file is the one link between writing and reading.
 */
#include "core/scan_log.h"

#include "core/app_log.h"
#include "core/atomic_file.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/text.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

namespace {

// Stops once the list holds `limit` paths. Starting from Json::array() makes an empty input come
// out as [] and not as null.
Json path_list(const std::vector<fs::path>& paths, std::size_t limit)
{
    Json list = Json::array();
    for (const fs::path& p : paths) {
        if (list.size() >= limit)
            break;
        // A name that is not UTF-8 cannot go into JSON as it is.
        list.push_back(sanitize_utf8(path_to_utf8(p)));
    }
    return list;
}

// The replace handler matters: with the default one, dump throws on a string that is not valid
// UTF-8.
std::string dump_scalar(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Walks the value recursively, because a compact dump puts no blanks after its separators:
// {"a":[1,2]} comes out as {"a": [1, 2]}. Line feeds inside strings are escaped by dump_scalar,
// which keeps an entry on one physical line as the reader expects.
void append_spaced(std::string& out, const Json& value)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            // Keys take the same route as values, so a quote or backslash in a key is escaped too.
            out += dump_scalar(Json(key));
            out += ": ";
            append_spaced(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ", ";
            first = false;
            append_spaced(out, item);
        }
        out += ']';
    } else {
        out += dump_scalar(value);
    }
}

// Returns once every byte is written or throws the bare system text; append_scan_log_entry puts
// the path in front of it.
void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::strerror(errno));
        }
        // write may take fewer bytes than offered; the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Arrays recurse, so [1,[true,null]] gives "1; True; ", the null adding an empty part. An object
// falls through to the default and shows as its JSON text.
std::string value_text(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<long long>());
    // The parser stores non-negative integers as unsigned, so this case keeps values above the
    // signed 64-bit maximum intact.
    case Json::value_t::number_unsigned: return std::to_string(value.get<unsigned long long>());
    case Json::value_t::number_float: return format_python_float(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::array: {
        std::vector<std::string> parts;
        for (const Json& item : value)
            parts.push_back(value_text(item));
        return join(parts, "; ");
    }
    default: return dump_scalar(value);
    }
}

// Sorts the body rows by the text of the clicked column (numeric collation,
// case and accents ignored); each click on a heading flips its direction.
constexpr const char* SORT_SCRIPT =
    "document.addEventListener('DOMContentLoaded',function(){"
    "document.querySelectorAll('th').forEach(function(th){th.addEventListener('click',function(){"
    "var body=th.closest('table').tBodies[0];var col=th.cellIndex;var rev=th.dataset.reverse==='1';"
    "var rows=Array.prototype.slice.call(body.rows);"
    "rows.sort(function(a,b){var r=a.cells[col].textContent.localeCompare(b.cells[col].textContent,undefined,"
    "{numeric:true,sensitivity:'base'});return rev?-r:r;});"
    "th.dataset.reverse=rev?'0':'1';rows.forEach(function(r){body.appendChild(r);});});});});";

constexpr const char* PAGE_STYLE =
    "body{font-family:'Segoe UI',Arial,sans-serif;margin:18px}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border:1px solid #cbd5e1;padding:4px 6px;font-size:12px;vertical-align:top}"
    "th{background:#e5e7eb;cursor:pointer}"
    "tbody tr:hover{background:#f8fafc}";

} // namespace

// The member names must match SCAN_LOG_COLUMNS: a column with no member of its name exports as an
// empty cell.
Json make_scan_log_entry(const ScanLogInput& input)
{
    Json entry = Json::object();
    entry["time"] = input.time.empty() ? local_now_text() : input.time;
    entry["stopped"] = input.stopped;
    // The limit is the list's own size, so no root is cut off.
    entry["roots"] = path_list(input.roots, input.roots.size());
    entry["recursive"] = input.recursive;
    entry["exclude_system"] = input.exclude_system;
    entry["processed"] = input.processed;
    entry["skipped_system"] = input.skipped;
    entry["found"] = input.found;
    // Rounded by way of hundredths: 12.3456 becomes 1234.56, then 1235, then 12.35. Without a time
    // the member is still there as null, which the exports show as an empty cell.
    if (input.seconds)
        entry["seconds"] = std::round(*input.seconds * 100.0) / 100.0;
    else
        entry["seconds"] = nullptr;
    entry["sample"] = path_list(input.sample, 50);
    return entry;
}

std::string scan_log_line(const Json& entry)
{
    std::string out;
    append_spaced(out, entry);
    return out;
}

void append_scan_log_entry(const fs::path& log_file, const Json& entry)
{
    std::error_code ec;
    // The return value is also false when the folder already exists, so only `ec` tells a failure.
    fs::create_directories(log_file.parent_path(), ec);
    if (ec)
        throw std::runtime_error(path_to_utf8(log_file.parent_path()) + ": " + ec.message());
    // Reading is needed as well as writing, for the look at the last byte below. O_APPEND puts
    // each write at the current end of the file, O_NOFOLLOW makes the open fail when the log's own
    // name is a symbolic link, and 0644 counts only when the file is created.
    const int fd = ::open(log_file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error(path_to_utf8(log_file) + ": " + std::strerror(errno));
    try {
        std::string line;
        struct stat st {};
        // An empty file has no last byte to look at. If fstat or pread fails, `line` stays empty
        // and the entry is appended without an extra line feed.
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            char last = '\n';
            if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
                line += '\n';
        }
        line += scan_log_line(entry);
        line += '\n';
        // One write: appends of whole lines do not interleave.
        write_all(fd, line);
    } catch (const std::exception& error) {
        ::close(fd);
        // The message was taken from errno before the close above, which may change errno.
        throw std::runtime_error(path_to_utf8(log_file) + ": " + error.what());
    }
    // Some file systems report a failed write only on close, so its result counts here. This
    // stands outside the try block so that the descriptor is not closed twice.
    if (::close(fd) != 0)
        throw std::runtime_error(path_to_utf8(log_file) + ": " + std::strerror(errno));
}

std::vector<Json> load_scan_log_entries(const fs::path& log_file)
{
    std::vector<Json> entries;
    std::error_code ec;
    // A log that does not exist yet is an ordinary case: an empty list and no message.
    if (!fs::exists(log_file, ec))
        return entries;
    std::string error;
    const auto bytes = read_file_bytes(log_file, &error);
    if (!bytes) {
        append_app_log("Suchlauf-Protokoll lesen fehlgeschlagen: " + error);
        return entries;
    }
    std::size_t line_no = 0;
    std::size_t start = 0;
    // With "a\nb" the rounds start at 0 and 2, and the next start, 4, lies past the size of 3. A
    // final line feed gives one more round with an empty line, which is skipped.
    while (start <= bytes->size()) {
        std::size_t end = bytes->find('\n', start);
        if (end == std::string::npos)
            end = bytes->size();
        // Counted before the blank check, so the number in a message is the line's real place in
        // the file.
        ++line_no;
        const std::string line = trim(std::string_view(*bytes).substr(start, end - start));
        start = end + 1;
        if (line.empty())
            continue;
        std::string line_error;
        auto parsed = parse_json(line, &line_error);
        if (!parsed) {
            append_app_log("Suchlauf-Protokoll lesen fehlgeschlagen: " + path_to_utf8(log_file) + ":" +
                           std::to_string(line_no) + ": " + line_error);
            continue;
        }
        // Valid JSON of another kind, such as a bare number, is dropped without a message.
        if (parsed->is_object())
            entries.push_back(std::move(*parsed));
    }
    return entries;
}

std::string scan_log_cell(const Json& entry, std::string_view column)
{
    if (!entry.is_object())
        return {};
    const auto it = entry.find(std::string(column));
    return it == entry.end() ? std::string() : sanitize_utf8(value_text(*it));
}

std::string scan_log_html(const std::vector<Json>& entries, const std::string& title)
{
    const std::string safe_title = html_escape(sanitize_utf8(title));
    std::string out;
    // A rough guess at the size to spare regrowth; a longer page still fits.
    out.reserve(2048 + entries.size() * 512);
    out += "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>";
    out += safe_title;
    out += "</title><style>";
    out += PAGE_STYLE;
    out += "</style><script>";
    out += SORT_SCRIPT;
    out += "</script></head><body><h1>";
    out += safe_title;
    out += "</h1><p>";
    out += html_escape(std::to_string(entries.size()));
    out += " Suchlaeufe / scan runs</p><table><thead><tr>";
    for (const char* column : SCAN_LOG_COLUMNS) {
        const std::string name = html_escape(column);
        out += "<th title=\"" + name + "; click to sort\">" + name + "</th>";
    }
    out += "</tr></thead><tbody>";
    for (const Json& entry : entries) {
        out += "<tr>";
        for (const char* column : SCAN_LOG_COLUMNS) {
            out += "<td>";
            // A line break inside a value would break the page's one line.
            out += replace_all(html_escape(scan_log_cell(entry, column)), "\n", "&#10;");
            out += "</td>";
        }
        out += "</tr>";
    }
    out += "</tbody></table></body></html>";
    // Done once over the finished page: the fixed markup, style and script hold no carriage
    // return, so only inserted texts can change.
    return replace_all(std::move(out), "\r", "&#13;");
}

// The page is composed in full before the file is touched, so a failure while building it leaves
// an existing page as it was.
void write_scan_log_html(const std::vector<Json>& entries, const fs::path& html_path, const std::string& title)
{
    write_file_atomic(html_path, scan_log_html(entries, title));
}

// The apostrophe goes in before the quoting, so it ends up inside the quotes: =A1,B1 becomes
// "'=A1,B1". The test looks at the first character alone, so a negative number such as -5 gets one
// too.
std::string csv_field(std::string_view text)
{
    std::string cell(text);
    if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' || cell[0] == '\t' ||
                          cell[0] == '\r'))
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    // Inner quotes are doubled: say "hi" becomes "say ""hi""".
    return "\"" + replace_all(cell, "\"", "\"\"") + "\"";
}

std::string scan_log_csv(const std::vector<Json>& entries)
{
    std::string out;
    bool first = true;
    for (const char* column : SCAN_LOG_COLUMNS) {
        if (!first)
            out += ',';
        first = false;
        // The column names are plain letters and underscores and need no csv_field.
        out += column;
    }
    out += "\r\n";
    for (const Json& entry : entries) {
        first = true;
        for (const char* column : SCAN_LOG_COLUMNS) {
            if (!first)
                out += ',';
            first = false;
            out += csv_field(scan_log_cell(entry, column));
        }
        out += "\r\n";
    }
    return out;
}

} // namespace vel
