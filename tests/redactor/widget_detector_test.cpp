/*
 * Runs the redactor's form-field detection against a FakePage, an in-memory page whose words,
 * drawings, widget records and annotations the tests fill in by hand. The tests follow a field
 * through the detection: cells are taken from the drawings, a label from the words in or around
 * the cell, a type from the label or the value, and a match from all of these. Later tests cover
 * values split over several fields and the text search in fields and annotations. FakePage also
 * records what is read from it, so some tests check which areas were read and how often, not just
 * the result.
 */
#include "redactor/widget_detector.h"

#include "redactor/fake_page.h"

#include <gtest/gtest.h>

using pdf_backend::Drawing;
using pdf_backend::Rect;
using pdf_backend::TextAnnotation;
using pdf_backend::WidgetRecord;
using pdf_backend::Word;
using testsupport::FakePage;

namespace {

constexpr std::array<double, 3> WHITE{1.0, 1.0, 1.0};

// Builds a text field record. The value may be absent, as in a field nobody filled in; residual
// carries further strings that the value search looks through as well.
WidgetRecord text_widget(const Rect& rect, std::optional<QString> value, std::optional<QStringList> residual = {}) {
  return WidgetRecord{rect, redactor::WIDGET_TYPE_TEXT, std::move(value), 0, std::move(residual)};
}

Word word(double x0, double y0, double x1, double y1, const char* text) {
  return Word{x0, y0, x1, y1, QString::fromUtf8(text), 0, 0, 0};
}

}  // namespace

TEST(FormCells, OnlyWhiteFilledRectanglesAboveTheMinimumSize) {
  FakePage page;
  page.drawings = {
      Drawing{"f", WHITE, Rect(0, 0, 50, 20)},                  // exactly 50 wide
      Drawing{"f", WHITE, Rect(0, 0, 60, 15)},                  // exactly 15 tall
      Drawing{"f", WHITE, Rect(0, 0, 50.5, 15.5)},
      Drawing{"f", {0.95, 0.95, 0.95}, Rect(0, 0, 100, 100)},   // not quite white
      Drawing{"s", WHITE, Rect(0, 0, 100, 100)},
      Drawing{"fs", WHITE, Rect(10, 10, 110, 40)},
  };
  EXPECT_EQ(redactor::get_form_cells(page), (QList<Rect>{Rect(0, 0, 50.5, 15.5), Rect(10, 10, 110, 40)}));
}

// A cell may fall short of the widget by up to 2 points a side: 102 to 198 still encloses 100 to
// 200, but a left edge at 102.5 does not. Of two enclosing cells the earlier in the list is
// returned, even when the later one fits more tightly.
TEST(FormCells, EnclosingCellAllowsTwoPointsAndTheFirstListedWins) {
  const Rect widget(100, 100, 200, 120);
  EXPECT_EQ(redactor::find_enclosing_cell(widget, {Rect(102, 102, 198, 118)}), Rect(102, 102, 198, 118));
  EXPECT_FALSE(redactor::find_enclosing_cell(widget, {Rect(102.5, 100, 200, 120)}).has_value());
  EXPECT_EQ(redactor::find_enclosing_cell(widget, {Rect(0, 0, 500, 500), Rect(99, 99, 201, 121)}),
            Rect(0, 0, 500, 500));
}

// The first widget starts at y 115 and its caption lies at y 101 to 109 in the same cell, so the
// cell's own words answer. Labels come back in lower case, which the expected strings rely on.
TEST(WidgetLabel, CellCaptionFirstThenTheBandsAroundTheWidget) {
  FakePage page;
  page.words = {word(55, 101, 180, 109, "Social Security Number"), word(10, 215, 40, 225, "Name:")};
  const QList<Rect> cells{Rect(50, 100, 300, 140), Rect(50, 200, 300, 240)};
  EXPECT_EQ(redactor::get_label_text(page, Rect(60, 115, 290, 135), &cells), QStringLiteral("social security number"));
  // The second cell's caption is blank: the text left of the widget is taken instead.
  EXPECT_EQ(redactor::get_label_text(page, Rect(60, 212, 290, 232), &cells), QStringLiteral("name:"));
}

TEST(WidgetLabel, BandsAreCutAtThePageEdges) {
  // The page has no words, so no band yields a label and the lookup goes on through all of them;
  // the recorded reads then show each band in the order it was tried.
  FakePage page;
  (void)redactor::get_label_text(page, Rect(100, 10, 200, 30));
  // The band above widens the widget by 50 on both sides and reaches 25 up: x 50 to 250, and y
  // from -15, cut to 0, down to 10. The band to the left keeps the widget's height and ends at its
  // left edge.
  EXPECT_EQ(page.textbox_reads, (QList<Rect>{Rect(50, 0, 250, 10), Rect(0, 10, 100, 30)}));

  // Reads accumulate, so the list is emptied before each lookup. A widget at y 0 has no room above
  // it, and only the left band is read.
  page.textbox_reads.clear();
  (void)redactor::get_label_text(page, Rect(100, 0, 200, 20));
  EXPECT_EQ(page.textbox_reads, QList<Rect>{Rect(0, 0, 100, 20)});

  // A widget at x 0 has nothing to its left, which leaves the band above. Its left edge stays at
  // -50, and y runs from 50 - 25 = 25 to 50.
  page.textbox_reads.clear();
  (void)redactor::get_label_text(page, Rect(0, 50, 100, 70));
  EXPECT_EQ(page.textbox_reads, QList<Rect>{Rect(-50, 25, 150, 50)});
}

// With the same types enabled, the type named last in the label wins: "first name last name ssn"
// gives ssn, "ssn first name" gives name. A type that is not enabled is not returned, so "ssn"
// with just name enabled gives nothing.
TEST(WidgetTypeInference, FromTheLabel) {
  const struct {
    const char* label;
    QStringList enabled;
    std::optional<QString> type;
  } cases[] = {
      {"first name last name ssn", {"ssn", "name"}, "ssn"},
      {"ssn first name", {"ssn", "name"}, "name"},
      {"routing number", {"routing_number"}, "routing_number"},
      {"bank account number", {"routing_number"}, "routing_number"},
      {"bank account number", {"account_number"}, std::nullopt},
      {"statement date", {"address"}, "address"},
      {"ssn", {"name"}, std::nullopt},
      {"", redactor::ALL_TYPES(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redactor::infer_type_from_label(QString::fromUtf8(c.label), c.enabled), c.type) << c.label;
  }
}

// The strict form needs the whole value, apart from blanks around it, to match a pattern; the
// other form also finds a match inside longer text. Nine bare digits are no strict ssn, and a type
// outside the enabled list is not reported.
TEST(WidgetTypeInference, FromTheValue) {
  const QStringList all = redactor::ALL_TYPES();
  EXPECT_EQ(redactor::infer_type_from_value_strict(" 123-45-6789 ", all), "ssn");
  EXPECT_EQ(redactor::infer_type_from_value_strict("123456789", all), std::nullopt);
  EXPECT_EQ(redactor::infer_type_from_value_strict("SSN 123-45-6789", all), std::nullopt);
  EXPECT_EQ(redactor::infer_type_from_value("SSN 123-45-6789", all), "ssn");
  EXPECT_EQ(redactor::infer_type_from_value("SSN 123-45-6789", {"email"}), std::nullopt);
  EXPECT_EQ(redactor::infer_type_from_value("call 555-123-4567 or jo@ex.com", {"phone", "email"}), "phone");
  EXPECT_EQ(redactor::infer_type_from_value_strict("jo@ex.com", {"phone", "email"}), "email");
  // The date pattern follows the minimum age.
  EXPECT_EQ(redactor::infer_type_from_value_strict("01/02/1980", {"dob"}), "dob");
  // A birth year of 2020 is too recent for a minimum age of 20 but passes with a minimum of 1.
  EXPECT_EQ(redactor::infer_type_from_value_strict("01/02/2020", {"dob"}, 20), std::nullopt);
  EXPECT_EQ(redactor::infer_type_from_value_strict("01/02/2020", {"dob"}, 1), "dob");
}

// The caption ends 10 points left of the first field and lies within its height. The field without
// a value and the record of type 2 give no match, although the latter holds "Yes". The 2 in the
// match is the number the page was made with.
TEST(WidgetScan, ReportsFilledTextFieldsOnly) {
  FakePage page(2);
  page.words = {word(10, 102, 60, 112, "First name")};
  const Rect field(70, 100, 200, 115);
  page.widget_records = {
      text_widget(field, "Jane Doe"),
      text_widget(Rect(70, 300, 200, 315), std::nullopt),
      WidgetRecord{Rect(70, 400, 80, 410), 2, "Yes", 0, std::nullopt},
  };
  EXPECT_EQ(redactor::detect_widgets(page, redactor::ALL_TYPES()),
            QList{(redactor::RedactionMatch{"Name", "Jane Doe", 2, {field}, "name"})});
}

// Rows of small fields holding the digit groups of one value are read as that value, in
// the order of the row; digits that do not make a known value, fields of another row and
// fields far apart stay values of their own.
TEST(WidgetValues, ARowOfDigitGroupsIsOneValue) {
  // Fields are 30 wide, so left edges 40 apart leave gaps of 10, which still join. The case that
  // is too far apart has edges 140 apart, leaving gaps of 110.
  const auto row = [](double y, const QList<std::pair<double, const char*>>& fields) {
    QList<WidgetRecord> widgets;
    for (const auto& [x, value] : fields) widgets.append(text_widget(Rect(x, y, x + 30, y + 18), QString::fromUtf8(value)));
    return widgets;
  };
  // Writes each value with the number of fields it covers: "457-55-5462/3" is one value over three
  // fields, "457/1" a field left on its own.
  const auto values = [](const QList<WidgetRecord>& widgets) {
    QStringList out;
    for (const redactor::FilledValue& v : redactor::filled_text_values(widgets)) {
      out << v.value + u'/' + QString::number(v.rects.size());
    }
    return out;
  };
  struct Case {
    const char* name;
    QList<WidgetRecord> widgets;
    QStringList expected;
  };
  // The same three groups as the ssn case in reverse list order; the expected value shows that
  // position on the row decides, not the order of the records.
  QList<WidgetRecord> listed_backwards = row(100, {{200, "5462"}, {160, "55"}, {120, "457"}});
  QList<WidgetRecord> two_rows = row(100, {{120, "457"}, {160, "55"}});
  two_rows += row(140, {{200, "5462"}});
  QList<WidgetRecord> comb;
  // Nine cells 16 wide at steps of 20, so the gaps are 4. Single digits are joined without
  // separators, unlike the groups below, which get the dashes or blanks of the value they form.
  for (int i = 0; i < 9; ++i) comb.append(text_widget(Rect(100 + 20 * i, 50, 116 + 20 * i, 68), QString::number(i + 1)));
  const QList<Case> cases{
      {"ssn", row(100, {{120, "457"}, {160, "55"}, {200, "5462"}}), {"457-55-5462/3"}},
      {"listed backwards", listed_backwards, {"457-55-5462/3"}},
      {"ein", row(100, {{120, "12"}, {160, "3456789"}}), {"12-3456789/2"}},
      {"phone", row(100, {{120, "555"}, {160, "201"}, {200, "4477"}}), {"555-201-4477/3"}},
      {"card", row(100, {{100, "4111"}, {140, "1111"}, {180, "1111"}, {220, "1111"}}), {"4111 1111 1111 1111/4"}},
      {"one digit a cell", comb, {"123456789/9"}},
      {"no known value", row(100, {{120, "12"}, {160, "34"}}), {"12/1", "34/1"}},
      {"too far apart", row(100, {{120, "457"}, {260, "55"}, {400, "5462"}}), {"457/1", "55/1", "5462/1"}},
      {"two rows", two_rows, {"457/1", "55/1", "5462/1"}},
      {"not only digits", row(100, {{120, "457"}, {160, "55"}, {200, "54x2"}}), {"457/1", "55/1", "54x2/1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(values(c.widgets), c.expected) << c.name;
  }
}

TEST(WidgetValueSearch, TrimmedCaseFoldedSubstringOfTextFieldValues) {
  FakePage page;
  const Rect a(0, 0, 10, 10), b(0, 20, 10, 30), c(0, 40, 10, 50), d(0, 60, 10, 70), e(0, 80, 10, 90),
      f(0, 100, 10, 110), g(0, 120, 10, 130);
  // One field for each rule: b needs full case folding (ß becomes ss), c matches "elm" through its
  // residual string alone, d has nothing to search, e is not a text field, f matches in the middle
  // of a word, and g holds the term twice but is returned once.
  page.widget_records = {
      text_widget(a, "12 ELM STREET"),
      text_widget(b, QStringLiteral("Straße")),
      text_widget(c, "Oak Lane", QStringList{"Elm Street"}),
      text_widget(d, std::nullopt, QStringList{}),
      WidgetRecord{e, 2, "elm", 0, std::nullopt},
      text_widget(f, "Platform"),
      text_widget(g, "Elm Road, elm"),
  };
  EXPECT_EQ(redactor::search_widget_values(page, "  elm "), (QList<Rect>{a, c, g}));
  EXPECT_EQ(redactor::search_widget_values(page, "STRASSE"), QList<Rect>{b});
  EXPECT_EQ(redactor::search_widget_values(page, "form"), QList<Rect>{f});
  // Each of the three searches read the widgets once. A blank term returns before any read, and a
  // list passed in by the caller replaces the read, so the count stays at 3 below.
  EXPECT_EQ(page.widget_reads, 3);

  for (const char* blank : {"", "   "}) EXPECT_TRUE(redactor::search_widget_values(page, blank).isEmpty());
  EXPECT_EQ(page.widget_reads, 3);
  const QList<WidgetRecord> pre_read = page.widget_records;
  EXPECT_EQ(redactor::search_widget_values(page, "lane", &pre_read), QList<Rect>{c});
  EXPECT_EQ(page.widget_reads, 3);
}

TEST(AnnotationValueSearch, AnyStringOfTheAnnotationMatches) {
  FakePage page;
  // The hits come from a title and a uri, so the search is not limited to the contents. Each hit
  // pairs the annotation's number with its rectangle, and a blank term again ends before the
  // annotations are read.
  page.annotations = {
      TextAnnotation{11, "/Text", Rect(1, 2, 3, 4), {{"contents", "see attached"}, {"title", "Jane Roe"}}},
      TextAnnotation{12, "/Link", Rect(5, 6, 7, 8), {{"uri", "mailto:jo@ex.com"}}},
  };
  using Hits = QList<std::pair<int, Rect>>;
  EXPECT_EQ(redactor::search_annotation_hits(page, " jane "), (Hits{{11, Rect(1, 2, 3, 4)}}));
  EXPECT_EQ(redactor::search_annotation_hits(page, "JO@EX"), (Hits{{12, Rect(5, 6, 7, 8)}}));
  EXPECT_EQ(page.annotation_reads, 2);
  EXPECT_TRUE(redactor::search_annotation_hits(page, "  ").isEmpty());
  EXPECT_EQ(page.annotation_reads, 2);
}
