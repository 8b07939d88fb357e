/*
 * Collects the state of the running program and its published release as rows of text for display.
 * release_health_rows and release_self_test_rows each fill a list in a fixed order and block while
 * they hash files, run gpgv or fetch the feed. The signature check covers only the sums file and
 * the sums check covers the files it lists, so code_signing_rows runs both, and neither waits on
 * the other's verdict. Expected failures travel as text inside results; sha256_file throws
 * instead, and both its callers here turn the exception into text.
 */
#include "core/release_health.h"

#include "core/ffmpeg_tools.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/version.h"
#include "core/zip_archive.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace vel {

namespace {

// True for a folder as well as a file. With the error code overload a path that cannot be looked
// at counts as absent instead of throwing, so callers need no try block.
bool file_exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// Null becomes an empty cell, so a feed or hash entry without a value still keeps its row.
std::string shown(const Json& value) { return value.is_null() ? std::string() : json_text(value); }

std::string or_text(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

std::optional<fs::path> find_program(const char* name)
{
    // findExecutable gives an empty string when the search path has no such program; that becomes
    // nullopt so callers cannot mistake it for a path.
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (found.isEmpty()) return std::nullopt;
    return path_from_utf8(ss(found));
}

// "AB12 CD34" and "ab12cd34" name the same key.
std::string normalized_fingerprint(std::string_view text)
{
    // Everything but hex digits is dropped, so "ab:12 cd" gives "AB12CD". The upper case matters:
    // sha256_file returns upper case too, and check_release_sums compares the two with a plain ==.
    std::string out;
    // The casts to unsigned char are needed because isxdigit and toupper are undefined for
    // negative values, which bytes above 0x7F have where char is signed.
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::string sha256_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path_to_utf8(path) + ": " + std::strerror(errno));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::string chunk(1048576, '\0');
    // The last read usually comes up short and sets both eof and fail, yet gcount still reports
    // its bytes, so they are hashed before the loop tests the stream again. A file of 2,500,000
    // bytes is hashed as 1,048,576 + 1,048,576 + 402,848. An empty file adds nothing and gives the
    // digest of no bytes.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) hash.addData(QByteArrayView(chunk.data(), static_cast<qsizetype>(got)));
    }
    // Only bad() marks a real read error here; fail() is also set by an ordinary end of file.
    if (in.bad()) throw std::runtime_error("cannot read " + path_to_utf8(path));
    return hash.result().toHex().toUpper().toStdString();
}

fs::path release_dir(const Paths& paths) { return paths.root / "release"; }

std::vector<ReleaseRow> release_hash_rows(const fs::path& hashes_file)
{
    // One error text serves reading, parsing and the array check; whichever step fails leaves
    // `parsed` empty, and the single row below shows the text.
    std::string error;
    auto bytes = read_file_bytes(hashes_file, &error);
    std::optional<Json> parsed;
    if (bytes) {
        // A view into `bytes`, so the byte-order mark is skipped without copying; `bytes` has to
        // stay alive until parsing is done.
        std::string_view body = *bytes;
        if (starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
        parsed = parse_json(body, &error);
        // Valid JSON of another shape is refused here, because the loop below takes every element
        // as one file entry.
        if (parsed && !parsed->is_array()) {
            parsed.reset();
            error = "not a JSON array";
        }
    }
    if (!parsed) return {{"Release", RELEASE_HASHES_FILE, error}};
    std::vector<ReleaseRow> rows;
    for (const Json& entry : *parsed) {
        // An entry without a file name is still listed, under the placeholder "file", so its
        // digest is not lost.
        const Json& file = field(entry, "File");
        const std::string name = file.is_null() ? std::string("file") : zip_base_name(json_text(file));
        rows.push_back({"Release", name, shown(field(entry, "SHA256"))});
    }
    return rows;
}

std::vector<ReleaseRow> website_rows(const UpdateFeed& feed)
{
    // Must come before the loop, which dereferences feed.feed.
    if (!feed.ok()) return {{"Website", "version.json", feed.error}};
    static const std::pair<const char*, const char*> shown_fields[] = {
        {"Version", "version"},         {"Build", "build"},
        {"Setup SHA256", "setup_sha256"}, {"Setup bytes", "setup_bytes"},
        {"VirusTotal", "virustotal_hash_lookup"}, {"Signed", "signed"},
    };
    // Rows follow the table's order, and a field that is null in the feed gives a row with an
    // empty value.
    std::vector<ReleaseRow> rows;
    for (const auto& [label, key] : shown_fields) rows.push_back({"Website", label, shown(field(*feed.feed, key))});
    return rows;
}

// ---- code signing ----

std::optional<fs::path> find_gpgv() { return find_program("gpgv"); }

SigningSetup signing_setup()
{
    // The texts are trimmed so that stray blanks around a variable neither break the path nor make
    // an unset value look set.
    SigningSetup setup;
    setup.key_file = trim(ss(qEnvironmentVariable("VEL_SIGN_PFX")));
    setup.fingerprint = trim(ss(qEnvironmentVariable("VEL_SIGN_CERT_SHA1")));
    setup.gpgv = find_gpgv();
    setup.gpg = find_program("gpg");
    return setup;
}

SignatureCheck verify_release_signature(const fs::path& dir, const SigningSetup& setup, int timeout_ms)
{
    // `ok` stays false until the last lines, so every early return is a failure whose reason is in
    // `text`.
    SignatureCheck check;
    const fs::path sums = dir / RELEASE_SUMS_FILE;
    const fs::path signature = dir / RELEASE_SIGNATURE_FILE;
    const fs::path key = dir / RELEASE_KEY_FILE;
    // Tested before the key and gpgv, so an unsigned release reads "not signed" even on a machine
    // without gpgv.
    if (!file_exists(signature)) {
        check.text = "not signed (" + path_to_utf8(signature) + " missing)";
        return check;
    }
    if (!file_exists(key)) {
        check.text = "no key to check with (" + path_to_utf8(key) + " missing)";
        return check;
    }
    if (!setup.gpgv) {
        check.text = "gpgv not found";
        return check;
    }
    QProcess gpgv;
    // The key beside the release is the only keyring: the user's own
    // trusted keys decide nothing here.
    gpgv.start(path_qs(*setup.gpgv), {QStringLiteral("--status-fd"), QStringLiteral("1"), QStringLiteral("--keyring"),
                                      path_qs(fs::absolute(key)), path_qs(signature), path_qs(sums)});
    // Starting and finishing each get the full timeout_ms, so the call can take about twice that
    // long.
    if (!gpgv.waitForStarted(timeout_ms)) {
        check.text = "gpgv: " + ss(gpgv.errorString());
        return check;
    }
    if (!gpgv.waitForFinished(timeout_ms)) {
        // After the kill a wait of up to one second lets the process end before the QProcess
        // object is destroyed.
        gpgv.kill();
        gpgv.waitForFinished(1000);
        check.text = "gpgv: no answer within " + std::to_string(timeout_ms / 1000) + " s";
        return check;
    }
    // Holds gpgv's machine-readable lines, since --status-fd 1 sends them to standard output; the
    // messages for people arrive on standard error.
    const std::string status = gpgv.readAllStandardOutput().toStdString();
    std::vector<std::string> fingerprints;
    for (const std::string& line : split_lines(status)) {
        if (!starts_with(line, "[GNUPG:] VALIDSIG ")) continue;
        // VALIDSIG <signing key> ... [<primary key>]
        std::vector<std::string> parts;
        for (const QString& part : qs(line).split(QLatin1Char(' '), Qt::SkipEmptyParts)) parts.push_back(ss(part));
        // parts[0] is "[GNUPG:]" and parts[1] is "VALIDSIG", so the signing key's fingerprint is
        // parts[2].
        if (parts.size() > 2) fingerprints.push_back(parts[2]);
        // A complete line has ten fields after the two leading words, twelve parts in all, and the
        // last is the primary key's fingerprint. A shorter line names no primary key, and its last
        // part would be something else.
        if (parts.size() > 11) fingerprints.push_back(parts.back());
    }
    // All three conditions count: a crash, a non-zero exit code or the lack of a VALIDSIG line
    // each make the signature invalid.
    if (gpgv.exitStatus() != QProcess::NormalExit || gpgv.exitCode() != 0 || fingerprints.empty()) {
        std::string reason = trim(gpgv.readAllStandardError().toStdString());
        // Replaces gpgv's own message, because a BADSIG status means the signed bytes no longer
        // match the signature.
        if (contains(status, "BADSIG")) reason = "BAD signature: SHA256SUMS was changed after signing";
        // Line breaks become " / " so the reason fits in one table cell.
        check.text = "signature not valid" + (reason.empty() ? std::string() : ": " + replace_all(reason, "\n", " / "));
        return check;
    }
    // The last fingerprint collected: the primary key when gpgv named one, otherwise the signing
    // key.
    check.fingerprint = fingerprints.back();
    // Empty when no fingerprint is configured; the comparison is then left out and a signature by
    // a key in the release's key file is enough.
    const std::string wanted = normalized_fingerprint(setup.fingerprint);
    if (!wanted.empty()) {
        bool matched = false;
        // Either fingerprint may match, so the variable can name the signing subkey or its primary
        // key.
        for (const std::string& fingerprint : fingerprints) matched = matched || normalized_fingerprint(fingerprint) == wanted;
        if (!matched) {
            check.text = "signed by " + check.fingerprint + ", not by VEL_SIGN_CERT_SHA1 " + setup.fingerprint;
            return check;
        }
    }
    check.ok = true;
    check.text = "valid, key " + check.fingerprint;
    return check;
}

SumsCheck check_release_sums(const fs::path& dir)
{
    SumsCheck check;
    // An unreadable sums file leaves the counts at 0 with `error` set, which tells it apart from a
    // file that lists nothing.
    auto bytes = read_file_bytes(dir / RELEASE_SUMS_FILE, &check.error);
    if (!bytes) return check;
    for (const std::string& raw : split_lines(*bytes)) {
        const std::string line = trim(raw);
        // "<64 hex>  <name>" (or " *<name>" for binary mode)
        if (line.size() < 67 || line[64] != ' ') continue;
        // Index 64 is the first separator, so the name starts at 65 with the second one still
        // attached: " app.zip" or "*app.zip" both become "app.zip" in the next step.
        std::string name = line.substr(65);
        if (!name.empty() && (name[0] == ' ' || name[0] == '*')) name.erase(0, 1);
        // Only names beside the sums file: a listed path never leads elsewhere.
        if (name.empty() || contains(name, "/") || name == "." || name == "..") continue;
        // Counted only after the line passed the checks above, and each counted line ends as one
        // match or one problem, so `listed` equals `matching` plus the number of problems.
        ++check.listed;
        const fs::path file = dir / path_from_utf8(name);
        if (!file_exists(file)) {
            check.problems.push_back(name + ": missing");
            continue;
        }
        try {
            // The listed digest is usually lower case, hence the normalizing. A character that is
            // no hex digit drops out, which leaves the text too short to match.
            if (sha256_file(file) == normalized_fingerprint(line.substr(0, 64)))
                ++check.matching;
            else
                check.problems.push_back(name + ": different");
        } catch (const std::exception& e) {
            // A file that exists but cannot be read becomes a problem of its own, and the
            // remaining lines are still checked.
            check.problems.push_back(name + ": " + e.what());
        }
    }
    return check;
}

std::vector<ReleaseRow> code_signing_rows(const SigningSetup& setup, const fs::path& release_folder)
{
    const char* area = "Code-Signing";
    std::vector<ReleaseRow> rows;
    rows.push_back({area, "VEL_SIGN_PFX", or_text(setup.key_file, "(not set)")});
    rows.push_back({area, "VEL_SIGN_PFX exists",
                    !setup.key_file.empty() && file_exists(path_from_utf8(setup.key_file)) ? "True" : "False"});
    rows.push_back({area, "VEL_SIGN_CERT_SHA1", or_text(setup.fingerprint, "(not set)")});
    rows.push_back({area, "gpgv", setup.gpgv ? path_to_utf8(*setup.gpgv) : "(not found)"});
    // Without a sums file there is nothing to verify, so the list ends here and gpgv is not
    // started.
    if (!file_exists(release_folder / RELEASE_SUMS_FILE)) {
        rows.push_back({area, RELEASE_SUMS_FILE, "(not found: " + path_to_utf8(release_folder / RELEASE_SUMS_FILE) + ")"});
        return rows;
    }
    rows.push_back({area, RELEASE_SIGNATURE_FILE, verify_release_signature(release_folder, setup).text});
    const SumsCheck sums = check_release_sums(release_folder);
    // The read error takes the place of the counts. Otherwise the value reads like "3 of 4 files
    // match (app.zip: different)".
    std::string value = sums.error;
    if (value.empty()) {
        value = std::to_string(sums.matching) + " of " + std::to_string(sums.listed) + " files match";
        if (!sums.problems.empty()) value += " (" + join(sums.problems, "; ") + ")";
    }
    rows.push_back({area, RELEASE_SUMS_FILE, value});
    return rows;
}

std::vector<std::vector<std::string>> code_signing_notes(const SigningSetup& setup, std::string_view lang)
{
    // Each inner list is one field and its value. Unset variables show as empty here, not as "(not
    // set)" as in code_signing_rows.
    return {
        {pick(lang, "Hinweis", "Hint"), message(lang, "code_signing_hint")},
        {"VEL_SIGN_PFX", setup.key_file},
        {"VEL_SIGN_CERT_SHA1", setup.fingerprint},
        {"gpgv", setup.gpgv ? path_to_utf8(*setup.gpgv) : "(not found)"},
        {pick(lang, "Schluesseldatei", "Key file"),
         pick(lang, "VEL_SIGN_PFX: der OpenPGP-Schluessel zum Signieren", "VEL_SIGN_PFX: the OpenPGP key to sign with")},
        {pick(lang, "Fingerabdruck", "Fingerprint"),
         pick(lang, "VEL_SIGN_CERT_SHA1: Fingerabdruck dieses Schluessels", "VEL_SIGN_CERT_SHA1: that key's fingerprint")},
        {pick(lang, "Pruefung", "Check"),
         pick(lang, "SHA256SUMS.sig wird mit gpgv geprueft", "SHA256SUMS.sig is checked with gpgv")},
        {"Build", "scripts/make-release writes SHA256SUMS and signs it with gpg --detach-sign when a key is configured."},
    };
}

// ---- release health ----

std::vector<ReleaseRow> release_health_rows(const ReleaseHealthInput& input)
{
    const Paths& p = input.paths;
    std::vector<ReleaseRow> rows;
    rows.push_back({"App", "Version", APP_VERSION});
    rows.push_back({"App", "Build", APP_BUILD});
    rows.push_back({"App", "Root", path_to_utf8(p.root)});
    std::error_code ec;
    // Resolves symbolic links so the row names the real program file; if that fails, the path is
    // shown and hashed as it was given.
    fs::path exe = fs::canonical(input.exe, ec);
    if (ec) exe = input.exe;
    rows.push_back({"App", "EXE", path_to_utf8(exe)});
    try {
        rows.push_back({"App", "SHA256", sha256_file(exe)});
    } catch (const std::exception& e) {
        // The error takes the digest's place, so an unreadable program file does not cost the rows
        // that follow.
        rows.push_back({"App", "SHA256", e.what()});
    }

    const std::string catalog_area = pick(input.lang, "Katalog", "Catalog");
    rows.push_back({catalog_area, "Tracks", std::to_string(input.loaded_records)});
    if (file_exists(p.catalog)) {
        rows.push_back({catalog_area, "JSON", path_to_utf8(p.catalog)});
        // `ec` is reused from above; file_size clears it on success, so an earlier canonical()
        // failure does not show up here.
        const auto size = fs::file_size(p.catalog, ec);
        rows.push_back({catalog_area, "JSON bytes", ec ? ec.message() : std::to_string(size)});
    }

    const fs::path hashes = release_dir(p) / RELEASE_HASHES_FILE;
    // No hash file means no "Release" rows at all, while one that exists but cannot be parsed
    // gives a row with the error.
    if (file_exists(hashes))
        for (ReleaseRow& row : release_hash_rows(hashes)) rows.push_back(std::move(row));

    for (ReleaseRow& row : website_rows(fetch_update_feed(input.feed_url, input.feed_timeout_ms)))
        rows.push_back(std::move(row));

    for (ReleaseRow& row : code_signing_rows(signing_setup(), release_dir(p))) rows.push_back(std::move(row));
    return rows;
}

// ---- installation check ----

bool folder_writable(const fs::path& dir, std::string* error)
{
    // The X's are replaced to make a unique name, so no existing file is touched. On the early
    // returns below, the destructor tries to remove the probe.
    QTemporaryFile probe(path_qs(dir / ".velmora_write_check_XXXXXX"));
    if (!probe.open()) {
        if (error) *error = ss(probe.errorString());
        return false;
    }
    // The write may only fill Qt's buffer; flush hands it to the system, where a full disk shows
    // up.
    if (probe.write("x", 1) != 1 || !probe.flush()) {
        if (error) *error = ss(probe.errorString());
        return false;
    }
    probe.close();
    // Removed explicitly because the destructor could not report that deleting failed.
    if (!probe.remove()) {
        if (error) *error = ss(probe.errorString());
        return false;
    }
    return true;
}

std::optional<fs::path> installed_desktop_file()
{
    const QString found = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QString::fromLatin1(DESKTOP_FILE_NAME));
    if (found.isEmpty()) return std::nullopt;
    return path_from_utf8(ss(found));
}

fs::path user_desktop_file()
{
    // Only builds the path; neither the folder nor the file has to exist.
    return path_from_utf8(ss(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation))) / DESKTOP_FILE_NAME;
}

std::vector<InstallCheckRow> release_self_test_rows(const InstallCheckInput& input)
{
    // Unlike the health rows, each row carries a verdict, and a failed check does not stop the
    // later local ones.
    const Paths& p = input.paths;
    std::vector<InstallCheckRow> rows;
    rows.push_back({"App", "Version", true, std::string(APP_VERSION) + " / " + APP_BUILD});
    rows.push_back({"Katalog", "JSON", file_exists(p.catalog), path_to_utf8(p.catalog)});
    const fs::path sqlite = p.cache_dir / "music_library.sqlite";
    rows.push_back({"Katalog", "SQLite", file_exists(sqlite), path_to_utf8(sqlite)});
    const auto ffplay = find_ffplay();
    rows.push_back({"Audio", "ffplay", ffplay.has_value(), ffplay ? path_to_utf8(*ffplay) : std::string()});
    const auto ffmpeg = find_ffmpeg();
    rows.push_back({"Audio", "ffmpeg", ffmpeg.has_value(), ffmpeg ? path_to_utf8(*ffmpeg) : std::string()});
    std::string write_error;
    const bool writable = folder_writable(p.cache_dir, &write_error);
    rows.push_back({"Daten", "Schreibrecht Cache", writable,
                    path_to_utf8(p.cache_dir) + (writable ? std::string() : " (" + write_error + ")")});
    // An empty catalog counts as a failed check.
    rows.push_back({"Daten", "Tracks", input.loaded_records > 0, std::to_string(input.loaded_records)});
    const auto desktop = installed_desktop_file();
    // When no entry is installed, the detail shows where the user's own would go.
    rows.push_back({"Desktop", "Startmenue", desktop.has_value(), path_to_utf8(desktop ? *desktop : user_desktop_file())});

    const UpdateFeed feed = fetch_update_feed(input.feed_url, input.feed_timeout_ms);
    // Without a feed one failed row replaces both website checks, which read from feed.feed.
    if (!feed.ok()) {
        rows.push_back({"Website", "version.json", false, feed.error});
        return rows;
    }
    const std::string version = shown(field(*feed.feed, "version"));
    // Compared as exact text: a newer published version fails just like an older one, and so would
    // "1.2" against "1.2.0".
    rows.push_back({"Website", "Version", version == APP_VERSION, version});
    const Json& payload = field(*feed.feed, "payload");
    // The check fails when contains_music_files is truthy; the detail shows the whole payload so
    // the reader can see why.
    rows.push_back({"Website", "Setup ohne Musik", !json_truthy(field(payload, "contains_music_files")), shown(payload)});
    return rows;
}

} // namespace vel
