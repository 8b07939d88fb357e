#include "widgets/look.h"

#include "core/paths.h"
#include "core/text.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>

namespace vel {

namespace {

// The platform style, except that toolbar buttons are as wide as their text
// (plus the usual margins) instead of a fixed minimum: the toolbar is long;
// and rows of every table and list of the program are TABLE_ROW_HEIGHT high
// (the track table sets its rows itself), so the details table and the
// report windows read like the track table instead of packing lines tight.
class FrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override
    {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (type == CT_PushButton && widget && widget->property("velmora_compact").toBool()) {
            const int margin = pixelMetric(PM_ButtonMargin, option, widget);
            const int frame = pixelMetric(PM_DefaultFrameWidth, option, widget);
            size.setWidth(contents.width() + 2 * margin + 2 * frame);
        }
        if (type == CT_ItemViewItem) {
            size.rwidth() += 2 * CELL_TEXT_PADDING;
            if (size.height() < TABLE_ROW_HEIGHT)
                size.setHeight(TABLE_ROW_HEIGHT);
        }
        return size;
    }

    // Cell texts keep a few pixels from the cell edges, so a right-aligned
    // number does not run into the text of the next column.
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override
    {
        QRect rect = QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_ItemViewItemText)
            rect.adjust(CELL_TEXT_PADDING, 0, -CELL_TEXT_PADDING, 0);
        return rect;
    }

private:
    static constexpr int CELL_TEXT_PADDING = 3;
};

} // namespace

QFont ui_font(int point_size, bool bold)
{
    static const QString family = [] {
        const QString wanted = QStringLiteral("Segoe UI");
        return QFontDatabase::families().contains(wanted) ? wanted : QApplication::font().family();
    }();
    QFont font(family);
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

void apply_window_icon(QWidget* window)
{
    if (!window)
        return;
    std::error_code ec;
    const fs::path icon = paths().icon;
    if (icon.empty() || !fs::is_regular_file(icon, ec))
        return;
    const QIcon loaded(qs(path_to_utf8(icon)));
    if (!loaded.isNull())
        window->setWindowIcon(loaded);
}

void apply_child_icon(QWidget* window) { apply_window_icon(window); }

int char_width(const QFont& font) { return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')); }

void add_with_gap(QHBoxLayout* layout, QWidget* widget, int before, int after, int stretch)
{
    if (before > 0)
        layout->addSpacing(before);
    layout->addWidget(widget, stretch);
    if (after > 0)
        layout->addSpacing(after);
}

QPoint centered_child_position(const QRect& parent_area, const QSize& child)
{
    // Halves rounded down, also for a child wider than its parent.
    const auto half = [](int space) { return space >= 0 ? space / 2 : -((-space + 1) / 2); };
    return {parent_area.x() + std::max(40, half(parent_area.width() - child.width())),
            parent_area.y() + std::max(40, half(parent_area.height() - child.height()))};
}

void install_frame_style()
{
    if (dynamic_cast<FrameStyle*>(QApplication::style()))
        return; // an earlier window set it up
    // The classic look where the platform offers it; otherwise the default.
    QStyle* base = QStyleFactory::create(QStringLiteral("Windows"));
    QApplication::setStyle(base ? new FrameStyle(base) : new FrameStyle());
}

} // namespace vel
