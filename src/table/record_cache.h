#pragma once
// Derived values of the loaded records, prepared once and reused by the
// table: curation marks, aliases, sort keys and cell texts, and the search
// in the library's index texts with the hits of recent queries.
// Display text and sort keys are different things: cells show the
// formatted text, sorting uses raw keys prepared per column.

#include "core/columns.h"
#include "core/curation_store.h"
#include "core/derived.h"
#include "core/json.h"
#include "core/search_index.h"

#include <QString>
#include <QThreadPool>

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

class Library;
class SeverityMemo;

inline constexpr int COLUMN_COUNT = static_cast<int>(COLUMNS.size());

// Cell texts and row looks of one record, filled per cell on first paint.
struct RowCells {
    std::array<QString, COLUMNS.size()> text;
    std::bitset<COLUMNS.size()> have;
    int license_severity = -1; // -1: not computed yet
    int mark = -1;             // index in CURATION_ALLOWED, -1: not computed
};

class RecordCache {
public:
    explicit RecordCache(Library& library);
    ~RecordCache();

    // Drops everything derived (load, language, curation, quality rules).
    void invalidate();
    // Drops cell texts and sort keys (language, quality rules), keeping the
    // search texts, which change only with the index.
    void invalidate_derived();
    // Drops what depends on curation marks only.
    void invalidate_marks();
    // The marks of these records changed: only they, and records sharing
    // an alias with them, are looked up again.
    void marks_changed(const RecordList& records);
    // Drops the sort keys that follow the disk: the traffic light of an
    // unscored record asks whether its file exists. A heading click calls
    // this, so a file found or gone meanwhile sorts as its cell shows.
    void drop_disk_sort_keys();
    // Drops the cell texts and row looks, which are only computed for rows
    // that are painted. Every refresh does this, so a record changed in
    // place (a relinked file, say) shows its current values after it.
    void drop_cells() { cells_.clear(); }
    // Starts over when the loaded list or the derive context changed.
    void sync();

    const DeriveContext& context() const { return ctx_; }

    // Position of a record in the library's records (-1 when not loaded).
    int catalog_position(const Json* record);

    // Curation mark: 0 favorite, 1 reject, 2 neutral (CURATION_ALLOWED order).
    int mark_at(int catalog_pos);
    int mark_of(const RecordPtr& record);
    const std::vector<std::string>& aliases_at(int catalog_pos);
    const std::string& identity_at(int catalog_pos);

    // Catalog positions, ascending, of the records whose index text holds
    // `query` (a non-empty case-folded text) and whose mark is `mark` (-1:
    // any mark). The texts searched are the library's own.
    std::vector<int> search(const std::string& query, int mark);
    // Has the library make its index texts now (after a load), so the first
    // keystroke does not pay for them.
    void prepare_search();
    // Forgets the results of recent queries, so the next one scans all texts.
    void forget_recent_queries() { recent_.clear(); }

    // Sort keys of one column for catalog positions (computed lazily).
    bool column_is_numeric(int column) const;
    double number_key(int column, int catalog_pos);
    const std::string& text_key(int column, int catalog_pos);
    // Sorts catalog positions (ascending on entry) by the column's key;
    // equal keys keep catalog order in both directions.
    void sort_positions(int column, bool reverse, std::vector<int>& positions);

    // Cell texts (computed on first use per record).
    RowCells& cells(const RecordPtr& record);
    const QString& cell_text(const RecordPtr& record, int column);

private:
    void reset_vectors();
    const CurationIndex& curation_index();
    // Forgets what was found in texts that changed since.
    void follow_search_texts();
    // The records whose text holds a query (catalog positions, ascending)
    // and where in each text it is first found.
    struct Hits {
        std::vector<int> positions;
        std::vector<std::uint32_t> first_at;
    };
    const std::vector<int>& raw_hits(const SearchTexts& texts, const std::string& query);
    // Of all texts, or of the hits of an earlier query found `shift` bytes
    // into this one.
    Hits scan_all(const SearchTexts& texts, const std::string& query);
    Hits scan_some(const SearchTexts& texts, const Hits& candidates, std::size_t shift, const std::string& query);
    static Hits joined(std::vector<Hits>& parts);
    // The search threads, made on first use.
    QThreadPool& search_pool();
    struct ColumnKeys {
        std::vector<double> numbers;
        std::vector<std::string> texts;
        std::vector<std::uint8_t> have;
        // Every catalog position by (key, position), and where each run of
        // equal keys starts in that order; built on the first sort.
        std::vector<int> order;
        std::vector<int> group_starts;
        std::vector<int> rank;
    };
    ColumnKeys& column_keys(int column);
    void build_order(int column, ColumnKeys& keys);

    Library& library_;
    DeriveContext ctx_;
    std::string ctx_signature_;
    const void* records_data_ = nullptr;
    std::size_t records_size_ = 0;

    std::unordered_map<const Json*, int> positions_;
    std::vector<std::int8_t> marks_;
    std::vector<std::optional<std::vector<std::string>>> aliases_;
    std::vector<std::optional<std::string>> identities_;
    std::unique_ptr<CurationIndex> curation_index_;
    std::unique_ptr<SeverityMemo> severities_;
    // The library's texts generation the recent hits were found in.
    std::uint64_t texts_generation_ = 0;
    // The hits of the last few queries (before the mark test).
    std::deque<std::pair<std::string, Hits>> recent_;
    std::unique_ptr<QThreadPool> pool_;
    std::array<std::unique_ptr<ColumnKeys>, COLUMNS.size()> sort_keys_;
    // Keyed by address; the entry holds the record so the address cannot be
    // reused while cached.
    std::unordered_map<const Json*, std::pair<RecordPtr, RowCells>> cells_;
};

} // namespace vel
