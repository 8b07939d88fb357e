// The main window as a user meets it: mouse gestures on the table, the
// filter box's own menu, how height and width are shared out, headings,
// Qt's own texts in German, the toolbar's single row, fitting bold rows,
// colours in a dark palette, the loading popup and the Next/Resume tips.

#include "frame_fixture.h"

#include "audio/playback_fixture.h"

#include "core/columns.h"
#include "core/curation_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "table/record_cache.h"
#include "table/track_model.h"
#include "tools/playlist_export.h"
#include "widgets/look.h"
#include "widgets/popups.h"
#include "widgets/tooltip.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOption>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTreeWidget>

#include <memory>
#include <string>

namespace vel::test {
namespace {

// Clicks with the timing a user gives them: through the window system, so
// that a second press within the double-click interval arrives as a double
// click, exactly as it does on a desktop.
class UserMouse {
public:
    explicit UserMouse(QWidget* widget) : widget_(widget) {}

    void click_at(const QPoint& pos, int ms_since_last_click)
    {
        QWindow* window = widget_->window()->windowHandle();
        const QPoint at = widget_->mapTo(widget_->window(), pos);
        // QTest keeps clicks apart by a double-click interval; a user does not.
        if (clicked_)
            QTest::lastMouseTimestamp -= QGuiApplication::styleHints()->mouseDoubleClickInterval();
        QTest::mousePress(window, Qt::LeftButton, {}, at, ms_since_last_click);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at, 1);
        clicked_ = true;
    }

private:
    QWidget* widget_;
    bool clicked_ = false;
};

QRect cell_rect(MusicLibraryApp& app, int row, const char* key)
{
    return app.table().view()->visualRect(app.table().model()->index(row, column_index(key)));
}

int row_of(MusicLibraryApp& app, const std::string& title)
{
    const RecordList& rows = app.table().visible_records();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (record_value(*rows[i], "title") == title) return static_cast<int>(i);
    return -1;
}

// The width a widget asks for, within its own limits.
int natural_width(const QWidget* widget)
{
    return widget->sizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize()).width();
}

std::vector<QWidget*> toolbar_widgets(MusicLibraryApp& w)
{
    std::vector<QWidget*> widgets;
    for (QObject* child : w.findChild<QWidget*>(QStringLiteral("toolbar"))->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible()) widgets.push_back(widget);
    return widgets;
}

class WindowTest : public FrameTest {
protected:
    // A working folder with the shipped logo, as the program has it.
    MusicLibraryApp& start_in(const std::string& language, const Json& catalog = small_catalog())
    {
        const fs::path root = dir / ("root_" + language);
        fs::create_directories(root / "assets");
        const fs::path logo = fs::path(qEnvironmentVariable("VELMORA_SOURCE_DIR").toStdString()) / "assets" /
                              "velmora_logo_64.png";
        fs::copy_file(logo, root / "assets" / "velmora_logo_64.png", fs::copy_options::overwrite_existing);
        make_root(root, catalog, language);
        return start_painted();
    }
};

// ---- the mark cell under quick clicks ----

TEST_F(WindowTest, QuickClicksOnTheMarkCellEachStepTheMark)
{
    MusicLibraryApp& app = start_in("en");
    const RecordPtr record = app.library().record_by_identity("t-2");
    UserMouse mouse(app.table().view()->viewport());
    const QPoint at = cell_rect(app, row_of(app, "Night Drive"), "curation_status").center();
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    ASSERT_GT(interval, 120) << "the clicks below would not be quick";
    // Three clicks 120 ms apart: favourite, reject, neutral — none lost to
    // the double click the second one makes, none counted twice.
    const char* expected[] = {"favorite", "reject", "neutral"};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        mouse.click_at(at, 120);
        ASSERT_TRUE(wait_until([&] { return app.curation_control().undo_stack().size() == i + 1; }, 5000))
            << "click " << i + 1 << " stepped nothing";
        EXPECT_EQ(curation_status(app.library().curation(), *record), expected[i]) << "after click " << i + 1;
    }
    QTest::qWait(50);
    EXPECT_EQ(app.curation_control().undo_stack().size(), 3u);
    EXPECT_EQ(curation_status(app.library().curation(), *record), "neutral");
    // A quick pair on the mark cell is two clicks there, not "play".
    EXPECT_FALSE(dialogs->shown("error", app.qtext("missing_audio"))) << dialogs->transcript();
}

// ---- the filter box's own menu ----

TEST_F(WindowTest, PasteFromTheFilterBoxMenuFiltersOnceAndTheMenuSpeaksGerman)
{
    MusicLibraryApp& app = start_in("de");
    QLineEdit* entry = app.table().filter_entry();
    QGuiApplication::clipboard()->setText(QStringLiteral("night"));
    QSignalSpy filtered(&app.table(), &TrackTable::visible_changed);
    std::unique_ptr<QMenu> menu(entry->createStandardContextMenu());
    // Qt's own entries, in the interface language.
    const auto entry_named = [&](const QString& text) -> QAction* {
        for (QAction* action : menu->actions())
            if (action->text().section(QLatin1Char('\t'), 0, 0) == text) return action;
        return nullptr;
    };
    QAction* paste = entry_named(QStringLiteral("Einf&ügen"));
    ASSERT_NE(paste, nullptr) << [&] {
        std::string texts;
        for (QAction* action : menu->actions()) texts += action->text().toStdString() + " | ";
        return texts;
    }();
    EXPECT_NE(entry_named(QStringLiteral("&Rückgängig")), nullptr);
    EXPECT_NE(entry_named(QStringLiteral("&Kopieren")), nullptr);
    paste->trigger();
    EXPECT_EQ(entry->text(), QStringLiteral("night"));
    ASSERT_EQ(app.table().visible_records().size(), 1u);
    EXPECT_EQ(record_value(*app.table().visible_records()[0], "title"), "Night Drive");
    EXPECT_EQ(filtered.count(), 1);
    // A key release afterwards (the pasting shortcut's) finds nothing new.
    QTest::keyRelease(entry, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(filtered.count(), 1);
    // Written once the shown table has drawn the rows.
    const auto stored = [] { return string_field(read_json_file(paths().settings).value_or(Json::object()), "search_filter"); };
    EXPECT_TRUE(wait_until([&] { return stored() == "night"; }, 5000)) << stored();
}

// ---- Qt's standard texts follow the language, also at run time ----

TEST_F(WindowTest, StandardButtonsSpeakTheInterfaceLanguageAndSwitchWithIt)
{
    MusicLibraryApp& app = start_in("de");
    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Ja"));
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text(), QStringLiteral("&Nein"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    app.ctx().set_language("en");
    QApplication::processEvents();
    // Open boxes are relabelled, new ones start in the new language.
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Yes"));
    QDialogButtonBox fresh(QDialogButtonBox::Cancel);
    EXPECT_EQ(fresh.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
    app.ctx().set_language("de");
    QApplication::processEvents();
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    // The window going away takes its translation along.
    main_window.reset();
    QApplication::processEvents();
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
}

// ---- height: table over details ----

TEST_F(WindowTest, GrowingAndShrinkingTheWindowSharesHeightFiveToOne)
{
    MusicLibraryApp& app = start_in("en");
    QSplitter* split = app.split_pane;
    const QList<int> before = split->sizes();
    ASSERT_EQ(before.size(), 2);
    app.resize(app.width(), app.height() + 240);
    QApplication::processEvents();
    const QList<int> grown = split->sizes();
    const int gained = grown[0] + grown[1] - before[0] - before[1];
    ASSERT_GT(gained, 200);
    EXPECT_NEAR(grown[1] - before[1], gained / 6, 1);
    EXPECT_NEAR(grown[0] - before[0], gained * 5 / 6, 1);
    app.resize(app.width(), app.height() - 120);
    QApplication::processEvents();
    const QList<int> shrunk = split->sizes();
    const int lost = grown[0] + grown[1] - shrunk[0] - shrunk[1];
    EXPECT_NEAR(grown[1] - shrunk[1], lost / 6, 1);
}

// ---- width: every column stretches, the user's widths are kept ----

TEST_F(WindowTest, EveryShownColumnTakesPartInFillingAWideTableAndOnlyUserWidthsAreSaved)
{
    MusicLibraryApp& app = start_in("en");
    QTableView* view = app.table().view();
    app.columns().apply_column_profile("compact"); // eleven columns, narrower than the table
    QApplication::processEvents();
    const int room = view->viewport()->width();
    int shown_total = 0, user_total = 0;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (view->isColumnHidden(c)) continue;
        shown_total += view->columnWidth(c);
        user_total += app.columns().user_width(c);
        // Each column, not only the last, is wider than the user made it.
        EXPECT_GT(view->columnWidth(c), app.columns().user_width(c)) << COLUMNS[std::size_t(c)].key;
    }
    ASSERT_LT(user_total, room);
    EXPECT_EQ(shown_total, room); // up to the right edge, no further
    const int mb = column_index("size_mb");
    EXPECT_LT(view->columnWidth(mb), 2 * 70 * room / user_total); // no 200-pixel MB column
    app.columns().save_column_state();
    const Json saved = read_json_file(paths().settings).value_or(Json::object())["column_widths"];
    EXPECT_EQ(saved["size_mb"], 70);
    EXPECT_EQ(saved["title"], 230);

    // A width the user gives a column is what it shows; the others fill the rest.
    const int title = column_index("title");
    view->setColumnWidth(title, 300);
    QApplication::processEvents();
    EXPECT_NEAR(view->columnWidth(title), 300, 1);
    shown_total = 0;
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (!view->isColumnHidden(c)) shown_total += view->columnWidth(c);
    EXPECT_EQ(shown_total, room);
    // A wider window: everything grows together again.
    app.resize(app.width() + 200, app.height());
    QApplication::processEvents();
    shown_total = 0;
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (!view->isColumnHidden(c)) shown_total += view->columnWidth(c);
    EXPECT_EQ(shown_total, view->viewport()->width());
    EXPECT_GT(view->columnWidth(title), 300);

    // Shown all again (wider than the table): the user widths, unstretched.
    app.columns().show_all_columns();
    QApplication::processEvents();
    EXPECT_EQ(view->columnWidth(mb), 70);
    EXPECT_EQ(view->columnWidth(column_index("creator")), 160);
}

// ---- headings ----

TEST_F(WindowTest, HeadingsEndInAnEllipsisWhenNarrowAndShowTheSortArrow)
{
    MusicLibraryApp& app = start_in("de");
    QHeaderView* header = app.table().view()->horizontalHeader();
    const int added = column_index("added_at");
    const QString label = app.table().model()->headerData(added, Qt::Horizontal).toString();
    ASSERT_EQ(label, QStringLiteral("Hinzugefuegt"));

    // What the program's style draws for a 50-pixel heading is the elided
    // text, not the whole text cut off at both ends.
    const auto draw = [&](QStyle* style, const QString& text) {
        QImage image(50, 24, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionHeader option;
        option.initFrom(header);
        option.rect = image.rect();
        option.text = text;
        option.textAlignment = Qt::AlignCenter;
        style->drawControl(QStyle::CE_HeaderLabel, &option, &painter, header);
        return image;
    };
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString elided = header->fontMetrics().elidedText(label, Qt::ElideRight, 50);
    ASSERT_TRUE(elided.endsWith(QChar(0x2026)));
    const QImage shown = draw(header->style(), label);
    EXPECT_EQ(shown, draw(fusion.get(), elided));
    EXPECT_NE(shown, draw(fusion.get(), label));

    // The arrow sits on the sorted column and turns with the direction.
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), column_index("title"));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    const int duration = column_index("duration");
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(duration) + 10, header->height() / 2));
    EXPECT_EQ(header->sortIndicatorSection(), duration);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(duration) + 10, header->height() / 2));
    EXPECT_EQ(app.table().sort_key(), "duration");
    EXPECT_TRUE(app.table().sort_reverse());
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

// ---- the toolbar's single row ----

TEST_F(WindowTest, ToolbarIsOneRowAtTheStartWidthInBothLanguagesAndWrapsOnlyWhenNarrower)
{
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        main_window.reset();
        MusicLibraryApp& w = start_in(language);
        ASSERT_EQ(w.width(), 1320);
        const std::vector<QWidget*> widgets = toolbar_widgets(w);
        ASSERT_GE(widgets.size(), 18u); // the logo and the seventeen of the frame
        const auto one_row = [&] {
            for (QWidget* widget : widgets) {
                if (widget->geometry().center().y() != widgets.front()->geometry().center().y()
                    && std::abs(widget->geometry().center().y() - widgets.front()->geometry().center().y()) > 1)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(one_row());
        // In order, not overlapping, inside the toolbar.
        for (std::size_t i = 1; i < widgets.size(); ++i)
            EXPECT_GT(widgets[i]->x(), widgets[i - 1]->geometry().right()) << widgets[i]->objectName().toStdString();
        EXPECT_LE(widgets.back()->geometry().right(), widgets.back()->parentWidget()->width() - 8);
        // The logo is as high as the row, not a second row's worth.
        EXPECT_LE(w.findChild<QWidget*>(QStringLiteral("toolbar"))->height(), 48);

        // Where there is room, nothing is squeezed: every text whole.
        w.resize(1600, w.height());
        QApplication::processEvents();
        EXPECT_TRUE(one_row());
        for (QWidget* widget : widgets) {
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                EXPECT_EQ(button->width(), natural_width(button)) << button->objectName().toStdString();
                EXPECT_TRUE(button->toolTip().isEmpty()) << button->objectName().toStdString();
            }
        }
        EXPECT_EQ(w.table().filter_entry()->width(), w.table().filter_entry()->sizeHint().width());

        // Really narrower: a second line, every widget at its full width.
        w.resize(w.minimumSize());
        QApplication::processEvents();
        EXPECT_FALSE(one_row());
        for (QWidget* widget : widgets)
            EXPECT_EQ(widget->width(), natural_width(widget)) << widget->objectName().toStdString();
        w.resize(1320, 780);
        QApplication::processEvents();
        EXPECT_TRUE(one_row());
        // A button that had to give up width says in full what it is.
        for (QWidget* widget : widgets)
            if (auto* button = qobject_cast<QPushButton*>(widget); button && button->width() < natural_width(button)) {
                EXPECT_EQ(button->toolTip(), button->text());
            }
    }
}

// ---- fitting columns ----

TEST_F(WindowTest, FittingMeasuresFavouriteAndRejectedRowsInTheirBoldFont)
{
    Json catalog = small_catalog();
    const std::string long_title = "Wide Wandering Waltz of the Whispering Willows";
    catalog["records"][0]["title"] = long_title;
    catalog["records"][0]["curation_status"] = "favorite";
    MusicLibraryApp& app = start_in("en", catalog);
    app.columns().autofit_columns({"title"});
    const int fitted = app.table().view()->columnWidth(column_index("title"));
    const int bold = QFontMetrics(curation_row_font()).horizontalAdvance(qs(long_title)) + 28;
    const int plain = QFontMetrics(app.table().view()->font()).horizontalAdvance(qs(long_title)) + 28;
    ASSERT_GT(bold, plain);
    EXPECT_EQ(fitted, bold);
    // What the row draws is the font measured.
    const int row = row_of(app, long_title);
    EXPECT_EQ(app.table().model()->data(app.table().model()->index(row, column_index("title")), Qt::FontRole).value<QFont>(),
              curation_row_font());
}

// ---- colours in both palettes ----

TEST(RowColours, EveryTextColourIsReadableOnEveryLicenceTintInBothPalettes)
{
    for (const bool dark : {false, true}) {
        const RowColors& colors = row_colors(dark);
        for (const QColor& background : colors.license_background) {
            for (const QColor& text : {colors.text, colors.favorite, colors.reject})
                EXPECT_GE(contrast_ratio(text, background), 4.5)
                    << (dark ? "dark: " : "light: ") << text.name().toStdString() << " on "
                    << background.name().toStdString();
        }
    }
    // The measure itself: black on white is 21, a colour on itself 1.
    EXPECT_NEAR(contrast_ratio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
}

TEST_F(WindowTest, ADarkPaletteGivesDarkTintsUnderLightTextAndBackAgain)
{
    MusicLibraryApp& app = start_in("en");
    QTableView* view = app.table().view();
    const QPalette light = QApplication::palette();
    ASSERT_FALSE(is_dark_palette(light));
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    QApplication::processEvents();
    const int row = row_of(app, "Morning Rain"); // CC0: the safe tint
    const QModelIndex cell = app.table().model()->index(row, column_index("creator"));
    EXPECT_EQ(app.table().model()->data(cell, Qt::BackgroundRole).value<QBrush>().color(), row_colors(true).license_background[0]);
    EXPECT_EQ(app.table().model()->data(cell, Qt::ForegroundRole).value<QBrush>().color(), row_colors(true).text);
    // On the screen: the row's tint as drawn, away from the selection.
    view->clearSelection();
    const QImage drawn = view->viewport()->grab().toImage();
    const QRect rect = view->visualRect(cell);
    EXPECT_EQ(QColor(drawn.pixel(rect.right() - 2, rect.center().y())), row_colors(true).license_background[0]);
    QApplication::setPalette(light);
    QApplication::processEvents();
    EXPECT_EQ(app.table().model()->data(cell, Qt::BackgroundRole).value<QBrush>().color(), row_colors(false).license_background[0]);
}

// ---- focus frame ----

TEST_F(WindowTest, RowWiseTablesDrawNoFocusFrameAroundOneCell)
{
    MusicLibraryApp& app = start_in("en");
    const auto focus_frame_pixels = [](QAbstractItemView* view) {
        QImage image(60, 24, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionFocusRect option;
        option.initFrom(view);
        option.rect = image.rect().adjusted(2, 2, -2, -2);
        option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
        view->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, view);
        painter.end();
        int changed = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) changed += image.pixel(x, y) != qRgb(255, 255, 255);
        return changed;
    };
    EXPECT_EQ(focus_frame_pixels(app.table().view()), 0);
    // A list that selects single items keeps it.
    QListView list;
    list.setSelectionBehavior(QAbstractItemView::SelectItems);
    EXPECT_GT(focus_frame_pixels(&list), 0);
}

// ---- loading popup ----

// Table cells skip Fusion's measuring of their text: every part of a cell
// must still sit exactly where Fusion puts it.
TEST(FrameStyleCells, ThePartsOfACellSitWhereFusionPutsThem)
{
    install_frame_style();
    QStyle* frame = QApplication::style();
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    // Tables let the text take the whole cell, which is what the shortcut
    // rests on.
    struct View : QTableView {
        using QTableView::initViewItemOption;
    } view;
    QStyleOptionViewItem made;
    view.initViewItemOption(&made);
    EXPECT_TRUE(made.showDecorationSelected);

    const QString texts[] = {QString(), QStringLiteral("Morning Rain"), QStringLiteral("Straße Σκιά 夜明け"),
                             QString(300, QLatin1Char('w'))};
    const QRect cells[] = {{0, 0, 100, 22}, {37, 110, 5, 22}, {10, 5, 400, 30}};
    const Qt::Alignment aligns[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter, Qt::AlignCenter};
    const QStyleOptionViewItem::Position places[] = {QStyleOptionViewItem::Left, QStyleOptionViewItem::Right,
                                                     QStyleOptionViewItem::Top};
    const QStyle::SubElement parts[] = {QStyle::SE_ItemViewItemCheckIndicator, QStyle::SE_ItemViewItemDecoration,
                                        QStyle::SE_ItemViewItemFocusRect};
    int padding = -1;
    for (const bool whole_cell : {true, false}) {
        for (const QString& text : texts) {
            for (const QRect& cell : cells) {
                for (const Qt::Alignment align : aligns) {
                    for (const auto place : places) {
                        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
                            QStyleOptionViewItem option = made;
                            option.rect = cell;
                            option.text = text;
                            option.features = text.isEmpty() ? QStyleOptionViewItem::None : QStyleOptionViewItem::HasDisplay;
                            option.displayAlignment = align;
                            option.decorationAlignment = align;
                            option.decorationPosition = place;
                            option.direction = direction;
                            option.showDecorationSelected = whole_cell;
                            const std::string where = text.left(20).toStdString() + " in " + std::to_string(cell.x()) +
                                                      "," + std::to_string(cell.width()) + " align " +
                                                      std::to_string(int(align)) + " place " + std::to_string(int(place)) +
                                                      " rtl " + std::to_string(direction == Qt::RightToLeft) +
                                                      " whole " + std::to_string(whole_cell);
                            for (const auto part : parts)
                                EXPECT_EQ(frame->subElementRect(part, &option, &view),
                                          fusion->subElementRect(part, &option, &view))
                                    << where << " part " << int(part);
                            // The text keeps the same few pixels from both edges.
                            const QRect ours = frame->subElementRect(QStyle::SE_ItemViewItemText, &option, &view);
                            const QRect theirs = fusion->subElementRect(QStyle::SE_ItemViewItemText, &option, &view);
                            if (padding < 0) padding = ours.left() - theirs.left();
                            EXPECT_EQ(ours, theirs.adjusted(padding, 0, -padding, 0)) << where;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(padding, 0);
}

TEST(LoadingPopup, AShortStartShowsNoWindowALongOneShowsADrawnOne)
{
    QWidget main;
    main.resize(800, 600);
    main.show();
    QPointer<BusyPopup> quick = show_loading_popup(&main, QStringLiteral("Loading..."));
    EXPECT_FALSE(quick->isVisible());
    quick->close();
    QTest::qWait(LOADING_POPUP_DELAY_MS + 100);
    EXPECT_TRUE(quick.isNull()); // closed unseen and gone, its timer with it

    QPointer<BusyPopup> slow = show_loading_popup(&main, QStringLiteral("Loading..."));
    QTest::qWait(LOADING_POPUP_DELAY_MS / 2);
    EXPECT_FALSE(slow->isVisible());
    ASSERT_TRUE(wait_until([&] { return slow->isVisible(); }, 5000));
    EXPECT_TRUE(slow->windowHandle()->isExposed());
    EXPECT_GT(slow->bar()->paints(), 0);
    slow->close();
}

// ---- the playlist dialog ----

TEST_F(WindowTest, PlaylistDialogIsWideEnoughForItsTitle)
{
    MusicLibraryApp& app = start_in("de");
    QWidget* dialog = export_playlist_dialog(app.ctx(), app.table());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_GE(dialog->width(), 280);
    EXPECT_GE(dialog->width(), dialog->fontMetrics().horizontalAdvance(dialog->windowTitle()) + 100);
    dialog->close();
}

} // namespace
} // namespace vel::test

// ---- with real tracks: the double click plays, the Weiter buttons differ ----

namespace vel::testing {
namespace {

class WindowPlayTest : public PlaybackTest {
protected:
    QString tip_of(QWidget* widget)
    {
        ToolTip* tip = widget->findChild<ToolTip*>();
        EXPECT_NE(tip, nullptr) << widget->objectName().toStdString();
        if (!tip) return {};
        QEnterEvent enter(QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), widget->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(widget, &enter);
        return tip->text();
    }
};

TEST_F(WindowPlayTest, DoubleClickingARowPlaysItButNotOnALinkOrTheMarkCell)
{
    start(default_catalog());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    QWidget* viewport = app->table().view()->viewport();
    // Through the window system, as a desktop delivers it: press, release,
    // and the second press as a double click.
    const auto double_click = [&](const QPoint& pos) {
        QTest::mouseDClick(app->windowHandle(), Qt::LeftButton, {}, viewport->mapTo(app.get(), pos));
    };
    const int row = row_of("C Evening");
    double_click(app->table().view()->visualRect(app->table().model()->index(row, column_index("title"))).center());
    ASSERT_TRUE(wait_until([&] { return playing_title() == "C Evening"; }, 5000)) << dialogs->transcript();
    EXPECT_EQ(running_file(), (root / "assets/music_cache/tracks/c.wav").string());
    EXPECT_EQ(app->table().selected_record(), app->table().visible_records()[std::size_t(row)]);

    // On "Local >>" the first click opened the file; the pair plays nothing else.
    const QModelIndex local = app->table().model()->index(row_of("A Morning"), column_index("local_path"));
    app->table().view()->scrollTo(local);
    QApplication::processEvents();
    double_click(app->table().view()->visualRect(local).center());
    QTest::qWait(100);
    EXPECT_EQ(playing_title(), "C Evening");
    ASSERT_FALSE(desktop->opened_urls.empty());
    EXPECT_TRUE(desktop->opened_urls.back().endsWith(QStringLiteral("a.wav")));
}

TEST_F(WindowPlayTest, NextAndResumeTellThemselvesApartInGerman)
{
    start(default_catalog());
    app->ctx().set_language("de");
    QApplication::processEvents();
    QPushButton* next = test::find_button(*app, "next_button");
    QPushButton* pause = playback().pause_button();
    select("A Morning");
    playback().play_selected();
    ASSERT_EQ(playing_title(), "A Morning");
    playback().pause_resume_audio();
    ASSERT_TRUE(playback().is_paused());
    // Both read "Weiter" now ...
    EXPECT_EQ(next->text(), QStringLiteral("Weiter"));
    EXPECT_EQ(pause->text(), QStringLiteral("Weiter"));
    // ... but say what they do.
    EXPECT_EQ(tip_of(next), QStringLiteral("Nächster Titel"));
    EXPECT_EQ(tip_of(pause), QStringLiteral("Fortsetzen\nWiedergabe pausiert"));
    EXPECT_EQ(tip_of(test::find_button(*app, "previous_button")), QStringLiteral("Vorheriger Titel"));
    playback().pause_resume_audio();
    EXPECT_TRUE(tip_of(pause).isEmpty()); // "Pause" says it all
    app->ctx().set_language("en");
    EXPECT_EQ(tip_of(next), QStringLiteral("Next track"));
    playback().stop_audio();
}

} // namespace
} // namespace vel::testing
