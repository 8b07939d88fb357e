/*
 * Gives the fuzz programs a temporary folder to work in and an HTTP server on the loopback
 * address. The folder is made on the first call and stays the same for the process. The server's
 * constructor opens the listening socket, then starts a thread that takes one connection at a
 * time, reads the request target, asks the current answer function for a body and closes the
 * connection. Once that thread runs, it and the caller share the answer function, so both reach it
 * under a mutex.
 */
#include "fuzz_support.h"

#include "core/paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vel::fuzz {

const fs::path& working_folder()
{
    static const fs::path root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-fuzz-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string
        // and holds the real folder name afterwards.
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        const fs::path dir = pattern;
        fs::create_directories(dir / "assets" / "music_cache");
        configure_paths(dir);
        return paths().root;
    }();
    return root;
}

void write_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

namespace {

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The request target of "GET /path?q HTTP/1.1"; empty when the head is cut off.
std::string read_request_target(int fd)
{
    std::string head;
    char buffer[4096];
    // Reaching 65536 bytes without a blank line also ends the loop; the target is then taken from
    // what has arrived.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto first = head.find(' ');
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from
    // position 4, "/a?b".
    const auto second = first == std::string::npos ? first : head.find(' ', first + 1);
    if (second == std::string::npos) return {};
    return head.substr(first + 1, second - first - 1);
}

} // namespace

LoopbackServer::LoopbackServer(Answer answer) : answer_(std::move(answer))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the system pick a free one; getsockname below writes it back into the address
    // for the base URL.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    base_url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The server lives as long as the process; libFuzzer ends it with exit().
    std::thread([this] { serve(); }).detach();
}

void LoopbackServer::set_answer(Answer answer)
{
    const std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void LoopbackServer::serve()
{
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const std::string target = read_request_target(fd);
        if (!target.empty()) {
            std::string body;
            {
                // The lock is held while the answer runs: set_answer waits for it, and an answer
                // must not call set_answer itself.
                const std::lock_guard lock(mutex_);
                body = answer_(target);
            }
            // Retry-After 0: an answer that asks the client to come back
            // later must not make the fuzzer sleep.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nRetry-After: 0\r\n"
                                     "Content-Length: "
                                     + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            if (send_all(fd, head)) send_all(fd, body);
        }
        ::close(fd);
    }
}

} // namespace vel::fuzz
