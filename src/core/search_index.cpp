/*
 * Builds one folded search text per record position and keeps the texts packed in blocks, to be
 * read by position or by identity. A build first runs take_identities, which sizes the blocks,
 * fills the hash table and names the record behind each text; make_block depends on all of that
 * and fills one block at a time. Positions with the same identity carry the same text, and
 * set_texts keeps it so by changing all of them together. A lookup goes from the identity's hash
 * to its positions and from there into a block. Texts are handed out as views into the blocks, so
 * replacing a block ends the views into it.
 */
#include "core/search_index.h"

#include "core/derived_impl.h"
#include "core/record.h"
#include "core/parallel_for.h"
#include "core/record_fields.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace vel {

namespace {

using detail::F;

// Searched in addition to the columns of column_plans(), and appended after them.
constexpr std::array<F, 6> EXTRA_FIELDS = {
    F::license_risk_reason, F::track_structure, F::track_structure_reason, F::loudness_hint, F::loudness_reason,
    F::quality_explanation,
};

// Appends and does not clear, because make_block lets many texts grow in one buffer. The blanks
// between fields keep the end of one value from running into the start of the next.
void append_search_text(std::string& text, const Json& record, const DeriveContext& ctx)
{
    const detail::RecordFields g(record);
    detail::CellDeriver<detail::RecordFields> deriver(g, ctx);
    bool first = true;
    for (const auto& plan : detail::column_plans()) {
        if (!first) text += ' ';
        first = false;
        deriver.append_folded(text, plan);
    }
    for (const F field : EXTRA_FIELDS) {
        text += ' ';
        const Json& value = g[field];
        // A string is folded straight from the record; other kinds first need their display text.
        if (value.is_string()) detail::fold_append(text, value.get_ref<const std::string&>());
        else detail::fold_append(text, display_value(detail::field_name(field), value));
    }
}

} // namespace

// Runs the same append_search_text as the index build, so its result can take the place of an
// indexed text through set_text.
std::string search_text_for_record(const Json& record, const DeriveContext& ctx)
{
    std::string text;
    text.reserve(1024);
    append_search_text(text, record, ctx);
    return text;
}

namespace {

// Building and looking up must use the same hash. Equal hashes prove nothing by themselves, so
// users of the table compare the identities as well.
std::uint64_t identity_hash(std::string_view identity) { return std::hash<std::string_view>{}(identity); }

// Room for the texts of one block before the buffer grows (1.1 KB a text
// is usual).
constexpr std::size_t BLOCK_RESERVE = SearchTexts::BLOCK * 1536;

} // namespace

// Builds a SearchTexts in two steps: the identities of all positions, which
// say whose text each position carries, then the blocks, which may be made on
// several threads at once (each touches only its own).
class SearchTextsBuilder {
public:
    // identity(i, out) puts position i's identity into out (empty: no record).
    // Returns, for every position, the position whose record makes its text:
    // the last one of its identity.
    static std::vector<std::uint32_t> take_identities(SearchTexts& texts, std::size_t count,
                                                      const std::function<void(std::size_t, std::string&)>& identity)
    {
        // Positions are stored in 32 bits, so a longer list is refused before anything is built.
        if (count >= std::size_t(UINT32_MAX)) throw std::length_error("build_search_index: too many records");
        texts.size_ = count;
        // Rounds up so that a partly filled last block counts: if BLOCK were 64, 130 positions
        // would give (130 + 63) / 64 = 3 blocks.
        texts.blocks_.assign((count + SearchTexts::BLOCK - 1) / SearchTexts::BLOCK, {});
        // One start more than positions: the extra one marks the end, so identity_at can read
        // position + 1 even for the last.
        texts.identity_starts_.assign(count + 1, 0);
        std::string one;
        for (std::size_t i = 0; i < count; ++i) {
            // The callback may leave the text alone for a null record, so the previous identity
            // has to be gone.
            one.clear();
            identity(i, one);
            texts.identity_starts_[i] = static_cast<std::uint32_t>(texts.identity_bytes_.size());
            texts.identity_bytes_ += one;
        }
        // Must be set before the loop below, whose identity_at call for the last position reads
        // it.
        texts.identity_starts_[count] = static_cast<std::uint32_t>(texts.identity_bytes_.size());
        texts.identity_bytes_.shrink_to_fit();

        auto& by_hash = texts.by_hash_;
        by_hash.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view id = texts.identity_at(i);
            // Null records have an empty identity and stay out of the table, so they are not taken
            // for copies of one another.
            if (!id.empty()) by_hash.emplace_back(identity_hash(id), static_cast<std::uint32_t>(i));
        }
        // Pairs sort by hash, then by position; the grouping below and positions_of both rely on
        // this order.
        std::sort(by_hash.begin(), by_hash.end());

        // Each position starts as its own owner; only earlier copies of an identity are changed
        // below.
        std::vector<std::uint32_t> owner(count);
        for (std::size_t i = 0; i < count; ++i) owner[i] = static_cast<std::uint32_t>(i);
        // Within one hash, positions ascend: walking back, the first one
        // seen of an identity is its last.
        std::vector<std::pair<std::string_view, std::uint32_t>> seen;
        std::size_t distinct = 0;
        // Each round handles one run of equal hashes. Identities A, B, A at positions 0, 1, 2 end
        // with owners 2, 1, 2 and a distinct count of 2.
        for (std::size_t run = 0; run < by_hash.size();) {
            std::size_t end = run;
            while (end < by_hash.size() && by_hash[end].first == by_hash[run].first) ++end;
            seen.clear();
            for (std::size_t k = end; k-- > run;) {
                const std::uint32_t pos = by_hash[k].second;
                const std::string_view id = texts.identity_at(pos);
                // One run can hold different identities whose hashes collide, so the texts
                // themselves are compared.
                const auto last = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == id; });
                if (last == seen.end()) {
                    seen.emplace_back(id, pos);
                    ++distinct;
                } else {
                    // An earlier copy points at the last position of its identity.
                    owner[pos] = last->second;
                }
            }
            run = end;
        }
        texts.identity_count_ = distinct;
        return owner;
    }

    // Block b from append(text, position) for each of its positions that
    // holds a record.
    static void make_block(SearchTexts& texts, std::size_t b, const RecordList& records,
                           const std::function<void(std::string&, std::size_t)>& append)
    {
        // The last block may be shorter, hence the min below.
        const std::size_t begin = b * SearchTexts::BLOCK;
        const std::size_t end = std::min(texts.size_, begin + SearchTexts::BLOCK);
        SearchTexts::Block block;
        block.starts.reserve(end - begin + 1);
        // Built in one buffer and copied at its final size: the slack of a
        // growing buffer in every block would be megabytes at 50,000 texts.
        std::string scratch;
        scratch.reserve(BLOCK_RESERVE);
        for (std::size_t i = begin; i < end; ++i) {
            if ((i - begin) % 32 == 0) reserve_thread_heap();
            block.starts.push_back(static_cast<std::uint32_t>(scratch.size()));
            // A null record adds just the NUL, which keeps the later positions in step. The texts
            // "ab", none and "c" take 6 bytes with starts 0, 3, 4 and 6.
            if (records[i]) append(scratch, i);
            scratch += '\0';
        }
        // Starts are 32-bit offsets, so a longer block could not be addressed. The throw comes
        // before the block is stored.
        if (scratch.size() >= std::size_t(UINT32_MAX)) throw std::length_error("build_search_index: texts too long");
        block.starts.push_back(static_cast<std::uint32_t>(scratch.size()));
        block.bytes.assign(scratch);
        // The only write to the shared object. blocks_ already has its full size, so threads
        // working on different blocks do not move each other's elements.
        texts.blocks_[b] = std::move(block);
    }
};

// Does not check `position`, which must be below size_. The view points into identity_bytes_.
std::string_view SearchTexts::identity_at(std::size_t position) const
{
    const std::uint32_t begin = identity_starts_[position];
    return std::string_view(identity_bytes_).substr(begin, identity_starts_[position + 1] - begin);
}

// Leaves out the one NUL per text: 6 bytes with 4 starts hold 3 texts, so 3 bytes count.
std::size_t SearchTexts::text_bytes() const
{
    std::size_t total = 0;
    for (const Block& block : blocks_) total += block.bytes.size() - (block.starts.size() - 1);
    return total;
}

// A position past the end reads as empty, as does one without a record. The view holds until
// set_texts replaces its block.
std::string_view SearchTexts::text(std::size_t position) const
{
    if (position >= size_) return {};
    const Block& block = blocks_[position / BLOCK];
    const std::size_t i = position % BLOCK;
    // Without the NUL that ends it.
    return std::string_view(block.bytes).substr(block.starts[i], block.starts[i + 1] - block.starts[i] - 1);
}

// The positions come out ascending, since the table is sorted by position within a hash. An empty
// identity finds nothing.
std::vector<std::size_t> SearchTexts::positions_of(std::string_view identity) const
{
    std::vector<std::size_t> found;
    if (identity.empty()) return found;
    const std::uint64_t wanted = identity_hash(identity);
    // Position 0 is the smallest second value, so this lands on the first entry of the hash.
    auto it = std::lower_bound(by_hash_.begin(), by_hash_.end(), std::pair<std::uint64_t, std::uint32_t>(wanted, 0));
    for (; it != by_hash_.end() && it->first == wanted; ++it)
        if (identity_at(it->second) == identity) found.push_back(it->second);
    return found;
}

std::optional<std::string_view> SearchTexts::find(std::string_view identity) const
{
    const std::vector<std::size_t> positions = positions_of(identity);
    if (positions.empty()) return std::nullopt;
    // Any of the positions would do, as they all carry the same text.
    return text(positions.back());
}

std::size_t SearchTexts::set_text(std::string_view identity, std::string_view text)
{
    return set_texts({{std::string(identity), std::string(text)}});
}

// Rebuilds only the blocks that hold a changed position. Identities that are not in the index
// change nothing, and new ones are not added.
std::size_t SearchTexts::set_texts(const std::vector<std::pair<std::string, std::string>>& changes)
{
    // (position, change) in position order; of one position's changes the
    // last stays.
    std::vector<std::pair<std::size_t, std::size_t>> at;
    for (std::size_t k = 0; k < changes.size(); ++k)
        for (const std::size_t pos : positions_of(changes[k].first)) at.emplace_back(pos, k);
    // Stable, so changes to one position keep the caller's order and the last one can win below.
    std::stable_sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Compacts in place: (4,0), (4,2), (9,1) becomes (4,2), (9,1).
    std::size_t kept = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (kept > 0 && at[kept - 1].first == at[i].first) at[kept - 1] = at[i];
        else at[kept++] = at[i];
    }
    at.resize(kept);

    for (std::size_t first = 0; first < at.size();) {
        const std::size_t b = at[first].first / BLOCK;
        std::size_t last = first;
        while (last < at.size() && at[last].first / BLOCK == b) ++last;
        Block& block = blocks_[b];
        const std::size_t count = block.starts.size() - 1;
        // Keeps its own place in the changes, so it must be asked for each index once and in
        // ascending order, as the copy loop does.
        auto text_of = [&, next = first](std::size_t i) mutable -> std::string_view {
            if (next < last && at[next].first % BLOCK == i) return changes[at[next++].second].second;
            return std::string_view(block.bytes).substr(block.starts[i], block.starts[i + 1] - block.starts[i] - 1);
        };
        std::size_t size = block.bytes.size();
        for (std::size_t k = first; k < last; ++k) {
            const std::size_t i = at[k].first % BLOCK;
            // The old text goes out before the new one comes in, so the unsigned size cannot drop
            // below zero. The NULs stay counted throughout.
            size = size - (block.starts[i + 1] - block.starts[i] - 1) + changes[at[k].second].second.size();
        }
        // Tested before this block is touched, so it keeps its old texts if this throws.
        if (size >= std::size_t(UINT32_MAX)) throw std::length_error("SearchTexts: texts too long");
        // The block anew at its exact size, then its starts.
        std::string bytes;
        bytes.reserve(size);
        std::vector<std::uint32_t> starts(count + 1, 0);
        for (std::size_t i = 0; i < count; ++i) {
            starts[i] = static_cast<std::uint32_t>(bytes.size());
            bytes += text_of(i);
            bytes += '\0';
        }
        starts[count] = static_cast<std::uint32_t>(bytes.size());
        // Only now may the old bytes go: text_of has been reading the unchanged texts from them.
        block.bytes = std::move(bytes);
        block.starts = std::move(starts);
        first = last;
    }
    // Counts positions, not changes: one identity held by three positions gives 3.
    return at.size();
}

// Makes the blocks one after another on the calling thread, so the functions in `ctx` are not
// called from several threads at once.
SearchTexts build_search_index(const RecordList& records, const DeriveContext& ctx)
{
    SearchTexts texts;
    const std::vector<std::uint32_t> owner =
        SearchTextsBuilder::take_identities(texts, records.size(), [&](std::size_t i, std::string& out) {
            if (records[i]) out = record_identity(*records[i]);
        });
    for (std::size_t b = 0; b < texts.blocks().size(); ++b) {
        SearchTextsBuilder::make_block(texts, b, records, [&](std::string& text, std::size_t i) {
            // The owner is never null here: it is either position i itself, which make_block has
            // tested, or one whose identity came from a record.
            append_search_text(text, *records[owner[i]], ctx);
        });
    }
    return texts;
}

// Does the same work on several threads, taking identities and curation marks from the prepared
// aliases.
SearchTexts build_search_index(const RecordList& records, const DeriveContext& ctx,
                               const std::vector<std::vector<std::string>>& aliases, const CurationIndex& marks)
{
    // The lists are matched by index alone, so differing lengths would pair records with the wrong
    // aliases.
    if (aliases.size() != records.size()) throw std::invalid_argument("build_search_index: one alias list per record");
    SearchTexts texts;
    const std::vector<std::uint32_t> owner =
        SearchTextsBuilder::take_identities(texts, records.size(), [&](std::size_t i, std::string& out) {
            if (!records[i]) return;
            // The first alias serves as the identity; record_identity is asked only when the list
            // is empty.
            if (aliases[i].empty()) out = record_identity(*records[i]);
            else out = aliases[i].front();
        });
    // Shared by all ranges, so that ctx.local_file_exists runs in one thread at a time.
    std::mutex file_lock;
    // A block per range: each is made whole by one thread, and the texts
    // never exist anywhere but in their block.
    parallel_for(
        texts.blocks().size(),
        [&](std::size_t first_block, std::size_t end_block) {
            // Tells curation_status which alias list belongs to the record in hand, since the
            // callback receives only the record. Each range has its own variable and its own copy
            // of the context, so threads do not disturb each other.
            std::size_t source = 0;
            DeriveContext local = ctx;
            local.curation_status = [&](const Json& record) { return marks.status(record, aliases[source]); };
            // Wrapped only when it is set; otherwise the copy stays unset like the original.
            if (ctx.local_file_exists) {
                local.local_file_exists = [&](const Json& record) {
                    std::lock_guard lock(file_lock);
                    return ctx.local_file_exists(record);
                };
            }
            for (std::size_t b = first_block; b < end_block; ++b) {
                SearchTextsBuilder::make_block(texts, b, records, [&](std::string& text, std::size_t i) {
                    // Must be set before the call below, whose curation_status callback reads it.
                    // It is the owner's index, not i, so that the aliases fit the record passed.
                    source = owner[i];
                    append_search_text(text, *records[source], local);
                });
            }
        },
        1);
    return texts;
}

} // namespace vel
