// music_shortlist.csv and music_shortlist_cli.txt: the tracks worth a look
// first, each with a ready ffmpeg line.
#include "writers/writers.h"

#include "analysis/shell_quote.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/text.h"

#include <algorithm>
#include <filesystem>

namespace gen {

// Picks the shortlisted tracks and renders them as CSV and as a commented list of shell commands.
// Favourites come first in input order, followed by at most `best` scored tracks, highest first;
// rejected tracks and unscored non-favourites drop out. The result points into `rows`, so that
// vector must outlive it and stay unmodified while either renderer runs. Both renderers take their
// ffmpeg line from the same argument builder.
std::vector<const ExportRow*> shortlist_rows(const std::vector<ExportRow>& rows, std::size_t best)
{
    std::vector<const ExportRow*> out, scored;
    for (const auto& row : rows) {
        if (row.curation == "favorite")
            out.push_back(&row);
        else if (row.curation != "reject" && (row.profile_score || row.number("quality_score")))
            scored.push_back(&row);
    }
    auto score = [](const ExportRow* r) { return r->profile_score ? *r->profile_score : r->number("quality_score").value_or(0); };
    // A stable sort keeps input order among equal scores: with 70, 90, 90 and `best` = 2, the two
    // 90s stay in their original order and the 70 is cut.
    std::stable_sort(scored.begin(), scored.end(), [&](const ExportRow* a, const ExportRow* b) { return score(a) > score(b); });
    if (scored.size() > best)
        scored.resize(best);
    out.insert(out.end(), scored.begin(), scored.end());
    return out;
}

// Returns separate, unquoted arguments; the renderers quote them through shell_command_line and
// skip this call when local_path is empty.
std::vector<std::string> shortlist_command(const ExportRow& row)
{
    const std::string path = row.cell("local_path");
    std::filesystem::path p = vel::path_from_utf8(path);
    std::string stem = vel::path_to_utf8(p.stem());
    if (stem.empty())
        stem = "track";
    // A leading dash would make ffmpeg read the name as an option. For "music/-intro.mp3" the
    // input stays as it is, but the output becomes "./-intro_ready.wav".
    if (stem[0] == '-')
        stem = "./" + stem;
    const std::string input = (!path.empty() && path[0] == '-') ? "./" + path : path;
    return {"ffmpeg", "-hide_banner", "-i", input, "-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar", "48000",
            "-c:a", "pcm_s16le", stem + "_ready.wav"};
}

std::string render_shortlist_csv(const std::vector<const ExportRow*>& rows)
{
    std::string out = "rank,reason,title,creator,quality_score,quality_signal,duration,license,license_risk,attribution,local_path,page_url,ffmpeg_command\r\n";
    int rank = 0;
    for (const ExportRow* row : rows) {
        // The order must match the header above, one cell for each of its 13 names. The rank runs
        // on from the favourites into the scored tracks.
        std::vector<std::string> cells = {
            std::to_string(++rank),
            row->curation == "favorite" ? "favorite" : "top score",
            row->cell("title"),
            row->cell("creator"),
            row->profile_score ? vel::format_fixed(*row->profile_score, 1) : row->cell("quality_score"),
            row->quality_label,
            row->cell("duration"),
            row->cell("license"),
            row->license_label,
            row->attribution,
            row->cell("local_path"),
            row->cell("page_url"),
            row->cell("local_path").empty() ? std::string() : shell_command_line(shortlist_command(*row)),
        };
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i)
                out += ',';
            out += csv_cell(cells[i]);
        }
        out += "\r\n";
    }
    return out;
}

std::string render_shortlist_cli(const std::vector<const ExportRow*>& rows, const ExportContext& ctx)
{
    // A line break inside a title, creator or attribution would end the # comment and leave the
    // rest to the shell as a command, so breaks become spaces.
    auto one_line = [](const std::string& s) { return vel::replace_all(vel::replace_all(vel::sanitize_utf8(s), "\r", " "), "\n", " "); };
    std::string out = "# Velmora shortlist (" + ctx.generated_at + "): favourites and the best-scored tracks.\n";
    out += "# Each command writes a loudness-normalised 48 kHz WAV for editing.\n";
    out += "# Run the commands from the working folder:\n";
    // Relative local_path values in the commands resolve only from this folder, so the change of
    // folder precedes them.
    out += "cd " + shell_quote(vel::path_to_utf8(ctx.root)) + "\n\n";
    for (const ExportRow* row : rows) {
        const std::string title = row->cell("title").empty() ? "Untitled" : row->cell("title");
        out += "# " + one_line(title);
        if (!row->cell("creator").empty())
            out += " - " + one_line(row->cell("creator"));
        out += " [" + std::string(row->curation == "favorite" ? "favorite" : "top score");
        if (row->profile_score)
            out += ", score " + vel::format_fixed(*row->profile_score, 0);
        out += "]\n";
        if (!row->attribution.empty())
            out += "# " + one_line(row->attribution) + "\n";
        if (row->cell("local_path").empty())
            out += "# (no local file)\n\n";
        else
            out += shell_command_line(shortlist_command(*row)) + "\n\n";
    }
    return out;
}

} // namespace gen
