#pragma once
// The look every window of the program shares: fonts, icons, row height,
// where child windows open, and the style of the frame.

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

class QHBoxLayout;
class QPalette;
class QWidget;

namespace vel {

// Height of a track table row in pixels.
inline constexpr int TABLE_ROW_HEIGHT = 24;

// "Segoe UI" where it is installed, else the system's UI font, at the given
// point size. Every widget that names Segoe UI uses this.
QFont ui_font(int point_size, bool bold = false);

// Width of one average character in `font` (widths given in characters).
int char_width(const QFont& font);

// Adds `widget` to a row with gaps before and after it (gaps of neighbours
// add up).
void add_with_gap(QHBoxLayout* layout, QWidget* widget, int before, int after, int stretch = 0);

// Gives any window the application icon (failures ignored).
void apply_window_icon(QWidget* window);
void apply_child_icon(QWidget* window);

// Where a child dialog of `parent_area` (the parent's inner area on the
// screen) goes: centred, but at least 40 pixels right of and below its corner.
QPoint centered_child_position(const QRect& parent_area, const QSize& child);

// The application style (once per process): Fusion over the platform's
// palette (light or dark, as the desktop says), compact toolbar buttons,
// TABLE_ROW_HEIGHT rows, headings elided with "…" instead of clipped, and no
// focus frame around single cells of the row-wise tables.
void install_frame_style();

// A palette whose window is darker than its text.
bool is_dark_palette(const QPalette& palette);

// Colours of the track table's rows: a licence tint behind the text and the
// text colour of untagged, favourite and rejected rows. Light tints for a
// light palette, dark ones for a dark palette; every text colour is set
// together with its background so neither depends on the other palette.
struct RowColors {
    QColor license_background[3]; // severity 0 (safe), 1 (attribution), 2 (review)
    QColor text;                  // rows without a mark
    QColor favorite;
    QColor reject;
};
const RowColors& row_colors(bool dark);

// WCAG 2 contrast ratio of two opaque colours (1 … 21).
double contrast_ratio(const QColor& a, const QColor& b);

} // namespace vel
