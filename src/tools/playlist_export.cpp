/*
 * Turns a choice of tracks into two playlist files, M3U and PLS, with the same entries in the same
 * order. The dialog's buttons each pass a mode to export_playlist(), which collects the records,
 * turns each into an entry with path, title and length, builds both texts in memory and writes
 * them to the "playlists" folder under the cache directory. Records are filtered before entries
 * are made, so the text builders can rely on paths without line breaks and titles already reduced
 * to one line.
 */
#include "tools/playlist_export.h"

#include "app/app_context.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/track_table.h"
#include "widgets/look.h"
#include "core/app_log.h"
#include "core/curation_store.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "table/track_table.h"

#include <QDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// A line break inside a title would start a new playlist line.
std::string single_line(std::string text)
{
    // Each break character is replaced on its own, so the length stays the same: "a\r\nb" becomes
    // "a", two spaces, "b".
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// Both formats are one entry field per line: a path with a line break
// cannot be written without breaking the file (or adding entries to it).
bool fits_on_one_line(const fs::path& path)
{
    // Searching the UTF-8 bytes is enough: CR and LF are single bytes there and never occur inside
    // a longer character.
    const std::string text = path_to_utf8(path);
    return text.find_first_of("\r\n") == std::string::npos;
}

// QSaveFile collects the data in a temporary file and puts it in place on commit(), so a failed or
// short write leaves no half-written playlist under the final name. Without the Text flag the "\n"
// line ends stay as they are on Windows too.
bool write_text_file(const fs::path& path, const std::string& text)
{
    QSaveFile file(qs(path_to_utf8(path)));
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

PlaylistEntry playlist_entry(const Json& record, const fs::path& file)
{
    PlaylistEntry entry;
    std::error_code ec;
    // A relative path is completed from the current directory, since a player would otherwise look
    // for it beside the playlist. If that fails, the path is used as given.
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    entry.path = absolute.make_preferred();
    std::string title = single_line(string_field(record, "title"));
    // Without a title the file name stands in, less its extension: "song.flac" gives "song".
    if (title.empty()) title = single_line(path_to_utf8(file.stem()));
    entry.title = title;
    // Fractions are cut off, so 245.9 seconds become 245. A missing, zero or non-finite duration
    // keeps the entry's default of -1, the usual sign for an unknown length in both formats. The
    // upper bound keeps the cast within long long, which ends near 9.22e18.
    const auto duration = numeric_value(record, "duration");
    // A length beyond what a whole number holds is no usable length.
    if (duration && std::isfinite(*duration) && *duration != 0.0 && std::fabs(*duration) < 9.0e18)
        entry.length = static_cast<long long>(std::trunc(*duration));
    return entry;
}

std::string playlist_m3u_text(const std::vector<PlaylistEntry>& entries)
{
    // Each entry takes two lines, for example "#EXTINF:245,Title" and then the path; the order
    // matters, as the first line describes the one after it.
    std::string text = "#EXTM3U\n";
    for (const PlaylistEntry& entry : entries) {
        text += "#EXTINF:" + std::to_string(entry.length) + "," + entry.title + "\n";
        text += path_to_utf8(entry.path) + "\n";
    }
    return text;
}

std::string playlist_pls_text(const std::vector<PlaylistEntry>& entries)
{
    std::string text = "[playlist]\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // PLS counts from 1, so entry 0 is written as File1, Title1 and Length1, and the last
        // number equals NumberOfEntries.
        const std::string n = std::to_string(i + 1);
        text += "File" + n + "=" + path_to_utf8(entries[i].path) + "\n";
        text += "Title" + n + "=" + entries[i].title + "\n";
        text += "Length" + n + "=" + std::to_string(entries[i].length) + "\n";
    }
    text += "NumberOfEntries=" + std::to_string(entries.size()) + "\n";
    text += "Version=2\n";
    return text;
}

std::string playlist_base_name(const std::string& mode, const std::string& stamp)
{
    std::string safe;
    for (const char c : mode) {
        // Plain ASCII ranges do not depend on the locale. Each other byte becomes one underscore,
        // so "my mode" gives "my_mode" and a two-byte UTF-8 letter gives two underscores.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        safe += keep ? c : '_';
    }
    if (safe.empty()) safe = "tracks";
    return "velmora_" + safe + "_" + stamp;
}

RecordList playlist_records(AppContext& app, const TrackTable& table, const std::string& mode)
{
    RecordList candidates;
    if (mode == "selected") {
        candidates = table.selected_records();
    } else if (mode == "favorites") {
        // Favourites come from the whole library, whatever the table currently shows or has
        // selected.
        for (const RecordPtr& record : app.library().records()) {
            if (curation_status(app.library().curation(), *record) == "favorite") candidates.push_back(record);
        }
    } else {
        candidates = table.visible_records();
    }
    RecordList records;
    for (const RecordPtr& record : candidates) {
        std::error_code ec;
        // With the error code, is_regular_file() answers false instead of throwing for a missing
        // or unreachable file, so one bad path only drops its own record.
        const fs::path file = app.library().resolve_record_file(record);
        if (fs::is_regular_file(file, ec) && fits_on_one_line(file)) records.push_back(record);
    }
    return records;
}

std::optional<PlaylistResult> export_playlist(AppContext& app, const TrackTable& table, const std::string& mode)
{
    const RecordList records = playlist_records(app, table, mode);
    // Checked before the folder is created, so an empty choice leaves nothing on disk.
    if (records.empty()) {
        app.dialogs().info(app.window(), app.qtext("playlist_export_title"), app.qtext("playlist_empty"));
        return std::nullopt;
    }
    const fs::path folder = paths().cache_dir / "playlists";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // One base name, and so one time stamp, serves both files and keeps the pair recognisable.
    const std::string base = playlist_base_name(mode, local_now_stamp());
    PlaylistResult result{folder / (base + ".m3u"), folder / (base + ".pls")};

    std::vector<PlaylistEntry> entries;
    entries.reserve(records.size());
    for (const RecordPtr& record : records) entries.push_back(playlist_entry(*record, app.library().resolve_record_file(record)));
    if (!write_text_file(result.m3u, playlist_m3u_text(entries))) return std::nullopt;
    if (!write_text_file(result.pls, playlist_pls_text(entries))) return std::nullopt;

    const std::string m3u = path_to_utf8(result.m3u);
    const std::string pls = path_to_utf8(result.pls);
    const std::string message = app.text("playlist_done", {{"m3u", m3u}, {"pls", pls}});
    append_app_log("Playlist exportiert: " + m3u + "; " + pls);
    app.set_status(message);
    app.dialogs().info(app.window(), app.qtext("playlist_export_title"), qs(message + "\n\n" + pls));
    return result;
}

QWidget* export_playlist_dialog(AppContext& app, const TrackTable& table)
{
    auto* dialog = new QDialog(app.window());
    dialog->setObjectName(QStringLiteral("playlist_export_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->setWindowTitle(app.qtext("playlist_export_title"));
    apply_child_icon(dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(3);
    const std::pair<const char*, const char*> modes[] = {
        {"selected", "playlist_selected"}, {"visible", "playlist_visible"}, {"favorites", "playlist_favorites"}};
    for (const auto& [mode, label] : modes) {
        auto* button = new QPushButton(app.qtext(label), dialog);
        button->setObjectName(QStringLiteral("playlist_") + QString::fromLatin1(mode));
        // The mode is copied into the handler, while app and table are held by reference and must
        // outlive the dialog. The dialog closes after the export whether or not files were
        // written.
        QObject::connect(button, &QPushButton::clicked, dialog, [&app, &table, dialog, mode = std::string(mode)] {
            app.guarded("export_playlist", [&] { export_playlist(app, table, mode); });
            dialog->close();
        });
        layout->addWidget(button);
    }
    layout->addSpacing(7);
    auto* close = new QPushButton(app.qtext("close"), dialog);
    close->setObjectName(QStringLiteral("playlist_close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QWidget::close);
    layout->addWidget(close);
    // Wide enough for its title and the title bar's buttons, not just for
    // the short button texts.
    const int inner = std::max(280, dialog->fontMetrics().horizontalAdvance(dialog->windowTitle()) + 140) - 24;
    // The fixed-size layout takes its width from its contents, so the wanted width is set on this
    // button. The 24 taken off are the two side margins of 12: a title 200 pixels wide gives 340 -
    // 24 = 316, and one of 100 gives 280 - 24 = 256.
    close->setMinimumWidth(inner);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog->show();
    return dialog;
}

} // namespace vel
