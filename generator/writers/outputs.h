#pragma once
// Every export of the catalog: HTML page, SQLite database, CSV, text, XML,
// Excel 2003 XML, OpenDocument spreadsheet and the two shortlists.

#include "core/json.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace gen {

// File names written into the cache folder, in writing order.
const std::vector<std::string>& output_file_names();

// Outputs rendered into temporary siblings of their targets. commit() renames
// them over the targets; destroying an uncommitted set removes the temporary
// files, so the old outputs stay as they were.
class PreparedOutputs {
public:
    PreparedOutputs() = default;
    PreparedOutputs(PreparedOutputs&& other) noexcept;
    PreparedOutputs& operator=(PreparedOutputs&& other) noexcept;
    PreparedOutputs(const PreparedOutputs&) = delete;
    PreparedOutputs& operator=(const PreparedOutputs&) = delete;
    ~PreparedOutputs();

    // Throws std::runtime_error when a rename fails (files renamed before
    // stay replaced, each of them complete).
    void commit();
    void discard();
    bool empty() const { return files_.empty(); }
    // Seconds each output took to render, by file name (for progress lines).
    const std::vector<std::pair<std::string, double>>& timings() const { return timings_; }

private:
    friend PreparedOutputs prepare_outputs(const vel::Json&, const std::filesystem::path&, const std::filesystem::path&);
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files_; // temporary, target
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
                       const std::filesystem::path& root);

} // namespace gen
