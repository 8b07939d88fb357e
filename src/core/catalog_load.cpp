#include "core/catalog_load.h"

#include "core/catalog_file.h"
#include "core/curation_store.h"
#include "core/json_reader.h"
#include "core/parallel_for.h"
#include "core/record.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace vel {

namespace {

// What every record needs before the merge; independent of all others.
void prepare_record(Json& record, const DeriveContext& ctx, std::vector<std::string>& aliases)
{
    enrich_runtime_fields(record, ctx);
    aliases = record_identity_aliases(record);
}

// The store is read on a thread of its own while the catalog is parsed.
class StoreReader {
public:
    explicit StoreReader(const fs::path& file) : file_(file)
    {
        try {
            thread_ = std::thread([this] { read(); });
        } catch (const std::system_error&) {
            read();
        }
    }
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;
    ~StoreReader()
    {
        if (thread_.joinable()) thread_.join();
    }

    Json take()
    {
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(failure_);
        return std::move(store_);
    }

private:
    void read()
    {
        try {
            store_ = load_curation_data(file_);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    fs::path file_;
    Json store_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// Records and aliases straight from the bytes, built on several threads;
// false when the document needs the ordinary parse.
bool read_fast(const fs::path& catalog, const DeriveContext& ctx, LoadedCatalog& out)
{
    const FileStamp before = file_stamp(catalog);
    std::optional<PaddedFile> file = PaddedFile::read(catalog);
    if (!file) return false;
    const FileStamp after = file_stamp(catalog);
    try {
        RecoveryEntryBuilder digests;
        Json tombstones = Json::object();
        const bool done = read_catalog_records(
            *file,
            [&](std::size_t count) {
                out.records.assign(count, nullptr);
                out.aliases.assign(count, {});
                digests.resize(count);
            },
            [&](std::size_t index, Json&& record) {
                auto pointer = std::make_shared<Json>(std::move(record));
                prepare_record(*pointer, ctx, out.aliases[index]);
                digests.add_aliases(index, out.aliases[index]);
                out.records[index] = std::move(pointer);
            },
            [&](std::string_view key, Json&& value) {
                // A repeated key counts with its last value, as in the document.
                if (key == DELETED_RECORDS_KEY) tombstones[DELETED_RECORDS_KEY] = std::move(value);
            });
        if (done) {
            // The recovery check would read the whole file again for this;
            // the aliases are the same (runtime fields are none of their
            // inputs).
            if (before.same(after))
                out.recovery_entry = digests.finish(after.size, after.mtime_ns, tombstone_aliases(tombstones));
            return true;
        }
    } catch (const std::exception&) {
        // The ordinary parse decides below.
    }
    out.records.clear();
    out.aliases.clear();
    return false;
}

} // namespace

LoadedCatalog load_catalog(const fs::path& catalog, const fs::path& curation_store, const DeriveContext& ctx)
{
    LoadedCatalog out;
    std::error_code ec;
    if (!fs::exists(catalog, ec) && !ec) {
        out.missing = true;
        return out;
    }
    StoreReader store(curation_store);

    if (!read_fast(catalog, ctx, out)) {
        // Unusual shapes (records that are not objects, a repeated key,
        // integers past 64 bits, a byte-order mark) and every error: the
        // catalog file's own reader gives the same records and messages.
        CatalogRead read = CatalogFile(catalog).read(false);
        if (read.missing) {
            out.missing = true;
            return out;
        }
        if (!read.document) {
            out.error = std::move(read.error);
            return out;
        }
        Json& list = (*read.document)["records"];
        out.records.reserve(list.size());
        for (Json& item : list) {
            if (item.is_object()) out.records.push_back(std::make_shared<Json>(std::move(item)));
        }
        out.aliases.assign(out.records.size(), {});
        parallel_for(out.records.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) prepare_record(*out.records[i], ctx, out.aliases[i]);
        });
    }

    out.identities.reserve(out.aliases.size());
    for (const auto& aliases : out.aliases) out.identities.push_back(aliases.empty() ? std::string() : aliases.front());

    out.curation = store.take();
    merge_curation_from_records(out.curation, out.records, out.aliases, curation_store);
    return out;
}

} // namespace vel
