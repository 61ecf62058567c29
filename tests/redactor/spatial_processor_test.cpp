#include "redactor/processors/internal/spatial_processor.h"

#include "redactor/fake_page.h"
#include "sablepage/text/ocr/ocr.h"
#include "textutil/regex.h"
#include "textutil/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

using pdf_backend::Rect;
using pdf_backend::Word;
using redactor::DebugLabelHint;
using redactor::RedactionCandidate;
using testsupport::FakePage;

namespace {

Word word(double x0, double y0, double x1, double y1, const QString& text) {
  return Word{x0, y0, x1, y1, text, 0, 0, 0};
}

// Words of one line from x = 50 at y 100..110, each `width` wide, `gaps[i]` before word i + 1.
QList<Word> line_of(const QStringList& texts, double width, const QList<double>& gaps = {}) {
  QList<Word> out;
  double x = 50;
  for (qsizetype i = 0; i < texts.size(); ++i) {
    out.append(word(x, 100, x + width, 110, texts[i]));
    x += width + (i < gaps.size() ? gaps[i] : 4.0);
  }
  return out;
}

class SpatialLabels : public ::testing::Test {
 protected:
  SpatialLabels() { config_.spatial_detection = true; }

  QList<RedactionCandidate> run(const QList<Word>& words, const QStringList& enabled = redactor::ALL_TYPES()) {
    page_.words = words;
    const redactor::PageContext context{.text = QString(), .words = words, .is_ocr_page = false,
                                        .textpage = nullptr, .enabled_types = enabled, .config = config_};
    return detector_.detect(page_, context);
  }
  const QList<DebugLabelHint>& hints() const { return *detector_.last_hints(); }

  redactor::RedactionConfig config_;
  FakePage page_{3};
  redactor::SpatialLabelProcessor detector_;
};

RedactionCandidate spatial(const char* label, const QString& text, const Rect& rect, const char* type,
                           double confidence = 0.85) {
  return RedactionCandidate{.label = QString::fromUtf8(label), .matched_text = text, .page = 3, .rects = {rect},
                            .confidence = confidence, .source = QStringLiteral("spatial"),
                            .type_key = QString::fromUtf8(type)};
}

std::optional<RedactionCandidate> of_type(const QList<RedactionCandidate>& found, const QString& type) {
  for (const RedactionCandidate& c : found) {
    if (c.type_key == type) return c;
  }
  return std::nullopt;
}

}  // namespace

TEST_F(SpatialLabels, ValueRightOfTheLabel) {
  const QList<RedactionCandidate> found =
      run({word(50, 100, 74, 110, "SSN:"), word(80, 100, 146, 110, "123-45-6789")});
  EXPECT_EQ(found, QList{spatial("SSN", "123-45-6789", Rect(80, 100, 146, 110), "ssn")});
  EXPECT_EQ(hints(), QList{(DebugLabelHint{"SSN", "ssn", {50, 100, 74, 110}, 3, true, "spatial"})});
}

TEST_F(SpatialLabels, FirstPassingLineBelowTheLabel) {
  const QList<RedactionCandidate> found = run({
      word(50, 100, 74, 110, "Date"), word(78, 100, 90, 110, "of"), word(94, 100, 124, 110, "Birth"),
      word(50, 114, 120, 122, "(mm/dd/yyyy)"),
      word(60, 126, 100, 136, "01/02/1980"),
  });
  EXPECT_EQ(found, QList{spatial("Date of Birth", "01/02/1980", Rect(60, 126, 100, 136), "dob")});
  EXPECT_EQ(hints().size(), 1);
  EXPECT_EQ(hints()[0].rect, (std::array<double, 4>{50, 100, 124, 110}));
}

TEST_F(SpatialLabels, RightZoneLimits) {
  // A gap of exactly 40 pt keeps the run together; a wider one ends the value.
  for (const auto& [gap, expected] : {std::pair(40.0, "John Smith"), std::pair(40.01, "John")}) {
    const QList<Word> words = line_of({"Full", "Name:", "John", "Smith"}, 24, {4, 4, gap});
    const QList<RedactionCandidate> found = run(words);
    ASSERT_EQ(found.size(), 1) << gap;
    EXPECT_EQ(found[0].matched_text, QString::fromLatin1(expected)) << gap;
  }

  // At most six words are taken, left to right.
  const QList<RedactionCandidate> seven =
      run(line_of({"Address:", "123", "Main", "Street", "Springfield", "IL", "62704", "USA"}, 10));
  ASSERT_EQ(seven.size(), 1);
  EXPECT_EQ(seven[0].matched_text, QStringLiteral("123 Main Street Springfield IL 62704"));

  // A word whose centre lies beyond 200 pt right of the label is not seen.
  const QList<RedactionCandidate> far = run({word(50, 100, 74, 110, "SSN:"), word(264, 100, 330, 110, "123-45-6789")});
  EXPECT_TRUE(far.isEmpty());
  ASSERT_EQ(hints().size(), 1);
  EXPECT_FALSE(hints()[0].value_found);
}

TEST_F(SpatialLabels, FailingRightZoneFallsBackToTheLinesBelow) {
  const QList<RedactionCandidate> found = run({
      word(50, 100, 80, 110, "Phone:"), word(86, 100, 100, 110, "ext."),
      word(40, 114, 70, 124, "(555)"), word(74, 114, 116, 124, "123-4567"),
  });
  EXPECT_EQ(found, QList{spatial("Phone", "(555) 123-4567", Rect(40, 114, 116, 124), "phone")});
}

TEST_F(SpatialLabels, LabelPhrasesAreComparedLikePageWords) {
  const struct {
    const char* line;
    const char* type;
    const char* value;
  } cases[] = {
      {"SS#: 123-45-6789", "ssn", "123-45-6789"},
      {"SS # 123-45-6789", "ssn", "123-45-6789"},
      {"Acct. 1234-5678", "account_number", "1234-5678"},
      {"Acct. No.: 1234-5678", "account_number", "1234-5678"},
      {"A# A12345678", "a_number", "A12345678"},
      {"DL# D1234567", "dln", "D1234567"},
      {"Passport # C12345678", "passport", "C12345678"},
      // The marks go in that order: colons, then number signs, then full stops.
      {"SSN.: 123-45-6789", "ssn", "123-45-6789"},
      {"PHONE#: 555-123-4567", "phone", "555-123-4567"},
      {"Ss.#: 123-45-6789", "ssn", "123-45-6789"},
  };
  for (const auto& c : cases) {
    const std::optional<RedactionCandidate> hit =
        of_type(run(FakePage::layout({QString::fromLatin1(c.line)})), QString::fromLatin1(c.type));
    ASSERT_TRUE(hit.has_value()) << c.line;
    EXPECT_EQ(hit->matched_text, QString::fromLatin1(c.value)) << c.line;
  }
  // A mark out of that order stays, and so does a letter outside ASCII, however it is cased.
  for (const char* line : {"SSN:. 123-45-6789", "Ss#.:: 123-45-6789", "SSN\u00b7 123-45-6789", "\u0053\u0053\u004e\u0131 123-45-6789"}) {
    EXPECT_FALSE(of_type(run(FakePage::layout({QString::fromUtf8(line)})), QStringLiteral("ssn"))) << line;
  }
}

TEST_F(SpatialLabels, EnabledTypesGovernOnlyTheKnownRows) {
  const QList<RedactionCandidate> found =
      run(FakePage::layout({"SSN: 123-45-6789", "ITIN: 912-78-1234"}), {"email"});
  EXPECT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].type_key, QStringLiteral("itin"));
  ASSERT_EQ(hints().size(), 1);
  EXPECT_EQ(hints()[0].pii_type, QStringLiteral("itin"));
}

TEST_F(SpatialLabels, NameValuesRejectStopWords) {
  EXPECT_TRUE(of_type(run(FakePage::layout({"Full Name: Total"})), "name") == std::nullopt);
  const std::optional<RedactionCandidate> hit = of_type(run(FakePage::layout({"Full Name: Total Income"})), "name");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->matched_text, QStringLiteral("Total Income"));
}

TEST_F(SpatialLabels, SwitchedOffFindsNothingAndDropsOldHints) {
  (void)run(FakePage::layout({"SSN: 123-45-6789", "JOHN SMITH", "123 Main Street"}));
  ASSERT_FALSE(hints().isEmpty());
  config_.spatial_detection = false;
  EXPECT_TRUE(run(FakePage::layout({"SSN: 123-45-6789", "JOHN SMITH", "123 Main Street"})).isEmpty());
  EXPECT_TRUE(hints().isEmpty());
}

TEST_F(SpatialLabels, NameAboveAStreetAddress) {
  EXPECT_EQ(run(FakePage::layout({"JOHN SMITH", "123 Main Street"}), {"name"}),
            QList{spatial("Name", "JOHN SMITH", Rect(50, 100, 110, 110), "name", 0.8)});
  EXPECT_TRUE(hints().isEmpty());
  EXPECT_TRUE(run(FakePage::layout({"JOHN SMITH", "123 Main Street"}), {"ssn"}).isEmpty());

  const struct {
    QStringList lines;
    bool found;
  } cases[] = {
      {{"JOHN SMITH", "42 Oak Ave."}, true},
      {{"MARY ANN LEE", "42 OAK AVE,"}, true},
      {{"JOHN SMITH", QStringLiteral("\u00B2 Oak St")}, true},  // a digit form counts as a digit
      {{"JOHN SMITH", "42 Oak Avenue Apt 5"}, false},
      {{"JOHN SMITH", "Apt 5, 42 Oak Street"}, false},
      {{"JOHN Q SMITH", "42 Oak Street"}, false},
      {{"JOHN SMITH JR.", "42 Oak Street"}, false},
      {{"MARY ANN VAN DYKE", "42 Oak Street"}, false},
      {{"JOHN", "42 Oak Street"}, false},
      {{"John Smith", "42 Oak Street"}, false},
      {{"O'BRIEN SEAN", "42 Oak Street"}, false},
      {{"42 Oak Street"}, false},
      {{"JOHN SMITH", "c/o", "42 Oak Street"}, false},  // a line between hides the name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!run(FakePage::layout(c.lines), {"name"}).isEmpty(), c.found) << c.lines.join(" / ").toStdString();
  }
}

// The last word of an address line ends it as the street suffix pattern says, in every case
// and spelling: the suffixes and near misses in ASCII, and letters whose caseless match lies
// beyond ASCII.
TEST_F(SpatialLabels, AnAddressLineEndsInAStreetSuffixAsThePatternReadsIt) {
  const textutil::Regex suffix(QStringLiteral(
                         R"re((?:Street|Avenue|Road|Boulevard|Drive|Lane|Way|Court|Place|Circle|Trail|Highway|Parkway|Terrace|St|Ave|Rd|Blvd|Dr|Ln|Ct|Pl|Cir|Trl|Hwy|Pkwy|Ter)\.?$)re"),
                     textutil::Regex::IgnoreCase);
  const QStringList words{
      "Street", "STREET", "street.", "St", "st.,", "ST,", "Ave", "AVENUE", "Rd", "road", "Boulevard", "blvd.",
      "Drive", "DR", "Lane", "ln", "Way", "WAY.", "Court", "ct", "Place", "PL", "Circle", "cir", "Trail", "TRL",
      "Highway", "hwy", "Parkway", "PKWY", "Terrace", "ter", "Streets", "Str", "S", "", ".", "Stx", "Avenues",
      "Blv", "Rd2", "St-", "Way\n", "Dr_", "Boulevards", "account.", "Main", QStringLiteral("\u017Ft"),
      QStringLiteral("Dr\u0131ve"), QStringLiteral("TRA\u0130L"), QStringLiteral("Par\u212Away"),
      QStringLiteral("St\u00e9"), QStringLiteral("\u00c9St")};
  for (const QString& word : words) {
    const bool is_suffix = suffix.match(textutil::rstrip(word, QStringLiteral(".,"))).has_value();
    EXPECT_EQ(!run(FakePage::layout({"JOHN SMITH", QStringLiteral("42 Oak ") + word}), {"name"}).isEmpty(), is_suffix)
        << textutil::repr(word).toStdString();
  }
}

// The plain test of a street suffix gives what the pattern gives for every word: each code
// point of the Basic Multilingual Plane in place of each letter the suffixes use (so every
// caseless match of an ASCII letter is seen), each of the next plane (the last with letters
// in two cases), lone surrogates, and the marks and line ends around a suffix.
TEST(StreetSuffix, PlainTestAgreesWithThePatternOnEveryCharacter) {
  const textutil::Regex suffix(QStringLiteral(
                         R"re((?:Street|Avenue|Road|Boulevard|Drive|Lane|Way|Court|Place|Circle|Trail|Highway|Parkway|Terrace|St|Ave|Rd|Blvd|Dr|Ln|Ct|Pl|Cir|Trl|Hwy|Pkwy|Ter)\.?$)re"),
                     textutil::Regex::IgnoreCase);
  const auto by_pattern = [&](const QString& word) {
    return suffix.match(textutil::rstrip(word, QStringLiteral(".,"))).has_value();
  };
  // One suffix, and a position in it, for each letter the suffixes are spelt with.
  const QStringList spellings{"street", "avenue", "boulevard", "highway", "parkway", "circle", "court", "place"};
  QList<std::pair<QString, qsizetype>> places;
  QString letters;
  for (const QString& spelling : spellings) {
    for (qsizetype k = 0; k < spelling.size(); ++k) {
      if (!letters.contains(spelling[k])) {
        letters += spelling[k];
        places.append({spelling, k});
      }
    }
  }
  ASSERT_EQ(letters.size(), 20);
  for (char32_t c = 0; c <= 0x1FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const QString one = QString::fromUcs4(&c, 1);
    // Beyond the Basic Multilingual Plane one place is enough to see that nothing matches.
    for (const auto& [spelling, k] : c < 0x10000 ? places : places.mid(0, 1)) {
      const QString word = spelling.left(k) + one + spelling.mid(k + 1);
      ASSERT_EQ(redactor::is_street_suffix(word), by_pattern(word)) << textutil::repr(word).toStdString();
    }
  }
  QStringList around;
  for (const QString& base : {QStringLiteral("St"), QStringLiteral("blvd"), QStringLiteral("Main"), QString()}) {
    for (const char* mark : {"", ".", ",", "\n", ".\n", ",\n", "\n.", "\n,", "\n\n", ".\n.", "..", " ", "\r", "\t",
                             "\u0085", "\u2028", "s", "-"}) {
      around << base + QString::fromUtf8(mark) << QString::fromUtf8(mark) + base;
    }
  }
  around << QString(QChar(0xD800)) + QStringLiteral("t") << QStringLiteral("S") + QChar(0xDC00)
         << QStringLiteral("boulevards") << QStringLiteral("ST.,.,");
  for (const QString& word : around) {
    EXPECT_EQ(redactor::is_street_suffix(word), by_pattern(word)) << textutil::repr(word).toStdString();
  }
}

// The name above an address, as it was first found: the words sorted by (y0, x0) and copied
// into lines, each line's mean centre deciding where the next word goes. The detector finds
// the same from the words' positions; pages of jittered, shuffled, tall and touching words
// must give the same names with the same boxes, in the same order.
QList<RedactionCandidate> names_above_addresses_as_first_found(QList<Word> words) {
  static const textutil::Regex street(
      QStringLiteral(R"re((?:Street|Avenue|Road|Boulevard|Drive|Lane|Way|Court|Place|Circle|Trail|Highway|Parkway|Terrace|St|Ave|Rd|Blvd|Dr|Ln|Ct|Pl|Cir|Trl|Hwy|Pkwy|Ter)\.?$)re"),
      textutil::Regex::IgnoreCase);
  static const textutil::Regex caps(QStringLiteral(R"re(^[A-Z]{2,20}(?:\s+[A-Z]{2,20}){1,2}$)re"));
  const auto centre = [](const Word& w) { return (w.y0 + w.y1) / 2; };
  std::stable_sort(words.begin(), words.end(),
                   [](const Word& a, const Word& b) { return std::pair(a.y0, a.x0) < std::pair(b.y0, b.x0); });
  QList<QList<Word>> lines;
  double sum = 0;
  for (const Word& w : words) {
    if (!lines.isEmpty() && std::abs(centre(w) - sum / static_cast<double>(lines.last().size())) < 3.0) {
      lines.last().append(w);
      sum += centre(w);
    } else {
      lines.append({w});
      sum = centre(w);
    }
  }
  for (QList<Word>& line : lines) {
    std::stable_sort(line.begin(), line.end(), [](const Word& a, const Word& b) { return a.x0 < b.x0; });
  }
  QList<RedactionCandidate> out;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (!street.match(textutil::rstrip(lines[i].last().text, QStringLiteral(".,")))) continue;
    const QList<uint> first = lines[i].first().text.toUcs4();
    if (first.isEmpty() || QChar::digitValue(static_cast<char32_t>(first[0])) < 0) continue;
    QStringList texts;
    Rect box(lines[i - 1][0].x0, lines[i - 1][0].y0, lines[i - 1][0].x1, lines[i - 1][0].y1);
    for (const Word& w : lines[i - 1]) {
      texts << w.text;
      box = Rect(std::min(box.x0(), w.x0), std::min(box.y0(), w.y0), std::max(box.x1(), w.x1), std::max(box.y1(), w.y1));
    }
    const QString name = texts.join(u' ');
    if (!caps.match(name)) continue;
    out.append(spatial("Name", name, box, "name", 0.8));
  }
  return out;
}

TEST_F(SpatialLabels, NamesAboveAddressesAreFoundAsTheyWereFirstFound) {
  const QStringList names[] = {{"JOHN", "SMITH"}, {"MARY", "ANN", "LEE"}, {"John", "Smith"}, {"ACME"}};
  const QStringList addresses[] = {{"42", "Oak", "Street"}, {"7", "ELM", "AVE."}, {"Apt", "5", "Oak", "Rd"}, {"12", "Main"}};
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int found = 0;
  for (int page = 0; page < 300; ++page) {
    QList<Word> words;
    double y = 100;
    const int lines = 2 + static_cast<int>(next(5));
    for (int line = 0; line < lines; ++line) {
      const QStringList& texts = next(2) == 0 ? names[next(4)] : addresses[next(4)];
      double x = 50 + next(20);
      for (const QString& text : texts) {
        // Up to 2.75 up or down, now and then a taller word, and now and then two words
        // starting at one x or lines closer than the tolerance.
        const double jitter = (static_cast<double>(next(23)) - 11.0) / 4.0;
        const double height = next(6) == 0 ? 16 : 10;
        const double width = 6.0 * static_cast<double>(text.size());
        words.append(word(x, y + jitter, x + width, y + jitter + height, text));
        x += next(8) == 0 ? 0 : width + 4;
      }
      y += next(5) == 0 ? 4 : 14;
    }
    for (qsizetype i = words.size() - 1; i > 0; --i) words.swapItemsAt(i, static_cast<qsizetype>(next(static_cast<std::uint32_t>(i + 1))));
    const QList<RedactionCandidate> expected = names_above_addresses_as_first_found(words);
    found += static_cast<int>(expected.size());
    EXPECT_EQ(run(words, {"name"}), expected) << "page " << page;
  }
  EXPECT_GT(found, 10);  // the table holds names above addresses, not only pages without any
}

// A scan read twice by OCR holds two readings of the same words, one over the other (the
// second's blocks numbered from sablepage::SECOND_READING_FIRST_BLOCK): each label is followed
// by the value of its own reading, and both are found.
TEST_F(SpatialLabels, EachReadingOfAPageReadTwiceIsSearchedOnItsOwn) {
  const auto second = [](Word w) {
    w.block_no += sablepage::SECOND_READING_FIRST_BLOCK;
    return w;
  };
  const QList<RedactionCandidate> found =
      run({word(50, 100, 74, 110, "SSN:"), word(80, 100, 146, 110, "l23-45-678"),
           second(word(50, 100.5, 73, 110.5, "SSN:")), second(word(81, 100.5, 147, 110.5, "123-45-6789"))});
  EXPECT_EQ(found, QList{spatial("SSN", "123-45-6789", Rect(81, 100.5, 147, 110.5), "ssn")});
  EXPECT_EQ(hints().size(), 2);
}
