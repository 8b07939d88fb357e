#include "core/search_index.h"

#include "core/derived_impl.h"
#include "core/record.h"
#include "core/record_fields.h"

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

} // namespace vel
