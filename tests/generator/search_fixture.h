#pragma once
// The pieces the search tests share: the fake archive server (a child
// process on 127.0.0.1), fixtures in the archives' shapes, and a run of the
// real velmora-catalog binary in a working folder.

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace searchtest {

namespace fs = std::filesystem;
using vel::Json;

// Unset gives an empty path, and the program is then looked for by its bare name.
inline fs::path bin_dir()
{
    const char* d = std::getenv("VELMORA_BIN_DIR");
    return d ? fs::path(d) : fs::path();
}

// Needed to find the Python script of the fake server; unset, the script's path is relative to the
// working directory.
inline fs::path source_dir()
{
    const char* d = std::getenv("VELMORA_SOURCE_DIR");
    return d ? fs::path(d) : fs::path();
}

// Audio made once per test program, shared by all fixtures.
inline const fs::path& audio_dir()
{
    // Created on the first call and kept until the program ends, so audio made for one test is
    // still there for the next.
    static vel::test::TempDir dir;
    return dir.path();
}

// "<seconds>s_<freq>.<ext>" in audio_dir, made on first use.
inline std::string tone(double seconds, int freq, const std::string& ext)
{
    // The name counts tenths of a second: 12 s at 510 as mp3 is "120ds_510.mp3". Further decimals
    // are cut off, so 12.5 and 12.55 would share one file.
    const std::string name = std::to_string(static_cast<int>(seconds * 10)) + "ds_" + std::to_string(freq) + "." + ext;
    const fs::path p = audio_dir() / name;
    if (!fs::exists(p)) {
        // EXPECT and not ASSERT, because the function has to return a value; a failure is recorded
        // and the name returned all the same.
        EXPECT_TRUE(vel::test::make_test_audio(p, seconds, freq, 22050)) << name;
    }
    return name;
}

// --- fixtures in the shapes of the real APIs ------------------------------

inline Json ia_file(const std::string& name, const std::string& audio, const std::string& format = "VBR MP3",
                    const std::string& source = "original", const std::string& length = "12.00")
{
    // "name" is what the archive advertises and "audio" the file in audio_dir() behind it. They
    // are separate so that a test can put real sound behind any name, even a hostile one.
    Json f{{"name", name}, {"source", source}, {"format", format}, {"audio", audio}, {"size", "auto"}};
    // An empty length leaves the key out altogether, for files whose length the archive does not
    // state.
    if (!length.empty()) f["length"] = length;
    return f;
}

inline Json ia_item(const std::string& id, const std::string& title, const std::string& creator,
                    const std::string& licenseurl, Json files)
{
    return Json{{"identifier", id},
                {"title", title},
                {"creator", Json::array({creator})},
                {"licenseurl", licenseurl},
                {"subject", Json::array({"ambient", "field recording"})},
                {"date", "2019-04-01"},
                {"downloads", 100},
                {"files", std::move(files)}};
}

inline Json commons_page(int pageid, const std::string& file_title, const std::string& audio,
                         const std::string& licence_short, const std::string& licence_url,
                         const std::string& artist = "<a href=\"//commons.wikimedia.org/wiki/User:Ann\">Ann Example</a>",
                         double duration = 12.0)
{
    // The artist is HTML by default, a link around the name, so the generator has to extract plain
    // text from it.
    Json meta{{"LicenseShortName", licence_short},
              {"Artist", artist},
              {"ObjectName", ""},
              {"Categories", "Ambient music|Audio files of music"},
              {"AttributionRequired", "true"}};
    // As with the duration below, an empty value means that the key is absent, not that it is
    // present and blank.
    if (!licence_url.empty()) meta["LicenseUrl"] = licence_url;
    Json p{{"pageid", pageid}, {"title", file_title}, {"audio", audio}, {"mime", "audio/ogg"}, {"meta", meta}};
    if (duration > 0) p["duration"] = duration;
    return p;
}

// Some of these begin with http and others with https, so recognising a licence must not depend on
// the scheme.
inline const char* CC_BY = "https://creativecommons.org/licenses/by/4.0/";
inline const char* CC_BY_SA = "http://creativecommons.org/licenses/by-sa/3.0/";
inline const char* CC_BY_NC = "https://creativecommons.org/licenses/by-nc/4.0/";
inline const char* CC_BY_ND = "https://creativecommons.org/licenses/by-nd/2.0/";
inline const char* CC0 = "http://creativecommons.org/publicdomain/zero/1.0/";
inline const char* PDM = "https://creativecommons.org/publicdomain/mark/1.0/";

// --- the fake server ------------------------------------------------------

class FakeArchive {
public:
    // Starts the server with `config` (audio_dir and log are filled in).
    explicit FakeArchive(Json config)
    {
        config["audio_dir"] = vel::path_to_utf8(audio_dir());
        log_ = dir_.path() / "requests.jsonl";
        config["log"] = vel::path_to_utf8(log_);
        const fs::path cfg = dir_.path() / "config.json";
        // The file has to be complete before the process starts, because the child receives only
        // its path.
        vel::test::write_text_file(cfg, config.dump(2));
        proc_.setProgram(QStringLiteral("python3"));
        proc_.setArguments({vel::qs(vel::path_to_utf8(source_dir() / "tests/generator/fake_archive.py")),
                            vel::qs(vel::path_to_utf8(cfg))});
        // Errors of the server go straight to the test's own error output. Standard output stays
        // separate, since the addresses are read from it.
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
        if (!proc_.waitForStarted(10000)) {
            ADD_FAILURE() << "fake archive did not start";
            return;
        }
        std::string out;
        QElapsedTimer t;
        t.start();
        // Waits until both addresses are known, 10 s at most. Lines already buffered are taken
        // before waiting for more, and a line that has arrived only in part stays in the buffer
        // until its end is there.
        while ((archive_.empty() || commons_.empty()) && t.elapsed() < 10000) {
            if (!proc_.canReadLine()) proc_.waitForReadyRead(200);
            while (proc_.canReadLine()) {
                // trim() removes the line break, which would otherwise end up in the address. Both
                // markers are 8 characters long with their blank, hence substr(8).
                const std::string line = vel::trim(proc_.readLine().toStdString());
                if (line.rfind("ARCHIVE ", 0) == 0) archive_ = line.substr(8);
                if (line.rfind("COMMONS ", 0) == 0) commons_ = line.substr(8);
            }
        }
        // A constructor cannot use ASSERT, so the test goes on with an empty address and the
        // failure stays on record.
        if (archive_.empty() || commons_.empty()) ADD_FAILURE() << "fake archive printed no addresses";
    }
    ~FakeArchive()
    {
        // Closing its standard input is the request to stop; a server still running 3 s later is
        // killed, so that none outlives its test.
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    const std::string& archive_url() const { return archive_; }
    const std::string& commons_url() const { return commons_; }

    // Every request so far, one object per line of the log.
    std::vector<Json> requests() const
    {
        // The log is read afresh on each call, so this can be polled during a run. A line that
        // does not parse, such as one still being written, is left out.
        std::vector<Json> out;
        for (const auto& line : vel::split_lines(vel::test::read_text_file(log_)))
            if (auto j = vel::parse_json(line)) out.push_back(*j);
        return out;
    }
    int count_path_prefix(const std::string& prefix) const
    {
        int n = 0;
        // Entries with an "event" are notes in the same log and not counted, so a download's event
        // does not add to its request. A closing slash in the prefix separates "/download/ok1/"
        // from "/download/ok10/".
        for (const auto& r : requests())
            if (!r.contains("event") && vel::string_field(r, "path").rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    // Declared before the process, so it is destroyed after it and the folder is still there while
    // the server shuts down.
    vel::test::TempDir dir_;
    fs::path log_;
    QProcess proc_;
    std::string archive_;
    std::string commons_;
};

// --- a run of the real generator -------------------------------------------

struct RunResult {
    // Stays -1 for a crash or a kill too, so a test for 0 covers both.
    int exit_code = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;
    double seconds = 0;

    // Matches only at the start of a line. That is how the tests tell a real report from the same
    // words inside a title.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> hits;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) hits.push_back(l);
        return hits;
    }
    bool has_line_containing(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // The number after "<prefix>" on the last such line, -1 when absent.
    long count(const std::string& prefix) const
    {
        // The last line wins when there are several: after "new tracks: 4" the result is 4.
        // Because absence gives -1, a test can tell a missing line from a count of zero.
        const auto hits = starting(prefix);
        if (hits.empty()) return -1;
        return std::strtol(hits.back().substr(prefix.size()).c_str(), nullptr, 10);
    }
    std::string dump() const { return "exit " + std::to_string(exit_code) + "\n--- stdout\n" + out + "--- stderr\n" + err; }
};

inline std::vector<std::string> search_args(int max_tracks, double max_mb = 25.0, double min_duration = 10.0)
{
    char mb[32], md[32];
    // One decimal for the size, so 1 becomes "1.0"; %g below drops needless zeros, so 10.0 becomes
    // "10". The same minimum serves for loopable tracks, so they get no exception here.
    std::snprintf(mb, sizeof mb, "%.1f", max_mb);
    std::snprintf(md, sizeof md, "%g", min_duration);
    return {"--max-tracks", std::to_string(max_tracks), "--max-mb", mb, "--append-existing", "--verbose",
            "--min-duration", md, "--loopable-min-duration", md};
}

inline QProcessEnvironment catalog_environment(const FakeArchive& fake, const std::map<std::string, std::string>& env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // A proxy from the developer's environment would receive the requests meant for 127.0.0.1.
    // Both spellings go, because programs differ in which one they read.
    e.remove(QStringLiteral("http_proxy"));
    e.remove(QStringLiteral("https_proxy"));
    e.remove(QStringLiteral("HTTP_PROXY"));
    e.remove(QStringLiteral("HTTPS_PROXY"));
    e.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1,localhost"));
    e.insert(QStringLiteral("VELMORA_ARCHIVE_URL"), vel::qs(fake.archive_url()));
    e.insert(QStringLiteral("VELMORA_COMMONS_URL"), vel::qs(fake.commons_url()));
    e.insert(QStringLiteral("VELMORA_HTTP_TIMEOUT"), QStringLiteral("2"));
    // Comes last so that a test can replace any value set above, including the server addresses
    // and the short timeout.
    for (const auto& [k, v] : env) e.insert(vel::qs(k), vel::qs(v));
    return e;
}

// A run of velmora-catalog in `root` against the fake server that the test
// watches (and may signal) while it runs.
class CatalogProcess {
public:
    CatalogProcess(const fs::path& root, const FakeArchive& fake, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {})
    {
        p_.setProgram(vel::qs(vel::path_to_utf8(bin_dir() / "velmora-catalog")));
        QStringList qargs;
        for (const auto& a : args) qargs << vel::qs(a);
        p_.setArguments(qargs);
        // No --root is passed: the run takes its working folder from the current directory, so
        // this must be set before start().
        p_.setWorkingDirectory(vel::qs(vel::path_to_utf8(root)));
        p_.setProcessEnvironment(catalog_environment(fake, env));
        // Started before the process, so the reported seconds include its launch.
        timer_.start();
        p_.start();
        if (!p_.waitForStarted(10000)) ADD_FAILURE() << "velmora-catalog did not start from " << vel::path_to_utf8(bin_dir());
    }
    ~CatalogProcess()
    {
        // Covers a test that leaves without calling finish(), for instance through a failed
        // ASSERT.
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(3000);
        }
    }
    QProcess& process() { return p_; }
    qint64 pid() const { return p_.processId(); }
    bool running() const { return p_.state() != QProcess::NotRunning; }
    // Standard output so far.
    const std::string& out()
    {
        // Reading empties the process's buffer, so the pieces are gathered in out_. Whoever reads
        // the process directly takes text away from the final result.
        out_ += p_.readAllStandardOutput().toStdString();
        return out_;
    }
    // Polls until `ready` holds (true) or the run ends or the time is up (false).
    bool wait_until(const std::function<bool()>& ready, int timeout_ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            // Collects the new output first, so that a condition which looks at it sees the latest
            // state.
            out();
            // Checked before running(), so a condition that came true just as the run ended still
            // counts.
            if (ready()) return true;
            if (!running()) return false;
            // Does more than pause for 20 ms: without an event loop, QProcess notices new output
            // and the end of the process only inside such calls.
            p_.waitForReadyRead(20);
        }
        return false;
    }
    RunResult finish(int timeout_ms = 240000)
    {
        RunResult r;
        if (!p_.waitForFinished(timeout_ms)) {
            p_.kill();
            p_.waitForFinished(3000);
            ADD_FAILURE() << "velmora-catalog did not finish in time";
        }
        r.seconds = static_cast<double>(timer_.elapsed()) / 1000.0;
        r.exit_code = p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
        // Taken through out(), which also has what wait_until() read during the run.
        r.out = out();
        r.err = p_.readAllStandardError().toStdString();
        r.lines = vel::split_lines(r.out);
        return r;
    }

private:
    QProcess p_;
    QElapsedTimer timer_;
    std::string out_;
};

// Runs velmora-catalog in `root` against the fake server. `while_downloading`
// runs once, as soon as the server saw the first audio download.
inline RunResult run_catalog(const fs::path& root, const FakeArchive& fake, std::vector<std::string> args,
                             const std::map<std::string, std::string>& env = {}, int timeout_ms = 240000,
                             const std::function<void()>& while_downloading = {})
{
    CatalogProcess run(root, fake, args, env);
    if (while_downloading) {
        // Gives up as soon as the run ends, not only at the time limit. The callback runs even if
        // no download was seen; the failed check below marks the test.
        const bool seen = run.wait_until([&] {
            for (const auto& req : fake.requests())
                if (vel::string_field(req, "event") == "download") return true;
            return false;
        }, timeout_ms);
        EXPECT_TRUE(seen) << "no download happened";
        while_downloading();
    }
    return run.finish(timeout_ms);
}

inline Json read_catalog(const fs::path& root)
{
    // A missing or unreadable catalog becomes a null value, so callers check is_object() before
    // they look inside.
    const auto j = vel::read_json_file(root / "assets/music_cache/music_library.json");
    return j ? *j : Json();
}

inline std::vector<std::string> track_files(const fs::path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code instead of exceptions, a missing tracks folder is simply an empty list,
    // which is what tests of failed runs compare with. The order of the names is unspecified.
    for (fs::directory_iterator it(root / "assets/music_cache/tracks", ec), end; !ec && it != end; it.increment(ec))
        out.push_back(vel::path_to_utf8(it->path().filename()));
    return out;
}

// Every file anywhere under `dir` (to find strays outside tracks/).
inline std::vector<fs::path> all_files(const fs::path& dir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    // Folders are walked but not listed, and an error ends the walk with what was found up to
    // then.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) out.push_back(it->path());
    return out;
}

inline const Json* record_by_id(const Json& catalog, const std::string& track_id)
{
    // Returns a pointer into the given catalog, so the caller must keep that object alive and not
    // pass a temporary. With repeated ids the first record is found; without a match the result is
    // nullptr.
    for (const auto& r : vel::field(catalog, "records"))
        if (vel::string_field(r, "track_id") == track_id) return &r;
    return nullptr;
}

} // namespace searchtest
