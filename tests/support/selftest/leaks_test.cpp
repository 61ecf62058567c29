#include "support/leaks.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

QString write(const QTemporaryDir& dir, const QByteArray& bytes) {
  const QString path = dir.filePath(QStringLiteral("raw.pdf"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  return path;
}

bool any_starts_with(const QStringList& found, const QString& prefix) {
  for (const QString& line : found) {
    if (line.startsWith(prefix)) return true;
  }
  return false;
}

TEST(PlantedValues, FoundWhereverTheFileKeepsThem) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_text(page, 72, 700, QStringLiteral("Kept words"));
  builder.set_info(QStringLiteral("/Title"), QStringLiteral("SSN 457-55-5462"));
  const QString path = builder.save(dir.filePath(QStringLiteral("info.pdf")));
  const QStringList found = planted_values_found(path, {QStringLiteral("457-55-5462"), QStringLiteral("Kept")});
  EXPECT_TRUE(any_starts_with(found, QStringLiteral("object"))) << found.join('\n').toStdString();
  EXPECT_TRUE(found.contains(QStringLiteral("pdftotext: Kept"))) << found.join('\n').toStdString();
  EXPECT_FALSE(found.contains(QStringLiteral("pdftotext: 457-55-5462")));
}

TEST(PlantedValues, StringsOfContentAreReadWhateverTheirSpelling) {
  QTemporaryDir dir;
  // Text in a hex string, split over a TJ array, in a UTF-16 text string (an /ActualText),
  // in an unreferenced stream and in a compressed one: none of them is visible to a plain
  // search of the file's bytes.
  const QByteArray content = "BT /F1 12 Tf 72 100 Td <3435372D35352D35343632> Tj 0 -20 Td [(123-) -20 (45-6789)] TJ ET "
                             "/Span << /ActualText <FEFF004A006F0020004B0069006D> >> BDC EMC";
  const QByteArray hidden = raw_stream("", "BT (987-65-4321) Tj ET");
  const QList<QByteArray> objects = one_page_objects(
      content, "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>", {hidden});
  const QString path = write(dir, raw_pdf(objects));
  ASSERT_FALSE(path.isEmpty());
  const QStringList found =
      planted_values_found(path, {QStringLiteral("457-55-5462"), QStringLiteral("123-45-6789"),
                                  QStringLiteral("987-65-4321"), QStringLiteral("Jo Kim"), QStringLiteral("000-00-0000")});
  const QString all = found.join('\n');
  EXPECT_TRUE(all.contains(QStringLiteral("object 4 0 stream strings: 457-55-5462"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("object 4 0 stream strings: 123-45-6789"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("object 4 0 stream text strings: Jo Kim"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("object 5 0 stream: 987-65-4321"))) << all.toStdString();
  EXPECT_FALSE(all.contains(QStringLiteral("000-00-0000")));
}

// A JPEG drawn inline under [/AHx /DCT] keeps its comment out of sight of the content's
// strings and of a search of its bytes; a UTF-16 text in an image segment is no Latin-1 text.
TEST(PlantedValues, InlineImagesAndUtf16SegmentsAreRead) {
  QTemporaryDir dir;
  const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xFE\x00\x0D" "by Jo Kim\xFF\xD9", 17);
  const QByteArray utf16 = QByteArray("\xFF\xD8\xFF\xE1\x00\x0E" "\x4A\x00\x6F\x00\x20\x00\x4B\x00\x69\x00\x6D\x00\xFF\xD9", 20);
  const QByteArray content = "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 /F [/AHx /DCT] ID " + jpeg.toHex() +
                             "> EI Q";
  const QList<QByteArray> objects = one_page_objects(content, "", {raw_stream("/Subtype /Image /Filter /DCTDecode", utf16)});
  const QString path = write(dir, raw_pdf(objects));
  ASSERT_FALSE(path.isEmpty());
  const QString all = planted_values_found(path, {QStringLiteral("Jo Kim")}).join('\n');
  EXPECT_TRUE(all.contains(QStringLiteral("object 4 0 inline image: Jo Kim"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("object 5 0 stream"))) << all.toStdString();
}

}  // namespace
}  // namespace testsupport
