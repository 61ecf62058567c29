#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include "gui/style/theme.h"

namespace testsupport_gui {

// Gives the application a grey window colour of HSL lightness `lightness` and recomputes the
// theme's mode from it, as a palette change on the desktop would.
inline void use_window_lightness(int lightness) {
  QPalette palette = QGuiApplication::palette();
  palette.setColor(QPalette::Window, QColor(lightness, lightness, lightness));
  QGuiApplication::setPalette(palette);
  gui::refresh_theme();
}

inline void use_dark_mode(bool dark) { use_window_lightness(dark ? 30 : 240); }

// Tests that switch the mode; every test ends in light mode.
class ThemedTest : public ::testing::Test {
 protected:
  void TearDown() override { use_dark_mode(false); }
};

}  // namespace testsupport_gui
