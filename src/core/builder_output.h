#pragma once
// What the generator prints, as the application reads it: raw output bytes
// become whole lines, and lines become the progress shown in the status
// line while a run goes on.

#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Cuts output bytes into lines. CR LF, a lone CR and a lone LF each end one
// line, also when a chunk ends between the CR and the LF; a line still open
// at the end of a chunk waits for the next one, so a character split across
// two reads arrives whole. Invalid UTF-8 becomes U+FFFD.
class BuilderOutputLines {
public:
    // Appends the lines `bytes` completes to `out` (without line ends).
    void feed(std::string_view bytes, std::vector<std::string>& out);
    // The end of the output: the open line, if any, is complete now.
    void finish(std::vector<std::string>& out);
    // Bytes of the line still open.
    std::size_t pending() const { return partial_.size(); }

private:
    void complete_line(std::string_view bytes, std::vector<std::string>& out);

    std::string partial_;
    bool after_cr_ = false;
};

// What a run was started with, as the status line shows it.
struct BuilderContext {
    std::string profile; // the profile's label
    std::string query;   // the query, or "-"
    std::string target;  // the catalog size asked for, or "?"
};

// The value after the first occurrence of each flag of `args`; a rebuild
// gives the label of "custom", "-" and "?".
BuilderContext builder_context_from_args(const std::vector<std::string>& args, std::string_view lang);

// The status of the run being shown.
struct BuilderStatus {
    bool active = false;
    bool blink = false;
    int found = 0;       // "accepted new track:" lines of this run
    std::string detail;  // latest progress detail
    BuilderContext context;
};

// Resets `status` for a run started with `args` (active, found 0, detail
// "Starting...").
void start_builder_status(BuilderStatus& status, const std::vector<std::string>& args, std::string_view lang);

// Takes one output line into the status; true when the detail or the count
// changed. Prefixes match in any letter case (full case folding); counts and
// titles keep theirs. Texts are cut by characters, never inside one.
bool update_builder_status_from_line(BuilderStatus& status, std::string_view line, std::string_view lang);

// The running message (builder_running_detail) for the status line.
std::string builder_running_text(const BuilderStatus& status, std::string_view lang);

// The command as the application log shows it: "> " and the elements joined
// by blanks, each element holding a blank in double quotes.
std::string builder_command_line(const std::vector<std::string>& command);

// The time limit of a time-limited run: never below 5 seconds.
int builder_time_limit_ms(double timeout_seconds, double minimum_seconds = 5.0);

// True for the rebuild form (regenerate the outputs, no search).
bool is_rebuild_args(const std::vector<std::string>& args);

} // namespace vel
