/*
 * Checks how the theme is derived from the palette's window colour and how tokens, badges and
 * overlays are looked up in it. It then follows a palette change through to a window registered
 * with apply_theme: the theme must switch first and the window be restyled afterwards, once per
 * change, even if an earlier restyle failed or the window is gone.
 */
#include "gui/style/theme.h"

#include <QApplication>
#include <QSet>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "support/application.h"
#include "gui/style/icon_loader.h"
#include "gui/support/theme_mode.h"

namespace {

// Registered while static objects are initialised, before the tests run. GoogleTest owns the
// environment, so nothing here deletes it.
const auto* const APP = ::testing::AddGlobalTestEnvironment(new testsupport_gui::Application<QApplication>);

using gui::c;
using gui::OverlayKind;
using gui::Rgba;
using testsupport_gui::ThemedTest;
using testsupport_gui::use_dark_mode;
using testsupport_gui::use_window_lightness;

using ThemeTest = ThemedTest;

TEST_F(ThemeTest, DarkBelowWindowLightness128) {
  const std::pair<int, bool> cases[] = {{127, true}, {128, false}, {0, true}, {255, false}};
  for (const auto& [lightness, dark] : cases) {
    use_window_lightness(lightness);
    EXPECT_EQ(gui::is_dark_mode(), dark) << "lightness " << lightness;
  }
}

TEST_F(ThemeTest, LookupsFollowTheMode) {
  struct Case {
    const char* token;
    const char* light;
    const char* dark;
  };
  const Case tokens[] = {
      {"bg_primary", "#FFFFFF", "#1E1E1E"},
      {"success_text", "#080", "#4CAF50"},
      {"accent", "#3478f6", "#60A5FF"},
      {"hover_overlay", "rgba(0,0,0,0.06)", "rgba(255,255,255,0.08)"},
      {"icon_stroke", "#334155", "#C8CCD4"},
      {"brand_red_dark", "#c1121f", "#e63946"},
      {"border_strong", "rgba(0,0,0,0.15)", "rgba(255,255,255,0.18)"},
  };
  for (const bool dark : {false, true}) {
    use_dark_mode(dark);
    for (const Case& t : tokens) EXPECT_EQ(c(t.token), QString::fromLatin1(dark ? t.dark : t.light)) << t.token;
    using Pair = std::pair<QString, QString>;
    EXPECT_EQ(gui::badge_colors("done"), (dark ? Pair("#1E3D1E", "#4CAF50") : Pair("#D4EDDA", "#1B6D2F")));
    // The outer parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments.
    EXPECT_EQ(gui::overlay("detect_fill"), (dark ? Rgba{200, 100, 100, 80} : Rgba{220, 60, 60, 70}));
    EXPECT_EQ(gui::overlay("delete_btn_mark"), (dark ? Rgba{20, 20, 20, 255} : Rgba{255, 255, 255, 255}));
  }
}

// The key decides the colour and the kind decides the alpha: 70 for a fill and 140 for a border in
// light, 80 and 150 in dark. An unknown type takes the colour of ssn.
TEST_F(ThemeTest, PerTypeOverlaysTakeThePaletteColourAndTheKindsAlpha) {
  struct Case {
    const char* type_key;
    OverlayKind kind;
    Rgba light;
    Rgba dark;
  };
  const Case cases[] = {
      {"ssn", OverlayKind::fill, {230, 57, 70, 70}, {255, 107, 117, 80}},
      {"ssn", OverlayKind::border, {230, 57, 70, 140}, {255, 107, 117, 150}},
      {"name", OverlayKind::fill, {13, 148, 136, 70}, {45, 212, 191, 80}},
      {"not_a_type", OverlayKind::border, {230, 57, 70, 140}, {255, 107, 117, 150}},
  };
  for (const bool dark : {false, true}) {
    use_dark_mode(dark);
    for (const Case& t : cases) EXPECT_EQ(gui::overlay_for_type(t.type_key, t.kind), dark ? t.dark : t.light) << t.type_key;
  }
}

TEST_F(ThemeTest, UnknownNamesFailNamingTheKey) {
  const auto message_of = [](const auto& call) -> std::string {
    try {
      call();
    } catch (const std::out_of_range& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_NE(message_of([] { c("bg_primray"); }).find("bg_primray"), std::string::npos);
  EXPECT_NE(message_of([] { gui::overlay("detect"); }).find("detect"), std::string::npos);
  // The status is expanded to a token name before the lookup, so the error names badge_queued_bg
  // and not just the status.
  EXPECT_NE(message_of([] { gui::badge_colors("queued"); }).find("badge_queued_bg"), std::string::npos);
}

// A main window stand-in that records what the theme looks like whenever it is restyled.
class Window : public QWidget, public gui::Themed {
 public:
  void refresh_styles() override {
    // Counted before the possible throw, so a failing restyle still shows up in the number of
    // calls.
    ++calls;
    if (fail) throw std::runtime_error("restyling failed");
    background = c("bg_primary");
    // Loaded during the restyle on purpose: if the theme or the icon cache were updated only after
    // the windows, this picture would keep the old colour.
    icon = gui::load_icon("pdf-file-icon.svg").pixmap(64, 64).toImage();
  }

  int calls = 0;
  bool fail = false;
  QString background;
  QImage icon;
};

// The colours of the icon's fully opaque pixels: the inside of its strokes.
QSet<QRgb> opaque_colours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Edge pixels with partial alpha are left out because their colour may be rounded. What
      // remains must be exactly one colour.
      if (pixel.alpha() == 255) colours.insert(pixel.rgb());
    }
  }
  return colours;
}

TEST_F(ThemeTest, WindowIsRestyledOncePerPaletteChange) {
  use_dark_mode(false);
  Window window;
  gui::apply_theme(qApp, &window);
  // Each apply_theme call restyles at once, which gives the 2 calls below. A second watcher would
  // make the later palette change raise the count to 4 instead of 3.
  gui::apply_theme(qApp, &window);  // applying again must not add a second watcher
  ASSERT_EQ(window.calls, 2);
  EXPECT_EQ(window.background, "#FFFFFF");
  EXPECT_EQ(opaque_colours(window.icon), QSet<QRgb>{QColor("#334155").rgb()});

  QPalette palette = QApplication::palette();
  // 127 is the highest lightness that still counts as dark.
  palette.setColor(QPalette::Window, QColor(127, 127, 127));
  QApplication::setPalette(palette);  // no explicit refresh: the theme follows by itself

  // No events are processed in between, so the restyle has to happen within setPalette itself.
  EXPECT_EQ(window.calls, 3);
  EXPECT_TRUE(gui::is_dark_mode());
  EXPECT_EQ(c("bg_primary"), "#1E1E1E");
  EXPECT_EQ(window.background, "#1E1E1E");
  EXPECT_EQ(opaque_colours(window.icon), QSet<QRgb>{QColor("#C8CCD4").rgb()});
}

TEST_F(ThemeTest, PaletteChangeSurvivesAFailingOrDestroyedWindow) {
  use_dark_mode(false);
  auto window = std::make_unique<Window>();
  gui::apply_theme(qApp, window.get());

  window->fail = true;
  use_window_lightness(20);  // would abort the test run if the error escaped into Qt
  // One call from apply_theme and one from the failed restyle. The mode has changed all the same.
  EXPECT_EQ(window->calls, 2);
  EXPECT_TRUE(gui::is_dark_mode());

  // The window goes while still registered. The next palette change must not reach it, yet must
  // still switch the theme back to light.
  window.reset();
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::Window, QColor(230, 230, 230));
  QApplication::setPalette(palette);
  EXPECT_FALSE(gui::is_dark_mode());
}

}  // namespace
