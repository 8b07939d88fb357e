/*
 * Turns what remote archives send into clean values and writes the run's output lines. A request
 * goes through fetch_json, which repeats it until there is a parsed answer, a final failure or no
 * attempt left, reporting progress and sleeping in between. The other helpers flatten JSON lists,
 * strip HTML or squeeze text onto one line. Apart from the Reporter's mutex they share no changing
 * state, so no order of calls is needed.
 */
#include "sources/source.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace gen {

std::string mb_text(double bytes)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024.0));
    return buf;
}

std::string seconds_text(double seconds)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    return buf;
}

// The mutex spans text, line break and flush, so lines from several threads never mix. error()
// takes the same mutex for its own stream.
void Reporter::line(const std::string& text)
{
    std::lock_guard lock(mutex_);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Reporter::error(const std::string& text)
{
    std::lock_guard lock(mutex_);
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// max_chars counts UTF-8 characters copied from the text, not bytes; blanks put in for control
// characters do not count.
std::string one_line(std::string_view text, std::size_t max_chars)
{
    std::string out;
    out.reserve(std::min(text.size(), max_chars));
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A run of control characters gives one blank and a leading run gives none: "\n\nA\r\nB"
        // becomes "A B".
        if (c < 0x20 || c == 0x7F) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        // U+2028/U+2029 and U+0085 end lines for some readers too.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += ' ';
            i += 2;
            continue;
        }
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            out += ' ';
            ++i;
            continue;
        }
        // Continuation bytes (10xxxxxx) do not count, so the cut falls only before the first byte
        // of a character and never splits one: with a limit of 1, the two bytes C3 A9 both stay.
        if ((c & 0xC0) != 0x80) {
            if (chars == max_chars) break;
            ++chars;
        }
        out += static_cast<char>(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void sleep_ms(int ms)
{
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

bool retryable_status(long status) { return status == 429 || status >= 500; }

// Takes the header as seconds, capped at 30 so that a server cannot stall the run: "2" gives 2000,
// "120" gives 30000. A date, a negative number or a missing header gives the fallback.
int retry_after_ms(const vel::HttpResponse& r, int fallback)
{
    if (const auto v = r.header("retry-after")) {
        char* end = nullptr;
        const double s = std::strtod(v->c_str(), &end);
        if (end != v->c_str() && s >= 0) return static_cast<int>(std::min(s, 30.0) * 1000);
    }
    return fallback;
}

} // namespace

// Success shows in json alone: when a good attempt follows a failed one, error still holds the
// earlier failure. on_retry_wait sees only answers that parsed.
JsonFetch fetch_json(const std::string& url, const SourceContext& ctx, const std::string& what,
                     const std::function<int(const vel::Json&, const vel::HttpResponse&)>& on_retry_wait)
{
    JsonFetch out;
    int lag_waits = 0;
    const int attempts = std::max(1, ctx.attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const vel::HttpResponse r = vel::http_get(url, ctx.http);
        int wait = ctx.backoff_ms * (1 << (attempt - 1));
        if (r.ok()) {
            std::string parse_error;
            if (auto json = vel::parse_json(r.body, &parse_error)) {
                const int lag = on_retry_wait ? on_retry_wait(*json, r) : -1;
                if (lag < 0) {
                    out.json = std::move(json);
                    return out;
                }
                // The server asks us to come back later; that is no failed attempt.
                if (++lag_waits <= 6) {
                    if (ctx.reporter)
                        ctx.reporter->progress("search source busy (maxlag), waiting " + std::to_string(lag) + " ms: " + what);
                    sleep_ms(lag);
                    // Cancels the loop's increment, so a lagged answer uses up no attempt and does
                    // not lengthen the back-off. lag_waits bounds the loop instead: the seventh
                    // such answer in one call gives up.
                    --attempt;
                    continue;
                }
                out.error = "server stayed lagged";
                return out;
            }
            out.error = "invalid JSON";
        } else if (r.transport_ok()) {
            out.error = r.describe();
            if (!retryable_status(r.status)) return out;
            // The server may lengthen the back-off but not shorten it: with 500 ms due,
            // Retry-After 2 waits 2000 ms.
            wait = std::max(wait, retry_after_ms(r, wait));
        } else {
            out.error = r.describe();
            // Asking again would not cure a bad address or an oversized body, and a cancelled
            // transfer must not restart.
            if (r.error == vel::HttpError::bad_url || r.error == vel::HttpError::too_large
                || r.error == vel::HttpError::cancelled)
                return out;
        }
        // No sleep after the last attempt, since nothing follows it: 3 attempts with a 500 ms base
        // wait 500 and 1000 ms.
        if (attempt < attempts) {
            if (ctx.reporter)
                ctx.reporter->progress("search retry " + std::to_string(attempt + 1) + "/" + std::to_string(attempts)
                                       + " after " + out.error + ": " + what);
            sleep_ms(wait);
        }
    }
    return out;
}

std::string json_joined(const vel::Json& value, std::string_view separator)
{
    const auto parts = json_string_list(value);
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

// A single value gives a list of one. Null, booleans, objects, nested lists and blank strings are
// dropped; order and duplicates are kept.
std::vector<std::string> json_string_list(const vel::Json& value)
{
    std::vector<std::string> out;
    auto add = [&](const vel::Json& v) {
        std::string s;
        if (v.is_string()) s = v.get<std::string>();
        else if (v.is_number()) s = vel::json_text(v);
        // Trim ASCII blanks; archives pad subjects now and then.
        std::size_t a = 0, b = s.size();
        while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
        while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
        if (b > a) out.push_back(s.substr(a, b - a));
    };
    if (value.is_array()) {
        for (const auto& v : value) add(v);
    } else {
        add(value);
    }
    return out;
}

// Looks from the last dot on and ignores case: "Take.1.FLAC" gives ".flac". The whole ending must
// match a known one.
std::string known_audio_extension(std::string_view file_name)
{
    static const char* known[] = {".mp3", ".ogg", ".oga", ".opus", ".flac", ".wav", ".m4a", ".aif", ".aiff", ".webm"};
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(file_name.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* k : known)
        if (ext == k) return ext;
    return {};
}

namespace {

// Picks the shortest UTF-8 form for the code point: 0xE9 needs two bytes, 0xC0 | 3 and 0x80 |
// 0x29, that is C3 A9.
void append_utf8(std::string& out, unsigned long cp)
{
    // Zero, surrogates and values past the Unicode range become the replacement character, which
    // keeps the output valid and free of NUL bytes.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Keeps the length, so a position in the result is the same position in the input; html_to_text
// relies on that.
std::string lower_ascii(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// The first pass drops tags and decodes entities, the second collapses blanks. Decoded text is not
// scanned again, so an escaped less-than sign stays visible text and never starts a tag.
std::string html_to_text(std::string_view html)
{
    std::string text;
    text.reserve(html.size());
    const std::string lower = lower_ascii(html);
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            const auto close = html.find('>', i);
            if (close == std::string_view::npos) break; // an unclosed tag hides the rest
            // Script and style elements carry no readable text.
            bool skipped = false;
            for (const char* el : {"script", "style"}) {
                const std::string open = std::string("<") + el;
                if (lower.compare(i, open.size(), open) != 0) continue;
                const char after = i + open.size() < lower.size() ? lower[i + open.size()] : '>';
                if (after != '>' && after != '/' && !std::isspace(static_cast<unsigned char>(after))) continue;
                const auto end = lower.find(std::string("</") + el, close);
                const auto end_close = end == std::string::npos ? std::string::npos : lower.find('>', end);
                i = end_close == std::string::npos ? html.size() : end_close + 1;
                skipped = true;
                break;
            }
            if (skipped) continue;
            const std::string_view tag = std::string_view(lower).substr(i, close - i);
            // These tags leave a blank so that the words around them stay apart; others vanish
            // without one, so inline markup inside a word does not split it.
            if (tag.rfind("<br", 0) == 0 || tag.rfind("<p", 0) == 0 || tag.rfind("</p", 0) == 0
                || tag.rfind("<li", 0) == 0 || tag.rfind("<div", 0) == 0)
                text += ' ';
            i = close + 1;
            continue;
        }
        if (c == '&') {
            const auto semi = html.find(';', i);
            // The limit keeps a stray ampersand from pairing with a distant semicolon. Longer or
            // unknown names fall through and stay as written.
            if (semi != std::string_view::npos && semi - i <= 10) {
                const std::string name = std::string(html.substr(i + 1, semi - i - 1));
                bool done = true;
                if (name == "amp") text += '&';
                else if (name == "lt") text += '<';
                else if (name == "gt") text += '>';
                else if (name == "quot") text += '"';
                else if (name == "apos" || name == "#39") text += '\'';
                else if (name == "nbsp") text += ' ';
                else if (name.size() > 1 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    char* end = nullptr;
                    const unsigned long cp = std::strtoul(name.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
                    if (end && *end == '\0') append_utf8(text, cp);
                    else done = false;
                } else {
                    done = false;
                }
                if (done) {
                    i = semi + 1;
                    continue;
                }
            }
        }
        text += c;
        ++i;
    }
    // Collapse white space (line breaks included) into single blanks.
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += ch;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// An environment variable set to nothing counts as unset. Slashes are cut from whichever value
// wins, the fallback included.
std::string base_address(const std::string& option, const char* env_name, const std::string& fallback)
{
    std::string value = option;
    if (value.empty()) {
        if (const char* env = std::getenv(env_name)) value = env;
    }
    if (value.empty()) value = fallback;
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

} // namespace gen
