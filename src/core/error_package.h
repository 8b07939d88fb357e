#pragma once
// The error package: a ZIP archive of the program's own small files that the
// user can send to support. It is planned first (members and sizes, what is
// left out and why), so the user sees what leaves the computer before
// anything is written, then written on a worker: the home folder in the
// texts becomes "~", and the archive goes to a temporary sibling that is
// renamed only when complete (zip_archive.h).
//
// Only files of this program are taken, each a regular file (no link)
// owned by this user; audio is never included.

#include "core/json.h"
#include "core/paths.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

inline constexpr const char* ERROR_PACKAGE_INFO_MEMBER = "system_info.json";

struct ErrorPackageMember {
    std::string name;     // member name (the file name)
    fs::path source;      // empty for system_info.json (made in memory)
    std::uint64_t size = 0; // bytes on the disk now
};

struct ErrorPackageSkip {
    std::string name;
    std::string reason;
};

struct ErrorPackagePlan {
    fs::path target;       // the archive to write (its name may gain "_2")
    std::string home;      // replaced by "~" in the texts (empty: nothing)
    std::string system_info;
    std::vector<ErrorPackageMember> members; // in archive order
    std::vector<ErrorPackageSkip> left_out;
};

// "velmora_error_package_<stamp>.zip"
std::string error_package_name(std::string_view stamp);

// What the package of the working folder would hold now. `home` defaults
// to the user's home folder. Reads no file contents.
ErrorPackagePlan plan_error_package(const Paths& paths, std::size_t loaded_records);
ErrorPackagePlan plan_error_package(const Paths& paths, std::size_t loaded_records, const std::string& home);

struct ErrorPackageResult {
    fs::path path;
    std::vector<ErrorPackageMember> members; // as written
    std::vector<ErrorPackageSkip> left_out;  // planned ones and those found unfit now
};

// Writes the planned package. Each file is checked again when it is opened
// (a file replaced by a link meanwhile is left out). Throws
// std::runtime_error with the reason; nothing is left behind then.
ErrorPackageResult write_error_package(const ErrorPackagePlan& plan);

// `home` (without a trailing "/") replaced by "~" wherever it stands as a
// whole path part: "/home/ann/x" -> "~/x", but "/home/anna" stays.
std::string mask_home_folder(std::string_view text, std::string_view home);

// "3 files, 1.2 MB" style listing for the question before writing: one line
// per member with its size, then the ones left out with their reasons.
std::string error_package_listing(const ErrorPackagePlan& plan, std::string_view lang);

} // namespace vel
