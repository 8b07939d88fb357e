/*
 * Computes marks, aliases, sort keys, cell texts and search hits for the library's records on
 * demand and keeps them until something they depend on changes. Most of the caches are vectors
 * indexed by catalog position, so they hold just for the record list whose address and length were
 * noted in reset_vectors; sync compares these and the derive context and drops what no longer
 * fits. A search goes from the recent hits to a narrowed or full scan, and then through the mark
 * test. Sorting fills one column's keys, orders the whole catalog once and picks the wanted
 * positions out of that order. References handed out last until the cache behind them is dropped.
 */
#include "table/record_cache.h"

#include "core/parallel_for.h"
#include "library/library.h"
#include "core/formats.h"
#include "core/record.h"
#include "core/text.h"
#include "table/sort_keys.h"
#include "table/text_search.h"

#include <algorithm>
#include <QThreadPool>

#include <functional>
#include <mutex>
#include <cmath>
#include <cstdint>
#include <cstring>


namespace vel {

namespace {

// Joins the settings that derived values depend on into one string, so that sync can detect a
// change with a single comparison. The separator keeps neighbouring fields from running together.
std::string context_signature(const DeriveContext& ctx)
{
    return ctx.lang + '\x1f' + ctx.quality_profile_key + '\x1f' + format_fixed(ctx.green_min, 6) + '\x1f' +
           format_fixed(ctx.yellow_min, 6);
}

int mark_index(const std::string& mark)
{
    for (std::size_t i = 0; i < CURATION_ALLOWED.size(); ++i) {
        if (mark == CURATION_ALLOWED[i]) return static_cast<int>(i);
    }
    // An unknown mark counts as neutral, so the result can be used as an index into
    // CURATION_ALLOWED and is not mistaken for the -1 that means "not computed".
    return 2;
}

} // namespace

RecordCache::RecordCache(Library& library) : library_(library) {}

RecordCache::~RecordCache() = default;

void RecordCache::reset_vectors()
{
    const std::size_t n = library_.records().size();
    positions_.clear();
    // The vectors get one slot per record here, which is why the accessors can index them by
    // position without a bounds check.
    marks_.assign(n, -1);
    aliases_.assign(n, std::nullopt);
    identities_.assign(n, std::nullopt);
    for (auto& keys : sort_keys_) keys.reset();
    severities_.reset();
    cells_.clear();
    curation_index_.reset();
    recent_.clear();
    records_data_ = library_.records().data();
    records_size_ = n;
}

void RecordCache::invalidate()
{
    ctx_ = library_.derive_context();
    // Marks come from one index of the store instead of a walk through it
    // per lookup.
    ctx_.curation_status = [this](const Json& record) { return curation_index().status(record); };
    ctx_signature_ = context_signature(ctx_);
    reset_vectors();
}

void RecordCache::invalidate_derived()
{
    // With another record list the positions themselves are out of date, so dropping just the
    // derived values would not be enough.
    if (records_data_ != library_.records().data() || records_size_ != library_.records().size()) {
        invalidate();
        return;
    }
    ctx_ = library_.derive_context();
    ctx_.curation_status = [this](const Json& record) { return curation_index().status(record); };
    ctx_signature_ = context_signature(ctx_);
    for (auto& keys : sort_keys_) keys.reset();
    // The memo was built from the previous context and would go on giving severities by its rules.
    severities_.reset();
    cells_.clear();
}

// Aliases, identities and recent search hits stay, since none of them depends on a mark: hits are
// stored before the mark test.
void RecordCache::invalidate_marks()
{
    std::fill(marks_.begin(), marks_.end(), std::int8_t(-1));
    curation_index_.reset();
    // The curation column sorts by its symbol and every row's look follows
    // its mark.
    sort_keys_[static_cast<std::size_t>(column_index("curation_status"))].reset();
    cells_.clear();
}

// Expects the store to hold the new marks already, because the index is refreshed from it.
void RecordCache::marks_changed(const RecordList& records)
{
    sync();
    const auto& known = library_.aliases();
    // The narrow update needs an index to refresh and library aliases that match the loaded list.
    // Without these, or with more than 64 records, everything that depends on marks is dropped
    // instead.
    if (!curation_index_ || known.size() != library_.records().size() || records.size() > 64) {
        invalidate_marks();
        return;
    }
    std::vector<std::string> aliases;
    for (const RecordPtr& record : records) {
        if (!record) continue;
        const int pos = catalog_position(record.get());
        // Filled just for a record that is not loaded and so has no position. It is a named
        // variable because the reference below may bind to it and needs it to stay alive.
        const std::vector<std::string> own = pos < 0 ? record_identity_aliases(*record) : std::vector<std::string>{};
        const std::vector<std::string>& list = pos < 0 ? own : aliases_at(pos);
        aliases.insert(aliases.end(), list.begin(), list.end());
    }
    for (const std::string& alias : aliases) curation_index_->refresh(library_.curation(), alias);
    // Every record sharing an alias may show another mark now.
    for (const int pos : library_.positions_of_aliases(aliases)) {
        // If the record at position 5 was marked and the one at 9 shares an alias with it, both
        // slots go back to -1 and both cell entries are removed; other rows keep theirs.
        marks_[std::size_t(pos)] = -1;
        const auto cached = cells_.find(library_.records()[std::size_t(pos)].get());
        if (cached != cells_.end()) cells_.erase(cached);
    }
    sort_keys_[static_cast<std::size_t>(column_index("curation_status"))].reset();
}

void RecordCache::drop_disk_sort_keys()
{
    sort_keys_[static_cast<std::size_t>(column_index("quality_signal"))].reset();
}

void RecordCache::sync()
{
    // This test comes first because the other caches cannot be trusted to line up with a replaced
    // list, and invalidate also takes in the new context.
    if (records_data_ != library_.records().data() || records_size_ != library_.records().size()) {
        invalidate();
        return;
    }
    if (context_signature(library_.derive_context()) != ctx_signature_) invalidate_derived();
    follow_search_texts();
}

void RecordCache::follow_search_texts()
{
    // The library's generation number changes with its index texts. Hits of older texts hold
    // positions and byte offsets that no longer apply, so they are forgotten.
    if (texts_generation_ == library_.search_texts_generation()) return;
    texts_generation_ = library_.search_texts_generation();
    recent_.clear();
}

const CurationIndex& RecordCache::curation_index()
{
    if (!curation_index_) curation_index_ = std::make_unique<CurationIndex>(library_.curation());
    return *curation_index_;
}

int RecordCache::catalog_position(const Json* record)
{
    if (!record) return -1;
    // The map is built on the first lookup after a reset. If the same record object is listed
    // twice, emplace keeps the first, lowest position.
    if (positions_.empty() && !library_.records().empty()) {
        positions_.reserve(library_.records().size());
        for (std::size_t i = 0; i < library_.records().size(); ++i) positions_.emplace(library_.records()[i].get(), int(i));
    }
    const auto it = positions_.find(record);
    return it == positions_.end() ? -1 : it->second;
}

int RecordCache::mark_at(int pos)
{
    auto& slot = marks_[static_cast<std::size_t>(pos)];
    // Any negative slot means "not looked up yet"; mark_index returns no negative value, so each
    // position is looked up once until its slot is reset.
    if (slot < 0) slot = static_cast<std::int8_t>(mark_index(curation_index().status(*library_.records()[std::size_t(pos)])));
    return slot;
}

int RecordCache::mark_of(const RecordPtr& record)
{
    if (!record) return 2;
    const int pos = catalog_position(record.get());
    if (pos >= 0) return mark_at(pos);
    // A record outside the loaded list has no slot, so its mark is looked up anew each time.
    return mark_index(curation_index().status(*record));
}

const std::vector<std::string>& RecordCache::aliases_at(int pos)
{
    // Worked out once at load by the library.
    const auto& known = library_.aliases();
    // The library's list is used just when it covers the same number of records and has an entry
    // for this one. Otherwise the aliases are worked out here and kept in the slot, so that a
    // reference can be returned in both cases.
    if (known.size() == library_.records().size() && !known[std::size_t(pos)].empty())
        return known[std::size_t(pos)];
    auto& slot = aliases_[static_cast<std::size_t>(pos)];
    if (!slot) slot = record_identity_aliases(*library_.records()[std::size_t(pos)]);
    return *slot;
}

const std::string& RecordCache::identity_at(int pos)
{
    auto& slot = identities_[static_cast<std::size_t>(pos)];
    if (!slot) slot = record_identity(*library_.records()[std::size_t(pos)]);
    return *slot;
}

QThreadPool& RecordCache::search_pool()
{
    // Threads kept from one key to the next: starting fresh ones for every
    // query cost more than the scan on a busy machine.
    if (!pool_) {
        pool_ = std::make_unique<QThreadPool>();
        pool_->setObjectName(QStringLiteral("filter_search"));
        // Eight workers give 7 threads. The lower bound of 2 is applied before the subtraction, so
        // a count of 1 still gives one thread and 0 cannot wrap around.
        pool_->setMaxThreadCount(static_cast<int>(std::max<std::size_t>(worker_count(), 2) - 1));
        pool_->setExpiryTimeout(120000);
    }
    return *pool_;
}

RecordCache::Hits RecordCache::scan_all(const SearchTexts& texts, const std::string& query)
{
    // Parts of a few blocks of texts, each block searched as one run: a
    // match never spans two texts (each ends in a NUL), so the parts are
    // independent. Parts of about 2048 texts keep the cost of a part (its
    // hit lists, their joining) small against its scan.
    const std::size_t n = std::min(library_.records().size(), texts.size());
    // Both divisions round up, so a partly filled last block or part is still scanned. If BLOCK
    // were 512, 5000 texts would make 10 blocks, 4 blocks per part and 3 parts.
    const std::size_t blocks = (n + SearchTexts::BLOCK - 1) / SearchTexts::BLOCK;
    constexpr std::size_t PART_BLOCKS = std::max<std::size_t>(1, 2048 / SearchTexts::BLOCK);
    const std::size_t parts = (blocks + PART_BLOCKS - 1) / PART_BLOCKS;
    std::vector<Hits> found(parts);
    auto scan = [&](std::size_t part) {
        // Each part writes to its own slot of found, so parts can run at the same time without a
        // lock, and the slot number preserves catalog order.
        Hits& local = found[part];
        const std::size_t last_block = std::min(blocks, (part + 1) * PART_BLOCKS);
        for (std::size_t b = part * PART_BLOCKS; b < last_block; ++b) {
            const SearchTexts::Block& block = texts.blocks()[b];
            const std::size_t first = b * SearchTexts::BLOCK;
            const std::size_t count = std::min(n, first + SearchTexts::BLOCK) - first;
            const auto& starts = block.starts;
            // starts has one entry more than there are texts, so starts[count] is the end of the
            // last text wanted. This also cuts the run short when the record list ends inside the
            // block.
            const std::string_view run(block.bytes.data(), starts[count]);
            std::size_t i = 0;
            std::size_t from = 0;
            while (from < run.size()) {
                const std::size_t at = find_substring(run, from, query);
                if (at == std::string::npos) break;
                // The record whose text holds the match; go on after its text.
                while (starts[i + 1] <= at) ++i;
                local.positions.push_back(int(first + i));
                local.first_at.push_back(static_cast<std::uint32_t>(at - starts[i]));
                // Jumping to the next text gives one hit per record, at its first match. With
                // texts "abab" and "cab", starts is 0, 5, 9; the query "ab" matches at 0, goes on
                // from 5, matches at 6 and stores offset 1 for the second text.
                from = starts[++i];
            }
        }
    };
    std::size_t bytes = 0;
    for (std::size_t b = 0; b < blocks; ++b) bytes += texts.blocks()[b].bytes.size();
    // Below 1 MiB of text, or with a single part, the scan stays on the calling thread, where
    // handing out work would cost more than it gains. The result is the same either way.
    if (parts <= 1 || bytes < (1u << 20)) {
        for (std::size_t part = 0; part < parts; ++part) scan(part);
    } else {
        run_parts(search_pool(), parts, scan);
    }
    return joined(found);
}

RecordCache::Hits RecordCache::scan_some(const SearchTexts& texts, const Hits& candidates, std::size_t shift,
                                         const std::string& query)
{
    // The earlier query lies `shift` bytes into this one, so this one cannot
    // start before the earlier one's first match less the shift: each text
    // is searched from there.
    constexpr std::size_t PART = 1024;
    const std::size_t count = candidates.positions.size();
    const std::size_t parts = (count + PART - 1) / PART;
    std::vector<Hits> found(parts);
    auto scan = [&](std::size_t part) {
        const std::size_t last = std::min(count, (part + 1) * PART);
        Hits& local = found[part];
        // Candidates ascend, so most lie in the block of the one before.
        std::size_t current = SIZE_MAX;
        const char* bytes = nullptr;
        const std::uint32_t* starts = nullptr;
        for (std::size_t i = part * PART; i < last; ++i) {
            const auto pos = std::size_t(candidates.positions[i]);
            // A candidate without an index text cannot match and would read past the blocks.
            if (pos >= texts.size()) continue;
            if (pos / SearchTexts::BLOCK != current) {
                current = pos / SearchTexts::BLOCK;
                const SearchTexts::Block& block = texts.blocks()[current];
                bytes = block.bytes.data();
                starts = block.starts.data();
            }
            const std::size_t at_block = pos % SearchTexts::BLOCK;
            // Without the NUL that ends it.
            const std::string_view text(bytes + starts[at_block], starts[at_block + 1] - starts[at_block] - 1);
            // If "at" was first found at 5 and the query is now "cat", the shift is 1 and the
            // search starts at 4. A first match at or before the shift starts at 0, since the
            // unsigned subtraction would wrap.
            const std::size_t earliest = candidates.first_at[i] > shift ? candidates.first_at[i] - shift : 0;
            const std::size_t at = find_substring(text, earliest, query);
            if (at == std::string::npos) continue;
            local.positions.push_back(int(pos));
            // The offset stored is that of the new query, so this result can itself be narrowed by
            // a later one.
            local.first_at.push_back(static_cast<std::uint32_t>(at));
        }
    };
    // Up to 2048 candidates, two parts of 1024, are searched on the calling thread.
    if (parts <= 2) {
        for (std::size_t part = 0; part < parts; ++part) scan(part);
    } else {
        run_parts(search_pool(), parts, scan);
    }
    return joined(found);
}

RecordCache::Hits RecordCache::joined(std::vector<Hits>& parts)
{
    // A single part is moved out whole, which leaves the caller's list empty. Several parts are
    // appended in order, and as each ascends and they cover rising ranges, the result ascends
    // without a sort.
    if (parts.size() == 1) return std::move(parts.front());
    Hits all;
    std::size_t total = 0;
    for (const Hits& part : parts) total += part.positions.size();
    all.positions.reserve(total);
    all.first_at.reserve(total);
    for (const Hits& part : parts) {
        all.positions.insert(all.positions.end(), part.positions.begin(), part.positions.end());
        all.first_at.insert(all.first_at.end(), part.first_at.begin(), part.first_at.end());
    }
    return all;
}

const std::vector<int>& RecordCache::raw_hits(const SearchTexts& texts, const std::string& query)
{
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
        if (it->first == query) return it->second.positions;
    }
    // A query that holds an earlier one can only match where that one did:
    // typing on narrows the last result instead of scanning every text.
    const Hits* base = nullptr;
    std::size_t shift = 0;
    for (const auto& [earlier, hits] : recent_) {
        // An earlier query of the same length or longer cannot lie inside this one, as an equal
        // one has returned above. Among those that fit, the one with the fewest hits leaves the
        // least to search.
        if (earlier.size() >= query.size() || (base && hits.positions.size() >= base->positions.size())) continue;
        // The last place it holds it gives the nearest start.
        const std::size_t inside = query.rfind(earlier);
        if (inside == std::string::npos) continue;
        base = &hits;
        shift = inside;
    }
    // The new hits are finished before the oldest entry is removed, because base points into
    // recent_ and may be that very entry.
    Hits hits = base ? scan_some(texts, *base, shift, query) : scan_all(texts, query);
    if (recent_.size() >= 8) recent_.pop_back();
    recent_.emplace_front(query, std::move(hits));
    // The reference points into recent_, so it must be used before another query or a reset
    // changes that list.
    return recent_.front().second.positions;
}

void RecordCache::prepare_search()
{
    library_.search_index();
    follow_search_texts();
}

std::vector<int> RecordCache::search(const std::string& raw_query, int mark)
{
    std::string query = raw_query;
    // A NUL cannot be part of any index text.
    query.erase(std::remove(query.begin(), query.end(), '\0'), query.end());
    // An empty query gives no positions rather than all of them, and the scans below rely on a
    // query with at least one byte.
    if (query.empty()) return {};
    // Made now if not yet (which counts as a change of the texts).
    const SearchTexts& texts = library_.search_index();
    follow_search_texts();
    const std::vector<int>& hits = raw_hits(texts, query);
    // The mark is tested after the stored hits are fetched, so switching the mark filter with the
    // same query needs no new scan.
    if (mark < 0) return hits;
    std::vector<int> marked;
    for (const int pos : hits) {
        if (mark_at(pos) == mark) marked.push_back(pos);
    }
    return marked;
}

bool RecordCache::column_is_numeric(int column) const
{
    return column >= 0 && COLUMNS[std::size_t(column)].kind == ColumnKind::Number;
}

RecordCache::ColumnKeys& RecordCache::column_keys(int column)
{
    auto& keys = sort_keys_[static_cast<std::size_t>(column)];
    if (!keys) {
        keys = std::make_unique<ColumnKeys>();
        const std::size_t n = library_.records().size();
        // Just the vector that matches the column's kind gets slots. number_key must therefore be
        // called for numeric columns and text_key for the others.
        if (column_is_numeric(column)) keys->numbers.assign(n, 0.0);
        else keys->texts.assign(n, std::string());
        keys->have.assign(n, 0);
    }
    return *keys;
}

double RecordCache::number_key(int column, int pos)
{
    ColumnKeys& keys = column_keys(column);
    const auto p = static_cast<std::size_t>(pos);
    if (!keys.have[p]) {
        const Json& record = *library_.records()[p];
        const std::string_view key = COLUMNS[std::size_t(column)].key;
        double value = 0.0;
        if (key == "quality_score") {
            // Shared with the quality_signal text keys, so severities worked out for one column
            // can serve the other while the context stays the same.
            if (!severities_) severities_ = std::make_unique<SeverityMemo>(ctx_);
            value = profile_score_key(record, ctx_, *severities_);
        }
        else value = numeric_value(record, key).value_or(0.0);
        // NaN compares false with everything, which would break the ordering that stable_sort
        // requires and make each NaN its own run. It sorts as 0, like a missing number.
        keys.numbers[p] = std::isnan(value) ? 0.0 : value;
        keys.have[p] = 1;
    }
    return keys.numbers[p];
}

const std::string& RecordCache::text_key(int column, int pos)
{
    ColumnKeys& keys = column_keys(column);
    const auto p = static_cast<std::size_t>(pos);
    if (!keys.have[p]) {
        const Json& record = *library_.records()[p];
        const std::string_view key = COLUMNS[std::size_t(column)].key;
        std::string value;
        // Sort keys differ from the cell text where needed: dates are normalized, quality_signal
        // has a key of its own and marks sort by their symbol. The remaining columns are
        // case-folded, and plain string fields skip the formatting in table_value.
        if (key == "added_at") value = normalize_timestamp(field(record, "added_at"));
        else if (key == "quality_signal") {
            if (!severities_) severities_ = std::make_unique<SeverityMemo>(ctx_);
            value = quality_signal_key(record, ctx_, *severities_);
        }
        else if (key == "curation_status") value = curation_symbol(CURATION_ALLOWED[std::size_t(mark_at(pos))]);
        else if (const std::string* plain = plain_string_field(record, key)) value = fold_key(*plain);
        else value = fold_key(table_value(record, key, ctx_));
        keys.texts[p] = std::move(value);
        keys.have[p] = 1;
    }
    return keys.texts[p];
}

// Orders the whole catalog by key and numbers the runs of equal keys. For the keys b, a, b, a the
// order is 1, 3, 0, 2, group_starts is 0, 2, 4 and the ranks by position are 1, 0, 1, 0.
void RecordCache::build_order(int column, ColumnKeys& keys)
{
    const int n = static_cast<int>(library_.records().size());
    keys.order.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) keys.order[std::size_t(i)] = i;
    const bool numeric = column_is_numeric(column);
    if (numeric) {
        // All keys are computed before the sort, because the comparison reads the vector directly
        // and would take an unfilled slot for a real 0.
        for (int i = 0; i < n; ++i) number_key(column, i);
        std::stable_sort(keys.order.begin(), keys.order.end(),
                         [&](int a, int b) { return keys.numbers[std::size_t(a)] < keys.numbers[std::size_t(b)]; });
    } else {
        for (int i = 0; i < n; ++i) text_key(column, i);
        // Byte order of UTF-8 is code-point order.
        std::stable_sort(keys.order.begin(), keys.order.end(),
                         [&](int a, int b) { return keys.texts[std::size_t(a)] < keys.texts[std::size_t(b)]; });
    }
    keys.group_starts.clear();
    keys.rank.assign(std::size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const auto here = std::size_t(keys.order[std::size_t(i)]);
        bool starts = i == 0;
        if (!starts) {
            const auto before = std::size_t(keys.order[std::size_t(i - 1)]);
            starts = numeric ? keys.numbers[before] != keys.numbers[here] : keys.texts[before] != keys.texts[here];
        }
        if (starts) keys.group_starts.push_back(i);
        keys.rank[here] = static_cast<int>(keys.group_starts.size()) - 1;
    }
    // The closing entry lets run g be read as the range from group_starts[g] to group_starts[g +
    // 1], the last run included.
    keys.group_starts.push_back(n);
}

void RecordCache::sort_positions(int column, bool reverse, std::vector<int>& positions)
{
    // Nothing to order; an empty catalog has no key runs to walk either.
    if (positions.empty()) return;
    ColumnKeys& keys = column_keys(column);
    // Fresh keys have an empty order, so it is built on the first sort and reused for both
    // directions until the column's keys are dropped.
    if (keys.order.size() != library_.records().size()) build_order(column, keys);
    const std::size_t n = library_.records().size();
    // With 16000 records, up to 999 positions are sorted directly; from 1000 on, the walk over the
    // stored order is used.
    if (positions.size() * 16 < n) {
        // Few rows: sorting them by rank is cheaper than a walk over all.
        std::sort(positions.begin(), positions.end(), [&](int a, int b) {
            const int ra = keys.rank[std::size_t(a)];
            const int rb = keys.rank[std::size_t(b)];
            if (ra != rb) return reverse ? ra > rb : ra < rb;
            // Equal ranks fall back to the position without regard to reverse, which gives the
            // same result as the walk below.
            return a < b;
        });
        return;
    }
    std::vector<std::uint8_t> member(n, 0);
    // Membership is noted first because the walk overwrites positions in place. The positions must
    // be distinct: each is written once, so a duplicate would leave old values at the end.
    for (const int pos : positions) member[std::size_t(pos)] = 1;
    std::size_t out = 0;
    auto take = [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const int pos = keys.order[std::size_t(i)];
            if (member[std::size_t(pos)]) positions[out++] = pos;
        }
    };
    if (!reverse) {
        take(0, static_cast<int>(n));
    } else {
        // Runs of equal keys in descending order, each in catalog order.
        for (std::size_t g = keys.group_starts.size() - 1; g-- > 0;) take(keys.group_starts[g], keys.group_starts[g + 1]);
    }
}

RowCells& RecordCache::cells(const RecordPtr& record)
{
    auto it = cells_.find(record.get());
    // The entry stores the record pointer next to its cells, which keeps the address used as the
    // key from being taken by another record.
    if (it == cells_.end()) it = cells_.emplace(record.get(), std::make_pair(record, RowCells{})).first;
    RowCells& row = it->second.second;
    // Mark and license severity are filled on every access path, so callers can rely on row.mark
    // being a valid index. The record must not be null, since the license lookup dereferences it.
    if (row.mark < 0) row.mark = mark_of(record);
    if (row.license_severity < 0) row.license_severity = license_risk_info(*record, ctx_).severity;
    return row;
}

const QString& RecordCache::cell_text(const RecordPtr& record, int column)
{
    RowCells& row = cells(record);
    const auto c = static_cast<std::size_t>(column);
    // A separate bit records that the text was made, because an empty string can be a proper cell
    // text and would otherwise be worked out again at each paint.
    if (!row.have[c]) {
        const std::string_view key = COLUMNS[c].key;
        if (key == "curation_status") row.text[c] = qs(curation_symbol(CURATION_ALLOWED[std::size_t(row.mark)]));
        else row.text[c] = qs(table_value(*record, key, ctx_));
        row.have.set(c);
    }
    return row.text[c];
}

} // namespace vel
