#include "core/record.h"

#include "core/formats.h"
#include "core/paths.h"
#include "core/record_fields.h"
#include "core/text.h"

#include <QDateTime>
#include <QFileInfo>

#include <unordered_set>

namespace vel {

using detail::member;
using detail::value_text;

namespace {

using detail::short_sha1;

// The five members identity needs, found in one pass over the record.
struct IdentityFields {
    const Json* track_id = &detail::null_json();
    const Json* local_path = &detail::null_json();
    const Json* page_url = &detail::null_json();
    const Json* title = &detail::null_json();
    const Json* creator = &detail::null_json();

    explicit IdentityFields(const Json& record)
    {
        if (!record.is_object()) return;
        int found = 0;
        for (const auto& [name, value] : record.get_ref<const Json::object_t&>()) {
            const Json** slot = nullptr;
            switch (name.size()) {
            case 5: if (name == "title") slot = &title; break;
            case 7: if (name == "creator") slot = &creator; break;
            case 8: slot = name == "track_id" ? &track_id : name == "page_url" ? &page_url : nullptr; break;
            case 10: if (name == "local_path") slot = &local_path; break;
            default: break;
            }
            // The first member of a name is the one lookups find.
            if (!slot || *slot != &detail::null_json()) continue;
            *slot = &value;
            if (++found == 5) break;
        }
    }
};

std::string trimmed_text(const Json& value)
{
    std::string storage;
    const std::string_view text = detail::text_view(value, storage);
    std::string trimmed_storage;
    return std::string(detail::trim_view(text, trimmed_storage));
}

std::string trimmed_track_id(const Json& record) { return trimmed_text(member(record, "track_id")); }

std::string legacy_hash_of(const IdentityFields& f)
{
    std::string a, b, c, d;
    const std::string_view local = detail::text_view(*f.local_path, a);
    const std::string_view page = detail::text_view(*f.page_url, b);
    const std::string_view title = detail::text_view(*f.title, c);
    const std::string_view creator = detail::text_view(*f.creator, d);
    std::string joined;
    joined.reserve(local.size() + page.size() + title.size() + creator.size() + 3);
    joined.append(local).append(1, '|').append(page).append(1, '|').append(title).append(1, '|').append(creator);
    return short_sha1(joined);
}

void append_folded_trimmed(std::string& out, const Json& value)
{
    std::string storage, trimmed;
    detail::fold_append(out, detail::trim_view(detail::text_view(value, storage), trimmed));
}

// Digits per key; -1 means three decimals with trailing zeros removed.
int decimals_for(std::string_view key)
{
    if (key == "quality_score" || key == "spectral_centroid_hz") return 0;
    if (key == "duration" || key == "repeatability_score") return 1;
    if (key == "energy_variation" || key == "spectral_flatness" || key == "zero_crossing_rate") return 3;
    if (key == "size_mb") return 2;
    return -1;
}

std::string format_number_for(std::string_view key, double number)
{
    const int decimals = decimals_for(key);
    if (decimals >= 0) return detail::fixed(number, decimals);
    std::string text = detail::fixed(number, 3);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

std::string local_time_text(const QDateTime& time)
{
    return ss(time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

} // namespace

std::string legacy_record_hash(const Json& record) { return legacy_hash_of(IdentityFields(record)); }

std::string record_identity(const Json& record)
{
    std::string id = trimmed_track_id(record);
    if (!id.empty()) return id;
    return legacy_record_hash(record);
}

bool visit_identity_aliases(const Json& record, const std::function<bool(std::string_view alias)>& visit)
{
    const IdentityFields f(record);
    std::string id_storage, id_trimmed;
    const std::string_view id = detail::trim_view(detail::text_view(*f.track_id, id_storage), id_trimmed);
    if (!id.empty() && visit(id)) return true;

    const std::string legacy = legacy_hash_of(f);
    if ((id.empty() || id != legacy) && visit(legacy)) return true;

    // Reused buffers: this runs for every record on every load and filter.
    thread_local std::string text;
    char alias[32];
    text.clear();
    append_folded_trimmed(text, *f.title);
    text += '|';
    append_folded_trimmed(text, *f.creator);
    if (!detail::strip_chars(text, "|").empty()) {
        constexpr std::string_view prefix = "title_creator:";
        prefix.copy(alias, prefix.size());
        detail::short_sha1_into(text, alias + prefix.size());
        if (visit(std::string_view(alias, prefix.size() + 16))) return true;
    }

    text.clear();
    append_folded_trimmed(text, *f.page_url);
    if (text.empty()) return false;
    constexpr std::string_view prefix = "page_url:";
    prefix.copy(alias, prefix.size());
    detail::short_sha1_into(text, alias + prefix.size());
    return visit(std::string_view(alias, prefix.size() + 16));
}

std::vector<std::string> record_identity_aliases(const Json& record)
{
    std::vector<std::string> aliases;
    aliases.reserve(4);
    visit_identity_aliases(record, [&](std::string_view alias) {
        aliases.emplace_back(alias);
        return false;
    });
    return aliases;
}

RecordPtr record_by_identity(const RecordList& records, std::string_view key)
{
    if (key.empty()) return nullptr;
    for (const auto& record : records) {
        if (!record) continue;
        for (const auto& alias : record_identity_aliases(*record)) {
            if (alias == key) return record;
        }
    }
    return nullptr;
}

std::string display_value(std::string_view key, const Json& value)
{
    if (key == "is_new") return json_truthy(value) ? "Neu" : "";
    if (key == "added_at") return normalize_timestamp(value);
    switch (value.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::array: {
        std::string out;
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            out += item.is_string() ? item.get_ref<const std::string&>() : json_text(item);
        }
        return out;
    }
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return format_number_for(key, detail::number_of(value));
    default: return json_text(value);
    }
}

std::string record_value(const Json& record, std::string_view key) { return display_value(key, member(record, key)); }

std::optional<double> numeric_json(const Json& value)
{
    if (detail::is_number_like(value)) return detail::number_of(value);
    if (value.is_string()) return detail::parse_decimal(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> numeric_value(const Json& record, std::string_view key) { return numeric_json(member(record, key)); }

fs::path local_track_path(const Json& record)
{
    const fs::path root = paths().root;
    const std::string text = value_text(member(record, "local_path"));
    fs::path path = path_from_utf8(text);
    if (!text.empty() && path.is_absolute()) return path;
    fs::path full = text.empty() ? root : root / path;
    std::error_code ec;
    fs::path absolute = fs::absolute(full, ec);
    if (ec) absolute = full;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return absolute.lexically_normal();
    return resolved;
}

std::string infer_record_added_at(const Json& record)
{
    for (const char* key : {"added_at", "created", "downloaded_at"}) {
        const Json& value = member(record, key);
        if (!json_truthy(value)) continue;
        std::string text = normalize_timestamp(value);
        if (!text.empty()) return text;
        break;
    }
    // Without a local_path the "file" would be the working folder itself,
    // whose time says nothing about the track.
    if (!value_text(member(record, "local_path")).empty()) {
        const QFileInfo info(qs(path_to_utf8(local_track_path(record))));
        if (info.isFile()) return local_time_text(info.lastModified());
    }
    return local_time_text(QDateTime::currentDateTime());
}

std::string file_url(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();

    std::string generic;
    {
        const std::u8string s = resolved.generic_u8string();
        generic.assign(reinterpret_cast<const char*>(s.data()), s.size());
    }
    std::string prefix = "file://";
    std::string_view rest = generic;
#ifdef _WIN32
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        // \\host\share\... -> file://host/share/...
        rest.remove_prefix(2);
    } else if (rest.size() >= 2 && rest[1] == ':') {
        prefix += '/';
        prefix += rest.substr(0, 2);
        rest.remove_prefix(2);
    }
#endif
    static const char* HEX = "0123456789ABCDEF";
    std::string out = prefix;
    out.reserve(prefix.size() + rest.size() * 3);
    for (unsigned char c : rest) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::vector<std::string> catalog_identity_set(const RecordList& records)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& record : records) {
        if (!record) continue;
        for (auto& alias : record_identity_aliases(*record)) {
            if (seen.insert(alias).second) out.push_back(std::move(alias));
        }
    }
    return out;
}

bool aliases_intersect(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (const auto& x : a) {
        for (const auto& y : b) {
            if (x == y) return true;
        }
    }
    return false;
}

} // namespace vel
