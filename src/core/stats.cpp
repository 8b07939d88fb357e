#include "core/stats.h"

#include "core/background_jobs.h"
#include "core/columns.h"
#include "core/messages.h"
#include "core/parallel_for.h"
#include "core/record.h"
#include "core/record_fields.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vel {

using detail::member;

const std::array<const char*, 13> NUMERIC_KEYS = {
    "duration",          "size_mb",         "repeatability_score",        "spectral_flatness",
    "spectral_centroid_hz", "zero_crossing_rate", "energy_variation",        "quality_score",
    "rms_db",            "bit_rate",        "compression_original_bytes", "compression_compressed_bytes",
    "compression_ratio",
};

const std::array<const char*, 5> STATS_DISPLAY_KEYS = {"is_new", "added_at", "license_risk", "quality_score",
                                                       "quality_signal"};

namespace {

constexpr const char* LEER = "(leer)";

int display_slot(std::string_view key)
{
    for (std::size_t i = 0; i < STATS_DISPLAY_KEYS.size(); ++i) {
        if (key == STATS_DISPLAY_KEYS[i]) return static_cast<int>(i);
    }
    return -1;
}

// Labels counted with the order of their first occurrence, so that equal
// counts keep the order in which the values first appear in the records.
class Tally {
public:
    void add(std::string_view label, std::size_t at, long long n = 1)
    {
        const auto it = index_.find(label);
        if (it != index_.end()) {
            entries_[it->second].count += n;
            return;
        }
        entries_.push_back({std::string(label), n, at});
        index_.emplace(entries_.back().label, entries_.size() - 1);
    }

    // Most frequent first; `limit` 0 keeps all.
    CountList sorted(std::size_t limit = 0) const
    {
        std::vector<const Entry*> order;
        order.reserve(entries_.size());
        for (const auto& entry : entries_) order.push_back(&entry);
        std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
            return a->count != b->count ? a->count > b->count : a->first < b->first;
        });
        if (limit && order.size() > limit) order.resize(limit);
        CountList out;
        out.reserve(order.size());
        for (const Entry* entry : order) out.push_back({entry->label, entry->count});
        return out;
    }

private:
    struct Entry {
        std::string label;
        long long count = 0;
        std::size_t first = 0;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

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

// The Frequencies tab's text of a value.
std::string frequency_text(const Json& value)
{
    if (value.is_null()) return LEER;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return text.empty() ? std::string(LEER) : text;
    }
    return json_text(value);
}

std::string percent_text(long long count, std::size_t n)
{
    return detail::fixed(static_cast<double>(count) / static_cast<double>(std::max<std::size_t>(1, n)) * 100.0, 1) + "%";
}

// A number as the table shows the key.
std::string format_for(std::string_view key, double number) { return display_value(key, Json(number)); }

bool close_values(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

double median_of(std::vector<double> values)
{
    if (values.empty()) return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid));
    return lower / 2 + upper / 2;
}

// A sum of extreme values may pass the largest double.
std::string sum_text(long double sum)
{
    if (std::fabs(sum) <= static_cast<long double>(DBL_MAX)) return detail::fixed(static_cast<double>(sum), 3);
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, sum, std::chars_format::scientific, 3);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

struct Numbers {
    std::vector<double> values;
    std::vector<std::size_t> at;   // record index of each value
    std::size_t without = 0;       // records without a number
    std::size_t first_without = 0; // index of the first of them
};

Numbers numbers_of(const StatsRecords& records, std::string_view key, bool with_index)
{
    Numbers numbers;
    const auto& list = records.records();
    numbers.values.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (const auto number = stats_number(member(list[i], key))) {
            numbers.values.push_back(*number);
            if (with_index) numbers.at.push_back(i);
        } else if (numbers.without++ == 0) {
            numbers.first_without = i;
        }
    }
    return numbers;
}

void count_categories(const StatsRecords& records, std::string_view key, Tally& tally)
{
    const std::string empty = stats_empty_label(records.lang());
    const auto& list = records.records();
    const bool display = display_slot(key) >= 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (display) {
            const std::string text = records.display_value(i, key);
            tally.add(text.empty() ? std::string_view(empty) : std::string_view(text), i);
            continue;
        }
        const Json& value = member(list[i], key);
        if (value.is_array() && !value.empty()) {
            for (const Json& item : value) {
                if (is_empty_value(item)) tally.add(LEER, i);
                else if (item.is_string()) tally.add(item.get_ref<const std::string&>(), i);
                else tally.add(json_text(item), i);
            }
        } else if (is_empty_value(value)) {
            tally.add(empty, i);
        } else if (value.is_string()) {
            tally.add(value.get_ref<const std::string&>(), i);
        } else {
            tally.add(json_text(value), i);
        }
    }
}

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
    const auto start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos) return std::nullopt;
    const char c = text[start];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    return numeric_json(value);
}

std::string stats_empty_label(std::string_view lang) { return pick(lang, "(leer)", "(empty)"); }

// ---- the records ----

StatsRecords::StatsRecords(std::vector<Json> records, std::string lang)
    : records_(std::move(records)), lang_(lang == "de" ? "de" : "en")
{
}

void StatsRecords::derive_display_values(const DeriveContext& ctx)
{
    display_.assign(records_.size(), {});
    parallel_for(records_.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            for (std::size_t k = 0; k < STATS_DISPLAY_KEYS.size(); ++k) {
                const char* key = STATS_DISPLAY_KEYS[k];
                try {
                    display_[i][k] = table_value(records_[i], key, ctx);
                } catch (...) {
                    display_[i][k] = record_value(records_[i], key);
                }
            }
        }
    });
}

std::string StatsRecords::display_value(std::size_t index, std::string_view key) const
{
    const int slot = display_slot(key);
    if (slot >= 0 && index < display_.size()) return display_[index][std::size_t(slot)];
    return record_value(records_.at(index), key);
}

// ---- buckets ----

std::optional<ValueBuckets> ValueBuckets::make(double low, double high, int count)
{
    if (count < 1 || !std::isfinite(low) || !std::isfinite(high) || high < low) return std::nullopt;
    ValueBuckets buckets;
    buckets.low_ = low;
    buckets.count_ = count;
    const double n = count;
    buckets.step_ = (high - low) / n;
    if (!std::isfinite(buckets.step_)) {
        // high - low overflows; the step itself fits.
        buckets.step_ = high / n - low / n;
        buckets.scaled_ = true;
    }
    if (!(buckets.step_ > 0) || !std::isfinite(buckets.step_)) return std::nullopt;
    return buckets;
}

int ValueBuckets::index(double value) const
{
    const double n = count_;
    const double position = scaled_ ? (value / n - low_ / n) / (step_ / n) : (value - low_) / step_;
    if (!(position > 0)) return 0;
    return static_cast<int>(std::min(n - 1, std::floor(position)));
}

double ValueBuckets::start(int i) const { return low_ + i * step_; }
double ValueBuckets::end(int i) const { return start(i) + step_; }

// ---- counting ----

CountList counts_for_key(const StatsRecords& records, std::string_view key)
{
    const std::size_t n = records.size();
    const bool may_bucket = key != "license_risk" && key != "quality_signal" && key != "is_new";
    if (may_bucket) {
        Numbers numbers = numbers_of(records, key, true);
        if (!numbers.values.empty() && numbers.values.size() >= std::max<std::size_t>(3, n / 4)) {
            const auto [low_it, high_it] = std::minmax_element(numbers.values.begin(), numbers.values.end());
            const double low = *low_it;
            const double high = *high_it;
            const auto buckets = close_values(low, high) ? std::nullopt : ValueBuckets::make(low, high, 5);
            if (!buckets) return {{format_for(key, low), static_cast<long long>(numbers.values.size())}};
            std::array<std::string, 5> labels;
            for (int i = 0; i < 5; ++i)
                labels[std::size_t(i)] = format_for(key, buckets->start(i)) + " - " + format_for(key, buckets->end(i));
            Tally tally;
            for (std::size_t v = 0; v < numbers.values.size(); ++v)
                tally.add(labels[std::size_t(buckets->index(numbers.values[v]))], numbers.at[v]);
            if (numbers.without)
                tally.add(stats_empty_label(records.lang()), numbers.first_without, static_cast<long long>(numbers.without));
            return tally.sorted();
        }
    }
    Tally tally;
    count_categories(records, key, tally);
    return tally.sorted();
}

CountList chart_items(const StatsRecords& records, std::string_view key)
{
    CountList items;
    for (auto& entry : counts_for_key(records, key)) {
        if (entry.count != 0) items.push_back(std::move(entry));
    }
    std::stable_sort(items.begin(), items.end(), [](const CountEntry& a, const CountEntry& b) { return a.count > b.count; });
    if (items.size() > 8) {
        long long rest = 0;
        for (std::size_t i = 8; i < items.size(); ++i) rest += items[i].count;
        items.resize(8);
        items.push_back({pick(records.lang(), "Andere", "Other"), rest});
    }
    return items;
}

CountList histogram_items(const StatsRecords& records, std::string_view key)
{
    const Numbers numbers = numbers_of(records, key, false);
    if (numbers.values.empty()) return {};
    const auto [low_it, high_it] = std::minmax_element(numbers.values.begin(), numbers.values.end());
    const double low = *low_it;
    const double high = *high_it;
    const auto buckets = close_values(low, high) ? std::nullopt : ValueBuckets::make(low, high, 8);
    if (!buckets) return {{format_for(key, low), static_cast<long long>(numbers.values.size())}};
    CountList items;
    for (int i = 0; i < 8; ++i)
        items.push_back({format_for(key, buckets->start(i)) + " - " + format_for(key, buckets->end(i)), 0});
    for (const double value : numbers.values) ++items[std::size_t(buckets->index(value))].count;
    if (numbers.without)
        items.push_back({stats_empty_label(records.lang()), static_cast<long long>(numbers.without)});
    return items;
}

std::vector<std::string> stats_all_keys(const StatsRecords& records)
{
    std::vector<std::string> keys;
    for (const auto& column : COLUMNS) keys.emplace_back(column.key);
    std::set<std::string> others;
    for (const Json& record : records.records()) {
        if (!record.is_object()) continue;
        for (const auto& [name, value] : record.get_ref<const Json::object_t&>()) {
            (void)value;
            if (!is_column_key(name)) others.insert(name);
        }
    }
    keys.insert(keys.end(), others.begin(), others.end());
    return keys;
}

std::vector<ChartSpec> chart_specs(const StatsRecords& records)
{
    std::vector<ChartSpec> charts;
    for (const std::string& key : stats_all_keys(records)) {
        ChartSpec chart;
        chart.key = key;
        chart.title = column_label(key, records.lang());
        chart.numeric = is_stats_numeric_key(key);
        chart.items = chart.numeric ? histogram_items(records, key) : chart_items(records, key);
        if (!chart.items.empty()) charts.push_back(std::move(chart));
    }
    return charts;
}

// ---- the tables ----

std::vector<StatsRow> overview_rows(const StatsRecords& records)
{
    const std::string& lang = records.lang();
    const auto& list = records.records();
    std::vector<double> durations;
    durations.reserve(list.size());
    long double minutes = 0;
    long double size = 0;
    std::unordered_set<std::string> sources, licenses, genres;
    auto distinct = [](std::unordered_set<std::string>& seen, const Json& value) {
        std::string text = detail::value_text(value);
        if (!text.empty()) seen.insert(std::move(text));
    };
    for (const Json& record : list) {
        const double duration = stats_number(member(record, "duration")).value_or(0.0);
        durations.push_back(duration);
        minutes += duration;
        size += stats_number(member(record, "size_mb")).value_or(0.0);
        distinct(sources, member(record, "source"));
        distinct(licenses, member(record, "license"));
        distinct(genres, member(record, "music_direction"));
    }
    const double longest = durations.empty() ? 0.0 : *std::max_element(durations.begin(), durations.end());
    const double median = median_of(std::move(durations));
    auto row = [&](const char* de, const char* en, std::string value) { return StatsRow{pick(lang, de, en), std::move(value)}; };
    return {
        row("Titel gesamt", "Tracks total", std::to_string(list.size())),
        row("Gesamtdauer Minuten", "Total minutes", detail::fixed(static_cast<double>(minutes / 60), 1)),
        row("Gesamtgroesse MB", "Total MB", detail::fixed(static_cast<double>(size), 2)),
        row("Quellen", "Sources", std::to_string(sources.size())),
        row("Lizenzen", "Licenses", std::to_string(licenses.size())),
        row("Musikrichtungen", "Genres", std::to_string(genres.size())),
        row("Laengster Titel s", "Longest track s", detail::fixed(longest, 1)),
        row("Median-Dauer s", "Median duration s", detail::fixed(median, 1)),
    };
}

std::vector<StatsRow> numeric_rows(const StatsRecords& records)
{
    std::vector<StatsRow> rows;
    for (const char* key : NUMERIC_KEYS) {
        const Numbers numbers = numbers_of(records, key, false);
        const auto& values = numbers.values;
        if (values.empty()) {
            rows.push_back({key, "0", "", "", "", "", ""});
            continue;
        }
        long double sum = 0;
        for (const double value : values) sum += value;
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        const double mean = static_cast<double>(sum / static_cast<long double>(values.size()));
        rows.push_back({key, std::to_string(values.size()), format_for(key, *low), format_for(key, median_of(values)),
                        format_for(key, mean), format_for(key, *high), sum_text(sum)});
    }
    return rows;
}

std::vector<StatsRow> frequency_rows(const StatsRecords& records)
{
    struct Group {
        const char* de;
        const char* en;
        std::array<const char*, 4> fields;
    };
    static const Group GROUPS[] = {
        {"Metadaten", "Metadata", {"source", "license", "creator", nullptr}},
        {"Analyse", "Analysis", {"music_direction", "playback_fit", "analysis_status", nullptr}},
        {"Loop/Qualitaet", "Loop/quality", {"long_enough", "explicit_loop", "technical_loop_candidate", "broadband_noise"}},
    };
    const std::string& lang = records.lang();
    const auto& list = records.records();
    const std::size_t n = list.size();
    std::vector<StatsRow> rows;
    for (const Group& group : GROUPS) {
        for (const char* key : group.fields) {
            if (!key) continue;
            Tally tally;
            for (std::size_t i = 0; i < n; ++i) tally.add(frequency_text(member(list[i], key)), i);
            for (const auto& entry : tally.sorted(15))
                rows.push_back({pick(lang, group.de, group.en), key, entry.label, std::to_string(entry.count),
                                percent_text(entry.count, n)});
        }
    }
    Tally keywords;
    for (std::size_t i = 0; i < n; ++i) {
        const Json& value = member(list[i], "keywords");
        if (value.is_array()) {
            for (const Json& item : value) keywords.add(frequency_text(item), i);
        } else if (!is_empty_value(value)) {
            keywords.add(frequency_text(value), i);
        }
    }
    for (const auto& entry : keywords.sorted(40))
        rows.push_back({pick(lang, "Stichworte", "Keywords"), "keywords", entry.label, std::to_string(entry.count),
                        percent_text(entry.count, n)});
    return rows;
}

std::vector<StatsRow> completeness_rows(const StatsRecords& records)
{
    std::unordered_map<std::string, long long> filled;
    for (const Json& record : records.records()) {
        if (!record.is_object()) continue;
        for (const auto& [name, value] : record.get_ref<const Json::object_t&>()) {
            long long& count = filled[name];
            if (!is_empty_value(value)) ++count;
        }
    }
    for (const char* runtime : RUNTIME_FIELDS) filled.erase(runtime);
    std::vector<std::string> names;
    names.reserve(filled.size());
    for (const auto& entry : filled) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    const std::size_t n = records.size();
    std::vector<StatsRow> rows;
    rows.reserve(names.size());
    for (const std::string& name : names) {
        const long long count = filled[name];
        const std::string percent =
            n == 0 ? std::string("0.0%") : detail::fixed(static_cast<double>(count) / static_cast<double>(n) * 100.0, 1) + "%";
        rows.push_back({name, std::to_string(count), std::to_string(static_cast<long long>(n) - count), percent});
    }
    return rows;
}

std::optional<StatsTables> compute_stats(const StatsRecords& records, const CancelToken* cancel)
{
    const std::vector<std::string> keys = stats_all_keys(records);
    StatsTables tables;
    std::vector<ChartSpec> charts(keys.size());
    std::vector<std::function<void()>> tasks;
    // The charts first: they are the most work.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        tasks.emplace_back([&, i] {
            ChartSpec& chart = charts[i];
            chart.key = keys[i];
            chart.title = column_label(keys[i], records.lang());
            chart.numeric = is_stats_numeric_key(keys[i]);
            chart.items = chart.numeric ? histogram_items(records, keys[i]) : chart_items(records, keys[i]);
        });
    }
    tasks.emplace_back([&] { tables.frequencies = frequency_rows(records); });
    tasks.emplace_back([&] { tables.completeness = completeness_rows(records); });
    tasks.emplace_back([&] { tables.numeric = numeric_rows(records); });
    tasks.emplace_back([&] { tables.overview = overview_rows(records); });
    parallel_for(
        tasks.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                if (cancel && cancel->cancelled()) return;
                tasks[t]();
            }
        },
        1);
    if (cancel && cancel->cancelled()) return std::nullopt;
    for (auto& chart : charts) {
        if (!chart.items.empty()) tables.charts.push_back(std::move(chart));
    }
    return tables;
}

} // namespace vel
