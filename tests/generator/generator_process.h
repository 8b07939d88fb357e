#pragma once
// Running the real velmora-catalog binary on a working folder, and what a
// folder must look like after any run: a readable catalog whose records all
// have their files, no temporary leftovers, and one consistent output set.

#include "writers/outputs.h"

#include "core/catalog_file.h"
#include "core/json.h"
#include "core/paths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace gentest {

namespace fs = std::filesystem;

inline QString generator_binary()
{
    const char* dir = std::getenv("VELMORA_BIN_DIR");
    return QString::fromUtf8(dir ? dir : ".") + QStringLiteral("/velmora-catalog");
}

struct RunResult {
    int code = -1; // -2: killed or crashed, -1: did not start or end
    std::string out, err;
    bool killed() const { return code == -2; }
};

inline RunResult run_generator(const QStringList& args, const std::map<std::string, std::string>& env = {}, int timeout_ms = 120000)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const auto& [k, v] : env)
        e.insert(QString::fromStdString(k), QString::fromStdString(v));
    p.setProcessEnvironment(e);
    p.start(generator_binary(), args);
    RunResult r;
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Folder {
    QTemporaryDir dir;
    fs::path root = fs::canonical(fs::path(dir.path().toStdString()));
    fs::path cache = root / "assets" / "music_cache";
    fs::path tracks = cache / "tracks";
    fs::path catalog = cache / "music_library.json";
    Folder() { fs::create_directories(cache); }
    void write_catalog(const std::string& text) const { std::ofstream(catalog, std::ios::binary) << text; }
    QString root_arg() const { return QString::fromStdString(root.string()); }
    QStringList rebuild() const { return {QStringLiteral("--reuse-json"), QStringLiteral("--verbose"), QStringLiteral("--root"), root_arg()}; }
    QStringList demo(int n) const
    {
        return {QStringLiteral("--demo"), QString::number(n), QStringLiteral("--verbose"), QStringLiteral("--root"), root_arg()};
    }
};

// Names under the cache folder (tracks included) that only a run in progress
// may leave: temporary files, staging folders, partial downloads, the lock.
inline std::vector<std::string> leftovers(const Folder& f)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(f.cache, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".tmp") != std::string::npos || name.rfind(".staging-", 0) == 0 || name.ends_with(".part")
            || name.ends_with(".lock"))
            out.push_back(fs::relative(it->path(), f.cache).string());
    }
    return out;
}

// Records whose local_path names no file.
inline std::vector<std::string> records_without_file(const Folder& f, const vel::Json& catalog)
{
    std::vector<std::string> out;
    for (const auto& r : vel::field(catalog, "records")) {
        const std::string lp = vel::string_field(r, "local_path");
        std::error_code ec;
        if (!lp.empty() && !fs::is_regular_file(f.root / lp, ec))
            out.push_back(lp);
    }
    return out;
}

inline long long sqlite_count(const fs::path& db_file)
{
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM tracks", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// Empty when the outputs are one set made from the catalog as it is; else what is wrong.
inline std::string output_set_problem(const Folder& f)
{
    const vel::CatalogRead read = vel::CatalogFile(f.catalog).read();
    if (!read.document)
        return "catalog unreadable: " + read.error;
    const auto state = gen::output_set_state(f.cache, read.bytes_sha1);
    if (state != gen::OutputSetState::consistent)
        return std::string("output set is ") + gen::output_set_state_name(state);
    // Independent of the manifest: every output counts the catalog's records.
    const long long records = static_cast<long long>(vel::field(*read.document, "records").size());
    if (sqlite_count(f.cache / "music_library.sqlite") != records)
        return "database holds " + std::to_string(sqlite_count(f.cache / "music_library.sqlite")) + " tracks, catalog "
               + std::to_string(records);
    const std::string xml = slurp(f.cache / "music_library.xml");
    if (xml.find("tracks=\"" + std::to_string(records) + "\"") == std::string::npos)
        return "XML export shows another track count";
    const std::string txt = slurp(f.cache / "music_library.txt");
    if (txt.find("Tracks: " + std::to_string(records) + "\n") == std::string::npos)
        return "text export shows another track count";
    return {};
}

} // namespace gentest
