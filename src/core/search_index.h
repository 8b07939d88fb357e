#pragma once
// Offline search index: the case-folded text of all cells of every record,
// by position in the record list, and a lookup of the texts by identity.

#include "core/curation_store.h"
#include "core/derived.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

// The texts lie in blocks of consecutive positions, each block one run of
// bytes with every text followed by a NUL: a search scans a block in one go
// (a match never spans two texts), and changing one text rewrites only its
// block. Records sharing an identity all carry the text of the last of them
// (the identity's entry); a position without a record has an empty text.
class SearchTexts {
public:
    // Small enough that the buffers of the threads building blocks at once
    // add little to the peak (1024 here cost 6 MiB at 50,000 records).
    static constexpr std::size_t BLOCK = 256;

    struct Block {
        std::string bytes;
        // Where each text of the block starts in `bytes`, and one past the
        // last NUL at the end.
        std::vector<std::uint32_t> starts;
        bool operator==(const Block&) const = default;
    };

    // Positions (the length of the record list the texts were made from).
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Distinct identities among the records: the number of indexed tracks.
    std::size_t identity_count() const { return identity_count_; }
    // Bytes of all texts, without their NULs.
    std::size_t text_bytes() const;

    std::string_view text(std::size_t position) const;
    const std::vector<Block>& blocks() const { return blocks_; }

    // The identity's text; nothing when no record has that identity.
    std::optional<std::string_view> find(std::string_view identity) const;
    // The positions of the records with that identity, ascending.
    std::vector<std::size_t> positions_of(std::string_view identity) const;
    // Gives every record of the identity this text; returns how many
    // positions took it.
    std::size_t set_text(std::string_view identity, std::string_view text);
    // The same for several (identity, text) pairs at once, each block
    // rewritten once; of pairs naming one identity the last counts.
    std::size_t set_texts(const std::vector<std::pair<std::string, std::string>>& changes);

    bool operator==(const SearchTexts&) const = default;

private:
    friend class SearchTextsBuilder;

    std::string_view identity_at(std::size_t position) const;

    std::vector<Block> blocks_;
    std::size_t size_ = 0;
    std::size_t identity_count_ = 0;
    // The identity of every position (empty without a record), one after
    // the other, and (hash of the identity, position) sorted for lookups.
    std::string identity_bytes_;
    std::vector<std::uint32_t> identity_starts_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_hash_;
};

// On the calling thread: the context's callbacks are called as they are.
SearchTexts build_search_index(const RecordList& records, const DeriveContext& ctx);
// The same on several threads, with the aliases of every record at hand
// (index-aligned, as load_catalog gives them): marks come from `marks`
// instead of ctx.curation_status, and ctx.local_file_exists is called under
// a lock, one call at a time.
SearchTexts build_search_index(const RecordList& records, const DeriveContext& ctx,
                               const std::vector<std::vector<std::string>>& aliases, const CurationIndex& marks);
std::string search_text_for_record(const Json& record, const DeriveContext& ctx);

} // namespace vel
