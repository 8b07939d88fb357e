/*
 * Writes small archives into temporary folders and reads them back, to pin down what the zip
 * writer and reader promise each other. The tests cover member order and content, sources replaced
 * between opening and writing, failed writes, and the error kinds for files that cannot be opened
 * or read. Damaged archives are made by cutting or altering the bytes of a good one. Each test has
 * its own folder, so none depends on another.
 */
#include "core/zip_archive.h"

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/test_support.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <random>

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// The seed fixes the bytes, so a failure can be repeated. Such noise hardly compresses, which the
// size and damage checks rely on.
std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// Sorted because a directory iterator gives no fixed order. Listing everything in the folder also
// reveals temporary files left behind by a write.
std::vector<std::string> folder_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Expects the constructor alone to throw. If the file opens, the failure is recorded here and the
// returned io is a filler that no caller expects. Exceptions of another type pass through and fail
// the test.
ZipError::Kind open_kind(const fs::path& path)
{
    try {
        ZipReader reader(path);
    } catch (const ZipError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "opened " << path;
    return ZipError::Kind::io;
}

TEST(ZipArchive, WritesMembersInOrderAndReadsThemBack)
{
    TempDir dir;
    const std::string compressible(300000, 'a');
    const std::string noise = random_bytes(200000, 7);
    write_text_file(dir / "on_disk.bin", noise);
    const fs::path target = dir / "out.zip";
    write_zip_archive(target, {ZipEntry::from_bytes("music_library.json", compressible, 1),
                               ZipEntry::from_file("old/data.bin", dir / "on_disk.bin", 9),
                               ZipEntry::from_bytes("empty.txt", ""),
                               ZipEntry::from_bytes("Grüße ♫.txt", "ü")});
    ZipReader reader(target);
    std::vector<std::string> names;
    for (const auto& m : reader.members()) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"music_library.json", "old/data.bin", "empty.txt", "Grüße ♫.txt"}));
    EXPECT_EQ(reader.read(*reader.find("music_library.json"), 1 << 20), compressible);
    EXPECT_EQ(reader.read(*reader.find("old/data.bin"), 1 << 20), noise);
    // The second argument is the largest size accepted, so an empty member can be read with a
    // bound of 0.
    EXPECT_EQ(reader.read(*reader.find("empty.txt"), 0), "");
    EXPECT_EQ(reader.read(*reader.find("Grüße ♫.txt"), 10), "ü");
    EXPECT_EQ(reader.find("music_library.json")->size, compressible.size());
    // Members are found by their full name; the last part of "old/data.bin" is not enough.
    EXPECT_EQ(reader.find("data.bin"), nullptr);
    // Deflated: the repetitive member takes a fraction of its size.
    EXPECT_LT(fs::file_size(target), noise.size() + 20000);
    // Only the archive is left in the folder.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"on_disk.bin", "out.zip"}));
}

TEST(ZipArchive, AnOpenedFileGivesItsContentAtTheOpening)
{
    TempDir dir;
    write_text_file(dir / "export.csv", "old");
    // The file is opened here and not at the write, so the entry keeps giving "old" after the name
    // has come to stand for a new file.
    auto opened = ZipEntry::from_opened_file("export.csv", dir / "export.csv");
    auto held = std::make_shared<std::string>("kept bytes");
    // The view points into the shared string, so the entry is handed the pointer too, as the owner
    // of those bytes. Skipping 5 characters of "kept bytes" leaves "bytes".
    auto buffer = ZipEntry::from_buffer("buffer.txt", held, std::string_view(*held).substr(5));
    // Replaced the way our writers do it, then the archive is written.
    write_file_atomic(dir / "export.csv", "new");
    write_zip_archive(dir / "a.zip", {opened, buffer});
    // The same entries again: each write reads the opened file from its start.
    write_zip_archive(dir / "b.zip", {opened, buffer});
    for (const char* name : {"a.zip", "b.zip"}) {
        ZipReader reader(dir / name);
        EXPECT_EQ(reader.read(*reader.find("export.csv"), 100), "old") << name;
        EXPECT_EQ(reader.read(*reader.find("buffer.txt"), 100), "bytes") << name;
    }
    // With the opening done at once, a missing file is reported here and not at the later write.
    EXPECT_THROW(ZipEntry::from_opened_file("x", dir / "missing"), ZipError);
}

TEST(ZipArchive, AnotherReaderAcceptsOurArchives)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) GTEST_SKIP() << "python3 not found";
    TempDir dir;
    write_zip_archive(dir / "full.zip", {ZipEntry::from_bytes("a.json", R"({"x": 1})", 1),
                                         ZipEntry::from_bytes("b/c.txt", std::string(5000, 'z'))});
    write_zip_archive(dir / "empty.zip", {});
    // testzip() reads all members and returns None when each checksum fits. The printed list gives
    // name, compression method and unpacked length.
    const char* script = R"(import sys, zipfile
for p in sys.argv[1:]:
    with zipfile.ZipFile(p) as z:
        assert z.testzip() is None
        print(p.rsplit('/', 1)[1], [(i.filename, i.compress_type, len(z.read(i))) for i in z.infolist()])
)";
    QProcess proc;
    proc.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), path_qs(dir / "full.zip"),
                        path_qs(dir / "empty.zip")});
    // Asserted, since exit code and output mean nothing for a process that is still running.
    ASSERT_TRUE(proc.waitForFinished(20000));
    EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    // In ('a.json', 8, 8) the first 8 is the zip number for deflate and the second the length of
    // {"x": 1}. The empty archive must open as well and list nothing.
    EXPECT_EQ(proc.readAllStandardOutput().toStdString(),
              "full.zip [('a.json', 8, 8), ('b/c.txt', 8, 5000)]\nempty.zip []\n");
}

TEST(ZipArchive, AFailedWriteLeavesTheOldArchiveAndNoLeftovers)
{
    TempDir dir;
    const fs::path target = dir / "out.zip";
    write_zip_archive(target, {ZipEntry::from_bytes("keep.txt", "old")});
    const std::string before = read_text_file(target);
    try {
        // The good entry comes first, so the failure strikes a write with something to put down
        // already. That makes the checks for the old bytes and for leftovers meaningful.
        write_zip_archive(target, {ZipEntry::from_bytes("new.txt", "new"),
                                   ZipEntry::from_file("gone.txt", dir / "does_not_exist")});
        FAIL() << "a missing source file must fail the write";
    } catch (const ZipError& e) {
        // The message names the archive being written, not just the missing source.
        EXPECT_TRUE(contains(e.what(), path_to_utf8(target))) << e.what();
    }
    EXPECT_EQ(read_text_file(target), before);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"out.zip"}));
    // A folder that does not exist is an error, not a crash.
    EXPECT_THROW(write_zip_archive(dir / "no" / "such.zip", {}), ZipError);
}

TEST(ZipArchive, TellsMissingNotAZipAndDamagedApart)
{
    TempDir dir;
    // Noise keeps the archive large, so half of it still starts like a zip but has lost the
    // directory at its end. Cutting 10 bytes breaks the 22-byte end record. Both therefore count
    // as damaged, while text, an empty file and a folder do not look like a zip at all.
    write_zip_archive(dir / "good.zip", {ZipEntry::from_bytes("music_library.json", random_bytes(100000, 3))});
    const std::string good = read_text_file(dir / "good.zip");
    write_text_file(dir / "half.zip", good.substr(0, good.size() / 2));
    write_text_file(dir / "tail_cut.zip", good.substr(0, good.size() - 10));
    write_text_file(dir / "text.zip", "{\"records\": []}");
    write_text_file(dir / "empty_file.zip", "");
    fs::create_directories(dir / "folder.zip");

    EXPECT_EQ(open_kind(dir / "absent.zip"), ZipError::Kind::missing);
    EXPECT_EQ(open_kind(dir / "half.zip"), ZipError::Kind::damaged);
    EXPECT_EQ(open_kind(dir / "tail_cut.zip"), ZipError::Kind::damaged);
    EXPECT_EQ(open_kind(dir / "text.zip"), ZipError::Kind::not_a_zip);
    EXPECT_EQ(open_kind(dir / "empty_file.zip"), ZipError::Kind::not_a_zip);
    EXPECT_EQ(open_kind(dir / "folder.zip"), ZipError::Kind::not_a_zip);
    try {
        ZipReader reader(dir / "text.zip");
    } catch (const ZipError& e) {
        EXPECT_TRUE(contains(e.what(), "text.zip")) << e.what();
    }
}

TEST(ZipArchive, ReadChecksTheContentAndTheBound)
{
    TempDir dir;
    const std::string content = random_bytes(50000, 11);
    write_zip_archive(dir / "a.zip", {ZipEntry::from_bytes("m.bin", content)});
    {
        ZipReader reader(dir / "a.zip");
        const ZipMember& member = reader.members().at(0);
        // A bound equal to the size is enough; one byte less is refused as too large.
        EXPECT_EQ(reader.read(member, content.size()), content);
        try {
            reader.read(member, content.size() - 1);
            FAIL() << "read past the bound";
        } catch (const ZipError& e) {
            EXPECT_EQ(e.kind(), ZipError::Kind::too_large);
        }
    }
    // One byte of the stored data flipped: the CRC check catches it.
    std::string bytes = read_text_file(dir / "a.zip");
    // A local header has 30 fixed bytes, then the name "m.bin" with 5, so 1000 further lies well
    // inside the member's data. XOR with a value other than zero is sure to change the byte. The
    // directory stays intact, so the archive still opens and the damage shows only on reading.
    bytes[30 + 5 + 1000] = static_cast<char>(bytes[30 + 5 + 1000] ^ 0x55);
    write_text_file(dir / "bad.zip", bytes);
    ZipReader reader(dir / "bad.zip");
    try {
        const std::string got = reader.read(reader.members().at(0), 1 << 20);
        FAIL() << "corrupt data read without error (" << got.size() << " bytes)";
    } catch (const ZipError& e) {
        EXPECT_EQ(e.kind(), ZipError::Kind::damaged) << e.what();
    }
}

TEST(ZipArchive, BaseNames)
{
    // Both kinds of slash separate, whatever the platform, and leading "../" parts disappear with
    // the rest of the path. A folder entry gives an empty name, so it cannot be taken for a file.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"music_library.json", "music_library.json"},
        {"old/music_library.json", "music_library.json"},
        {"a\\b\\velmora_settings.json", "velmora_settings.json"},
        {"../../music_library.json", "music_library.json"},
        {"folder/", ""},
    };
    for (const auto& [name, base] : cases) EXPECT_EQ(zip_base_name(name), base) << name;
}

} // namespace
} // namespace vel
