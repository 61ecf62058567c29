/*
 * Pins down how should_use_ocr() decides whether a page needs OCR. A page must report images;
 * blank text then settles it, and otherwise a small number of words leads to the question whether
 * an image covers much of the page. ProbePage answers or throws as told and counts what was asked,
 * so the tests check the decision and also the steps that were skipped. Trace events are checked
 * last.
 */
#include "redactor/ocr_detection.h"

#include "redactor/engine_fixtures.h"
#include "redactor/fake_page.h"
#include "redactor/tracing.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

// A page whose probes answer as told (absent: the probe fails) and count their calls.
class ProbePage : public testsupport::FakePage {
 public:
  std::optional<bool> image_probe;
  std::optional<bool> large_probe;
  bool words_fail = false;
  QString plain_text;
  // Mutable because the overridden page methods are const.
  mutable int text_reads = 0, word_lists = 0, large_calls = 0;

  bool has_images() const override {
    if (!image_probe) throw std::runtime_error("no");
    return *image_probe;
  }
  bool has_large_image(double threshold) const override {
    ++large_calls;
    // Checked inside the probe, so a changed coverage threshold fails whichever test is running.
    EXPECT_EQ(threshold, 0.65);
    if (!large_probe) throw std::runtime_error("no");
    return *large_probe;
  }
  QString get_text(const pdf_backend::OCRTextPage*) const override {
    ++text_reads;
    return plain_text;
  }
  QList<pdf_backend::Word> get_text_words(const pdf_backend::OCRTextPage* textpage) const override {
    ++word_lists;
    if (words_fail) throw std::runtime_error("no");
    return FakePage::get_text_words(textpage);
  }
};

// The last field tells whether the large-image probe was reached; with it a case can tell an early
// decision from one made by the probe.
struct Case {
  const char* name;
  std::optional<bool> images;
  const char* text;   // the page's text
  const char* words;  // its words: the white-space separated tokens of this
  std::optional<bool> large;
  bool words_fail;
  bool expected;
  int large_calls;
};

TEST(ShouldUseOcr, DecidesFromImagesTextAndCoverage) {
  // Eight words still count as sparse and ask the probe, nine don't. Failures don't all fall the
  // same way: a failed image question or word reading means no OCR, while a failed large-image
  // probe on a sparse page means OCR. Zero words with text present isn't sparse.
  const QList<Case> cases = {
      {"no images, no text", false, "", "", true, false, false, 0},
      {"image question fails", std::nullopt, "", "", true, false, false, 0},
      {"image and blank text", true, " \n\t ", "", std::nullopt, false, true, 0},
      {"8 words over a large image", true, "a b c d e f g h", "a b c d e f g h", true, false, true, 1},
      {"8 words beside a small logo", true, "a b c d e f g h", "a b c d e f g h", false, false, false, 1},
      {"9 words", true, "a b c d e f g h i", "a b c d e f g h i", true, false, false, 0},
      {"sparse, probe fails", true, "Stamp", "Stamp", std::nullopt, false, true, 1},
      {"text but no words", true, "-", "", true, false, false, 0},
      {"word reading fails", true, "Stamp", "Stamp", true, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbePage page;
    page.image_probe = c.images;
    page.large_probe = c.large;
    page.words_fail = c.words_fail;
    page.plain_text = QString::fromUtf8(c.text);
    // Words are set apart from plain_text, which allows a page with the text "-" and no words.
    page.set_lines({QString::fromUtf8(c.words)});
    EXPECT_EQ(redactor::should_use_ocr(page), c.expected);
    EXPECT_EQ(page.large_calls, c.large_calls);
  }
}

TEST(ShouldUseOcr, UsesWhatTheCallerHolds) {
  ProbePage page;
  page.image_probe = true;
  page.large_probe = true;
  page.plain_text = QStringLiteral("one two three four five six seven eight nine ten");
  page.set_lines({page.plain_text});

  // Given blank text means OCR, whatever the page holds.
  EXPECT_TRUE(redactor::should_use_ocr(page, QString()));
  // A null QString counts as text that was given, so the page isn't asked for its own.
  EXPECT_EQ(page.text_reads + page.word_lists, 0);
  // Given words are counted as they are: two words make the page sparse.
  const QList<pdf_backend::Word> two = testsupport::FakePage::layout({QStringLiteral("two words")});
  // The ten words of the text would be too many; the two in the list are what is counted.
  EXPECT_TRUE(redactor::should_use_ocr(page, page.plain_text, &two));
  EXPECT_EQ(page.text_reads + page.word_lists, 0);
  // Without a large-image probe a sparse page counts as scanned.
  testsupport::FakePage plain;
  plain.images = true;
  plain.set_lines({QStringLiteral("Stamp")});
  EXPECT_TRUE(redactor::should_use_ocr(plain));
}

TEST(ShouldUseOcr, IsTracedOncePerCall) {
  const enginetest::Tracing tracing;
  ProbePage page;
  // Without images the decision ends at its first step, and the closing event must be written on
  // that early return too.
  page.image_probe = false;
  redactor::should_use_ocr(page);
  const QList<redactor::TraceEvent> events = redactor::tracer().events();
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0].name, QStringLiteral("should_use_ocr"));
  EXPECT_EQ(events[0].cat, QStringLiteral("ocr"));
  EXPECT_EQ(events[0].ph, QStringLiteral("B"));
  EXPECT_EQ(events[1].ph, QStringLiteral("E"));
}

}  // namespace
