#include "core/catalog_file.h"

#include "core/atomic_file.h"
#include "core/derived.h"
#include "core/formats.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace vel {

namespace {

std::string utf8(const fs::path& path) { return path_to_utf8(path); }

// Same-folder temporary file, flushed and renamed over the target only when
// every byte was written; on any failure the old catalog stays as it was.
void write_atomically(const fs::path& path, const std::string& bytes)
{
    try {
        write_file_atomic(path, bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write catalog " + utf8(path) + ": " + e.what());
    }
}

Json parse_stored(const fs::path& path, const std::string& bytes)
{
    std::string error;
    auto document = parse_json_large(bytes, &error);
    if (!document) throw std::runtime_error("catalog " + utf8(path) + " is not valid JSON: " + error);
    if (!document->is_object()) throw std::runtime_error("catalog " + utf8(path) + " is not a JSON object");
    return std::move(*document);
}

// Freeing a parsed catalog (about a hundred allocations per record) takes
// as long as parsing it. One background thread does it, so a writer returns
// as soon as the file is replaced. Only memory is handed over; the thread
// touches nothing else. Never destroyed: it may still run at exit.
class Releaser {
public:
    static void release(Json&& document)
    {
        static Releaser* releaser = new Releaser;
        {
            std::lock_guard lock(releaser->mutex_);
            releaser->queue_.push_back(std::move(document));
        }
        releaser->wake_.notify_one();
    }

private:
    Releaser()
    {
        std::thread([this] {
            for (;;) {
                Json document;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [this] { return !queue_.empty(); });
                    document = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Json> queue_;
};

// Small documents are cheap to free where they are.
void release(Json&& document)
{
    const auto it = document.find("records");
    if (it != document.end() && it->is_array() && it->size() >= 500) Releaser::release(std::move(document));
}

bool is_runtime_field(std::string_view key)
{
    for (const char* name : RUNTIME_FIELDS) {
        if (key == name) return true;
    }
    return false;
}

Json without_runtime_fields(const Json& record)
{
    if (!record.is_object()) return record;
    Json out = Json::object();
    for (const auto& [key, value] : record.items()) {
        if (!is_runtime_field(key)) out[key] = value;
    }
    return out;
}

std::unordered_set<std::string> alias_set(const std::vector<std::vector<std::string>>& changed_aliases)
{
    std::unordered_set<std::string> set;
    for (const auto& aliases : changed_aliases) set.insert(aliases.begin(), aliases.end());
    return set;
}

bool meets(const Json& record, const std::unordered_set<std::string>& wanted)
{
    for (const auto& alias : record_identity_aliases(record)) {
        if (wanted.count(alias)) return true;
    }
    return false;
}

} // namespace

// The lock is a kernel lock (flock) on the lock file: it ends with its
// holder, so a lock file left by a killed program (empty, or naming a process
// that is gone) is taken over at once, and a held lock is never overtaken.
// The file names the holder for people looking at it, in QLockFile's layout.
FileLock::FileLock(const fs::path& lock_file, int timeout_ms) : path_(lock_file)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (try_take()) break;
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error(utf8(path_.stem()) + " is in use by another program (lock file " + utf8(path_) + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    fault_point("lock taken");
}

FileLock::~FileLock()
{
    // Removed while still held, so nobody locks the old file after us.
    fault_point("lock released");
    ::unlink(path_.c_str());
    ::close(fd_);
}

bool FileLock::try_take()
{
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ELOOP) {
        // A link where the lock belongs is nobody's lock: it goes (the
        // link only), and the lock is made as a plain file.
        ::unlink(path_.c_str());
        return false;
    }
    if (fd < 0) {
        const int err = errno;
        throw std::runtime_error("cannot create the lock file " + utf8(path_) + ": " + std::strerror(err));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK || err == EINTR) return false;
        throw std::runtime_error("cannot lock " + utf8(path_) + ": " + std::strerror(err));
    }
    // The holder before us may have removed the file between our open and
    // our lock: then we hold a lock on a file nobody else sees.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(path_.c_str(), &named) != 0 || held.st_ino != named.st_ino
        || held.st_dev != named.st_dev) {
        ::close(fd);
        return false;
    }
    const std::string who = std::to_string(static_cast<long long>(::getpid())) + "\n"
        + ss(QCoreApplication::applicationName()) + "\n" + ss(QSysInfo::machineHostName()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::write(fd, who.data(), who.size()) < 0) {
        // The names are for people only; the kernel lock is what counts.
    }
    fd_ = fd;
    return true;
}

CatalogFile::CatalogFile(fs::path path) : path_(std::move(path)) {}

fs::path CatalogFile::lock_path() const
{
    fs::path lock = path_;
    lock += ".lock";
    return lock;
}

CatalogRead CatalogFile::read() const { return read(true); }

CatalogRead CatalogFile::read(bool with_digest) const
{
    CatalogRead out;
    std::error_code ec;
    if (!fs::exists(path_, ec) && !ec) {
        out.missing = true;
        return out;
    }
    std::string error;
    auto bytes = detail::read_whole_file(path_, &error);
    if (!bytes) {
        out.error = "cannot read catalog " + utf8(path_) + (error.empty() ? "" : ": " + error);
        return out;
    }
    if (with_digest) out.bytes_sha1 = sha1_hex(*bytes);
    auto document = parse_json_large(*bytes, &error);
    bytes.reset();
    if (!document) {
        out.error = "catalog " + utf8(path_) + " is not valid JSON" + (error.empty() ? "" : ": " + error);
        return out;
    }
    if (!normalize_catalog(*document)) {
        out.error = "catalog " + utf8(path_) + " is not a JSON object";
        return out;
    }
    out.document = std::move(document);
    return out;
}

void CatalogFile::modify(const std::function<bool(Json& document)>& change, int timeout_ms) const
{
    CatalogCommitOptions options;
    options.timeout_ms = timeout_ms;
    commit(change, options);
}

void CatalogFile::modify_or_create(const std::function<bool(Json& document)>& change, int timeout_ms) const
{
    CatalogCommitOptions options;
    options.timeout_ms = timeout_ms;
    options.create = true;
    commit(change, options);
}

CatalogCommit CatalogFile::commit(const std::function<bool(Json& document)>& change, const CatalogCommitOptions& options) const
{
    CatalogCommit out;
    FileLock lock(lock_path(), options.timeout_ms);
    Json document;
    std::error_code ec;
    if (!fs::exists(path_, ec) && !ec) {
        if (!options.create) throw std::runtime_error("catalog not found: " + utf8(path_));
        document = Json::object();
    } else {
        std::string error;
        auto bytes = detail::read_whole_file(path_, &error);
        if (!bytes) throw std::runtime_error("cannot read catalog " + utf8(path_) + (error.empty() ? "" : ": " + error));
        if (options.digests || !options.only_if_sha1.empty()) out.read_sha1 = sha1_hex(*bytes);
        document = parse_stored(path_, *bytes);
    }
    const bool wanted = options.only_if_sha1.empty() || options.only_if_sha1 == out.read_sha1;
    bool changed = false;
    try {
        changed = wanted && change(document);
    } catch (...) {
        if (options.write_failed) options.write_failed();
        throw;
    }
    if (changed) {
        const std::string bytes = dump_json_fast(document);
        try {
            write_atomically(path_, bytes);
        } catch (...) {
            if (options.write_failed) options.write_failed();
            throw;
        }
        out.written = true;
        if (options.digests) out.written_sha1 = sha1_hex(bytes);
    }
    if (options.keep_document)
        out.document = std::move(document);
    else
        release(std::move(document));
    return out;
}

bool CatalogFile::modify_records(const RecordwiseChange& change, int timeout_ms) const
{
    // The lock is given up before returning false: modify() takes it again.
    FileLock lock(lock_path(), timeout_ms);
    std::error_code ec;
    if (!fs::exists(path_, ec) || ec) return false;
    std::optional<PaddedFile> file = PaddedFile::read(path_);
    if (!file) return false;
    // Each record as it will be written, in list order; the other members
    // in theirs, a repeated key in its first place with its last value.
    std::vector<std::string> texts;
    Json document = Json::object();
    const bool plain = read_catalog_records(
        *file, [&](std::size_t count) { texts.assign(count, {}); },
        [&](std::size_t index, Json&& record) {
            change.record(record);
            // Written into a buffer and copied at its size: 50,000 texts
            // with the slack of a growing string would be a third more.
            thread_local std::string scratch;
            scratch.clear();
            append_json_fast(scratch, record, 4);
            texts[index] = scratch;
        },
        [&](std::string_view key, Json&& value) {
            document[std::string(key)] = key == "records" ? Json::array() : std::move(value);
        });
    if (!plain) return false;
    file.reset();
    if (!change.rest(document, texts.size())) return true;

    // What dump_json_fast writes for the whole document, in pieces.
    try {
        AtomicFile out(path_);
        std::string buffer;
        const auto spill = [&] {
            if (buffer.size() < (1u << 20)) return;
            out.write(buffer);
            buffer.clear();
        };
        if (document.empty()) buffer += "{}";
        else buffer += "{\n";
        std::size_t left = document.size();
        for (const auto& [key, value] : document.items()) {
            buffer += "  ";
            append_json_fast(buffer, Json(key), 0);
            buffer += ": ";
            if (key != "records" || !value.is_array()) {
                append_json_fast(buffer, value, 2);
            } else if (texts.empty() && value.empty()) {
                buffer += "[]";
            } else {
                buffer += "[\n";
                std::size_t items = texts.size() + value.size();
                for (std::string& text : texts) {
                    buffer += "    ";
                    buffer += text;
                    std::string().swap(text);
                    if (--items) buffer += ",\n";
                    spill();
                }
                for (const Json& record : value) {
                    buffer += "    ";
                    append_json_fast(buffer, record, 4);
                    if (--items) buffer += ",\n";
                    spill();
                }
                buffer += "\n  ]";
            }
            if (--left) buffer += ",\n";
            spill();
        }
        if (!document.empty()) buffer += "\n}";
        out.write(buffer);
        out.commit();
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write catalog " + utf8(path_) + ": " + e.what());
    }
    return true;
}

void CatalogFile::replace(const Json& document, int timeout_ms) const
{
    if (!document.is_object()) throw std::invalid_argument("a catalog must be a JSON object");
    const std::string bytes = dump_json_fast(document);
    FileLock lock(lock_path(), timeout_ms);
    write_atomically(path_, bytes);
}

bool normalize_catalog(Json& document)
{
    if (!document.is_object()) return false;
    auto it = document.find("records");
    if (it == document.end()) {
        document["records"] = Json::array();
        return true;
    }
    Json& records = *it;
    if (!records.is_array()) {
        records = Json::array();
        return true;
    }
    bool all_objects = true;
    for (const auto& record : records) {
        if (!record.is_object()) {
            all_objects = false;
            break;
        }
    }
    if (all_objects) return true;
    Json kept = Json::array();
    for (auto& record : records) {
        if (record.is_object()) kept.push_back(std::move(record));
    }
    records = std::move(kept);
    return true;
}

void write_manifest_records(const fs::path& catalog, const Json& records, const Json& extra)
{
    if (!records.is_array()) throw std::invalid_argument("the record list must be a JSON list");
    Json stored = Json::array();
    for (const auto& record : records) stored.push_back(without_runtime_fields(record));
    const std::size_t count = stored.size();
    CatalogFile(catalog).modify([&](Json& document) {
        document["records"] = std::move(stored);
        document["tracks"] = count;
        document["last_gui_edit"] = local_now_text();
        if (extra.is_object()) {
            for (const auto& [key, value] : extra.items()) document[key] = value;
        }
        return true;
    });
}

int update_json_records_fields_in_file(const fs::path& catalog, const std::vector<std::vector<std::string>>& changed_aliases,
                                       const Json& updates, const std::string& reason)
{
    const auto wanted = alias_set(changed_aliases);
    std::error_code ec;
    if (wanted.empty() || !fs::exists(catalog, ec)) return 0;
    int count = 0;
    CatalogFile(catalog).modify([&](Json& document) {
        auto it = document.find("records");
        if (it == document.end() || !it->is_array()) return false;
        Json& stored = *it;
        for (auto& record : stored) {
            if (!record.is_object() || !meets(record, wanted)) continue;
            if (updates.is_object()) {
                for (const auto& [key, value] : updates.items()) {
                    if (!is_runtime_field(key)) record[key] = value;
                }
            }
            ++count;
        }
        if (count == 0) return false;
        const std::string now = local_now_text();
        document["tracks"] = stored.size();
        document["last_gui_edit"] = now;
        document["last_gui_edit_reason"] = reason;
        return true;
    });
    return count;
}

int apply_updates_to_records(RecordList& records, const std::vector<std::vector<std::string>>& changed_aliases,
                             const Json& updates)
{
    const auto wanted = alias_set(changed_aliases);
    if (wanted.empty()) return 0;
    int count = 0;
    for (auto& record : records) {
        if (!record || !record->is_object() || !meets(*record, wanted)) continue;
        if (updates.is_object()) {
            for (const auto& [key, value] : updates.items()) (*record)[key] = value;
        }
        ++count;
    }
    return count;
}

} // namespace vel
