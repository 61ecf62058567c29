/*
 * Checks the style sheets, overlay colours and tinted icon pixels produced under the light and the
 * dark theme. The fixture tests compare light values with the result after use_dark_mode, so the
 * builders must read the theme at each call. Some sheets are compared whole and others by
 * fragments. The pixel test runs without the fixture because it passes its accent in as an
 * argument.
 */
#include "gui/style/constants.h"

#include <QApplication>

#include "gui/support/theme_mode.h"

namespace {

using gui::Rgba;
using testsupport_gui::use_dark_mode;
using ConstantsTest = testsupport_gui::ThemedTest;

TEST_F(ConstantsTest, BuildersWriteTheCurrentColoursInTheSharedForm) {
  EXPECT_EQ(gui::nav_btn_style(),
            "QPushButton { background: #e8e8e8; color: #333333; border: 1px solid transparent; border-radius: 4px; "
            "font-weight: bold; }QPushButton:hover { background: #d0d0d0; }QPushButton:focus { border: 1px solid "
            "rgba(230,57,70,0.25); }QPushButton:disabled { background: #f0f0f0; color: #bbbbbb; }");
  // Taken before the switch to dark. The string keeps #3478f6, while the second call in the table
  // below must give #60A5FF, which proves the sheet is rebuilt per call.
  const QString light_primary = gui::primary_btn_style();
  use_dark_mode(true);
  EXPECT_EQ(gui::list_row_style(),
            "QWidget#listRow { background: transparent; border-radius: 3px; }"
            "QWidget#listRow:hover { background: rgba(255,255,255,0.08); }");
  EXPECT_EQ(gui::toolbar_separator_style(), "background: rgba(255,255,255,0.10); margin: 8px 4px;");

  struct Case {
    QString sheet;
    QStringList parts;
  };
  const Case cases[] = {
      {light_primary, {"QPushButton { background: #3478f6; color: white;", "font-weight: bold; }"}},
      {gui::primary_btn_style(), {"QPushButton { background: #60A5FF; color: white;", "QPushButton:disabled { background: #808080; }"}},
      {gui::toolbar_btn_style(), {"border-radius: 6px", "font-size: 11px", "QToolButton:checked { background: rgba(255,107,117,0.14); color: #ff6b75; }"}},
      {gui::toolbar_cta_style(),
       {"border-radius: 8px", "font-size: 13px",
        "QToolButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #e63946, stop:1 #e63946); }"}},
      {gui::secondary_btn_style(), {"padding: 8px 16px; }"}},
  };
  for (const Case& t : cases) {
    for (const QString& part : t.parts) EXPECT_TRUE(t.sheet.contains(part)) << t.sheet.toStdString() << "\n  lacks " << part.toStdString();
  }
  // A fragment list can only prove presence, so the missing disabled rule needs its own check.
  EXPECT_FALSE(gui::secondary_btn_style().contains("disabled"));
}

// The line breaks and four-space indents are part of the expected text, as is the newline after
// the last brace.
TEST_F(ConstantsTest, FileTreeSheetHasOneDeclarationPerLine) {
  const QString sheet = gui::file_tree_style();
  EXPECT_TRUE(sheet.startsWith("QTreeWidget {\n    border: 1px solid #D1D1D6;\n    border-radius: 6px;\n"));
  EXPECT_TRUE(sheet.contains("}\nQTreeWidget::item {\n    padding: 4px 2px;\n"));
  EXPECT_TRUE(sheet.endsWith("    color: #636366;\n}\n"));
}

TEST_F(ConstantsTest, OverlayAccessorsFollowTheMode) {
  // The parentheses around the braced value are needed: the preprocessor would otherwise split the
  // macro arguments at its commas.
  EXPECT_EQ(gui::detect_fill(), (Rgba{220, 60, 60, 70}));
  EXPECT_EQ(gui::search_current_border(), (Rgba{220, 100, 0, 200}));
  use_dark_mode(true);
  EXPECT_EQ(gui::detect_fill(), (Rgba{200, 100, 100, 80}));
  EXPECT_EQ(gui::search_current_border(), (Rgba{240, 120, 20, 210}));
}

TEST(TintDarkPixels, RecoloursOnlyVisibleDarkPixelsAndKeepsTheirAlpha) {
  const QColor accent(52, 120, 246);
  // The limit applies to lightness, (max + min) / 2 of the channels: 127 is recoloured and 128 is
  // not. The last pixel is black with lightness 0, yet stays as it is because its alpha is 0.
  const std::pair<QColor, QColor> cases[] = {
      {QColor(40, 40, 40, 255), QColor(52, 120, 246, 255)},
      {QColor(40, 40, 40, 128), QColor(52, 120, 246, 128)},
      {QColor(127, 127, 127, 255), QColor(52, 120, 246, 255)},
      {QColor(128, 128, 128, 255), QColor(128, 128, 128, 255)},  // lightness exactly 128 stays
      {QColor(200, 200, 200, 255), QColor(200, 200, 200, 255)},
      {QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)},
  };
  // This format does not premultiply, so a colour with alpha 128 reads back exactly as it was
  // written.
  QImage image(static_cast<int>(std::size(cases)), 1, QImage::Format_ARGB32);
  for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, 0, cases[x].first);
  const QImage tinted = gui::tint_dark_pixels(image, accent);
  for (int x = 0; x < image.width(); ++x) {
    EXPECT_EQ(tinted.pixelColor(x, 0), cases[x].second) << "pixel " << x;
  }
}

TEST_F(ConstantsTest, RemoveIconIsTintedWithTheAccent) {
  for (const bool dark : {false, true}) {
    use_dark_mode(dark);
    const QImage image = gui::remove_btn_icon().pixmap(64, 64).toImage();
    ASSERT_EQ(image.size(), QSize(64, 64));
    const QRgb accent = QColor(gui::c("accent")).rgb();
    int tinted = 0;
    int dark_left = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // Smoothed edges are partly transparent; only full pixels can be compared exactly with the
        // accent, whose rgb() has alpha 255.
        if (pixel.alpha() != 255) continue;
        tinted += pixel.rgb() == accent;
        // The accents do not count as dark themselves: #3478f6 has lightness (246 + 52) / 2 = 149
        // and #60A5FF has 175.
        dark_left += pixel.lightness() < 128;
      }
    }
    EXPECT_GT(tinted, 0) << (dark ? "dark" : "light");
    EXPECT_EQ(dark_left, 0) << (dark ? "dark" : "light");
  }
}

}  // namespace
