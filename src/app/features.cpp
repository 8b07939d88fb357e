// The feature list: every feature of the main window is made here, in the
// order its widgets appear in the toolbar. A new window joins with one line
// (and registers its own operations, menu actions and toolbar buttons).

#include "app/music_library_app.h"

#include "audio/playback_control.h"
#include "compress/compress_feature.h"
#include "core/text.h"
#include "curation/curation_control.h"
#include "safety/deletion.h"
#include "safety/safety_feature.h"
#include "search/search_feature.h"
#include "local/local_music.h"
#include "mpris/mpris_feature.h"
#include "table/track_table.h"
#include "tools/stats/stats_feature.h"
#include "tools/tools_feature.h"
#include "tools/aids/aids_feature.h"
#include "tools/duplicates/duplicates_feature.h"
#include "tools/quality/quality_feature.h"
#include "tools/diagnostics/diagnostics_feature.h"
#include "tools/release/release_feature.h"
#include "tools/licences/licences_feature.h"
#include "tools/update/update_feature.h"

namespace vel {

void MusicLibraryApp::install_features()
{
    AppContext& ctx = *ctx_;
    table_ = new TrackTable(ctx);
    playback_ = new PlaybackControl(ctx, *table_);
    curation_ = new CurationControl(ctx, *table_, *playback_);
    install_tools(ctx, *table_);
    install_quality_tools(ctx, *table_);
    install_duplicate_tools(ctx);
    install_curation_aids(ctx, *table_);
    install_safety(ctx);
    install_search(ctx, *table_, *playback_, *curation_);
    install_record_deletion(ctx, *table_);
    install_stats(ctx, *table_);
    install_local_music(ctx, *table_);
    install_mpris(ctx, *playback_, *table_);
    install_diagnostics(ctx, *table_);
    install_release_tools(ctx);
    install_licence_tools(ctx, *table_);
    install_update_check(ctx);
    install_compress(ctx, *table_);
}

// What the frame itself offers.
void MusicLibraryApp::register_frame_operations()
{
    register_operation("load_records", [this] { load_records(); });
    register_operation("choose_working_folder", [this] { choose_working_folder(); });
    register_operation("close_app", [this] { close_app(); });
    register_operation("open_website", [this] { open_website(); });
    register_operation("show_about", [this] { show_about(); });
}

void MusicLibraryApp::open_website() { desktop().open_url(qs(APP_WEBSITE)); }

} // namespace vel
