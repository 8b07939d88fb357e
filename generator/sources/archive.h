#pragma once
// Internet Archive: advanced search for freely licensed audio items, then the
// item's metadata to pick the one audio file that suits the catalog best.

#include "sources/source.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace gen {

// "465.67", "07:45" or "1:02:03" in seconds; nullopt for anything else.
std::optional<double> parse_archive_length(std::string_view text);

// The Lucene query for audio with a free licence, `terms` ANDed in when given.
std::string archive_query(std::string_view terms);

// A file name that may be used inside a download address: no empty, "." or
// ".." segment, no leading slash, no backslash or control character.
bool safe_archive_file_name(std::string_view name);

struct ArchiveFileChoice {
    const vel::Json* file = nullptr; // the chosen entry of `files`, null when none fits
    std::string reason;              // why none fits
};

// Picks the best audio file of an item that fits the size cap and minimum
// duration (by advertised values): lossless first, then high-bit-rate
// originals, then MP3/Ogg derivatives by bit rate.
ArchiveFileChoice choose_archive_file(const vel::Json& files, std::uint64_t max_bytes, double min_duration);

class ArchiveSource : public CandidateSource {
public:
    ArchiveSource(std::string base_url, std::string terms, const SourceContext& ctx);
    const char* name() const override { return SOURCE_ARCHIVE; }
    std::optional<Candidate> next() override;

private:
    bool fetch_page();
    std::optional<Candidate> candidate_from(const vel::Json& doc);

    std::string base_;
    std::string terms_;
    const SourceContext& ctx_;
    std::deque<vel::Json> docs_;
    int page_ = 1;
    bool ended_ = false;
};

} // namespace gen
