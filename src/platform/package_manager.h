#pragma once
// The system package managers that can install FFmpeg. On Windows winget
// ("Gyan.FFmpeg") or Chocolatey ("ffmpeg"); elsewhere the system's own
// manager found on the search path (apt-get, dnf, pacman, zypper), run through
// pkexec unless the program already runs as root. Tests install a scripted
// fake so no real installer ever runs.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

namespace vel {

struct InstallCommand {
    QString manager;   // "winget", "choco", "apt-get", ...
    QString program;   // the program started (pkexec where elevation is needed)
    QStringList arguments;
};

struct InstallResult {
    bool ok = false;
    std::string output; // merged standard output and error, or the error text
};

class PackageManager {
public:
    virtual ~PackageManager() = default;
    // The FFmpeg install command of the first manager found; nothing when none.
    virtual std::optional<InstallCommand> ffmpeg_install_command() = 0;
    // Runs the command and waits (call it on a worker thread). ok = exit code 0.
    virtual InstallResult run(const InstallCommand& command, const std::filesystem::path& working_dir,
                              int timeout_ms) = 0;
};

class SystemPackageManager final : public PackageManager {
public:
    std::optional<InstallCommand> ffmpeg_install_command() override;
    InstallResult run(const InstallCommand& command, const std::filesystem::path& working_dir,
                      int timeout_ms) override;
};

// Program locations ("" when absent). winget and choco only exist on Windows.
QString find_winget();
QString find_choco();
// The first of apt-get, dnf, pacman, zypper on the search path.
QString find_system_package_manager();

// The install command for one manager by name, run as `program` (no elevation
// added). Empty arguments for an unknown manager.
QStringList ffmpeg_install_arguments(const QString& manager);

} // namespace vel
