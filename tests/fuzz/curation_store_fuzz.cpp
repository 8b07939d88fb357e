// The curation store on arbitrary file contents: loading always gives a
// usable store, the alias index answers as the store does, the catalog's
// marks win in a merge, a mark set is the mark read, and a saved store reads
// back as it is.

#include "fuzz_support.h"

#include "core/curation_store.h"
#include "core/json.h"
#include "core/paths.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace vel;

namespace {

// Records whose identities are the store's own aliases, so lookups meet
// entries; every other one carries the entry's status as its own mark.
RecordList records_for(const Json& store)
{
    RecordList records;
    const Json& tracks = field(store, "tracks");
    std::size_t i = 0;
    for (const auto& [alias, entry] : tracks.items()) {
        if (++i > 32) break;
        auto record = std::make_shared<Json>(Json::object());
        (*record)["track_id"] = alias;
        (*record)["title"] = field(entry, "title");
        if (i % 2 == 0) (*record)["curation_status"] = field(entry, "status");
        records.push_back(std::move(record));
    }
    // One record of another shape: no id, identity from its other fields.
    auto plain = std::make_shared<Json>(Json::object());
    (*plain)["title"] = field(store, "version");
    (*plain)["curation_status"] = "reject";
    records.push_back(std::move(plain));
    return records;
}

std::string own_mark(const Json& record)
{
    const Json& status = field(record, "curation_status");
    return status.is_string() ? status.get<std::string>() : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::working_folder();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path& file = paths().curation;
    fuzz::write_bytes(file, bytes);

    Json store = load_curation_data(file);
    FUZZ_CHECK(store.is_object());
    FUZZ_CHECK(field(store, "tracks").is_object());
    FUZZ_CHECK(store.contains("version"));

    RecordList records = records_for(store);
    {
        const CurationIndex index(store);
        for (const auto& record : records) FUZZ_CHECK(index.status(*record) == curation_status(store, *record));
    }

    // Catalog marks ("favorite", "reject" with blanks trimmed) win and land
    // in the store under every alias.
    std::vector<std::string> catalog_marks;
    for (const auto& record : records) catalog_marks.push_back(own_mark(*record));
    merge_curation_from_records(store, records, file);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& own = catalog_marks[i];
        if (own == "favorite" || own == "reject") FUZZ_CHECK(curation_status(store, *records[i]) == own);
    }

    // A mark set on one record is the mark read back; neutral clears it.
    Json& first = *records.front();
    set_record_mark(store, first, "favorite");
    FUZZ_CHECK(curation_status(store, first) == "favorite");
    FUZZ_CHECK(CurationIndex(store).status(first) == "favorite");
    set_record_mark(store, first, "neutral");
    FUZZ_CHECK(curation_status(store, first) == "neutral");

    set_records_mark(store, records, "reject");
    const CurationIndex rejected(store);
    for (const auto& record : records) FUZZ_CHECK(rejected.status(*record) == "reject");

    save_curation_data(store, file);
    FUZZ_CHECK(load_curation_data(file) == store);
    return 0;
}
