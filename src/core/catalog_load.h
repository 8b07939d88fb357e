#pragma once
// Loading the catalog for the application in one call: read the file, build
// the records, set their runtime fields, work out every record's aliases
// once, and merge the marks of the curation store. The per-record work runs
// on several threads; the result is the same as the single steps give one
// after another (CatalogFile::read, enrich_runtime_fields,
// load_curation_data, merge_curation_from_records).

#include "core/derived.h"
#include "core/json.h"
#include "core/recovery_index.h"

#include <memory>
#include <string>
#include <vector>

namespace vel {

struct LoadedCatalog {
    RecordList records;        // the records under `records`, in file order
    bool missing = false;      // no catalog file: nothing else was read
    std::string error;         // unreadable or invalid: nothing else was read
    Json curation;             // the store after the merge (saved when the merge wrote to it)
    // Per record, index-aligned with `records`: its identity aliases in
    // alias order, and its identity (the first alias).
    std::vector<std::vector<std::string>> aliases;
    std::vector<std::string> identities;
    // What the catalog recovery check keeps of this file, made from the
    // aliases above (null when the file changed while it was read, or when
    // it took the ordinary parse).
    std::shared_ptr<const RecoveryIndexEntry> recovery_entry;

    bool ok() const { return !missing && error.empty(); }
};

// `ctx` decides the language of the runtime fields; its callbacks are not
// used. Errors while saving the store go to the caller, as with
// merge_curation_from_records.
LoadedCatalog load_catalog(const fs::path& catalog, const fs::path& curation_store, const DeriveContext& ctx);

} // namespace vel
