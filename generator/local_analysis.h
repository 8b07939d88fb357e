#pragma once
// Tracks that reached the catalog without an analysis (files imported from
// the user's own folders) are analysed by the rebuild: once, in parallel on
// every core, merged into the catalog in batches like a search's tracks.

#include "core/catalog_file.h"
#include "core/json.h"
#include "sources/source.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gen {

// Positions in `records` of the records with a readable local file and no
// analysis yet (no analysis_status). Cheap when there are none: only records
// without a status are looked at on disk.
std::vector<std::size_t> records_to_analyse(const vel::Json& records);

struct LocalAnalysisOutcome {
    std::size_t analysed = 0; // merged with an analysis ("ok", "partial" or "failed")
    bool stopped = false;     // a stop signal ended the work early
    // The last merge, with the document as it is now; empty when nothing was
    // merged (the catalog is then as it was read).
    std::optional<vel::CatalogCommit> last;
    std::size_t unusable_fingerprints = 0; // stored ones skipped while grouping
};

// Analyses records[positions] of `document` (as read from `catalog`) and
// merges the results under the lock, into records that still have the same
// file and still no analysis. The new tracks join the fingerprint groups of
// the catalog. Progress lines go to `reporter`. Throws std::runtime_error
// when the last merge fails.
LocalAnalysisOutcome analyse_local_records(const vel::Json& document, const std::vector<std::size_t>& positions,
                                           const vel::CatalogFile& catalog, Reporter& reporter);

} // namespace gen
