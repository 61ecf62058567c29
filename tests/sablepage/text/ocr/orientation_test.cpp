// Scans fed into the scanner the wrong way: read in the orientation they were scanned in, at
// the cost of one more recognition, with the words back in the image's own frame.

#include "ocr_fixtures.h"

#include "sablepage/text/ocr/ocr.h"

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <optional>

using namespace sablepage;

namespace {

// A short letter in Times-Roman, scanned at 300 dpi.
const QImage& upright_letter() {
  static const QImage image = [] {
    testsupport::PdfBuilder builder;
    const int page = builder.add_page(testsupport::PageOptions{.width = 612, .height = 260});
    const QStringList lines = {"Dear Sir or Madam, please find my details below.", "SSN: 123-45-6789",
                               "Phone: (555) 123-4567", "Kind regards, Jane Doe"};
    for (qsizetype i = 0; i < lines.size(); ++i) {
      builder.add_text(page, 72, 200 - 22 * double(i), lines[i], 14, QStringLiteral("Times-Roman"));
    }
    return ocrtest::pdftoppm_gray(builder.bytes(), 300);
  }();
  return image;
}

std::optional<Rect> box_of(const TextBox& box, const QString& word) {
  for (const TextSpan& span : box.all_spans()) {
    if (span.text == word) return span.rect;
  }
  return std::nullopt;
}

struct TurnCase {
  int clockwise;     // how far the sheet was turned on the scanner
  int writing_angle; // the direction its lines then run in (TextSpan::angle)
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.clockwise; }

class TurnedScan : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnedScan, IsReadWithItsWordsInTheImageFrameAtOneExtraRecognitionAtMost) {
  const TurnCase turn = GetParam();
  const QTransform turning = QTransform().rotate(turn.clockwise);
  const QImage scan = upright_letter().transformed(turning);

  const OcrRunCounts before = ocr_run_counts();
  const TextBox box = read_image_words(scan, QStringLiteral("eng"), 300);
  const OcrRunCounts after = ocr_run_counts();

  ASSERT_TRUE(box.text().contains(QStringLiteral("123-45-6789"))) << box.text().toStdString();
  EXPECT_TRUE(box.text().contains(QStringLiteral("Kind regards"))) << box.text().toStdString();
  if (turn.clockwise == 0) {
    EXPECT_EQ(after.program_runs - before.program_runs, 1);  // an upright page costs nothing more
  } else {
    EXPECT_LE(after.program_runs - before.program_runs, 2);
  }

  // The box of the number, turned back with the image, lies on the number of the upright scan.
  const TextBox upright = read_image_words(upright_letter(), QStringLiteral("eng"), 300);
  const std::optional<Rect> turned_box = box_of(box, QStringLiteral("123-45-6789"));
  const std::optional<Rect> upright_box = box_of(upright, QStringLiteral("123-45-6789"));
  ASSERT_TRUE(turned_box && upright_box);
  // QImage::transformed() moves the turned image to the origin; trueMatrix() is what it applies.
  const QRectF mapped = QImage::trueMatrix(turning, upright_letter().width(), upright_letter().height())
                            .mapRect(QRectF(upright_box->x0(), upright_box->y0(), upright_box->width(), upright_box->height()));
  EXPECT_NEAR(turned_box->x0(), mapped.left(), 12);
  EXPECT_NEAR(turned_box->y0(), mapped.top(), 12);
  EXPECT_NEAR(turned_box->x1(), mapped.right(), 12);
  EXPECT_NEAR(turned_box->y1(), mapped.bottom(), 12);

  for (const TextSpan& span : box.all_spans()) ASSERT_EQ(span.angle, turn.writing_angle) << span.text.toStdString();
  // A spacer lies between its two words along the line: it holds the centre of neither.
  const auto holds_centre = [](const Rect& gap, const Rect& word) {
    const double cx = (word.x0() + word.x1()) / 2, cy = (word.y0() + word.y1()) / 2;
    return gap.x0() < cx && cx < gap.x1() && gap.y0() < cy && cy < gap.y1();
  };
  for (const TextLine& line : box.lines) {
    for (qsizetype i = 1; i + 1 < line.spans.size(); i += 2) {
      EXPECT_FALSE(holds_centre(line.spans[i].rect, line.spans[i - 1].rect) ||
                   holds_centre(line.spans[i].rect, line.spans[i + 1].rect))
          << line.text().toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnedScan,
                         ::testing::Values(TurnCase{0, 0}, TurnCase{90, 270}, TurnCase{180, 180}, TurnCase{270, 90}),
                         [](const auto& info) { return "Clockwise" + std::to_string(info.param.clockwise); });

// A word table of `words` words of confidence `conf` (no confidence column when negative).
QByteArray word_table(int words, int conf) {
  QByteArray tsv = conf < 0 ? "level\tblock_num\tline_num\tleft\ttop\twidth\theight\ttext\n"
                            : "level\tblock_num\tline_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  for (int i = 0; i < words; ++i) {
    tsv += "5\t1\t1\t" + QByteArray::number(10 * i) + "\t0\t8\t8\t";
    if (conf >= 0) tsv += QByteArray::number(conf) + "\t";
    tsv += "w\n";
  }
  return tsv;
}

TEST(OcrReading, NoiseIsThreeWordsOrMoreOfLowMeanConfidence) {
  struct Case {
    int words, conf;
    bool noise;
  };
  for (const Case& c : {Case{3, 59, true}, Case{40, 28, true}, Case{3, 60, false}, Case{2, 5, false},
                        Case{0, 0, false}, Case{5, -1, false}}) {
    const OcrReading reading = reading_from_tsv(word_table(c.words, c.conf));
    EXPECT_EQ(reading.words, c.words);
    EXPECT_EQ(looks_like_noise(reading), c.noise) << c.words << " words of " << c.conf;
    EXPECT_EQ(reading.box, text_box_from_tsv(word_table(c.words, c.conf)));
  }
}

// A form's labels and indented values, each its own one-line paragraph of one block (line
// numbers start again in every paragraph), read upright; the words of one line running down
// the image give a line turned a quarter.
TEST(OcrReading, TheDirectionComesFromTheWordsOfOneLineOfOneParagraph) {
  const QByteArray header = "level\tblock_num\tpar_num\tline_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  QByteArray form = header;
  for (int i = 0; i < 12; ++i) {
    form += "5\t1\t" + QByteArray::number(i + 1) + "\t1\t" + QByteArray::number(i % 2 ? 60 : 10) + "\t" +
            QByteArray::number(40 * i) + "\t80\t20\t90\t" + (i % 2 ? "value" : "label") + "\n";
  }
  EXPECT_EQ(reading_from_tsv(form).writing_angle, 0);
  QByteArray down = header;
  for (int i = 0; i < 4; ++i) down += "5\t1\t1\t1\t10\t" + QByteArray::number(100 * i) + "\t20\t80\t90\tw\n";
  EXPECT_EQ(reading_from_tsv(down).writing_angle, 270);
}

// The OCR program's data folder of this machine, from its own list of languages.
QString tessdata_dir() {
  QProcess program;
  program.start(QStringLiteral("tesseract"), {QStringLiteral("--list-langs")});
  program.waitForFinished();
  const QString listing = QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\"([^\"]+)\"")).match(listing);
  return m.hasMatch() ? m.captured(1) : QString();
}

TEST(TurnedScanWithoutOrientationData, IsReadUprightOnlyWithOneRecognition) {
  QTemporaryDir data;
  const QString installed = tessdata_dir();
  // Everything but the orientation data: the language and the word-table configuration.
  ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("configs")));
  for (const char* file : {"eng.traineddata", "configs/tsv"}) {
    ASSERT_TRUE(QFile::copy(QDir(installed).filePath(file), data.filePath(file))) << installed.toStdString() << file;
  }
  const QByteArray previous = qgetenv("TESSDATA_PREFIX");
  qputenv("TESSDATA_PREFIX", QFile::encodeName(data.path()));

  const OcrRunCounts before = ocr_run_counts();
  const TextBox box = read_image_words(upright_letter().transformed(QTransform().rotate(180)), QStringLiteral("eng"), 300);
  const OcrRunCounts after = ocr_run_counts();
  qputenv("TESSDATA_PREFIX", previous);
  if (previous.isNull()) qunsetenv("TESSDATA_PREFIX");

  EXPECT_EQ(after.program_runs - before.program_runs, 1);
  EXPECT_EQ(after.orientation_reads, before.orientation_reads);
  EXPECT_FALSE(box.text().contains(QStringLiteral("123-45-6789")));
}

}  // namespace
