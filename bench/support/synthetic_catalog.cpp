/*
 * Builds a reproducible music catalog as JSON and keeps it on disk for reuse between runs. One
 * seeded random generator is threaded through the records in order, so a record depends on its
 * index and on how many numbers the earlier ones drew. Writing first compares a small stamp file
 * with the catalog's size on disk and returns early on a match. Otherwise the stamp is removed,
 * the catalog is generated and written, and a new stamp comes last, so a stamp on disk vouches for
 * a finished write.
 */
#include "support/synthetic_catalog.h"

#include <QSaveFile>
#include <QString>

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vel::bench {

namespace {

constexpr std::array<const char*, 24> WORDS = {
    "Morning", "Nocturne", "Weg", "Straße", "Überfahrt", "Élan", "Café", "Sonata", "Fjäll", "Río",
    "Σκιά", "Ветер", "夜明け", "Lichtung", "Drift", "Echo", "Meadow", "Ostinato", "Zwielicht", "Brücke",
    "Reverie", "Canción", "Kværn", "Lumière",
};
constexpr std::array<const char*, 12> CREATORS = {
    "Kevin MacLeod", "Jürgen Weiß", "Ensemble Lumière", "Chris Zabriskie", "Broke For Free", "Lee Rosevere",
    "Søren Ødegaard", "Musopen", "Αλέξης Παππάς", "Podington Bear", "Anna Łukasik", "Blue Dot Sessions",
};
// Either text may be empty but is never null, which lets synthetic_record test name[0] directly.
struct Licence {
    const char* name;
    const char* url;
};
// Includes a licence without a URL and an entry with neither name nor URL, so readers of the
// catalog meet both gaps.
constexpr std::array<Licence, 8> LICENCES = {{
    {"CC0 1.0", "https://creativecommons.org/publicdomain/zero/1.0/"},
    {"CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/"},
    {"CC BY-SA 3.0", "https://creativecommons.org/licenses/by-sa/3.0/"},
    {"Public Domain Mark 1.0", "https://creativecommons.org/publicdomain/mark/1.0/"},
    {"CC BY 3.0", "https://creativecommons.org/licenses/by/3.0/"},
    {"CC-BY-NC 4.0", ""},
    {"", ""},
    {"Free Art License 1.3", "https://artlibre.org/licence/lal/en/"},
}};
constexpr std::array<const char*, 16> KEYWORDS = {
    "ambient", "piano", "loop", "cinematic", "field recording", "orchestral", "electronic", "calm",
    "Hintergrund", "guitar", "drone", "lo-fi", "chiptune", "choir", "strings", "percussion",
};
constexpr std::array<const char*, 8> DIRECTIONS = {
    "Ambient", "Klassik", "Electronic", "Folk", "Jazz", "Cinematic", "Lo-Fi", "Chiptune",
};
constexpr const char* FP_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string fingerprint(std::mt19937& rng)
{
    std::string out = "AQAA";
    // Both ends are inclusive, so 0 to 63 covers exactly the 64 characters of FP_ALPHABET;
    // shortening the alphabet means lowering this bound too.
    std::uniform_int_distribution<int> pick(0, 63);
    // With the four fixed characters in front, the result is 384 to 434 characters long.
    std::uniform_int_distribution<int> length(380, 430);
    const int n = length(rng);
    for (int i = 0; i < n; ++i) out += FP_ALPHABET[pick(rng)];
    return out;
}

// Adding 0.5 before the cast drops the fraction turns truncation into rounding: 12.346 at step
// 0.01 gives 1235.1, then 1235, then 12.35.
double rounded(double value, double step) { return static_cast<long long>(value / step + 0.5) * step; }

} // namespace

// The order and number of draws are part of the output: adding, removing or moving one changes the
// values after it and the records that follow, which calls for a new SYNTHETIC_SHAPE_VERSION.
Json synthetic_record(std::size_t index, std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Gives an index from 0 to n - 1. n must not be zero, since n - 1 would wrap around to a huge
    // bound.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

    const bool archive = unit(rng) < 0.7;
    // The index alone makes the id distinct, without a draw: index 42 becomes "ia-100042" or
    // "wm-100042".
    const std::string id = (archive ? "ia-" : "wm-") + std::to_string(100000 + index);
    std::string title = std::string(WORDS[pick(WORDS.size())]) + " " + WORDS[pick(WORDS.size())];
    if (unit(rng) < 0.4) title += " No. " + std::to_string(1 + pick(40));
    const std::string creator = CREATORS[pick(CREATORS.size())];
    const Licence& licence = LICENCES[pick(LICENCES.size())];
    const double duration = rounded(5 + unit(rng) * 600, 0.01);
    // Size follows duration at 0.02 to 0.22 MB per second, so a 100 second track gets about 2 to
    // 22 MB.
    const double size_mb = rounded(duration * (0.02 + unit(rng) * 0.2), 0.01);
    const std::string file = "ia_" + std::to_string(100000 + index) + "_track.mp3";

    Json keywords = Json::array();
    // Two to eight keywords, drawn independently, so one record can hold the same keyword twice.
    const std::size_t keyword_count = 2 + pick(7);
    for (std::size_t k = 0; k < keyword_count; ++k) keywords.push_back(KEYWORDS[pick(KEYWORDS.size())]);

    Json r = Json::object();
    r["track_id"] = id;
    r["title"] = title;
    r["creator"] = creator;
    r["source"] = archive ? "Internet Archive" : "Wikimedia Commons";
    r["page_url"] = archive ? "https://archive.org/details/" + id : "https://commons.wikimedia.org/wiki/File:" + id + ".ogg";
    r["download_url"] = archive ? "https://archive.org/download/" + id + "/" + file
                                : "https://upload.wikimedia.org/wikipedia/commons/a/ab/" + id + ".ogg";
    r["local_path"] = "assets/music_cache/tracks/" + file;
    r["keywords"] = keywords;
    r["video_cli"] = "velmora-video --audio \"assets/music_cache/tracks/" + file + "\" --loop --fade-in 2.0 --fade-out 3.0 "
                     "--title \"" + title + "\" --credit \"" + creator + "\" --resolution 1920x1080 --fps 30";
    r["license"] = licence.name;
    r["license_url"] = licence.url;
    // An empty licence name starts with the terminating zero, and the notice then stays empty as
    // well.
    r["license_notice"] = licence.name[0] ? "\"" + title + "\" by " + creator + ", licensed under " + licence.name + "." : "";
    r["is_new"] = unit(rng) < 0.1;
    // Each drawn digit completes a fixed one, so the result is a valid time without padding: draws
    // 3, 4, 7, 0, 5 give 2026-04-14T17:20:35Z. Days stay within 10 to 19, which exist in every
    // month.
    r["added_at"] = "2026-0" + std::to_string(1 + pick(5)) + "-1" + std::to_string(pick(10)) + "T1" +
                    std::to_string(pick(10)) + ":2" + std::to_string(pick(10)) + ":3" + std::to_string(pick(10)) + "Z";
    r["duration"] = duration;
    r["size_mb"] = size_mb;
    // Six steps from 96000 to 256000.
    r["bit_rate"] = 96000 + 32000 * static_cast<int>(pick(6));
    r["music_direction"] = DIRECTIONS[pick(DIRECTIONS.size())];
    r["music_direction_reason"] = "Stichworte und Spektrum deuten auf " + r["music_direction"].get<std::string>() + ".";
    // A few records come without a base score and take the heuristic path.
    if (unit(rng) < 0.95) r["quality_score"] = rounded(20 + unit(rng) * 80, 0.1);
    r["quality_reason"] = "duration ok; bitrate ok; spectrum balanced";
    r["quality_explanation"] = "Lange Spielzeit, ausgewogenes Spektrum, keine Übersteuerung erkannt.";
    r["repeatability_score"] = rounded(unit(rng) * 100, 0.1);
    r["spectral_flatness"] = rounded(unit(rng), 0.0001);
    r["spectral_centroid_hz"] = rounded(300 + unit(rng) * 4000, 0.1);
    r["zero_crossing_rate"] = rounded(unit(rng) * 0.3, 0.00001);
    r["energy_variation"] = rounded(unit(rng), 0.0001);
    r["rms_db"] = rounded(-40 + unit(rng) * 35, 0.01);
    r["audio_fingerprint"] = fingerprint(rng);
    r["fingerprint_method"] = "chromaprint";
    // Drawn from 20000 groups, so larger catalogs have records sharing a group: 50000 records
    // average 2.5 per group.
    r["fingerprint_group"] = "fp-" + std::to_string(pick(20000));
    // About one record in ten carries the string "no" instead of a boolean, so readers meet both
    // JSON types.
    r["playback_fit"] = unit(rng) < 0.9 ? Json(true) : Json("no");
    r["playback_fit_reason"] = "Lautheit und Dauer passen fuer Hintergrundmusik.";
    r["analysis_status"] = "ok";
    r["long_enough"] = duration >= 30;
    r["explicit_loop"] = unit(rng) < 0.1;
    r["technical_loop_candidate"] = unit(rng) < 0.2;
    r["broadband_noise"] = unit(rng) < 0.05;
    // One draw decides both marks, which keeps them exclusive: below 0.05 is a favorite, 0.06 is a
    // reject, and from 0.08 up the key is absent.
    const double mark = unit(rng);
    if (mark < 0.05) r["curation_status"] = "favorite";
    else if (mark < 0.08) r["curation_status"] = "reject";
    // The second draw happens only when the first succeeds: about 2% of records end up failed, 8%
    // done, and the rest lack the key.
    if (unit(rng) < 0.1) r["compression_status"] = unit(rng) < 0.2 ? "failed" : "done";
    return r;
}

Json synthetic_catalog(std::size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    Json catalog = Json::object();
    catalog["generated"] = "2026-06-04 12:00:00";
    catalog["tracks"] = count;
    Json records = Json::array();
    // Filling the underlying array directly allows reserving room for all records up front. The
    // reference must not be used once records is moved below.
    auto& list = records.get_ref<Json::array_t&>();
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) list.push_back(synthetic_record(i, rng));
    catalog["records"] = std::move(records);
    catalog["last_output_refresh"] = "2026-06-04 12:00:00";
    return catalog;
}

namespace {

// Written beside a catalog once it is complete; a catalog is reused only when
// its stamp names the same record count, shape and seed and its size still
// matches (another count, an older shape or a write cut short regenerate it).
std::string stamp_text(std::size_t count, unsigned seed, std::uintmax_t bytes)
{
    // Writer and checker both build this text and compare it whole, so changing its format
    // invalidates existing stamps.
    return "records " + std::to_string(count) + "\nshape " + std::to_string(SYNTHETIC_SHAPE_VERSION) + "\nseed " +
           std::to_string(seed) + "\nbytes " + std::to_string(bytes) + "\n";
}

std::string read_small_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text;
    char buffer[256];
    // The last, partial block makes read() fail but still leaves a count, so gcount() keeps it:
    // 300 bytes arrive as 256, then 44. A file that cannot be opened yields an empty string.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > 4096) break;
    }
    return text;
}

bool write_atomically(const std::filesystem::path& file, const std::string& bytes)
{
    // QSaveFile collects the bytes in a temporary file and replaces the target only in commit(),
    // so a failed write leaves the earlier file in place.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace

bool synthetic_catalog_is_current(const std::filesystem::path& file, std::size_t count, unsigned seed)
{
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
    // A missing catalog is the normal first-run case and counts as not current instead of
    // throwing.
    if (ec) return false;
    return read_small_file(synthetic_stamp_path(file)) == stamp_text(count, seed, bytes);
}

std::filesystem::path synthetic_stamp_path(const std::filesystem::path& file)
{
    std::filesystem::path stamp = file;
    // Appends to the whole file name and keeps the .json extension, unlike replace_extension().
    stamp += ".synthetic";
    return stamp;
}

std::filesystem::path write_synthetic_catalog(const std::filesystem::path& folder, std::size_t count, unsigned seed)
{
    // The count is in the path, so catalogs of different sizes coexist, while another seed with
    // the same count replaces the file.
    const auto cache = folder / std::to_string(count) / "assets" / "music_cache";
    const auto file = cache / "music_library.json";
    if (synthetic_catalog_is_current(file, count, seed)) return file;
    std::filesystem::create_directories(cache);
    std::error_code ec;
    std::filesystem::remove(synthetic_stamp_path(file), ec); // stale until the new catalog is complete
    const std::string text = dump_json(synthetic_catalog(count, seed));
    // The || stops at a failed catalog write, so no stamp is written for it. text.size() matches
    // the later file_size() because the file is opened without newline translation.
    if (!write_atomically(file, text) || !write_atomically(synthetic_stamp_path(file), stamp_text(count, seed, text.size())))
        throw std::runtime_error("cannot write the synthetic catalog " + file.string());
    return file;
}

} // namespace vel::bench
