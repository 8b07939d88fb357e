#pragma once
// What every run does around its real work: remove what killed runs left
// behind, keep its own new files where no other run can touch them until the
// locked merge, and mend an output set that a kill left mixed.

#include "core/json.h"
#include "core/paths.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace gen {

// What runs that are gone left behind: temporary files of writers (cache
// and tracks folder), staging folders, partial downloads (at once when their
// name names a process that is gone, else after an hour). Complete downloads
// in the download folder of a killed search stay for the next search (for a
// week at most); everything else in that folder goes.
void remove_leftovers(const vel::Paths& p);

enum class StagingKind {
    made,      // ".staging-<pid>-<random>": tracks this run makes (demo)
    downloads, // ".downloads-<pid>-<random>": a search's downloads, kept after a kill
};

// A folder under the tracks folder that only this run writes into. Its files
// move to their final names inside the locked catalog merge; whatever is
// left in it goes when the run ends (or with the next run, after a kill),
// unless the run keeps it for the next one.
class StagingDir {
public:
    explicit StagingDir(const std::filesystem::path& tracks_dir, StagingKind kind = StagingKind::made); // throws std::runtime_error
    ~StagingDir();
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::filesystem::path& final_target) const { return path_ / final_target.filename(); }
    // Leaves the folder and its files where they are (a stopped search: its
    // complete downloads are the next search's).
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// True for the folder names of StagingDir; `pid` receives the owner and
// `kind` which of the two it is.
bool is_staging_name(const std::string& name, long long* pid = nullptr, StagingKind* kind = nullptr);

// True for the partial download names of vel::http_download
// ("<target>.<pid>-<n>.part"); `pid` receives the writer.
bool is_partial_download_name(const std::string& name, long long* pid = nullptr);

// Moves the complete downloads that searches which are gone left in their
// download folders into `into` (this run's download folder) and removes the
// emptied folders. Returns file name -> size in bytes of what was moved.
std::map<std::string, std::uintmax_t> adopt_downloads(const std::filesystem::path& tracks_dir, const std::filesystem::path& into);

// Moves a staged file to its final place (replacing a file there). Throws.
void place_staged(const std::filesystem::path& staged, const std::filesystem::path& target);

// When the outputs beside the catalog are a mixed or outdated set, renders
// them again from the catalog as it is now. `say` gets progress lines.
void repair_outputs_if_needed(const vel::Paths& p, const std::function<void(const std::string&)>& say);

} // namespace gen
