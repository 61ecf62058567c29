/*
 * Turns semantic colour names into values for the current light or dark mode. c() and overlay()
 * pick between the two columns of a fixed table by one shared flag, DARK_MODE, so a colour fetched
 * before a mode change stays as it was until it is asked for again. refresh_theme() sets the flag
 * from the application palette; apply_theme() does this at once and leaves a watcher that repeats
 * it on each palette change. Both go in the same order, flag, icon cache, window styles, because
 * styles built before the flag is set would carry the old mode's colours.
 */
#include "gui/style/theme.h"

#include <QApplication>
#include <QWidget>
#include <QEvent>
#include <QHash>
#include <QLoggingCategory>
#include <QPalette>
#include <QPointer>
#include <atomic>
#include <exception>
#include <stdexcept>

#include "gui/style/icon_loader.h"
#include "gui/style/pii_palette.h"

// Takes the failures that are caught here instead of being passed on; Qt's logging rules address
// it as "gui.theme".
Q_LOGGING_CATEGORY(lcTheme, "gui.theme")

namespace gui {
namespace {

// The colours are style sheet text that nothing here parses, so a row may use any form a style
// sheet accepts: "#080", "#1A1A1A" or "rgba(...)".
struct Token {
  const char* name;
  const char* light;
  const char* dark;
};

// Both modes in one row, so the two tables cannot drift apart.
constexpr Token TOKENS[] = {
    // text
    {"text_primary", "#1A1A1A", "#F0F0F0"},
    {"text_secondary", "#636366", "#B0B0B0"},
    {"text_muted", "#888888", "#808080"},
    {"text_disabled", "#999999", "#707070"},
    // backgrounds
    {"bg_primary", "#FFFFFF", "#1E1E1E"},
    {"bg_secondary", "#F5F5F7", "#383838"},
    {"bg_tertiary", "#F0F0F0", "#333333"},
    {"bg_hover", "#F5F5FA", "#3A3A3A"},
    {"bg_selected", "#C8DDFB", "#264F80"},
    {"bg_header", "#FAFAFA", "#303030"},
    // borders
    {"border", "#D1D1D6", "#4A4A4A"},
    {"border_light", "#F0F0F0", "#333333"},
    // blue accent
    {"accent", "#3478f6", "#60A5FF"},
    {"accent_hover", "#2060d0", "#80B8FF"},
    {"accent_border", "#5b91d8", "#4080C0"},
    {"accent_text", "#3a5e99", "#80B8FF"},
    {"accent_bg_light", "rgba(52,120,246,0.15)", "rgba(96,165,255,0.20)"},
    {"accent_bg_hover", "rgba(52,120,246,0.10)", "rgba(96,165,255,0.12)"},
    {"hover_overlay", "rgba(0,0,0,0.06)", "rgba(255,255,255,0.08)"},
    // status
    {"danger", "#c0392b", "#E85D4A"},
    {"danger_dark", "#9B1C20", "#FF6B6B"},
    {"danger_bg", "#F8D7DA", "#3D2020"},
    {"warning", "#e67e22", "#F0A050"},
    {"success", "#1B6D2F", "#4CAF50"},
    {"success_text", "#080", "#4CAF50"},
    {"success_bg", "#D4EDDA", "#1E3D1E"},
    {"error_text", "#cc0000", "#FF6B6B"},
    {"info_bg", "#D6E4FF", "#1E2D4A"},
    {"info_fg", "#2457B2", "#80B8FF"},
    // secondary and disabled buttons
    {"btn_secondary_bg", "#e8e8e8", "#3A3A3A"},
    {"btn_secondary_bg_hover", "#d0d0d0", "#4A4A4A"},
    {"btn_secondary_fg", "#333333", "#E0E0E0"},
    {"btn_disabled_bg", "#f0f0f0", "#303030"},
    {"btn_disabled_fg", "#bbbbbb", "#555555"},
    // status badges
    {"badge_pending_bg", "#E8E8ED", "#3A3A3A"},
    {"badge_pending_fg", "#636366", "#B0B0B0"},
    {"badge_processing_bg", "#D6E4FF", "#1E2D4A"},
    {"badge_processing_fg", "#2457B2", "#80B8FF"},
    {"badge_done_bg", "#D4EDDA", "#1E3D1E"},
    {"badge_done_fg", "#1B6D2F", "#4CAF50"},
    {"badge_error_bg", "#F8D7DA", "#3D2020"},
    {"badge_error_fg", "#9B1C20", "#FF6B6B"},
    // file drop area
    {"drop_bg", "#f0f4fa", "#1E2A3A"},
    {"drop_bg_hover", "#dce8f7", "#253548"},
    // tooltips and hints
    {"tooltip_bg", "#F7F7F7", "#2A2A2A"},
    {"hint_bg", "rgba(30,30,30,0.75)", "rgba(240,240,240,0.85)"},
    {"hint_fg", "rgba(255,255,255,0.95)", "rgba(20,20,20,0.95)"},
    // themed icons
    {"icon_stroke", "#334155", "#C8CCD4"},
    // brand
    {"brand_red", "#e63946", "#ff6b75"},
    {"brand_red_dark", "#c1121f", "#e63946"},
    {"brand_red_glow", "rgba(230,57,70,0.10)", "rgba(255,107,117,0.14)"},
    {"brand_red_tint", "rgba(230,57,70,0.04)", "rgba(255,107,117,0.06)"},
    {"brand_red_ring", "rgba(230,57,70,0.25)", "rgba(255,107,117,0.30)"},
    {"brand_red_shadow", "rgba(230,57,70,0.25)", "rgba(255,107,117,0.30)"},
    {"brand_red_shadow_hover", "rgba(230,57,70,0.40)", "rgba(255,107,117,0.45)"},
    {"brand_green", "#0d9488", "#2dd4bf"},
    {"brand_green_tint", "rgba(13,148,136,0.10)", "rgba(45,212,191,0.14)"},
    // layered surfaces and hairlines
    {"surface_deep", "#ffffff", "#17181c"},
    {"surface_primary", "#f7f8fa", "#1e1f24"},
    {"surface_card", "#ffffff", "#23252b"},
    {"surface_elevated", "#f0f1f5", "#2b2d34"},
    {"divider_subtle", "rgba(0,0,0,0.02)", "rgba(255,255,255,0.04)"},
    {"border_hairline", "rgba(0,0,0,0.08)", "rgba(255,255,255,0.10)"},
    {"border_strong", "rgba(0,0,0,0.15)", "rgba(255,255,255,0.18)"},
};
// A row added or dropped without changing this number stops the build. Only the count is checked,
// not whether the names differ.
static_assert(std::size(TOKENS) == 64);

// Holds numbers instead of style sheet text, since overlay() hands out an Rgba whose alpha is part
// of the table entry.
struct Overlay {
  const char* name;
  Rgba light;
  Rgba dark;
};

// The alphas of detect_fill (70 light, 80 dark) and detect_border (140, 150) repeat the
// FILL_ALPHA_* and BORDER_ALPHA_* constants that overlay_for_type() uses. Change them together, or
// per-type overlays will differ in strength from the plain ones.
constexpr Overlay OVERLAYS[] = {
    {"detect_fill", {220, 60, 60, 70}, {200, 100, 100, 80}},
    {"detect_border", {220, 60, 60, 140}, {220, 100, 100, 150}},
    {"manual_fill", {60, 130, 220, 70}, {100, 180, 255, 80}},
    {"manual_border", {60, 130, 220, 140}, {100, 180, 255, 150}},
    {"select_fill", {80, 130, 220, 80}, {100, 160, 255, 90}},
    {"rect_fill", {0, 0, 0, 200}, {220, 220, 220, 200}},
    {"rect_border", {0, 0, 0, 255}, {255, 255, 255, 255}},
    {"rect_drag", {0, 0, 0, 120}, {200, 200, 200, 120}},
    {"search_fill", {255, 200, 0, 70}, {255, 210, 50, 80}},
    {"search_border", {200, 150, 0, 140}, {220, 170, 30, 150}},
    {"search_current_fill", {255, 140, 0, 120}, {255, 160, 40, 130}},
    {"search_current_border", {220, 100, 0, 200}, {240, 120, 20, 210}},
    {"delete_btn_fill", {220, 60, 60, 255}, {232, 93, 74, 255}},
    {"delete_btn_border", {180, 40, 40, 255}, {255, 120, 100, 255}},
    {"delete_btn_mark", {255, 255, 255, 255}, {20, 20, 20, 255}},
    {"debug_ocr_fill", {0, 200, 120, 40}, {80, 230, 160, 50}},
    {"debug_ocr_border", {0, 180, 100, 160}, {120, 240, 180, 180}},
    {"debug_ocr_text", {0, 100, 60, 200}, {180, 255, 210, 230}},
    {"debug_label_ok_fill", {0, 180, 80, 35}, {80, 220, 130, 50}},
    {"debug_label_ok_border", {0, 160, 60, 200}, {140, 240, 170, 210}},
    {"debug_label_ok_text", {0, 120, 40, 220}, {200, 255, 210, 230}},
    {"debug_label_miss_fill", {240, 160, 0, 45}, {255, 190, 60, 55}},
    {"debug_label_miss_border", {220, 140, 0, 200}, {255, 200, 90, 210}},
    {"debug_label_miss_text", {180, 100, 0, 220}, {255, 220, 140, 230}},
};
static_assert(std::size(OVERLAYS) == 24);

// Relaxed access is enough for a flag that stands alone: no other data is published through it.
std::atomic<bool> DARK_MODE{false};

// Finds a row by its exact, case-sensitive name through a hash built on the first call. The static
// index belongs to the template instance, that is to the pair of row type and row count, not to
// the table passed in. Token with 64 rows and Overlay with 24 therefore get separate indexes, but
// a second Token table of 64 rows would be searched in the index of whichever table came first.
template <typename Row, std::size_t N>
const Row& find_row(const Row (&table)[N], const QString& name, const char* what) {
  static const QHash<QString, const Row*> index = [&table] {
    QHash<QString, const Row*> rows;
    // The index stores pointers into the table, which must outlive it; both tables are
    // namespace-scope constants. If a name occurs twice, insert() keeps the later row.
    for (const Row& row : table) rows.insert(QString::fromLatin1(row.name), &row);
    return rows;
  }();
  const auto it = index.constFind(name);
  // `what` only opens the message, as in: unknown theme token 'acent'.
  if (it == index.constEnd()) throw std::out_of_range(std::string(what) + " '" + name.toStdString() + "'");
  return **it;
}

// Swallows a standard exception so that the restyling that follows in both callers still takes
// place.
void refresh_icons() {
  try {
    invalidate_icon_cache();
  } catch (const std::exception& e) {
    qCWarning(lcTheme) << "emptying the icon cache failed:" << e.what();
  }
}

// Follows the application's palette changes for apply_theme(). Lives as a child of the
// application object and filters only the events sent to that object.
class PaletteWatcher : public QObject {
 public:
  explicit PaletteWatcher(QGuiApplication* app) : QObject(app) { app->installEventFilter(this); }

  // A null window is allowed: palette changes then update just the mode and the icons.
  void set_window(QWidget* window) { window_ = window; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false below lets the application object handle the event as usual.
    if (watched == parent() && event->type() == QEvent::ApplicationPaletteChange) on_palette_changed();
    return false;
  }

 private:
  // Runs inside Qt's event delivery: nothing may escape from here.
  void on_palette_changed() {
    try {
      refresh_theme();
      refresh_icons();
      // The QPointer turns null when the window is destroyed, and dynamic_cast of null gives null,
      // so a closed window is skipped just like one that is not Themed.
      if (auto* themed = dynamic_cast<Themed*>(window_.data())) themed->refresh_styles();
    } catch (const std::exception& e) {
      qCWarning(lcTheme) << "restyling after a palette change failed:" << e.what();
    } catch (...) {
      qCWarning(lcTheme) << "restyling after a palette change failed";
    }
  }

  QPointer<QWidget> window_;
};

// The watcher is a child of the application object and dies with it. The QPointer then reads null,
// so apply_theme() creates a new one for the next application object.
QPointer<PaletteWatcher> WATCHER;  // one per application object

}  // namespace

bool is_dark_mode() { return DARK_MODE.load(std::memory_order_relaxed); }

QString c(const QString& name) {
  const Token& token = find_row(TOKENS, name, "unknown theme token");
  return QString::fromLatin1(is_dark_mode() ? token.dark : token.light);
}

Rgba overlay(const QString& name) {
  const Overlay& row = find_row(OVERLAYS, name, "unknown overlay colour");
  return is_dark_mode() ? row.dark : row.light;
}

// Only the alpha is chosen here; red, green and blue come from the type's palette entry. A border
// in dark mode passes 150, a fill in light mode 70.
Rgba overlay_for_type(const QString& type_key, OverlayKind kind) {
  const bool fill = kind == OverlayKind::fill;
  const int alpha = is_dark_mode() ? (fill ? FILL_ALPHA_DARK : BORDER_ALPHA_DARK)
                                   : (fill ? FILL_ALPHA_LIGHT : BORDER_ALPHA_LIGHT);
  return overlay_rgba(type_key, alpha);
}

// The status goes into the token name unchanged, so its letter case counts: "done" in light mode
// reads badge_done_bg and badge_done_fg and gives "#D4EDDA" and "#1B6D2F".
std::pair<QString, QString> badge_colors(const QString& status) {
  return {c(QStringLiteral("badge_") + status + QStringLiteral("_bg")),
          c(QStringLiteral("badge_") + status + QStringLiteral("_fg"))};
}

QString font_family_heading() { return FONT_FAMILY_HEADING; }
QString font_family_body() { return FONT_FAMILY_BODY; }
QString font_family_mono() { return FONT_FAMILY_MONO; }

bool detect_dark_mode() {
  if (qGuiApp == nullptr) return false;
  // Lightness runs from 0 to 255: a window colour of #1E1E1E has 30 and counts as dark, #F5F5F7
  // has 246 and counts as light.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void refresh_theme() { DARK_MODE.store(detect_dark_mode(), std::memory_order_relaxed); }

void apply_theme(QGuiApplication* app, QWidget* window) {
  refresh_theme();
  // Without a Themed window the icon cache is left as it is on this first pass, though later
  // palette changes do empty it. An exception from refresh_styles() leaves this function, and then
  // no watcher is installed or updated.
  if (auto* themed = dynamic_cast<Themed*>(window)) {
    refresh_icons();
    themed->refresh_styles();
  }
  if (app == nullptr) return;
  // Reusing the watcher matters because each one installs its own event filter: two on the same
  // application would restyle twice per change.
  if (WATCHER.isNull() || WATCHER->parent() != app) WATCHER = new PaletteWatcher(app);
  WATCHER->set_window(window);
}

}  // namespace gui
