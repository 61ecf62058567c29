/*
 * Checks what setup_qt_env puts into the environment and what it returns for a given executable
 * location, and where the running test program finds its own folder. The table test builds a small
 * folder tree per case in a temporary directory, presets three variables, calls the hook and
 * compares the result with paths inside that tree. Environment variables belong to the whole
 * process, so the fixture saves them before a test and puts them back after it. The last test uses
 * no fixture and depends on how the test binary was built and named.
 */
#include "hooks/startup_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <optional>

#include "hooks/bundle_dir.h"

namespace {

// SetUp, TearDown and the case loop walk this list. A variable missing here would carry its value
// from one case into the next.
constexpr const char* VARIABLES[] = {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "TESSDATA_PREFIX"};

// Lays out fake installations in a temporary folder. The hook's variables are restored
// afterwards.
class StartupEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    for (const char* name : VARIABLES) {
      // qgetenv gives an empty array both for an unset variable and for an empty one, so the
      // optional keeps the two apart for TearDown.
      saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) qputenv(name, *value);
      else qunsetenv(name);
    }
  }

  QString path(const QString& relative) const { return QDir::toNativeSeparators(root_.filePath(relative)); }
  void make_dir(const QString& relative) const { ASSERT_TRUE(QDir(root_.path()).mkpath(relative)); }
  void make_file(const QString& relative) const {
    // Opening a file for writing does not create its folders. For "1/app/tesseract" this makes
    // "1/app" first.
    make_dir(QFileInfo(relative).path());
    QFile file(root_.filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  QTemporaryDir root_;
  // The map compares the addresses of the names, not their text, which works because the keys come
  // from VARIABLES alone.
  std::map<const char*, std::optional<QByteArray>> saved_;
};

const QString OCR = QString::fromLatin1(hooks::OCR_PROGRAM_NAME);

TEST_F(StartupEnv, SetsEachVariableOnlyInAnInstallationAndOnlyWhenItsFolderExists) {
  struct Case {
    const char* name;
    bool standalone;
    QString executable;  // relative to the temporary folder; empty: unknown
    QStringList dirs;
    QStringList files;
    QString plugins, platforms, tessdata, ocr;  // expected, relative; empty: not set
    QString base;
  };
  const Case cases[] = {
      {"development run changes nothing", false, "build/sorvanix",
       {"build/qt6/plugins/platforms", "build/tessdata"}, {"build/" + OCR}, {}, {}, {}, {}, {}},
      {"installation with everything", true, "app/sorvanix",
       {"app/qt6/plugins/platforms", "app/tessdata"}, {"app/" + OCR},
       "app/qt6/plugins", "app/qt6/plugins/platforms", "app/tessdata", "app/" + OCR, "app"},
      {"plugins without platforms", true, "app/sorvanix", {"app/qt6/plugins"}, {}, "app/qt6/plugins", {}, {}, {}, "app"},
      {"without plugins neither Qt variable", true, "app/sorvanix", {"app/tessdata"}, {}, {}, {}, "app/tessdata", {}, "app"},
      {"installation without resources keeps what was inherited", true, "app/sorvanix", {}, {}, {}, {}, {}, {}, "app"},
      {"a folder named like the program does not count", true, "app/sorvanix", {}, {"app/tesseract/" + OCR},
       {}, {}, {}, "app/tesseract/" + OCR, "app"},
      {"macOS bundle counts as installed", false, "Sorvanix.app/Contents/MacOS/Sorvanix",
       {"Sorvanix.app/Contents/MacOS/tessdata"}, {}, {}, {}, "Sorvanix.app/Contents/MacOS/tessdata", {},
       "Sorvanix.app/Contents/MacOS"},
      {"unknown executable sets nothing", true, "", {"qt6/plugins/platforms", "tessdata"}, {}, {}, {}, {}, {}, {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case lays out its own folder and starts from the inherited values.
    const QString folder = QString::number(index++) + QLatin1Char('/');
    for (const char* name : VARIABLES) qputenv(name, "inherited");
    for (const QString& dir : c.dirs) make_dir(folder + dir);
    for (const QString& file : c.files) make_file(folder + file);

    // An unknown executable has to stay an empty string: joined with the folder it would become an
    // existing path.
    const hooks::RunContext run{c.executable.isEmpty() ? QString() : root_.filePath(folder + c.executable), c.standalone};
    const hooks::StartupEnvironment env = hooks::setup_qt_env(run);

    // In the second case the index is 1, so "app/qt6/plugins" is expected as "1/app/qt6/plugins"
    // below the temporary folder. An empty entry means that the preset value must still be there.
    const auto expected = [&](const QString& relative) {
      return relative.isEmpty() ? QByteArray("inherited") : QFile::encodeName(path(folder + relative));
    };
    EXPECT_EQ(qgetenv("QT_PLUGIN_PATH"), expected(c.plugins));
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH"), expected(c.platforms));
    EXPECT_EQ(qgetenv("TESSDATA_PREFIX"), expected(c.tessdata));
    EXPECT_EQ(env.ocr_program, c.ocr.isEmpty() ? std::nullopt : std::optional(path(folder + c.ocr)));
    EXPECT_EQ(env.base, c.base.isEmpty() ? QString() : path(folder + c.base));
  }
}

TEST(BundleDir, IsTheFolderOfTheRealExecutable) {
  const QFileInfo exe(hooks::executable_path());
  EXPECT_TRUE(exe.isFile());
  EXPECT_EQ(exe.fileName(), QStringLiteral("hooks_tests"));
  EXPECT_EQ(hooks::get_bundle_dir(), exe.absolutePath());
  // The test build is a development build: nothing marks it as installed.
  EXPECT_FALSE(hooks::is_standalone_build());
  EXPECT_FALSE(hooks::is_frozen());
  EXPECT_EQ(hooks::setup_qt_env(), hooks::StartupEnvironment{});
}

}  // namespace
