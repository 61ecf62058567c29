// Numbers read by OCR with the program's usual confusions: undoing them finds the value, and
// only on text that OCR read.

#include "redactor/internal/ocr_confusions.h"

#include "redactor/fake_page.h"
#include "redactor/processors/internal/spatial_processor.h"
#include "redactor/processors/regex_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>

using pdf_backend::Rect;
using pdf_backend::Word;
using redactor::RedactionCandidate;
using testsupport::FakePage;

namespace {

struct ReadingCase {
  const char* read;      // what the OCR program wrote
  const char* printed;   // what the page shows, one of the readings
};

// GoogleTest finds this by argument-dependent lookup and shows the text read instead of the
// struct's raw bytes.
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.read; }

class OcrReadings : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(OcrReadings, OneReadingIsWhatThePageShowsAtTheSameOffsets) {
  const QString read = QString::fromUtf8(GetParam().read);
  // The correction has no single direction: "1OE0915220715" needs its 1 turned into I,
  // "l23-45-67O9" needs l turned into 1 and O into 0. That is why a list of readings comes back,
  // of which one has to be the printed text.
  const QStringList readings = redactor::ocr_readings(read);
  EXPECT_TRUE(readings.contains(QString::fromUtf8(GetParam().printed))) << readings.join(u" | ").toStdString();
  for (const QString& reading : readings) {
    // Equal length keeps offsets valid: a match at some position in a reading can be boxed at the
    // same position in the text as read.
    ASSERT_EQ(reading.size(), read.size());
    // The text as read is not among its own readings, so a caller that wants it searched too has
    // to do that separately.
    EXPECT_NE(reading, read);
    // Words without a digit keep every character.
    for (const QString& token : read.split(u' ')) {
      if (std::none_of(token.begin(), token.end(), [](QChar c) { return c.isDigit(); })) {
        EXPECT_TRUE(reading.contains(token)) << token.toStdString();
      }
    }
  }
  // Folding maps the misread and the printed form to one string, which lets two texts be compared
  // without listing their readings.
  EXPECT_EQ(redactor::fold_ocr_text(read), redactor::fold_ocr_text(QString::fromUtf8(GetParam().printed)));
}

// One digit opens a whole token to correction: in "]88!" both outer characters become 1, giving
// 1881, while "Oslo" and "Receipt" beside a misread number stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Confusions, OcrReadings,
    ::testing::Values(ReadingCase{"1OE0915220715", "IOE0915220715"},  // a digit where a letter stands
                      ReadingCase{"I0E0915220715", "IOE0915220715"},
                      ReadingCase{"10E0915220715", "IOE0915220715"},
                      ReadingCase{"l23-45-67O9", "123-45-6709"},
                      ReadingCase{"[23-45-6789", "123-45-6789"},
                      ReadingCase{"4lll 1111 1|11 1111", "4111 1111 1111 1111"},
                      ReadingCase{"Oslo Receipt Number: 1OE0915220715", "Oslo Receipt Number: IOE0915220715"},
                      ReadingCase{"Tel:(555)l23-4567", "Tel:(555)123-4567"},
                      ReadingCase{"447] Saltmarsh Terrace", "4471 Saltmarsh Terrace"},  // a photographed page
                      ReadingCase{"07/23/!969", "07/23/1969"},
                      ReadingCase{"4012 8888 8888 ]88!", "4012 8888 8888 1881"}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) { return "Case" + std::to_string(info.index); });

TEST(OcrReadings, TextWithoutDigitsHasNoOtherReading) {
  // The third text consists of confusable characters alone. With no digit next to them they are
  // left alone, by the readings and by the fold.
  for (const char* text : {"Oslo Illinois", "IOE", "l | [ ] ! O o", "Call us [today]!", ""}) {
    EXPECT_TRUE(redactor::ocr_readings(QString::fromUtf8(text)).isEmpty()) << text;
    EXPECT_EQ(redactor::fold_ocr_text(QString::fromUtf8(text)), QString::fromUtf8(text));
  }
}

class OcrMisreadings : public ::testing::Test {
 protected:
  QList<RedactionCandidate> regex(const QStringList& lines, bool ocr) {
    // Text and words are set from the same lines, so a match in the joined text has words on the
    // page to be boxed by.
    page_.set_lines(lines);
    const redactor::PageContext context{.text = lines.join(u'\n'), .words = page_.words, .is_ocr_page = ocr,
                                        .textpage = nullptr, .enabled_types = config_.enabled_types,
                                        .config = config_};
    return redactor::RegexProcessor().detect(page_, context);
  }

  QList<RedactionCandidate> labels(const QStringList& lines, bool ocr) {
    page_.set_lines(lines);
    // Stays on for the rest of the test, as config_ belongs to the fixture; the label rules are
    // what this helper is after.
    config_.spatial_detection = true;
    const redactor::PageContext context{.text = lines.join(u'\n'), .words = page_.words, .is_ocr_page = ocr,
                                        .textpage = nullptr, .enabled_types = config_.enabled_types,
                                        .config = config_};
    return redactor::SpatialLabelProcessor().detect(page_, context);
  }

  // Reduces candidates to type and matched text, in the order they were returned, so boxes have to
  // be checked separately.
  static QList<std::pair<QString, QString>> found(const QList<RedactionCandidate>& candidates) {
    QList<std::pair<QString, QString>> out;
    for (const RedactionCandidate& c : candidates) out.append({c.type_key, c.matched_text});
    return out;
  }

  redactor::RedactionConfig config_;
  FakePage page_{0};
};

// The value is reported as read and boxed where it was read; a text layer saying the same
// is taken at its word.
TEST_F(OcrMisreadings, PatternsAcceptTheValueAsReadOnOcrTextOnly) {
  // The flight line is there to yield nothing: "1O2" contains a digit and may be read as 102, but
  // that must not turn into a find.
  const QStringList page = {"Receipt Number: 1OE0915220715", "SSN l23-45-6789", "Card 4lll 1111 1111 1111",
                            "Flight LO 1O2 to Oslo"};
  const QList<RedactionCandidate> ocr = regex(page, true);
  // matched_text keeps the misread characters, "l23-45-6789" and not "123-45-6789". The order is
  // part of the comparison and isn't the page's: the receipt number stands on the first line and
  // comes last.
  EXPECT_EQ(found(ocr), (QList<std::pair<QString, QString>>{{"ssn", "l23-45-6789"},
                                                            {"credit_card", "4lll 1111 1111 1111"},
                                                            {"uscis_receipt", "1OE0915220715"}}));
  for (const RedactionCandidate& c : ocr) {
    if (c.type_key == u"uscis_receipt") {
      EXPECT_EQ(c.rects, QList<Rect>{page_.box_of("1OE0915220715")});
    }
    if (c.type_key == u"ssn") {
      EXPECT_EQ(c.rects, QList<Rect>{page_.box_of("l23-45-6789")});
    }
  }
  // Same lines and words, with is_ocr_page alone changed, so the flag is what admits the corrected
  // readings.
  EXPECT_TRUE(regex(page, false).isEmpty());
}

TEST_F(OcrMisreadings, LabelRulesAcceptTheValueAsReadOnOcrTextOnly) {
  const QStringList page = {"Receipt Number: 1OE0915220715"};
  const QList<std::pair<QString, QString>> expected{{"uscis_receipt", "1OE0915220715"}};
  EXPECT_EQ(found(labels(page, true)), expected);
  EXPECT_TRUE(labels(page, false).isEmpty());
}

TEST(OcrWordWalk, FindsATextWhoseDigitsTheProgramMisread) {
  FakePage page;
  page.set_lines({"Ref 1OE0915220715 and I0 O1 and IOE"});
  const QList<Word>& words = page.words;
  EXPECT_EQ(redactor::ocr_word_walk(words, QStringLiteral("IOE0915220715")), QList<Rect>{page.box_of("1OE0915220715")});
  // Case is ignored, and the text searched for may carry a misreading of its own: 10E is matched
  // to 1OE. Two neighbouring words give one rectangle.
  EXPECT_EQ(redactor::ocr_word_walk(words, QStringLiteral("ref 10E0915220715")).size(), 1);
  // "I0" folds to the same text as "10"; "O1" has the same kinds of characters in the other order
  // and isn't matched.
  EXPECT_EQ(redactor::ocr_word_walk(words, QStringLiteral("10")), QList<Rect>{page.box_of("I0")});
  // Words without a digit are compared as they are.
  EXPECT_TRUE(redactor::ocr_word_walk(words, QStringLiteral("10E")).isEmpty());
  // The plain walk does no folding, so the printed number isn't found among the misread words.
  EXPECT_TRUE(redactor::word_walk(words, QStringLiteral("IOE0915220715")).isEmpty());

  // Text location undoes them on a page read through an OCR text page, not on a text layer.
  alignas(std::max_align_t) static const char token = 0;
  // A non-null marker and no real text page: there is a single char behind it, so code reached by
  // the next call must not look inside. The alignment keeps the cast pointer suitably aligned.
  const auto* ocr = reinterpret_cast<const pdf_backend::OCRTextPage*>(&token);
  EXPECT_EQ(redactor::find_text_rects(page, QStringLiteral("IOE0915220715"), ocr), QList<Rect>{page.box_of("1OE0915220715")});
  EXPECT_TRUE(redactor::find_text_rects(page, QStringLiteral("IOE0915220715")).isEmpty());
}

}  // namespace
