/*
 * Tests how a matched text becomes boxes on a page, from the single helpers up to a run through
 * the orchestrator. Patterns are matched against the context's text, while boxes come from the
 * page's search or, where that gives nothing, from a walk over the words; the fake page lets a
 * test script search hits and count reads, so both routes can be told apart. The expected boxes
 * follow from its layout: text starts at (50, 100), a character is 6 points wide and 10 high, and
 * lines are 12 points apart. The tracer is shared between tests, so those that use it reset it
 * before they enable it.
 */
#include "redactor/processors/regex_processor.h"

#include "redactor/fake_page.h"
#include "redactor/patterns.h"
#include "redactor/processors/orchestrator.h"
#include "redactor/tracing.h"

#include <gtest/gtest.h>

#include <cstddef>

using pdf_backend::Rect;
using pdf_backend::Word;
using redactor::RedactionCandidate;
using testsupport::FakePage;

namespace {

Word word(double x0, double y0, double x1, double y1, const char* text) {
  return Word{x0, y0, x1, y1, QString::fromUtf8(text), 0, 0, 0};
}

}  // namespace

// A hit counts when the word under it equals the text once case and outer punctuation are set
// aside, so "CA," and "(ca)" stay while "calendar", "Medicaid", "CA_2" and "xCA" go. The words are
// read once for the whole filter, not once per hit.
TEST(FindTextRects, SingleTokenDropsHitsInsideLargerWords) {
  FakePage page;
  page.set_lines({"Send it to CA, not the calendar", "Medicaid covers CA residents", "see (ca) CA_2 xCA"});
  const QList<Rect> rects = redactor::find_text_rects(page, QStringLiteral("CA"));
  EXPECT_EQ(rects, (QList<Rect>{page.box_of("CA,"), page.box_of("CA"), page.box_of("(ca)")}));
  EXPECT_EQ(page.word_reads, 1);
}

// The scripted hit covers the first three letters of "calendar", 3 * 6 = 18 points from x = 50.
// Its centre (59, 105) lies in a word that contains the text without being equal to it, so the hit
// is dropped.
TEST(FindTextRects, SingleTokenWithOnlyInnerHitsGivesNothingWithoutWalkingWords) {
  FakePage page;
  page.set_lines({"calendar"});
  page.search_hits[QStringLiteral("cal")] = {Rect(50, 100, 68, 110)};
  EXPECT_TRUE(redactor::find_text_rects(page, QStringLiteral("cal")).isEmpty());
}

// A blank anywhere makes the text count as more than one token, even the trailing one in "john ".
// Such hits come back as the search gave them, although "xjohn" is a larger word, and the page's
// words are not read.
TEST(FindTextRects, MultiTokenHitsAreKeptUnfiltered) {
  FakePage page;
  page.set_lines({"xjohn smithy"});
  const Rect hit = page.box_of("xjohn");
  page.search_hits[QStringLiteral("john smith")] = {hit};
  page.search_hits[QStringLiteral("john ")] = {hit};
  EXPECT_EQ(redactor::find_text_rects(page, QStringLiteral("john smith")), QList<Rect>{hit});
  EXPECT_EQ(redactor::find_text_rects(page, QStringLiteral("john ")), QList<Rect>{hit});
  EXPECT_EQ(page.word_reads, 0);
}

TEST(FindTextRects, HitCentreDecidesWhichWordIsTested) {
  FakePage page;
  // Two words share the first box, so their order decides: "CA" is tested and the hit stays,
  // whereas "calendar" in front would have it dropped. The third hit shows that a word's edges
  // belong to it, since its centre x = (10 + 30) / 2 = 20 is just where "cab" starts.
  page.words = {word(0, 0, 10, 10, "CA"), word(0, 0, 10, 10, "calendar"), word(20, 0, 30, 10, "cab")};
  page.search_hits[QStringLiteral("ca")] = {
      Rect(0, 0, 10, 10),     // first word containing the centre is "CA": kept
      Rect(200, 0, 210, 10),  // centre in no word: kept
      Rect(10, 0, 30, 10),    // centre (20, 5) on the edge of "cab": dropped
  };
  EXPECT_EQ(redactor::find_text_rects(page, QStringLiteral("ca")),
            (QList<Rect>{Rect(0, 0, 10, 10), Rect(200, 0, 210, 10)}));
}

TEST(FindTextRects, FallsBackToTheWordWalkAndUsesGivenWords) {
  FakePage page;
  page.set_lines({"Li, Wei"});
  // An empty entry makes the search report no hit for this text, which forces the walk over the
  // words.
  page.search_hits[QStringLiteral("li")] = {};
  const QList<Word> ocr_words = FakePage::layout({"Li, Wei"});
  EXPECT_EQ(redactor::find_text_rects(page, QStringLiteral("li"), nullptr, &ocr_words),
            QList<Rect>{page.box_of("Li,")});
  EXPECT_EQ(page.word_reads, 0);
  // An empty list that was handed in still counts as given: the result is empty and the page is
  // not asked for its own words. Only a null pointer leads to that read, as the last call shows.
  const QList<Word> no_words;
  EXPECT_TRUE(redactor::find_text_rects(page, QStringLiteral("li"), nullptr, &no_words).isEmpty());
  EXPECT_EQ(page.word_reads, 0);
  EXPECT_EQ(redactor::find_text_rects(page, QStringLiteral("li")), QList<Rect>{page.box_of("Li,")});
  EXPECT_EQ(page.word_reads, 1);
}

TEST(FindTextRects, HandsTheTextPageToTheBackend) {
  FakePage page;
  page.set_lines({"nothing here"});
  // Only an address is needed here, to be compared and not read through. The strictest alignment
  // keeps the cast valid whatever alignment the opaque type asks for.
  alignas(std::max_align_t) static const char token = 0;
  const auto* ocr = reinterpret_cast<const pdf_backend::OCRTextPage*>(&token);
  (void)redactor::find_text_rects(page, QStringLiteral("absent"), ocr);
  EXPECT_EQ(page.last_textpage, ocr);
  // The search finds nothing for "absent", so the walk follows and reads the words once.
  EXPECT_EQ(page.word_reads, 1);
}

TEST(WordWalk, MatchesRunsOfNormalisedWords) {
  struct Case {
    QStringList lines;
    QString text;
    QList<Rect> expected;
  };
  const QList<Word> aaa = FakePage::layout({"A A A"});
  // Blank texts match nothing instead of everything, and a text with more words than the page has
  // no run. Runs may overlap: "A A" starts at the first and at the second word of "A A A", giving
  // x 50 to 68 and 62 to 80. A text of punctuation alone still matches, and "-" also finds "--",
  // because neither has anything left to tell them apart once punctuation is dropped.
  const Case cases[] = {
      {{"Li, Wei"}, "li", {Rect(50, 100, 68, 110)}},
      {{"Dr. JOHN SMITH"}, "john   smith", {Rect(74, 100, 134, 110)}},
      {{"John"}, "", {}},
      {{"John"}, " \t ", {}},
      {{"John"}, "John Smith", {}},
      {{"A A A"}, "A A", {Rect(50, 100, 68, 110), Rect(62, 100, 80, 110)}},
      // A run over a line end is boxed on each line, never in one box over both.
      {{"Mary", "Lee Jr"}, "Mary Lee", {Rect(50, 100, 74, 110), Rect(50, 112, 68, 122)}},
      {{"to Mary", "Lee for"}, "Mary Lee", {Rect(68, 100, 92, 110), Rect(50, 112, 68, 122)}},
      {{"x - y", "--"}, "-", {Rect(62, 100, 68, 110), Rect(50, 112, 62, 122)}},
      {{"STRASSE Straße"}, "straße", {Rect(50, 100, 92, 110), Rect(98, 100, 134, 110)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(redactor::word_walk(FakePage::layout(c.lines), c.text), c.expected);
  }
}

// Only ASCII blanks and punctuation are removed, so the no-break space and the «» marks stay. Case
// folding can lengthen a text, as "ß" becomes "ss"; positions in the result therefore do not map
// back to the input.
TEST(NormalizeForPresence, FoldsCaseAndDropsAsciiSpaceAndPunctuation) {
  const std::pair<QString, QString> cases[] = {
      {"John  Smith,", "johnsmith"},
      {"Straße", "strasse"},
      {"a\u00a0b", "a\u00a0b"},
      {"(555) 123-4567", "5551234567"},
      {"O'Neil\t\n", "oneil"},
      {"«ÉTÉ»", "«été»"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redactor::normalize_for_presence(in), out) << in.toStdString();
}

// From the right, every second digit is doubled, less 9 if above 9, and the sum must be a multiple
// of 10. For 79927398713 the plain digits give 42 and the doubled ones 28, together 70; ending in
// 0 instead of 3 it is 67 and fails. An empty text sums to 0 and passes, so this check says
// nothing about length. Digits of other scripts count by their value.
TEST(LuhnCheck, AcceptsValidCardNumbers) {
  const std::pair<const char*, bool> cases[] = {
      {"4111111111111111", true}, {"4111111111111112", false}, {"79927398713", true},
      {"79927398710", false},     {"", true},                  {"0", true},
  };
  for (const auto& [digits, valid] : cases) EXPECT_EQ(redactor::luhn_check(digits), valid) << digits;
  EXPECT_TRUE(redactor::luhn_check(QStringLiteral("٧٩٩٢٧٣٩٨٧١٣")));
}

namespace {

// Builds the page and the context from the same lines, so that a match in the text also has words
// to be placed on. Set config_ and the page's search_hits before calling detect(): it replaces the
// lines but leaves scripted hits in place. Boxes read from page_ afterwards belong to the latest
// call.
class RegexDetection : public ::testing::Test {
 protected:
  QList<RedactionCandidate> detect(const QStringList& lines, bool ocr = false) {
    page_.set_lines(lines);
    const redactor::PageContext context{.text = lines.join(u'\n'),
                                        .words = page_.words,
                                        .is_ocr_page = ocr,
                                        .textpage = nullptr,
                                        .enabled_types = config_.enabled_types,
                                        .config = config_};
    // A new processor for each call keeps failures of one run out of the next; a test that reads
    // last_failures() has to hold its own processor.
    return redactor::RegexProcessor().detect(page_, context);
  }

  redactor::RedactionConfig config_;
  // The page number 2 comes back in the candidates and failures, which shows that it is taken from
  // the page.
  FakePage page_{2};
};

}  // namespace

TEST_F(RegexDetection, SwitchedOffFindsNothingAndTracesNothing) {
  config_.regex_detection = false;
  // Events left by an earlier test would be counted below, so the tracer is emptied first.
  redactor::tracer().reset();
  redactor::tracer().enable();
  const auto found = detect({"SSN 123-45-6789"});
  redactor::tracer().disable();
  EXPECT_TRUE(found.isEmpty());
  EXPECT_EQ(redactor::tracer().events_count(), 0);
}

// The first number sums to 30 and passes, the second to 31 and fails, though both have the shape
// of a card number. The four groups of the match share one box: "Card " takes 30 points, so it
// starts at 80 and runs 19 * 6 = 114 points to 194.
TEST_F(RegexDetection, CardNumbersMustPassLuhn) {
  const auto found = detect({"Card 4111 1111 1111 1111", "Other 4111-1111-1111-1112"});
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0], (RedactionCandidate{.label = "Credit Card",
                                          .matched_text = "4111 1111 1111 1111",
                                          .page = 2,
                                          .rects = {Rect(80, 100, 194, 110)},
                                          .confidence = 1.0,
                                          .source = "regex",
                                          .type_key = "credit_card"}));
}

// Each match is located by its text and not by its offset, so two matches of one value give two
// equal candidates, each with both boxes. The processor leaves such duplicates in; the
// orchestrator merges them.
TEST_F(RegexDetection, EveryMatchCoversEveryOccurrenceOfItsText) {
  const auto found = detect({"SSN: 123-45-6789", "again 123-45-6789"});
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0], found[1]);
  EXPECT_EQ(found[0].rects, (QList<Rect>{page_.box_of("123-45-6789"), Rect(86, 112, 152, 122)}));
}

// Results come in the order of the patterns, not of the page. A custom pattern under a known key
// takes that key's place, label and confidence, which is why "passport" precedes "member_id"
// although it was set later. A new key goes to the end, with its upper-case form as label and
// confidence 1.0. For the routing number the matched text is the value without its label.
TEST_F(RegexDetection, LabelledValuesAndCustomPatterns) {
  config_.custom_patterns.set(QStringLiteral("member_id"), textutil::Regex(QStringLiteral(R"(M-\d{4})")));
  config_.custom_patterns.set(QStringLiteral("passport"), textutil::Regex(QStringLiteral(R"(Z\d{3})")));
  config_.custom_patterns.set(QStringLiteral("ssn_again"), textutil::Regex(QStringLiteral(R"(\d{3}-\d{2}-\d{4})")));
  const auto found = detect({"Routing Number: 123456789 member M-1234", "SSN 123-45-6789 code Z123"});
  QList<std::tuple<QString, QString, QString, double>> got;
  for (const auto& c : found) got.append({c.type_key, c.label, c.matched_text, c.confidence});
  EXPECT_EQ(got, (QList<std::tuple<QString, QString, QString, double>>{
                     {"ssn", "SSN", "123-45-6789", 1.0},
                     {"routing_number", "Bank Routing Number", "123456789", 0.9},
                     {"passport", "Passport Number", "Z123", 0.9},
                     {"member_id", "MEMBER_ID", "M-1234", 1.0},
                     {"ssn_again", "SSN_AGAIN", "123-45-6789", 1.0},
                 }));
  EXPECT_EQ(found[0].rects, found[4].rects);
}

// "Phone " takes 36 points, so the value starts at 86 and its 14 characters end at 170. The two
// words of the number are joined in one box without a single search.
TEST_F(RegexDetection, OcrPagesAreLocatedByWordsOnly) {
  const auto found = detect({"Phone (555) 123-4567"}, true);
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].rects, (QList<Rect>{Rect(86, 100, 170, 110)}));
  EXPECT_EQ(page_.search_calls, 0);
}

// A recognised word may hold a label and its value glued together; the whole word goes.
TEST_F(RegexDetection, OcrValuesGluedToALabelCoverTheirWholeWords) {
  const auto ssn = detect({"SSN:123-45-6789 ok"}, true);
  ASSERT_EQ(ssn.size(), 1);
  EXPECT_EQ(ssn[0].type_key, u"ssn");
  EXPECT_EQ(ssn[0].rects, (QList<Rect>{Rect(page_.words[0].x0, page_.words[0].y0, page_.words[0].x1, page_.words[0].y1)}));

  // This call replaces the words in page_, so the boxes of the first result had to be checked
  // before it.
  const auto phone = detect({"Tel:(555) 123-4567"}, true);
  ASSERT_EQ(phone.size(), 1);
  EXPECT_EQ(phone[0].rects, (QList<Rect>{Rect(page_.words[0].x0, page_.words[0].y0, page_.words[1].x1,
                                              page_.words[1].y1)}));
}

// A hit whose centre lies on a word without the value (a word of a line a few points off
// the hit's baseline) says nothing about the hit: it is kept. A match that neither the
// search nor the word walk can place gives no candidate and is reported, never dropped
// without a word.
TEST_F(RegexDetection, MatchesAreNeverDroppedWithoutAWord) {
  // The hit lies on "EIN", which does not contain the number at all, unlike a larger word around
  // the value, so the filter has no ground to drop it.
  page_.search_hits[QStringLiteral("12-3456789")] = {Rect(50, 100, 68, 110)};
  const auto found = detect({"EIN 12-3456789"});
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].rects, QList<Rect>{Rect(50, 100, 68, 110)});

  // The words now end in 0 where the context's text ends in 9, and both searches are scripted to
  // fail, so neither way can place a match. The context is built by hand because detect() would
  // take its text from these same lines.
  page_.set_lines({"SSN 123-45-6780", "EIN 12-3456780"});
  page_.search_hits[QStringLiteral("123-45-6789")] = {};
  page_.search_hits[QStringLiteral("12-3456789")] = {};
  const redactor::PageContext context{.text = QStringLiteral("SSN 123-45-6789 EIN 12-3456789 again 123-45-6789"),
                                      .words = page_.words,
                                      .is_ocr_page = false,
                                      .textpage = nullptr,
                                      .enabled_types = config_.enabled_types,
                                      .config = config_};
  redactor::RegexProcessor processor;
  EXPECT_TRUE(processor.detect(page_, context).isEmpty());
  ASSERT_NE(processor.last_failures(), nullptr);
  // Failures are summed up per pattern and count matches, not distinct values: the SSN stands
  // twice in the text and gives 2. The message names the type and the count but not the value.
  EXPECT_EQ(*processor.last_failures(),
            (QList<redactor::DetectorFailure>{
                {"RegexProcessor", 2, "2 SSN match(es) could not be placed on the page"},
                {"RegexProcessor", 2, "1 EIN match(es) could not be placed on the page"},
            }));
  (void)processor.detect(page_, {.text = QStringLiteral("nothing"), .words = page_.words, .is_ocr_page = false,
                                 .textpage = nullptr, .enabled_types = config_.enabled_types, .config = config_});
  // The list describes the latest run only, so a run without matches leaves it empty, not null.
  EXPECT_TRUE(processor.last_failures()->isEmpty());
}

TEST_F(RegexDetection, TraceCarriesLengthsNotText) {
  redactor::tracer().reset();
  redactor::tracer().enable();
  (void)detect({"SSN 123-45-6789"});
  redactor::tracer().disable();
  QStringList names;
  for (const redactor::TraceEvent& e : redactor::tracer().events()) {
    if (e.ph == u"B") names << e.name;
    // No argument of any event may be a string, so that a matched value cannot reach the trace.
    // The search records the length instead, 11 for "123-45-6789".
    for (const auto& [key, value] : e.args) {
      EXPECT_FALSE(std::holds_alternative<QString>(value)) << key.toStdString();
    }
    if (e.name == u"search_for" && e.ph == u"B") {
      EXPECT_EQ(e.args, (QList<std::pair<QString, redactor::TraceValue>>{{"text_length", qint64(11)}}));
    }
  }
  redactor::tracer().reset();
  EXPECT_EQ(names.first(), QStringLiteral("regex_processor"));
  EXPECT_TRUE(names.contains(QStringLiteral("pattern_ssn")));
  EXPECT_TRUE(names.contains(QStringLiteral("batch_search_for")));
  EXPECT_TRUE(names.contains(QStringLiteral("search_for")));
}

// Enabled types without an entry in the result, here "dln" and "account_number", are passed over
// without an error. A custom pattern for "ssn" replaces the expression but keeps the place the
// enabled order gave it, while "extra" is appended.
TEST(ActivePatterns, FollowEnabledOrderThenCustomPatterns) {
  redactor::RedactionConfig config;
  config.enabled_types = {"dln", "email", "ssn", "dob", "account_number"};
  config.custom_patterns.set(QStringLiteral("extra"), textutil::Regex(QStringLiteral("x")));
  config.custom_patterns.set(QStringLiteral("ssn"), textutil::Regex(QStringLiteral("y")));
  const redactor::PageContext context{.text = QString(), .words = {}, .is_ocr_page = false, .textpage = nullptr,
                                      .enabled_types = config.enabled_types, .config = config};
  redactor::PatternTable patterns = redactor::build_active_patterns(context);
  EXPECT_EQ(patterns.keys(), QStringList({"email", "ssn", "dob", "extra"}));
  EXPECT_EQ(patterns.find(QStringLiteral("ssn"))->pattern(), QStringLiteral("y"));
  EXPECT_EQ(patterns.find(QStringLiteral("dob"))->pattern(),
            redactor::PII_PATTERNS().find(QStringLiteral("dob"))->pattern());

  // The same context is used again and sees the new age, since it refers to config and holds no
  // copy of it. The table is built anew on each call, so the change takes effect at once.
  config.dob_min_age = 30;
  patterns = redactor::build_active_patterns(context);
  EXPECT_EQ(patterns.find(QStringLiteral("dob"))->pattern(), redactor::build_dob_pattern(30).pattern());
}

// The processor yields three candidates, two of them equal. The orchestrator keeps one of the
// pair, and nothing on the page is lost because that one already carries both boxes. The second
// box is on the third line, y = 100 + 2 * 12 = 124, after the 42 points of "Repeat ".
TEST(RegexWithOrchestrator, SameValueTwiceSurvivesOnceCoveringBoth) {
  FakePage page;
  page.set_lines({"SSN 123-45-6789", "Spouse 987-65-4321", "Repeat 123-45-6789"});
  const redactor::RedactionConfig config;
  const redactor::PageContext context{.text = page.get_text(), .words = page.words, .is_ocr_page = false,
                                      .textpage = nullptr, .enabled_types = config.enabled_types, .config = config};
  redactor::DetectionOrchestrator orchestrator({std::make_shared<redactor::RegexProcessor>()});
  const auto found = orchestrator.run(page, context);
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].matched_text, QStringLiteral("123-45-6789"));
  EXPECT_EQ(found[0].rects, (QList<Rect>{page.box_of("123-45-6789"), Rect(92, 124, 158, 134)}));
  EXPECT_EQ(found[1].matched_text, QStringLiteral("987-65-4321"));
}
