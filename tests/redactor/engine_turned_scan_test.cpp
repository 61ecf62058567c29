// A scanned letter, whichever way the sheet went through the scanner: the same values are
// found as on the upright scan, and none of them can be read in the written file, whichever
// way it is turned for reading. A number the OCR program misreads is found as read.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/pdf_builder.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <future>

using redactor::AuditResult;
using redactor::RedactionEngine;
using testsupport::PdfBuilder;

namespace {

// Helvetica at 11 points scanned at 300 dpi: the OCR program reads the receipt number's
// leading "I" as "1".
const QStringList LETTER = {
    "Dear Sir or Madam,",
    "Please find my details below for the account review.",
    "SSN: 123-45-6789",
    "Email: jane.doe@example.com",
    "Phone: (555) 123-4567",
    "Card: 4539 1488 0343 6467",
    "Receipt Number: IOE0915220715",
    "Sincerely, Jane Doe",
};

// Pieces of the values; none may be readable in an output.
const QStringList VALUE_PIECES = {"123-45", "45-6789", "jane.doe", "example.com", "(555)", "123-4567",
                                  "45391488", "03436467", "0915220715"};

void add_letter(PdfBuilder& b, int page, double top) {
  for (qsizetype i = 0; i < LETTER.size(); ++i) b.add_text(page, 72, top - 16 * double(i), LETTER[i], 11);
}

const QImage& upright_scan() {
  static const QImage scan = [] {
    PdfBuilder b;
    add_letter(b, b.add_page(), 700);
    return ocrtest::pdftoppm_gray(b.bytes(), 300);
  }();
  return scan;
}

// How the sheet lies on the page: turned clockwise by `turn`, on a page with /Rotate
// `rotate` (the page then shows it turned back).
struct Placement {
  const char* name;
  int turn;
  int rotate;
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

QString scanned_letter(const QString& path, const Placement& placement) {
  const QImage scan = upright_scan().transformed(QTransform().rotate(placement.turn));
  const bool landscape = placement.turn % 180 != 0;
  testsupport::PageOptions options{.width = landscape ? 792.0 : 612.0, .height = landscape ? 612.0 : 792.0};
  if (placement.rotate != 0) options.rotate = placement.rotate;
  PdfBuilder b;
  const int page = b.add_page(options);
  b.add_image(page, QRectF(0, 0, options.width, options.height), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
  return b.save(path);
}

// Text folded as the OCR program confuses it: no white space, lower case, "i", "l", "|"
// read as "1" and "o" as "0".
QString folded(const QString& text) {
  QString out;
  for (QChar c : enginetest::squeezed(text).toLower()) {
    if (c == u'i' || c == u'l' || c == u'|') c = u'1';
    if (c == u'o') c = u'0';
    out += c;
  }
  return out;
}

QSet<QString> found_values(const AuditResult& result) {
  QSet<QString> out;
  for (const redactor::RedactionMatch& m : result.matches) out.insert(m.label + QStringLiteral(": ") + folded(m.matched_text));
  return out;
}

// The runs of the OCR program that recognise, as opposed to asking for its languages.
class RecognitionLog {
 public:
  RecognitionLog()
      : stand_in_(QStringLiteral("echo \"$*\" >> '%1'\nexec tesseract \"$@\"").arg(dir_.filePath("runs"))) {}
  int recognitions() const {
    QFile file(dir_.filePath("runs"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    int n = 0;
    for (const QByteArray& line : file.readAll().split('\n')) n += !line.isEmpty() && !line.contains("--list-langs");
    return n;
  }

 private:
  QTemporaryDir dir_;
  ocrtest::TesseractStandIn stand_in_;
};

struct UprightRun {
  QSet<QString> values;
  int recognitions;
};

class TurnedLetter : public ::testing::TestWithParam<Placement> {
 protected:
  // The cases run side by side, each reading five page-sized images at once: one thread
  // per run of the OCR program keeps them from starving each other.
  static void SetUpTestSuite() {
    if (qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT")) qputenv("OMP_THREAD_LIMIT", "1");
  }

  static redactor::RedactionConfig config() { return redactor::load_config_from(QString(), QString()); }

  // The upright scan's run, once for the whole program.
  static const UprightRun& upright() {
    static const UprightRun run = [] {
      QTemporaryDir dir;
      RecognitionLog log;
      const AuditResult result =
          RedactionEngine(config()).process_pdf(scanned_letter(dir.filePath("upright.pdf"), {"upright", 0, 0}));
      return UprightRun{found_values(result), log.recognitions()};
    }();
    return run;
  }

  enginetest::ProgramWorkers workers_;
  QTemporaryDir dir_;
};

TEST_P(TurnedLetter, GivesUpTheSameValuesAsTheUprightScanAndKeepsNoneReadable) {
  const QSet<QString> expected = upright().values;
  for (const char* label : {"SSN", "Email", "Phone", "Credit Card", "USCIS Receipt Number"}) {
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const QString& v) { return v.startsWith(label); }))
        << label << " in " << QStringList(expected.values()).join(u", ").toStdString();
  }
  // One reading, or two when the first is unsure: the program scores the receipt number it
  // reads as "1OE0915220715" low, and the page is read again at another resolution.
  EXPECT_LE(upright().recognitions, 2);

  RecognitionLog log;
  const QString input = scanned_letter(dir_.filePath("letter.pdf"), GetParam());
  const AuditResult result = RedactionEngine(config()).process_pdf(input);
  EXPECT_EQ(found_values(result), expected);
  // At most one more recognition for each reading the upright scan takes.
  EXPECT_LE(log.recognitions(), 2 * upright().recognitions);
  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();

  // Read from outside, at 300 dpi, in each of the four orientations.
  const QImage shown = enginetest::render(result.output_file, 300);
  std::vector<std::future<QString>> readings;
  for (int turn : {0, 90, 180, 270}) {
    readings.push_back(std::async(std::launch::async, [&shown, turn] {
      return folded(enginetest::ocr(shown.transformed(QTransform().rotate(turn))));
    }));
  }
  for (auto& reading : readings) {
    const QString read = reading.get();
    for (const QString& piece : VALUE_PIECES) EXPECT_FALSE(read.contains(folded(piece))) << piece.toStdString() << " in " << read.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, TurnedLetter,
                         ::testing::Values(Placement{"Upright", 0, 0}, Placement{"UpsideDown", 180, 0},
                                           Placement{"QuarterClockwise", 90, 0},
                                           Placement{"QuarterAnticlockwise", 270, 0},
                                           Placement{"QuarterTurnedBackByRotate", 270, 90}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a born-digital page the text is what the file says: a number that only a confusion
// would make a receipt number is no receipt number there.
TEST(BornDigitalLetter, KeepsExactMatching) {
  QTemporaryDir dir;
  PdfBuilder b;
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Receipt Number: 1OE0915220715"), 11);
  const AuditResult result = RedactionEngine(redactor::load_config_from(QString(), QString()))
                                 .process_pdf(b.save(dir.filePath("letter.pdf")));
  EXPECT_TRUE(result.matches.isEmpty());
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("1OE0915220715")));
}

}  // namespace
