/*
 * Fetches http and https addresses with libcurl, into memory or into a file, and offers helpers
 * for encoding and inspecting addresses. Both kinds of fetch fill a Transfer and pass it to
 * perform, which configures curl, runs the transfer and maps its result to an HttpError. Callbacks
 * watch headers, size, cancelling and stalls; when one ends the transfer it leaves the reason in
 * the Transfer, because curl itself reports only a general code. An HTTP error status is not an
 * HttpError and must be read from the status field. Downloads reach their target name only by a
 * final rename.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define VEL_GETPID _getpid
#else
#include <unistd.h>
#define VEL_GETPID getpid
#endif

namespace vel {

namespace fs = std::filesystem;

namespace {

// curl_global_init is not thread-safe; every call goes through here first.
void ensure_curl_global()
{
    // Threads arriving together wait in call_once until the first has finished the init, so none
    // reaches curl_easy_init too early.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim_ascii(std::string_view text)
{
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return std::string(text.substr(a, b - a));
}

// Why a transfer was ended from inside a callback.
enum class Abort { none, too_large, write_failed, bad_status, prefix_kept };

// State shared with the callbacks of one transfer.
struct Transfer {
    // Cap for the body in bytes; received never grows past it.
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    // Read from the status line by header_cb, so write_cb can judge the body while the transfer is
    // still running.
    long status = 0; // status of the response being received
    std::optional<std::uint64_t> content_length;
    std::map<std::string, std::string> headers;
    Abort abort = Abort::none;
    bool to_file = false;
    bool keep_prefix = false;
    // body and file are borrowed from the caller and must outlive the transfer. If both were set,
    // write_cb would use the file.
    std::string* body = nullptr;
    std::ofstream* file = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // Stall watch: curl's own low-speed check averages over several seconds,
    // so a burst followed by silence would go unnoticed for too long.
    int stall_ms = 0;
    // No real count is -1, so the first progress call counts as progress and starts the stall
    // clock.
    curl_off_t last_now = -1;
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    bool stalled = false;
};

// curl calls this once per complete header line. Returning anything but the number of bytes given
// ends the transfer with CURLE_WRITE_ERROR.
size_t header_cb(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (redirect hop, 100-continue): forget the previous one.
        t->headers.clear();
        t->content_length.reset();
        t->status = 0;
        const auto sp = line.find(' ');
        // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" and "HTTP/2
        // 404" both give 404.
        if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        const std::string name = lower_ascii(trim_ascii(line.substr(0, colon)));
        const std::string value = trim_ascii(line.substr(colon + 1));
        // Names are stored in lower case for HttpResponse::header. If a header is repeated, the
        // last value wins.
        t->headers[name] = value;
        if (name == "content-length") {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
            // Only a value that is a number to its end counts; with "12, 12" the length stays
            // unknown and the checks based on it are skipped.
            if (end && *end == '\0' && !value.empty()) t->content_length = n;
        }
    } else if (trim_ascii(line).empty()) {
        // End of the headers: refuse an announced body over the cap before it comes.
        const bool final_ok = t->status >= 200 && t->status < 300;
        // keep_prefix is exempt because a longer body is cut there, not refused. Redirects and
        // error responses are not measured against the cap at this point.
        if (final_ok && !t->keep_prefix && t->content_length && *t->content_length > t->max_bytes) {
            t->abort = Abort::too_large;
            return 0;
        }
    }
    return size * count;
}

// Receives the body in pieces, as many calls as curl needs. A piece is taken whole and its size
// returned, or 0 is returned to end the transfer with the reason in abort.
size_t write_cb(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->to_file && (t->status < 200 || t->status >= 300)) {
        // An error page is not the file we asked for.
        t->abort = Abort::bad_status;
        return 0;
    }
    // With a cap of 100, 90 bytes received and 20 arriving, a body in memory gets the first 10 and
    // the transfer ends. A body of exactly 100 bytes passes. For keep_prefix this ending is a
    // success.
    if (t->received + n > t->max_bytes) {
        const auto room = static_cast<std::size_t>(t->max_bytes - t->received);
        if (t->body) t->body->append(data, room);
        t->received += room;
        t->abort = t->keep_prefix ? Abort::prefix_kept : Abort::too_large;
        return 0;
    }
    if (t->file) {
        t->file->write(data, static_cast<std::streamsize>(n));
        if (!*t->file) {
            t->abort = Abort::write_failed;
            return 0;
        }
    } else if (t->body) {
        t->body->append(data, n);
    }
    t->received += n;
    return n;
}

// curl calls this repeatedly, also while no data arrives, which is what makes cancelling and the
// stall watch work on a silent connection. A result other than 0 ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int progress_cb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load()) return 1;
    const auto now = std::chrono::steady_clock::now();
    // Any change in the download count restarts the clock. Waiting for the first byte counts as
    // silence too, so a stall limit must leave room for a slow server.
    if (dlnow != t->last_now) {
        t->last_now = dlnow;
        t->last_progress = now;
    } else if (t->stall_ms > 0
               && std::chrono::duration_cast<std::chrono::milliseconds>(now - t->last_progress).count() > t->stall_ms) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

struct Outcome {
    HttpError error = HttpError::none;
    std::string error_text;
    long status = 0;
    std::string effective_url;
};

// Runs one transfer. The caller sets the cap and the destination in t beforehand and reads
// headers, length and received bytes from it afterwards. t must be new for each call, since
// received and abort are not reset here.
Outcome perform(const std::string& url, const HttpOptions& options, Transfer& t)
{
    Outcome out;
    if (!is_http_url(url)) {
        out.error = HttpError::bad_url;
        out.error_text = "not an http(s) address";
        return out;
    }
    ensure_curl_global();
    CURL* curl = curl_easy_init();
    if (!curl) {
        out.error = HttpError::network;
        out.error_text = "curl_easy_init failed";
        return out;
    }
    // curl writes into this buffer during the transfer, so it must live as long as the handle. It
    // starts empty so that the test of its first character below can tell whether curl wrote a
    // message.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* header_list = nullptr;
    // curl keeps only a pointer to this list, so it may be freed only after the transfer.
    for (const auto& h : options.headers) header_list = curl_slist_append(header_list, h.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (!options.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
#if LIBCURL_VERSION_NUM >= 0x075500
    // Limits redirects as well as the first request, so a redirect cannot lead to another protocol
    // such as file. libcurl has the string form of these options since 7.85.0; the other branch
    // serves older ones.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    // Going over this number makes curl fail, which ends up as a network error in the switch
    // below.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout_ms));
    if (options.timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout_ms));
    // curl then passes on decompressed data, so received no longer matches Content-Length. That is
    // why the length check after the transfer is skipped for this option.
    if (options.accept_compressed) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    t.cancel = options.cancel;
    t.stall_ms = options.stall_timeout_ms;
    // The stall clock starts here, not when the Transfer was created.
    t.last_progress = std::chrono::steady_clock::now();
    if (options.cancel || options.stall_timeout_ms > 0) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_cb);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        // curl leaves progress reports off by default; without this line progress_cb would not be
        // called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* eff = nullptr;
    // The string belongs to the curl handle, so it is copied before the cleanup.
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) out.effective_url = eff;
    out.status = status;

    if (code != CURLE_OK) {
        // The buffer usually holds more detail than the general text for the code, but curl may
        // leave it empty.
        const std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        switch (code) {
        // Both header_cb and write_cb end a transfer with this code, so only t.abort tells the
        // cases apart.
        case CURLE_WRITE_ERROR:
            if (t.abort == Abort::too_large) {
                out.error = HttpError::too_large;
                out.error_text = "body larger than " + std::to_string(t.max_bytes) + " bytes";
            } else if (t.abort == Abort::bad_status || t.abort == Abort::prefix_kept) {
                // A 404 during a download therefore gives no HttpError; the caller sees it in
                // status.
                out.error = HttpError::none; // reported through the status, or the beginning was enough
            } else {
                out.error = HttpError::write_failed;
                out.error_text = "local file could not be written";
            }
            break;
        case CURLE_OPERATION_TIMEDOUT:
            out.error = HttpError::timeout;
            out.error_text = reason;
            break;
        case CURLE_PARTIAL_FILE:
            out.error = HttpError::incomplete;
            out.error_text = reason;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            // A stall and a cancel arrive with the same curl code; the flag set by progress_cb
            // separates them.
            if (t.stalled) {
                out.error = HttpError::timeout;
                out.error_text = "no data for " + std::to_string(t.stall_ms) + " ms";
            } else {
                out.error = HttpError::cancelled;
                out.error_text = "cancelled";
            }
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            out.error = HttpError::bad_url;
            out.error_text = reason;
            break;
        default:
            out.error = HttpError::network;
            out.error_text = reason;
            break;
        }
    } else if (t.status >= 200 && t.status < 300 && t.content_length && t.received < *t.content_length
               && !options.accept_compressed) {
        // curl normally reports this itself; keep the check for servers that close early without it.
        out.error = HttpError::incomplete;
        out.error_text = "received " + std::to_string(t.received) + " of " + std::to_string(*t.content_length) + " bytes";
    }
    // Every return after the list and the handle were created passes through here, so both are
    // released on failure as well. A new early return would have to do the same.
    if (header_list) curl_slist_free_all(header_list);
    curl_easy_cleanup(curl);
    return out;
}

// An error takes precedence over the status: a stall reads "timeout: no data for 5000 ms", a plain
// error page "HTTP 404".
std::string describe_common(HttpError error, const std::string& error_text, long status)
{
    if (error != HttpError::none) {
        std::string s(http_error_name(error));
        if (!error_text.empty()) s += ": " + error_text;
        return s;
    }
    return "HTTP " + std::to_string(status);
}

// Together with the process id this gives each download its own temporary name, across threads as
// well as running processes.
std::atomic<unsigned> temp_counter{0};

} // namespace

std::string_view http_error_name(HttpError error)
{
    switch (error) {
    case HttpError::none: return "ok";
    case HttpError::bad_url: return "bad address";
    case HttpError::network: return "network error";
    case HttpError::timeout: return "timeout";
    case HttpError::too_large: return "too large";
    case HttpError::incomplete: return "incomplete";
    case HttpError::write_failed: return "write failed";
    case HttpError::cancelled: return "cancelled";
    }
    return "error";
}

std::optional<std::string> HttpResponse::header(std::string_view lower_name) const
{
    // The lookup is exact and the stored names are lower case, so "Content-Type" would find
    // nothing where "content-type" does.
    const auto it = headers.find(std::string(lower_name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::string HttpResponse::describe() const { return describe_common(error, error_text, status); }
std::string HttpDownload::describe() const { return describe_common(error, error_text, status); }

HttpResponse http_get(const std::string& url, const HttpOptions& options, std::size_t max_bytes)
{
    HttpResponse r;
    Transfer t;
    t.max_bytes = max_bytes;
    // The callbacks append straight into r.body, so r must stay in place until perform returns. As
    // to_file stays false, the body of an error page is kept too.
    t.body = &r.body;
    t.keep_prefix = options.keep_prefix;
    const Outcome o = perform(url, options, t);
    r.status = o.status;
    r.error = o.error;
    r.error_text = o.error_text;
    r.effective_url = o.effective_url;
    r.headers = std::move(t.headers);
    return r;
}

HttpDownload http_download(const std::string& url, const fs::path& target, std::uint64_t max_bytes,
                           const HttpOptions& options)
{
    HttpDownload d;
    fs::path temp = target;
    // Appended to the full name, for example "data.zip.4711-0.part". Being in the target's folder
    // keeps the later rename within one file system.
    temp += "." + std::to_string(VEL_GETPID()) + "-" + std::to_string(temp_counter.fetch_add(1)) + ".part";
    std::error_code ec;
    {
        // The stream lives in this inner block so that it is closed before the file is removed or
        // renamed; Windows refuses both for a file opened this way.
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file) {
            d.error = HttpError::write_failed;
            d.error_text = "cannot create " + temp.filename().string();
            return d;
        }
        Transfer t;
        t.max_bytes = max_bytes;
        t.to_file = true;
        t.file = &file;
        const Outcome o = perform(url, options, t);
        d.status = o.status;
        d.error = o.error;
        d.error_text = o.error_text;
        d.bytes = t.received;
        d.content_length = t.content_length;
        d.headers = std::move(t.headers);
        // Buffered data may fail to reach the disk only now, for example when it is full. The
        // check after it keeps an earlier error from being overwritten.
        file.flush();
        if (d.error == HttpError::none && !file) {
            d.error = HttpError::write_failed;
            d.error_text = "local file could not be written";
        }
    }
    // A partial file is discarded, and a file already at the target stays as it was.
    if (!d.ok()) {
        fs::remove(temp, ec);
        return d;
    }
    // Replaces an existing target in one step, so the new content appears there complete.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        d.error = HttpError::write_failed;
        d.error_text = "cannot replace " + target.filename().string();
    }
    return d;
}

// Works byte by byte, so a UTF-8 "ä" becomes "%C3%A4". Characters in keep pass through unchanged
// in addition to the unreserved ones.
std::string url_encode(std::string_view text, std::string_view keep)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || keep.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            // The high and low four bits each give one hex digit: a space (0x20) becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Pairs keep their order and duplicates. Brackets stay readable in names but are encoded in
// values: q = "a b" and x[] = "1" give "q=a%20b&x[]=1".
std::string url_query(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += url_encode(k, "[]");
        out += '=';
        out += url_encode(v);
    }
    return out;
}

bool is_http_url(std::string_view url)
{
    // Eight characters cover the longer of the two prefixes, so a long address is not copied
    // whole. Upper-case schemes match as well.
    const std::string l = lower_ascii(url.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

std::string url_host_key(std::string_view url)
{
    if (!is_http_url(url)) return {};
    // The check above guarantees that "://" is found, so adding 3 cannot start from npos.
    const auto start = url.find("://") + 3;
    auto end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view authority = url.substr(start, end - start);
    // Login data up to the last "@" is dropped, while a port stays, so one host with two different
    // ports gives two keys.
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    return lower_ascii(authority);
}

} // namespace vel
