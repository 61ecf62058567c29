#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

#include "gui/style/theme.h"

// Design tokens of the user interface, the page canvas's overlay colours, and the style
// sheets that several window parts share. No colour is stored here: every builder and
// accessor reads the theme when it is called, so a widget applies a builder's result when it
// is built and again in its refresh_styles(). Window thread only.
namespace gui {

// Spacing steps for layout margins and spacings (pixels).
inline constexpr int SP_0 = 0;
inline constexpr int SP_4 = 4;
inline constexpr int SP_8 = 8;
inline constexpr int SP_12 = 12;
inline constexpr int SP_16 = 16;

// Corner radii (pixels).
inline constexpr int RADIUS_SM = 3;
inline constexpr int RADIUS_MD = 6;     // toolbar buttons
inline constexpr int RADIUS_LG = 8;     // the call-to-action toolbar button
inline constexpr int RADIUS_PILL = 100;  // pill-shaped chips and counters

inline constexpr double DEFAULT_ZOOM = 1.5;           // initial zoom of the preview
inline constexpr int PREVIEW_PANEL_WIDTH = 700;       // initial splitter width of the preview
inline constexpr int RIGHT_TOOL_PANEL_WIDTH = 300;    // initial splitter width of the tool panel
inline constexpr int MAX_LABEL_LEN = 30;              // longer texts in rows and chips get an ellipsis
inline constexpr int DROP_ZONE_MIN_H = 72;            // minimum height of the file drop area
inline constexpr int NAV_BTN_W = 36;                  // width of the page-navigation buttons
inline constexpr int ZOOM_LABEL_W = 48;               // width of the zoom label
inline constexpr int PAGE_GAP = 8;                    // vertical gap between pages in the preview
inline constexpr int REMOVE_BTN_SIZE = 16;            // side of a file row's remove button

// The page canvas's painting colours, in the current mode.
Rgba detect_fill();
Rgba detect_border();
Rgba manual_fill();
Rgba manual_border();
Rgba select_fill();
Rgba rect_fill();
Rgba rect_border();
Rgba rect_drag();
Rgba search_fill();
Rgba search_border();
Rgba search_current_fill();
Rgba search_current_border();

// Style sheets, built from the current theme at each call.
QString remove_btn_style();         // flat, frameless QToolButton (constant)
QString list_row_style();           // hover highlight of a QWidget named "listRow"
QString primary_btn_style();        // a dialog's main QPushButton
QString secondary_btn_style();      // a dialog's other QPushButtons
QString nav_btn_style();            // the preview's page-navigation QPushButtons
QString toolbar_style();            // the main window's QToolBar
QString toolbar_btn_style();        // ordinary toolbar QToolButtons
QString toolbar_cta_style();        // the toolbar's call-to-action QToolButton ("Redact All")
QString toolbar_separator_style();  // declarations for a toolbar separator widget
QString file_tree_style();          // the sidebar's QTreeWidget and its header

// The style's line-edit clear icon at 64 x 64, its dark pixels tinted with the theme's
// accent. Made anew at each call; needs a QApplication.
QIcon remove_btn_icon();

// `image` with every pixel whose alpha is above 0 and whose HSL lightness is below 128 set to
// `tint`'s red, green and blue, keeping the pixel's alpha. Other pixels keep their colour.
// The result is in QImage::Format_ARGB32.
QImage tint_dark_pixels(const QImage& image, const QColor& tint);

}  // namespace gui
