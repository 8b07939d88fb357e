// Keyboard access to the menus: every cascade and entry gets an Alt letter
// that no other entry of its menu has, in German and in English; the texts
// stay the message texts; Alt and the letter really open the menu.

#include "frame_fixture.h"

#include "app/menu_bar.h"
#include "core/settings.h"
#include "core/text.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <map>
#include <set>

using namespace vel;
using namespace vel::test;

namespace {

// The key Alt combines with for an entry text (0 when it has none), as
// QMenuBar and QMenu match it.
int mnemonic_key(const QString& text)
{
    const QKeySequence sequence = QKeySequence::mnemonic(text);
    return sequence.isEmpty() ? 0 : sequence[0].key();
}

QString label_of(const QAction* action)
{
    const QString text = action->text();
    return text.left(text.indexOf(QLatin1Char('\t')));
}

// Every entry of one menu has a key no other entry has, and an entry left
// without one has no letter that is still free.
void expect_distinct_and_maximal(const QList<QAction*>& actions, const std::string& where)
{
    std::map<int, QString> owners;
    std::vector<const QAction*> without;
    for (const QAction* action : actions) {
        if (action->isSeparator())
            continue;
        const int key = mnemonic_key(label_of(action));
        if (key == 0) {
            without.push_back(action);
            continue;
        }
        const auto [it, fresh] = owners.emplace(key, action->text());
        EXPECT_TRUE(fresh) << where << ": \"" << ss(action->text()) << "\" and \"" << ss(it->second)
                           << "\" share a letter";
    }
    for (const QAction* action : without) {
        for (const QChar c : without_mnemonic(label_of(action))) {
            if (c.isLetterOrNumber()) {
                EXPECT_TRUE(owners.count(mnemonic_key(QStringLiteral("&") + c)))
                    << where << ": \"" << ss(action->text()) << "\" has no letter though " << ss(QString(c))
                    << " is free";
            }
        }
    }
}

class MenuMnemonicTest : public FrameTest, public ::testing::WithParamInterface<const char*> {};

TEST(MnemonicChoice, LettersAreDistinctPreferWordStartsAndMoveToMakeRoom)
{
    struct Case {
        std::vector<QString> labels;
        std::vector<int> positions;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("Datei"), QStringLiteral("Audio"), QStringLiteral("Bearbeiten")}, {0, 0, 0}},
        // A taken first letter: the next free letter, case-insensitive.
        {{QStringLiteral("Spalten"), QStringLiteral("Sprache"), QStringLiteral("Statistik")}, {0, 1, 1}},
        {{QStringLiteral("Edit"), QStringLiteral("export")}, {0, 1}},
        // Word starts before inner letters.
        {{QStringLiteral("Open"), QStringLiteral("Open local file")}, {0, 5}},
        // An earlier entry gives up its letter for one that has no other.
        {{QStringLiteral("ab"), QStringLiteral("a")}, {1, 0}},
        {{QStringLiteral("xa"), QStringLiteral("xb"), QStringLiteral("x")}, {1, 1, 0}},
        // Nothing left, nothing to mark.
        {{QStringLiteral("a"), QStringLiteral("A")}, {0, -1}},
        {{QStringLiteral("..."), QStringLiteral("- 2")}, {-1, 2}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        QStringList shown;
        for (const QString& label : c.labels)
            shown << label;
        EXPECT_EQ(choose_mnemonics(c.labels), c.positions) << ss(shown.join(QStringLiteral(" | ")));
    }
}

TEST(MnemonicChoice, LiteralAmpersandsAreEscapedAndComeBack)
{
    const QString label = QStringLiteral("Rock & Roll");
    EXPECT_EQ(with_mnemonic(label, 0), QStringLiteral("&Rock && Roll"));
    EXPECT_EQ(with_mnemonic(label, 7), QStringLiteral("Rock && &Roll"));
    EXPECT_EQ(with_mnemonic(label, -1), QStringLiteral("Rock && Roll"));
    for (int position : {-1, 0, 7})
        EXPECT_EQ(without_mnemonic(with_mnemonic(label, position)), label);
    EXPECT_EQ(mnemonic_key(with_mnemonic(label, 7)), int(Qt::Key_R));
    EXPECT_EQ(mnemonic_key(with_mnemonic(label, -1)), 0); // "&&" is no mnemonic
    // Whatever the choice, "&" itself is never one.
    const std::vector<int> positions = choose_mnemonics({QStringLiteral("&"), label});
    EXPECT_EQ(positions, (std::vector<int>{-1, 0}));
}

TEST_P(MenuMnemonicTest, EveryMenuHasDistinctLettersAndTheTextsStay)
{
    const std::string language = GetParam();
    make_root(dir / "root", small_catalog(), language);
    // A saved profile whose name holds an "&".
    Json settings{{"language", language}, {"ui_schema_version", UI_SCHEMA_VERSION},
                  {"custom_column_profiles", {{"Rock & Roll", Json::array({"title", "creator"})}}}};
    write_text_file(paths().settings, dump_json(settings));
    MusicLibraryApp& app = start();
    MenuBar& menus = app.menu_bar();

    expect_distinct_and_maximal(menus.bar()->actions(), "menu bar");
    for (const QAction* cascade : menus.bar()->actions())
        EXPECT_NE(mnemonic_key(cascade->text()), 0) << ss(cascade->text());

    std::set<std::string> seen;
    for (const char* key : {"file", "audio", "edit", "internet", "tools", "stats", "columns", "column_profiles",
                            "language", "help"}) {
        QMenu* menu = menus.menu(key);
        ASSERT_NE(menu, nullptr) << key;
        seen.insert(key);
        expect_distinct_and_maximal(menu->actions(), language + " " + key);
    }
    // Short menus: every entry has its letter.
    for (const char* key : {"file", "audio", "edit", "internet", "stats", "column_profiles", "language", "help"}) {
        for (const QAction* action : menus.menu(key)->actions()) {
            if (!action->isSeparator()) {
                EXPECT_NE(mnemonic_key(label_of(action)), 0) << language << " " << key << ": " << ss(action->text());
            }
        }
    }
    // No other menu in the bar escaped the check.
    for (const QMenu* menu : menus.bar()->findChildren<QMenu*>())
        EXPECT_TRUE(seen.count(ss(menu->objectName()))) << ss(menu->objectName());

    // The texts are the message texts; the shown accelerators stay after the tab.
    EXPECT_EQ(without_mnemonic(menus.action("reload")->text()), app.qtext("reload") + QStringLiteral("\tF5"));
    EXPECT_EQ(without_mnemonic(menus.action("play")->text()), app.qtext("play") + QStringLiteral("\tEnter"));
    EXPECT_EQ(without_mnemonic(menus.action("pause")->text()), app.qtext("pause") + QStringLiteral("\tSpace"));
    EXPECT_EQ(without_mnemonic(menus.menu("file")->title()), app.qtext("file"));
    QAction* rock = menus.action("profile:Rock & Roll");
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(without_mnemonic(rock->text()), QStringLiteral("Rock & Roll"));
    EXPECT_NE(mnemonic_key(rock->text()), int(Qt::Key_Ampersand));

    // A rebuild (language switch, saved profile) marks the new bar the same way.
    const QString file_title = menus.menu("file")->title();
    app.rebuild_menus();
    EXPECT_EQ(menus.menu("file")->title(), file_title);
}

TEST_P(MenuMnemonicTest, AltAndTheLetterOpenEveryCascade)
{
    const std::string language = GetParam();
    make_root(dir / "root", small_catalog(), language);
    MusicLibraryApp& app = start_shown();
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    MenuBar& menus = app.menu_bar();

    for (QAction* cascade : menus.bar()->actions()) {
        QMenu* menu = cascade->menu();
        ASSERT_NE(menu, nullptr);
        // A closed popup leaves no active window on this platform.
        app.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
        const int key = mnemonic_key(cascade->text());
        QTest::keyClick(&app, Qt::Key(key), Qt::AltModifier);
        EXPECT_TRUE(wait_until([&] { return menu->isVisible(); }, 2000))
            << language << ": Alt+" << ss(QKeySequence(key).toString()) << " did not open " << ss(menu->title());
        // Escape closes the menu, a second one leaves the bar's keyboard mode.
        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_TRUE(wait_until([&] { return !menu->isVisible(); }, 2000));
        if (menus.bar()->activeAction())
            QTest::keyClick(menus.bar(), Qt::Key_Escape);
    }

    // Through the keyboard alone: the Language cascade, then the entry's letter.
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    QMenu* language_menu = menus.menu("language");
    QTest::keyClick(&app, Qt::Key(mnemonic_key(language_menu->title())), Qt::AltModifier);
    ASSERT_TRUE(wait_until([&] { return language_menu->isVisible(); }, 2000));
    const std::string other = language == "de" ? "en" : "de";
    QAction* entry = menus.action("language:" + other);
    QTest::keyClick(language_menu, Qt::Key(mnemonic_key(label_of(entry))));
    EXPECT_TRUE(wait_until([&] { return app.lang() == other; }, 3000)) << language << " -> " << other;
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, MenuMnemonicTest, ::testing::Values("de", "en"));

} // namespace
