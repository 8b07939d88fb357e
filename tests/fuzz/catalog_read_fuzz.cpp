// The catalog reader on arbitrary file contents: CatalogFile::read, the
// normalised document it promises, and the two fast parsers agreeing.

#include "fuzz_support.h"

#include "core/catalog_file.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "core/paths.h"
#include "core/record.h"

#include <cstddef>
#include <cstdint>

using namespace vel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::working_folder();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::write_bytes(paths().catalog, bytes);

    const CatalogRead got = CatalogFile(paths().catalog).read(true);
    FUZZ_CHECK(!got.missing);
    FUZZ_CHECK(got.bytes_sha1.size() == 40);
    if (!got.document) {
        FUZZ_CHECK(!got.error.empty());
    } else {
        // The promise to every caller: an object whose records are a list of objects.
        const Json& document = *got.document;
        FUZZ_CHECK(document.is_object());
        const Json& records = field(document, "records");
        FUZZ_CHECK(records.is_array());
        for (const Json& record : records) FUZZ_CHECK(record.is_object());

        // What is written back must read back as the same document.
        const std::string written = dump_json(document);
        const auto again = parse_json_large(written);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == document);

        // Identity is computed for every loaded record; it must not depend
        // on the fields being of the expected type.
        std::size_t seen = 0;
        for (const Json& record : records) {
            if (++seen > 64) break;
            const auto aliases = record_identity_aliases(record);
            FUZZ_CHECK(!aliases.empty());
            FUZZ_CHECK(aliases.front() == record_identity(record));
        }
    }

    // The large-document parser is the fast parser with hashed key lookups:
    // both must accept the same inputs and build the same document.
    std::string fast_error;
    std::string large_error;
    const auto fast = parse_json_fast(bytes, &fast_error);
    const auto large = parse_json_large(bytes, &large_error);
    FUZZ_CHECK(fast.has_value() == large.has_value());
    if (fast) FUZZ_CHECK(*fast == *large);
    return 0;
}
