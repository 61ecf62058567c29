/*
 * Tests the table of PII patterns, the builder of date-of-birth patterns and the quick test
 * may_match, which decides whether a pattern is worth running over a text. Case tables drive a
 * parameterised test first, and later tests reuse their texts as input. The later tests are
 * differential: the same pattern and text are answered in two or three ways and the answers must
 * agree. Those ways are chosen by process-wide switches, use_ascii_matching and
 * use_plain_quick_tests, which each comparison sets again before asking. One test also needs the
 * pdftotext tool and the sample PDF files.
 */
#include "redactor/patterns.h"
#include "redactor/processors/internal/spatial_processor.h"
#include "support/corpus.h"
#include "textutil/regex_testing.h"
#include "textutil/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

using textutil::Regex;

namespace {

// What a detector takes from each match: the first capturing group that took part, else the
// whole match.
QStringList values(const Regex& pattern, const QString& text) {
  // The list holds one value per match in text order, so comparing it with an expected list also
  // catches surplus matches and wrong order.
  QStringList out;
  for (const Regex::Match& m : pattern.find_all(text)) {
    QString value = m.text;
    for (qsizetype g = 1; g < m.spans.size(); ++g) {
      // A group that took no part has a negative start. Patterns with several alternatives may
      // capture in different groups, so the first one that took part wins. `spans` counts the
      // whole match as entry 0 while `groups` leaves it out, hence `g - 1`: the span at 1 belongs
      // to the text at `groups[0]`.
      if (m.spans[g].first >= 0) {
        value = m.groups[g - 1];
        break;
      }
    }
    out << value;
  }
  return out;
}

// One row of a table: the pattern's key in PII_PATTERNS, the text to search and every value that
// should come out, in order. An empty `expected` means the pattern must find nothing.
struct PatternCase {
  const char* key;
  QString text;
  QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failing case would be shown as raw bytes. repr is used so that line breaks and the like
// don't disturb the report.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.key << " over " << textutil::repr(c.text).toStdString(); }

class PiiPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PiiPattern, FindsTheValueOrNothing) {
  const PatternCase& c = GetParam();
  const Regex* pattern = redactor::PII_PATTERNS().find(QString::fromLatin1(c.key));
  // An ASSERT, not an EXPECT, because the next line dereferences the pointer. A mistyped key in a
  // table therefore fails its own case and doesn't crash the run.
  ASSERT_NE(pattern, nullptr);
  ASSERT_TRUE(pattern->is_valid()) << pattern->error_string().toStdString();
  EXPECT_EQ(values(*pattern, c.text), c.expected);
}

// Must stay above the two tables. Objects at namespace scope in one source file are initialised
// from top to bottom, and the tables copy this list while they are being built.
const QStringList none;

// Accepted texts sit beside near misses that differ in one respect, so each pair pins one rule.
// For "ein", 12-3456789 passes while 07-1234567 has the same shape but a refused prefix. For
// "itin", middle digits 78 pass and 65 fail. A phone number may start inside a longer run of
// digits: 99123-555-1234 yields 123-555-1234. A name after "Bill to:" counts only on a later line,
// and the heading isn't part of the value. One address line can give two values, the street and
// then the city with state and ZIP code.
const std::vector<PatternCase> TYPE_CASES{
        PatternCase{"ssn", "123-45-6789", {"123-45-6789"}}, PatternCase{"ssn", "123 45-6789", {"123 45-6789"}},
        PatternCase{"ssn", "123456789", none}, PatternCase{"ssn", "1234-45-6789", none},
        PatternCase{"masked_ssn", "XXX-XX-1234", {"XXX-XX-1234"}},
        PatternCase{"masked_ssn", "xXx xx 1234", {"xXx xx 1234"}},
        PatternCase{"masked_ssn", "***-**-1234", {"***-**-1234"}}, PatternCase{"masked_ssn", "AXXX-XX-1234", none},
        PatternCase{"masked_ssn", "XX-XX-1234", none},
        PatternCase{"ein", "12-3456789", {"12-3456789"}}, PatternCase{"ein", "95-1234567", {"95-1234567"}},
        PatternCase{"ein", "07-1234567", none}, PatternCase{"ein", "93-1234567", none},
        PatternCase{"ein", "12 3456789", none},
        PatternCase{"phone", "(555) 123-4567", {"(555) 123-4567"}},
        PatternCase{"phone", "+1 555.123.4567", {"+1 555.123.4567"}},
        PatternCase{"phone", "1-555-123-4567", {"1-555-123-4567"}},
        PatternCase{"phone", "99123-555-1234", {"123-555-1234"}}, PatternCase{"phone", "5551234567", none},
        PatternCase{"email", "jane.doe+tax@example.co.uk", {"jane.doe+tax@example.co.uk"}},
        PatternCase{"email", "jane@localhost", none}, PatternCase{"email", "josé@example.com", none},
        PatternCase{"credit_card", "4111 1111 1111 1111", {"4111 1111 1111 1111"}},
        PatternCase{"credit_card", "4111-111111-11111", {"4111-111111-11111"}},
        PatternCase{"credit_card", "4111111111111111", {"4111111111111111"}},
        PatternCase{"credit_card", "411111111111", none}, PatternCase{"credit_card", "41111111111111111", none},
        PatternCase{"routing_number", "Routing Number: 123456789", {"123456789"}},
        PatternCase{"routing_number", "ABA# 123456789", {"123456789"}},
        PatternCase{"routing_number", "routing123456789", {"123456789"}},
        PatternCase{"routing_number", "Routing: 12345678", none},
        PatternCase{"passport", "Passport No. a12345678", {"a12345678"}},
        PatternCase{"passport", "Travel Document: C12345678", {"C12345678"}},
        PatternCase{"passport", "passport 123456789", none},
        PatternCase{"name", "Mr. John Smith", {"Mr. John Smith"}},
        // A title is read whatever its case: small capitals set it in capitals.
        PatternCase{"name", "mr. John Smith", {"mr. John Smith"}},
        PatternCase{"name", "MS. FIONA BLACKWELL", {"MS. FIONA BLACKWELL"}},
        PatternCase{"name", "DR ALAN REE", {"DR ALAN REE"}}, PatternCase{"name", "mr. john Smith", none},
        PatternCase{"name", "Mr. J", none}, PatternCase{"name", "Bill to:\nJohn Smith", {"John Smith"}},
        PatternCase{"name", "BILL TO\n  JOHN SMITH", {"JOHN SMITH"}},
        PatternCase{"name", "Patient:\r\n\r\nMary Ann Lee", {"Mary Ann Lee"}},
        PatternCase{"name", "Bill to: John Smith", none}, PatternCase{"name", "Bill to:\nJohn", none},
        PatternCase{"name", "Bill To:\nAccount Number 123", none},
        PatternCase{"address", "123 Main Street", {"123 Main Street"}},
        PatternCase{"address", "p o box 5", {"p o box 5"}},
        PatternCase{"address", "4567 Elm Ave, Springfield, IL 62704", {"4567 Elm Ave", "Springfield, IL 62704"}},
        PatternCase{"address", "springfield il 62704-1234", {"springfield il 62704-1234"}},
        PatternCase{"address", "123 Main St.", {"123 Main St"}},
        PatternCase{"address", "123 Main St. Apt", {"123 Main St"}}, PatternCase{"address", "1 Main St", none},
        PatternCase{"address", "12-34 Main St", none},
        PatternCase{"itin", "912-78-1234", {"912-78-1234"}}, PatternCase{"itin", "912-65-1234", none},
        PatternCase{"itin", "812-78-1234", none},
        PatternCase{"a_number", "A-Number: A12345678", {"A12345678"}},
        PatternCase{"a_number", "Alien Registration No. 123456789", {"123456789"}},
        PatternCase{"a_number", "USCIS# a1234567", {"a1234567"}}, PatternCase{"a_number", "A-Number: 123456", none},
        PatternCase{"uscis_receipt", "Receipt Number: EAC1234567890", {"EAC1234567890"}},
        PatternCase{"uscis_receipt", "case no. ioe0123456789", {"ioe0123456789"}},
        PatternCase{"uscis_receipt", "Receipt Number: EAC123456789", none},
        PatternCase{"ptin", "PTIN: P12345678", {"P12345678"}},
        PatternCase{"ptin", "preparer tin p12345678", {"p12345678"}},
        PatternCase{"ptin", "Preparer Tax Identification Number P12345678", none}};

const std::vector<PatternCase> CASE_FOLDING_CASES{PatternCase{"passport", "Passport: ı12345678", {"ı12345678"}},
                      PatternCase{"passport", "PASSPORT NO. İ12345678", {"İ12345678"}},
                      PatternCase{"passport", "paſſport: K12345678", {"K12345678"}},
                      PatternCase{"routing_number", "ROUTİNG 123456789", {"123456789"}},
                      PatternCase{"ptin", "PTİN: P12345678", {"P12345678"}},
                      PatternCase{"address", "Springfield İL 62704", {"Springfield İL 62704"}},
                      PatternCase{"name", "BİLL TO:\nJohn Smith", {"John Smith"}},
                      PatternCase{"email", "ıvan@example.com", none}};

// Each row becomes a test of its own, so one failure doesn't hide the others. The prefixes Types
// and CaseFolding keep the two sets of test names apart.
INSTANTIATE_TEST_SUITE_P(Types, PiiPattern, ::testing::ValuesIn(TYPE_CASES));
INSTANTIATE_TEST_SUITE_P(CaseFolding, PiiPattern, ::testing::ValuesIn(CASE_FOLDING_CASES));

// A pattern is skipped over a text only where it would find nothing: over every text of the
// cases above and texts with the values in other scripts' digits, in other spellings and in
// running text, each pattern that finds something is let run.
TEST(PatternQuickTest, LetsEveryPatternRunWhereItFindsSomething) {
  QStringList texts;
  for (const std::vector<PatternCase>* cases : {&TYPE_CASES, &CASE_FOLDING_CASES}) {
    for (const PatternCase& c : *cases) texts << c.text;
  }
  // These add what the tables lack: Arabic-Indic and Devanagari digits, no-break, em and
  // ideographic spaces, a line separator, tabs between parts, and several values in one sentence.
  // A quick test that looked only for ASCII digits or plain spaces could wrongly rule such texts
  // out.
  texts << QStringLiteral("SSN \u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669 on file")
        << QStringLiteral("card \u0664\u0661\u0661\u0661 1111\t1111-1111, or 4111111111111")
        << QStringLiteral("Routing # \u0967\u0968\u0969456789; passport no \u0966\u0967\u0968\u0969\u096a\u096b\u096c\u096dA")
        << QStringLiteral("Born January 5, 1980, married 5 Mar. 1975, moved 03/15/1975 and 12-01-2001.")
        << QStringLiteral("born 31 DECEMBER 1999; sept 3 1980 no; 1/2/1950")
        << QStringLiteral("Ship To:\n\tJANE ROE\nFrom\r\n\r\nJohn Q Public")
        << QStringLiteral("Mrs\u00a0Jane Doe and prof. Alan Turing, Esq.\u2003Bob Ray")
        << QStringLiteral("Mail 42 Old Mill Road. or 7 Elm Ct, P.O.Box\u00a012, Albany, NY 12207-1234")
        << QStringLiteral("4567\u3000North Shore Blvd\u2028Apt 5; SPRINGFIELD IL\t62704")
        << QStringLiteral("EIN 12-3456789, A# 1234567, case # IOE1234567890, PTIN P12345678, 95-\u0661234567")
        << QStringLiteral("write to a.b-c@d-e.example.org today");
  std::vector<std::pair<QString, Regex>> patterns;
  for (const auto& [key, pattern] : redactor::PII_PATTERNS()) patterns.emplace_back(key, pattern);
  // The ages move the ceiling year from the current one to 130 years earlier, so the quick test
  // has to hold for whatever ceiling a caller asks for, not just the one in the table.
  for (const int age : {0, 18, 65, 130}) patterns.emplace_back(QStringLiteral("dob"), redactor::build_dob_pattern(age));
  qsizetype matched = 0;
  for (const QString& text : texts) {
    for (const auto& [key, pattern] : patterns) {
      // The check runs one way only. Where a pattern finds nothing, may_match is free to say yes,
      // which costs time but loses no value; a no where something would be found is the failure
      // looked for here.
      if (pattern.find_all(text).isEmpty()) continue;
      ++matched;
      EXPECT_TRUE(redactor::may_match(pattern, text)) << key.toStdString() << " over " << textutil::repr(text).toStdString();
    }
  }
  // Without this floor the test would pass even if no pattern found anything, since each pair
  // would be skipped above. `matched` counts pairs of pattern and text, so one text can add
  // several.
  EXPECT_GE(matched, texts.size() / 2);  // the texts hold values
}

// A page of running text with none of these values spares most patterns their run, while a
// pattern without a quick test (or a custom one) always runs.
TEST(PatternQuickTest, SparesPatternsOverTextWithoutTheirValues) {
  // The numbers here are an SSN and a phone number, and there are short counts and capitalised
  // words as well. The quick tests below must tell these from cards, EINs, dates, names and
  // addresses, which a check for mere digits or capitals wouldn't do.
  const QString text = QStringLiteral(
      "Page 7 line 12: the ledger records each payment, its date and the account.\nMember SSN 108-11-1007 "
      "verified\nCall (555) 249-1007 after noon\n");
  for (const char* key : {"ein", "email", "dob", "credit_card", "name", "address"}) {
    EXPECT_FALSE(redactor::may_match(*redactor::PII_PATTERNS().find(QString::fromLatin1(key)), text)) << key;
  }
  // The page names no routing number, passport or PTIN, yet those patterns are expected to run.
  // The list thus pins which keys aren't spared over this page; giving one of them a sharper quick
  // test means moving its key to the loop above.
  for (const char* key : {"ssn", "phone", "masked_ssn", "itin", "routing_number", "passport", "a_number",
                          "uscis_receipt", "ptin"}) {
    EXPECT_TRUE(redactor::may_match(*redactor::PII_PATTERNS().find(QString::fromLatin1(key)), text)) << key;
  }
  EXPECT_TRUE(redactor::may_match(Regex(QStringLiteral("ledger")), text));
}

TEST(DobPattern, FollowsTheCeilingYear) {
  struct Case {
    int min_age, year;
    QString text;
    bool matches;
  };
  const Case cases[] = {
      {20, 2026, "12/31/1985", true},     {20, 2026, "1.2.2006", true},        {20, 2026, "1-2/2006", true},
      {20, 2026, "January 5, 1980", true}, {20, 2026, "Jan. 5 1980", true},    {20, 2026, "jan 5 1980", true},
      {20, 2026, "5 January 1980", true},  {20, 2026, "05 Jan. 1980", true},   {20, 2026, "1/2/1900", true},
      {20, 2026, "1/2/2007", false},       {20, 2026, "Sept. 5, 1980", false}, {20, 2026, "2003-01-02", false},
      {20, 2026, "31/12/1985", false},     {20, 2026, "March 31,1980", false}, {20, 2026, "12/31/19850", false},
      {20, 2026, "May. 5 1980", true},     {20, 2026, "1/2/1899", false},      {30, 2026, "1/2/1996", true},
      {30, 2026, "1/2/1997", false},       {30, 2026, "1/2/1999", false},      {30, 2026, "1/2/1990", true},
      {1, 2026, "1/2/2025", true},         {1, 2026, "1/2/2026", false},       {120, 2026, "1/2/1906", true},
      {120, 2026, "1/2/1907", false},      {7, 2026, "1/2/2019", true},        {7, 2026, "1/2/2020", false},
  };
  for (const Case& c : cases) {
    // All rows share one test body, so the trace is what tells which row a failure came from.
    SCOPED_TRACE(QStringLiteral("age %1 in %2: %3").arg(c.min_age).arg(c.year).arg(c.text).toStdString());
    const Regex dob = redactor::build_dob_pattern(c.min_age, c.year);
    ASSERT_TRUE(dob.is_valid());
    // The expected value is the whole text, so a match on just part of the date fails as well.
    EXPECT_EQ(values(dob, c.text), c.matches ? QStringList{c.text} : none);
  }
}

// Pins the generated regex text. Decades wholly below the ceiling become `\d` and the last one a
// range: 2016 gives `200\d` and then `201[0-6]`. A ceiling ending in 9 fills its decade, so 2019
// ends in `201\d`, and 2000 gives the one-year range `200[0-0]`. The outer parentheses of each
// literal belong to the raw string syntax; the expected text starts at `(?:`.
TEST(DobPattern, YearAlternationTakesWholeDecadesThenARange) {
  const std::pair<int, const char*> cases[] = {
      {2006, R"((?:19\d{2}|200[0-6]))"},
      {2016, R"((?:19\d{2}|200\d|201[0-6]))"},
      {2019, R"((?:19\d{2}|200\d|201\d))"},
      {2000, R"((?:19\d{2}|200[0-0]))"},
  };
  for (const auto& [ceiling, alternation] : cases) {
    // Adding 20 to the ceiling cancels the age of 20, so the builder arrives at exactly the
    // ceiling named in the row.
    EXPECT_TRUE(redactor::build_dob_pattern(20, ceiling + 20).pattern().contains(QString::fromLatin1(alternation)))
        << ceiling;
  }
}

TEST(DobPattern, BuiltInEntryUsesTheDefaultAgeAndThisYear) {
  const Regex& dob = *redactor::PII_PATTERNS().find(QStringLiteral("dob"));
  // Worked out from the running year, so the test doesn't age. The two searches below stand on
  // either side of the limit: the ceiling year itself is accepted and the year after it is not.
  const int ceiling = redactor::current_year() - redactor::DEFAULT_DOB_MIN_AGE;
  EXPECT_EQ(dob.pattern(), redactor::build_dob_pattern(redactor::DEFAULT_DOB_MIN_AGE).pattern());
  EXPECT_TRUE(dob.search(QStringLiteral("born 1/2/%1").arg(ceiling)));
  EXPECT_FALSE(dob.search(QStringLiteral("born 1/2/%1").arg(ceiling + 1)));
}

TEST(PiiTables, PatternsAndLabelsCoverTheTypesInOrder) {
  // Compared as lists, so the order of the keys is part of the contract and a new type has to be
  // entered here at its place.
  EXPECT_EQ(redactor::PII_PATTERNS().keys(),
            QStringList({"ssn", "masked_ssn", "ein", "phone", "email", "dob", "credit_card", "routing_number",
                         "passport", "name", "address", "itin", "a_number", "uscis_receipt", "ptin"}));
  EXPECT_EQ(redactor::LABEL_NAMES().keys(), redactor::ALL_TYPES());
  // A set drops duplicates, so the size check fails if two types come to share a label. There are
  // more labels than patterns: "dln", for one, has a label but no entry in PII_PATTERNS.
  std::set<QString> labels;
  for (const auto& [key, label] : redactor::LABEL_NAMES()) labels.insert(label);
  EXPECT_EQ(labels.size(), 17u);
  EXPECT_EQ(*redactor::LABEL_NAMES().find(QStringLiteral("dln")), QStringLiteral("Driver's License Number"));
  for (const auto& [key, pattern] : redactor::PII_PATTERNS()) EXPECT_TRUE(pattern.is_valid()) << key.toStdString();
}

}  // namespace

namespace {

// Everything a pattern gives over `text`: each match with its groups' places, the match at
// every line start, the whole-text match and whether the quick test lets it run.
QStringList everything_found(const Regex& pattern, const QString& text) {
  QStringList out;
  // Adds a line only when there was a match, tagged with the call that gave it, so equal matches
  // from different calls stay distinct. The spans are included because two runs could agree on the
  // text of a match and still differ in its place or its groups.
  const auto put = [&](const char* how, const std::optional<Regex::Match>& m) {
    if (!m) return;
    QString line = QString::fromLatin1(how) + u' ' + m->text;
    for (const auto& [start, end] : m->spans) line += QStringLiteral(" %1-%2").arg(start).arg(end);
    out << line;
  };
  for (const Regex::Match& m : pattern.find_all(text)) put("find", m);
  // Steps from one line start to the next. For "ab\ncd" `at` is 0, then 3, and then the text size,
  // which ends the loop. An empty text never enters it, and a final line break doesn't yield an
  // extra empty line.
  for (qsizetype at = 0; at < text.size(); at = text.indexOf(u'\n', at) < 0 ? text.size() : text.indexOf(u'\n', at) + 1) {
    put("match", pattern.match(text, at));
    put("search", pattern.search(text, at));
  }
  put("full", pattern.full_match(text));
  // Added whatever was found, so a disagreement in the quick test alone still shows up when the
  // lists are compared.
  out << (redactor::may_match(pattern, text) ? QStringLiteral("may match") : QStringLiteral("cannot match"));
  return out;
}

}  // namespace

// A text of ASCII characters alone is matched without Unicode properties: every pattern of
// the detectors finds there what it finds with them, over the case texts above, the texts of
// real files (and the same with their other characters left out) and text built to tell the
// two apart (word edges at digits and underscores, POSIX classes, caseless letters whose other
// case lies beyond ASCII).
TEST(PatternAsciiMatching, FindsWhatUnicodeMatchingFinds) {
  QStringList texts;
  for (const std::vector<PatternCase>* cases : {&TYPE_CASES, &CASE_FOLDING_CASES}) {
    for (const PatternCase& c : *cases) texts << c.text;
  }
  // The underscore and letters are word characters, so there is no word edge in "SSN_123" or
  // "a123". Joined values like these show whether both ways of matching draw word edges alike.
  texts << QStringLiteral("SSN_123-45-6789 a123-45-6789 123-45-6789_ 9123-45-6789 (555) 123-4567x1 +1.555.123.4567")
        << QStringLiteral("KELVIN k K s S ſ st: Ship to:\r\n  JOHN SMITH\nbill TO:\n\tAnn Lee; attn. Bo Li")
        << QStringLiteral("4111-1111-1111-1111 4111111111111111 1234 567890 12345; 12-3456789 98-7654321")
        << QStringLiteral("Mr. O'Neil-Smith, DR John, 12 Main St. Apt 4, PO Box 12, Springfield, IL 62704-1234");
  for (const char* file : {"001-trivial/minimal-document.pdf", "004-pdflatex-4-pages/pdflatex-4-pages.pdf",
                           "010-pdflatex-forms/pdflatex-forms.pdf", "011-google-doc-document/google-doc-document.pdf",
                           "026-latex-multicolumn/multicolumn.pdf"}) {
    // Starts at a failing value, so a tool that couldn't be started and left it untouched isn't
    // taken for a success.
    int exit_code = -1;
    const QString text = QString::fromUtf8(testsupport::run_tool(
        QStringLiteral("pdftotext"), {testsupport::corpus_path(QString::fromLatin1(file)), QStringLiteral("-")}, &exit_code));
    ASSERT_EQ(exit_code, 0) << file;
    // pdftotext puts a form feed after each page, which would leave an empty last part if empty
    // parts weren't skipped.
    for (const QString& page : text.split(u'\f', Qt::SkipEmptyParts)) {
      QString ascii;
      for (const QChar c : page) {
        if (c.unicode() < 0x80) ascii += c;
      }
      // Real pages often hold a few characters beyond ASCII, such as ligatures or curly quotes.
      // Adding the stripped copy as well gives long ASCII texts from every page.
      texts << page << ascii;
    }
  }

  std::vector<Regex> patterns;
  for (const auto& [key, pattern] : redactor::PII_PATTERNS()) patterns.push_back(pattern);
  for (const int age : {0, 130}) patterns.push_back(redactor::build_dob_pattern(age));
  for (const redactor::LabelConfig& label : redactor::SPATIAL_LABELS()) {
    // The value pattern of a spatial label is optional; labels without one have nothing to
    // compare.
    if (label.value_pattern) patterns.push_back(*label.value_pattern);
  }
  // Small patterns for the constructs whose meaning depends on Unicode properties. `\x{212a}` is
  // the Kelvin sign and `\x{17f}` the long s, which match k and s without regard to case, and
  // `[k-s]` covers both letters. Multiline lets `^` and `$` in the last one match at each line.
  for (const char* pattern : {R"(\b\w+\b)", R"(\B\d\B)", R"([[:punct:]]+|[[:graph:]][[:print:]])",
                              R"((?i)[[:upper:]]{2}|[[:lower:]]\W)", R"((?i)\x{212a}|\x{17f}t)", R"([\S\d]{3}\s)",
                              R"((?i)[k-s]+)", R"(^\w|\w$)"}) {
    patterns.emplace_back(QString::fromLatin1(pattern), Regex::Multiline);
  }

  qsizetype ascii_texts = 0;
  for (const QString& text : texts) {
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) ++ascii_texts;
    for (const Regex& pattern : patterns) {
      // The Unicode answer is taken first as the reference. The switch outlives the call, so it
      // has to be set before both runs; each round leaves it on.
      textutil::testing::use_ascii_matching(false);
      const QStringList unicode = everything_found(pattern, text);
      textutil::testing::use_ascii_matching(true);
      EXPECT_EQ(everything_found(pattern, text).join(u'|').toStdString(), unicode.join(u'|').toStdString())
          << pattern.pattern().toStdString() << " over " << textutil::repr(text).toStdString();
    }
  }
  // Guards against an empty comparison: the texts must include enough purely ASCII ones for the
  // second way of matching to be used at all.
  EXPECT_GT(ascii_texts, 10);
}

namespace {

// Random texts of one to seven of `pieces`, each given to may_match for every pattern with
// the plain scans and without them (over Unicode properties and over ASCII): the three answers
// agree, and each pattern's quick test passed at least `passes` times, so that both answers
// came up often enough to tell the two apart.
void expect_plain_scans_answer_as_the_patterns(const QStringList& pieces,
                                               const std::vector<std::pair<std::string, Regex>>& patterns,
                                               std::uint32_t seed, qsizetype passes) {
  // A linear congruential generator whose unsigned arithmetic wraps at 32 bits. The same seed
  // gives the same texts in every run, so a failure can be repeated. The low eight bits are
  // dropped because in such generators they repeat after short periods.
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<qsizetype> found(patterns.size(), 0);
  for (int t = 0; t < 150000; ++t) {
    QString text;
    const int count = 1 + static_cast<int>(next() % 7);
    for (int k = 0; k < count; ++k) text += pieces[static_cast<qsizetype>(next() % pieces.size())];
    for (size_t p = 0; p < patterns.size(); ++p) {
      const Regex& pattern = patterns[p].second;
      // The plain scans must be off for the first two answers, or the patterns behind the quick
      // tests wouldn't be asked. The third answer turns the scans on, and both switches are on by
      // the time of the assertions, so an early exit leaves them that way.
      redactor::testing::use_plain_quick_tests(false);
      textutil::testing::use_ascii_matching(false);
      const bool by_unicode_pattern = redactor::may_match(pattern, text);
      textutil::testing::use_ascii_matching(true);
      const bool by_pattern = redactor::may_match(pattern, text);
      redactor::testing::use_plain_quick_tests(true);
      const bool by_scan = redactor::may_match(pattern, text);
      // The two pattern answers are compared first, so a failure here points to ASCII matching,
      // and one on the next line to the plain scan.
      ASSERT_EQ(by_pattern, by_unicode_pattern) << textutil::repr(text).toStdString();
      ASSERT_EQ(by_scan, by_pattern) << patterns[p].first << " over " << textutil::repr(text).toStdString();
      found[p] += by_scan;
    }
  }
  // If a pattern's quick test hardly ever said yes, the agreement above would prove little, as a
  // scan that always said no would pass too.
  for (size_t p = 0; p < patterns.size(); ++p) EXPECT_GT(found[p], passes) << patterns[p].first;
}

// The quick tests of "name" and "address" answered by their plain scans and by their patterns
// (over Unicode properties and over ASCII), over random texts of the pieces the two are made
// of, in their cases and spellings, with the white space, marks, digits and letters around
// them that decide a match.
TEST(QuickTests, PlainScansAnswerAsThePatternsDo) {
  // Pieces are joined with nothing between them, so "Mr" may run into "A" or "_", or be parted
  // from it by a dot, a space or a line break. White space and marks are pieces of their own for
  // that reason. The control characters at the end are ones a hand-written scan might class as
  // white space differently from the regex.
  const QStringList pieces{
      "Mr",   "mrs",   "MS",    "Miss", "dr",     "Prof",   "REV",   "atty",   "Esq",  "jr",      "Sr",
      "Ship", "bill",  "SOLD",  "to",   "From",   "buyer",  "Seller", "CUSTOMER", "client", "Patient",
      "taxpayer", "Account", "holder", "Recipient", "addressee", "Prepared", "by", "for", "Filed", "Attn",
      "attention", "Street", "ave",  "RD",   "boulevard", "St",  "ste",   "Suite",  "apt",  "FL",   "floor",
      "unit", "Box",   "box",   "P.O.", "IL",    "ny",     "x",     "A",      "Zq",   "_",    "1",    "12",
      "12345", "123456", "1234567", "62704-1234", "-", ".", ":", ",", " ", "  ", "\t", "\n", "\r\n", "\r",
      "\x0b", "\x0c", "\x1c", "\x1f", "e"};
  expect_plain_scans_answer_as_the_patterns(pieces,
                                            {{"name", *redactor::PII_PATTERNS().find(QStringLiteral("name"))},
                                             {"address", *redactor::PII_PATTERNS().find(QStringLiteral("address"))}},
                                            2024, 1000);
}

// The same for the quick tests of card numbers and dates (for the usual ceiling year, and for
// one before any year the dates may have), over the digits, separators and month names they
// are made of.
TEST(QuickTests, PlainScansOfCardsAndDatesAnswerAsThePatternsDo) {
  // Digit runs of several lengths add up to card numbers of varied grouping or overshoot them, as
  // 123456789 followed by 1234 makes 13 digits. Month names come in full, short and oddly cased
  // forms, and letters or underscores may touch them and spoil a word edge.
  const QStringList pieces{
      "Jan", "JANUARY", "feb", "Sept", "May", "june", "Dec", "december", "maY", "Oct", "x", "A", "_", "e", "r",
      ".",   "/",       "-",   " ",    "  ",  "\t",   "\n",  "\x0b",     "\x1c", ",",   "1", "12", "31", "32",
      "0",   "07",      "1990", "2024", "19",  "20",  "4111", "1234",     "123456789", "1234567890123"};
  // All three patterns, the one built for age 130 included, must pass their quick test more than
  // 1000 times in the 150000 texts.
  expect_plain_scans_answer_as_the_patterns(
      pieces,
      {{"credit_card", *redactor::PII_PATTERNS().find(QStringLiteral("credit_card"))},
       {"dob", *redactor::PII_PATTERNS().find(QStringLiteral("dob"))},
       {"dob without years", redactor::build_dob_pattern(130)}},
      7, 1000);
}

}  // namespace
