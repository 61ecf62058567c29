/*
 * Runs the default processors together over one made-up page and checks their names, their order
 * and everything they report. The page carries text lines, a form field, an image with placed
 * words and an annotation. The orchestrator gets a fresh set of processors, and its findings are
 * flattened to strings so that one list comparison covers source, type, text and order.
 */
#include "redactor/processors/orchestrator.h"

#include "redactor/fake_page.h"

#include <gtest/gtest.h>

using pdf_backend::Rect;
using pdf_backend::Word;
using testsupport::FakePage;

TEST(DefaultDetectors, AllFiveRunInOrderOverOnePage) {
  QStringList names;
  for (const auto& p : redactor::default_processors()) names.append(p->name());
  EXPECT_EQ(names, (QStringList{"RegexProcessor", "FormFieldProcessor", "SpatialLabelProcessor", "ImagePIIProcessor",
                                "AnnotationProcessor"}));

  FakePage page;
  page.set_lines({"Account No: 1234-5678", "JOHN SMITH", "123 Main Street"});
  page.widget_records = {pdf_backend::WidgetRecord{Rect(300, 400, 450, 415), 7, "jo@ex.com", 0, std::nullopt}};
  page.images = true;
  QList<Word> banner = FakePage::layout({"Call (555) 123-4567"});
  for (Word& w : banner) w.y0 += 500, w.y1 += 500;
  page.placed_images = {pdf_backend::PlacedImageText{"Call (555) 123-4567", banner}};
  page.annotations = {pdf_backend::TextAnnotation{9, "/Text", Rect(400, 10, 450, 30), {{"contents", "SSN 123-45-6789"}}}};

  redactor::RedactionConfig config;
  config.spatial_detection = true;
  const redactor::PageContext context{.text = page.get_text(), .words = page.words, .is_ocr_page = false,
                                      .textpage = nullptr, .enabled_types = config.enabled_types, .config = config};
  redactor::DetectionOrchestrator orchestrator(redactor::default_processors());
  QList<redactor::DebugLabelHint> hints;
  QStringList found;
  for (const redactor::RedactionCandidate& c : orchestrator.run(page, context, &hints)) {
    found.append(c.source + ":" + c.type_key + ":" + c.matched_text);
  }
  // Findings come in processor order, not page order: the address on the third line precedes the
  // name on the second because the regex processor runs before the spatial one.
  EXPECT_EQ(found, (QStringList{"regex:address:123 Main Street", "form_field:email:jo@ex.com",
                                "spatial:name:JOHN SMITH", "spatial:account_number:1234-5678",
                                "image:phone:(555) 123-4567", "annotation:ssn:123-45-6789"}));
  EXPECT_EQ(hints.size(), 1);  // the printed "Account No" label
}
