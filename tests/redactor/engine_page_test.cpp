// Detection, redaction and the run's step of one page, on pages made up in code.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/page.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <stdexcept>

using enginetest::RecordingPage;
using pdf_backend::Color;
using pdf_backend::Rect;
using redactor::OCRPageResult;
using redactor::PageStep;
using redactor::RedactionEngine;
using redactor::RedactionMatch;
using redactor::RunAccumulators;

namespace {

const QString SSN = QStringLiteral("123-45-6789");
// With the default settings a redaction box is queued in black. White is expected where a
// replacement text is drawn over the box instead.
constexpr Color BLACK{0, 0, 0};
constexpr Color WHITE{1, 1, 1};

redactor::RedactionConfig defaults() { return redactor::load_config_from(QString(), QString()); }

// Builds a match with a single box and leaves its origin at the default, which apply_page handles
// as page text: the box gets trimmed. Tests that need an image or annotation match copy the result
// and set the origin afterwards.
RedactionMatch text_match(const QString& text, const Rect& rect, int page = 0) {
  return RedactionMatch{.label = QStringLiteral("SSN"), .matched_text = text, .page = page, .rects = {rect}};
}

// --- detection -------------------------------------------------------------------------------

TEST(DetectPage, UsesWhatTheCallerGivesAndAnOcrTextPageMakesAnOcrPage) {
  RedactionEngine engine(defaults());
  testsupport::FakePage page;
  page.images = true;
  // A placed image is a pair of its text and the words laid out for that text. The two empty lines
  // put the phone number on the third line of the image, while the SSN sits on the first line of
  // the page's words.
  page.placed_images = {{QStringLiteral("Call 555-123-4567"),
                         testsupport::FakePage::layout({QString(), QString(), QStringLiteral("Call 555-123-4567")})}};
  const QList<pdf_backend::Word> words = testsupport::FakePage::layout({QStringLiteral("SSN: ") + SSN});

  // Filled through the debug_labels pointer. The test only asks that something was recorded, not
  // which hints.
  QList<redactor::DebugLabelHint> hints;
  const QList<RedactionMatch> given = engine.detect_page(
      page, {.text = QStringLiteral("SSN: ") + SSN, .words = words, .debug_labels = &hints});
  // The fake counts reads of its words. Zero shows that the SSN was located through the words
  // passed in, without asking the page for them.
  EXPECT_EQ(page.word_reads, 0);
  ASSERT_EQ(given.size(), 2);  // the SSN located through the given words, and the image's phone
  EXPECT_EQ(given[0].matched_text, SSN);
  // Eleven characters at 6 units each make the box 66 wide, from 80 to 146, so it covers the
  // number and not the "SSN: " before it.
  EXPECT_EQ(given[0].rects, QList<Rect>{Rect(80, 100, 146, 110)});
  EXPECT_EQ(given[1].origin, QStringLiteral("image"));
  EXPECT_FALSE(hints.isEmpty());

  // Through an OCR text page the page counts as read by OCR: placed images are not read again.
  const pdf_backend::OCRTextPage ocr(sablepage::TextBox{});
  const QList<RedactionMatch> by_ocr =
      engine.detect_page(page, {.textpage = &ocr, .text = QStringLiteral("SSN: ") + SSN, .words = words});
  // One match where the first call gave two. The image with the phone number is still on the page,
  // so its absence here comes from the OCR text page alone.
  ASSERT_EQ(by_ocr.size(), 1);
  EXPECT_EQ(by_ocr[0].matched_text, SSN);
}

// --- page redaction --------------------------------------------------------------------------

struct ApplyCase {
  const char* name;
  int rotate;
  bool ocr;
  QList<RedactionMatch> matches;
  // Boxes in the order they are queued, each with its fill colour, after any trimming.
  QList<std::pair<Rect, Color>> queued;
  // The image mode of each apply call, so an empty list means the apply step was not reached at
  // all.
  QList<int> applied;
  int count;
};

// Trimming takes a quarter of the height off the top and the bottom: a box from y 100 to 120 is
// queued as 105 to 115. Image matches and matches on OCR pages keep their full box and switch the
// whole page to the pixel mode, even when text matches stand beside them. Matches of another page
// or without rectangles queue nothing, and then the apply step is skipped too.
TEST(ApplyPage, ConvertsEachKindOfMatchAndChoosesTheImageMode) {
  const Rect r(100, 200, 150, 220);
  RedactionMatch image = text_match(SSN, r);
  image.origin = QStringLiteral("image");
  const QList<ApplyCase> cases = {
      {"text page: trimmed to its line", 0, false, {text_match(SSN, Rect(10, 100, 50, 120))},
       {{Rect(10, 105, 50, 115), BLACK}}, {pdf_backend::REDACT_IMAGE_NONE}, 1},
      // The page takes boxes in the frame it hands out, the page as displayed.
      {"turned text page: trimmed, not converted", 90, false, {text_match(SSN, r)},
       {{Rect(100, 205, 150, 215), BLACK}}, {pdf_backend::REDACT_IMAGE_NONE}, 1},
      {"turned OCR page: as it is", 90, true, {text_match(SSN, r)},
       {{r, BLACK}}, {pdf_backend::REDACT_IMAGE_PIXELS}, 1},
      {"an image match burns pixels and stays as it is", 0, false, {text_match(SSN, Rect(10, 100, 50, 120)), image},
       {{Rect(10, 105, 50, 115), BLACK}, {r, BLACK}}, {pdf_backend::REDACT_IMAGE_PIXELS}, 2},
      {"image match on a turned OCR page", 90, true, {image}, {{r, BLACK}}, {pdf_backend::REDACT_IMAGE_PIXELS}, 1},
      {"matches of other pages", 0, false, {text_match(SSN, r, 1)}, {}, {}, 0},
      {"no rectangles", 0, false, {RedactionMatch{.label = QStringLiteral("SSN"), .matched_text = SSN, .page = 0, .rects = {}}}, {}, {}, 0},
  };
  RedactionEngine engine(defaults());
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPage page;
    page.rotate = c.rotate;
    EXPECT_EQ(engine.apply_page(page, c.matches, c.ocr), c.count);
    EXPECT_EQ(page.queued, c.queued);
    EXPECT_EQ(page.applied, c.applied);
    EXPECT_TRUE(page.deleted.isEmpty());
  }
}

// A box is trimmed across the lines of the words whose centre it holds, whatever its shape.
TEST(ApplyPage, TrimsEachBoxAcrossTheLinesOfTheWordsUnderIt) {
  // Only the corners and the angle matter to these cases, so the text and the other fields are
  // fixed. Angle 270 stands for text running down the page, 90 for text running up it.
  auto word = [](double x0, double y0, double x1, double y1, int angle) {
    return pdf_backend::Word{x0, y0, x1, y1, QStringLiteral("IL"), 0, 0, 0, angle};
  };
  // At 11 wide and 10 high its shape alone would suggest upright text, trimmed in y from 204..214
  // to 206.5..211.5. Words at 90 or 270 must override that and trim x instead: a quarter of 11 is
  // 2.75, which gives 679.75..685.25.
  const Rect short_box(677, 204, 688, 214);  // wider than long
  const Rect field(100, 10, 120, 50);         // no word under it: trimmed by its shape
  // When words of both directions have their centre in the box, it is queued whole, since a trim
  // in either direction would be wrong for one of them. In the edge case the centres lie at y 214
  // and y 204, exactly on the box's limits, and both count. A word centred at x 695 is outside
  // 677..688 and leaves the choice to the box's shape.
  struct Case {
    const char* name;
    QList<pdf_backend::Word> words;
    Rect queued;
  } cases[] = {
      {"text running down the page", {word(677, 204, 688, 214, 270)}, Rect(679.75, 204, 685.25, 214)},
      {"text running up the page", {word(677, 204, 688, 214, 90)}, Rect(679.75, 204, 685.25, 214)},
      {"upright text", {word(677, 204, 688, 214, 0)}, Rect(677, 206.5, 688, 211.5)},
      {"words of two directions", {word(677, 204, 688, 209, 270), word(677, 209, 688, 214, 0)}, short_box},
      {"a word whose centre lies outside does not count", {word(690, 204, 700, 214, 0)}, Rect(677, 206.5, 688, 211.5)},
      {"words out of reading order, one under the box",
       {word(677, 500, 688, 510, 270), word(677, 204, 688, 214, 0), word(677, 10, 688, 20, 90)},
       Rect(677, 206.5, 688, 211.5)},
      {"centres on the box's top and bottom edges count",
       {word(677, 219, 688, 209, 270), word(677, 199, 688, 209, 0)}, short_box},
      {"a word whose centre is not a number counts under every box",
       {word(std::nan(""), std::nan(""), 0, 0, 90), word(677, 204, 688, 214, 0)}, short_box},
  };
  RedactionEngine engine(defaults());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPage page;
    page.words = c.words;
    engine.apply_page(page, {text_match(SSN, short_box)});
    ASSERT_EQ(page.queued.size(), 1);
    EXPECT_EQ(page.queued[0].first, c.queued);
    // The caller's words are used in place of the page's.
    RecordingPage other;
    // This page has no words of its own, so falling back to the shape would trim y. The cases with
    // turned text therefore fail unless the words passed as the last argument are used.
    engine.apply_page(other, {text_match(SSN, short_box)}, false, nullptr, &c.words);
    ASSERT_EQ(other.queued.size(), 1);
    EXPECT_EQ(other.queued[0].first, c.queued);
  }
  // The only word is far from this box, which is 20 wide and 40 high. The shape decides, and the
  // narrow side is trimmed: x 100..120 becomes 105..115.
  RecordingPage page;
  page.words = {word(677, 204, 688, 214, 270)};
  engine.apply_page(page, {text_match(SSN, field)});
  EXPECT_EQ(page.queued[0].first, Rect(105, 10, 115, 50));
}

TEST(ApplyPage, ReplacementsAndAnnotations) {
  redactor::RedactionConfig config = defaults();
  config.redact_color = {0.2, 0.3, 0.4};
  RedactionEngine engine(config);
  RecordingPage page;
  RedactionMatch note = text_match(SSN, Rect(0, 0, 10, 10));
  note.origin = QStringLiteral("annotation");
  note.annot_xref = 7;
  RedactionMatch direct = note;
  // A note can also be named by its position on the page. Position 1 becomes the reference -2, as
  // the deleted set below shows, so the negative value stays apart from a positive number such as
  // 7.
  direct.annot_xref = pdf_backend::annotation_ref_of_position(1);
  // The key is lower case and still has to match "John SMITH". The match "John" is only a part of
  // the key and must get a plain box, not the replacement.
  const redactor::Replacements replacements{{QStringLiteral("john smith"), QStringLiteral("[CLIENT]")}};

  const int count = engine.apply_page(page,
                                      {text_match(QStringLiteral("John SMITH"), Rect(10, 100, 50, 120)),
                                       text_match(QStringLiteral("John"), Rect(60, 100, 90, 120)), note, direct},
                                      false, &replacements);

  // Two text matches and two notes: deleted notes count along with boxes.
  EXPECT_EQ(count, 4);
  // Notes queue no box. The replaced text gets a white one as the ground for its new text, the
  // other the configured colour.
  EXPECT_EQ(page.queued, (QList<std::pair<Rect, Color>>{{Rect(10, 105, 50, 115), WHITE},
                                                        {Rect(60, 105, 90, 115), Color{0.2, 0.3, 0.4}}}));
  // The replacement is drawn into the trimmed box, the same rectangle that is painted, not into
  // the match's original one.
  EXPECT_EQ(page.drawn_texts, (QList<std::pair<Rect, QString>>{{Rect(10, 105, 50, 115), QStringLiteral("[CLIENT]")}}));
  EXPECT_EQ(page.deleted, (QList<QSet<int>>{{7, -2}}));

  // Annotations alone still go through the apply step, which then has nothing to paint.
  RecordingPage notes_only;
  EXPECT_EQ(engine.apply_page(notes_only, {note}), 1);
  EXPECT_EQ(notes_only.applied, QList<int>{pdf_backend::REDACT_IMAGE_NONE});
  EXPECT_EQ(notes_only.deleted, QList<QSet<int>>{{7}});
}

// Builder rectangles are x, y, width and height from the bottom of the page, while matches count
// from the top; on this page y 680 is 112 from the top. The field "text" covers y 82..102 and
// "box" covers 107..117, so both overlap the redaction and lose their value. "touching" starts at
// x 200, where the redaction ends, and a shared edge is no overlap.
TEST(ClearRedactedWidgets, ClearsEveryFieldAWidgetOfWhichOverlapsARedaction) {
  testsupport::PdfBuilder b;
  const int p = b.add_page();
  // Top-down, the redaction below covers x 100..200, y 92..112 (PDF y 680..700).
  b.add_field(p, {.name = QStringLiteral("text"), .value = QStringLiteral("a"), .rect = QRectF(150, 690, 100, 20)});
  b.add_field(p, {.name = QStringLiteral("box"), .type = QStringLiteral("/Btn"), .value = QStringLiteral("/Yes"),
                  .rect = QRectF(190, 675, 20, 10)});
  b.add_field(p, {.name = QStringLiteral("touching"), .value = QStringLiteral("b"), .rect = QRectF(200, 680, 50, 20)});
  b.add_field(p, {.name = QStringLiteral("apart"), .value = QStringLiteral("c"), .rect = QRectF(300, 600, 50, 20)});
  QTemporaryDir dir;
  pdf_backend::Document doc = pdf_backend::Document::open(b.save(dir.filePath(QStringLiteral("f.pdf"))));

  // The second box lies inside the first, so the field "text" is hit by two redactions and must
  // still be cleared without trouble.
  RedactionEngine::clear_redacted_widgets(doc, {text_match(SSN, Rect(100, 92, 200, 112)),
                                                text_match(SSN, Rect(120, 92, 160, 112))});

  QStringList kept;
  for (const pdf_backend::WidgetRecord& w : doc[0].widgets()) {
    // A cleared field reports no value at all, so only the untouched fields reach the list.
    if (w.field_value) kept.append(*w.field_value);
  }
  EXPECT_EQ(kept, (QStringList{"b", "c"}));
}

// --- one page of a run -----------------------------------------------------------------------

// A scanned page whose OCR reads the SSN.
void make_scan(RecordingPage& page) {
  // No text lines are set, so the SSN can be reached only through OCR. The OCR words are laid out
  // from the same string as the OCR text, because a match found in the text is located through the
  // words.
  page.images = true;
  page.large_image = true;
  page.ocr_text = QStringLiteral("Applicant SSN ") + SSN;
  page.ocr_words = testsupport::FakePage::layout({page.ocr_text});
}

TEST(ProcessPage, AFailedParallelOcrPageIsReadAgainWhateverItsError) {
  RedactionEngine engine(defaults());
  // The second error is present but has no text. A result counts as failed because an error is
  // set, whatever the message, so it must not pass for a page that was read and found blank.
  for (const QString& error : {QStringLiteral("worker crashed"), QString()}) {
    RecordingPage page(2);
    make_scan(page);
    const OCRPageResult failed{2, QString(), {}, error};
    RunAccumulators run;
    engine.process_page(page, PageStep{.ocr_result = &failed}, run);

    ASSERT_EQ(run.warnings.size(), 1);
    // Page numbers are counted from 0 in the code and from 1 in messages: page 2 is reported as
    // "Page 3", while pages_affected keeps 2.
    EXPECT_EQ(run.warnings[0], QStringLiteral("Page 3: parallel OCR failed; retrying sequentially \u2014 ") + error);
    EXPECT_EQ(page.ocr_runs, 1);
    EXPECT_EQ(run.pages_affected, QList<int>{2});
    EXPECT_EQ(page.applied, QList<int>{pdf_backend::REDACT_IMAGE_PIXELS});
  }
}

TEST(ProcessPage, AUsableParallelResultReplacesOcr) {
  RedactionEngine engine(defaults());
  RecordingPage page;
  make_scan(page);
  page.rotate = 90;
  // No error is set, which makes the result usable. It carries the same text and words the page's
  // own OCR would give, so only ocr_runs tells the two routes apart.
  const OCRPageResult read{0, page.ocr_text, page.ocr_words, std::nullopt};
  RunAccumulators run;
  engine.process_page(page, PageStep{.ocr_result = &read}, run);

  EXPECT_EQ(page.ocr_runs, 0);
  ASSERT_EQ(run.all_matches.size(), 1);
  ASSERT_EQ(page.queued.size(), 1);
  EXPECT_EQ(page.queued[0].first, run.all_matches[0].rects[0]);  // one frame: the page converts
}

TEST(ProcessPage, AnOcrFailureStopsTheRunWithThePageNumber) {
  RedactionEngine engine(defaults());
  RecordingPage page(4);
  make_scan(page);
  page.ocr_error = QStringLiteral("no language data");
  RunAccumulators run;
  try {
    engine.process_page(page, PageStep{}, run);
    // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()),
              QStringLiteral("Page 5: OCR failed \u2014 no language data. The page could not be read, so the file was "
                             "not redacted."));
    // The message is written for the user, and the original OCR error stays nested inside it for
    // callers that need the cause.
    EXPECT_THROW(std::rethrow_if_nested(e), sablepage::OCRError);
  }
  // The error comes before anything is queued, so a page that could not be read is not left half
  // redacted.
  EXPECT_TRUE(page.applied.isEmpty());
  EXPECT_TRUE(page.queued.isEmpty());
}

TEST(ProcessPage, DontRedactDropsAutomaticMatchesAndOnlyExactAlsoRedactTexts) {
  RedactionEngine engine(defaults());
  RecordingPage page;
  page.set_lines({QStringLiteral("Client Acme SSN ") + SSN, QStringLiteral("Acme and John and Acme"),
                  QStringLiteral("John Smith Junior wrote")});
  RunAccumulators run;
  // The blocklist is passed already normalized, the manual texts as typed. "Nobody  HERE" equals a
  // blocked entry once case and spacing are evened out and is dropped. "John" is only part of the
  // blocked "john smith junior", so it stays and is boxed even inside that name.
  const PageStep step{.blocked_normalized = redactor::normalize_blocklist({SSN, QStringLiteral("  JOHN   smith junior "),
                                                                           QStringLiteral("nobody here")}),
                      .manual_texts = {QStringLiteral("acme"), QStringLiteral("John"), QStringLiteral("Nobody  HERE")}};
  engine.process_page(page, step, run);

  // The SSN was the only automatic match and is blocked. Manual matches are recorded in
  // all_matches but not counted by type.
  EXPECT_TRUE(run.by_type.empty());
  QStringList found;
  for (const RedactionMatch& m : run.all_matches) {
    EXPECT_EQ(m.label, QStringLiteral("_custom"));
    EXPECT_EQ(m.rects.size(), 1);
    found.append(m.matched_text);
  }
  // Hits come in the order of the manual texts, one match per place, and carry the text as the
  // user typed it: "acme", though the page reads "Acme". Three of "acme" and two of "John" make
  // the five boxes queued below.
  EXPECT_EQ(found, (QStringList{"acme", "acme", "acme", "John", "John"}));
  EXPECT_EQ(run.pages_affected, QList<int>{0});
  EXPECT_EQ(page.queued.size(), 5);
}

TEST(ProcessPage, AlsoRedactFindsFormValuesAndNotesOutsideTheTextLayer) {
  RedactionEngine engine(defaults());
  RecordingPage page;
  page.rotate = 90;
  page.set_lines({QStringLiteral("Nothing to see")});
  // The value sits only in the form field and in the note, not in the page's lines, so a search of
  // the text layer alone would miss both.
  page.widget_records = {{.rect = Rect(300, 400, 400, 420),
                          .field_type = 7,
                          .field_value = QStringLiteral("Project Falcon"),
                          .xref = 0,
                          .residual_values = std::nullopt}};
  page.annotations = {{.xref = 12, .subtype = QStringLiteral("/Text"), .rect = Rect(10, 10, 30, 30),
                       .texts = {{QStringLiteral("contents"), QStringLiteral("about project falcon")}}}};
  RunAccumulators run;
  engine.process_page(page, PageStep{.manual_texts = {QStringLiteral("Project Falcon"), QStringLiteral("...")}}, run);

  ASSERT_EQ(run.all_matches.size(), 2);
  // The note is found despite its lower case spelling. It is recorded before the field and carries
  // the reference by which it is deleted.
  EXPECT_EQ(run.all_matches[0].origin, QStringLiteral("annotation"));
  EXPECT_EQ(run.all_matches[0].annot_xref, 12);
  // The widget's rectangle comes in the displayed frame like every text match and is
  // queued, trimmed, in that frame.
  EXPECT_EQ(run.all_matches[1].origin, QStringLiteral("text"));
  EXPECT_EQ(run.all_matches[1].rects, QList<Rect>{Rect(300, 400, 400, 420)});
  EXPECT_EQ(page.queued, (QList<std::pair<Rect, Color>>{{Rect(300, 405, 400, 415), BLACK}}));
  // The note is removed as a whole and gets no box, which is why only the field's box is in the
  // queue above.
  EXPECT_EQ(page.deleted, QList<QSet<int>>{{12}});
  EXPECT_EQ(run.pages_affected, QList<int>{0});
  EXPECT_GE(page.search_calls, 1);  // the punctuation-only text is still searched
}

TEST(ProcessPage, PreviewRecordsWithoutSearchingOrRedacting) {
  RedactionEngine engine(defaults());
  RecordingPage page;
  page.set_lines({QStringLiteral("SSN ") + SSN + QStringLiteral(" for Acme")});
  RunAccumulators run;
  engine.process_page(page, PageStep{.preview = true, .manual_texts = {QStringLiteral("Acme")}}, run);

  // Only the SSN is recorded. "Acme" is on the page too, but manual texts are not looked up in a
  // preview, so a preview's matches can be fewer than those of the real run.
  ASSERT_EQ(run.all_matches.size(), 1);
  EXPECT_EQ(*run.by_type.find(QStringLiteral("SSN")), 1);
  EXPECT_TRUE(page.queued.isEmpty());
  EXPECT_TRUE(page.applied.isEmpty());
}

TEST(ProcessPage, ADetectorThatCouldNotCheckThePageIsAWarning) {
  RedactionEngine engine(defaults());
  RecordingPage page(1);
  page.set_lines({QStringLiteral("one two three four five six seven eight nine ten")});
  // The page has text of its own, so the failing OCR concerns only its images. That leaves a
  // warning and the run goes on, unlike a failed OCR of a whole scanned page, which stops it.
  page.images = true;
  page.ocr_failure = QStringLiteral("Tesseract failed: out of memory");
  RunAccumulators run;
  // Must exist before process_page runs, so that the steps begun during the call can be asked for
  // afterwards.
  const enginetest::Tracing tracing;
  engine.process_page(page, PageStep{}, run);

  ASSERT_EQ(run.warnings.size(), 1);
  EXPECT_TRUE(run.warnings[0].startsWith(QStringLiteral("Page 2: ImagePIIProcessor failed \u2014 ")));
  EXPECT_TRUE(run.warnings[0].contains(QStringLiteral("out of memory")));
  // The page is still taken through redaction, with nothing to apply.
  EXPECT_TRUE(tracing.began(QStringLiteral("apply_page")));
  EXPECT_TRUE(page.applied.isEmpty());
}

}  // namespace
