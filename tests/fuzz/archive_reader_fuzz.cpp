// The Internet Archive reader on arbitrary answers: a search page and an
// item's metadata, served on 127.0.0.1 to the real source as the archive
// would serve them. Input: the search answer, a NUL byte, the metadata
// answer (without a NUL both are the whole input).

#include "fuzz_support.h"

#include "sources/archive.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace vel;

namespace {

fuzz::LoopbackServer& server()
{
    static fuzz::LoopbackServer instance([](const std::string&) { return std::string(); });
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\0');
    const std::string search = input.substr(0, cut);
    const std::string metadata = cut == std::string::npos ? input : input.substr(cut + 1);
    server().set_answer([&](const std::string& target) {
        return target.starts_with("/advancedsearch.php?") ? search : metadata;
    });

    gen::Reporter reporter(false);
    gen::SourceContext ctx;
    ctx.reporter = &reporter;
    ctx.attempts = 1;
    ctx.backoff_ms = 0;
    ctx.http.timeout_ms = 5000;
    ctx.max_bytes = 25u * 1024u * 1024u;
    ctx.candidate_limit = 8; // bounds the metadata requests per input
    const std::string base = server().base_url();
    gen::ArchiveSource source(base, "", ctx);
    for (int i = 0; i < 16; ++i) {
        const auto c = source.next();
        if (!c) break;
        FUZZ_CHECK(c->source == gen::SOURCE_ARCHIVE);
        FUZZ_CHECK(c->track_id.starts_with("ia:"));
        FUZZ_CHECK(c->download_url.starts_with(base + "/download/"));
        FUZZ_CHECK(c->page_url.starts_with(base + "/details/"));
        FUZZ_CHECK(!c->extension.empty() && c->extension == gen::known_audio_extension(c->extension));
        FUZZ_CHECK(c->licence.accepted);
        if (c->duration) FUZZ_CHECK(*c->duration >= 0);
    }
    FUZZ_CHECK(source.rows() <= 10000);

    // The length parser sees every text the metadata may hold.
    if (const auto length = gen::parse_archive_length(metadata)) FUZZ_CHECK(*length >= 0);
    return 0;
}
