#include "analysis/fingerprint.h"

#include "analyze_track.h"
#include "core/text.h"

#include <chromaprint.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <unordered_map>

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

std::vector<std::uint32_t> decode_fingerprint(const std::string& compressed)
{
    if (compressed.empty())
        return {};
    std::uint32_t* words = nullptr;
    int size = 0, algorithm = 0;
    if (chromaprint_decode_fingerprint(compressed.data(), static_cast<int>(compressed.size()), &words, &size, &algorithm, 1) != 1 ||
        !words)
        return {};
    std::vector<std::uint32_t> out(words, words + std::max(0, size));
    chromaprint_dealloc(words);
    return out;
}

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
            differing += std::popcount(a[start_a + i] ^ b[start_b + i]);
        best = std::max(best, 1.0 - static_cast<double>(differing) / (32.0 * overlap));
    }
    return best;
}

namespace {

struct UnionFind {
    std::vector<std::size_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    std::size_t find(std::size_t x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    void unite(std::size_t a, std::size_t b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b); // the earlier record stays the root
    }
};

} // namespace

void assign_fingerprint_groups(vel::Json& records)
{
    if (!records.is_array())
        return;
    struct Entry {
        std::size_t index;           // position in records
        std::string text;            // stored fingerprint text
        std::vector<std::uint32_t> words;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < records.size(); ++i) {
        vel::Json& r = records[i];
        if (!r.is_object())
            continue;
        std::string fp = vel::trim(vel::string_field(r, "audio_fingerprint"));
        if (fp.empty()) {
            r.erase("fingerprint_group");
            continue;
        }
        entries.push_back({i, fp, decode_fingerprint(fp)});
    }
    UnionFind groups(entries.size());

    // Equal texts are the same recording whatever made them.
    std::unordered_map<std::string, std::size_t> by_text;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        auto [it, inserted] = by_text.emplace(entries[e].text, e);
        if (!inserted)
            groups.unite(it->second, e);
    }

    // Similar recordings share many exact words (re-encoding flips bits in
    // bursts, most words survive), so only pairs sharing a few words are
    // compared bit by bit; this keeps large catalogs fast. A sorted list of
    // (word, fingerprint) pairs is much smaller than a hash map of lists.
    // Words found in very many fingerprints (silence, hum) say nothing.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> postings;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        std::vector<std::uint32_t> words = entries[e].words;
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        for (std::uint32_t w : words)
            postings.emplace_back(w, static_cast<std::uint32_t>(e));
    }
    std::sort(postings.begin(), postings.end());
    constexpr std::size_t COMMON_WORD = 64;
    std::unordered_map<std::uint64_t, std::uint32_t> shared; // pair -> number of shared words
    for (std::size_t i = 0; i < postings.size();) {
        std::size_t j = i;
        while (j < postings.size() && postings[j].first == postings[i].first)
            ++j;
        if (j - i >= 2 && j - i <= COMMON_WORD) {
            for (std::size_t x = i; x < j; ++x)
                for (std::size_t y = x + 1; y < j; ++y)
                    ++shared[(static_cast<std::uint64_t>(postings[x].second) << 32) | postings[y].second];
        }
        i = j;
    }
    postings.clear();
    postings.shrink_to_fit();
    for (const auto& [key, count] : shared) {
        const std::size_t a = static_cast<std::size_t>(key >> 32), b = static_cast<std::size_t>(key & 0xffffffffu);
        const std::size_t shorter = std::min(entries[a].words.size(), entries[b].words.size());
        if (count < std::max<std::size_t>(2, shorter / 100) || groups.find(a) == groups.find(b))
            continue;
        if (fingerprint_similarity(entries[a].words, entries[b].words) >= SAME_RECORDING_SIMILARITY)
            groups.unite(a, b);
    }

    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& root = entries[groups.find(e)];
        records[entries[e].index]["fingerprint_group"] = "fp-" + vel::sha1_hex(root.text).substr(0, 10);
    }
}

} // namespace gen
