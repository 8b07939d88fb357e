/*
 * Produces rows of name, status and value for two reports: the start diagnostics and the
 * self-test. The start rows only read the environment and use ok or warn, while the self-test
 * checks return one row each and can also fail. The curation check is the one that writes: it
 * reads the store strictly, saves a temporary entry, loads it back and takes it out again. Errors
 * end up as row text, so a problem in one check is shown to the user like any other result.
 */
#include "core/diagnostics.h"

#include "core/catalog_file.h"
#include "core/curation_store.h"
#include "core/formats.h"
#include "core/http_client.h"
#include "core/local_scan.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/version.h"

#include <QtGlobal>

namespace vel {

const char* check_status_key(CheckStatus status)
{
    switch (status) {
    case CheckStatus::ok: return "test_ok";
    case CheckStatus::warn: return "test_warn";
    case CheckStatus::fail: return "test_fail";
    }
    // A value outside the enumerators reads as a failure, not as a pass.
    return "test_fail";
}

const char* check_status_token(CheckStatus status)
{
    switch (status) {
    case CheckStatus::ok: return "OK";
    case CheckStatus::warn: return "WARN";
    case CheckStatus::fail: return "FAIL";
    }
    return "FAIL";
}

CheckCounts count_checks(const std::vector<CheckRow>& rows)
{
    CheckCounts counts;
    for (const CheckRow& row : rows) {
        switch (row.status) {
        case CheckStatus::ok: ++counts.ok; break;
        case CheckStatus::warn: ++counts.warn; break;
        case CheckStatus::fail: ++counts.fail; break;
        }
    }
    return counts;
}

std::string check_console_line(const CheckRow& row)
{
    std::string token = check_status_token(row.status);
    // Pads the token to six columns so that the names line up: "OK" gets four blanks, "WARN" and
    // "FAIL" two.
    token.resize(6, ' ');
    // A value over several lines (an error text) stays on this one line.
    return token + row.name + ": " + replace_all(replace_all(row.value, "\r", " "), "\n", " ");
}

// ---- start diagnostics ----

namespace {

bool file_exists(const fs::path& path)
{
    // With the error_code overload a path that cannot be queried does not throw; it counts as
    // missing.
    std::error_code ec;
    return fs::exists(path, ec);
}

CheckRow path_row(std::string name, const fs::path& path)
{
    // A missing file is only a warning, and the path is shown either way so the user sees where it
    // was looked for.
    return {std::move(name), file_exists(path) ? CheckStatus::ok : CheckStatus::warn, path_to_utf8(path)};
}

// A top-level value as text; empty when absent.
std::string value_text(const Json& value) { return value.is_null() ? std::string() : json_text(value); }

} // namespace

std::vector<CheckRow> start_diagnostics_rows(const StartDiagnosticsInput& input)
{
    const Paths& p = input.paths;
    std::vector<CheckRow> rows;

    // Stays an empty object when the catalog is missing or unreadable, so the rows below can still
    // be built from it.
    Json catalog = Json::object();
    const CatalogRead read = CatalogFile(p.catalog).read(false);
    // A missing file is no read error and gets no row here; the "JSON" row further down warns
    // about it.
    if (!read.missing && !read.error.empty())
        rows.push_back({"Katalog", CheckStatus::warn, read.error});
    else if (read.document)
        catalog = *read.document;

    rows.push_back({"App", CheckStatus::ok, std::string(APP_VERSION) + " / " + APP_BUILD});
    // The row shows the root folder, but its status depends on whether the catalog file exists.
    rows.push_back({message(input.lang, "working_folder"), file_exists(p.catalog) ? CheckStatus::ok : CheckStatus::warn,
                    path_to_utf8(p.root)});
    rows.push_back({"APP_DIR", CheckStatus::ok, path_to_utf8(app_dir())});
    rows.push_back(path_row("JSON", p.catalog));

    const Json& records = field(catalog, "records");
    const std::size_t stored = records.is_array() ? records.size() : 0;
    // The number stored in the catalog file is preferred. When that is 0, for instance after a
    // failed read, the number of records loaded in the program is shown.
    rows.push_back({pick(input.lang, "Titel", "Tracks"), CheckStatus::ok,
                    std::to_string(stored > 0 ? stored : input.loaded_records)});
    rows.push_back({"last_output_refresh", CheckStatus::ok, value_text(field(catalog, "last_output_refresh"))});
    const Json& recovery = field(catalog, "catalog_recovery");
    rows.push_back({"catalog_recovery", CheckStatus::ok,
                    value_text(field(recovery, "updated")) + " / added=" + value_text(field(recovery, "added"))});
    rows.push_back(path_row("Settings", p.settings));
    rows.push_back({"Column saved", CheckStatus::ok, input.column_saved_at});
    rows.push_back(path_row("Curation", p.curation));

    // root_hint_anchors names each folder once, so a program started from
    // its own folder gives one row, not two.
    for (const fs::path& anchor : root_hint_anchors()) {
        const fs::path hint = anchor / ROOT_HINT_FILE;
        std::error_code ec;
        // symlink_status looks at the link itself, so a hint that is a dangling link still gets a
        // row, and the read below reports why it fails. Folders without a hint are skipped
        // silently.
        if (!fs::exists(fs::symlink_status(hint, ec))) continue;
        const std::string name = "Root hint " + path_to_utf8(anchor);
        std::string error;
        const auto bytes = read_file_bytes(hint, &error);
        if (!bytes)
            rows.push_back({name, CheckStatus::warn, error});
        else if (!is_valid_utf8(*bytes))
            rows.push_back({name, CheckStatus::warn, "invalid UTF-8 in " + path_to_utf8(hint)});
        else
            rows.push_back({name, CheckStatus::ok, trim(*bytes)});
    }

    rows.push_back(path_row("HTML", p.html));
    rows.push_back(path_row("SQLite", p.cache_dir / "music_library.sqlite"));
    return rows;
}

// ---- GUI self-test ----

CheckRow catalog_loaded_check(const fs::path& catalog, std::size_t loaded_records)
{
    const std::string name = "Katalog geladen";
    // Both conditions are needed: records in memory without a file fail, and so does a file that
    // gave no records.
    if (file_exists(catalog) && loaded_records > 0) return {name, CheckStatus::ok, std::to_string(loaded_records) + " Titel"};
    return {name, CheckStatus::fail, path_to_utf8(catalog)};
}

namespace {

// The store file as it is on the disk; nullopt (and why) when it exists but
// is no readable store object.
std::optional<Json> read_store_strictly(const fs::path& file, std::string& error)
{
    const auto bytes = read_file_bytes(file, &error);
    if (!bytes) return std::nullopt;
    auto store = parse_json_fast(*bytes, &error);
    if (!store) return std::nullopt;
    if (!store->is_object()) {
        error = "not a JSON object: " + path_to_utf8(file);
        return std::nullopt;
    }
    // A store without "tracks" is accepted, because the write check adds the object itself.
    // Another type is refused, since an entry could not be set in it by key.
    const Json& tracks = field(*store, "tracks");
    if (!tracks.is_null() && !tracks.is_object()) {
        error = "\"tracks\" is not an object: " + path_to_utf8(file);
        return std::nullopt;
    }
    return store;
}

// Serves twice: to confirm that the entry was written, and to find out whether there is anything
// to remove.
bool has_test_entry(const Json& store)
{
    const Json& tracks = field(store, "tracks");
    return tracks.is_object() && tracks.contains(SELF_TEST_CURATION_KEY);
}

// Takes the temporary entry out again. The file is read afresh, so marks
// another writer saved meanwhile stay; a store this check created is removed.
std::string remove_test_entry(const fs::path& file, bool existed_before)
{
    try {
        if (!existed_before) {
            std::error_code ec;
            // remove also returns false when the file has vanished in the meantime. Only a set
            // error code counts as a failure.
            if (fs::exists(file, ec) && !fs::remove(file, ec) && ec) return ec.message();
            return {};
        }
        std::string error;
        auto store = read_store_strictly(file, error);
        if (!store) return error;
        // Without the entry the store is left alone and not written again.
        if (!has_test_entry(*store)) return {};
        (*store)["tracks"].erase(SELF_TEST_CURATION_KEY);
        save_curation_data(*store, file);
        return {};
    } catch (const std::exception& e) {
        // Exceptions become the returned text, so the caller needs one test: an empty string means
        // the entry is gone.
        return e.what();
    }
}

} // namespace

// Tests the real store with a full round trip instead of looking at file permissions. Whatever the
// outcome of the write, the cleanup at the end runs once writing has been tried.
CheckRow curation_write_check(const fs::path& store_file)
{
    CheckRow row{"Kuratierung schreibbar", CheckStatus::fail, {}};
    // Must be noted before the save, which creates the file. The cleanup uses it to choose between
    // deleting the file and taking out a single entry.
    const bool existed = file_exists(store_file);
    Json store = Json::object();
    if (existed) {
        std::string error;
        auto read = read_store_strictly(store_file, error);
        // Returning here protects the user's marks: going on with an empty store would overwrite a
        // file that could not be read.
        if (!read) {
            row.value = error;
            return row;
        }
        store = std::move(*read);
    }
    try {
        if (!store.contains("tracks")) store["tracks"] = Json::object();
        store["tracks"][SELF_TEST_CURATION_KEY] = Json{{"status", "neutral"}, {"updated", local_now_text()}};
        save_curation_data(store, store_file);
        // Loads the file again instead of trusting the save call, so ok means that the entry
        // really came back from the disk.
        if (has_test_entry(load_curation_data(store_file))) {
            row.status = CheckStatus::ok;
            row.value = path_to_utf8(store_file);
        } else {
            row.value = "Temporaerer Testeintrag fehlte";
        }
    } catch (const std::exception& e) {
        row.status = CheckStatus::fail;
        row.value = e.what();
    }
    // Runs after an exception too, because the entry may already be on the disk. A failed cleanup
    // replaces an ok result, since the test entry would remain in the user's store.
    if (const std::string error = remove_test_entry(store_file, existed); !error.empty()) {
        row.status = CheckStatus::fail;
        row.value = "Temporaerer Testeintrag nicht entfernt: " + error;
    }
    return row;
}

// Informational: finding no folder shows "-" and stays ok; the check fails only on an exception.
CheckRow music_roots_check()
{
    CheckRow row{"Lokale Musiksuche Roots", CheckStatus::ok, {}};
    try {
        const std::vector<fs::path> roots = common_music_roots("windows", "");
        std::vector<std::string> shown;
        // Shows the first four folders at most, to keep the row short.
        for (std::size_t i = 0; i < roots.size() && i < 4; ++i) shown.push_back(path_to_utf8(roots[i]));
        row.value = shown.empty() ? "-" : join(shown, ", ");
    } catch (const std::exception& e) {
        row.status = CheckStatus::fail;
        row.value = e.what();
    }
    return row;
}

// ---- the version feed ----

CheckRow website_version_check(const UpdateFeed& feed)
{
    // Starts as a warning with the feed's error text, which is returned unchanged when the feed
    // could not be used.
    CheckRow row{"Website-Version", CheckStatus::warn, feed.error};
    if (!feed.ok()) return row;
    const Json& version = field(*feed.feed, "version");
    row.value = version.is_null() ? std::string() : json_text(version);
    // The versions are compared as exact text. Any difference, newer or older, leaves the warning
    // and shows the version from the feed.
    if (row.value == APP_VERSION) row.status = CheckStatus::ok;
    return row;
}

} // namespace vel
