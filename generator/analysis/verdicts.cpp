/*
 * Turns the measured values of a track and the words of its record into verdict fields on a JSON
 * object. The quality part first gathers a list of factors, then makes both the number and its two
 * explanations from that one list, so they rest on the same points. The music direction is taken
 * from the first keyword found in the record's folded text, and from thresholds on the sound when
 * no keyword is found. Fitness and the flags reuse the same few conditions worked out at the
 * start. Apart from a constant keyword table no state outlives a call, so equal arguments give
 * equal verdicts.
 */
#include "analysis/verdicts.h"

#include "core/formats.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace gen {
namespace {

using vel::format_fixed;

// The minus sign comes with the number itself, so a plus is added just for zero and above: 15
// gives "+15", -25 gives "-25".
std::string signed_text(double v) { return (v >= 0 ? "+" : "") + format_fixed(v, 0); }

struct Factor {
    std::string name;   // what was judged
    std::string detail; // the value it was judged on
    double points;
};

// Walks nested arrays and appends each string with a blank after it, so the last word of one text
// never runs into the first of the next. Numbers, nulls and objects add nothing.
void collect_text(const vel::Json& v, std::string& out)
{
    if (v.is_string()) {
        out += v.get<std::string>();
        out += ' ';
    } else if (v.is_array()) {
        for (const auto& item : v)
            collect_text(item, out);
    }
}

// Whole-word (or whole-phrase) search in a folded text whose words are
// separated by blanks.
bool has_term(const std::string& padded, std::string_view term)
{
    // The blanks on both sides keep "rap" from matching inside "trap". The text must therefore
    // begin and end with a blank, or its first and last words could not be found.
    return padded.find(" " + std::string(term) + " ") != std::string::npos;
}

struct Direction {
    const char* name;
    std::vector<const char*> terms;
};

// Order matters: the first entry with a matching term wins, so "piano sonata" is Classical and
// never reaches Piano. Terms must be in lower case, because they are compared with case-folded
// text.
const std::vector<Direction>& directions()
{
    static const std::vector<Direction> table = {
        {"Classical", {"classical", "symphony", "sonata", "concerto", "baroque", "orchestra", "orchestral", "string quartet",
                       "opera", "chamber music", "bach", "mozart", "beethoven", "chopin", "vivaldi", "prelude", "fugue"}},
        {"Ambient", {"ambient", "drone", "atmosphere", "atmospheric", "meditation", "relaxing", "calm", "soundscape", "chill", "pad"}},
        {"Electronic", {"electronic", "techno", "house", "edm", "synth", "synthesizer", "trance", "chiptune", "8-bit", "dubstep"}},
        {"Jazz/Blues", {"jazz", "swing", "blues", "bebop"}},
        {"Rock", {"rock", "metal", "punk", "grunge"}},
        {"Folk/Acoustic", {"folk", "acoustic", "traditional", "country", "bluegrass"}},
        {"Hip-hop/Beats", {"hip hop", "hip-hop", "hiphop", "rap", "lofi", "lo-fi", "beats"}},
        {"Cinematic", {"cinematic", "soundtrack", "film score", "epic", "trailer", "orchestral score"}},
        {"Piano", {"piano"}},
        {"Sound effect", {"sound effect", "sfx", "field recording", "foley"}},
    };
    return table;
}

} // namespace

bool is_lossless_codec(const std::string& codec)
{
    // The named codecs must match exactly, while rfind with position 0 tests for a prefix, so
    // "pcm_s16le" and its relatives all pass.
    return codec == "flac" || codec == "alac" || codec == "wavpack" || codec == "ape" || codec == "tta" ||
           codec.rfind("pcm_", 0) == 0;
}

std::string descriptive_text(const vel::Json& metadata)
{
    std::string text;
    for (const char* key : {"title", "keywords", "description", "subject", "genre", "collection"})
        collect_text(vel::field(metadata, key), text);
    return vel::case_fold(text);
}

void add_verdicts(vel::Json& out, const Measurements& m, const vel::Json& metadata, const VerdictLimits& limits)
{
    const FeatureValues& f = m.features;
    const double d = f.duration;
    const bool long_enough = d >= limits.min_duration;
    // This limit lies between the two flatness steps of the score: at 0.72 a track loses 5 points
    // there, yet is flagged as noise and unfit here.
    const bool broadband_noise = f.spectral_flatness > 0.7;
    const bool near_silent = f.rms_db < -60.0;

    // Quality: a base of 60 moved by what a listener or editor would notice.
    std::vector<Factor> factors;
    // The configured minimum is tested first, so it also holds when it is set above 30. With a
    // minimum of 10, 8 s costs 25 points, 12 s costs 10, 60 s changes nothing and 120 s earns 10.
    if (d < limits.min_duration)
        factors.push_back({"duration", format_fixed(d, 1) + " s, below " + format_fixed(limits.min_duration, 0) + " s", -25});
    else if (d < 30)
        factors.push_back({"duration", format_fixed(d, 1) + " s, short", -10});
    else if (d >= 180)
        factors.push_back({"duration", format_fixed(d, 0) + " s, long", 15});
    else if (d >= 90)
        factors.push_back({"duration", format_fixed(d, 0) + " s, long enough for a bed", 10});

    // A lossless codec earns its points whatever the bit rate. An unknown rate of 0 adds no factor
    // at all.
    if (is_lossless_codec(m.codec)) {
        factors.push_back({"format", "lossless " + m.codec, 10});
    } else if (m.bit_rate > 0) {
        const double kbps = m.bit_rate / 1000.0;
        const std::string detail = format_fixed(kbps, 0) + " kbps";
        // Rates from 96 up to 112 kbps are neutral: 128 earns 2 points, 100 adds no factor, 80
        // costs 8 and 50 costs 15.
        if (kbps >= 256)
            factors.push_back({"bit rate", detail, 10});
        else if (kbps >= 160)
            factors.push_back({"bit rate", detail, 6});
        else if (kbps >= 112)
            factors.push_back({"bit rate", detail, 2});
        else if (kbps < 64)
            factors.push_back({"bit rate", detail + ", low", -15});
        else if (kbps < 96)
            factors.push_back({"bit rate", detail + ", lowish", -8});
    }

    // Near silence takes the place of the loudness factor, so a silent track is not charged twice
    // for the same thing.
    if (near_silent) {
        factors.push_back({"level", format_fixed(f.rms_db, 1) + " dBFS, almost silent", -40});
    } else if (m.loudness_lufs) {
        const double l = *m.loudness_lufs;
        const std::string detail = format_fixed(l, 1) + " LUFS";
        // Two gaps are neutral, from -26 up to -23 and between -9 and -8 LUFS. A track at -14
        // earns 5 points, one at -24 gets no factor.
        if (l < -35)
            factors.push_back({"loudness", detail + ", very quiet", -12});
        else if (l < -26)
            factors.push_back({"loudness", detail + ", quiet", -5});
        else if (l > -8)
            factors.push_back({"loudness", detail + ", very loud", -6});
        else if (l >= -23 && l <= -9)
            factors.push_back({"loudness", detail + ", good level", 5});
    }
    // The milder case prints three decimals because its shares are tiny: 0.0005 is shown as 0.050
    // %.
    if (m.clipped_fraction > 0.001)
        factors.push_back({"clipping", format_fixed(m.clipped_fraction * 100, 2) + " % of samples at full scale", -10});
    else if (m.clipped_fraction > 0.0001)
        factors.push_back({"clipping", format_fixed(m.clipped_fraction * 100, 3) + " % of samples at full scale", -4});

    if (f.spectral_flatness > 0.75)
        factors.push_back({"spectrum", "flatness " + format_fixed(f.spectral_flatness, 2) + ", noise-like", -15});
    else if (f.spectral_flatness > 0.5)
        factors.push_back({"spectrum", "flatness " + format_fixed(f.spectral_flatness, 2) + ", rather noisy", -5});
    if (m.loudness_range_lu && *m.loudness_range_lu > 20)
        factors.push_back({"dynamics", "loudness range " + format_fixed(*m.loudness_range_lu, 1) + " LU, very wide", -3});
    if (f.repeatability_score >= 75)
        factors.push_back({"loop", "repeatability " + format_fixed(f.repeatability_score, 0), 5});

    // A 200 s FLAC at -14 LUFS with no other factor scores 60 + 15 + 10 + 5 = 90. Penalties can
    // add up to more than the base, and the clamp then holds the score at 0.
    double score = 60;
    for (const auto& x : factors)
        score += x.points;
    score = std::clamp(score, 0.0, 100.0);

    std::vector<std::string> reasons, terms;
    for (const auto& x : factors) {
        reasons.push_back(x.detail + " (" + signed_text(x.points) + ")");
        terms.push_back(x.name + " " + signed_text(x.points));
    }
    out["quality_score"] = std::round(score * 10) / 10;
    out["quality_reason"] = reasons.empty() ? std::string("no notable strengths or weaknesses") : vel::join(reasons, "; ");
    // The terms are listed before clamping, so with many penalties they may add up to less than
    // the total shown. A plain case reads "Base 60, duration +15, format +10 = 85 of 100".
    out["quality_explanation"] = "Base 60" + (terms.empty() ? std::string() : ", " + vel::join(terms, ", ")) +
                                 " = " + format_fixed(score, 0) + " of 100 (technical values only; licence not included).";

    // Music direction: the record's own words first, then the sound.
    const std::string words = " " + [&] {
        // Each separator becomes one blank so that has_term sees whole words. The hyphen is left
        // alone because terms such as "lo-fi" and "8-bit" contain it. Runs of blanks are not
        // merged, so "hip, hop" does not match "hip hop".
        std::string t = descriptive_text(metadata);
        for (char& c : t)
            if (std::string_view(" \t\r\n,;:/()[]{}|!?\"'.").find(c) != std::string_view::npos)
                c = ' ';
        return t;
    }() + " ";
    std::string direction, direction_reason;
    for (const auto& dir : directions()) {
        for (const char* term : dir.terms) {
            if (has_term(words, term)) {
                direction = dir.name;
                direction_reason = std::string("keyword '") + term + "' in title/keywords/description";
                break;
            }
        }
        // The inner break leaves only the terms of one entry; this one stops the search so that a
        // later entry cannot replace the match.
        if (!direction.empty())
            break;
    }
    const std::string sound = "centroid " + format_fixed(f.spectral_centroid_hz, 0) + " Hz, flatness " +
                              format_fixed(f.spectral_flatness, 2) + ", energy variation " +
                              format_fixed(f.energy_variation, 2);
    // The first true condition decides, so silence and noise are settled before length and tone.
    // At 60 s with low flatness, a centroid of 700 Hz and variation 0.2 give Ambient, while 3000
    // Hz and 0.7 give Energetic.
    if (direction.empty()) {
        if (near_silent) {
            direction = "Silence";
        } else if (broadband_noise) {
            direction = "Noise/Texture";
        } else if (d < 25) {
            direction = "Sound effect";
        } else if (f.spectral_centroid_hz < 900 && f.energy_variation < 0.3) {
            direction = "Ambient";
        } else if (f.energy_variation > 0.6 && f.spectral_centroid_hz > 2000) {
            direction = "Energetic";
        } else if (f.spectral_flatness < 0.2 && f.energy_variation < 0.5) {
            direction = "Calm/Tonal";
        } else {
            direction = "Mixed";
        }
        direction_reason = "analysis: " + sound + (d < 25 ? ", " + format_fixed(d, 1) + " s" : std::string());
    }
    out["music_direction"] = direction;
    out["music_direction_reason"] = direction_reason;

    // Every failed condition is collected rather than just the first, so the reason names all of
    // them. The track fits exactly when this list stays empty.
    std::vector<std::string> unfit;
    if (!long_enough)
        unfit.push_back("too short (" + format_fixed(d, 1) + " s < " + format_fixed(limits.min_duration, 0) + " s)");
    if (near_silent)
        unfit.push_back("almost silent (" + format_fixed(f.rms_db, 1) + " dBFS)");
    if (broadband_noise)
        unfit.push_back("broadband noise (flatness " + format_fixed(f.spectral_flatness, 2) + ")");
    // Clipping rules a track out at 1 % of samples, ten times the share at which the score takes
    // its larger deduction.
    if (m.clipped_fraction > 0.01)
        unfit.push_back("heavy clipping");
    out["playback_fit"] = unfit.empty();
    if (unfit.empty()) {
        std::string why = "fits: " + format_fixed(d, 0) + " s";
        if (m.loudness_lufs)
            why += ", " + format_fixed(*m.loudness_lufs, 1) + " LUFS";
        out["playback_fit_reason"] = why;
    } else {
        out["playback_fit_reason"] = "not fit: " + vel::join(unfit, "; ");
    }

    out["long_enough"] = long_enough;
    // Here "loop" may be part of a word, so "looped" and "loops" count too, while "seamless" must
    // stand alone. This flag reflects the record's words, the next one the measured sound.
    out["explicit_loop"] = words.find("loop") != std::string::npos || has_term(words, "seamless");
    // The bar is 70, below the 75 that earns points, so a track at 72 can be a candidate without a
    // loop bonus.
    out["technical_loop_candidate"] = f.repeatability_score >= 70 && d >= limits.loopable_min_duration && !near_silent;
    out["broadband_noise"] = broadband_noise;
}

} // namespace gen
