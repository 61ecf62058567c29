/*
 * Renders small SVG files from a temporary folder and reads back the centre pixel to learn which
 * content and theme a picture came from. Rewriting a file in another colour after a render shows
 * whether the next result comes from the cache, with the old colour, or from disk, with the new
 * one. The last test leaves the temporary folder and checks the icons in the bundle directory.
 */
#include "gui/style/icon_loader.h"

#include <QFile>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include "hooks/bundle_dir.h"
#include "gui/support/theme_mode.h"

namespace {

using testsupport_gui::use_dark_mode;

// A square entirely painted in `colour`, so that every pixel of a render shows the colour.
QByteArray square(const char* colour) {
  return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)") +
         R"(<rect width="10" height="10" fill=")" + colour + R"("/></svg>)";
}

QColor centre(const QPixmap& pixmap) { return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2); }

class IconLoaderTest : public testsupport_gui::ThemedTest {
 protected:
  void write(const QString& name, const QByteArray& content) {
    // Truncate lets a test replace a file under the same name. The QFile closes when the helper
    // returns, so the content is on disk before the next render.
    QFile file(dir_.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  // Asks for the same size twice, so the pixel is read from the render itself and not from a
  // scaled copy.
  QColor colour_of(const QString& name, int size = 16) { return centre(loader_.load_icon(name, size).pixmap(size, size)); }

  // Must stay above loader_, whose initialiser reads the folder's path; members are built in
  // declaration order.
  QTemporaryDir dir_;
  gui::IconLoader loader_{dir_.path()};
};

TEST_F(IconLoaderTest, OnlyTheBakedColourFollowsTheTheme) {
  struct Case {
    const char* drawn;
    const char* light;
    const char* dark;
  };
  const Case cases[] = {
      {"#334155", "#334155", "#C8CCD4"},
      {"#ff0000", "#ff0000", "#ff0000"},
      {"rgb(51,65,85)", "#334155", "#334155"},  // the same colour written another way is left alone
  };
  int index = 0;
  for (const Case& t : cases) {
    // Each case needs a fresh name, since a reused one would be answered from the cache with the
    // previous case's colour.
    const QString name = QStringLiteral("icon%1.svg").arg(index++);
    write(name, square(t.drawn));
    for (const bool dark : {false, true}) {
      use_dark_mode(dark);
      EXPECT_EQ(colour_of(name), QColor(dark ? t.dark : t.light)) << t.drawn << (dark ? " dark" : " light");
    }
  }
}

TEST_F(IconLoaderTest, RendersOncePerNameSizeAndModeUntilInvalidated) {
  write("a.svg", square("#334155"));
  const QPixmap first = loader_.render("a.svg", 16, 16, false);
  EXPECT_EQ(first.size(), QSize(16, 16));
  EXPECT_EQ(first.devicePixelRatio(), 1.0);

  write("a.svg", square("#00ff00"));  // not read again while cached
  // Equal cache keys mean both pixmaps share the same data, which is stricter than having equal
  // pixels.
  EXPECT_EQ(loader_.render("a.svg", 16, 16, false).cacheKey(), first.cacheKey());
  // In light mode load_icon reaches the same entry as render with false, so the count stays at 1.
  EXPECT_EQ(loader_.load_icon("a.svg", 16).pixmap(16, 16).cacheKey(), first.cacheKey());
  EXPECT_EQ(loader_.cached_count(), 1);

  use_dark_mode(true);
  EXPECT_EQ(colour_of("a.svg"), QColor("#00ff00"));  // another mode is another entry
  EXPECT_EQ(loader_.cached_count(), 2);

  use_dark_mode(false);
  // The file has been green since the rewrite; the old colour proves that the light entry outlived
  // the switch to dark and back.
  EXPECT_EQ(colour_of("a.svg"), QColor("#334155"));
  loader_.invalidate();
  EXPECT_EQ(loader_.cached_count(), 0);
  EXPECT_EQ(colour_of("a.svg"), QColor("#00ff00"));
}

TEST_F(IconLoaderTest, EvictsTheLeastRecentlyUsedBeyond64Entries) {
  write("a.svg", square("#ff0000"));
  // Fills the cache exactly, one entry per size, with size 1 the oldest.
  for (int size = 1; size <= gui::ICON_CACHE_SIZE; ++size) loader_.render("a.svg", size, size, false);
  loader_.render("a.svg", 1, 1, false);  // size 1 is now the most recently used, size 2 the least
  write("a.svg", square("#0000ff"));

  loader_.render("a.svg", 100, 100, false);
  EXPECT_EQ(loader_.cached_count(), gui::ICON_CACHE_SIZE);
  // Size 3 has to be checked before size 2. Reading size 2 again adds an entry and evicts the
  // oldest one, which would be size 3 if it had not just been used.
  EXPECT_EQ(centre(loader_.render("a.svg", 3, 3, false)), QColor("#ff0000"));
  EXPECT_EQ(centre(loader_.render("a.svg", 2, 2, false)), QColor("#0000ff"));  // read again
}

TEST_F(IconLoaderTest, UnreadableFilesGiveANullIconAndAreRetried) {
  // The byte 0xE9 followed by a quote is not valid UTF-8, so this file exists but cannot be
  // decoded.
  write("latin1.svg", square("#334155").replace("10", "1\xe9"));
  for (const char* name : {"missing.svg", "latin1.svg"}) {
    EXPECT_TRUE(loader_.load_icon(name).isNull()) << name;
  }
  // Failures leave no entry behind, which is why missing.svg loads as soon as it has been written.
  EXPECT_EQ(loader_.cached_count(), 0);

  write("missing.svg", square("#334155"));
  EXPECT_FALSE(loader_.load_icon("missing.svg").isNull());

  write("text.svg", "not a drawing");  // renders as nothing, like any other content
  const QIcon nothing = loader_.load_icon("text.svg", 8);
  ASSERT_FALSE(nothing.isNull());
  EXPECT_EQ(centre(nothing.pixmap(8, 8)).alpha(), 0);
}

TEST_F(IconLoaderTest, DefaultSizeIs64) {
  write("a.svg", square("#334155"));
  EXPECT_EQ(loader_.load_icon("a.svg").availableSizes(), QList<QSize>{QSize(64, 64)});
}

// The icons the window parts ask for, served from the installation the build lays out.
TEST(InstalledIcons, EveryRequestedIconIsThereAndThemed) {
  const char* themed[] = {"pdf-file-icon.svg",     "add-files-icon.svg", "add-folder-icon.svg",
                          "rectangle-redaction-icon.svg", "undo-icon.svg", "redo-icon.svg",
                          "profiles-icon.svg",     "save-profile-icon.svg", "settings-icon.svg"};
  const QString bundle = hooks::get_bundle_dir();
  for (const char* name : themed) {
    QFile file(bundle + "/gui/icons/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    // The loader swaps only this exact spelling of the colour, so an icon drawn with another one
    // would not follow the theme.
    EXPECT_TRUE(file.readAll().contains(gui::BAKED_COLOR)) << name;
    const QImage image = gui::load_icon(name).pixmap(64, 64).toImage();
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
      // Both loop conditions test the flag, so the search ends at the first opaque pixel. An icon
      // that loads but draws nothing fails here, since isNull would not reveal it.
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = image.pixelColor(x, y).alpha() == 255;
    }
    EXPECT_TRUE(drawn) << name;
  }
  // Read by style sheets and as the window icon, not through the loader.
  for (const QString& path : {bundle + "/gui/icons/checkbox-check.svg", bundle + "/icons/app-icon-p-variant.svg"}) {
    EXPECT_TRUE(QSvgRenderer(path).isValid()) << path.toStdString();
  }
}

}  // namespace
