/*
 * Checks the colour given to each type key in both themes, the overlay made from it by adding an
 * alpha, and the parser that turns hex text into channels. Unknown keys take the same colour as
 * ssn.
 */
#include "gui/style/pii_palette.h"

#include <stdexcept>

#include "gui/support/theme_mode.h"

namespace {

using gui::Rgba;
using testsupport_gui::use_dark_mode;
using PaletteTest = testsupport_gui::ThemedTest;

TEST_F(PaletteTest, SwatchFollowsTheModeAndFallsBackToBrandRed) {
  struct Case {
    const char* type_key;
    const char* light;
    const char* dark;
  };
  const Case cases[] = {
      {"ssn", "#e63946", "#ff6b75"},
      {"masked_ssn", "#d33b49", "#ff8a93"},
      {"ein", "#f97316", "#fb923c"},
      {"itin", "#ea580c", "#fb923c"},
      {"uscis_receipt", "#06b6d4", "#22d3ee"},
      {"", "#e63946", "#ff6b75"},
      {"SSN", "#e63946", "#ff6b75"},  // keys are exact
  };
  for (const bool dark : {false, true}) {
    use_dark_mode(dark);
    for (const Case& t : cases) EXPECT_EQ(gui::swatch_hex(t.type_key), dark ? t.dark : t.light) << t.type_key;
  }
}

// Alpha is limited to 0 to 255, so 300 becomes 255 and -5 becomes 0; the colour channels stay
// untouched.
TEST_F(PaletteTest, OverlayClampsTheAlpha) {
  EXPECT_EQ(gui::overlay_rgba("name", 70), (Rgba{13, 148, 136, 70}));
  EXPECT_EQ(gui::overlay_rgba("name", 300), (Rgba{13, 148, 136, 255}));
  EXPECT_EQ(gui::overlay_rgba("name", -5), (Rgba{13, 148, 136, 0}));
  use_dark_mode(true);
  EXPECT_EQ(gui::overlay_rgba("name", 70), (Rgba{45, 212, 191, 70}));
}

// The third pair may be a single digit, so #12345 ends in 0x05, but it may not be empty as in
// #1234. Signs and spaces are refused although many number parsers accept them. Text after six
// digits is ignored.
TEST(HexToRgb, ReadsThreePairsAfterAnyLeadingHashes) {
  const std::pair<const char*, Rgba> good[] = {
      {"#0d9488", {13, 148, 136, 255}},
      {"##FFfF00", {255, 255, 0, 255}},
      {"102030ignored", {16, 32, 48, 255}},
      {"#12345", {0x12, 0x34, 0x5, 255}},
  };
  for (const auto& [text, rgb] : good) EXPECT_EQ(gui::hex_to_rgb(text), rgb) << text;
  for (const char* bad : {"", "#", "#1234", "#gg0000", "#+10000", "# 10000"}) {
    EXPECT_THROW(gui::hex_to_rgb(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
