/*
 * Pins down how the product data shown to the user is read from a JSON file. A file that is
 * missing or is not JSON gives the built-in fallback, while JSON of the wrong shape or text that
 * is not UTF-8 throws MetadataError. MetadataStore sits on top of the reader and keeps its first
 * result, fallback included, but does not keep an exception.
 */
#include "gui/about/app_metadata.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

using gui::AppMetadata;

class MetadataTest : public ::testing::Test {
 protected:
  // The file is closed when the function returns, so its content is on disk before the caller uses
  // the returned path.
  QString write(const QByteArray& content) {
    QFile file(path_);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path_;
  }

  // Must be declared before path_, which is built from it.
  QTemporaryDir dir_;
  QString path_ = dir_.filePath("app_metadata.json");
};

// What an empty object gives. It differs from the fallback, which has a description.
const AppMetadata EMPTY_FILE{"Sorvanix", "0.0.0", "", "", "", "", ""};

TEST_F(MetadataTest, ReadsEachFieldWithItsDefault) {
  struct Case {
    const char* name;
    std::optional<QByteArray> content;  // none: no file
    AppMetadata expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, gui::fallback_metadata()},
      {"invalid JSON", "{\"name\": ", gui::fallback_metadata()},
      {"empty object", "{}", EMPTY_FILE},
      {"all fields",
       R"({"name": "Sorvanix Pro", "version": "2.1.0", "description": "d", "copyright": "(c) us", "extra": 1,
           "urls": {"privacy": "https://p", "terms": "https://t", "eula": "https://e"}})",
       {"Sorvanix Pro", "2.1.0", "d", "(c) us", "https://p", "https://t", "https://e"}},
      {"urls without eula", R"({"urls": {"privacy": "https://p", "terms": "https://t"}})",
       {"Sorvanix", "0.0.0", "", "", "https://p", "https://t", ""}},
      {"values kept as stored", R"({"name": "  ", "version": ""})", {"  ", "", "", "", "", "", ""}},
      {"values that are not text", R"({"name": null, "version": 2, "copyright": true})",
       {"Sorvanix", "2", "", "true", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so that "no file" really finds none.
    QFile::remove(path_);
    if (c.content) write(*c.content);
    EXPECT_EQ(gui::read_metadata(path_), c.expected);
  }
  EXPECT_EQ(gui::fallback_metadata().description, "Offline PII detection and permanent PDF redaction.");
  EXPECT_EQ(gui::read_metadata(dir_.path()), gui::fallback_metadata()) << "a folder in the file's place";
}

TEST_F(MetadataTest, WrongShapeOrEncodingIsAnError) {
  // The byte e9 is é in Latin-1, but followed by "n" it is not valid UTF-8.
  for (const QByteArray& content : {QByteArray("[]"), QByteArray(R"({"urls": []})"), QByteArray("{\"name\": \"Sorv\xe9nix\"}")}) {
    write(content);
    EXPECT_THROW(gui::read_metadata(path_), gui::MetadataError) << content.toStdString();
  }
}

TEST_F(MetadataTest, StoreKeepsItsFirstCompletedRead) {
  gui::MetadataStore broken(write("{"));
  EXPECT_EQ(broken.load(), gui::fallback_metadata());
  write(R"({"name": "Edited"})");
  EXPECT_EQ(broken.load(), gui::fallback_metadata()) << "the fallback is kept until restart";

  gui::MetadataStore wrong(write("[1]"));
  // Reading happens in load(), not in the constructor, so the error appears here and a later call
  // can succeed.
  EXPECT_THROW(wrong.load(), gui::MetadataError);
  write(R"({"version": "3.0"})");
  EXPECT_EQ(wrong.load().version, "3.0") << "a failed read is tried again";
  write(R"({"version": "4.0"})");
  EXPECT_EQ(wrong.load().version, "3.0");
}

TEST(InstalledMetadata, IsTheShippedFile) {
  const AppMetadata installed = gui::load_metadata();
  EXPECT_EQ(installed, gui::read_metadata(SORVANIX_SOURCE_DIR "/config/app_metadata.json"));
  EXPECT_EQ(installed.name, "Sorvanix");
  // Comparing the two reads alone would also pass if both had fallen back.
  EXPECT_NE(installed.version, gui::fallback_metadata().version);
}

}  // namespace
