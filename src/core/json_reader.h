#pragma once
// The one place where simdjson's parse becomes an ordered document. Every
// fast parse goes through it: parse_json_fast and parse_json_large (one
// function under two names), and the catalog's record list, whose records
// are built on several threads.
//
// Repeated keys are found by a scan in small objects and by hashing in large
// ones: an ordered object finds members by a scan, so checking each new key
// against the ones before is quadratic (a store with 200,000 aliases would
// take minutes).

#include "core/json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// A repeated key keeps its first position and its last value. Invalid UTF-8
// or invalid JSON gives nullopt and, when given, an error text.
std::optional<Json> parse_json_large(std::string_view bytes, std::string* error = nullptr);

// Bytes the readers below may read past the end of their input.
std::size_t json_padding();

// A whole file in one buffer with json_padding() readable bytes after its
// end, read into pages that are mapped at once (no fault per page, no
// zero-filled string first) and handed back to the system when freed.
class PaddedFile {
public:
    PaddedFile() = default;
    PaddedFile(const PaddedFile&) = delete;
    PaddedFile& operator=(const PaddedFile&) = delete;
    PaddedFile(PaddedFile&& other) noexcept;
    PaddedFile& operator=(PaddedFile&& other) noexcept;
    ~PaddedFile();

    // nullopt (and an error text) when the file cannot be read.
    static std::optional<PaddedFile> read(const fs::path& path, std::string* error = nullptr);
    // Bytes already in memory (an archive member), padded in place.
    static PaddedFile from_bytes(std::string bytes);
    std::string_view bytes() const { return {data_, size_}; }
    // Gives the whole pages inside `part` (a piece of bytes() that will not
    // be read again) back to the system at once; they read as zeros after.
    // Safe from several threads on separate parts.
    void discard(std::string_view part) const;

private:
    void release();
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0; // length of the mapping; 0 when `owned_` holds the bytes
    std::string owned_;
};

// A top-level member of a catalog document other than `records`, built.
using CatalogMemberVisitor = std::function<void(std::string_view key, Json&& value)>;

// The records of a catalog document: an object whose `records` is a list of
// objects. Calls `start(count)` once, then `each(index, record)` for every
// record, from several threads at once (each index exactly once; a record
// is built with room for a few more members, the runtime fields). Returns
// false, possibly after some records were handed over, when the document
// is not of that plain shape or not valid JSON: the caller then parses the
// whole document the ordinary way, which decides and explains. The other
// members are only checked, or, with `other`, built and handed over in
// document order (a repeated key more than once) before `start`; `records`
// is then handed over too, as null, where it stands.
// The bytes of every record are given back (PaddedFile::discard) once the
// record is built, so the file and its records are not held in full at once.
bool read_catalog_records(const PaddedFile& file, const std::function<void(std::size_t count)>& start,
                          const std::function<void(std::size_t index, Json&& record)>& each,
                          const CatalogMemberVisitor& other = {});

} // namespace vel
