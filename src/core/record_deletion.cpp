#include "core/record_deletion.h"

#include "core/catalog_file.h"
#include "core/catalog_recovery.h"
#include "core/catalog_repair.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"

#include <map>
#include <set>
#include <unordered_set>

namespace vel {

namespace {

constexpr const char* FILE_FIELDS[] = {"local_path", "preview_path"};

// Resolves paths with one lookup per folder: a catalog names a few folders
// many times over.
class Resolver {
public:
    fs::path operator()(const fs::path& path)
    {
        std::error_code ec;
        const fs::path parent = path.parent_path();
        auto it = folders_.find(parent);
        if (it == folders_.end()) {
            fs::path resolved = fs::weakly_canonical(parent, ec);
            it = folders_.emplace(parent, ec ? parent : resolved).first;
        }
        fs::path full = it->second / path.filename();
        if (fs::is_symlink(fs::symlink_status(full, ec))) {
            const fs::path target = fs::weakly_canonical(full, ec);
            if (!ec) full = target;
        }
        return full;
    }

private:
    std::map<fs::path, fs::path> folders_;
};

} // namespace

CatalogDeletion remove_catalog_records(const fs::path& catalog, const std::vector<std::string>& identities,
                                       int lock_timeout_ms)
{
    CatalogDeletion result;
    const std::unordered_set<std::string> wanted(identities.begin(), identities.end());
    CatalogCommitOptions options;
    options.timeout_ms = lock_timeout_ms;
    options.keep_document = true;
    CatalogCommit commit = CatalogFile(catalog).commit(
        [&](Json& document) {
            result = CatalogDeletion{};
            auto list = document.find("records");
            if (list == document.end() || !list->is_array()) return false;
            Json kept = Json::array();
            for (Json& stored : *list) {
                if (stored.is_object() && wanted.count(record_identity(stored))) {
                    result.removed_records.push_back(std::move(stored));
                    continue;
                }
                kept.push_back(std::move(stored));
            }
            result.removed = result.removed_records.size();
            if (result.removed == 0) {
                // Nothing matched: the document is handed back as read.
                *list = std::move(kept);
                return false;
            }
            const std::size_t count = kept.size();
            *list = std::move(kept);
            document["tracks"] = count;
            Json tombstones = Json::array();
            if (field(document, DELETED_RECORDS_KEY).is_array()) tombstones = std::move(document[DELETED_RECORDS_KEY]);
            const std::string now = local_now_text();
            for (Json& stone : tombstones_for(result.removed_records, now)) tombstones.push_back(std::move(stone));
            if (tombstones.size() > TOMBSTONE_LIMIT)
                tombstones.erase(tombstones.begin(),
                                 tombstones.begin() + static_cast<std::ptrdiff_t>(tombstones.size() - TOMBSTONE_LIMIT));
            document[DELETED_RECORDS_KEY] = std::move(tombstones);
            document["last_gui_edit"] = now;
            document["last_gui_edit_reason"] = "delete";
            return true;
        },
        options);
    if (commit.document && commit.document->is_object()) {
        auto list = commit.document->find("records");
        if (list != commit.document->end() && list->is_array())
            for (Json& record : *list)
                if (record.is_object()) result.kept_records.push_back(std::move(record));
    }
    return result;
}

std::vector<fs::path> deletable_record_files(const std::vector<Json>& records, const std::vector<Json>& kept)
{
    Resolver resolve;
    std::vector<fs::path> named;
    std::set<fs::path> seen;
    for (const Json& record : records)
        for (const char* key : FILE_FIELDS) {
            const fs::path path = record_field_path(record, key);
            if (path.empty() || !seen.insert(path).second) continue;
            if (safe_cache_file(path)) named.push_back(path);
        }
    if (named.empty()) return named;
    std::set<fs::path> in_use;
    for (const Json& record : kept)
        for (const char* key : FILE_FIELDS) {
            const fs::path path = record_field_path(record, key);
            if (!path.empty()) in_use.insert(resolve(path));
        }
    std::vector<fs::path> out;
    for (const fs::path& path : named)
        if (!in_use.count(resolve(path))) out.push_back(path);
    return out;
}

FileRemoval remove_record_files(const std::vector<fs::path>& files)
{
    FileRemoval removal;
    for (const fs::path& file : files) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(file, ec))) continue;
        if (!safe_cache_file(file)) continue;
        if (fs::remove(file, ec))
            removal.deleted.push_back(file);
        else if (ec)
            removal.errors.push_back(path_to_utf8(file) + ": " + ec.message());
    }
    return removal;
}

} // namespace vel
