#pragma once

#include <QColor>
#include <QString>
#include <utility>

class QGuiApplication;
class QWidget;

// Colours and type settings of the user interface, following the desktop's light or dark
// appearance.
//
// Colours are asked for by semantic token name and come from one of two fixed tables;
// which one is decided by a cached dark-mode flag that only refresh_theme() recomputes
// (from apply_theme() and on every palette change of the application). Style sheets built
// from these values are plain strings and do not follow a later change by themselves: every
// themed widget rebuilds them in its refresh_styles() (see Themed).
//
// Everything here belongs to the window thread.
namespace gui {

// Font sizes, written as they stand after "font-size:" in style sheets.
inline const QString FONT_HEADER = QStringLiteral("13px");
inline const QString FONT_LABEL = QStringLiteral("12px");
inline const QString FONT_BODY = QStringLiteral("11px");
inline const QString FONT_SMALL = QStringLiteral("10px");

// Font families, written as they stand after "font-family:". No font files are bundled.
inline const QString FONT_FAMILY_HEADING = QStringLiteral("'DM Serif Display', 'Iowan Old Style', Georgia, serif");
inline const QString FONT_FAMILY_BODY =
    QStringLiteral("'IBM Plex Sans', -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif");
inline const QString FONT_FAMILY_MONO = QStringLiteral("'IBM Plex Mono', 'SF Mono', 'Menlo', Consolas, monospace");

// A painting colour: red, green, blue and alpha, each 0 to 255.
struct Rgba {
  int r = 0;
  int g = 0;
  int b = 0;
  int a = 255;

  QColor to_color() const { return QColor(r, g, b, a); }
  bool operator==(const Rgba&) const = default;
};

// The two kinds of per-type overlay colour.
enum class OverlayKind { fill, border };

// Alphas of the per-type overlays; equal to those of detect_fill / detect_border in the same
// mode, so a per-type overlay can stand where the plain detection overlay stood.
inline constexpr int FILL_ALPHA_LIGHT = 70;
inline constexpr int BORDER_ALPHA_LIGHT = 140;
inline constexpr int FILL_ALPHA_DARK = 80;
inline constexpr int BORDER_ALPHA_DARK = 150;

// The cached mode flag; false (light) until refresh_theme() first runs. Never looks at the
// palette itself.
bool is_dark_mode();

// The colour string of token `name` in the current mode, as style sheets take it ("#1A1A1A",
// "#080" or "rgba(0,0,0,0.06)"). Throws std::out_of_range naming the token when there is none:
// a misspelt token is a programming error, not a reason for a default colour.
QString c(const QString& name);

// The page canvas's overlay colour `name` in the current mode. Throws std::out_of_range for
// an unknown name.
Rgba overlay(const QString& name);

// The PII type's palette colour with the alpha of `kind` in the current mode. A type without
// a palette entry gets the brand red.
Rgba overlay_for_type(const QString& type_key, OverlayKind kind);

// (background, foreground) of the status badge: the tokens "badge_<status>_bg" and
// "badge_<status>_fg". Throws like c() for a status without badge tokens.
std::pair<QString, QString> badge_colors(const QString& status);

QString font_family_heading();
QString font_family_body();
QString font_family_mono();

// Implemented by every widget that styles itself from the theme. refresh_styles() rebuilds
// the widget's style sheets and themed icons from the current tokens and passes the call on
// to the themed widgets it holds.
class Themed {
 public:
  virtual ~Themed() = default;
  virtual void refresh_styles() = 0;
};

// Called once by the program entry, after the main window is built and before it is shown:
// recomputes the mode; when `window` is a Themed widget, empties the icon cache and calls its
// refresh_styles(); then follows the application's palette changes for the rest of the run,
// each time recomputing the mode, emptying the icon cache and restyling the window.
//
// The window is watched, not owned: once it is destroyed, palette changes only update the
// mode and the icons. Calling apply_theme() again replaces the previous window instead of
// adding a second watcher. No exception leaves a palette change: a failing refresh_styles()
// is logged and the mode stays up to date.
void apply_theme(QGuiApplication* app, QWidget* window = nullptr);

// True when the application palette's window colour has an HSL lightness below 128; false
// without an application object.
bool detect_dark_mode();

// Sets the cached flag from detect_dark_mode().
void refresh_theme();

}  // namespace gui
