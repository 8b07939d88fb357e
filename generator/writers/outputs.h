#pragma once
// Every export of the catalog: HTML page, SQLite database, CSV, text, XML,
// Excel 2003 XML, OpenDocument spreadsheet and the two shortlists.

#include "core/catalog_file.h"
#include "core/json.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gen {

// File names written into the cache folder, in writing order.
const std::vector<std::string>& output_file_names();

// The record of the last complete set of outputs: the digest of each file and
// of the catalog they show. Written after every output is in place, so a set
// that a kill left half replaced (or that a newer catalog outdated) is found
// by the next run and rendered again.
inline constexpr const char* OUTPUT_MANIFEST_NAME = "music_library_outputs.json";

enum class OutputSetState {
    consistent, // every output is the one the manifest names, for this catalog
    stale,      // a complete set, but of another catalog (or no outputs at all)
    mixed,      // outputs of different runs side by side, or no manifest
};
OutputSetState output_set_state(const std::filesystem::path& cache_dir, const std::string& catalog_sha1);
const char* output_set_state_name(OutputSetState state);

// Outputs rendered into temporary siblings of their targets. commit() renames
// them over the targets and writes the manifest; destroying an uncommitted set
// removes the temporary files, so the old outputs stay as they were.
class PreparedOutputs {
public:
    PreparedOutputs();
    PreparedOutputs(PreparedOutputs&& other) noexcept;
    PreparedOutputs& operator=(PreparedOutputs&& other) noexcept;
    PreparedOutputs(const PreparedOutputs&) = delete;
    PreparedOutputs& operator=(const PreparedOutputs&) = delete;
    ~PreparedOutputs();

    // `catalog_sha1` is the digest of the catalog file the outputs show
    // (empty when unknown: the manifest then never matches a catalog).
    // Throws std::runtime_error when a rename fails (files renamed before
    // stay replaced, each of them complete; the manifest then tells).
    void commit(const std::string& catalog_sha1 = {});
    // commit in two steps, for a caller that changes the catalog between them.
    // Runs put their sets in place one after the other (a lock beside the
    // manifest, held from place() to write_manifest()), so sets never mix.
    void place();
    void write_manifest(const std::string& catalog_sha1);
    void discard();
    bool empty() const;
    // Seconds each output took to render, by file name (for progress lines).
    const std::vector<std::pair<std::string, double>>& timings() const { return timings_; }

private:
    struct File;
    friend PreparedOutputs prepare_outputs(const vel::Json&, const std::filesystem::path&, const std::filesystem::path&);
    std::filesystem::path cache_dir_;
    std::vector<std::unique_ptr<File>> files_;
    std::unique_ptr<vel::FileLock> lock_; // held from place() to write_manifest()
    vel::Json listed_ = vel::Json::object(); // name -> digest of the files placed
    std::vector<std::pair<std::string, double>> timings_;
};

// Renders every output for `document` (the parsed catalog, `records` a list
// of objects) for the cache folder `cache_dir`; `root` is the working folder
// against which record paths are resolved. Throws std::runtime_error with a
// readable text on failure (no temporary file is left then).
PreparedOutputs prepare_outputs(const vel::Json& document, const std::filesystem::path& cache_dir,
                                const std::filesystem::path& root);

// prepare_outputs followed by commit.
void write_all_outputs(const vel::Json& document, const std::filesystem::path& cache_dir,
                       const std::filesystem::path& root, const std::string& catalog_sha1 = {});

} // namespace gen
