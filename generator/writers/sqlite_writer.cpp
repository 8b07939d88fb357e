// music_library.sqlite: typed columns for queries, the whole record as JSON.
#include "writers/writers.h"

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"

#include <sqlite3.h>

#include <stdexcept>

namespace gen {
namespace {

class Db {
public:
    explicit Db(const std::filesystem::path& file)
    {
        if (sqlite3_open_v2(vel::path_to_utf8(file).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot create database " + file.string() + ": " + why);
        }
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string why = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw std::runtime_error(std::string("database error: ") + why);
        }
    }
    sqlite3* get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void text(int i, const std::string& v)
    {
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void real(int i, std::optional<double> v) { v ? sqlite3_bind_double(st_, i, *v) : sqlite3_bind_null(st_, i); }
    void integer(int i, std::optional<long long> v) { v ? sqlite3_bind_int64(st_, i, *v) : sqlite3_bind_null(st_, i); }
    void run()
    {
        if (sqlite3_step(st_) != SQLITE_DONE)
            throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(db_));
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

const char* sql_type(const ExportColumn& col)
{
    if (col.kind == ExportKind::Text)
        return "TEXT";
    return std::string_view(col.key) == "bit_rate" ? "INTEGER" : "REAL";
}

} // namespace

void write_sqlite(const std::filesystem::path& file, const std::vector<ExportRow>& rows, const ExportContext& ctx)
{
    std::error_code ec;
    std::filesystem::remove(file, ec);
    Db db(file);
    // The file is renamed into place only when complete, so durability
    // settings of a live database buy nothing here.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA encoding='UTF-8';");
    const auto& cols = export_columns();
    std::string create = "CREATE TABLE tracks (position INTEGER PRIMARY KEY, identity TEXT NOT NULL";
    std::string insert_cols = "position, identity";
    std::string marks = "?, ?";
    for (const auto& col : cols) {
        create += std::string(", ") + col.key + " " + sql_type(col);
        insert_cols += std::string(", ") + col.key;
        marks += ", ?";
    }
    create += ", license_severity INTEGER, profile_score REAL, record_json TEXT NOT NULL)";
    insert_cols += ", license_severity, profile_score, record_json";
    marks += ", ?, ?, ?";
    db.exec("BEGIN");
    db.exec(create.c_str());
    db.exec("CREATE TABLE catalog_info (key TEXT PRIMARY KEY, value TEXT)");
    {
        Statement ins(db.get(), "INSERT INTO tracks (" + insert_cols + ") VALUES (" + marks + ")");
        long long position = 0;
        for (const auto& row : rows) {
            int i = 1;
            ins.integer(i++, ++position);
            ins.text(i++, row.identity);
            for (std::size_t c = 0; c < cols.size(); ++c, ++i) {
                if (cols[c].kind == ExportKind::Text) {
                    ins.text(i, row.cells[c]);
                } else if (std::string_view(cols[c].key) == "bit_rate") {
                    ins.integer(i, row.numbers[c] ? std::optional<long long>(static_cast<long long>(*row.numbers[c])) : std::nullopt);
                } else {
                    ins.real(i, row.numbers[c]);
                }
            }
            ins.integer(i++, row.license_severity);
            ins.real(i++, row.profile_score);
            ins.text(i++, row.record->dump(-1, ' ', false, vel::Json::error_handler_t::replace));
            ins.run();
        }
    }
    {
        Statement info(db.get(), "INSERT INTO catalog_info (key, value) VALUES (?, ?)");
        info.text(1, "generated_at");
        info.text(2, ctx.generated_at);
        info.run();
        info.text(1, "tracks");
        info.text(2, std::to_string(rows.size()));
        info.run();
    }
    for (const char* sql : {"CREATE INDEX tracks_identity ON tracks(identity)", "CREATE INDEX tracks_title ON tracks(title)",
                            "CREATE INDEX tracks_creator ON tracks(creator)", "CREATE INDEX tracks_source ON tracks(source)",
                            "CREATE INDEX tracks_license ON tracks(license)"})
        db.exec(sql);
    db.exec("COMMIT");
}

} // namespace gen
