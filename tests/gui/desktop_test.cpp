// Which addresses the desktop seam opens: web pages and local files only.

#include "platform/desktop.h"
#include "support/fake_seams.h"

#include <gtest/gtest.h>

using namespace vel;

TEST(Desktop, OnlyWebPagesAndLocalFilesOpen)
{
    struct Case {
        const char* url;
        bool openable;
    };
    const Case cases[] = {
        {"https://archive.org/details/x", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG/Song Name.mp3", true}, // scheme in capitals, unencoded blank
        {"  https://example.org  ", true},
        {"file:///home/user/music/a.mp3", true},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.org", false},
        {"ftp://example.org/a.mp3", false},
        {"data:text/html,<b>x</b>", false},
        {"https://", false}, // no host
        {"/home/user/music/a.mp3", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_openable_url(QString::fromUtf8(c.url)), c.openable) << c.url;
        // The test double keeps the same rule.
        test::FakeDesktop fake;
        EXPECT_EQ(fake.open_url(QString::fromUtf8(c.url)), c.openable) << c.url;
        EXPECT_EQ(fake.requested_urls.size(), 1u);
        EXPECT_EQ(fake.opened_urls.size(), c.openable ? 1u : 0u);
    }
    // The real desktop refuses before asking the system.
    SystemDesktop desktop;
    EXPECT_FALSE(desktop.open_url(QStringLiteral("javascript:alert(1)")));
    EXPECT_FALSE(desktop.open_file(QStringLiteral("/no/such/file.mp3")));
}
