#pragma once
// The figures of the statistics window: overview, numeric, frequency and
// completeness rows, the counting of a field by value, and the chart data
// (pie items, histogram bins). Everything works on a fixed copy of the
// records taken when the window opens and never changes a record.

#include "core/chart_data.h"
#include "core/derived.h"
#include "core/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class CancelToken;

// The fields of the Numeric tab, in row order; they get histograms.
extern const std::array<const char*, 13> NUMERIC_KEYS;
bool is_stats_numeric_key(std::string_view key);

// The fields whose chart labels are the table's cell texts.
extern const std::array<const char*, 5> STATS_DISPLAY_KEYS;

// The number the statistics read from a value: JSON numbers and numeric
// texts, finite only. Booleans are no numbers here: a flag is counted as a
// category, not cut into ranges.
std::optional<double> stats_number(const Json& value);

// The library's derive inputs made fit for derive_display_values on a
// worker: file checks look folders up in listings of each thread's own (no
// lock, nothing shared with the GUI thread), the marks come from the
// records' own field.
DeriveContext stats_derive_context(DeriveContext base);

// "(leer)" / "(empty)".
std::string stats_empty_label(std::string_view lang);

// The records a window summarises, in the window's language.
class StatsRecords {
public:
    StatsRecords(std::vector<Json> records, std::string lang);
    // Frees the records on a few threads (one thread takes a fifth of a
    // second for 50,000 of them).
    ~StatsRecords();
    StatsRecords(const StatsRecords&) = delete;
    StatsRecords& operator=(const StatsRecords&) = delete;

    const std::vector<Json>& records() const { return records_; }
    std::size_t size() const { return records_.size(); }
    const std::string& lang() const { return lang_; }

    // The table's cell texts of the display keys for every record, on a few
    // threads (the context's callbacks must allow that). A record whose text
    // cannot be derived keeps its stored value's display text.
    void derive_display_values(const DeriveContext& ctx);
    bool has_display_values() const { return !display_.empty(); }

    // The table's text for a display key when derived, else the display
    // text of the stored value.
    std::string display_value(std::size_t index, std::string_view key) const;
    // The derived text of STATS_DISPLAY_KEYS[slot]; nullptr when not derived.
    const std::string* derived_text(std::size_t index, std::size_t slot) const;

private:
    std::vector<Json> records_;
    std::string lang_;
    std::vector<std::array<std::string, 5>> display_;
};

using StatsRow = std::vector<std::string>;

std::vector<StatsRow> overview_rows(const StatsRecords& records);
std::vector<StatsRow> numeric_rows(const StatsRecords& records);
std::vector<StatsRow> frequency_rows(const StatsRecords& records);
// Field names in character-code order; the runtime fields the program adds
// in memory are left out (they are filled for every record by definition).
std::vector<StatsRow> completeness_rows(const StatsRecords& records);

// The table's columns in their order, then every other field name of the
// records in character-code order.
std::vector<std::string> stats_all_keys(const StatsRecords& records);

// Counts of a field by value, most frequent first, ties in order of first
// occurrence: five ranges for a mostly numeric field, else categories.
CountList counts_for_key(const StatsRecords& records, std::string_view key);
// Pie data: the counts without zeros, at most 8 and "Andere"/"Other".
CountList chart_items(const StatsRecords& records, std::string_view key);
// Histogram data: 8 ranges (empty ones too) and the records without value.
CountList histogram_items(const StatsRecords& records, std::string_view key);
// The charts in display order (fields without items left out).
std::vector<ChartPlan> chart_plans(const StatsRecords& records);

struct StatsTables {
    std::vector<StatsRow> overview;
    std::vector<StatsRow> numeric;
    std::vector<StatsRow> frequencies;
    std::vector<StatsRow> completeness;
    std::vector<ChartPlan> charts;
};
// Every table and chart, the pieces shared out over a few threads. Nothing
// when `cancel` was cancelled on the way.
std::optional<StatsTables> compute_stats(const StatsRecords& records, const CancelToken* cancel = nullptr);

// Where a value v of [low, high] falls among `count` equal ranges, and where
// range i starts. The range width of extreme values (±1e308) does not fit a
// double; then the arithmetic is done on scaled values.
class ValueBuckets {
public:
    // nullopt when the values cannot be split (no width).
    static std::optional<ValueBuckets> make(double low, double high, int count);
    int index(double value) const;
    double start(int i) const;
    double end(int i) const;

private:
    double low_ = 0;
    double step_ = 0;
    bool scaled_ = false; // step_ is in units of 1/count
    int count_ = 1;
};

} // namespace vel
