/*
 * Turns a fixed set of records into the rows, counts and charts of the statistics. The records are
 * read once into Columns, which point at each field's value by record index, and the helpers then
 * count, bucket or sum one column. Counts go through Tally, which holds views where it can, so the
 * StatsRecords must outlive the Columns and tallies built on it. derive_display_values has to run
 * before counting if the display keys are to count as cell texts; without it their stored values
 * are used. compute_stats runs independent tasks over one shared Columns, while the smaller public
 * functions build their own.
 */
#include "core/stats.h"

#include "core/background_jobs.h"
#include "core/columns.h"
#include "core/derived_impl.h"
#include "core/messages.h"
#include "core/parallel_for.h"
#include "core/record.h"
#include "core/record_files.h"
#include "core/record_fields.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <deque>
#include <functional>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vel {

// A field listed here gets the eight ranges of histogram_items_of however few of its values are
// numbers; other fields go through tally_for_key. The position is also the row index in
// compute_stats, so reordering the list reorders the rows.
const std::array<const char*, 13> NUMERIC_KEYS = {
    "duration",          "size_mb",         "repeatability_score",        "spectral_flatness",
    "spectral_centroid_hz", "zero_crossing_rate", "energy_variation",        "quality_score",
    "rms_db",            "bit_rate",        "compression_original_bytes", "compression_compressed_bytes",
    "compression_ratio",
};

// The position of a key is its slot in each row of display_. Those rows and the plans in
// derive_display_values are arrays of five, so a change of length has to be made there and in the
// header too.
const std::array<const char*, 5> STATS_DISPLAY_KEYS = {"is_new", "added_at", "license_risk", "quality_score",
                                                       "quality_signal"};

namespace {

// Used by the Frequencies rows and for empty items inside a list, whatever the window's language;
// stats_empty_label gives the label that follows the language. As a view of a literal it can go
// into a Tally without being kept.
constexpr std::string_view LEER = "(leer)";

// Returns the index into STATS_DISPLAY_KEYS, or -1 for a key whose chart labels come from the
// stored value. Callers test for the negative result before they cast to size_t.
int display_slot(std::string_view key)
{
    for (std::size_t i = 0; i < STATS_DISPLAY_KEYS.size(); ++i) {
        if (key == STATS_DISPLAY_KEYS[i]) return static_cast<int>(i);
    }
    return -1;
}

// is_transparent lets a map with std::string keys be searched by string_view without building a
// string. This works because the standard gives a string and a view of the same text the same
// hash.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The value of one field in every record, in record order. Looking a
// member up in a record is a scan of its members, so a table of records is
// read once into columns and counted from there.
class Column {
public:
    explicit Column(std::size_t size) : values_(size, nullptr) {}
    std::size_t size() const { return values_.size(); }
    // A missing field reads as null.
    const Json& operator[](std::size_t i) const { return values_[i] ? *values_[i] : detail::null_json(); }
    bool present(std::size_t i) const { return values_[i] != nullptr; }
    // Hands out the pointer itself so that Columns can fill it. Threads may do so at the same time
    // as long as each one keeps to its own record indices.
    const Json*& slot(std::size_t i) { return values_[i]; }

private:
    std::vector<const Json*> values_;
};

// Holds pointers into the records and no copies, so the StatsRecords must stay alive and unchanged
// while a Columns is in use. After construction it is only read, which lets the tasks of
// compute_stats share it without a lock.
class Columns {
public:
    Columns(const StatsRecords& records, const std::vector<std::string>& keys)
        : columns_(keys.size(), Column(records.size())), missing_(records.size())
    {
        // A key given twice keeps its first index; the second column then stays unfilled and is
        // not reachable by name.
        for (std::size_t k = 0; k < keys.size(); ++k) index_.emplace(keys[k], k);
        const auto& list = records.records();
        // The threads split the records, not the fields: each writes only the slots of its own
        // range of i and merely reads index_, so no lock is needed.
        parallel_for(list.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                // A record that is no object leaves its slots null, so it still counts as a record
                // without the field.
                if (!list[i].is_object()) continue;
                for (const auto& [name, value] : list[i].get_ref<const Json::object_t&>()) {
                    const auto it = index_.find(std::string_view(name));
                    if (it == index_.end()) continue;
                    const Json*& slot = columns_[it->second].slot(i);
                    // The first member of a name is the one a lookup finds.
                    if (!slot) slot = &value;
                }
            }
        });
    }

    // A field no record has reads as null everywhere.
    const Column& operator[](std::string_view key) const
    {
        // A key that was not passed to the constructor also ends up at missing_, without an error.
        // The key list given to the constructor must therefore name each field that is read later.
        const auto it = index_.find(key);
        return it == index_.end() ? missing_ : columns_[it->second];
    }

private:
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
    std::vector<Column> columns_;
    Column missing_;
};

// Labels counted with the position of their first occurrence, so that equal
// counts keep the order in which the values first appear in the records.
// Labels are views: into the records (which outlive the tally) or into
// texts the tally keeps.
class Tally {
public:
    // `label` must outlive the tally.
    void add_view(std::string_view label, std::size_t at, long long n = 1)
    {
        // Only the first call for a label stores `at`; later ones add to the count. Callers
        // therefore go through the records in ascending order, or pass the index of the first
        // occurrence themselves.
        const auto it = index_.find(label);
        if (it != index_.end()) {
            entries_[it->second].count += n;
            return;
        }
        index_.emplace(label, entries_.size());
        entries_.push_back({label, n, at});
    }

    // For labels made on the fly. The text is looked up before it is stored, so kept_ grows by one
    // string per new label and not per record.
    void add_text(std::string label, std::size_t at, long long n = 1)
    {
        const auto it = index_.find(std::string_view(label));
        if (it != index_.end()) {
            entries_[it->second].count += n;
            return;
        }
        // The view must be taken from the string inside kept_, not from the parameter, which ends
        // with this call.
        add_view(kept_.emplace_back(std::move(label)), at, n);
    }

    std::size_t size() const { return entries_.size(); }

    // The `limit` most frequent (0: all), in order; `rest` gets the sum of
    // the others.
    CountList top(std::size_t limit = 0, long long* rest = nullptr) const
    {
        // Sorts indices and leaves entries_ alone, because index_ refers to the positions there.
        std::vector<std::size_t> order(entries_.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        const auto before = [this](std::size_t a, std::size_t b) {
            const Entry& x = entries_[a];
            const Entry& y = entries_[b];
            return x.count != y.count ? x.count > y.count : x.first < y.first;
        };
        long long others = 0;
        // Only the first `limit` places need an order, so a partial sort is enough; the entries
        // behind them are just summed. With counts 5, 3, 2, 1 and limit 2 the list is 5, 3 and
        // `rest` becomes 3.
        if (limit && order.size() > limit) {
            std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(limit), order.end(), before);
            for (std::size_t i = limit; i < order.size(); ++i) others += entries_[order[i]].count;
            order.resize(limit);
        } else {
            std::sort(order.begin(), order.end(), before);
        }
        if (rest) *rest = others;
        CountList out;
        out.reserve(order.size());
        // Labels are copied into strings here, so the result stays valid after the tally, the
        // columns and the records are gone.
        for (const std::size_t i : order) out.push_back({std::string(entries_[i].label), entries_[i].count});
        return out;
    }

private:
    struct Entry {
        std::string_view label;
        long long count = 0;
        std::size_t first = 0;
    };
    std::vector<Entry> entries_;
    // A deque, because growing it at the end does not move the strings already in it. In a vector,
    // growth would move short texts stored inside the string object and leave the views in
    // entries_ and index_ dangling.
    std::deque<std::string> kept_;
    std::unordered_map<std::string_view, std::size_t, TextHash> index_;
};

// Decides what counts as not filled: null, the empty text, the empty list and the empty object. A
// text of blanks and a list holding only nulls are filled.
bool is_empty_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::string: return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return value.empty();
    default: return false;
    }
}

// Counts a value by its text form as the Frequencies tab shows it: texts as
// they are, "(leer)" for null and the empty text, other values as json_text.
void add_frequency_text(Tally& tally, const Json& value, std::size_t at)
{
    if (value.is_null()) return tally.add_view(LEER, at);
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return text.empty() ? tally.add_view(LEER, at) : tally.add_view(text, at);
    }
    tally.add_text(json_text(value), at);
}

std::string percent_text(long long count, std::size_t n)
{
    // `n` is the number of records, not of counted labels: 1 of 3 gives 33.3%. The lower bound of
    // 1 avoids a division by zero for an empty library.
    return detail::fixed(static_cast<double>(count) / static_cast<double>(std::max<std::size_t>(1, n)) * 100.0, 1) + "%";
}

// A number as the table shows the key.
std::string format_for(std::string_view key, double number) { return display_value(key, Json(number)); }

// Relative comparison, so it fits seconds as well as bytes: 100 and 100.00000001 are close, since
// the gap of 1e-8 is below 1e-7. Two zeros are close as well, thanks to <=.
bool close_values(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

// Takes a copy on purpose, as nth_element reorders the values. For {4, 1, 3, 2} mid is 2 and the
// upper middle value is 3; the largest of the two values before it is 2, so the median is 2.5. No
// values give 0.
double median_of(std::vector<double> values)
{
    if (values.empty()) return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2) return upper;
    // nth_element leaves nothing greater than `upper` in front of mid, so the largest value there
    // is the lower of the two middle ones. No full sort is needed.
    const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid));
    // Halves first: the sum of two extreme values may not fit.
    return lower / 2 + upper / 2;
}

// A sum of extreme values may pass the largest double.
std::string sum_text(long double sum)
{
    // Casting to double is only allowed while the sum fits one. Larger sums are written from the
    // long double directly, in scientific form with three decimals.
    if (std::fabs(sum) <= static_cast<long double>(DBL_MAX)) return detail::fixed(static_cast<double>(sum), 3);
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, sum, std::chars_format::scientific, 3);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// The numbers of one column without the gaps. `at` runs parallel to `values` but is filled only on
// request, so it must not be read after numbers_of(column, false).
struct Numbers {
    std::vector<double> values;
    std::vector<std::size_t> at;   // record index of each value
    std::size_t without = 0;       // records without a number
    std::size_t first_without = 0; // index of the first of them
};

Numbers numbers_of(const Column& column, bool with_index)
{
    Numbers numbers;
    numbers.values.reserve(column.size());
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (const auto number = stats_number(column[i])) {
            numbers.values.push_back(*number);
            if (with_index) numbers.at.push_back(i);
        } else if (numbers.without++ == 0) {
            // Kept so that the entry for records without a number can be ranked by where it first
            // occurs, although tally_for_key adds it last.
            numbers.first_without = i;
        }
    }
    return numbers;
}

// Counts one label per record, except for a filled list, which counts one per item; the counts of
// such a field can add up to more than the number of records. `empty` must outlive the tally,
// because it is stored as a view.
void count_categories(const StatsRecords& records, std::string_view key, const Column& column, const std::string& empty,
                      Tally& tally)
{
    const int slot = display_slot(key);
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (slot >= 0) {
            // The derived texts live in the StatsRecords, so a view of them is enough. Without
            // derived texts the stored value is formatted here, and that temporary string has to
            // go through add_text.
            if (const std::string* text = records.derived_text(i, std::size_t(slot))) {
                text->empty() ? tally.add_view(empty, i) : tally.add_view(*text, i);
            } else {
                std::string shown = display_value(key, column[i]);
                shown.empty() ? tally.add_view(empty, i) : tally.add_text(std::move(shown), i);
            }
            continue;
        }
        const Json& value = column[i];
        if (value.is_array() && !value.empty()) {
            for (const Json& item : value) {
                // An empty item is labelled LEER, a field that is empty as a whole gets `empty`.
                // In a German window both are the same text and share one entry.
                if (is_empty_value(item)) tally.add_view(LEER, i);
                else if (item.is_string()) tally.add_view(item.get_ref<const std::string&>(), i);
                else tally.add_text(json_text(item), i);
            }
        } else if (is_empty_value(value)) {
            tally.add_view(empty, i);
        } else if (value.is_string()) {
            tally.add_view(value.get_ref<const std::string&>(), i);
        } else {
            tally.add_text(json_text(value), i);
        }
    }
}

// _counts_for_key over a column; `empty` outlives the tally.
Tally tally_for_key(const StatsRecords& records, std::string_view key, const Column& column, const std::string& empty)
{
    Tally tally;
    const std::size_t n = column.size();
    // These three keys are counted by their cell texts even if their stored values read as
    // numbers. The other two display keys, added_at and quality_score, can still be cut into
    // ranges, based on the stored values.
    const bool may_bucket = key != "license_risk" && key != "quality_signal" && key != "is_new";
    if (may_bucket) {
        const Numbers numbers = numbers_of(column, true);
        // At least three numbers and a quarter of the records (rounded down) are needed for
        // ranges. With 100 records that is 25 numbers; with 10 it is 3, as 10 / 4 gives only 2.
        // Below that the field is counted by category.
        if (!numbers.values.empty() && numbers.values.size() >= std::max<std::size_t>(3, n / 4)) {
            const auto [low_it, high_it] = std::minmax_element(numbers.values.begin(), numbers.values.end());
            const double low = *low_it;
            const double high = *high_it;
            const auto buckets = close_values(low, high) ? std::nullopt : ValueBuckets::make(low, high, 5);
            // The values are too close together to be split, so a single entry shows the lowest
            // one and counts all numbers.
            if (!buckets) {
                tally.add_text(format_for(key, low), numbers.at.front(), static_cast<long long>(numbers.values.size()));
                return tally;
            }
            // Built once per range and then looked up per value. Two ranges whose ends are
            // displayed alike have equal labels and merge into one tally entry; ranges no value
            // falls into do not appear at all.
            std::array<std::string, 5> labels;
            for (int i = 0; i < 5; ++i)
                labels[std::size_t(i)] = format_for(key, buckets->start(i)) + " - " + format_for(key, buckets->end(i));
            for (std::size_t v = 0; v < numbers.values.size(); ++v)
                tally.add_text(labels[std::size_t(buckets->index(numbers.values[v]))], numbers.at[v]);
            // Added as one block with the index of the first such record, so a tie with a range is
            // decided as if it had been counted in record order.
            if (numbers.without) tally.add_view(empty, numbers.first_without, static_cast<long long>(numbers.without));
            return tally;
        }
    }
    count_categories(records, key, column, empty, tally);
    return tally;
}

CountList chart_items_of(const StatsRecords& records, std::string_view key, const Column& column)
{
    // Declared before the tally, which may hold a view of it.
    const std::string empty = stats_empty_label(records.lang());
    const Tally tally = tally_for_key(records, key, column, empty);
    long long rest = 0;
    // At most nine items result. With ten labels the eight largest stay and the last entry carries
    // the sum of the other two, so no count gets lost.
    CountList items = tally.top(8, &rest);
    // Every counted label has a count; the rest of more than eight go together.
    if (tally.size() > 8) items.push_back({pick(records.lang(), "Andere", "Other"), rest});
    return items;
}

// Unlike tally_for_key it keeps the ranges in ascending order and does not merge equal labels,
// since the items are addressed by range index.
CountList histogram_items_of(const StatsRecords& records, std::string_view key, const Column& column)
{
    const Numbers numbers = numbers_of(column, false);
    if (numbers.values.empty()) return {};
    const auto [low_it, high_it] = std::minmax_element(numbers.values.begin(), numbers.values.end());
    const double low = *low_it;
    const double high = *high_it;
    const auto buckets = close_values(low, high) ? std::nullopt : ValueBuckets::make(low, high, 8);
    if (!buckets) return {{format_for(key, low), static_cast<long long>(numbers.values.size())}};
    CountList items;
    for (int i = 0; i < 8; ++i)
        items.push_back({format_for(key, buckets->start(i)) + " - " + format_for(key, buckets->end(i)), 0});
    // index() stays within 0 to 7, so the eight items created above cover each value; the entry
    // for records without a number is appended only afterwards.
    for (const double value : numbers.values) ++items[std::size_t(buckets->index(value))].count;
    if (numbers.without) items.push_back({stats_empty_label(records.lang()), static_cast<long long>(numbers.without)});
    return items;
}

ChartPlan chart_of(const StatsRecords& records, const std::string& key, const Column& column)
{
    ChartPlan chart;
    chart.key = key;
    chart.title = column_label(key, records.lang());
    chart.numeric = is_stats_numeric_key(key);
    chart.items = chart.numeric ? histogram_items_of(records, key, column) : chart_items_of(records, key, column);
    return chart;
}

// A heading in both languages with the fields shown under it. Adding a field here is enough:
// frequency_rows and compute_stats both take their fields from this list.
struct FrequencyGroup {
    const char* de;
    const char* en;
    std::vector<const char*> fields;
};
const std::vector<FrequencyGroup>& frequency_groups()
{
    static const std::vector<FrequencyGroup> groups = {
        {"Metadaten", "Metadata", {"source", "license", "creator"}},
        {"Analyse", "Analysis", {"music_direction", "playback_fit", "analysis_status"}},
        {"Loop/Qualitaet", "Loop/quality", {"long_enough", "explicit_loop", "technical_loop_candidate", "broadband_noise"}},
    };
    return groups;
}

// Rows are group, field, label, count and share of all records. Only the 15 most frequent values
// are listed and the others are dropped without a remainder row, so the shares may add up to less
// than 100%.
std::vector<StatsRow> frequency_rows_of(const std::string& group, const char* key, const Column& column)
{
    Tally tally;
    for (std::size_t i = 0; i < column.size(); ++i) add_frequency_text(tally, column[i], i);
    std::vector<StatsRow> rows;
    for (const auto& entry : tally.top(15))
        rows.push_back({group, key, entry.label, std::to_string(entry.count), percent_text(entry.count, column.size())});
    return rows;
}

// A list counts each of its items, any other filled value counts as a single keyword. A record
// without keywords adds nothing, while an empty item within a list is counted as "(leer)". Shares
// refer to records, so together they can exceed 100%.
std::vector<StatsRow> keyword_rows_of(const std::string& lang, const Column& column)
{
    Tally keywords;
    for (std::size_t i = 0; i < column.size(); ++i) {
        const Json& value = column[i];
        if (value.is_array()) {
            for (const Json& item : value) add_frequency_text(keywords, item, i);
        } else if (!is_empty_value(value)) {
            add_frequency_text(keywords, value, i);
        }
    }
    std::vector<StatsRow> rows;
    for (const auto& entry : keywords.top(40))
        rows.push_back({pick(lang, "Stichworte", "Keywords"), "keywords", entry.label, std::to_string(entry.count),
                        percent_text(entry.count, column.size())});
    return rows;
}

std::vector<StatsRow> overview_rows_of(const StatsRecords& records, const Columns& columns)
{
    const std::string& lang = records.lang();
    const std::size_t n = records.size();
    std::vector<double> durations;
    durations.reserve(n);
    long double seconds = 0;
    long double size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A track without a readable duration enters as 0 and takes part in the median: 10, 20 and
        // a missing one give 10. numeric_row_of leaves such records out and would give 15.
        const double duration = stats_number(columns["duration"][i]).value_or(0.0);
        durations.push_back(duration);
        seconds += duration;
        size += stats_number(columns["size_mb"][i]).value_or(0.0);
    }
    auto distinct = [&](const char* key) {
        const Column& column = columns[key];
        std::unordered_set<std::string_view, TextHash> seen;
        // `seen` holds only views, so texts made here need a home that does not move them when it
        // grows.
        std::deque<std::string> texts; // of values that are no texts
        for (std::size_t i = 0; i < n; ++i) {
            const Json& value = column[i];
            if (is_empty_value(value)) continue;
            seen.insert(value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                                          : std::string_view(texts.emplace_back(detail::value_text(value))));
        }
        return std::to_string(seen.size());
    };
    // Has to come before the median, which takes the vector over and leaves `durations` without
    // its values.
    const double longest = durations.empty() ? 0.0 : *std::max_element(durations.begin(), durations.end());
    const double median = median_of(std::move(durations));
    auto row = [&](const char* de, const char* en, std::string value) { return StatsRow{pick(lang, de, en), std::move(value)}; };
    return {
        row("Titel gesamt", "Tracks total", std::to_string(n)),
        row("Gesamtdauer Minuten", "Total minutes", detail::fixed(static_cast<double>(seconds / 60), 1)),
        row("Gesamtgroesse MB", "Total MB", detail::fixed(static_cast<double>(size), 2)),
        row("Quellen", "Sources", distinct("source")),
        row("Lizenzen", "Licenses", distinct("license")),
        row("Musikrichtungen", "Genres", distinct("music_direction")),
        row("Laengster Titel s", "Longest track s", detail::fixed(longest, 1)),
        row("Median-Dauer s", "Median duration s", detail::fixed(median, 1)),
    };
}

// Seven cells: field, count, lowest, median, mean, highest, sum. A field without numbers keeps all
// seven, with a count of 0 and blanks, so the row's shape does not change.
StatsRow numeric_row_of(const char* key, const Column& column)
{
    const Numbers numbers = numbers_of(column, false);
    const auto& values = numbers.values;
    if (values.empty()) return {key, "0", "", "", "", "", ""};
    // Summed as long double, which leaves more room than a double on platforms where the type is
    // wider; sum_text handles what no longer fits a double.
    long double sum = 0;
    for (const double value : values) sum += value;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double mean = static_cast<double>(sum / static_cast<long double>(values.size()));
    return {key,
            std::to_string(values.size()),
            format_for(key, *low),
            format_for(key, median_of(values)),
            format_for(key, mean),
            format_for(key, *high),
            sum_text(sum)};
}

// How often a field occurs and is filled (0 and false count as filled).
struct Fill {
    // Set as soon as one record has the member, even with a null value. Such a field is listed
    // with 0 filled, while a field found in no record gets no row.
    bool present = false;
    long long filled = 0;
};

Fill fill_of(const Column& column)
{
    Fill fill;
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (!column.present(i)) continue;
        fill.present = true;
        if (!is_empty_value(column[i])) ++fill.filled;
    }
    return fill;
}

// `fills` must run parallel to `keys`. Rows are field, filled, not filled and share; 3 filled of 4
// records gives 3, 1 and 75.0%. Records that lack the field and records where it is empty both
// count as not filled.
std::vector<StatsRow> completeness_rows_of(const std::vector<std::string>& keys, const std::vector<Fill>& fills, std::size_t n)
{
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const bool runtime = std::find(RUNTIME_FIELDS.begin(), RUNTIME_FIELDS.end(), keys[k]) != RUNTIME_FIELDS.end();
        if (fills[k].present && !runtime) order.push_back(k);
    }
    // Sorts positions rather than the keys, so that each key stays matched with its entry in
    // fills.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<StatsRow> rows;
    rows.reserve(order.size());
    for (const std::size_t k : order) {
        const long long count = fills[k].filled;
        const std::string percent =
            n == 0 ? std::string("0.0%") : detail::fixed(static_cast<double>(count) / static_cast<double>(n) * 100.0, 1) + "%";
        rows.push_back({keys[k], std::to_string(count), std::to_string(static_cast<long long>(n) - count), percent});
    }
    return rows;
}

std::vector<std::string> keys_of(std::initializer_list<const char*> keys) { return {keys.begin(), keys.end()}; }

} // namespace

bool is_stats_numeric_key(std::string_view key)
{
    return std::find(NUMERIC_KEYS.begin(), NUMERIC_KEYS.end(), key) != NUMERIC_KEYS.end();
}

std::optional<double> stats_number(const Json& value)
{
    if (value.is_boolean()) return std::nullopt;
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    // Most texts are words: only what can start a number is parsed.
    const auto& text = value.get_ref<const std::string&>();
    // Leading blanks are skipped for the check only; the whole value goes on to numeric_json. A
    // text like "mp3" is turned away by its first letter, " -6.5" passes.
    const auto start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos) return std::nullopt;
    const char c = text[start];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    return numeric_json(value);
}

DeriveContext stats_derive_context(DeriveContext base)
{
    // Counts the contexts made so far. Numbering starts at 1, so the initial 0 of listed_for can
    // never match and a thread's first check always starts with cleared listings.
    static std::atomic<std::uint64_t> windows{0};
    const std::uint64_t generation = ++windows;
    // The number is captured by value, because the callback is used after this function has
    // returned. thread_local variables belong to the thread and not to the context, so the number
    // is what tells one window's listings from the next one's.
    base.local_file_exists = [generation](const Json& record) {
        // Listings of this thread for this window only: a later window
        // lists the folders again.
        thread_local std::uint64_t listed_for = 0;
        thread_local FolderListings listings;
        if (listed_for != generation) {
            listings.clear();
            listed_for = generation;
        }
        return !locate_record_file(record, listings).empty();
    };
    base.curation_status = nullptr;
    return base;
}

std::string stats_empty_label(std::string_view lang) { return pick(lang, "(leer)", "(empty)"); }

// ---- the records ----

StatsRecords::StatsRecords(std::vector<Json> records, std::string lang)
    : records_(std::move(records)), lang_(lang == "de" ? "de" : "en")
{
}

// Replaces each record by null on the worker threads, so the vector's own destruction afterwards
// has almost nothing left to free. Columns and tallies that point into the records must be gone or
// unused by then.
StatsRecords::~StatsRecords()
{
    parallel_for(records_.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) records_[i] = Json();
    });
}

// Changes display_, so it must be finished before anything reads the texts: a repeated call
// invalidates the pointers from derived_text and the views a tally took from them.
void StatsRecords::derive_display_values(const DeriveContext& ctx)
{
    std::array<detail::ColumnPlan, 5> plans;
    for (std::size_t k = 0; k < plans.size(); ++k) plans[k] = detail::plan_for(STATS_DISPLAY_KEYS[k]);
    // All rows exist before the threads start. Each thread then writes only to the rows of its own
    // records and the vector never grows under them.
    display_.assign(records_.size(), {});
    parallel_for(records_.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // The table's own deriver: each traffic light worked out once.
            const detail::RecordFields fields(records_[i]);
            detail::CellDeriver<detail::RecordFields> deriver(fields, ctx);
            // The try sits inside this loop, so a failure costs one cell its derived text and the
            // other four of the record are still derived. It also keeps the exception from leaving
            // the worker.
            for (std::size_t k = 0; k < plans.size(); ++k) {
                try {
                    display_[i][k] = deriver.cell(plans[k]);
                } catch (...) {
                    display_[i][k] = record_value(records_[i], STATS_DISPLAY_KEYS[k]);
                }
            }
        }
    });
}

const std::string* StatsRecords::derived_text(std::size_t index, std::size_t slot) const
{
    // display_ is empty until derive_display_values has run, so the index test also covers the
    // case of texts not yet derived.
    return index < display_.size() && slot < STATS_DISPLAY_KEYS.size() ? &display_[index][slot] : nullptr;
}

std::string StatsRecords::display_value(std::size_t index, std::string_view key) const
{
    const int slot = display_slot(key);
    if (const std::string* text = slot >= 0 ? derived_text(index, std::size_t(slot)) : nullptr) return *text;
    // at() throws std::out_of_range for an index past the last record.
    return record_value(records_.at(index), key);
}

// ---- buckets ----

std::optional<ValueBuckets> ValueBuckets::make(double low, double high, int count)
{
    // The test for finite ends comes first in effect: with NaN, high < low would be false and let
    // the values through.
    if (count < 1 || !std::isfinite(low) || !std::isfinite(high) || high < low) return std::nullopt;
    ValueBuckets buckets;
    buckets.low_ = low;
    buckets.count_ = count;
    const double n = count;
    buckets.step_ = (high - low) / n;
    // For -1e308 to 1e308 in 5 ranges the difference of 2e308 is infinite. Dividing each end first
    // gives 2e307 + 2e307 = 4e307, which is the real width of a range.
    if (!std::isfinite(buckets.step_)) {
        // high - low overflows; the step itself fits.
        buckets.step_ = high / n - low / n;
        buckets.scaled_ = true;
    }
    // Equal ends give a step of 0, and so can a tiny gap that underflows in the division. Without
    // this check index() would divide by zero.
    if (!(buckets.step_ > 0) || !std::isfinite(buckets.step_)) return std::nullopt;
    return buckets;
}

// A range includes its start but not its end, except the last, which also takes `high`. For 0 to
// 10 in 5 ranges the step is 2: 3 is at position 1.5 and goes to range 1, 10 is at position 5 and
// is held at range 4.
int ValueBuckets::index(double value) const
{
    const double n = count_;
    // In the scaled case both sides of the fraction are divided by n, which keeps the difference
    // finite and the quotient the same. For -1e308 to 1e308 in 5 ranges the value 0 gives 2e307 /
    // 8e306 = 2.5, so range 2.
    const double position = scaled_ ? (value / n - low_ / n) / (step_ / n) : (value - low_) / step_;
    // Written as a negation so that NaN also lands in range 0 and never reaches the cast to int.
    // Values below low_ end up there too.
    if (!(position > 0)) return 0;
    return static_cast<int>(std::min(n - 1, std::floor(position)));
}

double ValueBuckets::start(int i) const { return low_ + i * step_; }
// Computed from the step, so rounding may leave the end of the last range slightly off the highest
// value.
double ValueBuckets::end(int i) const { return start(i) + step_; }

// ---- counting ----

CountList counts_for_key(const StatsRecords& records, std::string_view key)
{
    const Columns columns(records, {std::string(key)});
    const std::string empty = stats_empty_label(records.lang());
    // `columns` and `empty` are named locals because the tally refers to them until top() has
    // copied the labels.
    return tally_for_key(records, key, columns[key], empty).top();
}

CountList chart_items(const StatsRecords& records, std::string_view key)
{
    const Columns columns(records, {std::string(key)});
    return chart_items_of(records, key, columns[key]);
}

CountList histogram_items(const StatsRecords& records, std::string_view key)
{
    const Columns columns(records, {std::string(key)});
    return histogram_items_of(records, key, columns[key]);
}

std::vector<std::string> stats_all_keys(const StatsRecords& records)
{
    std::vector<std::string> keys;
    // All table columns are listed, including those that no record has; readers get null for them
    // from the Columns.
    for (const auto& column : COLUMNS) keys.emplace_back(column.key);
    // Views into the records: most names repeat in every record.
    std::unordered_set<std::string_view, TextHash> names;
    for (const Json& record : records.records()) {
        if (!record.is_object()) continue;
        for (const auto& member : record.get_ref<const Json::object_t&>()) names.insert(member.first);
    }
    std::vector<std::string> others;
    for (const std::string_view name : names) {
        // Leaves out the names already added from COLUMNS, so each key occurs once and gets one
        // chart and one completeness entry.
        if (!is_column_key(name)) others.emplace_back(name);
    }
    std::sort(others.begin(), others.end());
    keys.insert(keys.end(), others.begin(), others.end());
    return keys;
}

std::vector<ChartPlan> chart_plans(const StatsRecords& records)
{
    const std::vector<std::string> keys = stats_all_keys(records);
    const Columns columns(records, keys);
    std::vector<ChartPlan> charts;
    for (const std::string& key : keys) {
        ChartPlan chart = chart_of(records, key, columns[key]);
        // This drops numeric fields without any number. A category field has at least one item as
        // soon as there is a record, since a missing value is counted too.
        if (!chart.items.empty()) charts.push_back(std::move(chart));
    }
    return charts;
}

// ---- the tables ----

std::vector<StatsRow> overview_rows(const StatsRecords& records)
{
    // The list has to name each field overview_rows_of reads; one left out would show as 0 without
    // any error.
    return overview_rows_of(records, Columns(records, keys_of({"duration", "size_mb", "source", "license", "music_direction"})));
}

std::vector<StatsRow> numeric_rows(const StatsRecords& records)
{
    const Columns columns(records, {NUMERIC_KEYS.begin(), NUMERIC_KEYS.end()});
    std::vector<StatsRow> rows;
    for (const char* key : NUMERIC_KEYS) rows.push_back(numeric_row_of(key, columns[key]));
    return rows;
}

std::vector<StatsRow> frequency_rows(const StatsRecords& records)
{
    // All fields are collected first so that the records are read only once. In the result the
    // keywords come last, after the groups.
    std::vector<std::string> keys = {"keywords"};
    for (const auto& group : frequency_groups()) keys.insert(keys.end(), group.fields.begin(), group.fields.end());
    const Columns columns(records, keys);
    std::vector<StatsRow> rows;
    for (const auto& group : frequency_groups()) {
        for (const char* key : group.fields) {
            auto part = frequency_rows_of(pick(records.lang(), group.de, group.en), key, columns[key]);
            rows.insert(rows.end(), part.begin(), part.end());
        }
    }
    auto keywords = keyword_rows_of(records.lang(), columns["keywords"]);
    rows.insert(rows.end(), keywords.begin(), keywords.end());
    return rows;
}

std::vector<StatsRow> completeness_rows(const StatsRecords& records)
{
    const std::vector<std::string> keys = stats_all_keys(records);
    const Columns columns(records, keys);
    std::vector<Fill> fills;
    for (const auto& key : keys) fills.push_back(fill_of(columns[key]));
    return completeness_rows_of(keys, fills, records.size());
}

// Gives the same tables and charts as the separate functions, from a single read of the records.
// Each task writes only to a result slot of its own, and everything is put in order after the
// threads are done, so the order in which tasks finish does not matter.
std::optional<StatsTables> compute_stats(const StatsRecords& records, const CancelToken* cancel)
{
    const std::vector<std::string> keys = stats_all_keys(records);
    // Every field a table reads is among the keys or in no record at all.
    const Columns columns(records, keys);
    const std::string& lang = records.lang();

    StatsTables tables;
    // Sized in advance so that the tasks can write by index at the same time without the vectors
    // growing.
    std::vector<ChartPlan> charts(keys.size());
    std::vector<Fill> fills(keys.size());
    std::vector<StatsRow> numeric(NUMERIC_KEYS.size());
    std::vector<std::vector<StatsRow>> frequency_parts;
    std::vector<std::function<void()>> tasks;
    tasks.emplace_back([&] { tables.overview = overview_rows_of(records, columns); });
    for (const auto& group : frequency_groups()) {
        for (const char* key : group.fields) {
            const std::size_t part = frequency_parts.size();
            frequency_parts.emplace_back();
            // The task keeps the index and not a reference, because frequency_parts still grows
            // while the tasks are being collected. key and label are copied, since the loop
            // variables are gone when the task runs.
            tasks.emplace_back([&, part, key, label = std::string(pick(lang, group.de, group.en))] {
                frequency_parts[part] = frequency_rows_of(label, key, columns[key]);
            });
        }
    }
    const std::size_t keyword_part = frequency_parts.size();
    frequency_parts.emplace_back();
    tasks.emplace_back([&] { frequency_parts[keyword_part] = keyword_rows_of(lang, columns["keywords"]); });
    // One pass over a field's column for its chart, its completeness and,
    // for a numeric field, its row of figures.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        tasks.emplace_back([&, i] {
            const Column& column = columns[keys[i]];
            charts[i] = chart_of(records, keys[i], column);
            fills[i] = fill_of(column);
            const auto numeric_at = std::find(NUMERIC_KEYS.begin(), NUMERIC_KEYS.end(), keys[i]);
            if (numeric_at != NUMERIC_KEYS.end())
                numeric[std::size_t(numeric_at - NUMERIC_KEYS.begin())] = numeric_row_of(*numeric_at, column);
        });
    }

    parallel_for(
        tasks.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                // Checked before each task, so a task already running is finished first and a
                // cancel takes effect at the next one.
                if (cancel && cancel->cancelled()) return;
                tasks[t]();
            }
        },
        1);
    // Has to come before the results are used: after a cancel some slots are still empty. A cancel
    // that arrives after the last task discards the result as well.
    if (cancel && cancel->cancelled()) return std::nullopt;

    tables.completeness = completeness_rows_of(keys, fills, records.size());
    for (std::size_t k = 0; k < NUMERIC_KEYS.size(); ++k) {
        // A numeric field no record has.
        if (numeric[k].empty()) numeric[k] = numeric_row_of(NUMERIC_KEYS[k], columns[NUMERIC_KEYS[k]]);
    }
    tables.numeric = std::move(numeric);
    // The parts were numbered in the order of the groups with the keywords last, so joining them
    // gives the row order of frequency_rows.
    for (auto& part : frequency_parts) tables.frequencies.insert(tables.frequencies.end(), part.begin(), part.end());
    for (auto& chart : charts) {
        if (!chart.items.empty()) tables.charts.push_back(std::move(chart));
    }
    return tables;
}

} // namespace vel
