// The Wikimedia Commons reader on arbitrary API answers, served on 127.0.0.1
// to the real source for every page it asks for (continuations included).

#include "fuzz_support.h"

#include "core/http_client.h"
#include "sources/commons.h"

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
    const std::string answer(reinterpret_cast<const char*>(data), size);
    server().set_answer([&](const std::string&) { return answer; });

    gen::Reporter reporter(false);
    gen::SourceContext ctx;
    ctx.reporter = &reporter;
    ctx.attempts = 1;
    ctx.backoff_ms = 0;
    ctx.http.timeout_ms = 5000;
    ctx.max_bytes = 25u * 1024u * 1024u;
    ctx.candidate_limit = 8; // bounds the pages asked for per input
    gen::CommonsSource source(server().base_url() + "/w/api.php", "", ctx);
    for (int i = 0; i < 16; ++i) {
        const auto c = source.next();
        if (!c) break;
        FUZZ_CHECK(c->source == gen::SOURCE_COMMONS);
        FUZZ_CHECK(c->track_id.starts_with("commons:"));
        FUZZ_CHECK(is_http_url(c->download_url));
        FUZZ_CHECK(c->page_url.empty() || is_http_url(c->page_url));
        FUZZ_CHECK(!c->extension.empty());
        FUZZ_CHECK(c->licence.accepted);
        if (c->duration) FUZZ_CHECK(*c->duration > 0);
    }
    return 0;
}
