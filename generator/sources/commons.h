#pragma once
// Wikimedia Commons: a full-text search in the file namespace for audio,
// with the file facts and licence metadata in the same answer, page by page
// through the API's continuation.

#include "sources/source.h"

#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace gen {

// Extension for a Commons file: the title's own when it is a known audio
// type, else one for the MIME type; empty when the analysis cannot read it.
std::string commons_extension(std::string_view file_title, std::string_view mime);

// Turns one entry of query.pages into a candidate; nullopt (and the reason)
// when it has no usable file or licence.
std::optional<Candidate> commons_candidate(const vel::Json& page, std::string& reason);

// Milliseconds to wait when the answer is a maxlag error, else -1.
int commons_lag_wait(const vel::Json& answer, const vel::HttpResponse& response);

class CommonsSource : public CandidateSource {
public:
    CommonsSource(std::string api_url, std::string terms, const SourceContext& ctx);
    const char* name() const override { return SOURCE_COMMONS; }
    std::optional<Candidate> next() override;

private:
    bool fetch_page();

    std::string api_;
    std::string terms_;
    const SourceContext& ctx_;
    std::deque<vel::Json> pages_;
    std::vector<std::pair<std::string, std::string>> continue_;
    std::set<std::string> seen_;
    int requests_ = 0;
    bool ended_ = false;
};

} // namespace gen
