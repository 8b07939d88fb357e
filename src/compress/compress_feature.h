#pragma once
// Compression from the tools menu and the row menu: choosing the tracks
// (the selection, all over a size, the largest n, until a target size, the
// selection again from fresh downloads), the preview, the confirmation, the
// snapshot, the run in the background with its progress popup and the
// report; the profile dialog, the hardware notice and the database size
// window. One run at a time: its commands are disabled while one goes on.

namespace vel {

class AppContext;
class TrackTable;

void install_compress(AppContext& ctx, TrackTable& table);

} // namespace vel
