#pragma once
// The loaded library: the records of the working folder's catalog, their
// search index, the curation store the marks come from, and what derived
// values depend on (language, quality profile, thresholds). Windows read the
// records here and hear of changes through the signals; every catalog
// change goes through the writer.

#include "core/background_jobs.h"
#include "core/derived.h"
#include "core/json.h"
#include "core/record_files.h"
#include "core/search_index.h"

#include <cstdint>
#include "library/catalog_writer.h"
#include "library/store_writer.h"

#include <QObject>

#include <mutex>

#include <string>
#include <unordered_map>
#include <vector>
#include <string_view>

namespace vel {

struct LibraryLoad {
    bool ok = false;
    bool missing = false;     // no catalog file
    std::string error;        // unreadable or invalid (what was loaded stays)
    std::size_t count = 0;
};

class Library : public QObject {
    Q_OBJECT
public:
    explicit Library(BackgroundJobs& jobs, QObject* parent = nullptr);
    ~Library() override;

    const RecordList& records() const { return records_; }
    std::size_t size() const { return records_.size(); }
    RecordPtr record_by_identity(std::string_view key) const;

    // Identity aliases of the loaded records, index-aligned, worked out once
    // at load (empty for records added since: ask record_identity_aliases).
    const std::vector<std::vector<std::string>>& aliases() const { return aliases_; }
    // Positions of the loaded records having any of `keys` as an alias
    // (ascending, each once).
    std::vector<int> positions_of_aliases(const std::vector<std::string>& keys) const;

    // Built when first asked for after a load (the first picture of the
    // table does not wait for it). By catalog position, aligned with
    // records(); the filter searches these texts themselves.
    const SearchTexts& search_index() const;
    // Runtime fields and index texts made again from the current inputs.
    void rebuild_search_index();
    // Counts every change of the index texts (a rebuild, or records changed
    // in place), so what was found in them knows when it is stale.
    std::uint64_t search_texts_generation() const { return search_generation_; }

    // The curation store of the working folder (marks by every alias).
    Json& curation() { return curation_; }
    const Json& curation() const { return curation_; }

    // ---- what derived values depend on ----
    // The settings the thresholds are read from (live: a changed threshold
    // counts at the next refresh) and the language; the quality profile is
    // taken from the settings here.
    void set_derive_inputs(const Json* settings, const std::string& lang);
    const std::string& quality_profile_key() const { return quality_profile_key_; }
    void set_quality_profile_key(const std::string& key);
    DeriveContext derive_context() const;

    // ---- loading ----
    // Reads the working folder's catalog and store. A catalog that cannot be
    // read keeps what was loaded; success replaces the records.
    LibraryLoad load();
    // Makes what load left for first use (search and alias index), e.g.
    // right after the table's first picture.
    void warm_up() const;
    // Forgets the records and reloads the store (folder change).
    void clear();

    // ---- changes ----
    // Sets `updates` on the loaded records sharing an alias with `changed`
    // (at once) and queues the same for every stored record sharing one
    // (written in the background, then the rebuild when asked for); returns
    // the number of loaded records changed. Nothing happens without changed
    // records or without a catalog file.
    int update_json_records_fields(const RecordList& changed, const Json& updates, const std::string& reason,
                                   bool rebuild = true);
    // Queues per-record catalog changes (the loaded records are already
    // changed by the caller); `on_written` follows the write that carries them.
    void write_changes(std::vector<CatalogChange> changes, const std::string& reason, bool rebuild,
                       std::function<void()> on_written = {});
    // The record's audio file; a moved or compressed file found on the way
    // becomes its local_path here and, through the writer, in the catalog.
    fs::path resolve_record_file(const RecordPtr& record);

    // Tells listeners that these loaded records changed in place.
    void notify_changed(const RecordList& records);

    CatalogWriter& writer() { return writer_; }
    // The curation store file follows curation() through this writer.
    StoreWriter& store_writer() { return store_writer_; }
    // Both writers through (closing, tests).
    bool flush_writes(int timeout_ms);

signals:
    // The list itself is new (load, folder change).
    void records_replaced();
    // Records changed in place (fields, marks, paths).
    void records_changed(const vel::RecordList& records);
    // Derived values follow other inputs (language, profile); runtime
    // fields and index texts are new.
    void derive_inputs_changed();

private:
    void build_alias_index() const;
    void build_index(const DeriveContext& ctx) const;

    RecordList records_;
    std::vector<std::vector<std::string>> aliases_;
    // Both made on first use after a load. The alias index holds (hash of
    // an alias, position) sorted, not the aliases again: a lookup checks the
    // positions of a hash against their aliases.
    mutable std::vector<std::pair<std::size_t, int>> alias_index_;
    mutable bool alias_index_ready_ = false;
    mutable bool search_index_ready_ = true;
    mutable SearchTexts search_index_;
    mutable std::uint64_t search_generation_ = 0;
    Json curation_ = Json::object();
    const Json* settings_ = nullptr;
    // Folder names for the traffic lights' file checks, kept for one load.
    mutable FolderListings listings_;
    mutable std::mutex listings_mutex_;
    std::string lang_ = "en";
    std::string quality_profile_key_ = "general";
    CatalogWriter writer_;
    StoreWriter store_writer_;
};

} // namespace vel
