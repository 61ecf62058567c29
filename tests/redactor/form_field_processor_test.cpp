/*
 * Checks which form fields the detector reports, under which type, and which label hints it keeps.
 * Each test places fields on a fake page with labelled_field(), may adjust `config_`, and then
 * calls run(). The hints belong to the detector's latest run, so hints() is read after run().
 */
#include "redactor/processors/internal/form_field_processor.h"

#include "redactor/fake_page.h"
#include "redactor/widget_detector.h"

#include <gtest/gtest.h>

using pdf_backend::Rect;
using pdf_backend::WidgetRecord;
using pdf_backend::Word;
using redactor::DebugLabelHint;
using redactor::RedactionCandidate;
using testsupport::FakePage;

namespace {

class FormFieldDetector : public ::testing::Test {
 protected:
  // A text field of 150 x 15 pt at `y` with its label printed in the 25 pt above it.
  Rect labelled_field(double y, const char* label, std::optional<QString> value, int field_type = 7) {
    const Rect rect(100, y, 250, y + 15);
    // The whole label is one word, and all labels carry the same block, line and word numbers, so
    // only position ties a label to its field. At y = 200 the label spans 188 to 198 and the field
    // 200 to 215.
    page_.words.append(Word{100, y - 12, 180, y - 2, QString::fromUtf8(label), 0, 0, 0});
    page_.widget_records.append(WidgetRecord{rect, field_type, std::move(value), 0, std::nullopt});
    return rect;
  }

  QList<RedactionCandidate> run() {
    // Built anew for each run, so changes to `config_` between runs take effect. Text and words
    // stay empty here: labels have to come from the page itself.
    const redactor::PageContext context{.text = QString(), .words = {}, .is_ocr_page = false, .textpage = nullptr,
                                        .enabled_types = config_.enabled_types, .config = config_};
    return detector_.detect(page_, context);
  }
  const QList<DebugLabelHint>& hints() const { return *detector_.last_hints(); }

  redactor::RedactionConfig config_;
  FakePage page_{1};
  redactor::FormFieldProcessor detector_;
};

// The page number has to match the one `page_` is built with.
RedactionCandidate form_field(const char* label, const char* text, const Rect& rect, const char* type) {
  return RedactionCandidate{.label = QString::fromUtf8(label), .matched_text = QString::fromUtf8(text), .page = 1,
                            .rects = {rect}, .confidence = 0.95, .source = QStringLiteral("form_field"),
                            .type_key = QString::fromUtf8(type)};
}

}  // namespace

TEST_F(FormFieldDetector, ValueShapeThenLabelDecideTheType) {
  // The value's shape wins over a label that says name, and the blanks around the value are
  // trimmed.
  const Rect ssn = labelled_field(100, "last name", " 123-45-6789 ");
  const Rect name = labelled_field(200, "first name", "Jane Doe");
  // Neither value nor label gives a type: no candidate, but a hint with an empty type.
  labelled_field(300, "comments", "call me");
  EXPECT_EQ(run(), (QList{form_field("SSN", "123-45-6789", ssn, "ssn"), form_field("Name", "Jane Doe", name, "name")}));
  EXPECT_EQ(hints(), (QList<DebugLabelHint>{
                         {"last name", "ssn", {100, 100, 250, 115}, 1, true, "form_field"},
                         {"first name", "name", {100, 200, 250, 215}, 1, true, "form_field"},
                         {"comments", "", {100, 300, 250, 315}, 1, false, "form_field"},
                     }));
}

// A choice field's value is what the person chose and the viewer shows: the patterns search
// it (its label decides nothing). A button's value names a state and is not searched.
TEST_F(FormFieldDetector, TextAndChoiceValuesCountButtonsAndBlanksDoNot) {
  labelled_field(100, "ssn", "123-45-6789", 2);   // a ticked check box
  const Rect choice = labelled_field(200, "ssn", "123-45-6789", 5);
  labelled_field(250, "ssn", "Married", 5);       // a choice without a value of a type
  labelled_field(300, "ssn", std::nullopt);
  labelled_field(400, "ssn", "   ");
  EXPECT_EQ(run(), (QList{form_field("SSN", "123-45-6789", choice, "ssn")}));
  // Even the choice field that matched leaves no hint, unlike a text field typed by its value.
  EXPECT_TRUE(hints().isEmpty());
}

TEST_F(FormFieldDetector, TypeNeedsToBeEnabledAndTheSwitchOn) {
  labelled_field(100, "first name", "Jane Doe");
  config_.enabled_types = {"ssn"};
  EXPECT_TRUE(run().isEmpty());
  // The label is still recorded when its type is disabled.
  EXPECT_EQ(hints().size(), 1);

  config_.enabled_types = redactor::ALL_TYPES();
  config_.form_field_detection = false;
  EXPECT_TRUE(run().isEmpty());
  // The field is still on the page, so this also shows that the earlier run's hint is gone.
  EXPECT_TRUE(hints().isEmpty());
}
