// The pieces of the internet search on their own: licences, archive file
// choice, names, HTML text, Commons pages, search plans, and the HTTP client
// and download pool against the local fake archive.

#include "search_fixture.h"

#include "core/http_client.h"
#include "search/profiles.h"
#include "sources/archive.h"
#include "sources/commons.h"
#include "sources/download.h"
#include "sources/licence.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

using namespace gen;
using namespace searchtest;

namespace {

// One row of the licence table. A rejected row is judged on its verdict and on having a reason, so
// its expected_name and attribution values are never compared.
struct LicenceCase {
    const char* url;
    const char* name;
    bool accepted;
    const char* expected_name; // when accepted
    bool attribution;
};

TEST(SearchLicence, ClassifiesUrlsAndShortNames)
{
    // Rows leave out the address, the name or both, because a source may supply either. The row
    // with a CC BY address and a CC BY-NC name must be rejected: when the two disagree, the more
    // restrictive one decides.
    const LicenceCase cases[] = {
        {"https://creativecommons.org/licenses/by/4.0/", "", true, "CC BY 4.0", true},
        {"http://creativecommons.org/licenses/by-sa/3.0/de/", "", true, "CC BY-SA 3.0 de", true},
        {"https://creativecommons.org/licenses/by-sa/2.5/deed.en", "", true, "CC BY-SA 2.5", true},
        {"http://creativecommons.org/publicdomain/zero/1.0/", "", true, "CC0 1.0", false},
        {"https://creativecommons.org/publicdomain/mark/1.0/", "", true, "Public Domain Mark 1.0", false},
        {"http://creativecommons.org/licenses/publicdomain/", "", true, "Public Domain", false},
        {"", "CC BY-SA 4.0", true, "CC BY-SA 4.0", true},
        {"", "cc-by-3.0", true, "CC BY 3.0", true},
        {"", "Public domain", true, "Public Domain", false},
        {"", "CC0", true, "CC0 1.0", false},
        {"", "Creative Commons Attribution-Share Alike 4.0", true, "CC BY-SA 4.0", true},
        {"https://creativecommons.org/licenses/by-nc/4.0/", "", false, "", true},
        {"https://creativecommons.org/licenses/by-nd/2.0/", "", false, "", true},
        {"http://creativecommons.org/licenses/by-nc-sa/3.0/us/", "", false, "", true},
        {"http://creativecommons.org/licenses/sampling+/1.0/", "", false, "", true},
        {"", "CC BY-NC-ND 4.0", false, "", true},
        {"", "Attribution-NonCommercial 3.0", false, "", true},
        {"https://creativecommons.org/licenses/by/4.0/", "CC BY-NC 4.0", false, "", true},
        {"", "GFDL", false, "", true},
        {"http://www.gnu.org/licenses/gpl-3.0.html", "", false, "", true},
        {"", "", false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " | " + c.name);
        const LicenceVerdict v = classify_licence(c.url, c.name);
        // The reason is printed on a mismatch, so a row that was wrongly rejected shows which rule
        // caught it.
        EXPECT_EQ(v.accepted, c.accepted) << v.reason;
        if (c.accepted) {
            EXPECT_EQ(v.name, c.expected_name);
            EXPECT_EQ(v.attribution_required, c.attribution);
            // An accepted licence needs an address to link to, even when only a name came in, as
            // with the bare "CC0" row. Plain "Public Domain" is the exception, since its row
            // without an address has no particular licence text to point at.
            EXPECT_TRUE(v.url.rfind("http", 0) == 0 || v.name == "Public Domain") << v.url;
        } else {
            EXPECT_FALSE(v.reason.empty());
        }
    }
    // The reason has to name the term that ruled the licence out, not just say that it was
    // refused.
    EXPECT_NE(classify_licence(CC_BY_NC, "").reason.find("non-commercial"), std::string::npos);
    EXPECT_NE(classify_licence(CC_BY_ND, "").reason.find("no derivatives"), std::string::npos);
    // A name without an address gets the licence's canonical address.
    EXPECT_EQ(classify_licence("", "CC BY-SA 4.0").url, "https://creativecommons.org/licenses/by-sa/4.0/");
}

TEST(SearchLicence, NoticeNamesTitleAuthorSourceAndLicence)
{
    // The notice is built from a verdict, so classification comes first. The licence name and the
    // address in brackets at the end of the expected text both come from that verdict.
    const auto by = classify_licence(CC_BY, "");
    const std::string n = licence_notice(by, "Night Rain", "Ann Example", "Wikimedia Commons", "https://example.org/p");
    EXPECT_EQ(n, "\"Night Rain\" by Ann Example, Wikimedia Commons: https://example.org/p, licensed under CC BY 4.0 "
                 "(https://creativecommons.org/licenses/by/4.0/).");
    const auto cc0 = classify_licence(CC0, "");
    // The author is empty here, which must give a readable placeholder instead of a gap after
    // "by".
    const std::string z = licence_notice(cc0, "Dawn", "", "Internet Archive", "https://archive.org/details/x");
    EXPECT_NE(z.find("by unknown author"), std::string::npos);
    EXPECT_NE(z.find("no attribution required"), std::string::npos);
    EXPECT_NE(z.find("CC0 1.0"), std::string::npos);
}

TEST(SearchArchive, ParsesLengthsInBothForms)
{
    // Colon forms count from the right in steps of sixty: "07:45" is 7 * 60 + 45 = 465 seconds and
    // "1:02:03" is 3600 + 120 + 3 = 3723. A fourth part, a minus sign, an empty last part or plain
    // words give no value at all, not zero.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"465.67", 465.67}, {"07:45", 465.0}, {"1:02:03", 3723.0}, {" 12 ", 12.0},
        {"", std::nullopt}, {"abc", std::nullopt}, {"1:2:3:4", std::nullopt}, {"-5", std::nullopt}, {"3:", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        const auto got = parse_archive_length(text);
        // This has to be an ASSERT: the comparison below dereferences got after looking at want
        // alone, which is valid only once both are known to agree.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want) {
            EXPECT_NEAR(*got, *want, 1e-9);
        }
    }
}

TEST(SearchArchive, ChoosesTheBestFileWithinTheLimits)
{
    // The cap is 26,214,400 bytes, so the 20,000,000 byte FLAC in the first row fits while those
    // of 60,000,000 and 90,000,000 bytes do not.
    const std::uint64_t cap = 25ull * 1024 * 1024;
    // Size and length are both written as text, so the chooser has to parse them. The length may
    // be plain seconds, mm:ss or empty.
    auto file = [](const char* name, const char* format, const char* source, std::uint64_t size, const char* length) {
        return Json{{"name", name}, {"format", format}, {"source", source}, {"size", std::to_string(size)}, {"length", length}};
    };
    // One list of files and the expected outcome. reason_part is compared only when chosen is
    // empty, so rows that do choose a file leave it blank.
    struct Case {
        const char* what;
        Json files;
        const char* chosen; // empty: none
        const char* reason_part;
    };
    // With 200 second files the bit rates follow from the sizes: 6,400,000 * 8 / 200 is 256 kbit/s
    // for the original MP3 against 160 for the derivative, and 3,000,000 * 8 / 200 is 120 for the
    // Ogg file against 64 for the small MP3. The files with path tricks last 60 seconds and are
    // tiny, so neither length nor size can be what rules them out.
    const Case cases[] = {
        {"lossless beats a 320k original",
         Json::array({file("a.mp3", "320Kbps MP3", "original", 8000000, "200"), file("a.flac", "Flac", "original", 20000000, "200")}),
         "a.flac", ""},
        {"too large lossless gives way to a high-bit-rate original",
         Json::array({file("a.flac", "24bit Flac", "original", 60000000, "200"),
                      file("b.mp3", "VBR MP3", "derivative", 4000000, "200"),
                      file("a.mp3", "256Kbps MP3", "original", 6400000, "200")}),
         "a.mp3", ""},
        {"among derivatives the higher bit rate",
         Json::array({file("a_64kb.mp3", "64Kbps MP3", "derivative", 1600000, "200"),
                      file("a.ogg", "Ogg Vorbis", "derivative", 3000000, "200"), file("a.png", "PNG", "derivative", 1000, "")}),
         "a.ogg", ""},
        {"mm:ss lengths count", Json::array({file("a.mp3", "VBR MP3", "original", 1000000, "00:05")}), "", "too short"},
        {"all too large", Json::array({file("a.flac", "Flac", "original", 90000000, "300")}), "", "too large"},
        {"path tricks are never used",
         Json::array({file("../../x.mp3", "VBR MP3", "original", 1000, "60"), file("/etc/y.mp3", "VBR MP3", "original", 1000, "60")}),
         "", "unsafe"},
        {"metadata files are no audio", Json::array({Json{{"name", "x_meta.xml"}, {"source", "metadata"}}}), "", "no audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is the shortest length accepted, in seconds. The "00:05" row gives 5,
        // which falls below 10 and yields "too short".
        const ArchiveFileChoice got = choose_archive_file(c.files, cap, 10.0);
        // This tests the first character of the string, so an empty chosen means that no file may
        // be picked and a reason is expected instead.
        if (*c.chosen) {
            ASSERT_NE(got.file, nullptr) << got.reason;
            EXPECT_EQ(vel::string_field(*got.file, "name"), c.chosen);
        } else {
            EXPECT_EQ(got.file, nullptr);
            EXPECT_NE(got.reason.find(c.reason_part), std::string::npos) << got.reason;
        }
    }
    // A subfolder in the name is allowed, because archive items may hold folders. A "." segment
    // and a backslash are refused even though neither climbs out of the folder by itself.
    EXPECT_TRUE(safe_archive_file_name("disc 1/01 Intro.flac"));
    EXPECT_FALSE(safe_archive_file_name("a/./b.mp3"));
    EXPECT_FALSE(safe_archive_file_name("a\\b.mp3"));
}

TEST(SearchDownload, LocalNamesAreSafeSlugsWithAHash)
{
    // A slug of 1 to 48 lower-case letters, digits and hyphens, then a hyphen, ten hex digits and
    // an extension from a fixed list. A name of this shape holds no slash and no dot except the
    // one before the extension, so it cannot point outside its folder.
    const std::regex shape("^[a-z0-9-]{1,48}-[0-9a-f]{10}\\.(mp3|ogg|flac|wav|bin)$");
    // Each row holds title, track id, extension and the expected start of the name. Runs of other
    // characters collapse into one hyphen, letters outside ASCII drop out ("Ärger" leaves "rger"),
    // and an empty title becomes "track".
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"Hello World!", "ia:x/y.mp3", ".mp3", "hello-world-"},
        {"../../etc/passwd", "commons:1", ".mp3", "etc-passwd-"},
        {"<script>alert(1)</script>", "commons:2", ".ogg", "script-alert-1-script-"},
        {"", "commons:3", ".flac", "track-"},
        {"Ärger über Öl", "commons:4", ".wav", "rger-ber-l-"},
        {"Tune", "commons:5", ".exe", "tune-"},
        {"Tune", "commons:6", "/../../x", "tune-"},
    };
    for (const auto& [title, id, ext, prefix] : cases) {
        SCOPED_TRACE(title);
        const std::string name = local_track_name(title, id, ext);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    }
    // The offset 15 skips "tune" (4), the hyphen (1) and the hash (10), leaving just the
    // extension. An extension outside the list is replaced by ".bin", not passed through.
    EXPECT_EQ(local_track_name("Tune", "commons:5", ".exe").substr(15), ".bin");
    // The longest possible name is 48 + 1 + 10 + 4 = 63 characters, however long the title is.
    EXPECT_LE(local_track_name(std::string(300, 'a'), "x", ".mp3").size(), 48u + 1 + 10 + 4);
    // The same track always gets the same name, another track another one.
    EXPECT_EQ(local_track_name("A", "ia:1/a.mp3", ".mp3"), local_track_name("A", "ia:1/a.mp3", ".mp3"));
    // The titles are equal here, so the difference must come from the track id. Without it in the
    // hash, two tracks of the same name would overwrite each other's file.
    EXPECT_NE(local_track_name("A", "ia:1/a.mp3", ".mp3"), local_track_name("A", "ia:2/a.mp3", ".mp3"));
}

TEST(SearchText, HtmlBecomesPlainTextAndLinesStaySingle)
{
    // Script and style elements vanish together with their content, while other tags leave at most
    // a space. The "&lt;b&gt;" row must keep "<b>" as text, so entities have to be decoded after
    // the tags are removed; the other way round it would be stripped as a tag. Unknown entities
    // and a bare "&" stay as they were.
    const std::pair<const char*, const char*> cases[] = {
        {"<a href=\"//commons.wikimedia.org/wiki/User:Ann\" title=\"User:Ann\">Ann</a> &amp; Bob", "Ann & Bob"},
        {"<script>alert(1)</script>Song", "Song"},
        {"<style>p{}</style><p>One</p><p>Two</p>", "One Two"},
        {"a<br/>b", "a b"},
        {"M&#228;rz &#x263A; &lt;b&gt;", "M\xC3\xA4rz \xE2\x98\xBA <b>"},
        {"  spaced\n\tout  ", "spaced out"},
        {"AT&T &unknown; x", "AT&T &unknown; x"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
    // Search output is read line by line, so a title with a line break in it could pass for a
    // report line such as "accepted new track:". one_line must remove both kinds of break.
    const std::string forged = one_line("Title\naccepted new track: fake\r\nfinal tracks: 999");
    EXPECT_EQ(forged.find('\n'), std::string::npos);
    EXPECT_EQ(forged.find('\r'), std::string::npos);
    // The bytes are U+2028, the Unicode line separator, which also counts as a break. The literal
    // is split in two because "b" is a hex digit and would otherwise be read as part of the \xA8
    // escape.
    EXPECT_EQ(one_line("a\xE2\x80\xA8" "b"), "a b");
    EXPECT_EQ(vel::utf8_length(one_line(std::string(500, 'x'), 300)), 300u);
}

TEST(SearchCommons, PagesBecomeCandidates)
{
    Json page = Json::parse(R"({
      "pageid": 4711, "ns": 6, "title": "File:Night rain (field recording).ogg",
      "imageinfo": [{"url": "https://upload.wikimedia.org/a/ab/Night_rain.ogg",
                     "descriptionurl": "https://commons.wikimedia.org/wiki/File:Night_rain.ogg",
                     "size": 812345, "duration": 61.5, "mime": "application/ogg", "mediatype": "AUDIO",
                     "extmetadata": {
                       "LicenseShortName": {"value": "CC BY-SA 4.0", "source": "commons-desc-page"},
                       "LicenseUrl": {"value": "https://creativecommons.org/licenses/by-sa/4.0", "source": "x"},
                       "Artist": {"value": "<a href=\"//commons.wikimedia.org/wiki/User:Ann\">Ann &amp; Bob</a>", "source": "x"},
                       "Categories": {"value": "Rain_sounds|Field recordings", "source": "x"}}}]})");
    std::string reason;
    // The result is empty when a page cannot be used at all, and reason then says why. The same
    // reason string is handed to the later calls in this test.
    auto c = commons_candidate(page, reason);
    ASSERT_TRUE(c) << reason;
    EXPECT_EQ(c->track_id, "commons:4711");
    // The title comes from the page title without its "File:" prefix and extension. The brackets
    // show that it was not taken from the file address, which has none.
    EXPECT_EQ(c->title, "Night rain (field recording)");
    EXPECT_EQ(c->creator, "Ann & Bob");
    EXPECT_EQ(c->source, "Wikimedia Commons");
    EXPECT_EQ(c->page_url, "https://commons.wikimedia.org/wiki/File:Night_rain.ogg");
    EXPECT_EQ(c->download_url, "https://upload.wikimedia.org/a/ab/Night_rain.ogg");
    EXPECT_EQ(c->extension, ".ogg");
    // Categories arrive as one string: it is split at "|" and underscores become spaces.
    EXPECT_EQ(c->keywords, (std::vector<std::string>{"Rain sounds", "Field recordings"}));
    EXPECT_TRUE(c->licence.accepted);
    EXPECT_EQ(c->licence.name, "CC BY-SA 4.0");
    ASSERT_TRUE(c->size_bytes && c->duration);
    EXPECT_EQ(*c->size_bytes, 812345u);
    EXPECT_DOUBLE_EQ(*c->duration, 61.5);

    // Usage terms that add a restriction win over a harmless short name.
    Json nc = page;
    nc["imageinfo"][0]["extmetadata"]["UsageTerms"] = Json{{"value", "Creative Commons Attribution-NonCommercial 4.0"}};
    auto c2 = commons_candidate(nc, reason);
    // A page with a refused licence still becomes a candidate; the refusal sits in its licence
    // verdict. Callers must check licence.accepted and not rely on an empty result.
    ASSERT_TRUE(c2);
    EXPECT_FALSE(c2->licence.accepted);

    Json midi = page;
    midi["title"] = "File:Fugue.mid";
    // The address still ends in .ogg, so the refusal has to come from the title's extension or the
    // MIME type.
    midi["imageinfo"][0]["mime"] = "audio/midi";
    EXPECT_FALSE(commons_candidate(midi, reason));
    EXPECT_NE(reason.find("unsupported"), std::string::npos);

    Json no_url = page;
    // The rest of the page is valid, so the scheme of the address alone must be enough to refuse
    // it.
    no_url["imageinfo"][0]["url"] = "file:///etc/passwd";
    EXPECT_FALSE(commons_candidate(no_url, reason));
}

TEST(SearchProfiles, PlansNameTermsAndArchives)
{
    struct Case {
        const char* profile;
        const char* extra;
        const char* terms;
        bool archive, commons;
    };
    // The profile's own query comes first and the extra words follow, unless the extra text
    // already contains that query. The comparison ignores case and spacing and goes by whole
    // words: "calm pianos" does not contain "calm piano", so both are sent. Text that does contain
    // it is sent exactly as typed, double space included.
    const Case cases[] = {
        {"custom", "", "", true, true},
        {"", "rain", "rain", true, true},
        {"ambient", "rain", "ambient space rain", true, true},
        {"classical", "", "classical instrumental", true, true},
        {"archive", "", "Internet Archive public domain music", true, false},
        {"wikimedia", "organ", "Wikimedia Commons music organ", false, true},
        // The search window fills the profile's query in: it is sent once.
        {"ambient", "ambient space", "ambient space", true, true},
        {"ambient", "Ambient  SPACE", "Ambient  SPACE", true, true},
        {"loop", "loop seamless drone", "loop seamless drone", true, true},
        {"loop", "dark loop seamless", "dark loop seamless", true, true},
        // Only the whole query in order counts; a shared word is no repeat.
        {"loop", "seamless loop", "loop seamless seamless loop", true, true},
        {"piano", "calm pianos", "calm piano calm pianos", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        const auto plan = search_plan(c.profile, c.extra);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->terms, c.terms);
        EXPECT_EQ(plan->archive, c.archive);
        EXPECT_EQ(plan->commons, c.commons);
    }
    EXPECT_FALSE(search_plan("user:mine", ""));
}

// --- HTTP client and downloads against the fake archive ---------------------

Json http_fixture()
{
    // tone returns a file name under audio_dir(), not the audio itself. All files of this item
    // serve the same tone and differ only in their fault.
    const std::string mp3 = tone(3, 440, "mp3");
    auto f = [&](const char* name, const char* fault) {
        Json j = ia_file(name, mp3);
        if (*fault) j["fault"] = fault;
        return j;
    };
    // This body is 3 MiB, three times the 1 MiB cap that the download tests use, so it must run
    // into the cap before it ends.
    Json big = f("big.mp3", "oversize");
    big["oversize_bytes"] = 3 * 1024 * 1024;
    return Json{{"stall_seconds", 5},
                {"archive", {{"items", Json::array({ia_item("http", "HTTP", "Tester", CC0,
                                                            Json::array({f("ok.mp3", ""), f("cut.mp3", "truncated"),
                                                                         f("err.mp3", "500"), f("slow.mp3", "timeout"),
                                                                         f("flaky.mp3", "500_once"), big}))})}}}};
}

vel::HttpOptions quick_options()
{
    // The stall limit of one second is shorter than the fake server's stalls of four or five
    // seconds, so a stalled request fails quickly. Raising it above those values would let the
    // "timeout" faults finish normally or run into the overall limit.
    vel::HttpOptions o;
    o.user_agent = "Velmora/test (velmora-catalog; tests@example.invalid)";
    o.connect_timeout_ms = 2000;
    o.timeout_ms = 10000;
    o.stall_timeout_ms = 1000;
    return o;
}

std::vector<std::string> dir_names(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(vel::path_to_utf8(e.path().filename()));
    // Directory iteration has no defined order, so the names are sorted to make comparison with a
    // fixed list possible.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SearchHttp, GetReportsStatusBodyAndRedirects)
{
    // Proxy settings on the machine could otherwise send these loopback requests to a proxy. It is
    // set before the fake server starts and before the first request is made.
    vel::test::ScopedEnv noproxy("no_proxy", std::string("127.0.0.1,localhost"));
    FakeArchive fake(http_fixture());
    const auto o = quick_options();

    const auto meta = vel::http_get(fake.archive_url() + "/metadata/http", o);
    ASSERT_TRUE(meta.ok()) << meta.describe();
    EXPECT_EQ(meta.status, 200);
    EXPECT_NE(meta.body.find("\"identifier\": \"http\""), std::string::npos);
    EXPECT_NE(meta.header("content-type").value_or("").find("application/json"), std::string::npos);

    const auto missing = vel::http_get(fake.archive_url() + "/nothing", o);
    // A 404 is a complete answer: the transport worked, yet ok() is false. Callers that test
    // transport_ok() alone would take the error page for content.
    EXPECT_TRUE(missing.transport_ok());
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.describe(), "HTTP 404");

    const auto moved = vel::http_get(fake.archive_url() + "/moved/metadata/http", o);
    EXPECT_TRUE(moved.ok()) << moved.describe();
    EXPECT_EQ(moved.effective_url, fake.archive_url() + "/metadata/http");

    const auto capped = vel::http_get(fake.archive_url() + "/metadata/http", o, 20);
    EXPECT_EQ(capped.error, vel::HttpError::too_large);
    EXPECT_LE(capped.body.size(), 20u); // an announced length over the cap is refused before the body

    EXPECT_EQ(vel::http_get("file:///etc/passwd", o).error, vel::HttpError::bad_url);

    bool agent_seen = false;
    for (const auto& r : fake.requests())
        agent_seen = agent_seen || vel::string_field(r, "agent") == o.user_agent;
    EXPECT_TRUE(agent_seen);
}

TEST(SearchHttp, DownloadsReplaceTheTargetOnlyWhenComplete)
{
    vel::test::ScopedEnv noproxy("no_proxy", std::string("127.0.0.1,localhost"));
    FakeArchive fake(http_fixture());
    vel::test::TempDir dir;
    const auto o = quick_options();
    const fs::path target = dir / "t.mp3";
    // The target starts with known content, so a failed download that touched it would show up in
    // the comparison after each case.
    vel::test::write_text_file(target, "previous");
    const std::string base = fake.archive_url() + "/download/http/";
    // The arguments must match those in http_fixture, because this size is compared with what
    // ok.mp3 delivers.
    const auto size = fs::file_size(audio_dir() / tone(3, 440, "mp3"));

    struct Case {
        const char* name;
        std::uint64_t cap;
        vel::HttpError error;
        long status;
    };
    // Error and status are independent. A transfer that breaks off still has status 200 because
    // the headers had arrived, while err.mp3 transfers completely and so has no transport error,
    // just status 500.
    const Case failures[] = {
        {"cut.mp3", 1 << 20, vel::HttpError::incomplete, 200},
        {"big.mp3", 1 << 20, vel::HttpError::too_large, 200},   // no length announced: stopped at the cap
        {"ok.mp3", 1000, vel::HttpError::too_large, 200},       // announced length over the cap
        {"err.mp3", 1 << 20, vel::HttpError::none, 500},
        {"slow.mp3", 1 << 20, vel::HttpError::timeout, 200},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        const auto d = vel::http_download(base + c.name, target, c.cap, o);
        EXPECT_FALSE(d.ok());
        EXPECT_EQ(d.error, c.error) << d.describe();
        EXPECT_EQ(d.status, c.status);
        EXPECT_LE(d.bytes, c.cap);
        EXPECT_EQ(vel::test::read_text_file(target), "previous");
        EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"t.mp3"}); // no temporary file left
    }
    const auto d = vel::http_download(base + "ok.mp3", target, 1 << 20, o);
    ASSERT_TRUE(d.ok()) << d.describe();
    EXPECT_EQ(d.bytes, size);
    EXPECT_EQ(fs::file_size(target), size);
    EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"t.mp3"});
}

TEST(SearchHttp, RetriesTransientFailuresOnly)
{
    vel::test::ScopedEnv noproxy("no_proxy", std::string("127.0.0.1,localhost"));
    FakeArchive fake(http_fixture());
    vel::test::TempDir dir;
    const std::string base = fake.archive_url() + "/download/http/";
    std::vector<std::string> progress;
    const ProgressFn note = [&](const std::string& l) { progress.push_back(l); };
    // Three attempts in all, the first one included, which is why the progress line below reads
    // "2/3" for the first retry.
    const RetryPolicy policy{3, 50};

    const auto flaky = download_with_retries({base + "flaky.mp3", dir / "a.mp3", 1 << 20, "flaky"}, quick_options(), policy, note);
    EXPECT_TRUE(flaky.ok);
    EXPECT_EQ(flaky.attempts, 2);
    // The count is checked before the err.mp3 download runs, because that one writes its own retry
    // lines into the same list. It is an ASSERT since the next line indexes the list.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].rfind("download retry 2/3 after HTTP 500", 0), 0u) << progress[0];

    const auto err = download_with_retries({base + "err.mp3", dir / "b.mp3", 1 << 20, "err"}, quick_options(), policy, note);
    EXPECT_FALSE(err.ok);
    EXPECT_EQ(err.attempts, 3);

    // A body over the cap will not shrink by asking again.
    const auto big = download_with_retries({base + "big.mp3", dir / "c.mp3", 1 << 20, "big"}, quick_options(), policy, note);
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.attempts, 1);
    // Neither failed download may leave its target or a temporary file behind, so only the file
    // that succeeded remains.
    EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"a.mp3"});
}

TEST(SearchHttp, PoolRunsAtMostTwoDownloadsPerHost)
{
    vel::test::ScopedEnv noproxy("no_proxy", std::string("127.0.0.1,localhost"));
    Json cfg = http_fixture();
    cfg["download_delay_ms"] = 150; // long enough for downloads to overlap
    FakeArchive fake(cfg);
    vel::test::TempDir dir;
    // The counters live outside the pool's scope because the callbacks write to them until the
    // pool is gone. They are atomic since callbacks may run on the pool's threads.
    std::atomic<int> done{0}, ok{0};
    {
        // Four downloads at a time overall but two per host. With all six on one host, the smaller
        // limit has to win. The destructor must wait for everything submitted, since the counters
        // are read right after this scope.
        DownloadPool pool(quick_options(), RetryPolicy{1, 10}, 4, 2, {});
        for (int i = 0; i < 6; ++i) {
            const std::string url = fake.archive_url() + "/download/http/ok.mp3";
            pool.submit({url, dir / ("f" + std::to_string(i) + ".mp3"), 1 << 20, "f"}, [&](DownloadResult r) {
                ok += r.ok ? 1 : 0;
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(ok.load(), 6);
    // The server notes with each download how many are active. The peak must be exactly 2: more
    // would break the limit, and 1 would mean that the downloads never overlapped and the limit
    // was not tested.
    int peak = 0;
    for (const auto& r : fake.requests())
        if (vel::string_field(r, "event") == "download") peak = std::max(peak, vel::field(r, "active").get<int>());
    EXPECT_EQ(peak, 2);
}

TEST(SearchHttp, CallsFromManyThreadsAtOnce)
{
    vel::test::ScopedEnv noproxy("no_proxy", std::string("127.0.0.1,localhost"));
    FakeArchive fake(http_fixture());
    std::atomic<int> ok{0};
    std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k) {
                const auto r = vel::http_get(fake.archive_url() + "/metadata/http", quick_options());
                if (r.ok()) {
                    ++ok;
                } else {
                    // Several threads may fail at once and a vector is not made for that, so the
                    // push is locked. The read at the end needs no lock because all threads have
                    // been joined by then.
                    std::lock_guard lock(mutex);
                    errors.push_back(r.describe());
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 40) << (errors.empty() ? "" : errors.front());
}

// --- sources against the fake archive --------------------------------------

struct SourceHarness {
    Reporter reporter{false};
    SourceContext ctx;
    SourceHarness()
    {
        // The context points at this object's own reporter, so the harness must outlive the
        // sources that use it. A copy of the harness would still point at the original's reporter.
        ctx.reporter = &reporter;
        ctx.http = quick_options();
        // A short wait between attempts keeps the tests that force retries fast.
        ctx.backoff_ms = 20;
        ctx.max_bytes = 25ull << 20;
        ctx.min_duration = 10;
    }
};

TEST(SearchSources, CommonsFollowsContinuationAndWaitsOutMaxlag)
{
    vel::test::ScopedEnv noproxy("no_proxy", std::string("127.0.0.1,localhost"));
    const std::string ogg = tone(12, 500, "ogg");
    Json pages = Json::array();
    for (int i = 1; i <= 7; ++i)
        pages.push_back(commons_page(100 + i, "File:Piece " + std::to_string(i) + ".ogg", ogg, "CC BY 4.0", CC_BY));
    // Seven pages at three per answer come as 101 to 103, 104 to 106 and 107, so the source has to
    // continue twice and cope with a last page that is not full.
    FakeArchive fake(Json{{"commons", {{"page_size", 3}, {"maxlag_first", 2}, {"pages", pages}}}});
    SourceHarness h;
    CommonsSource source(fake.commons_url(), "piano", h.ctx);
    std::vector<std::string> ids;
    while (auto c = source.next()) ids.push_back(c->track_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"commons:101", "commons:102", "commons:103", "commons:104", "commons:105",
                                             "commons:106", "commons:107"}));
    EXPECT_TRUE(source.reached());
    EXPECT_TRUE(source.failure().empty());
    EXPECT_EQ(source.rows(), 7u);
    // Two lagged answers, then three pages; each page carries the previous page's offset.
    std::vector<std::string> queries;
    for (const auto& r : fake.requests())
        if (vel::string_field(r, "path") == "/w/api.php") queries.push_back(vel::string_field(r, "query"));
    ASSERT_EQ(queries.size(), 5u);
    // Index 2 is the first query that gets results. It carries no offset, so waiting out the lag
    // must repeat the same query and not move on.
    EXPECT_EQ(queries[2].find("gsroffset"), std::string::npos);
    EXPECT_NE(queries[3].find("gsroffset=3"), std::string::npos);
    EXPECT_NE(queries[4].find("gsroffset=6"), std::string::npos);
    for (const auto& q : queries) {
        EXPECT_NE(q.find("maxlag=5"), std::string::npos);
        EXPECT_NE(q.find("gsrsearch=filetype%3Aaudio%20piano"), std::string::npos);
        EXPECT_NE(q.find("gsrnamespace=6"), std::string::npos);
    }
}

TEST(SearchSources, ArchivePagesThroughResultsAndScreensItems)
{
    vel::test::ScopedEnv noproxy("no_proxy", std::string("127.0.0.1,localhost"));
    const std::string mp3 = tone(12, 600, "mp3");
    Json items = Json::array();
    // More items than one result page holds, so the source has to ask a second time; the count of
    // two search requests below depends on it.
    for (int i = 1; i <= 55; ++i) {
        const std::string lic = i == 3 ? CC_BY_NC : i == 4 ? CC_BY_ND : CC_BY_SA;
        items.push_back(ia_item("item" + std::to_string(i), "Item " + std::to_string(i), "Band", lic,
                                Json::array({ia_file("track.mp3", mp3)})));
    }
    FakeArchive fake(Json{{"archive", {{"items", items}}}});
    SourceHarness h;
    // The whole last path segment is compared, so item50 to item55 are not taken for item5.
    h.ctx.known = [](const Json& r) { return vel::string_field(r, "page_url").ends_with("/details/item5"); };
    ArchiveSource source(fake.archive_url(), "", h.ctx);
    std::vector<std::string> ids;
    while (auto c = source.next()) ids.push_back(c->track_id);
    EXPECT_EQ(ids.size(), 52u); // 55 minus NC, ND and the known one
    EXPECT_EQ(ids.front(), "ia:item1/track.mp3");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "ia:item5/track.mp3"), 0);
    // Rows counts what the search returned, including the three items that were screened out.
    EXPECT_EQ(source.rows(), 55u);
    EXPECT_EQ(fake.count_path_prefix("/advancedsearch.php"), 2);
    // Rejected and known items cost no metadata request.
    EXPECT_EQ(fake.count_path_prefix("/metadata/"), 52);
    for (const auto& r : fake.requests())
        if (vel::string_field(r, "path") == "/advancedsearch.php") {
            EXPECT_NE(vel::string_field(r, "query").find("mediatype%3Aaudio"), std::string::npos);
        }
}

TEST(SearchSources, FailingSearchesEndTheSourceWithAReason)
{
    vel::test::ScopedEnv noproxy("no_proxy", std::string("127.0.0.1,localhost"));
    // Each fault gets a new server, so the request count at the end starts from zero for each one.
    for (const char* fault : {"500", "invalid_json", "timeout"}) {
        SCOPED_TRACE(fault);
        FakeArchive fake(Json{{"stall_seconds", 4},
                              {"archive", {{"search_fault", fault}}},
                              {"commons", {{"search_fault", fault}, {"pages", Json::array()}}}});
        SourceHarness h;
        // This is the total number of attempts, not of extra ones: two requests mean one retry. It
        // is set before the sources are built from the context.
        h.ctx.attempts = 2;
        ArchiveSource ia(fake.archive_url(), "", h.ctx);
        CommonsSource commons(fake.commons_url(), "", h.ctx);
        EXPECT_FALSE(ia.next());
        EXPECT_FALSE(commons.next());
        // next() also returns nothing when a source simply runs out, so reached() and failure()
        // are what tell a failed search from a finished one.
        EXPECT_FALSE(ia.reached());
        EXPECT_FALSE(commons.reached());
        EXPECT_FALSE(ia.failure().empty());
        EXPECT_FALSE(commons.failure().empty());
        EXPECT_EQ(fake.count_path_prefix("/advancedsearch.php"), 2); // retried once
    }
}

} // namespace
