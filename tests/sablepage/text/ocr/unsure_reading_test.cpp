// Pages whose recognition is unsure: low word confidences or numbers broken by a stray
// character send the page to a second reading at another resolution, and the page holds both.

#include "ocr_fixtures.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/ocr.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sablepage;

namespace {

// A broken run is mostly digits with a single character that has no place in a number, whether
// inside it ("12l4") or at its end ("447]"). Slashes, hyphens, brackets round a group, commas,
// points and a dollar sign are ordinary, so in "(555)|23-4567" only the bar is stray. Two strays
// ("1]2]3"), a lone digit ("7]") and a leading letter ("A1234567") don't qualify.
TEST(UnsureReading, BrokenDigitRunsAreNumbersWithOneStrayCharacter) {
  const struct {
    const char* word;
    bool broken;
  } cases[] = {
      {"447]", true},     {"07/23/!969", true}, {"12l4", true},    {"4O12", true},   {"(555)|23-4567", true},
      {"4471", false},    {"07/23/1969", false}, {"(555)", false}, {"$1,250.00", false},
      {"A1234567", false}, {"10am", false},      {"1st", false},   {"7]", false},    {"1]2]3", false},
      {"Terrace", false}, {"]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_broken_digit_run(QString::fromUtf8(c.word)), c.broken) << c.word;
}

// A word table of (text, confidence) rows on one line.
QByteArray word_table(const QList<std::pair<const char*, int>>& words) {
  // The columns are fewer than in the program's full table, so the parser has to find them by
  // header name. An empty list leaves the header alone, which is the "no words" case.
  QByteArray tsv = "level\tblock_num\tline_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  int x = 0;
  for (const auto& [text, conf] : words) {
    tsv += "5\t1\t1\t" + QByteArray::number(x) + "\t0\t8\t8\t" + QByteArray::number(conf) + "\t" + text + "\n";
    // Boxes are 8 wide and start 10 apart (0 to 8, 10 to 18), so neighbours never overlap.
    x += 10;
  }
  return tsv;
}

// The share limit is inclusive: one low word in ten (10%) is unsure, one in eleven (about 9%) is
// not. "Ellison" at 65 also stands among ten words, so counting it as low would tip that reading
// over.
TEST(UnsureReading, AReadingIsUnsureByItsNumbersOrByItsShareOfLowWords) {
  const struct {
    const char* what;
    QList<std::pair<const char*, int>> words;
    bool unsure;
  } cases[] = {
      {"a clean scan", {{"Applicant", 96}, {"SSN", 93}, {"123-45-6789", 91}}, false},
      {"a number scoring low", {{"born", 95}, {"07/231969", 47}}, true},
      {"a number broken by a stray sign, however sure", {{"447]", 96}, {"Saltmarsh", 95}}, true},
      {"one low word in ten", {{"a", 50}, {"b", 95}, {"c", 95}, {"d", 95}, {"e", 95}, {"f", 95}, {"g", 95},
                               {"h", 95}, {"i", 95}, {"j", 95}}, true},
      {"one low word in eleven", {{"a", 50}, {"b", 95}, {"c", 95}, {"d", 95}, {"e", 95}, {"f", 95}, {"g", 95},
                                  {"h", 95}, {"i", 95}, {"j", 95}, {"k", 95}}, false},
      {"a word of letters scoring below the numbers' bar", {{"Ellison", 65}, {"b", 95}, {"c", 95}, {"d", 95},
                                                             {"e", 95}, {"f", 95}, {"g", 95}, {"h", 95}, {"i", 95},
                                                             {"j", 95}}, false},
      {"no words", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_unsure(reading_from_tsv(word_table(c.words))), c.unsure) << c.what;
  // Without confidences only broken numbers tell.
  EXPECT_FALSE(looks_unsure(reading_from_tsv("level\tblock_num\tline_num\tleft\ttop\twidth\theight\ttext\n"
                                             "5\t1\t1\t0\t0\t8\t8\t4471\n")));
  // One character differs from the table above. A missing confidence must not count as zero, or
  // the intact number would be unsure too.
  EXPECT_TRUE(looks_unsure(reading_from_tsv("level\tblock_num\tline_num\tleft\ttop\twidth\theight\ttext\n"
                                            "5\t1\t1\t0\t0\t8\t8\t447]\n")));
}

TEST(UnsureReading, TheSecondResolutionIsTwoThirdsFromTwoHundredAndFiftyUpElseHalfAsMuchAgain) {
  EXPECT_EQ(second_reading_dpi(300), 200);
  // Fractions are dropped: two thirds of 250 is 166.67, giving 166.
  EXPECT_EQ(second_reading_dpi(250), 166);
  EXPECT_EQ(second_reading_dpi(200), 300);
  EXPECT_EQ(second_reading_dpi(150), 225);
  EXPECT_EQ(second_reading_dpi(MAX_OCR_DPI), 800);
  EXPECT_EQ(second_reading_dpi(MIN_OCR_DPI), 105);
  EXPECT_EQ(second_reading_dpi(1000), 666);
}

// A stand-in for the OCR program that reads a number unsure at 300 dpi ("447]", confidence 40)
// and sure at any other resolution, each time at the same place of a 72-point page, and
// notes each resolution it was asked for.
QString stand_in_body(const QString& runs) {
  // Only %1 is filled here; %2 and %3, the confidence and word at 300 dpi, are left for the
  // caller. The script drains its input first so that writing the image to it doesn't fail. The
  // other branch holds the same boxes scaled by 200/300 (left 30 becomes 20, 100 becomes 67), so
  // its places match only at 200 dpi.
  return QStringLiteral(
             "cat > /dev/null\n"
             "dpi=; prev=; for a in \"$@\"; do [ \"$prev\" = --dpi ] && dpi=$a; prev=$a; done\n"
             "echo \"$dpi\" >> '%1'\n"
             "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'\n"
             "if [ \"$dpi\" = 300 ]; then\n"
             "  printf '5\\t1\\t1\\t1\\t1\\t1\\t30\\t30\\t60\\t15\\t%2\\t%3\\n5\\t1\\t1\\t1\\t1\\t2\\t100\\t30\\t90\\t15\\t95\\tSaltmarsh\\n'\n"
             "else\n"
             "  printf '5\\t1\\t1\\t1\\t1\\t1\\t20\\t20\\t40\\t10\\t95\\t4471\\n5\\t1\\t1\\t1\\t1\\t2\\t67\\t20\\t60\\t10\\t95\\tSaltmarsh\\n'\n"
             "fi\n")
      .arg(runs);
}

// A log that was never written gives an empty list, so a program that didn't run shows up as a
// mismatch in the comparison.
QStringList lines_of(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                        : QStringList();
}

// The confidence and word shape only the 300 dpi reading. Two entries in the resolutions mean that
// a second reading is expected.
struct TwoReadingsCase {
  const char* what;
  int confidence;
  const char* word;
  QStringList resolutions;  // the program's runs
};

TEST(UnsureReading, AnUnsurePageIsReadAgainAtAnotherResolutionAndHoldsBothReadings) {
  const TwoReadingsCase cases[] = {
      {"a sure page", 95, "4471", {"300"}},
      {"a number scoring low", 40, "4471", {"300", "200"}},
      {"a number broken by a stray sign", 95, "447]", {"300", "200"}},
  };
  for (const TwoReadingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a reading kept from an earlier case could be returned and the program's log
    // would stay empty.
    TesseractOCR::clear_cache();
    QTemporaryDir dir;
    const QString runs = dir.filePath(QStringLiteral("runs"));
    // QString::arg replaces the lowest marker left, so the confidence must come before the word.
    const ocrtest::TesseractStandIn stand_in(
        stand_in_body(runs).arg(c.confidence).arg(QString::fromLatin1(c.word)));
    testsupport::PdfBuilder builder;
    builder.add_raw_content(builder.add_page(testsupport::PageOptions{.width = 72, .height = 72}), "% a scan");
    const Document doc = Document::open(ocrtest::write_file(dir, QStringLiteral("scan.pdf"), builder.bytes()));
    // The count runs on across cases, so only its growth during the extraction is compared.
    const int second_readings = ocr_run_counts().resolution_reads;

    const TextBox box = TesseractOCR::extract(doc[0], QStringLiteral("eng"), 300);

    EXPECT_EQ(lines_of(runs), c.resolutions);
    const bool twice = c.resolutions.size() == 2;
    EXPECT_EQ(ocr_run_counts().resolution_reads - second_readings, twice ? 1 : 0);
    // The first reading comes first, and the second is kept even when both read the same "4471
    // Saltmarsh".
    EXPECT_EQ(box.text(), twice ? QStringLiteral("%1 Saltmarsh\n4471 Saltmarsh").arg(QString::fromLatin1(c.word))
                                : QStringLiteral("4471 Saltmarsh"));
    if (!twice) continue;
    // Each reading's words at their own place in points; the second's in blocks of its own.
    ASSERT_EQ(box.lines.size(), 2);
    const TextSpan& first = box.lines[0].spans[0];
    const TextSpan& second = box.lines[1].spans[0];
    EXPECT_EQ(first.block_id, 1);
    EXPECT_EQ(second.block_id, SECOND_READING_FIRST_BLOCK + 1);
    // Both left edges come to 7.2 points (30 pixels at 300 dpi, 20 at 200), and both bottom edges
    // to 10.8.
    EXPECT_NEAR(first.rect.x0(), 30 * 72.0 / 300, 1e-9);
    EXPECT_NEAR(second.rect.x0(), 20 * 72.0 / 200, 1e-9);
    EXPECT_NEAR(first.rect.y1(), 45 * 72.0 / 300, 1e-9);
    EXPECT_NEAR(second.rect.y1(), 30 * 72.0 / 200, 1e-9);
  }
}

}  // namespace
