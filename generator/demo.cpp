/*
 * Makes a set of synthetic tracks with ffmpeg and enters them in the catalog. Each track is
 * described by a pure function of its index, rendered into a staging folder, analysed and turned
 * into a record. Only when all of them are ready does one commit merge the records and move the
 * files into place, after which the outputs are written from the committed document. The merge
 * matches records by their identity aliases, so a repeated run updates known tracks instead of
 * adding them again. Helpers report trouble by throwing, and run_demo turns that into a message
 * and an exit code.
 */
#include "demo.h"

#include "analyze_track.h"
#include "core/atomic_file.h"
#include "core/catalog_file.h"
#include "core/ffmpeg_tools.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "analysis/fingerprint.h"
#include "housekeeping.h"
#include "rebuild.h"
#include "sources/licence.h"
#include "sources/source.h"
#include "stop_signal.h"
#include "writers/outputs.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace gen {
namespace {

// Builds the numbers for filter expressions and ffmpeg arguments with a fixed count of decimals,
// so no exponent form can turn up in them.
std::string num(double v, int decimals = 3) { return vel::format_fixed(v, decimals); }

constexpr const char* DEMO_LICENSE = "CC0 1.0";
constexpr const char* DEMO_LICENSE_URL = "https://creativecommons.org/publicdomain/zero/1.0/";
constexpr const char* DEMO_SOURCE = "Velmora demo";
const LicenceVerdict DEMO_LICENCE{true, DEMO_LICENSE, DEMO_LICENSE_URL, {}, false};

// Fields the application writes into records; a regenerated record keeps them.
const std::set<std::string>& app_owned_fields()
{
    // Fresh demo records carry is_new and added_at themselves; being listed here keeps a repeated
    // run from marking known tracks as new or changing when they were added.
    static const std::set<std::string> fields = {
        "curation_status", "license_review_status", "license_reviewed_at", "is_new", "seen_at", "added_at",
        "original_source_path", "compression", "compression_status", "compression_method", "compression_original_path",
        "compression_original_bytes", "compression_compressed_bytes", "compression_ratio", "compression_compressed_path",
    };
    return fields;
}

// Runs ffmpeg to its end and throws unless it succeeds. The arguments go over as a list without a
// shell, so parentheses and bars in the filter expressions need no shell quoting.
void run_ffmpeg(const std::filesystem::path& ffmpeg, const QStringList& args)
{
    QProcess proc;
    proc.start(QString::fromStdString(vel::path_to_utf8(ffmpeg)), args);
    if (!proc.waitForStarted(15000))
        throw std::runtime_error("cannot start ffmpeg (" + vel::path_to_utf8(ffmpeg) + ")");
    // Closes the child's standard input, so it cannot sit waiting for something to be typed.
    proc.closeWriteChannel();
    if (!proc.waitForFinished(120000)) {
        // After the kill a short wait lets the process end before the QProcess object is
        // destroyed.
        proc.kill();
        proc.waitForFinished(2000);
        throw std::runtime_error("ffmpeg took too long to make a demo track");
    }
    // Both tests are needed, because the exit code means nothing when the process crashed.
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        throw std::runtime_error("ffmpeg could not make a demo track: " +
                                 vel::trim(vel::sanitize_utf8(proc.readAllStandardError().toStdString())));
}

} // namespace

// Expects an index from 0. The low part picks one of eight kinds and the rest the round: index 9
// is kind 1 in round 1, with pitch factor 1.122, a length of 10 + 48 % 7 = 16 s and the suffix
// "(variation 2)". The same index must keep giving the same slug, since file name and track id are
// built from it.
DemoTrack demo_track(int index)
{
    const int variant = index / 8;
    // Each round adds two of the twelve semitones of an octave, so round 6 has exactly doubled the
    // frequencies.
    const double m = std::pow(2.0, (2.0 * variant) / 12.0); // a whole tone higher per round
    const double len = 10.0 + static_cast<double>((index * 5 + variant * 3) % 7); // 10..16 s
    const std::string suffix = variant ? " (variation " + std::to_string(variant + 1) + ")" : "";
    // Moves a base frequency to the pitch of this round: 220 Hz becomes 246.942 in round 1.
    auto f = [&](double hz) { return num(hz * m, 3); };
    DemoTrack t;
    t.duration = len;
    switch (index % 8) {
    case 0:
        // The closing fade starts as long before the end as it lasts, 3 s here, so it reaches
        // silence on the last sample. The other kinds with a closing fade follow the same pattern.
        t = {"calm_sine", "Calm Sine at " + num(220 * m, 0) + " Hz" + suffix, "Velmora Demo Ensemble",
             {"tone", "calm", "sine"}, "A single soft sine tone that fades in and out.", len,
             "sine=frequency=" + f(220) + ":sample_rate=44100:duration=" + num(len), 
             "volume=0.5,afade=t=in:d=1.5,afade=t=out:st=" + num(len - 3) + ":d=3", 1};
        break;
    case 1:
        // The bar separates the expressions for the left and right channel. Their weights differ,
        // which makes the chord stereo, but both add up to 0.6, so the level stays well below full
        // scale.
        t = {"major_chord", "Major Chord in C" + suffix, "Velmora Demo Ensemble", {"chord", "ambient", "pad"},
             "A sustained C major triad with a slow swell.", len,
             "aevalsrc=exprs=(0.2*sin(2*PI*" + f(261.63) + "*t)+0.2*sin(2*PI*" + f(329.63) + "*t)+0.2*sin(2*PI*" + f(392.0) +
                 "*t))*(0.8+0.2*sin(2*PI*0.5*t))|(0.2*sin(2*PI*" + f(261.63) + "*t)+0.15*sin(2*PI*" + f(329.63) +
                 "*t)+0.25*sin(2*PI*" + f(392.0) + "*t))*(0.8+0.2*sin(2*PI*0.5*t)):s=44100:d=" + num(len),
             "afade=t=out:st=" + num(len - 2) + ":d=2", 2};
        break;
    case 2:
        // The seed depends on the index, so each round has its own noise while a repeated run
        // makes the same one: index 2 uses seed 9, index 10 uses 17.
        t = {"white_noise", "White Noise Bed" + suffix, "Field Noise Unit", {"noise", "texture"},
             "Broadband white noise.", len,
             "anoisesrc=color=white:amplitude=0.25:sample_rate=44100:seed=" + std::to_string(7 + index) + ":duration=" + num(len),
             "", 1};
        break;
    case 3: {
        // Two seconds holding whole periods of every component, repeated: a seamless loop.
        const double base = std::round(110 * m / 0.5) * 0.5; // whole periods in 2 s
        // The phrase plays once before its repeats, hence the minus one. At index 3 the length is
        // 11 s: 5.5 rounds to 6 passes, so 5 repeats and a duration of 12 s. The aloop size of
        // 88200 is 2 s at 44100 samples per second.
        const int repeats = std::max(1, static_cast<int>(std::round(len / 2.0)) - 1);
        t = {"seamless_loop", "Seamless Pad Loop" + suffix, "Loop Workshop", {"loop", "seamless", "pad"},
             "A two-second pad phrase looped without a gap.", 2.0 * (repeats + 1),
             "aevalsrc=exprs=0.25*sin(2*PI*" + num(base * 2, 1) + "*t)*(0.6+0.4*sin(2*PI*1*t))+0.18*sin(2*PI*" +
                 num(base * 3, 1) + "*t)+0.1*sin(2*PI*" + num(base * 4, 1) + "*t)*(0.5+0.5*sin(2*PI*0.5*t)):s=44100:d=2,aloop=loop=" +
                 std::to_string(repeats) + ":size=88200",
             "", 1};
        break;
    }
    case 4:
        // The low-pass takes off the hiss above 2500 Hz; the seed again follows the index, from a
        // different starting number.
        t = {"pink_rain", "Soft Pink Noise Rain" + suffix, "Field Noise Unit", {"rain", "ambient", "noise"},
             "Pink noise, low-passed like distant rain.", len,
             "anoisesrc=color=pink:amplitude=0.35:sample_rate=44100:seed=" + std::to_string(11 + index) + ":duration=" + num(len),
             "lowpass=f=2500,afade=t=in:d=1", 1};
        break;
    case 5:
        // The floor term steps through 0 to 3, one step each quarter second, and picks 220, 261.6,
        // 329.6 and 440 Hz in the first round. The decay restarts with every step, which gives the
        // plucked sound. Commas inside the expression carry a backslash, because a bare one would
        // end the filter.
        t = {"minor_arpeggio", "Arpeggio in A Minor" + suffix, "Demo Synth Lab", {"arpeggio", "melody", "piano"},
             "Plucked notes climbing an A minor chord.", len,
             "aevalsrc=exprs=0.35*exp(-6*mod(t\\,0.25))*sin(2*PI*t*" + f(220) +
                 "*if(eq(floor(mod(t*4\\,4))\\,0)\\,1\\,if(eq(floor(mod(t*4\\,4))\\,1)\\,1.1892\\,if(eq(floor(mod(t*4\\,4))\\,2)\\,1.4983\\,2)))):s=44100:d=" +
                 num(len),
             "afade=t=out:st=" + num(len - 1.5) + ":d=1.5", 1};
        break;
    case 6:
        // 55 and 82.5 Hz stand 3 to 2, a perfect fifth. The 0.2 Hz term makes the upper note swell
        // once every 5 s.
        t = {"deep_drone", "Deep Drone" + suffix, "Velmora Demo Ensemble", {"drone", "dark", "ambient"},
             "Low fifths that breathe slowly.", len,
             "aevalsrc=exprs=0.3*sin(2*PI*" + f(55) + "*t)+0.2*sin(2*PI*" + f(82.5) +
                 "*t)*(0.5+0.5*sin(2*PI*0.2*t))+0.05*sin(2*PI*" + f(165) + "*t):s=44100:d=" + num(len),
             "afade=t=in:d=2,afade=t=out:st=" + num(len - 2) + ":d=2", 1};
        break;
    default:
        // The kick decays from every half second and the hats from a quarter second later, because
        // of the shift inside mod. The random value from 0 to 1 is stretched to -1 to 1 for noise
        // around zero. The blip sounds for the first 0.125 s of every 2 s, and it alone follows
        // the pitch of the round.
        t = {"pulse_beat", "Bright Pulse Beat" + suffix, "Demo Synth Lab", {"beat", "electronic", "pulse"},
             "A kick every half second, hats between, a bright blip on each bar.", len,
             "aevalsrc=exprs=0.6*sin(2*PI*60*t)*exp(-18*mod(t\\,0.5))+0.12*(2*random(0)-1)*exp(-60*mod(t+0.25\\,0.5))+0.15*sin(2*PI*" +
                 f(880) + "*t)*lt(mod(t\\,2)\\,0.125):s=44100:d=" + num(len),
             "", 1};
        break;
    }
    return t;
}

// Merges the array of fresh records into the document and returns how many were appended. The
// optional list receives their positions in the fresh array, not in the catalog. A document
// without a records array is given an empty one.
int merge_generated_records(vel::Json& document, const vel::Json& fresh, std::vector<std::size_t>* added_positions)
{
    if (added_positions)
        added_positions->clear();
    if (!document.contains("records") || !document["records"].is_array())
        document["records"] = vel::Json::array();
    vel::Json& records = document["records"];
    std::unordered_map<std::string, std::size_t> by_alias;
    // Maps every alias to a position in the array. emplace keeps the first entry, so when two
    // stored records share an alias the earlier one is updated.
    for (std::size_t i = 0; i < records.size(); ++i)
        for (const auto& alias : vel::record_identity_aliases(records[i]))
            by_alias.emplace(alias, i);
    int added = 0;
    for (std::size_t position = 0; position < fresh.size(); ++position) {
        const vel::Json& record = fresh[position];
        std::optional<std::size_t> known;
        // The first alias that is known decides which stored record is meant; the remaining ones
        // are not looked up.
        for (const auto& alias : vel::record_identity_aliases(record)) {
            if (auto it = by_alias.find(alias); it != by_alias.end()) {
                known = it->second;
                break;
            }
        }
        if (!known) {
            records.push_back(record);
            // Registering the new aliases makes a later duplicate within the same batch update
            // this record instead of being appended. Positions are stored rather than pointers,
            // because push_back may move the array.
            for (const auto& alias : vel::record_identity_aliases(record))
                by_alias.emplace(alias, records.size() - 1);
            ++added;
            if (added_positions)
                added_positions->push_back(position);
            continue;
        }
        vel::Json& stored = records[*known];
        const bool compressed = !vel::trim(vel::string_field(stored, "compression_status")).empty();
        // Only keys of the fresh record are written, so anything else in the stored record stays
        // as it is.
        for (const auto& [key, value] : record.items()) {
            // A protected key is skipped only if the stored record has it; when it is missing the
            // fresh value is taken. A stored is_new of false thus survives the true that each demo
            // record brings.
            if (app_owned_fields().count(key) && stored.contains(key))
                continue;
            // A compressed file is the application's: its path and size stay.
            if (compressed && (key == "local_path" || key == "size_mb" || key == "bit_rate"))
                continue;
            stored[key] = value;
        }
    }
    return added;
}

// Returns 0 on success, 2 when ffmpeg is not found, 1 on other failures and the stop code after a
// signal. Without a demo count n is 0: no track is made, but the merge and the outputs still run.
int run_demo(const GeneratorOptions& options)
{
    const vel::Paths& p = vel::paths();
    const int n = options.demo.value_or(0);
    const auto ffmpeg = vel::find_ffmpeg();
    if (!ffmpeg) {
        std::fprintf(stderr, "velmora-catalog: ffmpeg not found (needed to make the demo tracks)\n");
        return 2;
    }
    std::error_code ec;
    // The new tracks join the groups the catalog has; nothing is renumbered.
    FingerprintIndex groups;
    std::unordered_map<std::string, std::string> stored_groups; // alias -> group of a stored record
    // A broken catalog stops the run before any work.
    if (std::filesystem::exists(p.catalog, ec)) {
        std::string err;
        const auto raw = vel::read_file_bytes(p.catalog, &err);
        // After this, err holds the read or parse message, the complaint about the shape, or a
        // general text if the parser gave none. An empty err means that parsed has a value, which
        // the code below relies on.
        const auto parsed = raw ? vel::parse_json_fast(*raw, &err) : std::nullopt;
        if (parsed)
            err = catalog_shape_error(*parsed);
        else if (err.empty())
            err = "not valid JSON";
        if (!err.empty()) {
            std::fprintf(stderr, "velmora-catalog: cannot use the catalog %s: %s\n", vel::path_to_utf8(p.catalog).c_str(), err.c_str());
            return 1;
        }
        const vel::Json& stored = vel::field(*parsed, "records");
        // The index must know the stored groups before the first group_for call, so that new
        // tracks can be matched with them.
        groups.add_grouped(stored);
        for (const auto& r : stored)
            if (const std::string g = vel::trim(vel::string_field(r, "fingerprint_group")); !g.empty())
                for (const auto& alias : vel::record_identity_aliases(r))
                    stored_groups.emplace(alias, g);
    }

    std::filesystem::create_directories(p.tracks_dir, ec);
    if (ec) {
        std::fprintf(stderr, "velmora-catalog: cannot create %s: %s\n", vel::path_to_utf8(p.tracks_dir).c_str(), ec.message().c_str());
        return 1;
    }

    remove_leftovers(p);
    if (options.verbose)
        std::printf("candidate metadata rows: %d\n", n);
    // A run of 8 numbers its tracks from 01, a run of 120 from 001. The width goes into both the
    // file name and the track id.
    const int digits = n >= 100 ? 3 : 2;
    vel::Json fresh = vel::Json::array();
    std::vector<std::filesystem::path> staged; // per fresh record
    const std::string now = vel::local_now_text();
    try {
        // Done inside the try block, so a failure to repair is reported like any other demo
        // failure.
        repair_outputs_if_needed(p, [&](const std::string& line) {
            if (options.verbose)
                std::printf("%s\n", line.c_str());
        });
        // The tracks are made where no other run can see them; they take
        // their final names only inside the locked merge, so a run that fails
        // never touches a file another run's records point at.
        StagingDir staging(p.tracks_dir);
        for (int i = 0; i < n; ++i) {
            // Leaving the loop is enough, because the check after it ends the run before anything
            // is merged.
            if (stop_requested())
                break;
            const DemoTrack t = demo_track(i);
            // Zero-padded to the width of the largest number.
            std::string number = std::to_string(i + 1);
            if (static_cast<int>(number.size()) < digits)
                number.insert(0, std::size_t(digits) - number.size(), '0');
            // Number and slug come from the index alone, so a repeated run of the same width
            // arrives at the same name.
            const std::string file_name = "demo_" + std::string(number) + "_" + t.slug + ".flac";
            const std::filesystem::path target = p.tracks_dir / file_name;
            const std::filesystem::path temp = staging.file(target);
            // The output format is given by name further down, so ffmpeg need not derive it from
            // the temporary file's name.
            QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"), QStringLiteral("error"),
                                QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                vel::qs(t.source)};
            // White noise, loop and beat have no filter, so the option is left out for them.
            if (!t.filter.empty())
                args << QStringLiteral("-af") << vel::qs(t.filter);
            args << QStringLiteral("-t") << vel::qs(num(t.duration)) << QStringLiteral("-ac") << QString::number(t.channels)
                 << QStringLiteral("-metadata") << vel::qs("title=" + t.title) << QStringLiteral("-metadata")
                 << vel::qs("artist=" + t.creator) << QStringLiteral("-c:a") << QStringLiteral("flac") << QStringLiteral("-f")
                 << QStringLiteral("flac") << vel::qs(vel::path_to_utf8(temp));
            run_ffmpeg(*ffmpeg, args);
            vel::fault_point("demo track made");

            const std::string local_path = "assets/music_cache/tracks/" + file_name;
            // Filled before the analysis, which reads title, keywords and description for the
            // music direction and local_path for the video command. Both paths name the final
            // place, although the file still lies in the staging folder.
            vel::Json record = {
                {"track_id", "demo-" + std::string(number) + "-" + t.slug},
                {"title", t.title},
                {"creator", t.creator},
                {"source", DEMO_SOURCE},
                {"page_url", ""},
                {"download_url", vel::file_url(target)},
                {"local_path", local_path},
                {"keywords", t.keywords},
                {"description", t.description},
                {"license", DEMO_LICENSE},
                {"license_url", DEMO_LICENSE_URL},
                {"license_notice", licence_notice(DEMO_LICENCE, t.title, t.creator, DEMO_SOURCE, "")},
                {"is_new", true},
                {"added_at", now},
                {"downloaded_at", now},
            };
            // The ffmpeg already found is handed on; ffprobe stays empty, so the analysis looks
            // for it itself.
            AnalysisOptions aopts;
            aopts.min_duration = options.min_duration;
            aopts.loopable_min_duration = options.loopable_min_duration;
            aopts.ffmpeg = *ffmpeg;
            const vel::Json analysis = analyze_local_file(temp, record, aopts);
            // One failed analysis gives up the whole run. The catalog is still untouched at this
            // point.
            if (analysis.value("analysis_status", "") == "failed")
                throw std::runtime_error("analysis of " + file_name + " failed: " + analysis.value("analysis_error", ""));
            for (const auto& [key, value] : analysis.items())
                record[key] = value;
            // A track the catalog holds keeps its group; a new one joins or starts one.
            std::string group;
            // The first alias with a stored group decides; the check for an empty group keeps
            // later aliases from replacing it.
            for (const auto& alias : vel::record_identity_aliases(record))
                if (const auto it = stored_groups.find(alias); it != stored_groups.end() && group.empty())
                    group = it->second;
            if (!group.empty())
                record["fingerprint_group"] = group;
            // The stored group is already in the record when the index sees it. A group the index
            // returns is written last and so has the final word; an empty answer leaves the record
            // as it was.
            if (const std::string g = groups.group_for(record); !g.empty())
                record["fingerprint_group"] = g;
            if (options.verbose)
                std::printf("analysed demo track %s: %s - %s\n", number.c_str(), t.creator.c_str(), one_line(t.title).c_str());
            // Both lists grow together, so fresh[i] and staged[i] always belong to the same track.
            // The placing step below depends on it.
            fresh.push_back(std::move(record));
            staged.push_back(temp);
        }

        if (stop_requested()) {
            // Nothing was merged: the staged tracks go with their folder.
            std::fprintf(stderr, "velmora-catalog: stopped by a signal; no demo track was added\n");
            return stopped_exit_code();
        }
        // These live outside the commit because its callback fills them by reference and the
        // reports afterwards read them.
        int added = 0;
        std::size_t usable = 0;
        std::vector<std::size_t> added_positions;
        std::size_t total = 0;
        std::vector<std::filesystem::path> placed_new; // final files that did not exist before
        vel::CatalogCommitOptions commit_options;
        commit_options.create = true;
        commit_options.digests = true;
        commit_options.keep_document = true;
        // The records were not written: files this run put where nothing
        // stood before are nobody's (checked under the lock), so they go.
        commit_options.write_failed = [&] {
            // Only files listed as newly placed are removed, so one that stood there before the
            // run is left in place. Errors go into ec and are ignored, since the write has already
            // failed.
            for (const auto& f : placed_new)
                std::filesystem::remove(f, ec);
        };
        vel::CatalogCommit committed = vel::CatalogFile(p.catalog).commit([&](vel::Json& document) {
            // Checked a second time because the catalog may have changed since it was read at the
            // start, while the tracks were being made.
            if (const std::string err = catalog_shape_error(document); !err.empty())
                throw std::runtime_error(err);
            // The merge has to come before the files are placed, since the merged paths decide
            // which of them are wanted.
            added = merge_generated_records(document, fresh, &added_positions);
            vel::Json& records = document["records"];
            // A file goes in place only where the merged catalog points at it
            // (a compressed track keeps its own file).
            std::set<std::string> pointed;
            for (const auto& r : records)
                pointed.insert(vel::string_field(r, "local_path"));
            for (std::size_t i = 0; i < fresh.size(); ++i) {
                // A staged file that no record points at is not moved and remains in the staging
                // folder.
                if (!pointed.count(vel::string_field(fresh[i], "local_path")))
                    continue;
                const std::filesystem::path target = vel::local_track_path(fresh[i]);
                // Must be asked before placing, as the file exists afterwards in either case.
                const bool existed = std::filesystem::exists(target, ec);
                place_staged(staged[i], target);
                if (!existed)
                    placed_new.push_back(target);
            }
            total = records.size();
            document["tracks"] = total;
            document["generator"] = "velmora-catalog";
            document["last_generator_run"] = vel::local_now_text();
            document["last_output_refresh"] = vel::local_now_text();
            return true;
        }, commit_options);
        // Counts over the whole catalog, not just the demo tracks: a record is usable when it
        // names a path and a regular file is there.
        for (const auto& r : vel::field(*committed.document, "records"))
            if (!vel::string_field(r, "local_path").empty() && std::filesystem::is_regular_file(vel::local_track_path(r), ec))
                ++usable;
        // From here on a stop no longer undoes anything; the catalog is committed and only the
        // outputs are skipped.
        if (stop_requested()) {
            std::fprintf(stderr, "velmora-catalog: stopped by a signal; the demo tracks are in the catalog, its outputs were not written\n");
            return stopped_exit_code();
        }
        // The outputs are rendered after the lock is released; the manifest
        // ties them to the catalog just written.
        write_all_outputs(*committed.document, p.cache_dir, p.root, committed.written_sha1);
        if (options.verbose) {
            // Only tracks the catalog did not hold count as accepted: the
            // application counts these lines as found tracks.
            for (const std::size_t i : added_positions)
                std::printf("accepted new track: %s - %s\n", vel::string_field(fresh[i], "source").c_str(),
                            one_line(vel::string_field(fresh[i], "title")).c_str());
            std::printf("cached usable tracks: %zu\n", usable);
            std::printf("final tracks: %zu\n", total);
            std::printf("new tracks: %d\n", added);
            // With 20 records of which 8 were added this prints 12. It cannot go below zero,
            // because every added record is part of the total.
            std::printf("known tracks: %zu\n", total - static_cast<std::size_t>(added));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-catalog: demo failed: %s\n", e.what());
        // The signal also ends ffmpeg: that failure is the stop.
        return stop_requested() ? stopped_exit_code() : 1;
    }
    return 0;
}

} // namespace gen
