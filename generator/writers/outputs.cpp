/*
 * Renders the nine exports of the catalog into temporary files, swaps them in as a set and can
 * later tell whether the set on disk still belongs together. prepare_outputs does the slow work
 * without touching the old exports; place takes a lock and renames file by file; write_manifest
 * then records the digest of each file and of the catalog and frees the lock. output_set_state
 * compares that manifest with the disk. PreparedOutputs carries the temporary files between the
 * steps, and whatever is not committed is dropped with it.
 */
#include "writers/outputs.h"

#include "writers/writers.h"

#include "core/curation_store.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/settings.h"

#include "core/atomic_file.h"
#include "core/text.h"

#include <QCryptographicHash>
#include <QFile>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

namespace gen {

// One output between rendering and commit: its final name, its temporary file and the digest that
// goes into the manifest.
struct PreparedOutputs::File {
    std::string name;
    std::unique_ptr<vel::AtomicFile> file;
    std::string sha1; // of the bytes, known at once for outputs rendered in memory
};

namespace {

// Returns an empty string if the file cannot be opened or read; output_set_state relies on this to
// notice missing files.
std::string file_sha1(const std::filesystem::path& file)
{
    QFile f(vel::qs(vel::path_to_utf8(file)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex().toStdString();
}

std::string bytes_sha1(const std::string& bytes) { return vel::sha1_hex(bytes); }

} // namespace

// output_set_state checks exactly these names, so the list has to agree with the jobs table in
// prepare_outputs.
const std::vector<std::string>& output_file_names()
{
    static const std::vector<std::string> names = {
        "music_library.html", "music_library.sqlite", "music_library.csv",  "music_library.txt",     "music_library.xml",
        "music_library.xls",  "music_library.ods",    "music_shortlist.csv", "music_shortlist_cli.txt",
    };
    return names;
}

PreparedOutputs prepare_outputs(const vel::Json& document, const std::filesystem::path& cache_dir, const std::filesystem::path& root)
{
    if (!document.is_object())
        throw std::runtime_error("the catalog is not a JSON object");
    // A catalog without records is accepted; only a records value of another type is refused.
    if (document.contains("records") && !document["records"].is_array())
        throw std::runtime_error("\"records\" in the catalog is not a list");
    std::error_code ec;
    std::filesystem::create_directories(cache_dir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + vel::path_to_utf8(cache_dir) + ": " + ec.message());

    // Language and traffic-light thresholds as the application shows them.
    const vel::Json settings = vel::load_settings(cache_dir / "velmora_settings.json");
    const std::string lang = vel::resolve_language(vel::setting_text(settings, "language", vel::setting_defaults::language));
    ExportContext ctx;
    ctx.root = root;
    ctx.cache_dir = cache_dir;
    ctx.derive = vel::derive_context_from_settings(
        settings, lang, vel::setting_text(settings, "quality_profile", vel::setting_defaults::quality_profile));
    // A relative local_path is resolved against root. Capturing root by reference holds because
    // ctx does not leave this function. The error_code form of exists makes a path that cannot be
    // checked count as absent instead of throwing.
    ctx.derive.local_file_exists = [&root](const vel::Json& record) {
        std::filesystem::path p = vel::path_from_utf8(vel::string_field(record, "local_path"));
        if (p.empty())
            return false;
        std::error_code e;
        return std::filesystem::exists(p.is_relative() ? root / p : p, e);
    };
    ctx.generated_at = vel::local_now_text();
    const vel::Json store = vel::load_curation_data(cache_dir / "music_library_curation.json");

    PreparedOutputs prepared;
    const auto rows_started = std::chrono::steady_clock::now();
    const std::vector<ExportRow> rows = build_export_rows(document, ctx, store);
    const auto shortlist = shortlist_rows(rows);
    prepared.timings_.emplace_back("rows", std::chrono::duration<double>(std::chrono::steady_clock::now() - rows_started).count());

    prepared.cache_dir_ = cache_dir;
    auto& done = prepared.files_;
    try {
        using F = PreparedOutputs::File&;
        struct Job {
            const char* name;
            std::function<void(F)> write;
            bool background; // the two heaviest run on a second core
        };
        // Hashes the bytes in memory, which saves reading the file back; run does that only for
        // the two jobs that write to temp_path themselves.
        auto text = [](std::string bytes, F f) {
            f.sha1 = bytes_sha1(bytes);
            f.file->write(bytes);
        };
        const std::vector<Job> jobs = {
            {"music_library.html", [&](F f) { text(render_html(rows, ctx), f); }, false},
            {"music_library.sqlite", [&](F f) { write_sqlite(f.file->temp_path(), rows, ctx); }, true},
            {"music_library.csv", [&](F f) { text(render_csv(rows), f); }, false},
            {"music_library.txt", [&](F f) { text(render_txt(rows, ctx), f); }, false},
            {"music_library.xml", [&](F f) { text(render_xml(rows, ctx), f); }, false},
            {"music_library.xls", [&](F f) { text(render_xls(rows, ctx), f); }, false},
            {"music_library.ods", [&](F f) { write_ods(f.file->temp_path(), rows, ctx); }, true},
            {"music_shortlist.csv", [&](F f) { text(render_shortlist_csv(shortlist), f); }, false},
            {"music_shortlist_cli.txt", [&](F f) { text(render_shortlist_cli(shortlist, ctx), f); }, false},
        };
        // Sized up front so that each thread writes only its own elements and nothing is
        // reallocated while both run.
        std::vector<double> seconds(jobs.size(), 0.0);
        // All entries exist before the second thread starts, because run indexes into done from
        // both threads and a push_back could move the elements.
        for (const auto& job : jobs) {
            auto f = std::make_unique<PreparedOutputs::File>();
            f->name = job.name;
            f->file = std::make_unique<vel::AtomicFile>(cache_dir / job.name);
            done.push_back(std::move(f));
        }
        auto run = [&](std::size_t i) {
            const auto started = std::chrono::steady_clock::now();
            jobs[i].write(*done[i]);
            // Still empty after a job that wrote to the temporary path itself, here SQLite and
            // ODS.
            if (done[i]->sha1.empty())
                done[i]->sha1 = file_sha1(done[i]->file->temp_path());
            seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        // The rows are read-only from here on, so both threads may share them.
        auto background = std::async(std::launch::async, [&] {
            for (std::size_t i = 0; i < jobs.size(); ++i)
                if (jobs[i].background)
                    run(i);
        });
        try {
            for (std::size_t i = 0; i < jobs.size(); ++i)
                if (!jobs[i].background)
                    run(i);
        } catch (...) {
            background.wait(); // its files must be closed before they are removed
            throw;
        }
        // Rethrows an error of the background thread, which then ends in the outer catch.
        background.get();
        // Added afterwards by one thread, so the timings stand in job order whatever finished
        // first.
        for (std::size_t i = 0; i < jobs.size(); ++i)
            prepared.timings_.emplace_back(jobs[i].name, seconds[i]);
        vel::fault_point("outputs rendered");
    } catch (...) {
        prepared.discard();
        throw;
    }
    return prepared;
}

PreparedOutputs::PreparedOutputs() = default;

PreparedOutputs::PreparedOutputs(PreparedOutputs&& other) noexcept
    : cache_dir_(std::move(other.cache_dir_)), files_(std::move(other.files_)), lock_(std::move(other.lock_)),
      listed_(std::move(other.listed_)),
      timings_(std::move(other.timings_))
{
    other.files_.clear();
}

PreparedOutputs& PreparedOutputs::operator=(PreparedOutputs&& other) noexcept
{
    if (this != &other) {
        // Drops this object's own files and lock before taking over those of the other.
        discard();
        cache_dir_ = std::move(other.cache_dir_);
        files_ = std::move(other.files_);
        lock_ = std::move(other.lock_);
        listed_ = std::move(other.listed_);
        timings_ = std::move(other.timings_);
        other.files_.clear();
    }
    return *this;
}

PreparedOutputs::~PreparedOutputs() { discard(); }

bool PreparedOutputs::empty() const { return files_.empty(); }

void PreparedOutputs::discard()
{
    // Also runs from the destructor; after a complete commit both members are already empty and
    // nothing happens.
    files_.clear();
    lock_.reset();
}

void PreparedOutputs::commit(const std::string& catalog_sha1)
{
    // The lock taken in place is held until write_manifest ends, so no other run that takes the
    // same lock gets between files and manifest.
    place();
    write_manifest(catalog_sha1);
}

void PreparedOutputs::place()
{
    // A target that cannot be replaced (a folder in its place) is found
    // before any file moves, so the outputs never end up a mix of runs.
    for (const auto& f : files_) {
        std::error_code ec;
        if (std::filesystem::is_directory(f->file->target(), ec)) {
            const std::string why = "cannot replace " + vel::path_to_utf8(f->file->target()) + ": a folder is in the way";
            discard();
            throw std::runtime_error(why);
        }
    }
    std::filesystem::path lock_file = cache_dir_ / OUTPUT_MANIFEST_NAME;
    lock_file += ".lock";
    lock_ = std::make_unique<vel::FileLock>(lock_file, 60000);
    // Digests are collected now because files_ is empty by the time write_manifest needs them.
    listed_ = vel::Json::object();
    for (const auto& f : files_)
        listed_[f->name] = f->sha1;
    // Everything is complete: put each file in place (rename is atomic per
    // file). The manifest comes after the last one and names each file by its
    // digest, so a kill among the renames leaves a set the next run sees as mixed.
    for (auto& f : files_) {
        try {
            f->file->commit();
        } catch (const std::exception& e) {
            const std::string why = e.what();
            // This empties the list the loop walks over, so the throw must follow at once.
            discard();
            throw std::runtime_error(why);
        }
    }
    // Only the files go; lock_ stays for write_manifest.
    files_.clear();
}

void PreparedOutputs::write_manifest(const std::string& catalog_sha1)
{
    const vel::Json stamp = {{"catalog_sha1", catalog_sha1}, {"generated_at", vel::local_now_text()}, {"files", listed_}};
    vel::write_file_atomic(cache_dir_ / OUTPUT_MANIFEST_NAME, vel::dump_json(stamp));
    lock_.reset();
}

OutputSetState output_set_state(const std::filesystem::path& cache_dir, const std::string& catalog_sha1)
{
    std::error_code ec;
    bool any_output = false;
    for (const auto& name : output_file_names())
        any_output = any_output || std::filesystem::exists(cache_dir / name, ec);
    const auto manifest = vel::read_json_file(cache_dir / OUTPUT_MANIFEST_NAME);
    // Without a usable manifest, existing outputs cannot be matched to a run and count as mixed; a
    // folder with no outputs is merely stale.
    if (!manifest || !manifest->is_object())
        return any_output ? OutputSetState::mixed : OutputSetState::stale;
    const vel::Json& files = vel::field(*manifest, "files");
    if (!files.is_object())
        return OutputSetState::mixed;
    for (const auto& name : output_file_names()) {
        const vel::Json& want = vel::field(files, name);
        // The empty check matters: file_sha1 returns an empty string for a missing file, which
        // would otherwise equal an empty entry.
        if (!want.is_string() || want.get<std::string>().empty() || file_sha1(cache_dir / name) != want.get<std::string>())
            return OutputSetState::mixed;
    }
    // Reached only when all files match, so mixed takes precedence over stale. An unknown catalog
    // digest, passed as an empty string, never counts as consistent.
    if (catalog_sha1.empty() || vel::string_field(*manifest, "catalog_sha1") != catalog_sha1)
        return OutputSetState::stale;
    return OutputSetState::consistent;
}

const char* output_set_state_name(OutputSetState state)
{
    switch (state) {
    case OutputSetState::consistent: return "consistent";
    case OutputSetState::stale: return "outdated";
    case OutputSetState::mixed: return "mixed";
    }
    return "mixed";
}

void write_all_outputs(const vel::Json& document, const std::filesystem::path& cache_dir, const std::filesystem::path& root,
                       const std::string& catalog_sha1)
{
    // The temporary object lives until the end of the statement; if commit throws, its destructor
    // drops what is left.
    prepare_outputs(document, cache_dir, root).commit(catalog_sha1);
}

} // namespace gen
