/*
 * Turns Internet Archive search results into Candidate values, handed out one at a time. next()
 * drains a queue of search rows and calls fetch_page when the queue is empty; candidate_from then
 * makes a candidate of a row or rejects it with a progress line. Checks that need only the row
 * come first, so a metadata request is spent only on items that pass them. The metadata then
 * supplies the file list and, where present, the deciding licence. The queue, the page and row
 * counters and the ended flag carry over between calls, and no locking guards them here.
 */
#include "sources/archive.h"

#include "core/record.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace gen {

namespace {

constexpr int PAGE_ROWS = 50;
constexpr std::size_t SEARCH_RESULT_CAP = 10000; // the advanced search pages no further

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads a size given as a JSON number or as a string of digits. Negative numbers, empty strings
// and text such as "12.5" give no value, which callers treat as unknown, not as zero.
std::optional<std::uint64_t> parse_size(const vel::Json& value)
{
    // The unsigned case comes first because an unsigned value also counts as an integer, and
    // reading a very large one as int64 would turn it negative.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (!value.is_string()) return std::nullopt;
    const std::string s = value.get<std::string>();
    // Checking for digits beforehand keeps out signs and blanks that strtoull would accept; "-1"
    // would otherwise wrap to a huge number. A digit string beyond 64 bits saturates at the
    // maximum.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return std::strtoull(s.c_str(), nullptr, 10);
}

// Identifiers are letters, digits, "-", "_" and "."; anything else would change the addresses built from them.
bool safe_identifier(std::string_view id)
{
    // "." and ".." consist of allowed characters, but as a path segment they would point the
    // address at another level.
    if (id.empty() || id.size() > 200 || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// Either the format name or the extension is enough. Matching is case-sensitive, so the caller
// passes the format in lower case.
bool is_lossless(const std::string& format, const std::string& ext)
{
    return format.find("flac") != std::string::npos || format.find("wav") != std::string::npos
           || format.find("aiff") != std::string::npos || ext == ".flac" || ext == ".wav" || ext == ".aif"
           || ext == ".aiff";
}

// Bit rate in kbit/s: the file's own field, then the one in the format name
// ("128Kbps MP3"), then size over length, then a typical value.
double bit_rate_kbps(const vel::Json& f, const std::string& format, std::optional<std::uint64_t> size,
                     std::optional<double> length)
{
    if (const auto v = vel::numeric_json(vel::field(f, "bitrate")); v && *v > 0) return *v;
    const auto k = format.find("kbps");
    if (k != std::string::npos) {
        // Walks back over the digits in front of "kbps": for "128kbps mp3" k is 3 and a ends at 0,
        // giving 128. Without a digit directly before it, a stays at k and the estimate from size
        // and length is tried.
        std::size_t a = k;
        while (a > 0 && std::isdigit(static_cast<unsigned char>(format[a - 1]))) --a;
        if (a < k) return std::strtod(format.substr(a, k - a).c_str(), nullptr);
    }
    // Bytes times 8 over seconds gives bit/s, and the division by 1000 gives kbit/s: 4,800,000
    // bytes over 240 s is 160.
    if (size && length && *length > 0) return static_cast<double>(*size) * 8.0 / *length / 1000.0;
    if (format.find("vbr") != std::string::npos) return 160;
    if (format.find("ogg") != std::string::npos) return 160;
    return 128;
}

} // namespace

// Accepts plain seconds, "m:s" or "h:m:s", with fractions allowed. Blank text, an empty part, a
// negative or non-finite number, trailing characters in a part or a fourth part give no value.
std::optional<double> parse_archive_length(std::string_view text)
{
    std::string s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    if (s.empty()) return std::nullopt;
    double total = 0;
    std::size_t start = 0;
    int parts = 0;
    while (true) {
        const auto colon = s.find(':', start);
        const std::string part = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (part.empty()) return std::nullopt;
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (!end || *end != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
        // Each further part moves the total up one base-60 place: "1:02:03" goes 1, 62, 3723.
        // Parts are not capped at 59, so "90:00" is 5400 seconds.
        total = total * 60 + v;
        if (++parts > 3) return std::nullopt;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return total;
}

std::string archive_query(std::string_view terms)
{
    std::string q = "mediatype:audio AND (licenseurl:*creativecommons* OR licenseurl:*publicdomain*)";
    std::string t(terms);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
    // The parentheses keep an OR inside the terms from escaping the media type and licence
    // conditions. Blank terms leave just those conditions.
    if (!t.empty()) q += " AND (" + t + ")";
    return q;
}

// Accepts relative names with subfolders, such as "disc1/01.flac", and refuses empty, "." and ".."
// segments, backslashes and control characters.
bool safe_archive_file_name(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.size() > 1000) return false;
    std::size_t start = 0;
    // The bound includes the end of the name so that a trailing slash yields an empty last segment
    // and is refused.
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const auto seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The unsigned cast lets UTF-8 bytes through; where char is signed they would be negative and
    // count as control characters.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

// Picks the highest-ranked file within the limits, or leaves the file unset and gives a reason.
// The result points into the given array, so that array must outlive it.
ArchiveFileChoice choose_archive_file(const vel::Json& files, std::uint64_t max_bytes, double min_duration)
{
    ArchiveFileChoice choice;
    if (!files.is_array()) {
        choice.reason = "no file list";
        return choice;
    }
    using Rank = std::tuple<int, double, int, int>; // tier, bit rate, original, earlier in list
    std::optional<Rank> best;
    int audio = 0, too_large = 0, too_short = 0, unsafe = 0;
    std::optional<std::uint64_t> smallest_large;
    std::optional<double> longest_short;
    int index = 0;
    for (const auto& f : files) {
        ++index;
        const std::string name = vel::string_field(f, "name");
        const std::string ext = known_audio_extension(name);
        const std::string src = lower(vel::string_field(f, "source"));
        if (ext.empty() || src == "metadata") continue;
        ++audio;
        if (!safe_archive_file_name(name)) {
            ++unsafe;
            continue;
        }
        const std::string format = lower(vel::string_field(f, "format"));
        const auto size = parse_size(vel::field(f, "size"));
        const auto length = parse_archive_length(vel::string_field(f, "length", vel::json_text(vel::field(f, "length"))));
        // A file with no readable size or length is not rejected here, since the limits apply only
        // to known values.
        if (size && *size > max_bytes) {
            ++too_large;
            if (!smallest_large || *size < *smallest_large) smallest_large = size;
            continue;
        }
        if (length && *length < min_duration) {
            ++too_short;
            if (!longest_short || *length > *longest_short) longest_short = length;
            continue;
        }
        const bool original = src == "original";
        // Tiers are compared before bit rates, so an original at 192 kbit/s beats a derived file
        // at 320. Lossless files come first.
        const double kbps = bit_rate_kbps(f, format, size, length);
        int tier = 1;
        if (is_lossless(format, ext)) tier = 3;
        else if (original && kbps >= 192) tier = 2;
        // Lossless files get rate 0 so that their bit rate does not order them; an original then
        // wins, then the earlier entry. The index is negated because larger ranks win: -1 beats
        // -2.
        const Rank rank{tier, tier == 3 ? 0.0 : kbps, original ? 1 : 0, -index};
        if (!best || rank > *best) {
            best = rank;
            choice.file = &f;
        }
    }
    if (choice.file) return choice;
    // With several kinds of rejection, size is reported before length and length before the name.
    // The figure quoted is the nearest miss: the smallest oversized file or the longest short one.
    if (audio == 0) choice.reason = "no audio file";
    else if (too_large > 0 && smallest_large) choice.reason = "too large (" + mb_text(static_cast<double>(*smallest_large)) + " > " + mb_text(static_cast<double>(max_bytes)) + ")";
    else if (too_short > 0 && longest_short) choice.reason = "too short (" + seconds_text(*longest_short) + " < " + seconds_text(min_duration) + ")";
    else if (unsafe > 0) choice.reason = "unsafe file name";
    else choice.reason = "no usable audio file";
    return choice;
}

ArchiveSource::ArchiveSource(std::string base_url, std::string terms, const SourceContext& ctx)
    : base_(std::move(base_url)), terms_(std::move(terms)), ctx_(ctx)
{
}

// Queues one page of rows, most downloaded first. An answer without a document list records the
// failure, ends the source and returns false; an empty page still returns true but also sets
// ended_.
bool ArchiveSource::fetch_page()
{
    const std::string url = base_ + "/advancedsearch.php?"
                            + vel::url_query({{"q", archive_query(terms_)},
                                              {"fl[]", "identifier"},
                                              {"fl[]", "title"},
                                              {"fl[]", "creator"},
                                              {"fl[]", "licenseurl"},
                                              {"fl[]", "subject"},
                                              {"fl[]", "date"},
                                              {"fl[]", "downloads"},
                                              {"sort[]", "downloads desc"},
                                              {"rows", std::to_string(PAGE_ROWS)},
                                              {"page", std::to_string(page_)},
                                              {"output", "json"}});
    ctx_.reporter->progress("search source Internet Archive: query \"" + one_line(terms_) + "\", page " + std::to_string(page_));
    const JsonFetch got = fetch_json(url, ctx_, "Internet Archive search page " + std::to_string(page_));
    // Points into got.json and is therefore valid only while got lives.
    const vel::Json* docs = nullptr;
    if (got.json) {
        const vel::Json& response = vel::field(*got.json, "response");
        if (vel::field(response, "docs").is_array()) docs = &vel::field(response, "docs");
    }
    if (!docs) {
        failure_ = got.json ? std::string("unexpected search answer") : got.error;
        ctx_.reporter->progress("search source Internet Archive failed: " + failure_);
        ended_ = true;
        return false;
    }
    reached_ = true;
    const auto found = vel::numeric_json(vel::field(vel::field(*got.json, "response"), "numFound"));
    for (const auto& d : *docs)
        if (d.is_object()) docs_.push_back(d);
    // Counts rows that were not objects too, because numFound is compared with the rows delivered,
    // not with those queued.
    rows_ += docs->size();
    ++page_;
    const std::size_t limit = std::min(SEARCH_RESULT_CAP, ctx_.candidate_limit);
    // The limit is checked after a whole page, so a limit of 120 stops at 150 rows. Ending on an
    // empty page keeps next() from requesting pages without end when numFound is missing or too
    // high.
    if (docs->empty() || rows_ >= limit || (found && rows_ >= static_cast<std::size_t>(*found))) ended_ = true;
    return true;
}

// Blocks on network requests until a row yields a candidate or the source ends; a single call may
// work through many rejected rows.
std::optional<Candidate> ArchiveSource::next()
{
    while (true) {
        if (docs_.empty()) {
            // ended_ matters only once the queue is empty, so rows of the last page are still
            // handed out.
            if (ended_ || !fetch_page()) return std::nullopt;
            continue;
        }
        // Moved out first because pop_front destroys the queued element.
        const vel::Json doc = std::move(docs_.front());
        docs_.pop_front();
        if (auto c = candidate_from(doc)) return c;
    }
}

std::optional<Candidate> ArchiveSource::candidate_from(const vel::Json& doc)
{
    const std::string id = vel::string_field(doc, "identifier");
    std::string label = one_line(json_joined(vel::field(doc, "title")));
    if (label.empty()) label = one_line(id);
    if (!safe_identifier(id)) {
        ctx_.reporter->progress("rejected candidate with an unusable identifier: Internet Archive - " + label);
        return std::nullopt;
    }
    const std::string page_url = base_ + "/details/" + id;
    // One track per item: its page address already identifies it.
    if (ctx_.known && ctx_.known(vel::Json{{"page_url", page_url}})) {
        ctx_.reporter->progress("skipped known track: Internet Archive - " + label);
        return std::nullopt;
    }
    const LicenceVerdict doc_licence = classify_licence(json_joined(vel::field(doc, "licenseurl")), "");
    if (!doc_licence.accepted) {
        ctx_.reporter->progress("rejected " + doc_licence.reason + ": Internet Archive - " + label);
        return std::nullopt;
    }

    const JsonFetch item = fetch_json(base_ + "/metadata/" + id, ctx_, "Internet Archive metadata " + id);
    if (!item.json || !vel::field(*item.json, "metadata").is_object()) {
        ctx_.reporter->progress("rejected candidate, metadata unavailable (" + (item.json ? std::string("no metadata") : item.error)
                                + "): Internet Archive - " + label);
        return std::nullopt;
    }
    // The object check above guarantees that this key exists, which the const operator[] depends
    // on.
    const vel::Json& meta = (*item.json)["metadata"];
    const std::string meta_licence_url = json_joined(vel::field(meta, "licenseurl"));
    // The item's own licence overrides the one in the search row, so an item that passed the first
    // check can still be rejected here.
    const LicenceVerdict licence = meta_licence_url.empty() ? doc_licence : classify_licence(meta_licence_url, "");
    if (!licence.accepted) {
        ctx_.reporter->progress("rejected " + licence.reason + ": Internet Archive - " + label);
        return std::nullopt;
    }
    const ArchiveFileChoice choice = choose_archive_file(vel::field(*item.json, "files"), ctx_.max_bytes, ctx_.min_duration);
    if (!choice.file) {
        ctx_.reporter->progress("rejected " + choice.reason + ": Internet Archive - " + label);
        return std::nullopt;
    }
    // Refers into item.json, which stays alive until the function returns.
    const vel::Json& f = *choice.file;
    const std::string file_name = vel::string_field(f, "name");

    Candidate c;
    c.source = SOURCE_ARCHIVE;
    c.track_id = "ia:" + id + "/" + file_name;
    // The file's own title wins over the item's, then the search row's, and the identifier is the
    // last resort. The creator follows the same order but may stay empty.
    c.title = json_joined(vel::field(f, "title"));
    if (c.title.empty()) c.title = json_joined(vel::field(meta, "title"));
    if (c.title.empty()) c.title = json_joined(vel::field(doc, "title"));
    if (c.title.empty()) c.title = id;
    c.creator = json_joined(vel::field(f, "creator"));
    if (c.creator.empty()) c.creator = json_joined(vel::field(meta, "creator"));
    if (c.creator.empty()) c.creator = json_joined(vel::field(doc, "creator"));
    c.page_url = page_url;
    // The identifier needs no encoding because its characters were checked above; file names may
    // hold spaces and other reserved characters.
    c.download_url = base_ + "/download/" + id + "/" + vel::url_encode(file_name, "/");
    // Subjects come as a list or as one text separated by semicolons.
    const vel::Json& subjects = vel::field(meta, "subject").is_null() ? vel::field(doc, "subject") : vel::field(meta, "subject");
    // Parts are trimmed, and empty ones and exact repeats dropped, across list entries too: "jazz;
    // piano;;jazz" gives "jazz" and "piano".
    for (const auto& s : json_string_list(subjects)) {
        std::size_t start = 0;
        while (start <= s.size()) {
            const auto semi = s.find(';', start);
            std::string part = s.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
            while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.erase(part.begin());
            if (!part.empty() && std::find(c.keywords.begin(), c.keywords.end(), part) == c.keywords.end())
                c.keywords.push_back(part);
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
    }
    c.description = html_to_text(json_joined(vel::field(meta, "description"), " "));
    // Descriptions of up to 600 bytes stay as they are; only longer ones are passed on with the
    // limit of 500.
    if (c.description.size() > 600) c.description = one_line(c.description, 500);
    c.date = json_joined(vel::field(meta, "date"));
    c.licence = licence;
    // Size and duration are parsed as in choose_archive_file, so they match the values screened
    // there, and they stay unset when the listing has none.
    c.size_bytes = parse_size(vel::field(f, "size"));
    c.duration = parse_archive_length(vel::string_field(f, "length", vel::json_text(vel::field(f, "length"))));
    c.extension = known_audio_extension(file_name);
    c.format = vel::string_field(f, "format");
    return c;
}

} // namespace gen
