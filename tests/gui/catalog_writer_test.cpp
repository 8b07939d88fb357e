// The catalog writer's changes made a record at a time give the file the
// whole-document change gives, byte for byte.

#include "core/catalog_file.h"
#include "core/json_writer.h"
#include "core/record.h"
#include "library/catalog_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vel::test {
namespace {

// Builds records with awkward content: quotes, tabs, non-ASCII letters, empty containers, null and
// negative numbers. A writer that formats any of them differently would change bytes.
Json stored_record(int i)
{
    Json r = Json::object();
    r["track_id"] = i % 50 == 7 ? "" : "t-" + std::to_string(i);
    // Title and creator together repeat every 360 records, the least common multiple of 40 and 9.
    // Record 41 therefore shares both with 401, 761 and 1121, which the case with the shared alias
    // uses.
    r["title"] = "Lied " + std::to_string(i % 40) + (i % 3 ? " Straße \"quoted\"" : " tab\there");
    r["creator"] = "Ensemble " + std::to_string(i % 9);
    r["page_url"] = "https://example.org/t/" + std::to_string(i);
    r["keywords"] = i % 4 ? Json::array({"calm", "ambient"}) : Json::array();
    r["duration"] = 30.25 + i;
    // Needs all its digits to read back as the same double, so shortened number output would be
    // noticed.
    r["size_mb"] = 7.1000000000000005;
    r["bit_rate"] = 128000;
    r["nested"] = {{"empty", Json::object()}, {"list", {1, -2, nullptr, true}}};
    // Gives record 5 the field that one of the cases below removes.
    if (i % 5 == 0) r["curation_status"] = "favorite";
    return r;
}

// No records key and an empty list are different inputs: with_records leaves the key out, while a
// count of 0 keeps it with nothing inside.
std::string catalog_text(bool with_records, std::size_t count)
{
    Json records = Json::array();
    for (std::size_t i = 0; i < count; ++i) records.push_back(stored_record(static_cast<int>(i)));
    Json document = Json::object();
    document["generated"] = "2026-01-02T03:04:05Z";
    document["tracks"] = count;
    if (with_records) document["records"] = records;
    document["last_output_refresh"] = {{"when", "gestern"}, {"count", 3}};
    return dump_json_fast(document);
}

CatalogChange mark(const std::vector<std::string>& aliases, const Json& fields)
{
    CatalogChange change;
    change.aliases = aliases;
    change.fields = fields;
    return change;
}

// The aliases come from the record itself, so an addition can be recognised as already present.
// That is how adding stored_record(8) to the full catalog is meant to end without a second copy.
CatalogChange addition(const Json& record, const Json& document_fields = Json::object())
{
    CatalogChange change;
    change.aliases = record_identity_aliases(record);
    change.new_record = record;
    change.document_fields = document_fields;
    return change;
}

// The write as the writer made it before: the whole document changed.
int change_whole_document(const fs::path& file, const std::vector<CatalogChange>& changes, const std::string& reason)
{
    int changed = 0;
    CatalogFile(file).modify_or_create([&](Json& document) {
        changed = apply_catalog_changes(document, changes, reason);
        // A change that only sets document fields matches no record and may leave the count at 0,
        // but it must still be written. Returning true asks for that.
        for (const CatalogChange& change : changes)
            if (change.aliases.empty() && !change.new_record.is_object() && !change.document_fields.empty())
                return true;
        return changed > 0;
    });
    return changed;
}

// The file with the time of the last edit blanked (both writes take "now").
std::string without_edit_time(std::string text)
{
    // The closing quote belongs to the key, so "last_gui_edit_note" does not match. Only the value
    // up to its next quote is cut out, and a text without the key comes back unchanged.
    const std::string key = "\"last_gui_edit\": \"";
    const std::size_t at = text.find(key);
    if (at != std::string::npos) {
        const std::size_t from = at + key.size();
        text.erase(from, text.find('"', from) - from);
    }
    return text;
}

// Runs each change on two copies of the same text, one by each route, and compares count and
// bytes.
TEST(CatalogWriterRecordwise, WritesTheBytesOfTheWholeDocumentChange)
{
    TempDir dir;
    const std::string full = catalog_text(true, 1200);
    std::string repeated = catalog_text(true, 40);
    // Goes in right after the opening brace, so the key appears twice. The route by records has to
    // settle the repetition just as a parse of the whole document does.
    repeated.insert(1, "\n  \"last_output_refresh\": \"first place, value replaced\",");
    const Json fresh = {{"track_id", "new-1"}, {"title", "Neu"}, {"creator", "Wer"}};
    struct Case {
        const char* name;
        std::string text;
        std::vector<CatalogChange> changes;
        bool writes;
    };
    // Changes apply in list order: in the first case t-3 is marked reject and then favorite, so
    // the later mark has to win.
    const std::vector<Case> cases = {
        {"marks on several records, a removal and a runtime field",
         full,
         {mark({"t-3", "t-900"}, {{"curation_status", "reject"}, {"license_risk", "rot"}}),
          mark({"t-5"}, {{"curation_status", nullptr}}), mark({"t-3"}, {{"curation_status", "favorite"}})},
         true},
        {"a shared title alias changes every record having it",
         full,
         {mark({record_identity_aliases(stored_record(41))[2]}, {{"curation_status", "reject"}})},
         true},
        {"an addition, one that is there already, and document fields",
         full,
         {addition(fresh, {{"last_import", "heute"}}), addition(stored_record(8))},
         true},
        {"a change of the document alone",
         full,
         {[] {
             // Written out here because both helpers set aliases, and this change must have
             // neither aliases nor a record.
             CatalogChange change;
             change.document_fields = {{"last_gui_edit_note", "ü"}};
             return change;
         }()},
         true},
        {"nothing matches", full, {mark({"nobody"}, {{"curation_status", "reject"}})}, false},
        {"no records yet, an addition", catalog_text(false, 0), {addition(fresh)}, true},
        {"an empty list, an addition", catalog_text(true, 0), {addition(fresh)}, true},
        {"a repeated top-level key", repeated, {mark({"t-2"}, {{"curation_status", "reject"}})}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path whole = dir / "whole.json";
        const fs::path recordwise = dir / "recordwise.json";
        write_text_file(whole, c.text);
        write_text_file(recordwise, c.text);
        const int expected = change_whole_document(whole, c.changes, "Kuratieren");
        // Starts at -1 so that a count never filled in cannot pass for 0.
        int changed = -1;
        // True means that the route by records dealt with the changes, not that it wrote. It is
        // expected even where nothing matches.
        ASSERT_TRUE(apply_catalog_changes_recordwise(CatalogFile(recordwise), c.changes, "Kuratieren", &changed));
        EXPECT_EQ(changed, expected);
        const std::string wanted = read_text_file(whole);
        const std::string got = read_text_file(recordwise);
        // Without a match the file must keep its exact bytes; with one it must differ from the
        // input.
        EXPECT_EQ(got == c.text, !c.writes);
        EXPECT_EQ(without_edit_time(got), without_edit_time(wanted));
    }
}

// False hands the work back to the caller, so the file has to be exactly as before for the other
// route to start from.
TEST(CatalogWriterRecordwise, LeavesToTheWholeDocumentWhatNeedsIt)
{
    TempDir dir;
    CatalogChange relink = mark({"t-1"}, {{"local_path", "tracks/x.mp3"}});
    relink.first_match_only = true;
    // The first record matches and the second is a number, so the refusal must come without the
    // first change reaching the file.
    const std::string not_objects = R"({"records": [{"track_id": "t-1"}, 3]})";
    struct Case {
        const char* name;
        std::string text;
        CatalogChange change;
    };
    const std::vector<Case> cases = {
        {"first match only", catalog_text(true, 10), relink},
        {"a record that is no object", not_objects, mark({"t-1"}, {{"curation_status", "reject"}})},
        {"not JSON", "{\"records\": [", mark({"t-1"}, {{"curation_status", "reject"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "catalog.json";
        write_text_file(file, c.text);
        int changed = -1;
        EXPECT_FALSE(apply_catalog_changes_recordwise(CatalogFile(file), {c.change}, "", &changed));
        EXPECT_EQ(read_text_file(file), c.text);
        // The lock was given back: the whole-document change can take it.
        if (std::string(c.name) != "not JSON") {
            // The broken text is left out because there is no document to change. For the other
            // two, a count of 1 shows that the whole-document route does apply the change.
            EXPECT_EQ(change_whole_document(file, {c.change}, ""), 1);
        }
    }
    // A missing catalog is refused as well and must not be created on the way.
    int changed = -1;
    EXPECT_FALSE(apply_catalog_changes_recordwise(CatalogFile(dir / "missing.json"),
                                                  {mark({"t-1"}, {{"curation_status", "reject"}})}, "", &changed));
    EXPECT_FALSE(fs::exists(dir / "missing.json"));
}

} // namespace
} // namespace vel::test
