// The form-field detector over a real fillable form, read through the backend.

#include "redactor/processors/internal/form_field_processor.h"

#include "pdf_backend/spg_backend.h"
#include "support/corpus.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

using pdf_backend::Rect;
using redactor::RedactionCandidate;

namespace {

using QOH = QPDFObjectHandle;

// A copy of the pdfTeX form with its one text field ("Name", right of the printed "Name")
// filled with a name, and two more text fields made from it: one right of it holding an SSN,
// one in the row of the printed "Check" holding a date of birth.
QString filled_form(const QTemporaryDir& dir) {
  QPDF pdf;
  pdf.processFile(testsupport::corpus_path("010-pdflatex-forms/pdflatex-forms.pdf").toLocal8Bit().constData());
  QOH page = pdf.getAllPages().at(0);
  QOH fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
  QOH name_field = pdf.getObjectByID(15, 0);
  name_field.replaceKey("/V", QOH::newUnicodeString("Jane Doe"));

  const auto add_field = [&](const char* title, const char* value, std::array<double, 4> rect) {
    QOH field = pdf.makeIndirectObject(name_field.shallowCopy());
    field.replaceKey("/T", QOH::newUnicodeString(title));
    field.replaceKey("/V", QOH::newUnicodeString(value));
    field.replaceKey("/Rect", QOH::newArray(std::vector<QOH>{QOH::newReal(rect[0], 3), QOH::newReal(rect[1], 3),
                                                              QOH::newReal(rect[2], 3), QOH::newReal(rect[3], 3)}));
    page.getKey("/Annots").appendItem(field);
    fields.appendItem(field);
  };
  add_field("SSN", "123-45-6789", {300, 650.66, 400, 668.194});
  add_field("Born", "01/02/1980", {300, 623.163, 400, 640.697});

  const QString path = dir.filePath("filled.pdf");
  const QByteArray name = path.toLocal8Bit();  // the writer keeps the pointer
  QPDFWriter writer(pdf, name.constData());
  writer.write();
  return path;
}

void expect_near(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.x0(), want.x0(), 1e-6);
  EXPECT_NEAR(got.y0(), want.y0(), 1e-6);
  EXPECT_NEAR(got.x1(), want.x1(), 1e-6);
  EXPECT_NEAR(got.y1(), want.y1(), 1e-6);
}

}  // namespace

TEST(FormFieldDetectorOnARealForm, FilledFieldsGiveTheirTypesWithTheWholeFieldRectangles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  pdf_backend::Document doc = pdf_backend::Document::open(filled_form(dir));
  const pdf_backend::Page& page = doc[0];

  redactor::RedactionConfig config;
  const redactor::PageContext context{.text = QString(), .words = {}, .is_ocr_page = false, .textpage = nullptr,
                                      .enabled_types = config.enabled_types, .config = config};
  redactor::FormFieldProcessor detector;
  const QList<RedactionCandidate> found = detector.detect(page, context);

  // The check box and the submit button of the form give nothing.
  ASSERT_EQ(found.size(), 3);
  const struct {
    const char* type;
    const char* text;
    Rect rect;
  } expected[] = {
      {"name", "Jane Doe", Rect(182.198, 792 - 668.194, 269.23, 792 - 650.66)},
      {"ssn", "123-45-6789", Rect(300, 792 - 668.194, 400, 792 - 650.66)},
      {"dob", "01/02/1980", Rect(300, 792 - 640.697, 400, 792 - 623.163)},
  };
  for (qsizetype i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].type_key, QString::fromLatin1(expected[i].type));
    EXPECT_EQ(found[i].matched_text, QString::fromLatin1(expected[i].text));
    ASSERT_EQ(found[i].rects.size(), 1);
    expect_near(found[i].rects[0], expected[i].rect);
  }
  // The name was typed by its printed label; the other two by the shape of their values.
  ASSERT_FALSE(detector.last_hints()->isEmpty());
  EXPECT_EQ(detector.last_hints()->at(0).label_text, QStringLiteral("name"));
}
