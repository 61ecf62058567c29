#include "redactor/processors/internal/annotation_processor.h"

#include "redactor/fake_page.h"

#include <gtest/gtest.h>

using pdf_backend::Rect;
using pdf_backend::TextAnnotation;
using redactor::RedactionCandidate;
using testsupport::FakePage;

namespace {

class AnnotationDetector : public ::testing::Test {
 protected:
  QList<RedactionCandidate> run(const QList<pdf_backend::Word>& words = {}) {
    const redactor::PageContext context{.text = QString(), .words = words, .is_ocr_page = false, .textpage = nullptr,
                                        .enabled_types = config_.enabled_types, .config = config_};
    return redactor::AnnotationProcessor().detect(page_, context);
  }
  void note(int xref, const Rect& rect, QList<std::pair<QString, QString>> texts) {
    page_.annotations.append(TextAnnotation{xref, "/Text", rect, std::move(texts)});
  }

  redactor::RedactionConfig config_;
  FakePage page_{5};
};

RedactionCandidate annotation(const char* label, const char* text, const Rect& rect, const char* type, int xref) {
  return RedactionCandidate{.label = QString::fromUtf8(label), .matched_text = QString::fromUtf8(text), .page = 5,
                            .rects = {rect}, .confidence = 0.9, .source = QStringLiteral("annotation"),
                            .type_key = QString::fromUtf8(type), .origin = QStringLiteral("annotation"),
                            .annot_xref = xref};
}

}  // namespace

TEST_F(AnnotationDetector, OneCandidatePerTextTypeAndAnnotation) {
  const Rect first(10, 10, 60, 30), second(10, 100, 60, 120), link(200, 10, 260, 20);
  note(21, first, {{"contents", "SSN 123-45-6789"}, {"rc", " SSN 123-45-6789 "}});
  note(22, second, {{"title", "123-45-6789"}});
  page_.annotations.append(TextAnnotation{23, "/Link", link, {{"uri", "mailto:jo@ex.com"}}});
  EXPECT_EQ(run(), (QList{annotation("SSN", "123-45-6789", first, "ssn", 21),
                          annotation("SSN", "123-45-6789", second, "ssn", 22),
                          annotation("Email", "jo@ex.com", link, "email", 23)}));
}

TEST_F(AnnotationDetector, PatternsAsTheRegexDetectorRunsThem) {
  const Rect r(0, 0, 0, 0);
  note(7, r, {{"contents", "cards 4111 1111 1111 1112 and 4111-1111-1111-1111, employee E-4411"}});
  config_.enabled_types = {"credit_card"};
  config_.custom_patterns.set("employee_id", textutil::Regex(R"(E-\d{4})"));
  config_.regex_detection = false;  // the annotation detector has no switch of its own
  EXPECT_EQ(run(), (QList{annotation("Credit Card", "4111-1111-1111-1111", r, "credit_card", 7),
                          annotation("EMPLOYEE_ID", "E-4411", r, "employee_id", 7)}));

  config_.enabled_types = {"account_number"};
  config_.custom_patterns = {};
  EXPECT_TRUE(run().isEmpty());
}

// The page text under a link that holds a value: the words showing it are boxed as well,
// read across the line end where the value wraps; the same value shown away from every
// annotation that holds it is left to the page's own detectors.
TEST_F(AnnotationDetector, TheValueShownUnderItsAnnotationIsBoxedToo) {
  const QList<pdf_backend::Word> words = FakePage::layout({"Mail jane.doe@exam", "ple.com now", "", "", "jane.doe@example.com"});
  const Rect link(70, 100, 160, 122);
  page_.annotations.append(TextAnnotation{9, "/Link", link, {{"uri", "mailto:jane.doe@example.com"}}});
  RedactionCandidate shown = annotation("Email", "jane.doe@example.com", link, "email", 0);
  shown.rects = {Rect(80, 100, 158, 110), Rect(50, 112, 92, 122)};
  shown.origin = QStringLiteral("text");
  EXPECT_EQ(run(words), (QList{annotation("Email", "jane.doe@example.com", link, "email", 9), shown}));
}

// A note copied from a shaped page keeps its ligatures: its strings are read as a person
// reads them, as page text is, and the match is what a person reads.
TEST_F(AnnotationDetector, StringsAreReadWithLigaturesAsTheirLetters) {
  const Rect r(10, 10, 60, 30);
  note(9, r, {{"contents", QString::fromUtf16(u"Write to wilfred.sco\uFB01eld@example.com")}});
  config_.enabled_types = {"email"};
  EXPECT_EQ(run(), (QList{annotation("Email", "wilfred.scofield@example.com", r, "email", 9)}));
}
