#pragma once
// A small blocking HTTP GET client on libcurl: user agent, time-outs,
// redirects, status codes, bounded reads and streaming into a file with a
// size cap. Every call uses its own connection handle, so calls may run on
// several threads at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

struct HttpOptions {
    std::string user_agent;
    int connect_timeout_ms = 15000;
    int timeout_ms = 60000;        // whole request; 0: no overall limit
    int stall_timeout_ms = 30000;  // abort when no byte arrives for this long; 0: off
    bool follow_redirects = true;
    int max_redirects = 8;
    bool accept_compressed = false; // ask for gzip/deflate (useful for JSON)
    // http_get only: a body over the cap is cut there and the call succeeds
    // with its beginning (for reading the head of a page), instead of
    // too_large.
    bool keep_prefix = false;
    std::vector<std::string> headers; // extra "Name: value" lines
    const std::atomic<bool>* cancel = nullptr; // set to abort a running call
};

enum class HttpError {
    none,
    bad_url,      // empty, unparsable or not http/https
    network,      // resolve, connect, TLS, reset ...
    timeout,      // connect, overall or stall time-out
    too_large,    // the body (or its announced length) passes the cap
    incomplete,   // the connection ended before the announced length
    write_failed, // the local file could not be written
    cancelled,
};

std::string_view http_error_name(HttpError error);

struct HttpResponse {
    long status = 0;                          // final status after redirects; 0 when none
    std::string body;                         // at most max_bytes
    std::map<std::string, std::string> headers; // final response, lower-case names
    std::string effective_url;
    HttpError error = HttpError::none;
    std::string error_text;                   // readable reason when error != none

    bool transport_ok() const { return error == HttpError::none; }
    bool ok() const { return transport_ok() && status >= 200 && status < 300; }
    std::optional<std::string> header(std::string_view lower_name) const;
    // "HTTP 500", "timeout: ...", ... for progress lines.
    std::string describe() const;
};

// GET into memory. A body longer than max_bytes ends the transfer with
// HttpError::too_large (the first max_bytes stay in body).
HttpResponse http_get(const std::string& url, const HttpOptions& options,
                      std::size_t max_bytes = 32u * 1024u * 1024u);

struct HttpDownload {
    long status = 0;
    std::uint64_t bytes = 0;                   // bytes received into the file
    std::optional<std::uint64_t> content_length; // as announced by the server
    std::map<std::string, std::string> headers;
    HttpError error = HttpError::none;
    std::string error_text;

    bool ok() const { return error == HttpError::none && status >= 200 && status < 300; }
    std::string describe() const;
};

// GET streamed into `target`. The body goes to a temporary sibling that
// replaces `target` only when the transfer is complete and has a 2xx status;
// on any failure the temporary file is removed and `target` is untouched.
// A body (or announced length) over max_bytes is refused as too_large.
HttpDownload http_download(const std::string& url, const std::filesystem::path& target,
                           std::uint64_t max_bytes, const HttpOptions& options);

// Percent-encoding of every byte except ASCII letters, digits, "-._~" and
// the characters in `keep`.
std::string url_encode(std::string_view text, std::string_view keep = {});

// "a=1&b=x%20y" from pairs, each side encoded.
std::string url_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// "host:port" of an http(s) address in lower case (the port only when given);
// empty when it is not an http(s) address.
std::string url_host_key(std::string_view url);

// True for http:// and https:// addresses (any letter case).
bool is_http_url(std::string_view url);

} // namespace vel
