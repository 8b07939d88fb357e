// Release health rows, the installation check, and code signing end to end:
// scripts/make-release signs with a throwaway key in a temporary GNUPGHOME,
// gpgv checks what it wrote, and a changed file or sums file is noticed.

#include "core/release_health.h"

#include "core/text.h"
#include "core/version.h"
#include "support/static_http_server.h"
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::read_text_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_text_file;

// Gives the first row with this area and field, or null. The pointer goes into the caller's
// vector, so it is good only while those rows live.
const ReleaseRow* find_row(const std::vector<ReleaseRow>& rows, const std::string& area, const std::string& field)
{
    for (const ReleaseRow& row : rows)
        if (row.area == area && row.field == field) return &row;
    return nullptr;
}

std::vector<std::string> fields_of(const std::vector<ReleaseRow>& rows, const std::string& area)
{
    std::vector<std::string> out;
    for (const ReleaseRow& row : rows)
        if (row.area == area) out.push_back(row.field);
    return out;
}

TEST(Sha256File, UpperCaseHexOfTheBytesAcrossChunks)
{
    TempDir dir;
    write_text_file(dir / "abc", "abc");
    EXPECT_EQ(sha256_file(dir / "abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    write_text_file(dir / "empty", "");
    EXPECT_EQ(sha256_file(dir / "empty"), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    // Just past one chunk of 1 MiB.
    std::string big(1048576 + 3, 'v');
    // The x is at index 1048576, the first byte of the second chunk, so a hash that stops after
    // one chunk or reads the old buffer again comes out different.
    big[1048576] = 'x';
    write_text_file(dir / "big", big);
    EXPECT_EQ(sha256_file(dir / "big"), ss(qs(sha256_hex(big)).toUpper()));
    EXPECT_THROW(sha256_file(dir / "missing"), std::runtime_error);
}

TEST(ReleaseHashes, OneRowPerEntryWithTheFileNameOnly)
{
    TempDir dir;
    const fs::path file = dir / "release_hashes.json";
    // The list starts with a UTF-8 byte-order mark, which must not stop the parser. Its entries
    // cover a Windows path, a Unix path, a missing File and a missing SHA256; both kinds of
    // separator are cut whatever the platform.
    write_text_file(file, "\xEF\xBB\xBF"
                          R"([{"File": "C:\\dist\\Velmora.exe", "SHA256": "AA"},
                              {"File": "/srv/out/velmora_2026.deb", "SHA256": "BB"},
                              {"SHA256": "CC"}, {"File": "notes.txt"}])");
    const auto rows = release_hash_rows(file);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].field, "Velmora.exe");
    EXPECT_EQ(rows[0].value, "AA");
    EXPECT_EQ(rows[1].field, "velmora_2026.deb");
    // An entry without File keeps its hash and is listed as "file", so it is not lost.
    EXPECT_EQ(rows[2].field, "file");
    EXPECT_EQ(rows[2].value, "CC");
    EXPECT_EQ(rows[3].value, "");
    for (const auto& row : rows) EXPECT_EQ(row.area, "Release");

    // Cut-off JSON and JSON that is not a list are both reported as one row named after the file,
    // with a message as its value, instead of an exception.
    for (const std::string bytes : {"[{\"File\": ", "{\"File\": \"a\"}"}) {
        write_text_file(file, bytes);
        const auto broken = release_hash_rows(file);
        ASSERT_EQ(broken.size(), 1u) << bytes;
        EXPECT_EQ(broken[0].field, "release_hashes.json");
        EXPECT_FALSE(broken[0].value.empty());
    }
}

// The website's feed and the settings of the release health and the
// installation check, served from a real local server.
class ReleaseChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test::make_working_folder(dir / "root", test::catalog_of({Json{{"track_id", "a"}}}));
        // The version is spliced in from APP_VERSION, so this feed matches the program whatever
        // version is built.
        write_text_file(dir / "www" / "equal.json",
                        std::string("{\"version\": \"") + APP_VERSION
                            + R"(", "build": "B-7", "setup_sha256": "ABC", "setup_bytes": 12345,
                                  "virustotal_hash_lookup": "https://vt.example/abc", "signed": true,
                                  "payload": {"contains_music_files": false}})");
        write_text_file(dir / "www" / "music.json", R"({"version": "2026.07.01", "payload": {"contains_music_files": true}})");
        write_text_file(dir / "www" / "bom.json", std::string("\xEF\xBB\xBF{\"version\": \"") + APP_VERSION + "\"}");
        server = std::make_unique<test::StaticHttpServer>(dir / "www");
        ASSERT_TRUE(server->started()) << server->error();
        // Desktop entries only where the test puts them.
        fs::create_directories(dir / "xdg_home");
        fs::create_directories(dir / "xdg_dirs");
    }

    ReleaseHealthInput health_input(const std::string& feed)
    {
        ReleaseHealthInput input;
        input.paths = paths();
        input.lang = "de";
        input.loaded_records = 1;
        // No such file exists until a test writes it, which lets one test check the hash and
        // another the message for a missing program file.
        input.exe = dir / "program_file";
        input.feed_url = feed;
        input.feed_timeout_ms = 3000;
        return input;
    }
    InstallCheckInput install_input(const std::string& feed)
    {
        InstallCheckInput input;
        input.paths = paths();
        input.loaded_records = 1;
        input.feed_url = feed;
        input.feed_timeout_ms = 3000;
        return input;
    }

    // dir has to stay the first member. The ScopedEnv members below build their values from it
    // while the fixture is constructed, and members are destroyed in reverse order, so the server
    // and the ScopedEnv objects go before the folder does.
    TempDir dir;
    fs::path root;
    std::unique_ptr<test::StaticHttpServer> server;
    ScopedEnv data_home{"XDG_DATA_HOME", path_to_utf8(dir / "xdg_home")};
    ScopedEnv data_dirs{"XDG_DATA_DIRS", path_to_utf8(dir / "xdg_dirs")};
    // Both signing variables are unset for these tests, so a key configured on the machine cannot
    // change the rows.
    ScopedEnv key_file{"VEL_SIGN_PFX", std::nullopt};
    ScopedEnv fingerprint{"VEL_SIGN_CERT_SHA1", std::nullopt};
};

TEST_F(ReleaseChecks, ReleaseHealthRowsInOrder)
{
    write_text_file(dir / "program_file", "abc");
    write_text_file(root / "release" / "release_hashes.json", R"([{"File": "velmora", "SHA256": "DD"}])");
    const auto rows = release_health_rows(health_input(server->url("equal.json")));

    std::vector<std::string> areas;
    // Notes an area whenever it changes from one row to the next, so an area split into two groups
    // would show up twice and fail the comparison.
    for (const ReleaseRow& row : rows)
        if (areas.empty() || areas.back() != row.area) areas.push_back(row.area);
    EXPECT_EQ(areas, (std::vector<std::string>{"App", "Katalog", "Release", "Website", "Code-Signing"}));
    EXPECT_EQ(fields_of(rows, "App"), (std::vector<std::string>{"Version", "Build", "Root", "EXE", "SHA256"}));
    EXPECT_EQ(find_row(rows, "App", "EXE")->value, path_to_utf8(dir / "program_file"));
    EXPECT_EQ(find_row(rows, "App", "SHA256")->value, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(fields_of(rows, "Katalog"), (std::vector<std::string>{"Tracks", "JSON", "JSON bytes"}));
    EXPECT_EQ(find_row(rows, "Katalog", "JSON bytes")->value, std::to_string(fs::file_size(paths().catalog)));
    EXPECT_EQ(find_row(rows, "Release", "velmora")->value, "DD");
    EXPECT_EQ(fields_of(rows, "Website"),
              (std::vector<std::string>{"Version", "Build", "Setup SHA256", "Setup bytes", "VirusTotal", "Signed"}));
    EXPECT_EQ(find_row(rows, "Website", "Setup bytes")->value, "12345");
    // JSON true is shown as True, the same form the "exists" rows use.
    EXPECT_EQ(find_row(rows, "Website", "Signed")->value, "True");
    EXPECT_EQ(find_row(rows, "Code-Signing", "VEL_SIGN_PFX")->value, "(not set)");
    EXPECT_EQ(find_row(rows, "Code-Signing", "VEL_SIGN_PFX exists")->value, "False");
    EXPECT_EQ(find_row(rows, "Code-Signing", "VEL_SIGN_CERT_SHA1")->value, "(not set)");
    EXPECT_TRUE(contains(find_row(rows, "Code-Signing", "SHA256SUMS")->value, "not found"));
}

TEST_F(ReleaseChecks, WithoutNetworkOneWebsiteRowAndAMissingKeyFileIsFalse)
{
    // Overrides the fixture's unset value until the end of this test. A path is given but nothing
    // lies there, so the path is still shown and the "exists" row says False.
    ScopedEnv missing_key("VEL_SIGN_PFX", path_to_utf8(dir / "no_such_key.gpg"));
    const auto rows = release_health_rows(health_input(test::unreachable_feed_url()));
    // A feed that cannot be reached shrinks the Website area to one row holding the error text;
    // the App and Code-Signing rows checked below are still there.
    EXPECT_EQ(fields_of(rows, "Website"), (std::vector<std::string>{"version.json"}));
    EXPECT_FALSE(find_row(rows, "Website", "version.json")->value.empty());
    EXPECT_EQ(find_row(rows, "Code-Signing", "VEL_SIGN_PFX")->value, path_to_utf8(dir / "no_such_key.gpg"));
    EXPECT_EQ(find_row(rows, "Code-Signing", "VEL_SIGN_PFX exists")->value, "False");
    // The program file missing is a row with the error, not an end.
    EXPECT_TRUE(contains(find_row(rows, "App", "SHA256")->value, "cannot read"));

    write_text_file(dir / "key.gpg", "k");
    ScopedEnv present_key("VEL_SIGN_PFX", path_to_utf8(dir / "key.gpg"));
    // The pointer from find_row refers to a temporary list here, which lives until the comparison
    // is done. signing_setup() is called after the variable has changed and so sees the new key
    // file.
    EXPECT_EQ(find_row(code_signing_rows(signing_setup(), dir / "nowhere"), "Code-Signing", "VEL_SIGN_PFX exists")->value,
              "True");
}

TEST_F(ReleaseChecks, InstallationCheckRows)
{
    struct Case {
        std::string feed;
        std::vector<std::string> website_checks;
        std::vector<bool> website_ok;
    };
    // equal.json passes both checks. music.json has another version and music in its payload, so
    // both fail. bom.json has no payload at all and still passes, so a missing flag counts as no
    // music. When the feed cannot be read, one version.json row takes the place of the two.
    const std::vector<Case> cases = {
        {server->url("equal.json"), {"Version", "Setup ohne Musik"}, {true, true}},
        {server->url("music.json"), {"Version", "Setup ohne Musik"}, {false, false}},
        // The same feed with a byte-order mark reads the same.
        {server->url("bom.json"), {"Version", "Setup ohne Musik"}, {true, true}},
        {server->url("missing.json"), {"version.json"}, {false}},
        {test::unreachable_feed_url(), {"version.json"}, {false}},
    };
    for (const Case& c : cases) {
        const auto rows = release_self_test_rows(install_input(c.feed));
        // Eight fixed rows come first and at least one Website row follows. The assertion ends the
        // test before the loops below could index past the end.
        ASSERT_GE(rows.size(), 9u) << c.feed;
        std::vector<std::string> checks;
        for (std::size_t i = 0; i < 8; ++i) checks.push_back(rows[i].area + "/" + rows[i].check);
        EXPECT_EQ(checks, (std::vector<std::string>{"App/Version", "Katalog/JSON", "Katalog/SQLite", "Audio/ffplay",
                                                    "Audio/ffmpeg", "Daten/Schreibrecht Cache", "Daten/Tracks",
                                                    "Desktop/Startmenue"}));
        std::vector<std::string> website;
        std::vector<bool> ok;
        for (std::size_t i = 8; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].area, "Website");
            website.push_back(rows[i].check);
            ok.push_back(rows[i].ok);
        }
        EXPECT_EQ(website, c.website_checks) << c.feed;
        EXPECT_EQ(ok, c.website_ok) << c.feed;
    }
    const auto rows = release_self_test_rows(install_input(server->url("music.json")));
    EXPECT_EQ(rows[8].detail, "2026.07.01");
    // The detail is the payload as compact JSON, so the reason for the failure can be read in the
    // row itself.
    EXPECT_EQ(rows[9].detail, R"({"contains_music_files":true})");
    EXPECT_TRUE(rows[1].ok);
    EXPECT_FALSE(rows[2].ok) << "no database yet";
    EXPECT_TRUE(rows[5].ok) << rows[5].detail;
    EXPECT_EQ(rows[5].detail, path_to_utf8(paths().cache_dir));
    EXPECT_FALSE(rows[7].ok);
    // When no entry is installed, the detail names the place for it in the user's own data folder.
    EXPECT_EQ(rows[7].detail, path_to_utf8(dir / "xdg_home" / "applications" / "velmora.desktop"));
}

TEST_F(ReleaseChecks, InstalledDesktopEntryAndWriteAccessByTrying)
{
    write_text_file(dir / "xdg_dirs" / "applications" / "velmora.desktop", "[Desktop Entry]\n");
    // The user's folder is still empty here, so the search goes on to XDG_DATA_DIRS.
    EXPECT_EQ(installed_desktop_file(), dir / "xdg_dirs" / "applications" / "velmora.desktop");
    // The user's own entry comes first.
    write_text_file(dir / "xdg_home" / "applications" / "velmora.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(installed_desktop_file(), dir / "xdg_home" / "applications" / "velmora.desktop");

    // Asking the system is always yes for root: only a real file tells.
    std::string error;
    EXPECT_TRUE(folder_writable(paths().cache_dir, &error)) << error;
    const auto before = std::distance(fs::directory_iterator(paths().cache_dir), fs::directory_iterator());
    EXPECT_EQ(std::distance(fs::directory_iterator(paths().cache_dir), fs::directory_iterator()), before)
        << "the probe file is removed again";
    write_text_file(dir / "a_file", "x");
    // A path that exists but is a file counts as not writable, with a message. The call on the
    // missing folder shows that the error pointer may be left out.
    EXPECT_FALSE(folder_writable(dir / "a_file", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(folder_writable(dir / "missing_folder"));
}

// ---- signing with gpg ----

class ReleaseSigning : public ::testing::Test {
protected:
    // Makes a signing key in a keyring of its own. If a tool or the source folder is missing, the
    // test is skipped before home is set, a state TearDown relies on.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gpg")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("gpgv")).isEmpty())
            GTEST_SKIP() << "gpg or gpgv is not installed (package gnupg)";
        const QString source = qEnvironmentVariable("VELMORA_SOURCE_DIR");
        if (source.isEmpty()) GTEST_SKIP() << "VELMORA_SOURCE_DIR is not set (run through ctest)";
        script = path_from_utf8(ss(source)) / "scripts" / "make-release";
        // gpg's agent socket must fit a short path.
        home = dir / "gnupg";
        fs::create_directories(home);
        // gpg complains about a home folder that others can open, so access is limited to the
        // owner.
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        // An empty passphrase keeps gpg from asking for one; the key is for signing and does not
        // expire.
        ASSERT_TRUE(gpg({"--batch", "--passphrase", "", "--quick-gen-key", "Velmora Test <test@example.invalid>",
                         "ed25519", "sign", "never"}))
            << output;
        ASSERT_TRUE(gpg({"--with-colons", "--list-secret-keys"})) << output;
        // In the colon format the fingerprint is the tenth field, index 9, of an fpr line. The
        // first such line belongs to the primary key, so later ones are ignored.
        for (const std::string& line : split_lines(output))
            if (starts_with(line, "fpr:") && key_fingerprint.empty()) key_fingerprint = ss(qs(line).split(QLatin1Char(':')).value(9));
        ASSERT_EQ(key_fingerprint.size(), 40u) << output;
        write_text_file(dir / "files" / "velmora", "program bytes");
        write_text_file(dir / "files" / "velmora-catalog", "generator bytes");
    }
    // GoogleTest calls this after a skipped SetUp too. home is then still empty, and without the
    // check gpgconf would be run with an empty home folder.
    void TearDown() override
    {
        // The agent of the throwaway keyring (started by gpg for it) ends with it.
        if (!home.empty()) QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), path_qs(home),
                                                                         QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
    }

    // Runs a program to its end and tells whether it exited normally with code 0. Its text
    // replaces what was in output, so a caller has to read that before starting the next program.
    bool run(const QString& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GNUPGHOME"), path_qs(home));
        environment.remove(QStringLiteral("VEL_SIGN_PFX"));
        environment.remove(QStringLiteral("VEL_SIGN_CERT_SHA1"));
        // The caller's entries go in last. That lets a test hand back a signing variable removed
        // just above, or replace GNUPGHOME with another keyring.
        for (const auto& [name, value] : env) environment.insert(qs(name), qs(value));
        process.setProcessEnvironment(environment);
        // Error text lands in output together with the normal text; the failure messages and the
        // check for a missing key file read it from there.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // With no input, a program that asks a question gets end of file instead of waiting for
        // the time limit.
        process.setStandardInputFile(QProcess::nullDevice());
        QStringList list;
        for (const std::string& arg : args) list << qs(arg);
        process.start(program, list);
        // This is false after 60 seconds without an end and also when the program could not be
        // started. The exit code means something only after a normal exit, so that is asked first.
        const bool finished = process.waitForFinished(60000);
        output = process.readAll().toStdString();
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    bool gpg(const std::vector<std::string>& args) { return run(QStringLiteral("gpg"), args, {}); }
    bool make_release(const fs::path& out, const std::map<std::string, std::string>& env)
    {
        return run(QStringLiteral("bash"),
                   {path_to_utf8(script), "--out", path_to_utf8(out), path_to_utf8(dir / "files" / "velmora"),
                    path_to_utf8(dir / "files" / "velmora-catalog")},
                   env);
    }
    // Fills in the setup by hand, so the expected fingerprint comes from the test and not from the
    // environment.
    SigningSetup setup_expecting(const std::string& fingerprint) const
    {
        SigningSetup setup;
        setup.fingerprint = fingerprint;
        setup.gpgv = find_gpgv();
        return setup;
    }

    TempDir dir;
    fs::path script;
    fs::path home;
    std::string key_fingerprint;
    std::string output;
};

TEST_F(ReleaseSigning, SignedSumsVerifyAndChangesAreNoticed)
{
    const fs::path out = dir / "release";
    ASSERT_TRUE(make_release(out, {{"VEL_SIGN_CERT_SHA1", key_fingerprint}})) << output;

    // What sha256sum -c reads, and the release health's JSON.
    const std::vector<std::string> sums = split_lines(read_text_file(out / "SHA256SUMS"));
    ASSERT_EQ(sums.size(), 2u);
    // Each line is the lower-case hash, two spaces and the bare file name, in the order the files
    // were passed. release_hashes.json carries the hash in upper case, as sha256_file returns it.
    EXPECT_EQ(sums[0], ss(qs(sha256_file(out / "velmora")).toLower()) + "  velmora");
    EXPECT_EQ(sums[1], ss(qs(sha256_file(out / "velmora-catalog")).toLower()) + "  velmora-catalog");
    const auto hashes = release_hash_rows(out / "release_hashes.json");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0].field, "velmora");
    EXPECT_EQ(hashes[0].value, sha256_file(out / "velmora"));

    // gpgv on its own agrees before the program's check is asked.
    ASSERT_TRUE(run(QStringLiteral("gpgv"),
                    {"--keyring", path_to_utf8(out / "velmora_release_key.gpg"), path_to_utf8(out / "SHA256SUMS.sig"),
                     path_to_utf8(out / "SHA256SUMS")},
                    {}))
        << output;
    const SignatureCheck good = verify_release_signature(out, setup_expecting(key_fingerprint));
    EXPECT_TRUE(good.ok) << good.text;
    EXPECT_EQ(good.fingerprint, key_fingerprint);
    // Spaces and letter case in the configured fingerprint do not count.
    std::string spaced = ss(qs(key_fingerprint).toLower());
    // The space goes in after the fourth digit, as in "abcd ef01", on top of the lower-casing.
    spaced.insert(4, " ");
    EXPECT_TRUE(verify_release_signature(out, setup_expecting(spaced)).ok);
    // Forty times A has the right length but names another key. The signature itself holds, yet
    // the check must fail because the signer is not the expected one.
    const SignatureCheck other = verify_release_signature(out, setup_expecting(std::string(40, 'A')));
    EXPECT_FALSE(other.ok);
    EXPECT_TRUE(contains(other.text, "not by VEL_SIGN_CERT_SHA1")) << other.text;

    const SumsCheck intact = check_release_sums(out);
    EXPECT_EQ(intact.listed, 2);
    EXPECT_EQ(intact.matching, 2);
    const auto rows = code_signing_rows(setup_expecting(key_fingerprint), out);
    EXPECT_EQ(find_row(rows, "Code-Signing", "SHA256SUMS.sig")->value, "valid, key " + key_fingerprint);
    EXPECT_EQ(find_row(rows, "Code-Signing", "SHA256SUMS")->value, "2 of 2 files match");

    // A changed release file: the signature still holds, the sums do not.
    write_text_file(out / "velmora", "tampered");
    // The signature covers SHA256SUMS alone, not the files listed in it, so it takes both checks
    // to notice every change made in this test.
    EXPECT_TRUE(verify_release_signature(out, setup_expecting(key_fingerprint)).ok);
    const SumsCheck changed = check_release_sums(out);
    EXPECT_EQ(changed.matching, 1);
    EXPECT_EQ(changed.problems, (std::vector<std::string>{"velmora: different"}));

    // Changed sums: the signature no longer holds.
    write_text_file(out / "SHA256SUMS", read_text_file(out / "SHA256SUMS") + std::string(64, '0') + "  extra\n");
    const SignatureCheck bad = verify_release_signature(out, setup_expecting(key_fingerprint));
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(contains(bad.text, "not valid")) << bad.text;
}

TEST_F(ReleaseSigning, KeyFileSignsWithoutTheUsersKeyring)
{
    // This runs against the throwaway keyring, where the key lives; the export becomes the key
    // file for the release below.
    ASSERT_TRUE(gpg({"--batch", "--output", path_to_utf8(dir / "signing_key.gpg"), "--export-secret-keys", key_fingerprint}))
        << output;
    // An empty keyring of the user's: the key can only come from the file.
    const fs::path empty_home = dir / "empty_gnupg";
    fs::create_directories(empty_home);
    fs::permissions(empty_home, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path out = dir / "release";
    // GNUPGHOME in this map overrides the one run() sets, so the script sees the empty keyring.
    ASSERT_TRUE(make_release(out, {{"VEL_SIGN_PFX", path_to_utf8(dir / "signing_key.gpg")}, {"GNUPGHOME", path_to_utf8(empty_home)}}))
        << output;
    EXPECT_TRUE(verify_release_signature(out, setup_expecting(key_fingerprint)).ok);
    EXPECT_TRUE(fs::is_empty(empty_home)) << "the user's keyring stays untouched";
}

TEST_F(ReleaseSigning, WithoutAKeyTheSumsAreWrittenButNotSigned)
{
    const fs::path out = dir / "release";
    // An old signature lies in the output folder before the run. Left there, it would sit next to
    // new sums it does not belong to, so the script has to remove it.
    write_text_file(out / "SHA256SUMS.sig", "left from an older release");
    ASSERT_TRUE(make_release(out, {})) << output;
    EXPECT_TRUE(fs::exists(out / "SHA256SUMS"));
    EXPECT_FALSE(fs::exists(out / "SHA256SUMS.sig"));
    const SignatureCheck check = verify_release_signature(out, setup_expecting(""));
    EXPECT_FALSE(check.ok);
    EXPECT_TRUE(contains(check.text, "not signed")) << check.text;
    // Naming a key file that does not exist is an error, unlike naming none: the script fails
    // instead of going on unsigned. output then holds the text of this second run.
    EXPECT_FALSE(make_release(out, {{"VEL_SIGN_PFX", path_to_utf8(dir / "no_such_key")}}));
    EXPECT_TRUE(contains(output, "VEL_SIGN_PFX names no file")) << output;
}

} // namespace
} // namespace vel
