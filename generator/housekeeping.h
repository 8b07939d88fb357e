#pragma once
// What every run does around its real work: remove what killed runs left
// behind, keep its own new files where no other run can touch them until the
// locked merge, and mend an output set that a kill left mixed.

#include "core/json.h"
#include "core/paths.h"

#include <filesystem>
#include <functional>
#include <string>

namespace gen {

// Temporary files of writers that are gone (cache and tracks folder),
// staging folders of ended runs and downloads older than an hour.
void remove_leftovers(const vel::Paths& p);

// A folder under the tracks folder that only this run writes into. Its files
// move to their final names inside the locked catalog merge; whatever is
// left in it goes when the run ends (or with the next run, after a kill).
class StagingDir {
public:
    explicit StagingDir(const std::filesystem::path& tracks_dir); // throws std::runtime_error
    ~StagingDir();
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::filesystem::path& final_target) const { return path_ / final_target.filename(); }

private:
    std::filesystem::path path_;
};

// True for the staging folder names of StagingDir; `pid` receives the owner.
bool is_staging_name(const std::string& name, long long* pid = nullptr);

// Moves a staged file to its final place (replacing a file there). Throws.
void place_staged(const std::filesystem::path& staged, const std::filesystem::path& target);

// When the outputs beside the catalog are a mixed or outdated set, renders
// them again from the catalog as it is now. `say` gets progress lines.
void repair_outputs_if_needed(const vel::Paths& p, const std::function<void(const std::string&)>& say);

} // namespace gen
