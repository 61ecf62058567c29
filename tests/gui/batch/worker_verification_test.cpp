// The check of a written output: targets, the page loop, the OCR checks and what a planted
// survivor or an unreadable output gives.

#include "worker_fixtures.h"

#include "redactor/engine_fixtures.h"
#include "redactor/tracing.h"
#include "sablepage/text/ocr/ocr_fixtures.h"
#include "sablepage/text/ocr/ocr.h"
#include "support/pdf_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using gui::RedactionWorker;
using pdf_backend::Rect;
using redactor::AuditResult;
using redactor::RedactionMatch;
using testsupport::PdfBuilder;

// The scan of a Letter page printed with `text` in large type, at 150 dpi.
QImage scanned_text(const QString& text, double size = 20) {
  // At this resolution a Letter page is 1275 by 1650 pixels, which is the size the crop further
  // down relies on.
  return ocrtest::pdftoppm_gray(ocrtest::text_pdf(text, 72, 650, size), 150);
}

// An image drawn over (x, y, w, h) of the page, user space.
void add_scan(PdfBuilder& b, int page, const QImage& image, const QRectF& placement) {
  // The pixel size describes the bytes handed over and must be the image's own; the placement
  // alone decides how large the picture appears on the page.
  b.add_image(page, placement, image.width(), image.height(), ocrtest::rgb_bytes(image));
}

struct OcrTextCase {
  QString target;
  QString ocr_text;
  bool expected;
};

// For a target with digits, look-alike characters are levelled before comparing: "l23-45-67O9"
// reads as 123-45-6709, so it matches that number but not 123-45-6789. "Oslo" has no digit and
// gets no such help, so "0slo" stays a miss. Case folding turns "ß" into "ss", which is why
// "STRASSE 5" matches.
TEST(TextInOcrText, MatchesWholeWordsIgnoringCaseAndLineBreaks) {
  const QList<OcrTextCase> cases{
      {"John Smith", "Dear JOHN\nsmith,", true},
      {"John Smith", "john    smith", true},
      {"John Smith", "JohnSmith", false},
      {"John Smith", "xJohn Smith", false},
      {"John Smith", "John Smith9", false},
      {"CA", "moved to CA, then", true},
      {"CA", "calendar", false},
      {"Straße 5", "STRASSE 5", true},
      {"a.b", "axb", false},  // the target is literal text, not a pattern
      {"", "anything", false},
      {"  ", "  ", false},
      {"ab", "", false},
      // Numbers are compared with the OCR program's confusions undone, words without digits as they are.
      {"IOE0915220715", "Ref 1OE0915220715 closed", true},
      {"123-45-6789", "SSN l23-45-67O9", false},
      {"123-45-6709", "SSN l23-45-67O9", true},
      {"Oslo", "0slo", false},
      // A word glued to a number is looked for as read as well.
      {"Lisbon", "DOB:01/02/1990,Lisbon", true},
  };
  for (const OcrTextCase& c : cases) {
    EXPECT_EQ(gui::text_in_ocr_text(c.target, c.ocr_text), c.expected)
        << c.target.toStdString() << " in " << c.ocr_text.toStdString();
  }
}

// Texts are trimmed and then need at least two characters: " J " and "Z" drop out while "AB"
// stays. The drawn rectangle gives no target, having no text to look for. Of two spellings equal
// after folding the first is kept, so the detected "John Smith Junior" wins over the manual "john
// smith JUNIOR", and "ab" adds nothing to "AB".
TEST(VerificationTargets, DetectedTextsFirstThenManualOnesOncePerFoldedForm) {
  AuditResult result;
  result.matches = {
      RedactionMatch{.label = "SSN", .matched_text = "123-45-6789", .page = 0, .rects = {}},
      RedactionMatch{.label = "_rect", .matched_text = "[rectangle]", .page = 0, .rects = {}},
      RedactionMatch{.label = "Name", .matched_text = " J ", .page = 0, .rects = {}},
      RedactionMatch{.label = "X", .matched_text = "AB", .page = 1, .rects = {}},
      RedactionMatch{.label = "Name", .matched_text = "John Smith Junior", .page = 1, .rects = {}},
  };
  EXPECT_EQ(RedactionWorker::collect_verification_targets(result, {"john smith JUNIOR", " Extra ", "Z", "ab"}),
            (QStringList{"123-45-6789", "AB", "John Smith Junior", "Extra"}));
}

class Verification : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir_.filePath(name); }
  // Has no input files and is never started: the tests call its check directly on their own
  // thread. The lambda is invoked on the spot to lower the OCR resolution to the 150 dpi at which
  // the scans are made.
  RedactionWorker worker_{{}, [] {
                            redactor::RedactionConfig c = workertest::config();
                            c.ocr_dpi = 150;
                            return c;
                          }()};
  QTemporaryDir dir_;
};

TEST_F(Verification, NoTargetsNeverOpensTheOutputAndAnUnreadableOneGivesOneError) {
  // The file does not exist, so the empty error list shows that an empty target list ends the
  // check before the file matters.
  const gui::Verification none = worker_.verify_redaction(path("missing.pdf"), {});
  EXPECT_TRUE(none.failures.isEmpty());
  EXPECT_TRUE(none.errors.isEmpty());

  QFile broken(path("broken.pdf"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("%PDF-1.4\nnot really\n");
  broken.close();
  const gui::Verification bad = worker_.verify_redaction(broken.fileName(), {"one", "two"});
  EXPECT_TRUE(bad.failures.isEmpty());
  // One error for the file, although two targets went unchecked: the message is not repeated for
  // each target.
  ASSERT_EQ(bad.errors.size(), 1);
  EXPECT_TRUE(bad.errors[0].startsWith(QStringLiteral("could not open the output file for verification \u2014 ")));
}

// "CA" occurs inside "calendar" and "Medicaid" on the first page, which must not count, and as a
// word on the third, which must. "QZ-4471" is on two pages yet listed once, and "Absent" is not
// listed at all.
TEST_F(Verification, ATargetIsListedOnceWhereFirstFoundAndOnlyAsAWholeWord) {
  PdfBuilder b;
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Token QZ-4471 beside calendar and Medicaid"));
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Nothing of note"));
  b.add_text(b.add_page(), 72, 700, QStringLiteral("QZ-4471 again, moved to CA, later"));
  const gui::Verification v = worker_.verify_redaction(b.save(path("three.pdf")), {"QZ-4471", "CA", "Absent"});
  EXPECT_EQ(v.failures, (QStringList{"QZ-4471", "CA"}));
  EXPECT_TRUE(v.errors.isEmpty()) << v.errors.join(u'\n').toStdString();
}

// Outputs in which a target was left on purpose, each in another hiding place.
struct PlantedCase {
  // Names the hiding place, both in failure messages and as the test's name.
  const char* where;
  QString value;
  // Builds the PDF in the folder and returns its path. It is given the worker because one case has
  // to draw its rectangle through the worker itself.
  std::function<QString(RedactionWorker&, const QString& folder)> make;
};

class PlantedSurvivor : public ::testing::TestWithParam<PlantedCase> {};

// The first target is on none of the pages and guards against a check that reports whatever it is
// asked for. The planted value must appear exactly once, even where more than one way of looking
// could find it.
TEST_P(PlantedSurvivor, IsListedOnceAndNothingIsLeftUnverified) {
  const PlantedCase& c = GetParam();
  QTemporaryDir dir;
  redactor::RedactionConfig config = workertest::config();
  config.ocr_dpi = 150;
  RedactionWorker worker({}, config);
  const QString output = c.make(worker, dir.path());
  const gui::Verification v = worker.verify_redaction(output, {"Unrelated Words", c.value});
  EXPECT_EQ(v.failures, QStringList{c.value}) << c.where;
  EXPECT_TRUE(v.errors.isEmpty()) << c.where << ": " << v.errors.join(u'\n').toStdString();
}

// Gives the page real text beside its picture, so that this case differs from the scanned page,
// where the picture is all there is.
const QString WORDS = QStringLiteral("This page has a text layer of many words besides the picture");

INSTANTIATE_TEST_SUITE_P(
    Places, PlantedSurvivor,
    ::testing::Values(
        PlantedCase{"text beside a drawn rectangle", "QZ-4471",
                    [](RedactionWorker& worker, const QString& folder) {
                      PdfBuilder b;
                      b.add_text(b.add_page(), 72, 700, QStringLiteral("Value QZ-4471 stays"));
                      const QString out = b.save(folder + QStringLiteral("/beside.pdf"));
                      // Rectangles count from the top of the page, text positions from the bottom:
                      // on a page 792 high, the line at 700 is 92 from the top, inside 80 to 96.
                      // The box thus lies on the text's own line, but it starts at x 300, beyond
                      // the words.
                      worker.apply_rect_redactions(out, gui::PageRects{{0, {Rect(300, 80, 400, 96)}}});
                      return out;
                    }},
        PlantedCase{"a form field's value", "QZ-4471",
                    [](RedactionWorker&, const QString& folder) {
                      PdfBuilder b;
                      const int p = b.add_page();
                      b.add_text(p, 72, 700, QStringLiteral("Reference"));
                      // Without an appearance nothing draws the value, so it has to be found in
                      // the field itself and not in the page's text.
                      b.add_field(p, testsupport::FieldOptions{.name = QStringLiteral("ref"),
                                                               .value = QStringLiteral("QZ-4471"),
                                                               .rect = QRectF(150, 690, 150, 20),
                                                               .with_appearance = false});
                      return b.save(folder + QStringLiteral("/field.pdf"));
                    }},
        PlantedCase{"a note", "QZ-4471",
                    [](RedactionWorker&, const QString& folder) {
                      PdfBuilder b;
                      const int p = b.add_page();
                      b.add_text(p, 72, 700, QStringLiteral("Clean text"));
                      // The value is in the note's contents; the page's own text does not hold it.
                      b.add_annotation(p, QStringLiteral("/Text"), QRectF(72, 600, 20, 20), QStringLiteral("Call QZ-4471"));
                      return b.save(folder + QStringLiteral("/note.pdf"));
                    }},
        PlantedCase{"image pixels behind a painted box", "HARBORVIEW",
                    [](RedactionWorker&, const QString& folder) {
                      PdfBuilder b;
                      const int p = b.add_page();
                      b.add_text(p, 72, 740, WORDS);
                      // Keeps the top 500 rows. The line printed at 650 of 792 is 142 points from
                      // the top, about row 296 at 150 dpi, so it survives the crop. The placement
                      // of 450 by 176 keeps nearly the same proportions as 1275 by 500, so the
                      // letters are not distorted.
                      const QImage scan = scanned_text(QStringLiteral("HARBORVIEW"), 40).copy(0, 0, 1275, 500);
                      add_scan(b, p, scan, QRectF(72, 300, 450, 176));
                      // The box covers exactly the image's placement, so a rendering of the page
                      // shows only black there. The word can be found only by reading the embedded
                      // image by itself.
                      b.add_raw_content(p, "0 0 0 rg 72 300 450 176 re f");  // paints over, clears nothing
                      return b.save(folder + QStringLiteral("/boxed.pdf"));
                    }},
        PlantedCase{"a scanned page", "HARBORVIEW", [](RedactionWorker&, const QString& folder) {
                      PdfBuilder b;
                      const int p = b.add_page();
                      // The image fills the page and no text is added, so the value exists only as
                      // pixels.
                      add_scan(b, p, scanned_text(QStringLiteral("Resident HARBORVIEW"), 28), QRectF(0, 0, 612, 792));
                      return b.save(folder + QStringLiteral("/scan.pdf"));
                    }}),
    [](const auto& info) { return workertest::test_name(info.param.where); });

// A check that could not be made is an error, not a failure: nothing was found, but nothing was
// ruled out either. The three errors are one for the page as a whole and one for each of its two
// images.
TEST_F(Verification, WithoutTheOcrProgramAScannedPageWithTwoImagesIsUnverifiedThreeTimes) {
  PdfBuilder b;
  const int p = b.add_page();
  // Each image is 396 points high, so together they fill the 792 of the page and leave no text
  // layer.
  add_scan(b, p, scanned_text(QStringLiteral("First Unverified Picture")), QRectF(0, 396, 612, 396));
  add_scan(b, p, scanned_text(QStringLiteral("Second Unverified Picture")), QRectF(0, 0, 612, 396));
  const QString output = b.save(path("two-images.pdf"));

  const sablepage::TesseractSettings saved = sablepage::tesseract_settings();
  // The settings are shared by the whole process, so pointing them at a program that does not
  // exist would also affect tests that run later.
  sablepage::configure_tesseract({path("no-such-ocr-program"), 10'000});
  const gui::Verification v = worker_.verify_redaction(output, {"Unverified"});
  // Put back before the first ASSERT, which would otherwise leave the test with the broken
  // settings in force.
  sablepage::configure_tesseract(saved);

  EXPECT_TRUE(v.failures.isEmpty());
  ASSERT_EQ(v.errors.size(), 3) << v.errors.join(u'\n').toStdString();
  // The page's own error comes before those of its images, and messages count pages from 1.
  EXPECT_TRUE(v.errors[0].startsWith(QStringLiteral("could not OCR scanned page 1 during verification \u2014 ")));
  EXPECT_TRUE(v.errors[0].endsWith(QStringLiteral("; its pixels were not verified")));
  EXPECT_TRUE(v.errors[1].startsWith(QStringLiteral("could not OCR an embedded image on page 1 \u2014 ")));
  EXPECT_TRUE(v.errors[2].startsWith(QStringLiteral("could not OCR an embedded image on page 1 \u2014 ")));
}

// The only target is on the second of four scans. Once it is found there is nothing left to look
// for, so recognition should have run for pages one and two and for no others.
TEST_F(Verification, PagesAfterTheLastTargetFoundAreNotRecognised) {
  PdfBuilder b;
  for (const char* text : {"Page one plain", "Keeper ZANDOVAL", "Page three plain", "Page four plain"}) {
    add_scan(b, b.add_page(), scanned_text(QString::fromLatin1(text), 28), QRectF(0, 0, 612, 792));
  }
  const QString output = b.save(path("scans.pdf"));
  // Has to be in place before the check runs, as the count below is read from the events recorded
  // meanwhile.
  enginetest::Tracing tracing;
  const gui::Verification v = worker_.verify_redaction(output, {"ZANDOVAL"});
  EXPECT_EQ(v.failures, QStringList{"ZANDOVAL"});
  int page_ocr = 0;
  for (const redactor::TraceEvent& e : redactor::tracer().events()) {
    // Only begin events are counted; a span also has an end event, which would double the number.
    if (e.name == u"verify_page_ocr" && e.ph == u"B") ++page_ocr;
  }
  EXPECT_EQ(page_ocr, 2);
}

}  // namespace
