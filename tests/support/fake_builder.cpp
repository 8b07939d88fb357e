// A stand-in for velmora-catalog in the runner's tests: what it does is
// chosen by environment variables, so one binary covers every edge case.
//
//   VELMORA_FAKE_BUILDER_MODE      print (default) | hang | grandchild | flood
//   VELMORA_FAKE_BUILDER_REBUILD_MODE  the mode for --reuse-json runs, if set
//   VELMORA_FAKE_BUILDER_OUTPUT    file whose bytes go to stdout; NUL bytes
//                                  split it into pieces written 40 ms apart
//   VELMORA_FAKE_BUILDER_EXIT      exit code (default 0)
//   VELMORA_FAKE_BUILDER_SLEEP_MS  pause before the end
//   VELMORA_FAKE_BUILDER_ADD       add records to the catalog: up to
//                                  --max-tracks, else one (ids start with it)
//   VELMORA_FAKE_BUILDER_LOG       appends "start <pid> <group> <stdin> <args>",
//                                  "grandchild <pid>" and "end <pid>" lines
//   VELMORA_FAKE_BUILDER_RATE / _SECONDS  flood: lines per second, how long
// "hang" and the grandchild give up after 60 s, so nothing outlives a broken
// test for long.

#include "core/atomic_file.h"
#include "core/json.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string env(const char* name, const std::string& fallback = {})
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void log_line(const std::string& line)
{
    const std::string path = env("VELMORA_FAKE_BUILDER_LOG");
    if (path.empty())
        return;
    std::ofstream(path, std::ios::app) << line << "\n" << std::flush;
}

bool stdin_is_null()
{
    struct stat in {}, null {};
    return ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
}

void write_all(const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void write_output_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    std::size_t start = 0;
    while (start <= data.size()) {
        const std::size_t cut = data.find('\0', start);
        write_all(data.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            break;
        sleep_ms(40);
        start = cut + 1;
    }
}

void add_records(const std::string& prefix, const std::vector<std::string>& args)
{
    const std::string catalog = "assets/music_cache/music_library.json";
    vel::Json doc = vel::read_json_file(catalog).value_or(vel::Json::object());
    if (!doc.is_object())
        doc = vel::Json::object();
    if (!doc.contains("records") || !doc["records"].is_array())
        doc["records"] = vel::Json::array();
    long wanted = static_cast<long>(doc["records"].size()) + 1;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--max-tracks")
            wanted = std::strtol(args[i + 1].c_str(), nullptr, 10);
    int n = 0;
    while (static_cast<long>(doc["records"].size()) < wanted) {
        const std::string id = prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
        doc["records"].push_back(vel::Json{{"track_id", id}, {"title", "Fake " + id}, {"creator", "Fake Band"}});
        std::printf("accepted new track: Fake Source - Fake %s\n", id.c_str());
    }
    doc["tracks"] = doc["records"].size();
    vel::write_file_atomic(catalog, vel::dump_json(doc));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool rebuild = false;
    std::string joined;
    for (const auto& a : args) {
        rebuild = rebuild || a == "--reuse-json";
        joined += (joined.empty() ? "" : "\x1f") + a;
    }
    std::string mode = env("VELMORA_FAKE_BUILDER_MODE", "print");
    if (rebuild && !env("VELMORA_FAKE_BUILDER_REBUILD_MODE").empty())
        mode = env("VELMORA_FAKE_BUILDER_REBUILD_MODE");
    const pid_t pid = ::getpid();
    log_line("start " + std::to_string(pid) + " " + (::getpgrp() == pid ? "own-group" : "shared-group") + " "
             + (stdin_is_null() ? "stdin-null" : "stdin-other") + " " + joined);

    if (const std::string out = env("VELMORA_FAKE_BUILDER_OUTPUT"); !out.empty())
        write_output_file(out);
    if (const std::string prefix = env("VELMORA_FAKE_BUILDER_ADD"); !prefix.empty())
        add_records(prefix, args);

    if (mode == "grandchild") {
        const pid_t child = ::fork();
        if (child == 0) {
            std::signal(SIGTERM, SIG_IGN);
            log_line("grandchild " + std::to_string(::getpid()));
            sleep_ms(60000);
            _exit(0);
        }
        sleep_ms(60000);
    } else if (mode == "hang") {
        sleep_ms(60000);
    } else if (mode == "flood") {
        const long rate = std::strtol(env("VELMORA_FAKE_BUILDER_RATE", "10000").c_str(), nullptr, 10);
        const double seconds = std::strtod(env("VELMORA_FAKE_BUILDER_SECONDS", "2").c_str(), nullptr);
        const auto begin = std::chrono::steady_clock::now();
        long sent = 0;
        // Lines in 10 ms batches, as a busy generator prints them.
        while (true) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            if (elapsed >= seconds)
                break;
            std::string batch;
            const long due = static_cast<long>(elapsed * static_cast<double>(rate));
            for (; sent < due; ++sent)
                batch += (sent % 7 == 0 ? "accepted new track: Internet Archive - Flood Tune " : "download queued for query ")
                         + std::to_string(sent) + "\n";
            write_all(batch);
            sleep_ms(10);
        }
    }
    if (const long ms = std::strtol(env("VELMORA_FAKE_BUILDER_SLEEP_MS", "0").c_str(), nullptr, 10); ms > 0)
        sleep_ms(ms);
    log_line("end " + std::to_string(pid));
    return static_cast<int>(std::strtol(env("VELMORA_FAKE_BUILDER_EXIT", "0").c_str(), nullptr, 10));
}
