/*
 * Checks how DetectionOrchestrator runs its detectors and merges what they find. Stub detectors
 * with fixed results show the order of hints and what happens when one throws; a table of cases
 * calls deduplicate() directly, without a page. The last tests use the default detectors and hand
 * run() results prepared by find_ahead(), through the context's found_ahead pointer. A false
 * result planted in them shows whether the prepared work was taken or done again.
 */
#include "redactor/processors/orchestrator.h"

#include "redactor/fake_page.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

using pdf_backend::Rect;
using redactor::DebugLabelHint;
using redactor::DetectionOrchestrator;
using redactor::DetectorFailure;
using redactor::RedactionCandidate;

namespace {

// Leaves type_key, origin and annot_xref at their defaults, so even a candidate with the source
// "annotation" counts as page text by its origin.
RedactionCandidate cand(const char* name, double confidence, const char* source, QList<Rect> rects, int page = 0) {
  return RedactionCandidate{.label = QStringLiteral("Label"),
                            .matched_text = QString::fromLatin1(name),
                            .page = page,
                            .rects = std::move(rects),
                            .confidence = confidence,
                            .source = QString::fromLatin1(source)};
}

// A note's candidate, as the annotation detector makes it.
RedactionCandidate note_of(int xref, const char* name, QList<Rect> rects) {
  RedactionCandidate c = cand(name, 1, "annotation", std::move(rects));
  // Origin, not source, sets a note apart in de-duplication: a candidate with the source
  // "annotation" and the origin "text" loses to a spatial one on the same box, while one made here
  // stays beside it.
  c.origin = QStringLiteral("annotation");
  c.annot_xref = xref;
  return c;
}

// Uses xref 12 throughout: two calls in one case stand for two values of the same note, and
// note_of() with another number for a second note.
RedactionCandidate note(const char* name, QList<Rect> rects) { return note_of(12, name, std::move(rects)); }

class StubDetector : public redactor::DetectionProcessor {
 public:
  explicit StubDetector(QList<RedactionCandidate> result = {}) : result_(std::move(result)) {}
  QList<RedactionCandidate> detect(const pdf_backend::Page&, const redactor::PageContext&) override { return result_; }
  const QList<DebugLabelHint>* last_hints() const override {
    // Counted before the answer is chosen, so a call that gets null shows up as well.
    ++hint_reads;
    // Unset hints give null, an empty list gives a pointer to an empty list. The pointer refers to
    // this detector's own member and lasts no longer than the detector.
    return hints ? &*hints : nullptr;
  }
  std::optional<QList<DebugLabelHint>> hints;
  mutable int hint_reads = 0;

 private:
  QList<RedactionCandidate> result_;
};

// Inherits last_hints(), so hints can be set on a detector that throws and then be shown to be
// left out.
class FailingDetector : public StubDetector {
 public:
  QList<RedactionCandidate> detect(const pdf_backend::Page&, const redactor::PageContext&) override {
    throw std::runtime_error("boom");
  }
};

struct LogLine {
  QtMsgType type;
  QString category, message;
};
// Shared by the whole process, like the handler that fills it; a test clears it before installing
// capture().
QList<LogLine> captured;
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  captured.append({type, QString::fromLatin1(context.category), message});
}

class Orchestrator : public ::testing::Test {
 protected:
  redactor::PageContext context() const {
    return redactor::PageContext{.text = QString(), .words = {}, .is_ocr_page = false, .textpage = nullptr,
                                 .enabled_types = config_.enabled_types, .config = config_};
  }
  redactor::RedactionConfig config_;
  testsupport::FakePage page_{4};
};

// Hints made here differ by label alone, which is enough for the equality checks on order and
// content.
DebugLabelHint hint(const char* label) {
  return DebugLabelHint{QString::fromLatin1(label), QStringLiteral("ssn"), {1, 2, 3, 4}, 4, true,
                        QStringLiteral("spatial")};
}

}  // namespace

TEST(RedactionCandidate, DefaultsCarryOverToTheMatchButConfidenceAndSourceDoNot) {
  const RedactionCandidate c = cand("123-45-6789", 0.9, "regex", {Rect(1, 2, 3, 4)});
  EXPECT_TRUE(c.type_key.isEmpty());
  EXPECT_EQ(c.origin, QStringLiteral("text"));
  EXPECT_EQ(c.annot_xref, 0);
  redactor::RedactionMatch m = c.to_match();
  EXPECT_EQ(m, (redactor::RedactionMatch{QStringLiteral("Label"), QStringLiteral("123-45-6789"), 0, {Rect(1, 2, 3, 4)},
                                         QString(), QStringLiteral("text"), 0}));
  // Growing the match's list must leave the candidate's alone: the match holds rectangles of its
  // own.
  m.rects.append(Rect(5, 6, 7, 8));
  EXPECT_EQ(c.rects.size(), 1);
  EXPECT_TRUE(cand("x", 1, "regex", {}).to_match().rects.isEmpty());
}

TEST_F(Orchestrator, WithoutDetectorsReturnsNothingAndLeavesHintsAlone) {
  // The list starts with an entry to show that run() neither clears nor replaces what the caller
  // passes in.
  QList<DebugLabelHint> hints{hint("kept")};
  EXPECT_TRUE(DetectionOrchestrator().run(page_, context(), &hints).isEmpty());
  EXPECT_EQ(hints, QList<DebugLabelHint>{hint("kept")});
}

TEST_F(Orchestrator, CollectsHintsOnlyWhenAskedInDetectorOrder) {
  auto a = std::make_shared<StubDetector>(), b = std::make_shared<StubDetector>(), c = std::make_shared<StubDetector>();
  a->hints = QList<DebugLabelHint>{hint("a1"), hint("a2")};
  // Set but empty, unlike a detector without hints: it is read and adds nothing between a's and
  // c's entries.
  b->hints = QList<DebugLabelHint>{};
  c->hints = QList<DebugLabelHint>{hint("c1")};
  DetectionOrchestrator orchestrator({a, b});
  // Added after construction, so its hints must come after those of the detectors given to the
  // constructor.
  orchestrator.add_processor(c);

  (void)orchestrator.run(page_, context());
  // Without a list to fill, last_hints() isn't called at all.
  EXPECT_EQ(a->hint_reads + b->hint_reads + c->hint_reads, 0);

  QList<DebugLabelHint> hints;
  (void)orchestrator.run(page_, context(), &hints);
  EXPECT_EQ(hints, (QList<DebugLabelHint>{hint("a1"), hint("a2"), hint("c1")}));
}

TEST_F(Orchestrator, FailingDetectorIsLoggedReportedAndSkipped) {
  // This box and the one of "after" lie far apart, so de-duplication can't be the reason for a
  // missing candidate.
  const auto before = std::make_shared<StubDetector>(QList{cand("before", 1, "regex", {Rect(0, 0, 10, 10)}, 4)});
  const auto failing = std::make_shared<FailingDetector>();
  failing->hints = QList<DebugLabelHint>{hint("never")};
  const auto after = std::make_shared<StubDetector>(QList{cand("after", 1, "spatial", {Rect(50, 0, 60, 10)}, 4)});
  // The failing detector stands in the middle, to show that an earlier result is kept and a later
  // detector still runs.
  DetectionOrchestrator orchestrator({before, failing, after});

  captured.clear();
  const QtMessageHandler previous = qInstallMessageHandler(capture);
  QList<DebugLabelHint> hints;
  QList<DetectorFailure> failures;
  const QList<RedactionCandidate> result = orchestrator.run(page_, context(), &hints, &failures);
  qInstallMessageHandler(previous);

  ASSERT_EQ(result.size(), 2);
  EXPECT_EQ(result[0].matched_text, QStringLiteral("before"));
  EXPECT_EQ(result[1].matched_text, QStringLiteral("after"));
  EXPECT_TRUE(hints.isEmpty());
  // The name reported is that of the class that threw, not of the StubDetector it derives from,
  // and the text is the exception's own message.
  EXPECT_EQ(failures, QList<DetectorFailure>{(DetectorFailure{"FailingDetector", 4, "boom"})});
  // capture() keeps messages of every severity, so this also shows that nothing else was logged
  // during the run. The entries are indexed below, hence ASSERT.
  ASSERT_EQ(captured.size(), 1);
  EXPECT_EQ(captured[0].type, QtCriticalMsg);
  EXPECT_EQ(captured[0].category, QStringLiteral("redactor.processors.orchestrator"));
  EXPECT_TRUE(captured[0].message.startsWith(QStringLiteral("Processor FailingDetector failed on page 4")));
}

namespace {

struct DedupCase {
  const char* what;
  QList<RedactionCandidate> input;
  // The survivors by matched text, each with its rectangles.
  QList<std::pair<QString, QList<Rect>>> expected;
};

void PrintTo(const DedupCase& c, std::ostream* os) { *os << c.what; }

class Deduplicate : public ::testing::TestWithParam<DedupCase> {};

TEST_P(Deduplicate, KeepsTheWinnersWithEveryRectangle) {
  const DedupCase& c = GetParam();
  // A list and not a map: the order of survivors is compared, and the same value may survive more
  // than once.
  QList<std::pair<QString, QList<Rect>>> survivors;
  for (const RedactionCandidate& s : DetectionOrchestrator::deduplicate(c.input)) {
    survivors.append({s.matched_text, s.rects});
  }
  EXPECT_EQ(survivors, c.expected) << c.what;
}

// BOX lies inside WIDE: they share 100 of a joint area of 140, about 0.71, enough to count as the
// same place. FAR touches neither.
const Rect BOX(0, 0, 10, 10), WIDE(0, 0, 14, 10), FAR(100, 0, 110, 10);

// Overlap is the shared area over the joint area, and one half already merges. In the chain, a and
// b share 80 of 120 and merge, b and c share 60 of 140 and don't, so c survives. Edge contact and
// zero width share no area. Higher confidence wins before source is looked at. Rectangles pass on
// with each loss: c, at confidence 1.0, ends with FAR, which b alone brought in.
INSTANTIATE_TEST_SUITE_P(
    Cases, Deduplicate,
    ::testing::Values(
        DedupCase{"single", {cand("a", 1, "regex", {BOX})}, {{"a", {BOX}}}},
        DedupCase{"other page", {cand("a", 1, "regex", {BOX}), cand("b", 1, "regex", {BOX}, 1)},
                  {{"a", {BOX}}, {"b", {BOX}}}},
        DedupCase{"edge contact",
                  {cand("a", 1, "regex", {BOX}), cand("b", 1, "regex", {Rect(10, 0, 20, 10)})},
                  {{"a", {BOX}}, {"b", {Rect(10, 0, 20, 10)}}}},
        DedupCase{"zero width",
                  {cand("a", 1, "regex", {Rect(5, 0, 5, 10)}), cand("b", 1, "regex", {Rect(5, 0, 5, 10)})},
                  {{"a", {Rect(5, 0, 5, 10)}}, {"b", {Rect(5, 0, 5, 10)}}}},
        DedupCase{"iou of exactly one half",
                  {cand("a", 1, "regex", {Rect(0, 0, 2, 1)}), cand("b", 1, "regex", {Rect(0, 0, 1, 1)})},
                  {{"a", {Rect(0, 0, 2, 1)}}}},
        DedupCase{"no rectangles", {cand("a", 1, "regex", {}), cand("b", 1, "regex", {BOX})},
                  {{"a", {}}, {"b", {BOX}}}},
        DedupCase{"chain keeps the far end",
                  {cand("a", 1, "regex", {BOX}), cand("b", 1, "regex", {Rect(2, 0, 12, 10)}),
                   cand("c", 1, "regex", {Rect(6, 0, 16, 10)})},
                  {{"a", {BOX, Rect(2, 0, 12, 10)}}, {"c", {Rect(6, 0, 16, 10)}}}},
        DedupCase{"a drop is final",
                  {cand("a", 0.9, "regex", {BOX}), cand("b", 0.8, "regex", {BOX, FAR}),
                   cand("c", 1.0, "regex", {BOX})},
                  {{"c", {BOX, FAR}}}},
        DedupCase{"image outranks regex", {cand("r", 1, "regex", {BOX}), cand("i", 1, "image", {BOX})},
                  {{"i", {BOX}}}},
        DedupCase{"spatial outranks annotation", {cand("n", 1, "annotation", {BOX}), cand("s", 1, "spatial", {BOX})},
                  {{"s", {BOX}}}},
        DedupCase{"spatial outranks annotation, reversed",
                  {cand("s", 1, "spatial", {BOX}), cand("n", 1, "annotation", {BOX})}, {{"s", {BOX}}}},
        DedupCase{"confidence first; the loser's wider box is kept",
                  {cand("form", 0.95, "form_field", {WIDE}), cand("regex", 1.0, "regex", {BOX})},
                  {{"regex", {BOX, WIDE}}}},
        DedupCase{"a box the winner covers is not repeated",
                  {cand("big", 1, "regex", {WIDE}), cand("small", 1, "spatial", {Rect(0, 0, 10, 10)})},
                  {{"big", {WIDE}}}},
        // Deleting a note leaves the page's text, boxing the text leaves the note: both stay.
        DedupCase{"a note over a line of the page", {note("n", {WIDE}), cand("t", 0.85, "spatial", {BOX})},
                  {{"n", {WIDE}}, {"t", {BOX}}}},
        DedupCase{"a note repeating the value under it", {cand("v", 1, "regex", {BOX}), note("v", {BOX})},
                  {{"v", {BOX}}, {"v", {BOX}}}},
        // Each value a form field holds (its value, an option, a caption) covers the whole
        // widget; two of them are two values, one found twice is one.
        DedupCase{"two values of one form field",
                  {cand("jane@example.com", 0.95, "form_field", {WIDE}),
                   cand("123-45-6789", 0.95, "form_field", {WIDE}),
                   cand("123-45-6789", 0.95, "form_field", {WIDE})},
                  {{"jane@example.com", {WIDE}}, {"123-45-6789", {WIDE}}}},
        // Each note is deleted by its own candidate: notes on top of each other all stay,
        // and so do two values of one note.
        DedupCase{"two notes on top of each other",
                  {note("123-45-6789", {BOX}), note_of(13, "123-45-6789", {BOX}), note("jane@example.com", {BOX})},
                  {{"123-45-6789", {BOX}}, {"123-45-6789", {BOX}}, {"jane@example.com", {BOX}}}},
        DedupCase{"same value printed twice",
                  {cand("123-45-6789", 1, "regex", {BOX, FAR}), cand("123-45-6789", 1, "regex", {BOX, FAR})},
                  {{"123-45-6789", {BOX, FAR}}}}));

}  // namespace

namespace {

// What the pattern and label detectors found on a page ahead of its turn is taken only for
// the very text and words it was found in; a page whose text, words or reading changed since
// is detected again. A planted find tells which way a run went.
TEST(FoundAhead, IsTakenOnlyForTheTextAndWordsItWasFoundIn) {
  testsupport::FakePage page;
  page.set_lines({"Member SSN: 123-45-6789", "Reference 4242 kept"});
  const redactor::RedactionConfig config = redactor::load_config_from(QString(), QString());
  // Has no found_ahead, so a run with it makes the detectors do their own work and gives the
  // answer to compare with.
  const redactor::PageContext fresh{page.get_text(), page.words, false, nullptr, config.enabled_types, config};
  DetectionOrchestrator orchestrator(redactor::default_processors());
  const QList<RedactionCandidate> without = orchestrator.run(page, fresh);
  // Two empty lists would be equal too, and the comparison below would prove nothing.
  ASSERT_FALSE(without.isEmpty());

  redactor::TextFinds ahead = redactor::find_ahead(fresh, page.number());
  redactor::PageContext taken = fresh;
  // The context holds a pointer, so ahead must outlive the runs, and what is planted in it later
  // is seen without building the context again.
  taken.found_ahead = &ahead;
  EXPECT_EQ(orchestrator.run(page, taken), without) << "found ahead, the same as found in turn";

  // "4242" is a word of the second line, so it can be placed on the page, yet the run above
  // doesn't report it as a find of its own. It can come back only through the prepared list.
  ahead.patterns.append(redactor::PatternFind{QStringLiteral("ssn"), QStringLiteral("SSN"), QStringLiteral("4242")});
  const auto planted_taken = [&](const redactor::PageContext& context) {
    const QList<RedactionCandidate> found = orchestrator.run(page, context);
    return std::any_of(found.cbegin(), found.cend(),
                       [](const RedactionCandidate& c) { return c.matched_text == u"4242"; });
  };
  EXPECT_TRUE(planted_taken(taken));

  struct Case {
    const char* name;
    std::function<void(redactor::PageContext&)> change;
  };
  QList<pdf_backend::Word> moved = page.words;
  // One coordinate of one word, moved by 1, is enough to make the prepared finds out of date.
  moved.last().x0 += 1;
  const QString other_text = page.get_text() + QStringLiteral(" ");
  // Each change is as small as its kind allows: the other text differs by a trailing space, the
  // word by its left edge, the last case by the OCR flag alone.
  const Case cases[] = {
      {"another text", [&](redactor::PageContext& c) { c.text = other_text; }},
      {"a word moved", [&](redactor::PageContext& c) { c.words = moved; }},
      {"a page read by OCR", [&](redactor::PageContext& c) { c.is_ocr_page = true; }},
  };
  for (const Case& c : cases) {
    // Starts from taken each time, so changes don't add up, and still points to the same prepared
    // finds: it is the comparison that has to turn them down.
    redactor::PageContext changed = taken;
    c.change(changed);
    EXPECT_FALSE(planted_taken(changed)) << c.name;
  }
  // The same words in a list of their own, as a turn that read them again has them.
  redactor::PageContext reread = taken;
  // Built from iterators because a plain copy of a QList shares its buffer. The assertion confirms
  // the buffers differ, so being accepted here means the words were compared by value.
  reread.words = QList<pdf_backend::Word>(page.words.cbegin(), page.words.cend());
  ASSERT_NE(reread.words.constData(), ahead.words.constData());
  EXPECT_TRUE(planted_taken(reread)) << "the same words, read again";
}

}  // namespace

namespace {

// Where the pattern values were placed on the page ahead too, a turn takes their candidates
// and their de-duplication with the labels' as they were worked out, on a page where no
// other detector finds anything, and the same answer as a turn that found it all itself
// everywhere: a note, a form field or an image with a value of its own is not lost to what
// was worked out ahead. A planted result tells which way a turn went.
TEST(FoundAhead, PlacedAheadIsTakenWholeOnlyWhereNothingElseIsFound) {
  const redactor::RedactionConfig config = redactor::load_config_from(QString(), QString());
  const Rect corner(400, 400, 480, 412);
  struct Case {
    const char* name;
    std::function<void(testsupport::FakePage&)> add;
    // Whether the finished list may stand for the whole answer, which holds when the text
    // detectors alone have something to report.
    bool taken_whole;
  };
  // The values added by the last three cases, 555-867-5309 and 987-65-4321, aren't in the page's
  // lines. If such a value were lost by taking the prepared answer, the comparison with the full
  // run would show it.
  const Case cases[] = {
      {"text alone", [](testsupport::FakePage&) {}, true},
      {"a note with a value",
       [&](testsupport::FakePage& p) {
         p.annotations.append(pdf_backend::TextAnnotation{
             .xref = 21, .subtype = QStringLiteral("/Text"), .rect = corner,
             .texts = {{QStringLiteral("contents"), QStringLiteral("call 555-867-5309")}}});
       },
       false},
      {"a form field with a value",
       [&](testsupport::FakePage& p) {
         p.widget_records.append(pdf_backend::WidgetRecord{
             .rect = corner, .field_type = 7, .field_value = QStringLiteral("987-65-4321"), .xref = 22,
             .residual_values = std::nullopt});
       },
       false},
      {"an image with a value",
       [&](testsupport::FakePage& p) {
         p.images = true;
         p.placed_images.append(pdf_backend::PlacedImageText{
             QStringLiteral("SSN 987-65-4321"), testsupport::FakePage::layout({QStringLiteral("SSN 987-65-4321")})});
       },
       false},
  };
  for (const Case& c : cases) {
    testsupport::FakePage page;
    page.set_lines({"Member SSN: 123-45-6789", "Call (555) 203-1000 after noon", "SSN: 123-45-6789 again"});
    // Has to come before both runs and find_ahead(), so that they all see the same page.
    c.add(page);
    const redactor::PageContext fresh{page.get_text(), page.words, false, nullptr, config.enabled_types, config};
    DetectionOrchestrator orchestrator(redactor::default_processors());
    const QList<RedactionCandidate> without = orchestrator.run(page, fresh);
    ASSERT_FALSE(without.isEmpty()) << c.name;

    // Passing the page lets the values be placed and de-duplicated in advance; the test before
    // this one gives only the text and words.
    redactor::TextFinds ahead = redactor::find_ahead(fresh, page.number(), &page);
    // Both are optional, and the second is dereferenced below to plant a candidate.
    ASSERT_TRUE(ahead.placed.has_value() && ahead.deduplicated.has_value()) << c.name;
    redactor::PageContext taken = fresh;
    taken.found_ahead = &ahead;
    // Compared before anything is planted: whichever way the turn goes, its answer must equal that
    // of a run without prepared finds.
    EXPECT_EQ(orchestrator.run(page, taken), without) << c.name;

    // Goes into the finished list alone, not into the patterns or their placed candidates. A turn
    // that does its own de-duplication therefore never meets it, and seeing it means the list was
    // taken whole.
    ahead.deduplicated->append(cand("planted", 1, "regex", {corner}));
    const QList<RedactionCandidate> found = orchestrator.run(page, taken);
    const bool planted = std::any_of(found.cbegin(), found.cend(),
                                     [](const RedactionCandidate& f) { return f.matched_text == u"planted"; });
    EXPECT_EQ(planted, c.taken_whole) << c.name;
    if (!c.taken_whole) {
      // More than the absence of the planted entry: the value from the note, field or image must
      // be there along with the text's, as in the full run.
      EXPECT_EQ(found, without) << c.name;
    }
  }
}

}  // namespace
