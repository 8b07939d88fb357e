#include "writers/outputs.h"

#include "writers/writers.h"

#include "core/curation_store.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

namespace gen {
namespace {

std::filesystem::path temp_sibling(const std::filesystem::path& target)
{
    std::filesystem::path p = target;
    p += ".tmp-" + std::to_string(static_cast<long long>(QCoreApplication::applicationPid()));
    return p;
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes)
{
    QFile f(QString::fromStdString(vel::path_to_utf8(file)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + vel::path_to_utf8(file) + ": " + f.errorString().toStdString());
    if (f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) || !f.flush())
        throw std::runtime_error("cannot write " + vel::path_to_utf8(file) + ": " + f.errorString().toStdString());
    f.close();
}

} // namespace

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

    auto& done = prepared.files_;
    auto target = [&](const char* name) { return cache_dir / name; };
    try {
        using P = const std::filesystem::path&;
        struct Job {
            const char* name;
            std::function<void(P)> write;
            bool background; // the two heaviest run on a second core
        };
        const std::vector<Job> jobs = {
            {"music_library.html", [&](P p) { write_bytes(p, render_html(rows, ctx)); }, false},
            {"music_library.sqlite", [&](P p) { write_sqlite(p, rows, ctx); }, true},
            {"music_library.csv", [&](P p) { write_bytes(p, render_csv(rows)); }, false},
            {"music_library.txt", [&](P p) { write_bytes(p, render_txt(rows, ctx)); }, false},
            {"music_library.xml", [&](P p) { write_bytes(p, render_xml(rows, ctx)); }, false},
            {"music_library.xls", [&](P p) { write_bytes(p, render_xls(rows, ctx)); }, false},
            {"music_library.ods", [&](P p) { write_ods(p, rows, ctx); }, true},
            {"music_shortlist.csv", [&](P p) { write_bytes(p, render_shortlist_csv(shortlist)); }, false},
            {"music_shortlist_cli.txt", [&](P p) { write_bytes(p, render_shortlist_cli(shortlist, ctx)); }, false},
        };
        std::vector<double> seconds(jobs.size(), 0.0);
        for (const auto& job : jobs) {
            const auto t = target(job.name);
            done.emplace_back(temp_sibling(t), t);
        }
        auto run = [&](std::size_t i) {
            const auto started = std::chrono::steady_clock::now();
            jobs[i].write(done[i].first);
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
        background.get();
        for (std::size_t i = 0; i < jobs.size(); ++i)
            prepared.timings_.emplace_back(jobs[i].name, seconds[i]);
    } catch (...) {
        prepared.discard();
        throw;
    }
    return prepared;
}

PreparedOutputs::PreparedOutputs(PreparedOutputs&& other) noexcept
    : files_(std::move(other.files_)), timings_(std::move(other.timings_))
{
    other.files_.clear();
}

PreparedOutputs& PreparedOutputs::operator=(PreparedOutputs&& other) noexcept
{
    if (this != &other) {
        discard();
        files_ = std::move(other.files_);
        timings_ = std::move(other.timings_);
        other.files_.clear();
    }
    return *this;
}

PreparedOutputs::~PreparedOutputs() { discard(); }

void PreparedOutputs::discard()
{
    std::error_code ec;
    for (const auto& f : files_)
        std::filesystem::remove(f.first, ec);
    files_.clear();
}

void PreparedOutputs::commit()
{
    // A target that cannot be replaced (a folder in its place) is found
    // before any file moves, so the outputs never end up a mix of runs.
    for (const auto& f : files_) {
        std::error_code ec;
        if (std::filesystem::is_directory(f.second, ec)) {
            const std::string why = "cannot replace " + vel::path_to_utf8(f.second) + ": a folder is in the way";
            discard();
            throw std::runtime_error(why);
        }
    }
    // Everything is complete: put each file in place (rename is atomic per file).
    for (std::size_t i = 0; i < files_.size(); ++i) {
        std::error_code ec;
        std::filesystem::rename(files_[i].first, files_[i].second, ec);
        if (ec) {
            const std::string why = "cannot replace " + vel::path_to_utf8(files_[i].second) + ": " + ec.message();
            files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(i));
            discard();
            throw std::runtime_error(why);
        }
    }
    files_.clear();
}

void write_all_outputs(const vel::Json& document, const std::filesystem::path& cache_dir, const std::filesystem::path& root)
{
    prepare_outputs(document, cache_dir, root).commit();
}

} // namespace gen
