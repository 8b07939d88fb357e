#include "analysis/fingerprint.h"

#include "analyze_track.h"
#include "core/text.h"

#include <chromaprint.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace gen {

struct FingerprintBuilder::Impl {
    ChromaprintContext* ctx = nullptr;
    bool ok = false;
    std::size_t remaining = 0;
    std::vector<std::int16_t> buffer;
};

FingerprintBuilder::FingerprintBuilder(int sample_rate, double max_seconds) : d(std::make_unique<Impl>())
{
    d->ctx = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
    d->ok = d->ctx && sample_rate > 0 && chromaprint_start(d->ctx, sample_rate, 1) == 1;
    d->remaining = static_cast<std::size_t>(std::max(0.0, max_seconds) * sample_rate);
}

FingerprintBuilder::~FingerprintBuilder()
{
    if (d->ctx)
        chromaprint_free(d->ctx);
}

void FingerprintBuilder::push(const float* mono, std::size_t count)
{
    if (!d->ok || d->remaining == 0)
        return;
    const std::size_t n = std::min(count, d->remaining);
    d->buffer.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::clamp(mono[i], -1.0f, 1.0f);
        d->buffer[i] = static_cast<std::int16_t>(std::lrint(v * 32767.0f));
    }
    d->remaining -= n;
    if (chromaprint_feed(d->ctx, d->buffer.data(), static_cast<int>(n)) != 1)
        d->ok = false;
}

std::string FingerprintBuilder::finish()
{
    if (!d->ok || chromaprint_finish(d->ctx) != 1)
        return {};
    char* text = nullptr;
    if (chromaprint_get_fingerprint(d->ctx, &text) != 1 || !text)
        return {};
    std::string result(text);
    chromaprint_dealloc(text);
    // A fingerprint without any word carries no information.
    if (decode_fingerprint(result).empty())
        return {};
    return result;
}

namespace {

// URL-safe base64 digit values, -1 for every other byte.
struct Base64Table {
    signed char value[256];
    constexpr Base64Table() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int c = 'A'; c <= 'Z'; ++c)
            value[c] = static_cast<signed char>(c - 'A');
        for (int c = 'a'; c <= 'z'; ++c)
            value[c] = static_cast<signed char>(c - 'a' + 26);
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<signed char>(c - '0' + 52);
        value[static_cast<unsigned char>('-')] = 62;
        value[static_cast<unsigned char>('_')] = 63;
    }
};
constexpr Base64Table BASE64;

// Bits of a byte string read from the lowest bit of the first byte on, the
// order in which Chromaprint packs its 3- and 5-bit values.
class BitReader {
public:
    BitReader(const std::vector<unsigned char>& bytes, std::size_t first_byte) : bytes_(bytes), next_(first_byte) {}
    // False when fewer than `count` (at most 8) bits are left.
    bool take(unsigned count, unsigned& value)
    {
        if (have_ < count) {
            if (next_ >= bytes_.size()) return false;
            buffer_ |= static_cast<std::uint32_t>(bytes_[next_++]) << have_;
            have_ += 8;
        }
        value = buffer_ & ((1u << count) - 1u);
        buffer_ >>= count;
        have_ -= count;
        return true;
    }

private:
    const std::vector<unsigned char>& bytes_;
    std::size_t next_;
    std::uint32_t buffer_ = 0;
    unsigned have_ = 0;
};

// The compressed form: URL-safe base64 of one byte algorithm, three bytes
// word count, then per word the distances between its set bits (3 bits
// each, 7 meaning "plus a 5-bit value that follows after all 3-bit values"),
// each word ended by a 0; a word is stored XORed with the one before it.
bool decode_words(std::string_view text, std::vector<std::uint32_t>* out)
{
    if (text.size() < 6 || text.size() % 4 == 1) return false;
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = BASE64.value[static_cast<unsigned char>(c)];
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((acc >> bits) & 0xffu));
        }
    }
    if (bytes.size() < 4) return false;
    const std::size_t words = (std::size_t(bytes[1]) << 16) | (std::size_t(bytes[2]) << 8) | bytes[3];
    if (words == 0) return false;
    // First the 3-bit values: where they end, and how many 5-bit ones follow.
    std::size_t steps = 0, exceptional = 0;
    {
        BitReader normal(bytes, 4);
        for (std::size_t ended = 0; ended < words; ++steps) {
            unsigned v = 0;
            if (!normal.take(3, v)) return false;
            ended += v == 0;
            exceptional += v == 7;
        }
    }
    const std::size_t exceptional_at = 4 + (steps * 3 + 7) / 8;
    if (bytes.size() < exceptional_at + (exceptional * 5 + 7) / 8) return false;
    // Every set bit must lie within the 32 bits of its word (Chromaprint's
    // own decoder does not check that, and such data corrupts its memory).
    BitReader normal(bytes, 4), extra(bytes, exceptional_at);
    if (out) {
        out->clear();
        out->reserve(words);
    }
    unsigned position = 0;
    std::uint32_t value = 0, previous = 0;
    for (std::size_t k = 0; k < steps; ++k) {
        unsigned step = 0;
        normal.take(3, step);
        if (step == 0) {
            previous ^= value;
            if (out) out->push_back(previous);
            position = 0;
            value = 0;
            continue;
        }
        if (step == 7) {
            unsigned more = 0;
            extra.take(5, more);
            step += more;
        }
        position += step;
        if (position > 32) return false;
        value |= std::uint32_t(1) << (position - 1);
    }
    return true;
}

} // namespace

bool well_formed_fingerprint(std::string_view text) { return decode_words(text, nullptr); }

std::vector<std::uint32_t> decode_fingerprint(const std::string& compressed)
{
    std::vector<std::uint32_t> out;
    if (!decode_words(compressed, &out)) out.clear();
    return out;
}

namespace {

// Set bits of a word, without a library call (this loop is the hot one).
inline unsigned bit_count(std::uint32_t x)
{
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    return (x * 0x01010101u) >> 24;
}

} // namespace

double fingerprint_similarity(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    const long na = static_cast<long>(a.size()), nb = static_cast<long>(b.size());
    if (na == 0 || nb == 0)
        return 0.0;
    const long need = std::max(1L, (std::min(na, nb) + 1) / 2);
    double best = 0.0;
    for (long offset = -120; offset <= 120; ++offset) {
        // b is shifted by `offset` words against a.
        const long start_a = std::max(0L, offset);
        const long start_b = std::max(0L, -offset);
        const long overlap = std::min(na - start_a, nb - start_b);
        if (overlap < need)
            continue;
        long differing = 0;
        for (long i = 0; i < overlap; ++i)
            differing += bit_count(a[start_a + i] ^ b[start_b + i]);
        best = std::max(best, 1.0 - static_cast<double>(differing) / (32.0 * overlap));
    }
    return best;
}

namespace {

using Posting = std::pair<std::uint32_t, std::uint32_t>; // word, entry

// A fixed eighth of all word values: copies share their sampled words as
// they share all others.
bool sampled(std::uint32_t word) { return (word * 0x9E3779B1u) >> 29 == 0; }

std::vector<std::uint32_t> sampled_words(const std::vector<std::uint32_t>& words)
{
    std::vector<std::uint32_t> out;
    for (const std::uint32_t w : words)
        if (sampled(w)) out.push_back(w);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Words found in very many fingerprints (silence, hum) say nothing.
constexpr std::size_t COMMON_WORD = 64;

} // namespace

struct FingerprintIndex::Impl {
    struct Entry {
        std::string text;
        std::string group;
        std::uint32_t sampled = 0; // distinct sampled words
    };
    std::vector<Entry> entries;
    std::unordered_multimap<std::size_t, std::uint32_t> by_text; // hash of the text -> entry
    std::unordered_set<std::string> groups;
    // Sorted runs of postings, each at most a quarter the size of the one before
    // it, so adding one fingerprint at a time stays cheap.
    std::vector<std::vector<Posting>> levels;

    void push_run(std::vector<Posting> run)
    {
        std::sort(run.begin(), run.end());
        levels.push_back(std::move(run));
        while (levels.size() >= 2 && levels[levels.size() - 2].size() < 4 * levels.back().size()) {
            std::vector<Posting> merged;
            auto& a = levels[levels.size() - 2];
            auto& b = levels.back();
            merged.reserve(a.size() + b.size());
            std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged));
            levels.pop_back();
            levels.back() = std::move(merged);
        }
    }

    std::uint32_t add_entry(const std::string& text, const std::vector<std::uint32_t>& sampled_set, const std::string& group)
    {
        const auto id = static_cast<std::uint32_t>(entries.size());
        entries.push_back({text, group, static_cast<std::uint32_t>(sampled_set.size())});
        by_text.emplace(std::hash<std::string_view>{}(text), id);
        groups.insert(group);
        return id;
    }
};

FingerprintIndex::FingerprintIndex() : d(std::make_unique<Impl>()) {}
FingerprintIndex::~FingerprintIndex() = default;
FingerprintIndex::FingerprintIndex(FingerprintIndex&&) noexcept = default;
FingerprintIndex& FingerprintIndex::operator=(FingerprintIndex&&) noexcept = default;

std::size_t FingerprintIndex::size() const { return d->entries.size(); }

void FingerprintIndex::add(const std::string& compressed, const std::vector<std::uint32_t>& words, const std::string& group)
{
    const auto set = sampled_words(words);
    const std::uint32_t id = d->add_entry(compressed, set, group);
    std::vector<Posting> run;
    run.reserve(set.size());
    for (const std::uint32_t w : set)
        run.emplace_back(w, id);
    d->push_run(std::move(run));
}

std::size_t FingerprintIndex::add_grouped(const vel::Json& records)
{
    if (!records.is_array())
        return 0;
    struct Item {
        std::string text, group;
        std::vector<std::uint32_t> sampled;
        bool usable = false;
    };
    std::vector<Item> items;
    for (const auto& r : records) {
        if (!r.is_object())
            continue;
        std::string group = vel::trim(vel::string_field(r, "fingerprint_group"));
        std::string text = vel::trim(vel::string_field(r, "audio_fingerprint"));
        if (!group.empty() && !text.empty())
            items.push_back({std::move(text), std::move(group), {}, false});
    }
    // Decoding is most of the work at 50k records: it runs on every core.
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    const std::size_t chunk = (items.size() + threads - 1) / std::max<std::size_t>(threads, 1);
    std::vector<std::thread> workers;
    for (std::size_t begin = 0; begin < items.size(); begin += chunk) {
        const std::size_t end = std::min(items.size(), begin + chunk);
        workers.emplace_back([&items, begin, end] {
            for (std::size_t i = begin; i < end; ++i) {
                const auto words = decode_fingerprint(items[i].text);
                items[i].usable = !words.empty();
                if (items[i].usable)
                    items[i].sampled = sampled_words(words);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    std::size_t unusable = 0;
    std::vector<Posting> run;
    for (Item& item : items) {
        if (!item.usable) {
            ++unusable;
            continue;
        }
        const std::uint32_t id = d->add_entry(item.text, item.sampled, item.group);
        for (const std::uint32_t w : item.sampled)
            run.emplace_back(w, id);
        item = Item(); // the texts live on in the index only
    }
    if (!run.empty())
        d->push_run(std::move(run));
    return unusable;
}

std::string FingerprintIndex::match(const std::string& compressed, const std::vector<std::uint32_t>& words) const
{
    const auto same = d->by_text.equal_range(std::hash<std::string_view>{}(compressed));
    std::optional<std::uint32_t> equal;
    for (auto it = same.first; it != same.second; ++it)
        if (d->entries[it->second].text == compressed && (!equal || it->second < *equal))
            equal = it->second;
    if (equal)
        return d->entries[*equal].group;

    const auto query = sampled_words(words);
    std::unordered_map<std::uint32_t, std::uint32_t> shared; // entry -> sampled words in common
    for (const std::uint32_t w : query) {
        std::size_t found = 0;
        std::vector<std::pair<std::vector<Posting>::const_iterator, std::vector<Posting>::const_iterator>> ranges;
        for (const auto& level : d->levels) {
            const auto lo = std::lower_bound(level.begin(), level.end(), Posting{w, 0});
            auto hi = lo;
            while (hi != level.end() && hi->first == w)
                ++hi;
            found += static_cast<std::size_t>(hi - lo);
            ranges.emplace_back(lo, hi);
        }
        if (found > COMMON_WORD)
            continue;
        for (const auto& [lo, hi] : ranges)
            for (auto it = lo; it != hi; ++it)
                ++shared[it->second];
    }
    std::optional<std::uint32_t> best;
    double best_similarity = 0;
    for (const auto& [id, count] : shared) {
        const auto& e = d->entries[id];
        const std::size_t shorter = std::min<std::size_t>(query.size(), e.sampled);
        if (count < std::max<std::size_t>(1, shorter / 64))
            continue;
        const double s = fingerprint_similarity(words, decode_fingerprint(e.text));
        if (s < SAME_RECORDING_SIMILARITY)
            continue;
        // The earlier fingerprint wins a tie, so the outcome never depends on hashing order.
        if (!best || s > best_similarity || (s == best_similarity && id < *best)) {
            best = id;
            best_similarity = s;
        }
    }
    return best ? d->entries[*best].group : std::string();
}

std::string FingerprintIndex::group_for(const vel::Json& record)
{
    const std::string text = vel::trim(vel::string_field(record, "audio_fingerprint"));
    if (text.empty())
        return {};
    const auto words = decode_fingerprint(text);
    if (words.empty())
        return {};
    std::string group = vel::trim(vel::string_field(record, "fingerprint_group"));
    if (group.empty())
        group = match(text, words);
    if (group.empty()) {
        // Named after the fingerprint that starts the group; a name another
        // group has (a clash of ten hex digits) gets a variant.
        group = "fp-" + vel::sha1_hex(text).substr(0, 10);
        for (int k = 2; d->groups.count(group); ++k)
            group = "fp-" + vel::sha1_hex(text + "#" + std::to_string(k)).substr(0, 10);
    }
    add(text, words, group);
    return group;
}

std::size_t assign_fingerprint_groups(vel::Json& records)
{
    if (!records.is_array())
        return 0;
    FingerprintIndex index;
    std::size_t unusable = index.add_grouped(records); // counts the grouped ones
    for (auto& r : records) {
        if (!r.is_object())
            continue;
        const std::string text = vel::trim(vel::string_field(r, "audio_fingerprint"));
        if (text.empty()) {
            r.erase("fingerprint_group");
            continue;
        }
        if (!vel::trim(vel::string_field(r, "fingerprint_group")).empty()) {
            if (!well_formed_fingerprint(text))
                r.erase("fingerprint_group");
            continue;
        }
        const std::string group = index.group_for(r);
        if (group.empty()) {
            ++unusable;
            r.erase("fingerprint_group");
        } else {
            r["fingerprint_group"] = group;
        }
    }
    return unusable;
}

} // namespace gen
