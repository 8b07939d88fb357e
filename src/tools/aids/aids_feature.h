#pragma once
// The curation aids of the Tools menu: the structure, loudness and
// source-rating reports, the quarantine for new downloads and the
// automatic shortlists.

namespace vel {

class AppContext;
class TrackTable;

void install_curation_aids(AppContext& ctx, TrackTable& table);

// Writes the five shortlists into the cache folder (on a worker) and tells
// the result: the folder on success, which file failed otherwise.
void generate_automatic_shortlists(AppContext& ctx);

} // namespace vel
