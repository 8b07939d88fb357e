#include "widgets/look.h"

#include "core/paths.h"
#include "core/text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vel {

namespace {

// Fusion, except that toolbar buttons are as wide as their text (plus the
// usual margins) instead of a fixed minimum: the toolbar is long; rows of
// every table and list of the program are TABLE_ROW_HEIGHT high (the track
// table sets its rows itself), so the details table and the report windows
// read like the track table instead of packing lines tight; a heading too
// narrow for its text ends in "…" instead of losing both ends; and tables
// that select whole rows draw no focus frame around the one current cell.
class FrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override
    {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (type == CT_PushButton && widget && widget->property("velmora_compact").toBool())
            size.setWidth(contents.width() + 2 * COMPACT_BUTTON_PADDING);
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
        const std::optional<QRect> plain = plain_cell_rect(element, option);
        QRect rect = plain ? *plain : QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_ItemViewItemText)
            rect.adjust(CELL_TEXT_PADDING, 0, -CELL_TEXT_PADDING, 0);
        return rect;
    }

    // The parts of a cell without check box or icon whose text fills the
    // whole cell (every table cell): the text gets the cell, the empty icon
    // and check box places are where Fusion puts them. Fusion finds this by
    // laying the text out to measure it, a copy of the cell's options and
    // all, for every cell painted, and then uses the whole cell anyway.
    static std::optional<QRect> plain_cell_rect(SubElement element, const QStyleOption* option)
    {
        const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
        if (!item || !item->showDecorationSelected
            || (item->features & (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration)))
            return std::nullopt;
        const bool left = item->decorationPosition == QStyleOptionViewItem::Left;
        if (!left && item->decorationPosition != QStyleOptionViewItem::Right)
            return std::nullopt;
        const QRect& cell = item->rect;
        switch (element) {
        case SE_ItemViewItemText:
        case SE_ItemViewItemFocusRect:
            return cell;
        case SE_ItemViewItemDecoration: {
            const bool at_start = left == (item->direction != Qt::RightToLeft);
            const QRect place(at_start ? cell.x() : cell.x() + cell.width(), cell.y(), 0, cell.height());
            return alignedRect(item->direction, item->decorationAlignment, QSize(0, 0), place);
        }
        case SE_ItemViewItemCheckIndicator:
            return alignedRect(item->direction, Qt::AlignCenter, QSize(0, 0), QRect());
        default:
            return std::nullopt;
        }
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_PushButtonLabel) {
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                if (button->fontMetrics.horizontalAdvance(button->text) > button->rect.width()) {
                    draw_elided_label(*button, painter, widget);
                    return;
                }
            }
        }
        if (element == CE_HeaderLabel) {
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
                QStyleOptionHeader label = *header;
                int room = label.rect.width();
                if (!label.icon.isNull())
                    room -= pixelMetric(PM_SmallIconSize, option, widget) + pixelMetric(PM_HeaderMargin, option, widget);
                label.text = label.fontMetrics.elidedText(label.text, Qt::ElideRight, std::max(0, room));
                QProxyStyle::drawControl(element, &label, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void draw_elided_label(const QStyleOptionButton& button, QPainter* painter, const QWidget* widget) const
    {
        // A button squeezed by a short toolbar ends its text in "…".
        QStyleOptionButton label = button;
        int room = label.rect.width();
        if (!label.icon.isNull())
            room -= label.iconSize.width() + 4;
        label.text = label.fontMetrics.elidedText(label.text, Qt::ElideRight, std::max(0, room));
        QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_FrameFocusRect) {
            const auto* view = qobject_cast<const QAbstractItemView*>(widget);
            if (view && view->selectionBehavior() == QAbstractItemView::SelectRows)
                return; // the selected row already shows where the keyboard is
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    static constexpr int CELL_TEXT_PADDING = 3;
    // Text to button edge, frame included, on each side.
    static constexpr int COMPACT_BUTTON_PADDING = 6;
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

// The average character, not the digit: fonts with wide figures (DejaVu's
// are a third wider than its average letter) would make every field sized in
// characters far wider than the texts it holds.
int char_width(const QFont& font) { return QFontMetrics(font).averageCharWidth(); }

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
    // Fusion draws the same on every desktop and takes its colours from the
    // platform's palette, so a dark desktop gives a dark window.
    QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"));
    QApplication::setStyle(base ? new FrameStyle(base) : new FrameStyle());
}

bool is_dark_palette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

const RowColors& row_colors(bool dark)
{
    // Light: the tints and mark colours the rows always had, with the text of
    // unmarked rows set as dark as the status line's. Dark: deep tints of the
    // same three hues under light text, and lighter green and red marks.
    static const RowColors light{{QColor(0xee, 0xf8, 0xef), QColor(0xff, 0xf6, 0xd8), QColor(0xff, 0xec, 0xef)},
                                 QColor(0x11, 0x18, 0x27),
                                 QColor(0x04, 0x78, 0x57),
                                 QColor(0xb9, 0x1c, 0x1c)};
    static const RowColors night{{QColor(0x1a, 0x33, 0x23), QColor(0x3a, 0x31, 0x14), QColor(0x40, 0x1d, 0x25)},
                                 QColor(0xe5, 0xe7, 0xeb),
                                 QColor(0x6e, 0xe7, 0xb7),
                                 QColor(0xfc, 0xa5, 0xa5)};
    return dark ? night : light;
}

double contrast_ratio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace vel
