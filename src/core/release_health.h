#pragma once
// The installed program rather than the music: the release health rows
// (version, hashes of the program file and of the published release, the
// website's feed, code signing), the installation check and the
// code-signing notes.
//
// Code signing here is a SHA256SUMS file beside the release files with a
// detached OpenPGP signature (SHA256SUMS.sig, made by scripts/make-release
// with gpg --detach-sign) and the public key (velmora_release_key.gpg); it
// is checked with gpgv. VEL_SIGN_PFX names the signing key file and
// VEL_SIGN_CERT_SHA1 the key's fingerprint; the application only shows them.

#include "core/diagnostics.h"
#include "core/json.h"
#include "core/paths.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vel {

inline constexpr const char* RELEASE_SUMS_FILE = "SHA256SUMS";
inline constexpr const char* RELEASE_SIGNATURE_FILE = "SHA256SUMS.sig";
inline constexpr const char* RELEASE_KEY_FILE = "velmora_release_key.gpg";
inline constexpr const char* RELEASE_HASHES_FILE = "release_hashes.json";
inline constexpr const char* DESKTOP_FILE_NAME = "velmora.desktop";

// SHA-256 of the file's bytes (read in chunks of 1 MiB), 64 upper-case hex
// digits. Throws std::runtime_error when the file cannot be read.
std::string sha256_file(const fs::path& path);

// <working folder>/release
fs::path release_dir(const Paths& paths);

struct ReleaseRow {
    std::string area;
    std::string field;
    std::string value;
};

// The rows of release/release_hashes.json (a JSON array of {File, SHA256};
// a leading byte-order mark is allowed): area "Release", the file name only,
// the digest. A file that cannot be read gives one row with the error.
std::vector<ReleaseRow> release_hash_rows(const fs::path& hashes_file);

// The feed's rows (area "Website"), or one row "version.json" with the error.
std::vector<ReleaseRow> website_rows(const UpdateFeed& feed);

// ---- code signing ----

struct SigningSetup {
    std::string key_file;    // VEL_SIGN_PFX (empty: not set)
    std::string fingerprint; // VEL_SIGN_CERT_SHA1 (empty: not set)
    std::optional<fs::path> gpgv;
    std::optional<fs::path> gpg;
};
// From the environment and the program search path.
SigningSetup signing_setup();
std::optional<fs::path> find_gpgv();

struct SignatureCheck {
    bool ok = false;
    std::string text;        // what the release health shows
    std::string fingerprint; // of the key that made a good signature
};
// gpgv over SHA256SUMS and SHA256SUMS.sig in `dir`, with the key file
// there as the only keyring; a fingerprint in the setup must match the
// signing key (spaces and letter case do not count).
SignatureCheck verify_release_signature(const fs::path& dir, const SigningSetup& setup, int timeout_ms = 15000);

struct SumsCheck {
    int listed = 0;
    int matching = 0;
    std::vector<std::string> problems; // "<name>: missing" / "<name>: different"
    std::string error;                 // the file could not be read
};
// Compares the digests of SHA256SUMS with the files beside it.
SumsCheck check_release_sums(const fs::path& dir);

// Area "Code-Signing": the two variables (and whether the key file exists),
// gpgv, and the state of the release's signature and sums.
std::vector<ReleaseRow> code_signing_rows(const SigningSetup& setup, const fs::path& release_folder);

// The code-signing notes: field and value.
std::vector<std::vector<std::string>> code_signing_notes(const SigningSetup& setup, std::string_view lang);

// ---- release health ----

struct ReleaseHealthInput {
    Paths paths;
    std::string lang = "en";
    std::size_t loaded_records = 0;
    fs::path exe;            // the running program file
    std::string feed_url;
    int feed_timeout_ms = UPDATE_TIMEOUT_MS;
};

// Every row in order. Slow (hashing, the web request): call it off the GUI
// thread. Each failing item becomes a row with the error.
std::vector<ReleaseRow> release_health_rows(const ReleaseHealthInput& input);

// ---- installation check ----

struct InstallCheckRow {
    std::string area;
    std::string check;
    bool ok = false;   // shown as OK or WARN
    std::string detail;
};

// True when a file can be created (and removed again) in `dir`: asking the
// system for access is always yes for root.
bool folder_writable(const fs::path& dir, std::string* error = nullptr);

// The installed desktop entry (the user's applications folder first, then
// the system's), or nothing.
std::optional<fs::path> installed_desktop_file();
// Where the user's desktop entry goes.
fs::path user_desktop_file();

struct InstallCheckInput {
    Paths paths;
    std::size_t loaded_records = 0;
    std::string feed_url;
    int feed_timeout_ms = UPDATE_TIMEOUT_MS;
};
// The rows in order (looks up tools, writes and removes a file in the cache
// folder, fetches the feed: off the GUI thread).
std::vector<InstallCheckRow> release_self_test_rows(const InstallCheckInput& input);

} // namespace vel
