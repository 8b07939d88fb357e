#include "core/search_index.h"

#include "core/derived_impl.h"
#include "core/record.h"
#include "core/parallel_for.h"
#include "core/record_fields.h"

#include <mutex>
#include <stdexcept>

namespace vel {

namespace {

using detail::F;

constexpr std::array<F, 6> EXTRA_FIELDS = {
    F::license_risk_reason, F::track_structure, F::track_structure_reason, F::loudness_hint, F::loudness_reason,
    F::quality_explanation,
};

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
        if (value.is_string()) detail::fold_append(text, value.get_ref<const std::string&>());
        else detail::fold_append(text, display_value(detail::field_name(field), value));
    }
}

} // namespace

std::string search_text_for_record(const Json& record, const DeriveContext& ctx)
{
    std::string text;
    text.reserve(1024);
    append_search_text(text, record, ctx);
    return text;
}

SearchIndex build_search_index(const RecordList& records, const DeriveContext& ctx)
{
    SearchIndex index;
    index.reserve(records.size());
    for (const auto& record : records) {
        if (!record) continue;
        // Of several records with one identity the last owns the entry.
        index.insert_or_assign(record_identity(*record), search_text_for_record(*record, ctx));
    }
    return index;
}

SearchIndex build_search_index(const RecordList& records, const DeriveContext& ctx,
                               const std::vector<std::vector<std::string>>& aliases, const CurationIndex& marks)
{
    if (aliases.size() != records.size()) throw std::invalid_argument("build_search_index: one alias list per record");
    std::vector<std::string> texts(records.size());
    std::mutex file_lock;
    parallel_for(records.size(), [&](std::size_t begin, std::size_t end) {
        std::size_t current = begin;
        DeriveContext local = ctx;
        local.curation_status = [&](const Json& record) { return marks.status(record, aliases[current]); };
        if (ctx.local_file_exists) {
            local.local_file_exists = [&](const Json& record) {
                std::lock_guard lock(file_lock);
                return ctx.local_file_exists(record);
            };
        }
        // Built in one buffer and copied at its final size: 50,000 texts
        // with the slack of a growing string would be megabytes.
        std::string scratch;
        scratch.reserve(4096);
        for (; current < end; ++current) {
            if (!records[current]) continue;
            if ((current - begin) % 32 == 0) reserve_thread_heap();
            scratch.clear();
            append_search_text(scratch, *records[current], local);
            texts[current] = scratch;
        }
    });
    SearchIndex index;
    index.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i]) continue;
        // Of several records with one identity the last owns the entry.
        std::string identity = aliases[i].empty() ? record_identity(*records[i]) : aliases[i].front();
        index.insert_or_assign(std::move(identity), std::move(texts[i]));
    }
    return index;
}

} // namespace vel
