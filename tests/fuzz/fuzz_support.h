#pragma once
// What the fuzz programs share: a private working folder for the readers
// that take a file, a check that reports a broken property as a crash, and a
// loopback HTTP server for the archive readers, which only ever read answers
// through the HTTP client.

#include "core/json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vel::fuzz {

namespace fs = std::filesystem;

// Creates a fresh working folder under $TMPDIR once per process and points
// paths() at it, so nothing a reader saves lands outside it.
const fs::path& working_folder();

// Writes the bytes to `path` as they are (not atomically: the fuzz program is
// the only reader).
void write_bytes(const fs::path& path, std::string_view bytes);

// A property the code promises; a broken one aborts, which libFuzzer reports
// with the input that caused it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// An HTTP/1.1 server on 127.0.0.1 (port chosen by the system) on its own
// thread for the life of the process. Every request is answered with status
// 200 and the body `answer(target)` gives for its request target ("/path?q").
class LoopbackServer {
public:
    using Answer = std::function<std::string(const std::string& target)>;
    explicit LoopbackServer(Answer answer);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    // "http://127.0.0.1:<port>"
    const std::string& base_url() const { return base_url_; }
    void set_answer(Answer answer);

private:
    void serve();
    int listener_ = -1;
    std::string base_url_;
    std::mutex mutex_;
    Answer answer_;
};

} // namespace vel::fuzz
