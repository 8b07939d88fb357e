#pragma once
// What every archive source shares: the candidate it yields, the progress
// reporter, and API requests with retries.

#include "core/http_client.h"
#include "core/json.h"
#include "sources/licence.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gen {

inline constexpr const char* SOURCE_ARCHIVE = "Internet Archive";
inline constexpr const char* SOURCE_COMMONS = "Wikimedia Commons";

// Sizes and durations in progress and rejection lines: "3.2 MB", "41.5 s".
std::string mb_text(double bytes);
std::string seconds_text(double seconds);

// One downloadable audio file an archive offers.
struct Candidate {
    std::string source;      // SOURCE_ARCHIVE or SOURCE_COMMONS
    std::string track_id;    // "ia:<identifier>/<file>", "commons:<pageid>"
    std::string title;
    std::string creator;
    std::string page_url;
    std::string download_url;
    std::vector<std::string> keywords;
    std::string description;
    std::string date;
    LicenceVerdict licence;
    std::optional<std::uint64_t> size_bytes; // as advertised
    std::optional<double> duration;          // as advertised, seconds
    std::string extension;                   // ".mp3", ".flac", ... (always from the known list)
    std::string format;                      // archive's format or MIME type, for messages
};

// Output lines of the run. Contract lines always go out; progress lines only
// with --verbose. Each line is written whole and flushed, from any thread.
class Reporter {
public:
    explicit Reporter(bool verbose) : verbose_(verbose) {}
    void line(const std::string& text);
    void progress(const std::string& text)
    {
        if (verbose_) line(text);
    }
    void error(const std::string& text); // stderr
    bool verbose() const { return verbose_; }

private:
    bool verbose_;
    std::mutex mutex_;
};

// A remote text made safe for one output line: control characters (line
// breaks above all, which would forge contract lines) become blanks.
std::string one_line(std::string_view text, std::size_t max_chars = 300);

struct SourceContext {
    vel::HttpOptions http;          // user agent and API time-outs
    Reporter* reporter = nullptr;
    int attempts = 3;               // per API request
    int backoff_ms = 500;           // doubles per attempt
    std::uint64_t max_bytes = 0;    // --max-mb in bytes
    double min_duration = 10;
    std::size_t candidate_limit = 500; // rows looked at per source and run
    // True when a (partial) record is already in the catalog or taken in this run.
    std::function<bool(const vel::Json& record)> known;
};

// A stream of candidates from one archive, read page by page as needed.
class CandidateSource {
public:
    virtual ~CandidateSource() = default;
    virtual const char* name() const = 0;
    // The next candidate that passed the source's own checks; nullopt when
    // the source has nothing more (exhausted, limit reached or failed).
    virtual std::optional<Candidate> next() = 0;
    bool reached() const { return reached_; }          // at least one search answer arrived
    const std::string& failure() const { return failure_; } // why the search stopped early
    std::size_t rows() const { return rows_; }         // search result rows seen so far

protected:
    bool reached_ = false;
    std::string failure_;
    std::size_t rows_ = 0;
};

struct JsonFetch {
    std::optional<vel::Json> json;
    std::string error; // last failure, when json is empty
};

// GET and parse a JSON API answer; retries network errors, time-outs, 429,
// 5xx and unparsable bodies with back-off. `on_retry_wait` may extend the
// wait for an answer that asks to come back later (maxlag); it returns the
// wait in ms or a negative value when the answer is final.
JsonFetch fetch_json(const std::string& url, const SourceContext& ctx, const std::string& what,
                     const std::function<int(const vel::Json&, const vel::HttpResponse&)>& on_retry_wait = {});

void sleep_ms(int ms);

// Text of a JSON value that may be a string, a number or a list of those
// (archives mix them): lists are joined with ", ".
std::string json_joined(const vel::Json& value, std::string_view separator = ", ");
std::vector<std::string> json_string_list(const vel::Json& value);

// Extension (".mp3" ...) of a file name when it is an audio type the
// analysis reads; empty otherwise.
std::string known_audio_extension(std::string_view file_name);

// HTML fragment to plain text: tags (and script/style content) removed,
// entities decoded, white space collapsed.
std::string html_to_text(std::string_view html);

// Base address from an option, else an environment variable, else a default;
// trailing slashes removed.
std::string base_address(const std::string& option, const char* env_name, const std::string& fallback);

} // namespace gen
