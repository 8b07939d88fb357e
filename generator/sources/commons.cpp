/*
 * Searches Wikimedia Commons for audio and turns result pages into candidates, handed out one at a
 * time. next() drains the queue in pages_ and, when it is empty, calls fetch_page(), which sends
 * the query together with the keys the previous answer left in continue_. fetch_page() queues the
 * pages by search rank and sets ended_ once no further request is wanted. commons_candidate() then
 * judges one page from its JSON alone, without network access, and next() drops what is unusable,
 * repeated or not freely licensed.
 */
#include "sources/commons.h"

#include "core/record.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace gen {

namespace {

constexpr int PAGE_ROWS = 50;
constexpr const char* EXTMETADATA_FIELDS =
    "LicenseShortName|LicenseUrl|UsageTerms|AttributionRequired|Artist|Credit|ObjectName|ImageDescription|"
    "DateTimeOriginal|Categories";

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// extmetadata entries are {"value": ..., "source": ...}; values are HTML.
std::string ext_text(const vel::Json& ext, std::string_view key)
{
    // A value that is neither text, number nor boolean gives an empty string, which
    // commons_candidate() takes as the sign to try its next field.
    const vel::Json& v = vel::field(vel::field(ext, key), "value");
    if (v.is_string()) return html_to_text(v.get<std::string>());
    if (v.is_number() || v.is_boolean()) return vel::json_text(v);
    return {};
}

// "File:Rain.ogg" has its colon at index 4 and becomes "Rain.ogg". A first colon at index 12 or
// later counts as part of the title, so "Symphony No. 5: Allegro" stays whole.
std::string strip_file_prefix(std::string title)
{
    const auto colon = title.find(':');
    if (colon != std::string::npos && colon < 12) title = title.substr(colon + 1);
    return title;
}

} // namespace

std::string commons_extension(std::string_view file_title, std::string_view mime)
{
    // The title's extension wins over the MIME type, which helps with container types such as
    // application/ogg that do not tell the codec.
    if (std::string ext = known_audio_extension(file_title); !ext.empty()) return ext;
    const std::string m = lower(mime);
    if (m == "audio/mpeg" || m == "audio/mp3") return ".mp3";
    if (m == "audio/ogg" || m == "application/ogg" || m == "audio/vorbis") return ".ogg";
    if (m == "audio/opus") return ".opus";
    if (m == "audio/flac" || m == "audio/x-flac") return ".flac";
    if (m == "audio/wav" || m == "audio/x-wav" || m == "audio/wave" || m == "audio/vnd.wave") return ".wav";
    if (m == "audio/webm" || m == "video/webm") return ".webm";
    if (m == "audio/mp4" || m == "audio/x-m4a") return ".m4a";
    return {};
}

int commons_lag_wait(const vel::Json& answer, const vel::HttpResponse& response)
{
    if (vel::string_field(vel::field(answer, "error"), "code") != "maxlag") return -1;
    // Five seconds stand when Retry-After is absent or does not start with a number, as with its
    // date form. A value of "2" gives 2000, and "120" is cut to 30 seconds before the
    // multiplication, which gives 30000 and keeps the cast within int.
    int wait = 5000;
    if (const auto v = response.header("retry-after")) {
        char* end = nullptr;
        const double s = std::strtod(v->c_str(), &end);
        if (end != v->c_str() && s >= 0) wait = static_cast<int>(std::min(s, 30.0) * 1000);
    }
    return wait;
}

std::optional<Candidate> commons_candidate(const vel::Json& page, std::string& reason)
{
    const vel::Json& infos = vel::field(page, "imageinfo");
    if (!infos.is_array() || infos.empty() || !infos[0].is_object()) {
        // next() compares this exact text to keep such pages out of the progress log, so both
        // places must change together.
        reason = "no file information";
        return std::nullopt;
    }
    const vel::Json& ii = infos[0];
    const vel::Json& ext = vel::field(ii, "extmetadata");
    const std::string file_title = vel::string_field(page, "title");
    const std::string url = vel::string_field(ii, "url");
    if (!vel::is_http_url(url)) {
        reason = "no download address";
        return std::nullopt;
    }
    Candidate c;
    c.source = SOURCE_COMMONS;
    const vel::Json& pageid = vel::field(page, "pageid");
    // The page id survives a renamed file, so it is preferred; the title stands in when the id is
    // not an integer.
    c.track_id = "commons:" + (pageid.is_number_integer() ? vel::json_text(pageid) : file_title);
    c.format = vel::string_field(ii, "mime");
    c.extension = commons_extension(file_title, c.format);
    if (c.extension.empty()) {
        reason = "unsupported format " + (c.format.empty() ? std::string("(unknown)") : c.format);
        return std::nullopt;
    }
    std::string short_name = ext_text(ext, "LicenseShortName");
    if (short_name.empty()) short_name = ext_text(ext, "UsageTerms");
    c.licence = classify_licence(ext_text(ext, "LicenseUrl"), short_name);
    // Usage terms may name a restriction the short name leaves out.
    if (c.licence.accepted) {
        // Usage terms are often free prose that classify_licence() cannot place. Such a plain "not
        // accepted" must not overturn a licence already recognised, so just the two explicit
        // restrictions do. The prefixes have to match the reasons classify_licence() writes.
        const LicenceVerdict terms = classify_licence("", ext_text(ext, "UsageTerms"));
        if (!terms.accepted && (terms.reason.rfind("non-commercial", 0) == 0 || terms.reason.rfind("no derivatives", 0) == 0))
            c.licence = terms;
    }
    c.title = ext_text(ext, "ObjectName");
    if (c.title.empty()) {
        c.title = strip_file_prefix(file_title);
        // Cuts at the last dot, so "No. 5.ogg" becomes "No. 5". A dot at index 0 is left, as
        // cutting there would empty the title.
        const auto dot = c.title.rfind('.');
        if (dot != std::string::npos && dot > 0) c.title = c.title.substr(0, dot);
    }
    c.creator = ext_text(ext, "Artist");
    if (c.creator.empty()) c.creator = ext_text(ext, "Credit");
    c.download_url = url;
    c.page_url = vel::string_field(ii, "descriptionurl");
    if (!vel::is_http_url(c.page_url)) c.page_url.clear();
    const std::string cats = ext_text(ext, "Categories");
    // Splits at "|", turns underscores into blanks, trims, and keeps the first of equal names:
    // "Jazz_music| Piano |Piano" gives "Jazz music" and "Piano". After a trailing bar, start
    // equals cats.size(), which substr() still allows; the empty piece it yields is dropped.
    std::size_t start = 0;
    while (!cats.empty() && start <= cats.size()) {
        const auto bar = cats.find('|', start);
        std::string k = cats.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        std::replace(k.begin(), k.end(), '_', ' ');
        while (!k.empty() && k.back() == ' ') k.pop_back();
        while (!k.empty() && k.front() == ' ') k.erase(k.begin());
        if (!k.empty() && std::find(c.keywords.begin(), c.keywords.end(), k) == c.keywords.end()) c.keywords.push_back(k);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    c.description = ext_text(ext, "ImageDescription");
    // The cut goes to 500 but starts above 600, so a text slightly over 500 bytes is kept in full
    // with its line breaks.
    if (c.description.size() > 600) c.description = one_line(c.description, 500);
    c.date = ext_text(ext, "DateTimeOriginal");
    // A size past what a file can have is no size (and no number to cast).
    if (const auto size = vel::numeric_json(vel::field(ii, "size")); size && *size >= 0 && *size < 9.0e18)
        c.size_bytes = static_cast<std::uint64_t>(*size);
    // Zero or a negative length counts as unknown and leaves the duration unset.
    if (const auto d = vel::numeric_json(vel::field(ii, "duration")); d && *d > 0) c.duration = *d;
    return c;
}

CommonsSource::CommonsSource(std::string api_url, std::string terms, const SourceContext& ctx)
    : api_(std::move(api_url)), terms_(std::move(terms)), ctx_(ctx)
{
}

// Returns false just when the request failed. True can come with an empty queue, or with ended_
// already set while queued pages still wait, so the caller has to look at pages_ before ended_.
bool CommonsSource::fetch_page()
{
    std::vector<std::pair<std::string, std::string>> params = {
        {"action", "query"},
        {"format", "json"},
        {"formatversion", "2"},
        {"generator", "search"},
        {"gsrsearch", "filetype:audio" + (terms_.empty() ? std::string() : " " + terms_)},
        {"gsrnamespace", "6"},
        {"gsrlimit", std::to_string(PAGE_ROWS)},
        {"prop", "imageinfo"},
        {"iiprop", "url|size|mime|mediatype|extmetadata"},
        {"iiextmetadatafilter", EXTMETADATA_FIELDS},
        {"maxlag", "5"},
    };
    // The continuation names the next page; its keys replace ours.
    for (const auto& [k, v] : continue_) {
        // A continuation key that is already a parameter is overwritten instead of appended, so
        // the address never carries two values for it.
        auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == k; });
        if (it != params.end()) it->second = v;
        else params.emplace_back(k, v);
    }
    ++requests_;
    ctx_.reporter->progress("search source Wikimedia Commons: query \"" + one_line(terms_) + "\", page "
                            + std::to_string(requests_));
    const JsonFetch got = fetch_json(api_ + "?" + vel::url_query(params), ctx_,
                                     "Wikimedia Commons search page " + std::to_string(requests_), commons_lag_wait);
    // The missing answer is tested first because the other two tests dereference it. The API
    // reports its own errors as an "error" object inside valid JSON, so parsing alone does not
    // prove success.
    if (!got.json || !got.json->is_object() || vel::field(*got.json, "error").is_object()) {
        failure_ = !got.json ? got.error
                   : vel::field(*got.json, "error").is_object()
                       ? "API error " + vel::string_field(vel::field(*got.json, "error"), "code")
                       : std::string("unexpected search answer");
        ctx_.reporter->progress("search source Wikimedia Commons failed: " + failure_);
        ended_ = true;
        return false;
    }
    reached_ = true;
    // formatversion=2 gives a list of pages, the older format an object keyed by page id.
    const vel::Json& pages = vel::field(vel::field(*got.json, "query"), "pages");
    std::vector<vel::Json> batch;
    if (pages.is_array()) {
        for (const auto& p : pages) batch.push_back(p);
    } else if (pages.is_object()) {
        for (const auto& [key, p] : pages.items()) batch.push_back(p);
    }
    // The search rank is in "index"; the pages themselves come in id order.
    std::stable_sort(batch.begin(), batch.end(), [](const vel::Json& a, const vel::Json& b) {
        // A page without an index sorts behind the ranked ones, and the stable sort keeps such
        // pages in the order received.
        const auto ia = vel::numeric_json(vel::field(a, "index")).value_or(1e18);
        const auto ib = vel::numeric_json(vel::field(b, "index")).value_or(1e18);
        return ia < ib;
    });
    for (auto& p : batch)
        if (p.is_object()) pages_.push_back(std::move(p));
    // Moving the pages out does not change the size of batch, so this counts the rows received,
    // including entries that were not objects and were not queued.
    rows_ += batch.size();

    // The old keys have been used in this request and must go before the new ones are stored, or
    // an answer without a continuation would ask for the same page again.
    continue_.clear();
    const vel::Json& cont = vel::field(*got.json, "continue");
    if (cont.is_object()) {
        for (const auto& [k, v] : cont.items()) continue_.emplace_back(k, v.is_string() ? v.get<std::string>() : vel::json_text(v));
    }
    // The limit applies to rows read, not to candidates accepted, and is tested after a whole
    // page: with full pages of 50 and a limit of 120, the third request is the last. An empty
    // batch stops the search even if a continuation came with it.
    if (continue_.empty() || batch.empty() || rows_ >= ctx_.candidate_limit) ended_ = true;
    return true;
}

std::optional<Candidate> CommonsSource::next()
{
    while (true) {
        if (pages_.empty()) {
            // A failed fetch also sets ended_, so later calls return here without another request.
            if (ended_ || !fetch_page()) return std::nullopt;
            // The fetched page may have held nothing usable, so the queue is tested again before
            // front() is called.
            continue;
        }
        const vel::Json page = std::move(pages_.front());
        pages_.pop_front();
        std::string label = one_line(strip_file_prefix(vel::string_field(page, "title")));
        const std::string key = vel::json_text(vel::field(page, "pageid")) + "|" + vel::string_field(page, "title");
        std::string reason;
        auto c = commons_candidate(page, reason);
        if (!c) {
            // A page may come back without its file facts and get them with a later continuation.
            if (reason != "no file information")
                ctx_.reporter->progress("rejected " + reason + ": Wikimedia Commons - " + label);
            continue;
        }
        // The key is stored after commons_candidate() has succeeded, not before. A page that first
        // came without its file facts can therefore still be taken when a continuation repeats it
        // with them.
        if (!seen_.insert(key).second) continue;
        if (!c->licence.accepted) {
            ctx_.reporter->progress("rejected " + c->licence.reason + ": Wikimedia Commons - " + one_line(c->title));
            continue;
        }
        return c;
    }
}

} // namespace gen
