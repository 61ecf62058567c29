/*
 * Runs ImagePIIProcessor on a fake page whose embedded images have their text and word boxes
 * planted by the test. A test first changes the fixture's page and configuration, then builds a
 * context and calls detect(), comparing the candidates and the page's call counters. The failure
 * test goes through DetectionOrchestrator instead, since that is where a detector's failure
 * reaches the caller's list.
 */
#include "redactor/processors/internal/image_processor.h"

#include "redactor/fake_page.h"
#include "redactor/processors/orchestrator.h"

#include <QtGlobal>

#include <gtest/gtest.h>

using pdf_backend::PlacedImageText;
using pdf_backend::Rect;
using redactor::DetectorFailure;
using redactor::RedactionCandidate;
using testsupport::FakePage;

namespace {

// Kept at namespace scope because a Qt message handler is a plain function pointer and can't carry
// state of its own.
QStringList warnings;  // "category: message"
void keep_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg) warnings.append(QString::fromLatin1(context.category) + ": " + message);
}

class ImageDetector : public ::testing::Test {
 protected:
  ImageDetector() {
    page_.images = true;
    config_.enabled_types = {"phone"};
  }
  redactor::PageContext context(bool ocr_page = false) const {
    // Text and words stay empty, so a value that turns up can't have come from the page's own
    // text.
    return redactor::PageContext{.text = QString(), .words = {}, .is_ocr_page = ocr_page, .textpage = nullptr,
                                 .enabled_types = config_.enabled_types, .config = config_};
  }
  static PlacedImageText image(const QString& line) {
    return PlacedImageText{line, FakePage::layout({line})};
  }

  redactor::RedactionConfig config_;
  FakePage page_{2};
  redactor::ImagePIIProcessor detector_;
};

}  // namespace

TEST_F(ImageDetector, NothingIsRecognisedWhenThereIsNothingToRead) {
  page_.placed_images = {image("Call (555) 123-4567")};
  EXPECT_TRUE(detector_.detect(page_, context(true)).isEmpty());
  config_.regex_detection = false;
  EXPECT_TRUE(detector_.detect(page_, context()).isEmpty());
  config_.regex_detection = true;
  page_.images = false;
  EXPECT_TRUE(detector_.detect(page_, context()).isEmpty());
  // The counter tells "not read" from "read without a find": the planted image does hold a phone
  // number.
  EXPECT_EQ(page_.ocr_calls, 0);
}

TEST_F(ImageDetector, RegexCandidatesOfEachImageBecomeImageCandidates) {
  config_.ocr_language = "deu";
  const PlacedImageText banner = image("Call (555) 123-4567 today");
  page_.placed_images = {banner, PlacedImageText{" \n ", {}}, image("no number here"), banner};
  // The two words share one box. "(555) 123-4567" has 14 characters and the box is 164 - 80 = 84
  // wide, 6 for each character.
  const Rect number(80, 100, 164, 110);  // "(555)" and "123-4567" of the banner's words
  RedactionCandidate expected{.label = "Phone", .matched_text = "(555) 123-4567", .page = 2, .rects = {number},
                              .confidence = 1.0, .source = "image", .type_key = "phone", .origin = "image"};
  // The banner is placed twice and gives two equal candidates; the detector leaves repeats in.
  EXPECT_EQ(detector_.detect(page_, context()), (QList{expected, expected}));
  EXPECT_EQ(page_.last_ocr_language, QStringLiteral("deu"));
  EXPECT_EQ(page_.search_calls, 0);  // located in the image's words, never in the page's text
}

TEST_F(ImageDetector, FailedRecognitionIsLoggedAndReportedToTheCaller) {
  page_.ocr_failure = "tesseract crashed";
  redactor::DetectionOrchestrator orchestrator({std::make_shared<redactor::ImagePIIProcessor>()});
  QList<DetectorFailure> failures;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(keep_warnings);
  const QList<RedactionCandidate> found = orchestrator.run(page_, context(), nullptr, &failures);
  // The handler is process-wide, so it is put back before the ASSERT below can leave the test
  // early.
  qInstallMessageHandler(previous);

  EXPECT_TRUE(found.isEmpty());
  EXPECT_EQ(failures, QList{(DetectorFailure{"ImagePIIProcessor", 2, "tesseract crashed"})});
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].startsWith(
      "redactor.processors.image_processor: Could not OCR embedded images on page 2; PII inside images was not "
      "checked (the post-redaction audit still reads them)"));
  EXPECT_TRUE(warnings[0].endsWith("tesseract crashed"));

  page_.ocr_failure.clear();
  failures.clear();
  (void)orchestrator.run(page_, context(), nullptr, &failures);
  EXPECT_TRUE(failures.isEmpty());
}
