/*
 * Output of a run passes through two stages. BuilderOutputLines cuts the bytes into lines,
 * carrying an unfinished line in partial_ and a CR at a chunk's end in after_cr_ from one feed to
 * the next, until finish hands out the rest. A BuilderStatus is then reset by
 * start_builder_status, changed line by line by update_builder_status_from_line and turned into
 * text by builder_running_text. The reset has to come first, because updates touch only the count
 * and the detail. The remaining functions deal with the command, its arguments and its time limit.
 */
#include "core/builder_output.h"

#include "core/messages.h"
#include "core/search_args.h"
#include "core/text.h"

#include <algorithm>

namespace vel {

// ---- lines ----

void BuilderOutputLines::complete_line(std::string_view bytes, std::vector<std::string>& out)
{
    // With nothing carried over, the line is taken straight from the chunk. UTF-8 is checked only
    // on whole lines, since half a character at a chunk's end would look invalid.
    if (partial_.empty()) {
        out.push_back(is_valid_utf8(bytes) ? std::string(bytes) : sanitize_utf8(bytes));
        return;
    }
    partial_.append(bytes);
    out.push_back(is_valid_utf8(partial_) ? std::move(partial_) : sanitize_utf8(partial_));
    // A moved-from string has unspecified contents, and the next call depends on partial_ being
    // empty.
    partial_.clear();
}

// Feeding "a\r" and then "\nb\n" gives "a" and "b": the first call delivers "a" and sets
// after_cr_, the second skips the LF, which would otherwise add an empty line. Real blank lines
// are kept, so "\n\n" gives two empty strings.
void BuilderOutputLines::feed(std::string_view bytes, std::vector<std::string>& out)
{
    std::size_t pos = 0;
    // A CR at the end of the last chunk ended its line; an LF right after
    // belongs to it.
    if (after_cr_ && !bytes.empty()) {
        if (bytes[0] == '\n')
            pos = 1;
        after_cr_ = false;
    }
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            partial_.append(bytes.substr(pos));
            return;
        }
        complete_line(bytes.substr(pos, end - pos), out);
        pos = end + 1;
        if (bytes[end] == '\r') {
            if (pos < bytes.size()) {
                if (bytes[pos] == '\n')
                    ++pos;
            } else {
                // The line has been delivered already, without waiting to see whether an LF
                // follows, so progress ended by a lone CR appears at once.
                after_cr_ = true;
            }
        }
    }
}

// Output that ended with a line end adds no extra empty line. Both fields are reset, so the object
// can take another stream.
void BuilderOutputLines::finish(std::vector<std::string>& out)
{
    after_cr_ = false;
    if (partial_.empty())
        return;
    // The empty view adds nothing; the open line just goes through the same UTF-8 check as the
    // others.
    complete_line({}, out);
}

// ---- status ----

namespace {

// The value after the first occurrence of `flag`; empty when absent or last.
std::string value_after(const std::vector<std::string>& args, std::string_view flag)
{
    const auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end())
        return {};
    return *(it + 1);
}

bool is_ascii(std::string_view text)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full case folding; for ASCII that is lower-casing, which most output lines
// are, and ICU is left for the rest.
std::string folded(std::string_view text)
{
    if (!is_ascii(text))
        return case_fold(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string after_first_colon(std::string_view line)
{
    // Only the first colon counts: "x: a: b" gives "a: b".
    const auto colon = line.find(':');
    return colon == std::string_view::npos ? std::string() : trim(line.substr(colon + 1));
}

// Lower case, because they are looked for in the folded line, and anywhere in it: "Searching"
// matches "search".
constexpr std::string_view PROGRESS_WORDS[] = {"download", "cache",    "query",    "search",  "source",
                                               "track",    "candidate", "accepted", "rejected"};

} // namespace

BuilderContext builder_context_from_args(const std::vector<std::string>& args, std::string_view lang)
{
    BuilderContext context;
    context.profile = search_profile_label(value_after(args, "--search-profile"), lang);
    // Trimmed before the test, so a query of blanks alone counts as none.
    context.query = trim(value_after(args, "--extra-query"));
    if (context.query.empty())
        context.query = message(lang, "builder_query_none");
    context.target = value_after(args, "--max-tracks");
    if (context.target.empty())
        context.target = "?";
    return context;
}

void start_builder_status(BuilderStatus& status, const std::vector<std::string>& args, std::string_view lang)
{
    status.context = builder_context_from_args(args, lang);
    status.active = true;
    status.blink = false;
    status.found = 0;
    status.detail = message(lang, "builder_detail_start");
}

// The fixed prefixes are tested before the general words. Otherwise "Candidate metadata rows: 5"
// would match "candidate" and be shown as it stands, and an accepted track would not be counted.
bool update_builder_status_from_line(BuilderStatus& status, std::string_view raw_line, std::string_view lang)
{
    const std::string line = trim(raw_line);
    if (line.empty())
        return false;
    // Used for matching only. Positions and texts come from line, since full folding can change
    // the length, as when "ß" becomes "ss".
    const std::string fold = folded(line);
    std::string detail;
    if (fold.starts_with("candidate metadata rows:")) {
        detail = message(lang, "builder_detail_candidates", {{"count", after_first_colon(line)}});
    } else if (fold.starts_with("cached usable tracks:")) {
        detail = message(lang, "builder_detail_cached", {{"count", after_first_colon(line)}});
    } else if (fold.starts_with("accepted new track:")) {
        ++status.found;
        // The title follows the first " - ": "Accepted new track: A - B - C" gives "B - C".
        // Without a dash it is whatever follows the colon.
        const auto dash = line.find(" - ");
        const std::string title = dash != std::string::npos ? trim(std::string_view(line).substr(dash + 3))
                                                            : after_first_colon(line);
        status.detail = message(lang, "builder_detail_accepted", {{"title", utf8_substr(title, 0, 120)}});
        // Reported as a change even if the detail is the same as before, because the count has
        // grown.
        return true;
    } else if (fold.starts_with("final tracks:") || fold.starts_with("new tracks:")
               || fold.starts_with("known tracks:")) {
        detail = message(lang, "builder_detail_final", {{"detail", line}});
    } else if (std::any_of(std::begin(PROGRESS_WORDS), std::end(PROGRESS_WORDS),
                           [&fold](std::string_view word) { return fold.find(word) != std::string::npos; })) {
        detail = utf8_substr(line, 0, 160);
    } else {
        return false;
    }
    // A repeated detail is no change, so the caller can leave the status line alone.
    if (detail == status.detail)
        return false;
    status.detail = std::move(detail);
    return true;
}

std::string builder_running_text(const BuilderStatus& status, std::string_view lang)
{
    // The fallbacks cover a status whose context was never filled in.
    const BuilderContext& c = status.context;
    return message(lang, "builder_running_detail",
                   {{"profile", c.profile.empty() ? std::string("-") : c.profile},
                    {"query", c.query.empty() ? std::string("-") : c.query},
                    {"target", c.target.empty() ? std::string("?") : c.target},
                    {"found", status.found},
                    {"detail", status.detail}});
}

std::string builder_command_line(const std::vector<std::string>& command)
{
    std::string line = ">";
    for (const std::string& element : command) {
        line += ' ';
        if (element.find(' ') != std::string::npos)
            line += '"' + element + '"';
        else
            line += element;
    }
    return line;
}

int builder_time_limit_ms(double timeout_seconds, double minimum_seconds)
{
    // The minimum wins over small, zero and negative limits: 3 becomes 5 and gives 5000 ms, while
    // 90 gives 90000. The cap of 2.0e6 seconds gives 2,000,000,000 ms, which still fits a 32-bit
    // int.
    const double seconds = std::max(minimum_seconds, timeout_seconds);
    // A goal search runs for minutes; nothing sensible lasts 24 days.
    return static_cast<int>(std::min(seconds, 2.0e6) * 1000.0);
}

bool is_rebuild_args(const std::vector<std::string>& args)
{
    // The whole element has to be equal; its position among the arguments does not matter.
    return std::find(args.begin(), args.end(), "--reuse-json") != args.end();
}

} // namespace vel
