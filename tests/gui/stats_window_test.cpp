// The statistics window: scopes, the four tables, the charts on screen and
// the PNG export read back pixel by pixel.

#include "frame_fixture.h"

#include "app/menu_bar.h"
#include "core/chart_data.h"
#include "core/messages.h"
#include "core/text.h"
#include "table/track_table.h"
#include "tools/charts/chart_canvas.h"
#include "tools/charts/chart_export.h"
#include "tools/charts/chart_painter.h"
#include "tools/charts/charts_tab.h"
#include "tools/stats/stats_feature.h"
#include "tools/stats/stats_window.h"

#include <QAction>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <cmath>
#include <set>

namespace vel::test {
namespace {

// make_record may supply a duration of its own, so the key is erased first. With std::nullopt the
// record then has no "duration" key at all, which is different from null or 0: the completeness
// table counts such a track as missing, and the numeric table leaves it out.
Json stats_record(const std::string& id, const std::string& title, const std::string& license, std::optional<double> duration)
{
    Json record = make_record(id, title, "Ada", license);
    record.erase("duration");
    if (duration) record["duration"] = *duration;
    return record;
}

// Six tracks: two of each licence light, one without duration.
Json stats_catalog()
{
    // The figures expected further down are worked out from this list. The durations 100, 200, 30,
    // 60 and 150 add up to 540, s-4 has none, and the licences come in pairs per risk level, with
    // the empty and the custom text both landing on red. Changing one value here means
    // recalculating those tests.
    std::vector<Json> records = {
        stats_record("s-1", "Alpha", "CC0", 100), stats_record("s-2", "Bravo", "CC0", 200),
        stats_record("s-3", "Charlie", "CC BY 4.0", 30), stats_record("s-4", "Delta", "CC BY 4.0", std::nullopt),
        stats_record("s-5", "Echo", "", 60), stats_record("s-6", "Foxtrot", "Custom", 150),
    };
    // Only s-1 has a size and keywords. That makes the total 1.50 MB and gives "calm" a rate of 1
    // in 6, or 16.7%.
    records[0]["size_mb"] = 1.5;
    records[0]["keywords"] = Json::array({"calm", "loop"});
    // The flag is true on one track, false on another and absent from the other four, so that
    // false and absent are both present in the data.
    records[1]["explicit_loop"] = true;
    records[2]["explicit_loop"] = false;
    // An empty text is a key without content. The completeness table must count it as missing,
    // just like an absent key.
    records[3]["music_direction"] = "";
    return catalog_of(records);
}

// The literals are decoded as UTF-8 so that expected headings with umlauts compare equal to the
// widget texts.
QStringList strings(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts) list << QString::fromUtf8(text);
    return list;
}

// Reads the cells from top to bottom as the tree holds them, so a comparison with the result
// checks the row order as well as the texts.
QStringList column_texts(QTreeWidget* tree, int column)
{
    QStringList cells;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) cells << tree->topLevelItem(i)->text(column);
    return cells;
}

// Returns the first top-level row whose column 0 equals the text, or nullptr. Callers assert on
// the result before reading cells, or expect nullptr to show that a field is not listed.
QTreeWidgetItem* row_with(QTreeWidget* tree, const QString& first)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == first) return tree->topLevelItem(i);
    }
    return nullptr;
}

// The point is rounded to the nearest pixel and the alpha byte is masked off, leaving 0xRRGGBB to
// compare with a ChartColor. The point must lie inside the image.
ChartColor rgb_at(const QImage& image, QPointF at)
{
    return ChartColor(image.pixel(at.toPoint()) & 0xffffffu);
}

// A point well inside slice i of a pie in `box`.
QPointF inside_slice(const PieBox& box, const PieSlice& slice)
{
    // Half the span past the start is the middle of the slice. A slice that starts at 90 with a
    // span of -120 gives 90 - 60 = 30 degrees, which is right of and above the centre.
    const double angle = (slice.start + slice.span / 2) * M_PI / 180.0;
    // At 60% of the radius the point keeps clear of both the rim and the crowded centre, where
    // smoothed edges would mix colours.
    const double r = box.side / 2.0 * 0.6;
    const QPointF centre(box.left + box.side / 2.0, box.top + box.side / 2.0);
    // The sine is subtracted because angles grow counter-clockwise while image y grows downwards.
    return {centre.x() + r * std::cos(angle), centre.y() - r * std::sin(angle)};
}

// Opens the program on the six-track catalog and hands out statistics windows whose figures have
// arrived. A test calls open_app first, then open_stats, which goes through ready_window; plan
// looks up one chart in the result.
class StatsWindowTest : public FrameTest {
protected:
    // The catalog has to be on disk before the program starts, since it is loaded from there.
    // German is the default, so tests that compare English texts pass "en".
    MusicLibraryApp& open_app(const std::string& language = "de")
    {
        make_root(dir / "root", stats_catalog(), language);
        return start_shown();
    }

    // The figures are counted in the background, so the window exists before it has numbers. This
    // polls for up to ten seconds. The checks are EXPECT because a gtest ASSERT cannot be used in
    // a function that returns a value; after a timeout the window is still returned, with the
    // failure recorded.
    StatsWindow* ready_window(StatsWindow* window)
    {
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        EXPECT_TRUE(wait_until([&] { return window->is_ready(); }, 10000)) << "figures never arrived";
        return window;
    }

    // Opens a further window on every call and leaves earlier ones open. When show_stats gives
    // nullptr the test is marked as failed, so the cases with nothing to show call show_stats
    // directly.
    StatsWindow* open_stats(MusicLibraryApp& app, const std::string& scope)
    {
        return ready_window(show_stats(app.ctx(), app.table(), scope));
    }

    // The pointer refers to an element of chart_plans(), so use it only while that window exists.
    // An unknown key gives nullptr.
    const ChartPlan* plan(StatsWindow* window, const std::string& key)
    {
        for (const auto& chart : window->chart_plans()) {
            if (chart.key == key) return &chart;
        }
        return nullptr;
    }
};

TEST_F(StatsWindowTest, ToolbarAndMenuOpenAWindowOfItsOwnWithFiveTabs)
{
    MusicLibraryApp& app = open_app();
    QPushButton* button = find_button(app, "stats_button");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    for (const char* op : {"show_stats:all", "show_stats:visible", "show_stats:selected"})
        EXPECT_TRUE(app.ctx().has_operation(op)) << op;

    button->click();
    // The window is found as a child of the main window, yet isWindow() below must still be true:
    // it has a parent but a frame of its own.
    QList<StatsWindow*> windows = app.findChildren<StatsWindow*>();
    ASSERT_EQ(windows.size(), 1);
    StatsWindow* window = ready_window(windows[0]);
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - Statistik"));
    EXPECT_EQ(window->size(), QSize(1040, 700));
    EXPECT_EQ(window->record_count(), 6u);
    QStringList tabs;
    for (int i = 0; i < window->notebook()->count(); ++i) tabs << window->notebook()->tabText(i);
    EXPECT_EQ(tabs, (strings({"Übersicht", "Numerisch", "Häufigkeiten", "Vollständigkeit", "Grafiken"})));

    // Another one opens beside it, from the Statistics menu.
    for (const char* entry : {"stats_all", "stats_visible", "stats_selected"}) {
        QAction* action = app.menu_bar().action(entry);
        ASSERT_NE(action, nullptr) << entry;
        EXPECT_TRUE(action->isEnabled()) << entry;
    }
    app.menu_bar().action("stats_visible")->trigger();
    // The count of two shows that the menu opened a new window and did not reuse or replace the
    // one from the toolbar.
    EXPECT_EQ(app.findChildren<StatsWindow*>().size(), 2);
}

TEST_F(StatsWindowTest, ScopesTakeAllVisibleOrSelectedRecords)
{
    MusicLibraryApp& app = open_app();
    TrackTable& table = app.table();
    // Setting the text and then calling the handler applies the filter at once. "CC BY" leaves s-3
    // and s-4.
    table.filter_entry()->setText(QStringLiteral("CC BY"));
    table.on_search_filter_changed();
    ASSERT_EQ(table.visible_records().size(), 2u);

    // The filter is still on here, so six records prove that "all" takes the whole catalog and not
    // just the rows shown.
    EXPECT_EQ(open_stats(app, "all")->record_count(), 6u);
    EXPECT_EQ(open_stats(app, "visible")->record_count(), 2u);

    // Nothing selected: the visible records, said in the status line.
    app.set_status(QStringLiteral("before"));
    EXPECT_EQ(open_stats(app, "selected")->record_count(), 2u);
    EXPECT_EQ(app.status_text(), QStringLiteral("Keine Zeilen ausgewaehlt; ich nehme die sichtbaren Titel."));

    // A real selection wins over the visible rows. The status must then stay "before", because the
    // notice belongs to the fallback alone.
    table.select_row_only(1);
    app.set_status(QStringLiteral("before"));
    StatsWindow* one = open_stats(app, "selected");
    EXPECT_EQ(one->record_count(), 1u);
    EXPECT_EQ(app.status_text(), QStringLiteral("before"));
    // The first overview row is the track total, so the table counted the same single record as
    // record_count().
    EXPECT_EQ(column_texts(one->table("overview"), 1).first(), QStringLiteral("1"));

    // An empty filter result opens nothing.
    const int before = int(app.findChildren<StatsWindow*>().size());
    table.filter_entry()->setText(QStringLiteral("no such track anywhere"));
    table.on_search_filter_changed();
    ASSERT_TRUE(table.visible_records().empty());
    app.set_status(QStringLiteral("before"));
    EXPECT_EQ(show_stats(app.ctx(), table, "visible"), nullptr);
    // With no selection this falls back to the visible records, which are empty too. The call must
    // return before the fallback notice is written, which the unchanged status below confirms.
    EXPECT_EQ(show_stats(app.ctx(), table, "selected"), nullptr);
    EXPECT_EQ(app.status_text(), QStringLiteral("before"));
    EXPECT_EQ(int(app.findChildren<StatsWindow*>().size()), before);
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();
}

TEST_F(StatsWindowTest, TablesShowTheFiguresWithHeadingsWidthsAndAlignment)
{
    MusicLibraryApp& app = open_app("en");
    StatsWindow* window = open_stats(app, "all");
    ASSERT_NE(window, nullptr);

    QTreeWidget* overview = window->table("overview");
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->headerItem()->text(0), QStringLiteral("Metric"));
    EXPECT_EQ(overview->headerItem()->text(1), QStringLiteral("Value"));
    EXPECT_EQ(column_texts(overview, 0), (strings({"Tracks total", "Total minutes", "Total MB", "Sources", "Licenses",
                                                      "Genres", "Longest track s", "Median duration s"})));
    // 540 s; licences CC0, CC BY 4.0, Custom; median of 0, 30, 60, 100, 150, 200.
    EXPECT_EQ(column_texts(overview, 1), (strings({"6", "9.0", "1.50", "1", "3", "0", "200.0", "80.0"})));
    // textAlignment also carries vertical bits, so the value is masked before it is compared with
    // a horizontal flag.
    EXPECT_EQ(overview->topLevelItem(0)->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(overview->topLevelItem(0)->textAlignment(0) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(overview->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(overview->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    QTreeWidget* numeric = window->table("numeric");
    QTreeWidgetItem* duration = row_with(numeric, QStringLiteral("duration"));
    ASSERT_NE(duration, nullptr);
    QStringList cells;
    for (int c = 0; c < 7; ++c) cells << duration->text(c);
    // After the field name come count, minimum, median, mean, maximum and sum. Only the five
    // tracks with a duration count here: the median of 30, 60, 100, 150, 200 is 100 and the mean
    // is 540 / 5 = 108. The overview above counts the sixth track as 0 and so gets (60 + 100) / 2
    // = 80.
    EXPECT_EQ(cells, (strings({"duration", "5", "30.0", "100.0", "108.0", "200.0", "540.000"})));
    QTreeWidgetItem* bit_rate = row_with(numeric, QStringLiteral("bit_rate"));
    ASSERT_NE(bit_rate, nullptr);
    EXPECT_EQ(bit_rate->text(1), QStringLiteral("0"));
    // A numeric field without values keeps its row with count 0, but its statistics stay blank so
    // that they cannot be read as a measured 0.
    EXPECT_TRUE(bit_rate->text(2).isEmpty());
    EXPECT_EQ(numeric->headerItem()->text(4), QStringLiteral("Mean"));

    QTreeWidget* complete = window->table("completeness");
    QTreeWidgetItem* direction = row_with(complete, QStringLiteral("music_direction"));
    ASSERT_NE(direction, nullptr);
    // Column 1 counts filled records and column 2 the missing ones. The empty text in s-4 is among
    // the six missing.
    EXPECT_EQ(direction->text(1), QStringLiteral("0"));
    EXPECT_EQ(direction->text(2), QStringLiteral("6"));
    QTreeWidgetItem* durations = row_with(complete, QStringLiteral("duration"));
    ASSERT_NE(durations, nullptr);
    // Five of the six tracks have a duration: 5 / 6 = 83.3%.
    EXPECT_EQ(durations->text(3), QStringLiteral("83.3%"));
    // The runtime fields the program adds in memory are no catalog fields.
    EXPECT_EQ(row_with(complete, QStringLiteral("license_risk")), nullptr);
    EXPECT_EQ(row_with(complete, QStringLiteral("loudness_reason")), nullptr);
    const QStringList names = column_texts(complete, 0);
    QStringList sorted = names;
    // The comparison goes through ss(), so the expected order is that of the converted strings and
    // not QString's own UTF-16 order.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return ss(a) < ss(b); });
    EXPECT_EQ(names, sorted);

    QTreeWidget* frequencies = window->table("frequencies");
    EXPECT_EQ(frequencies->headerItem()->text(4), QStringLiteral("Rate"));
    // Without this flag the test would pass when no row matched, because the checks inside the
    // loop would not run.
    bool keyword = false;
    for (int i = 0; i < frequencies->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = frequencies->topLevelItem(i);
        if (row->text(1) == QStringLiteral("keywords") && row->text(2) == QStringLiteral("calm")) {
            keyword = true;
            EXPECT_EQ(row->text(0), QStringLiteral("Keywords"));
            EXPECT_EQ(row->text(4), QStringLiteral("16.7%"));
        }
    }
    EXPECT_TRUE(keyword);

    // Columns keep their widths in a narrow window and share out extra width.
    window->resize(600, 500);
    QApplication::processEvents();
    // The frequencies tab has to be the current one, with its events processed, before its column
    // widths mean anything.
    window->notebook()->setCurrentIndex(2);
    QApplication::processEvents();
    EXPECT_EQ(frequencies->columnWidth(2), 360);
    window->resize(1600, 700);
    QApplication::processEvents();
    EXPECT_GT(frequencies->columnWidth(2), 360);
    // The extra width is not shared equally: the value column must stay more than twice as wide as
    // the first.
    EXPECT_GT(frequencies->columnWidth(2), 2 * frequencies->columnWidth(0));
    EXPECT_EQ(frequencies->header()->minimumSectionSize(), 50);
}

TEST_F(StatsWindowTest, LicenceChartIsGreenYellowRedInBothLanguagesOnScreen)
{
    for (const char* language : {"de", "en"}) {
        // The program of the previous language has to be gone before the next round writes its
        // catalog and settings into the same root.
        main_window.reset();
        MusicLibraryApp& app = open_app(language);
        StatsWindow* window = open_stats(app, "all");
        ASSERT_NE(window, nullptr);
        const ChartPlan* chart = plan(window, "license_risk");
        ASSERT_NE(chart, nullptr);
        const bool de = std::string(language) == "de";
        EXPECT_EQ(chart->title, de ? "Lizenzampel" : "License risk");
        // Two tracks per light in the fixed order green, yellow, red. The order matters below,
        // where colours are matched to slices by index.
        const CountList expected = de ? CountList{{"Gruen - sicher", 2}, {"Gelb - Namensnennung", 2}, {"Rot - pruefen", 2}}
                                      : CountList{{"Green - safe", 2}, {"Yellow - attribution", 2}, {"Red - review", 2}};
        EXPECT_EQ(chart->items, expected);

        ChartCanvas* canvas = window->findChild<ChartCanvas*>(QStringLiteral("chart_license_risk"));
        ASSERT_NE(canvas, nullptr);
        // A fixed size makes the pixel positions predictable. grab() renders the widget itself, so
        // the charts tab need not be the one on show.
        canvas->resize(900, ChartCanvas::HEIGHT);
        const QImage shot = canvas->grab().toImage();
        const auto slices = pie_slices(chart->items, SCREEN_PIE_START);
        const ChartColor colours[] = {0x15803d, 0xca8a04, 0xdc2626};
        for (std::size_t i = 0; i < slices.size(); ++i)
            EXPECT_EQ(rgb_at(shot, inside_slice(SCREEN_PIE, slices[i])), colours[i]) << language << " slice " << i;
        // The first slice starts at twelve o'clock and runs clockwise: right of the top.
        EXPECT_EQ(rgb_at(shot, QPointF(24 + 82 + 20, 28 + 30)), colours[0]);
        // With three equal slices the third ends at twelve o'clock, so a point just left of the
        // top belongs to it. Together with the point on the right this fixes both the start and
        // the direction.
        EXPECT_EQ(rgb_at(shot, QPointF(24 + 82 - 20, 28 + 30)), colours[2]);
        EXPECT_EQ(rgb_at(shot, QPointF(2, 2)), 0xffffffu);
        EXPECT_EQ(rgb_at(shot, QPointF(0, 100)), CHART_BORDER_COLOR);
    }
}

TEST_F(StatsWindowTest, AResizeRedrawsOnlyTheVisibleCanvases)
{
    MusicLibraryApp& app = open_app();
    StatsWindow* window = open_stats(app, "all");
    ASSERT_NE(window, nullptr);
    window->show();
    // Paint events reach only an exposed window on its current tab. Without these steps the paint
    // counts would stay at zero and the wait below would time out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->notebook()->setCurrentWidget(window->charts_tab());
    QApplication::processEvents();
    const auto& canvases = window->charts_tab()->canvases();
    // There must be more canvases than fit in the viewport, or no hidden one would be left to
    // check.
    ASSERT_GT(canvases.size(), 10u);
    ASSERT_TRUE(wait_until([&] { return canvases[0]->paint_count() > 0; }, 5000));

    std::vector<int> before;
    for (const ChartCanvas* canvas : canvases) before.push_back(canvas->paint_count());
    window->resize(900, 640);
    // The resize is handled through the event loop, so this waits for the first canvas to be
    // painted again; the next line lets the remaining events run before the counts are compared.
    ASSERT_TRUE(wait_until([&] { return canvases[0]->paint_count() > before[0]; }, 5000));
    QApplication::processEvents();
    QWidget* viewport = window->charts_tab()->scroll_area()->viewport();
    int redrawn = 0;
    for (std::size_t i = 0; i < canvases.size(); ++i) {
        // The canvas rectangle is moved into viewport coordinates, so a plain intersection tells
        // whether any part of it is scrolled into view.
        const QRect area(canvases[i]->mapTo(viewport, QPoint(0, 0)), canvases[i]->size());
        const bool visible = area.intersects(viewport->rect());
        if (visible) {
            EXPECT_GT(canvases[i]->paint_count(), before[i]) << i;
            ++redrawn;
        } else {
            EXPECT_EQ(canvases[i]->paint_count(), before[i]) << "hidden canvas " << i << " was drawn";
        }
    }
    // Both limits are needed: at least one canvas was redrawn and at least one was hidden, so
    // neither branch of the loop went untested.
    EXPECT_GE(redrawn, 1);
    EXPECT_LT(redrawn, int(canvases.size()));
    // Each canvas took the width of the list.
    EXPECT_GT(canvases[0]->width(), 700);
}

// The exported images, read back: size, RGB, a pixel inside every slice and
// at the centre of every bar.
void check_exported_image(const fs::path& file, const ChartPlan& chart)
{
    // Names the file in each failure. A failed ASSERT leaves only this helper, so the caller goes
    // on with the next image.
    SCOPED_TRACE(file.string());
    const std::string bytes = read_text_file(file);
    // The PNG signature takes 8 bytes and the header chunk 25, which makes 33. Inside it the
    // colour type sits at offset 25, after signature, length, type, width, height and bit depth: 8
    // + 4 + 4 + 4 + 4 + 1. The length is checked first so that the reads below stay in range.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(int(static_cast<unsigned char>(bytes[25])), 2) << "PNG colour type RGB";
    QImage image;
    ASSERT_TRUE(image.load(qs(file.string())));
    EXPECT_EQ(image.size(), QSize(1100, 330));
    EXPECT_FALSE(image.hasAlphaChannel());
    // This is the last pixel of an 1100 x 330 image. White there shows that the background was
    // filled right into the corner.
    EXPECT_EQ(rgb_at(image, QPointF(1099, 329)), 0xffffffu);
    if (chart.numeric) {
        const HistogramLayout layout = image_histogram_layout(chart.items);
        for (std::size_t i = 0; i < layout.bars.size(); ++i) {
            const BarRect& bar = layout.bars[i];
            // The centre of a very flat bar lies too close to its edge for a reliable colour.
            if (bar.height < 4) continue;
            EXPECT_EQ(rgb_at(image, QPointF(bar.x + bar.width / 2, bar.y + bar.height / 2)), default_chart_color(i))
                << chart.key << " bar " << i;
        }
        // The axis shows in the gaps between the bars.
        if (layout.bars.size() > 1) {
            const BarRect& first = layout.bars[0];
            EXPECT_EQ(rgb_at(image, QPointF(first.x + first.width + 4, layout.top + layout.plot_height)), CHART_AXIS_COLOR);
        }
    } else {
        // The image has its own pie box and start angle, separate from those on screen, so the
        // slices have to be computed with the image constants.
        const auto slices = pie_slices(chart.items, IMAGE_PIE_START);
        for (std::size_t i = 0; i < slices.size(); ++i)
            EXPECT_EQ(rgb_at(image, inside_slice(IMAGE_PIE, slices[i])), semantic_color(chart.key, chart.items[i].label, i))
                << chart.key << " slice " << i;
        // The legend square of each entry, in its colour.
        for (std::size_t i = 0; i < chart.items.size(); ++i)
            EXPECT_EQ(rgb_at(image, QPointF(284 + 8, 48 + 28 * int(i) - 1)), semantic_color(chart.key, chart.items[i].label, i));
    }
}

TEST_F(StatsWindowTest, ExportWritesEveryChartAsPngIntoAStampedFolder)
{
    MusicLibraryApp& app = open_app();
    StatsWindow* window = open_stats(app, "all");
    ASSERT_NE(window, nullptr);
    ChartsTab* charts = window->charts_tab();
    const fs::path target = dir / "export";
    fs::create_directories(target);
    // Queues the folder that the replaced chooser dialog will return on the next click.
    dialogs->folder_answers.push_back(qs(target.string()));
    // The spy is connected before the click so that a quick export cannot finish unnoticed.
    QSignalSpy finished(charts, &ChartsTab::export_finished);
    ASSERT_TRUE(charts->export_button()->isEnabled());
    charts->export_button()->click();
    ASSERT_TRUE(wait_until([&] { return !finished.isEmpty(); }, 20000));
    ASSERT_EQ(dialogs->count("error"), 0) << dialogs->transcript();

    const DialogCall* chooser = dialogs->last("choose_folder");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->title, QStringLiteral("Grafiken als PNG exportieren..."));
    const auto& result = charts->last_export();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->folder.parent_path(), target);
    EXPECT_TRUE(starts_with(result->folder.filename().string(), "velmora_charts_"));
    // The stamp depends on the clock, so only the prefix and the total length of the folder name
    // are compared.
    EXPECT_EQ(result->folder.filename().string().size(), std::string("velmora_charts_20260101_120000").size());

    const auto& plans = window->chart_plans();
    ASSERT_EQ(result->written, int(plans.size()));
    const DialogCall* info = dialogs->last("info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, QStringLiteral("Grafiken"));
    EXPECT_EQ(info->text, qs("Grafiken exportiert: " + std::to_string(plans.size()) + " Dateien in " + result->folder.string()));

    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(result->folder)) files.insert(entry.path().filename().string());
    const auto names = chart_file_names(plans);
    // Directory order is unspecified, hence sets. Equality also shows that no temporary or extra
    // file was left in the folder.
    EXPECT_EQ(files, std::set<std::string>(names.begin(), names.end()));
    EXPECT_TRUE(files.count("duration_Dauer_s.png"));
    EXPECT_TRUE(files.count("license_risk_Lizenzampel.png"));
    // names[i] belongs to plans[i], so each image is checked against the chart it was drawn from.
    for (std::size_t i = 0; i < plans.size(); ++i) check_exported_image(result->folder / names[i], plans[i]);
    EXPECT_TRUE(charts->export_button()->isEnabled());
}

TEST_F(StatsWindowTest, ExportThatCannotWriteSaysHowFarItGot)
{
    MusicLibraryApp& app = open_app("en");
    StatsWindow* window = open_stats(app, "all");
    ASSERT_NE(window, nullptr);
    ChartsTab* charts = window->charts_tab();

    // Cancelling the chooser ends quietly.
    charts->export_button()->click();
    // No folder answer was queued, so the chooser returns as if it had been cancelled.
    EXPECT_EQ(dialogs->count("choose_folder"), 1);
    EXPECT_EQ(dialogs->count("info") + dialogs->count("error"), 0);
    EXPECT_FALSE(charts->exporting());
    EXPECT_TRUE(charts->export_button()->isEnabled());

    // A file where the folder should be: nothing can be written.
    const fs::path blocked = dir / "blocked";
    write_text_file(blocked, "x");
    dialogs->folder_answers.push_back(qs(blocked.string()));
    QSignalSpy finished(charts, &ChartsTab::export_finished);
    charts->export_button()->click();
    ASSERT_TRUE(wait_until([&] { return !finished.isEmpty(); }, 20000));
    const DialogCall* error = dialogs->last("error");
    ASSERT_NE(error, nullptr) << dialogs->transcript();
    EXPECT_EQ(error->title, QStringLiteral("Charts"));
    EXPECT_TRUE(error->text.contains(QStringLiteral("0 files written"))) << error->text.toStdString();
    // The export folder itself could not be created, so the message names that folder and not an
    // image inside it.
    EXPECT_TRUE(error->text.contains(qs("Could not write: " + charts->last_export()->folder.string())));
    EXPECT_EQ(dialogs->count("info"), 0);

    // A folder in the place of the second image: one written, that one named.
    const auto& plans = window->chart_plans();
    ASSERT_GE(plans.size(), 2u);
    const auto names = chart_file_names(plans);
    const fs::path out = dir / "out";
    // The inner folder keeps the directory at the second image's path from being empty, so it can
    // neither be opened as a file nor be replaced like one.
    fs::create_directories(out / "velmora_charts_20260101_120000" / names[1] / "inside");
    const ChartExportResult partial = write_chart_images(plans, out, "20260101_120000");
    // Writing stops at the first failure: the first image is there, the second is reported and the
    // later ones are not tried.
    EXPECT_EQ(partial.written, 1);
    ASSERT_TRUE(partial.failed);
    EXPECT_EQ(*partial.failed, out / "velmora_charts_20260101_120000" / names[1]);
    EXPECT_TRUE(fs::exists(out / "velmora_charts_20260101_120000" / names[0]));
    const std::string text = chart_export_failure_text(partial, "de");
    EXPECT_NE(text.find("1 Dateien geschrieben"), std::string::npos) << text;
    EXPECT_NE(text.find(partial.failed->string()), std::string::npos) << text;

    // The same stamp again reuses the folder and replaces the images.
    fs::remove_all(out / "velmora_charts_20260101_120000" / names[1]);
    const fs::path first = out / "velmora_charts_20260101_120000" / names[0];
    // Known old content makes it visible whether the second run really replaced the file.
    write_text_file(first, "old");
    const ChartExportResult again = write_chart_images(plans, out, "20260101_120000");
    EXPECT_FALSE(again.failed) << again.error;
    EXPECT_EQ(again.written, int(plans.size()));
    EXPECT_NE(read_text_file(first), "old");
}

TEST_F(StatsWindowTest, ImagesUseThePinnedFont)
{
    // QFontInfo reports the font actually found, not the one asked for, so a missing font fails
    // here and not as an odd pixel elsewhere.
    EXPECT_EQ(QFontInfo(chart_image_font(13)).family(), QStringLiteral("DejaVu Sans"));
    // A long label is cut in the image so that it never runs off the edge.
    ChartPlan chart{"creator", "Urheber", false, {{std::string(90, 'W'), 3}, {"b", 1}}};
    const QImage image = chart_image(chart);
    // The last ten columns beside the upper legend rows must stay white; 90 wide letters would
    // cross them if the label were not cut.
    for (int x = 1090; x < 1100; ++x)
        for (int y = 40; y < 100; ++y) ASSERT_EQ(rgb_at(image, QPointF(x, y)), 0xffffffu) << x << "," << y;
}

TEST_F(StatsWindowTest, AWindowClosedWhileCountingHearsNothing)
{
    MusicLibraryApp& app = open_app();
    // QPointer turns null when the object is destroyed. The test deliberately does not wait for
    // the figures, so the window can close with the count still running.
    QPointer<StatsWindow> window = show_stats(app.ctx(), app.table(), "all");
    ASSERT_TRUE(window);
    window->close();
    // Delivers the pending deletion at once, without a full event loop that might let the job's
    // result in first.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // The job must run to its end although its window is gone, and no dialog may appear for it.
    EXPECT_TRUE(app.ctx().jobs().wait_for_idle(10000));
    EXPECT_EQ(dialogs->calls.size(), 0u);
}

} // namespace
} // namespace vel::test
