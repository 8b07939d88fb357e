#pragma once
// The windows of compression: the preview of what each track becomes, the
// profile dialog, and the database size window. They collect input and show
// results; the work is done by the control (compress_control.h).

#include "core/database_size.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QDialog;
class QTreeWidget;
class QWidget;

namespace vel {

class AppContext;

struct PreviewRow {
    std::string title;
    std::string mb; // current size in MiB, two decimals
    std::string codec;
    std::string saving;
    std::string risk;
};

// The preview (980 x 560, tied to the main window, not modal): the start
// button closes it and calls `start`; "close" closes it.
QDialog* show_compression_preview_window(AppContext& ctx, const std::vector<PreviewRow>& rows,
                                         std::function<void()> start);

// The profile dialog (not resizable): a radio button per profile, the GPU
// notice button, OK and close. OK hands the chosen key to `chosen` and
// closes the dialog.
QDialog* show_compression_profile_dialog(AppContext& ctx, const std::string& current_key,
                                         std::function<void(const std::string& key)> chosen,
                                         std::function<void()> show_gpu_info);

// The database size window (520 x 300); `window` is refilled when given.
QDialog* show_database_size_window(AppContext& ctx, const DatabaseSizeParts& parts, QDialog* window = nullptr);

// Object names tests and callers find the parts by.
inline constexpr const char* PREVIEW_TREE = "compression_preview_tree";
inline constexpr const char* PREVIEW_START = "compression_preview_start";
inline constexpr const char* DATABASE_SIZE_TREE = "database_size_tree";

} // namespace vel
