#pragma once
// The one way to change music_library.json. Every writer (the application,
// a compression run, the generator) takes the lock file beside the catalog,
// reads the file afresh, changes it and replaces it atomically, so neither a
// crash nor a full disk can leave half a catalog and no writer loses the
// changes of another.

#include "core/json.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct CatalogRead {
    std::optional<Json> document; // the parsed top-level object
    bool missing = false;         // the file does not exist
    std::string error;            // unreadable, invalid JSON or not an object
    std::string bytes_sha1;       // digest of the bytes read (for change checks)
};

// An exclusive lock beside a file, held by this object's lifetime. It is a
// kernel lock, so it ends with its holder: a lock file left by a killed
// program (empty, or naming a process that is gone) is taken over at once,
// and a held lock is never overtaken. Waits up to timeout_ms, then throws
// std::runtime_error ("... in use by another program ...").
class FileLock {
public:
    FileLock(const fs::path& lock_file, int timeout_ms);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    bool try_take();
    fs::path path_;
    int fd_ = -1;
};

struct CatalogCommitOptions {
    int timeout_ms = 10000;
    bool create = false;        // a missing file starts as an empty object
    bool digests = false;       // fill read_sha1 and written_sha1
    bool keep_document = false; // hand the document back instead of freeing it
    // When set: `change` runs only when the bytes read have this digest.
    std::string only_if_sha1;
    // Called under the lock when `change` threw or the new file could not be
    // written (to undo what `change` did outside the document, such as files
    // put in place).
    std::function<void()> write_failed;
};

struct CatalogCommit {
    bool written = false;
    std::string read_sha1;    // digest of the bytes read (empty for a new file)
    std::string written_sha1; // digest of the bytes written
    std::optional<Json> document;
};

// A change made a record at a time (see CatalogFile::modify_records).
struct RecordwiseChange {
    // Every record of the list, on several threads, each once.
    std::function<void(Json& record)> record;
    // Then the document's other members in their order, `records` where it
    // stands as an empty list (absent when the document has none), and the
    // number of records read. Records put into `records` follow those read.
    // True: write the file.
    std::function<bool(Json& document, std::size_t records)> rest;
};

class CatalogFile {
public:
    explicit CatalogFile(fs::path path);
    const fs::path& path() const { return path_; }

    // Read and parse without the lock (readers never block). A document whose
    // `records` is not a list is repaired in memory to an empty list and
    // reported in `error` only when nothing usable is left.
    CatalogRead read() const;
    // The same; without `with_digest` bytes_sha1 stays empty (hashing costs
    // about a third of the parse time of a large catalog).
    CatalogRead read(bool with_digest) const;

    // Take the lock (waits up to timeout_ms; a lock without a live holder
    // is taken over at once), read afresh, let `change` edit the document, replace
    // the file atomically, release. `change` returns false to write nothing.
    // Throws std::runtime_error with a readable text on any failure; the old
    // file is then untouched.
    // A missing file is an error here; `change` sees the stored document as
    // it is (a `records` that is not a list stays as it was read).
    void modify(const std::function<bool(Json& document)>& change, int timeout_ms = 10000) const;

    // As modify, but a missing file starts as an empty object.
    void modify_or_create(const std::function<bool(Json& document)>& change, int timeout_ms = 10000) const;

    // modify() for a change made a record at a time, without the whole
    // document in memory at once: the records are read, changed and written
    // out one by one (as a document, 50,000 records take several times the
    // file's size; this takes about the file's size). The bytes written are
    // those modify() would write. False, with nothing changed and the lock
    // released, when the file is missing or not of the plain shape the
    // record reader takes: the caller then uses modify(). Throws as modify.
    bool modify_records(const RecordwiseChange& change, int timeout_ms = 10000) const;

    // modify with options; `change` runs under the lock.
    CatalogCommit commit(const std::function<bool(Json& document)>& change, const CatalogCommitOptions& options) const;

    // The lock file beside the catalog ("<name>.lock").
    fs::path lock_path() const;

    // Atomic replace of the whole document under the lock.
    void replace(const Json& document, int timeout_ms = 10000) const;

private:
    fs::path path_;
};

// Normalises a parsed catalog: an object with `records` a list of objects
// (non-object entries are dropped). Returns false when `document` is no object.
bool normalize_catalog(Json& document);

// Replaces the stored record list (records, tracks, last_gui_edit, extra keys).
// Errors go to the caller as std::runtime_error.
void write_manifest_records(const fs::path& catalog, const Json& records, const Json& extra = Json::object());

// File side of update_json_records_fields: sets `updates` on every stored
// record sharing an alias with a changed record; writes with
// last_gui_edit_reason. Returns the number of stored records changed (0 and
// no write when the file is missing or nothing matched).
int update_json_records_fields_in_file(const fs::path& catalog, const std::vector<std::vector<std::string>>& changed_aliases,
                                       const Json& updates, const std::string& reason);

// Applies `updates` to the loaded records whose aliases meet the changed ones.
int apply_updates_to_records(RecordList& records, const std::vector<std::vector<std::string>>& changed_aliases,
                             const Json& updates);

} // namespace vel
