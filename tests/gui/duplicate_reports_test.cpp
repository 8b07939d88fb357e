// The four duplicate reports from the Tools menu: on a demo library made by
// the real generator with one audio file copied (so that Chromaprint puts
// the two into one group), and on small synthetic catalogs.

#include "frame_fixture.h"

#include "core/paths.h"
#include "core/text.h"
#include "widgets/table_window.h"

#include <QProcess>

namespace vel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows rows_of(QWidget* window) { return table_window_rows(window); }

// Runs the generator to its end and returns true only for a normal exit with code 0. The output is
// filled in either way, so a failing assertion can print it.
bool run_generator(const QStringList& args, std::string* output)
{
    const QString bin = qEnvironmentVariable("VELMORA_BIN_DIR", QStringLiteral("."));
    QProcess process;
    process.start(bin + QStringLiteral("/velmora-catalog"), args);
    // The order matters: the exit status can be asked only once the process has ended, and the
    // exit code counts only if it did not crash.
    const bool ok = process.waitForStarted(10000) && process.waitForFinished(120000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    *output = process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
    return ok;
}

// Each call of report() clears the recorded dialogs first, so a test's dialog counts and texts
// belong to the last operation it ran.
class DuplicateReportsTest : public FrameTest {
protected:
    // The window a report operation opened (by its object name).
    QWidget* report(const char* operation)
    {
        dialogs->clear();
        EXPECT_TRUE(main_window->run_operation(operation));
        QApplication::processEvents();
        QWidget* found = nullptr;
        // The operation's name doubles as the object name of its window. A replaced window may
        // still be a child while it waits for deletion, so just visible ones count. Null means the
        // operation opened no window, as when it only shows a message.
        for (QWidget* window : main_window->findChildren<QWidget*>(QString::fromLatin1(operation)))
            if (window->isVisible()) found = window;
        return found;
    }
};

// Runs the generator twice with an edit of the catalog in between, then opens the four reports on
// the result. The same pair must appear in the three that go by fingerprint and be missing from
// the one that goes by title and address.
TEST_F(DuplicateReportsTest, ACopiedAudioFileIsFoundAsAcousticDuplicateAndTheOriginalIsKept)
{
    const fs::path root = dir / "root";
    fs::create_directories(root);
    const QString root_arg = QString::fromStdString(root.string());
    std::string output;
    ASSERT_TRUE(run_generator({QStringLiteral("--demo"), QStringLiteral("3"), QStringLiteral("--root"), root_arg}, &output)) << output;

    // A second copy of the chord under another name and address, three
    // times the size; the next run fingerprints the catalog's records into
    // groups again.
    const fs::path cache = root / "assets" / "music_cache";
    // An unreadable file becomes an empty object, so the size check below fails cleanly instead of
    // an exception ending the test.
    Json catalog = read_json_file(cache / "music_library.json").value_or(Json::object());
    ASSERT_EQ(catalog["records"].size(), 3u);
    Json copy = catalog["records"][1];
    const fs::path original = root / string_field(copy, "local_path");
    // The bytes are identical, so both files sound the same to the fingerprinting.
    fs::copy_file(original, cache / "tracks" / "copy_of_chord.flac");
    copy["track_id"] = "copy-of-chord";
    copy["title"] = string_field(copy, "title") + " (copy)";
    copy["page_url"] = "https://example.org/copy";
    copy["local_path"] = "assets/music_cache/tracks/copy_of_chord.flac";
    // Only the number in the record grows; the file keeps its size. It gives the best-version
    // report a difference to decide by.
    copy["size_mb"] = copy.value("size_mb", 1.0) * 3;
    // The copied record would otherwise bring the original's group along, and the check after the
    // second run would prove nothing.
    copy.erase("fingerprint_group");
    catalog["records"].push_back(copy);
    write_text_file(cache / "music_library.json", dump_json(catalog));
    ASSERT_TRUE(run_generator({QStringLiteral("--demo"), QStringLiteral("3"), QStringLiteral("--root"), root_arg}, &output)) << output;
    catalog = read_json_file(cache / "music_library.json").value_or(Json::object());
    ASSERT_EQ(catalog["records"].size(), 4u);
    const std::string group = string_field(catalog["records"][1], "fingerprint_group");
    ASSERT_FALSE(group.empty());
    ASSERT_EQ(string_field(catalog["records"][3], "fingerprint_group"), group) << "Chromaprint groups the copy with its original";
    const std::string title = string_field(catalog["records"][1], "title");

    // The regenerated catalog is used as the program's own, in the same folder, so the paths in
    // its records still lead to the audio files.
    make_root(root, catalog, "en");
    start();

    QWidget* acoustic = report("show_fingerprint_duplicates");
    ASSERT_NE(acoustic, nullptr) << dialogs->transcript();
    EXPECT_EQ(acoustic->windowTitle(), QStringLiteral("Find acoustic duplicates..."));
    const Rows rows = rows_of(acoustic);
    // Just the pair: the two tracks without a partner are not listed.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], group);
    EXPECT_EQ(rows[1][0], group);
    EXPECT_EQ(rows[0][2], title);
    EXPECT_EQ(rows[1][2], title + " (copy)");

    QWidget* clusters = report("show_fingerprint_clusters");
    ASSERT_NE(clusters, nullptr);
    const Rows cluster_rows = rows_of(clusters);
    // Four records in three clusters: the pair first, then two of one track each.
    ASSERT_EQ(cluster_rows.size(), 3u);
    EXPECT_EQ(cluster_rows[0][0], group);
    EXPECT_EQ(cluster_rows[0][1], "2");
    EXPECT_EQ(cluster_rows[0][3], title + "; " + title + " (copy)");
    EXPECT_EQ(cluster_rows[1][1], "1");

    QWidget* best = report("show_best_version_assistant");
    ASSERT_NE(best, nullptr) << dialogs->transcript();
    const Rows best_rows = rows_of(best);
    ASSERT_EQ(best_rows.size(), 2u);
    EXPECT_EQ(best_rows[0][0], "1");
    EXPECT_EQ(best_rows[0][1], "Keep");
    EXPECT_EQ(best_rows[0][4], title) << "the smaller file is kept";
    EXPECT_EQ(best_rows[1][1], "Review archive/delete");
    EXPECT_EQ(best_rows[1][4], title + " (copy)");

    // Different titles and addresses: no "obvious" duplicates.
    EXPECT_EQ(report("show_duplicates"), nullptr);
    EXPECT_TRUE(dialogs->shown("info", QStringLiteral("No obvious duplicates found."))) << dialogs->transcript();
}

// First the reports on a library without duplicates, then one that has a pair, opened twice to see
// its window replaced.
TEST_F(DuplicateReportsTest, EmptyReportsAreToldAndARerunReplacesItsWindow)
{
    make_root(dir / "root", small_catalog(), "de");
    MusicLibraryApp& app = start();
    struct Case {
        const char* operation;
        const char* title;
        const char* text;
    };
    const Case empty[] = {
        {"show_duplicates", "Velmora", "Keine offensichtlichen Duplikate gefunden."},
        {"show_fingerprint_duplicates", "Velmora", "Keine akustischen Duplikate gefunden."},
        {"show_best_version_assistant", "Beste Version behalten...",
         "Keep Best Version: keine Dubletten gefunden. Alles in Ordnung."},
    };
    for (const Case& c : empty) {
        EXPECT_EQ(report(c.operation), nullptr) << c.operation;
        // Exactly one message for each operation, as report() cleared the earlier ones.
        ASSERT_EQ(dialogs->count("info"), 1) << c.operation << dialogs->transcript();
        EXPECT_EQ(dialogs->last("info")->title, QString::fromUtf8(c.title));
        EXPECT_EQ(dialogs->last("info")->text, QString::fromUtf8(c.text));
        // The status line repeats the text of the message.
        EXPECT_EQ(app.status_text(), QString::fromUtf8(c.text));
    }
    // Clusters show an empty table instead: no record has a fingerprint.
    QWidget* clusters = report("show_fingerprint_clusters");
    ASSERT_NE(clusters, nullptr);
    EXPECT_EQ(dialogs->count("info"), 0);
    EXPECT_TRUE(rows_of(clusters).empty());
    EXPECT_EQ(clusters->windowTitle(), QStringLiteral("Fingerprint-Cluster anzeigen..."));

    // The same address twice: the report opens; run again, its window is
    // replaced in place.
    Json catalog = small_catalog();
    catalog["records"][0]["page_url"] = "https://archive.example/x";
    // The two addresses differ only in the case of scheme and host and belong to records that are
    // not neighbours. They must count as the same, while the rows show each spelling as it was
    // stored.
    catalog["records"][2]["page_url"] = "HTTPS://ARCHIVE.example/x";
    write_text_file(paths().catalog, dump_json(catalog));
    // The running program holds the records it loaded at the start, so the changed file has to be
    // read again.
    app.load_records();
    QWidget* first = report("show_duplicates");
    ASSERT_NE(first, nullptr) << dialogs->transcript();
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Duplikate suchen..."));
    EXPECT_EQ(rows_of(first), (Rows{{"url", "Morning Rain", "Ada", "Internet Archive", "https://archive.example/x"},
                                    {"url", "Quiet Field", "Cy", "Internet Archive", "HTTPS://ARCHIVE.example/x"}}));
    // Moved away from where it opened; otherwise a second window at the default place would pass
    // the geometry check without taking anything over.
    first->move(first->pos() + QPoint(30, 20));
    const QRect place = first->geometry();
    // The guarded pointer turns null when the window is deleted, which a plain pointer could not
    // tell.
    QPointer<QWidget> old(first);
    QWidget* second = report("show_duplicates");
    // A deleteLater() may still be waiting after report() has processed events, so the pending
    // deletions are carried out here before the old pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->geometry(), place);
}

} // namespace
} // namespace vel::test
