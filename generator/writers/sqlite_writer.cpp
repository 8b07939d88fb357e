// music_library.sqlite: typed columns for queries, the whole record as JSON.
#include "writers/writers.h"

#include "core/json.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <sqlite3.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace gen {
namespace {

// Writes the export rows into a new SQLite file: a tracks table with typed columns and the full
// record as JSON, and a small key/value table about the export. Two wrappers own the connection
// and the prepared statements and turn SQLite errors into std::runtime_error. The column list is
// built at run time from the export columns plus a fixed list of further record fields, and the
// values are bound in that same order. Everything runs in one transaction, and statements must be
// finalized before the connection closes.
class Db {
public:
    explicit Db(const std::filesystem::path& file)
    {
        if (sqlite3_open_v2(vel::path_to_utf8(file).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // SQLite can hand back a handle even when opening fails. The message belongs to that
            // handle, so it is copied before the close, and the close happens here because a
            // throwing constructor gets no destructor call.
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
            // The message is allocated by SQLite, so it is copied first and then released with
            // sqlite3_free.
            const std::string why = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw std::runtime_error(std::string("database error: ") + why);
        }
    }
    sqlite3* get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// One prepared statement, bound and run repeatedly. Parameter numbers start at 1, and an empty
// optional is bound as NULL.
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
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so callers may pass temporaries.
        // The explicit length keeps embedded zero bytes, and an empty string is stored as empty
        // text, not as NULL.
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void null(int i) { sqlite3_bind_null(st_, i); }
    void real(int i, std::optional<double> v) { v ? sqlite3_bind_double(st_, i, *v) : sqlite3_bind_null(st_, i); }
    void integer(int i, std::optional<long long> v) { v ? sqlite3_bind_int64(st_, i, *v) : sqlite3_bind_null(st_, i); }
    void run()
    {
        if (sqlite3_step(st_) != SQLITE_DONE)
            throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(db_));
        // The reset readies the statement for the next row; clearing turns the parameters back to
        // NULL, so a value left unbound cannot carry over from the row before.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

// Decides both the declared column type and how a value is read and bound. Flag is stored as an
// INTEGER of 0, 1 or NULL.
enum class SqlKind { Text, Real, Integer, Flag };

// Record fields that hold a yes/no value (a boolean, or a text such as "no").
bool is_flag(std::string_view key)
{
    return key == "is_new" || key == "playback_fit" || key == "long_enough" || key == "explicit_loop" ||
           key == "technical_loop_candidate" || key == "broadband_noise";
}

SqlKind kind_of(const ExportColumn& col)
{
    const std::string_view key = col.key;
    // The flag test comes first, so a yes/no field becomes a flag whatever kind the export column
    // declares.
    if (is_flag(key))
        return SqlKind::Flag;
    if (col.kind == ExportKind::Text)
        return SqlKind::Text;
    return key == "bit_rate" ? SqlKind::Integer : SqlKind::Real;
}

// Record fields the export columns leave out; the database has a column for
// every field of a record all the same, so queries need not parse record_json.
struct RecordColumn {
    // Serves as record field and as SQL column name. It goes into the SQL unquoted, so it must be
    // a plain identifier, and it must not repeat an export column, because a duplicate name makes
    // CREATE TABLE fail.
    const char* key;
    SqlKind kind;
};

const std::vector<RecordColumn>& record_only_columns()
{
    using K = SqlKind;
    static const std::vector<RecordColumn> columns = {
        {"original_source_path", K::Text},     {"preview_path", K::Text},
        {"video_cli", K::Text},                {"license_review_status", K::Text},
        {"license_reviewed_at", K::Text},      {"created", K::Text},
        {"downloaded_at", K::Text},            {"seen_at", K::Text},
        {"music_direction_reason", K::Text},   {"quality_reason", K::Text},
        {"quality_explanation", K::Text},      {"audio_fingerprint", K::Text},
        {"fingerprint_method", K::Text},       {"playback_fit_reason", K::Text},
        {"analysis_status", K::Text},          {"long_enough", K::Flag},
        {"explicit_loop", K::Flag},            {"technical_loop_candidate", K::Flag},
        {"broadband_noise", K::Flag},          {"compression_status", K::Text},
        {"compression_method", K::Text},       {"compression_original_path", K::Text},
        {"compression_original_bytes", K::Integer}, {"compression_compressed_bytes", K::Integer},
        {"compression_ratio", K::Real},        {"compression_compressed_path", K::Text},
    };
    return columns;
}

const char* sql_type(SqlKind kind)
{
    switch (kind) {
    case SqlKind::Text: return "TEXT";
    case SqlKind::Real: return "REAL";
    default: return "INTEGER";
    }
}

// Null and blank text count as absent, while false and 0 count as present. This keeps an unknown
// value (NULL) apart from a real "no" or zero.
bool present(const vel::Json& record, const char* key)
{
    const vel::Json& v = vel::field(record, key);
    return !v.is_null() && !(v.is_string() && vel::trim(v.get<std::string>()).empty());
}

// 1 or 0 for a yes/no field; "0", "no" and "false" (any case) mean no.
std::optional<long long> flag_value(const vel::Json& record, const char* key)
{
    if (!present(record, key))
        return std::nullopt;
    const vel::Json& v = vel::field(record, key);
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number())
        return v.get<double>() != 0 ? 1 : 0;
    if (v.is_string()) {
        const std::string t = vel::to_lower(vel::trim(v.get<std::string>()));
        // Text other than these three words means yes: " No " gives 0, "maybe" gives 1.
        return (t == "0" || t == "no" || t == "false") ? 0 : 1;
    }
    return 1;
}

// A whole number SQLite can hold; a value out of that range (a bit rate of
// 1e30 from a broken source) is stored as NULL rather than wrapped.
std::optional<long long> whole_number(std::optional<double> n)
{
    // The bound lies just under the 64-bit limit of about 9.223e18, so llround cannot overflow.
    // NaN needs the isfinite test, since its comparisons are both false.
    if (!n || !std::isfinite(*n) || *n < -9.2e18 || *n > 9.2e18)
        return std::nullopt;
    return std::llround(*n);
}

std::optional<long long> integer_value(const vel::Json& record, const char* key)
{
    return whole_number(vel::numeric_value(record, key));
}

std::optional<double> real_value(const vel::Json& record, const char* key)
{
    const auto n = vel::numeric_value(record, key);
    return (n && std::isfinite(*n)) ? n : std::nullopt;
}

} // namespace

void write_sqlite(const std::filesystem::path& file, const std::vector<ExportRow>& rows, const ExportContext& ctx)
{
    std::error_code ec;
    // Opening would accept an existing file, and CREATE TABLE would then fail on the old tables. A
    // missing file is no error here.
    std::filesystem::remove(file, ec);
    Db db(file);
    // The file is renamed into place only when complete, so durability
    // settings of a live database buy nothing here.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA encoding='UTF-8';");
    const auto& cols = export_columns();
    // Three strings grow in step: the table definition, the insert columns and the placeholders. A
    // column added to one must be added to the others and bound at the same position below.
    std::string create = "CREATE TABLE tracks (position INTEGER PRIMARY KEY, identity TEXT NOT NULL";
    std::string insert_cols = "position, identity";
    std::string marks = "?, ?";
    for (const auto& col : cols) {
        create += std::string(", ") + col.key + " " + sql_type(kind_of(col));
        insert_cols += std::string(", ") + col.key;
        marks += ", ?";
    }
    const auto& extra = record_only_columns();
    for (const auto& col : extra) {
        create += std::string(", ") + col.key + " " + sql_type(col.kind);
        insert_cols += std::string(", ") + col.key;
        marks += ", ?";
    }
    create += ", license_severity INTEGER, profile_score REAL, record_json TEXT NOT NULL)";
    insert_cols += ", license_severity, profile_score, record_json";
    marks += ", ?, ?, ?";
    // One transaction spans tables, rows and indexes, which spares a commit per insert. With the
    // journal off there is no rollback, so after an exception the file is incomplete and must be
    // discarded.
    db.exec("BEGIN");
    db.exec(create.c_str());
    db.exec("CREATE TABLE catalog_info (key TEXT PRIMARY KEY, value TEXT)");
    {
        Statement ins(db.get(), "INSERT INTO tracks (" + insert_cols + ") VALUES (" + marks + ")");
        long long position = 0;
        for (const auto& row : rows) {
            // Parameters run through 2 fixed columns, the export columns, 26 record-only columns
            // and 3 closing ones. With 20 export columns these are 1-2, 3-22, 23-48 and 49-51.
            int i = 1;
            ins.integer(i++, ++position);
            ins.text(i++, row.identity);
            const vel::Json& record = *row.record;
            // Cells, numbers and export columns are parallel arrays, so `c` indexes all of them
            // while `i` advances with it.
            for (std::size_t c = 0; c < cols.size(); ++c, ++i) {
                switch (kind_of(cols[c])) {
                case SqlKind::Text: ins.text(i, row.cells[c]); break;
                case SqlKind::Flag: ins.integer(i, flag_value(record, cols[c].key)); break;
                case SqlKind::Integer:
                    ins.integer(i, whole_number(row.numbers[c]));
                    break;
                case SqlKind::Real: ins.real(i, row.numbers[c]); break;
                }
            }
            for (const auto& col : extra) {
                switch (col.kind) {
                case SqlKind::Text:
                    // Absent record-only text becomes NULL, whereas an empty export cell above is
                    // stored as empty text.
                    if (present(record, col.key))
                        ins.text(i, vel::record_value(record, col.key));
                    else
                        ins.null(i);
                    break;
                case SqlKind::Flag: ins.integer(i, flag_value(record, col.key)); break;
                case SqlKind::Integer: ins.integer(i, integer_value(record, col.key)); break;
                case SqlKind::Real: ins.real(i, real_value(record, col.key)); break;
                }
                ++i;
            }
            ins.integer(i++, row.license_severity);
            ins.real(i++, row.profile_score);
            // The replace handler substitutes invalid UTF-8; the default one would throw and abort
            // the export over a single bad string.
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
    // Building the indexes after the inserts is cheaper than updating them for each row. The
    // identity index is not unique, so repeated identities are accepted.
    for (const char* sql : {"CREATE INDEX tracks_identity ON tracks(identity)", "CREATE INDEX tracks_title ON tracks(title)",
                            "CREATE INDEX tracks_creator ON tracks(creator)", "CREATE INDEX tracks_source ON tracks(source)",
                            "CREATE INDEX tracks_license ON tracks(license)"})
        db.exec(sql);
    db.exec("COMMIT");
}

} // namespace gen
