#pragma once
// The look every window of the program shares: fonts, icons, row height,
// where child windows open, and the style of the frame.

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

class QHBoxLayout;
class QWidget;

namespace vel {

// Height of a track table row in pixels.
inline constexpr int TABLE_ROW_HEIGHT = 24;

// "Segoe UI" where it is installed, else the system's UI font, at the given
// point size. Every widget that names Segoe UI uses this.
QFont ui_font(int point_size, bool bold = false);

// Width of one digit in `font` (widths given in characters).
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

// The application style (once per process): the classic look where the
// platform offers it, compact toolbar buttons, TABLE_ROW_HEIGHT rows.
void install_frame_style();

} // namespace vel
