/*
 * Runs FormFieldDetector over whole documents and checks the flat list of FormField entries it
 * returns. Two tests read corpus files, two write a small PDF into a temporary directory and
 * reopen it, and one edits the builder's QPDF in memory to hold entries a builder would not write.
 * Each document is opened first, then detected once, and the entries are looked up by label or
 * counted in a loop where several share a label.
 */
#include "sablepage/_core/document.h"
#include "sablepage/forms/detector.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sablepage;
using testsupport::FieldOptions;
using testsupport::PdfBuilder;

namespace {

// The pointer points into `fields`, so the list must outlive it. The first match wins, which is
// why labels that occur twice are counted with a loop instead; no match gives nullptr.
const FormField* by_label(const QList<FormField>& fields, const QString& label) {
  for (const FormField& f : fields) {
    if (f.label == label) return &f;
  }
  return nullptr;
}

FieldOptions text_field(const QString& name, const QString& value, QRectF rect) {
  FieldOptions f;
  f.name = name;
  f.value = value;
  f.rect = rect;
  return f;
}

}  // namespace

TEST(FormFields, CorpusPdflatexForm) {
  Document doc = Document::open(testsupport::corpus_path(QStringLiteral("010-pdflatex-forms/pdflatex-forms.pdf")));
  const QList<FormField> fields = FormFieldDetector(doc).detect();
  ASSERT_EQ(fields.size(), 3);
  const FormField* name = by_label(fields, QStringLiteral("Name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->field_type, 1);
  EXPECT_EQ(name->value, QString());
  EXPECT_EQ(name->page_num, 0);
  EXPECT_GT(name->rect.width(), 0);
  const FormField* check = by_label(fields, QStringLiteral("Check"));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->field_type, 2);
  // Button states keep the slash of the PDF name, while text values such as "Alice" come without
  // one.
  EXPECT_EQ(check->value, QStringLiteral("/Off"));
}

TEST(FormFields, CorpusLibreOfficeFormListsRadioKids) {
  Document doc = Document::open(testsupport::corpus_path(QStringLiteral("012-libreoffice-form/libreoffice-form.pdf")));
  const QList<FormField> fields = FormFieldDetector(doc).detect();
  ASSERT_EQ(fields.size(), 9);
  const FormField* first = by_label(fields, QStringLiteral("First Name"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->field_type, 1);
  EXPECT_EQ(first->value, QStringLiteral("Alice"));
  EXPECT_EQ(by_label(fields, QStringLiteral("First Name_2"))->value, QStringLiteral("Bob"));
  EXPECT_EQ(by_label(fields, QStringLiteral("Nationality"))->field_type, 3);
  // The two radio buttons are kids of one field: each is listed with the field's type and name.
  int radios = 0;
  for (const FormField& f : fields) {
    if (f.label == QStringLiteral("female")) {
      ++radios;
      EXPECT_EQ(f.field_type, 2);
      // A non-zero xref means that the entry is an indirect object; a field written directly into
      // /Fields reports 0.
      EXPECT_NE(f.xref, 0);
    }
  }
  EXPECT_EQ(radios, 2);
  for (const FormField& f : fields) EXPECT_EQ(f.page_num, 0);
}

TEST(FormFields, MergedWidgetKidsAndNesting) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  const int second = builder.add_page();
  builder.add_field(second, text_field(QStringLiteral("merged"), QStringLiteral("Jane Roe"), QRectF(10, 700, 100, 20)));
  FieldOptions kids = text_field(QStringLiteral("repeated"), QStringLiteral("A1234567"), QRectF(10, 600, 100, 20));
  // One field with two widgets must give two entries, both with the field's value and page.
  kids.widget_kids = 2;
  // The tooltip takes the place of the name as label, so the loop below looks for "Alien number"
  // and not for "repeated".
  kids.tooltip = QStringLiteral("Alien number");
  builder.add_field(second, kids);
  FieldOptions unnamed_page = text_field(QStringLiteral("nopage"), QString(), QRectF(10, 400, 100, 20));
  // text_field always sets the value, even to a null QString; only the reset leaves it absent, so
  // that no /V is written.
  unnamed_page.value.reset();
  unnamed_page.with_page_ref = false;
  builder.add_field(second, unnamed_page);
  builder.add_radio_group(second, QStringLiteral("sex"), QStringLiteral("Choice2"),
                          {QRectF(10, 300, 10, 10), QRectF(30, 300, 10, 10)});
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("f.pdf"))));
  const QList<FormField> fields = FormFieldDetector(doc).detect();

  const FormField* merged = by_label(fields, QStringLiteral("merged"));
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->field_type, 1);
  EXPECT_EQ(merged->value, QStringLiteral("Jane Roe"));
  EXPECT_EQ(merged->page_num, 1);
  // The builder takes x, y, width and height, the detector gives two corners: 10 + 100 = 110 and
  // 700 + 20 = 720.
  EXPECT_EQ(merged->rect, Rect(10, 700, 110, 720));

  int repeated = 0, radio = 0;
  for (const FormField& f : fields) {
    if (f.label == QStringLiteral("Alien number")) {
      ++repeated;
      EXPECT_EQ(f.value, QStringLiteral("A1234567"));
      EXPECT_EQ(f.page_num, 1);
    }
    if (f.label == QStringLiteral("sex")) {
      ++radio;
      EXPECT_EQ(f.value, QStringLiteral("/Choice2"));
    }
  }
  EXPECT_EQ(repeated, 2);
  EXPECT_EQ(radio, 2);

  const FormField* nopage = by_label(fields, QStringLiteral("nopage"));
  ASSERT_NE(nopage, nullptr);
  EXPECT_EQ(nopage->value, QString());  // no /V: empty, not absent
  EXPECT_EQ(nopage->page_num, 1);       // found through the page's /Annots
}

// Six entries go into /Fields and two come out. The three-number /Rect, the /Rect holding a
// string, the field that is its own kid and the bare integer are dropped without an exception.
TEST(FormFields, MalformedEntriesAreSkippedAndLoopsEnd) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  QPDF& qpdf = builder.qpdf();
  QPDFObjectHandle acroform = qpdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] >>"));
  qpdf.getRoot().replaceKey("/AcroForm", acroform);
  QPDFObjectHandle fields = acroform.getKey("/Fields");
  fields.appendItem(QPDFObjectHandle::parse("<< /FT /Tx /T (direct) /Rect [30 40 10 20] /V (x) >>"));
  fields.appendItem(QPDFObjectHandle::parse("<< /FT /Tx /T (short) /Rect [0 0 1] >>"));
  fields.appendItem(QPDFObjectHandle::parse("<< /FT /Tx /T (bad) /Rect [0 (a) 1 1] >>"));
  fields.appendItem(QPDFObjectHandle::parse("<< /FT (Tx) /TU () /T (Total) /Rect [0 0 1 1] >>"));
  QPDFObjectHandle looping = qpdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (loop) /Kids [] >>"));
  // The field becomes its own kid, so a walk that does not remember where it has been would never
  // return.
  looping.getKey("/Kids").appendItem(looping);
  fields.appendItem(looping);
  fields.appendItem(QPDFObjectHandle::newInteger(5));

  // The builder owns the QPDF, so the shared pointer gets a deleter that does nothing. `doc` is
  // declared after `builder` and is therefore destroyed before it.
  Document doc = Document::from_pikepdf(Pdf::adopt(std::shared_ptr<QPDF>(&qpdf, [](QPDF*) {})));
  const QList<FormField> found = FormFieldDetector(doc).detect();
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].xref, 0);
  // The corners were written in reverse as [30 40 10 20] and come back sorted, smaller values
  // first.
  EXPECT_EQ(found[0].rect, Rect(10, 20, 30, 40));
  EXPECT_EQ(found[0].label, QStringLiteral("direct"));
  EXPECT_EQ(found[1].field_type, 0);          // a string, not the name /Tx
  EXPECT_EQ(found[1].label, QString(""));     // an empty /TU wins over /T
}

TEST(FormFields, NoAcroFormMeansNoFields) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("n.pdf"))));
  EXPECT_TRUE(FormFieldDetector(doc).detect().isEmpty());
}
