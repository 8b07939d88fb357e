/*
 * Finds a package manager, builds the command that installs FFmpeg with it, and runs that command
 * to its end while collecting its output. The manager's short name links the steps: it selects the
 * argument list and is kept in the command even when another program is started to gain root
 * rights. Nothing is installed while the command is being built; only run() starts a process, and
 * it blocks its thread until that process ends or the time is up.
 */
#include "platform/package_manager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vel {

#ifdef _WIN32
namespace {
// Gives the path back or an empty string, so that a caller needs just one test for "not there".
QString existing_file(const QString& path) { return QFileInfo(path).isFile() ? path : QString(); }
} // namespace
#endif

QString find_winget()
{
#ifdef _WIN32
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    const QString program_files = qEnvironmentVariable("ProgramFiles");
    // An unset variable yields an empty candidate that is skipped; without this check the path
    // would start at "/Microsoft" or "/WindowsApps" on the current drive.
    for (const QString& base : {local.isEmpty() ? QString() : local + QStringLiteral("/Microsoft/WindowsApps/winget.exe"),
                                program_files.isEmpty() ? QString() : program_files + QStringLiteral("/WindowsApps/winget.exe")})
        if (!base.isEmpty() && QFileInfo(base).isFile())
            return QDir::toNativeSeparators(base);
    // The search path is the fallback when neither fixed location holds the program.
    return QStandardPaths::findExecutable(QStringLiteral("winget"));
#else
    return {};
#endif
}

QString find_choco()
{
#ifdef _WIN32
    const QString fixed = existing_file(QStringLiteral("C:/ProgramData/chocolatey/bin/choco.exe"));
    if (!fixed.isEmpty())
        return QDir::toNativeSeparators(fixed);
    return QStandardPaths::findExecutable(QStringLiteral("choco"));
#else
    return {};
#endif
}

QString find_system_package_manager()
{
    // The order decides when several are installed: with both dnf and zypper present, dnf is used.
    for (const char* name : {"apt-get", "dnf", "pacman", "zypper"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QStringList ffmpeg_install_arguments(const QString& manager)
{
    // The lists carry the switches that accept agreements and confirm the installation, because
    // run() gives the process no input with which to answer a question.
    if (manager == QStringLiteral("winget"))
        return {QStringLiteral("install"), QStringLiteral("--id"), QStringLiteral("Gyan.FFmpeg"), QStringLiteral("-e"),
                QStringLiteral("--silent"), QStringLiteral("--accept-package-agreements"),
                QStringLiteral("--accept-source-agreements")};
    if (manager == QStringLiteral("choco"))
        return {QStringLiteral("install"), QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("--no-progress")};
    if (manager == QStringLiteral("apt-get"))
        return {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("ffmpeg")};
    if (manager == QStringLiteral("dnf"))
        return {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("ffmpeg")};
    if (manager == QStringLiteral("pacman"))
        return {QStringLiteral("-S"), QStringLiteral("--noconfirm"), QStringLiteral("ffmpeg")};
    // Zypper takes this as a global option, so it has to stand before the install subcommand.
    if (manager == QStringLiteral("zypper"))
        return {QStringLiteral("--non-interactive"), QStringLiteral("install"), QStringLiteral("ffmpeg")};
    return {};
}

std::optional<InstallCommand> SystemPackageManager::ffmpeg_install_command()
{
#ifdef _WIN32
    if (const QString winget = find_winget(); !winget.isEmpty())
        return InstallCommand{QStringLiteral("winget"), winget, ffmpeg_install_arguments(QStringLiteral("winget"))};
    if (const QString choco = find_choco(); !choco.isEmpty())
        return InstallCommand{QStringLiteral("choco"), choco, ffmpeg_install_arguments(QStringLiteral("choco"))};
    return std::nullopt;
#else
    const QString program = find_system_package_manager();
    if (program.isEmpty())
        return std::nullopt;
    // The argument table is keyed by bare name, so "/usr/bin/apt-get" is cut down to "apt-get".
    const QString manager = QFileInfo(program).fileName();
    QStringList args = ffmpeg_install_arguments(manager);
    // The effective user counts, as it decides what the started installer may do.
    if (::geteuid() == 0)
        return InstallCommand{manager, program, args};
    // Installing needs root; pkexec asks for the password graphically.
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    // Without root and without pkexec the installation could not succeed, so this is reported just
    // like having no manager.
    if (pkexec.isEmpty())
        return std::nullopt;
    // pkexec takes the program to run as its first argument: the result is pkexec with
    // "/usr/bin/apt-get install -y ffmpeg".
    args.prepend(program);
    return InstallCommand{manager, pkexec, args};
#endif
}

InstallResult SystemPackageManager::run(const InstallCommand& command, const std::filesystem::path& working_dir,
                                        int timeout_ms)
{
    QProcess proc;
    proc.setProgram(command.program);
    proc.setArguments(command.arguments);
    // One merged stream keeps error messages in place among the normal output and leaves a single
    // channel to drain.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    // A program that still asks something reads end of file at once instead of waiting for an
    // answer.
    proc.setStandardInputFile(QProcess::nullDevice());
    if (!working_dir.empty())
        proc.setWorkingDirectory(QString::fromStdU16String(working_dir.u16string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    proc.setProcessEnvironment(env);
#ifdef Q_OS_WIN
    // The flag is added with OR so that those Qt has already set remain.
    proc.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= 0x08000000; });
#endif
    proc.start();
    if (!proc.waitForStarted(-1))
        return {false, proc.errorString().toStdString()};
    // The deadline starts after the process has started, so a slow start does not use up the
    // timeout.
    QByteArray output;
    QDeadlineTimer deadline(timeout_ms);
    while (proc.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            // The wait after kill() lets the process end before proc is destroyed, and the output
            // so far is kept for the message. A timeout of 90000 ms is reported as "90 s".
            proc.kill();
            proc.waitForFinished(-1);
            output += proc.readAll();
            return {false, QString::fromUtf8(output).toStdString() + "\nTimeout after " +
                               std::to_string(timeout_ms / 1000) + " s"};
        }
        // Waits at most one second per round, or less near the deadline: with 300 ms left it waits
        // 300 ms. With a timeout of -1 the deadline never expires and remainingTime() is -1 too,
        // which waits without limit.
        proc.waitForFinished(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)));
        output += proc.readAll();
    }
    // Fetches what arrived between the last read and the end of the process.
    output += proc.readAll();
    // A crashed process has no meaningful exit code, so the exit status must be normal as well.
    const bool ok = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    return {ok, QString::fromUtf8(output).toStdString()};
}

} // namespace vel
