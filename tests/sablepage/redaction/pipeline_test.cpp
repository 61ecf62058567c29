// The immutable Redactor pipeline: it collects redactions and form fields, and apply()
// makes them permanent in a rewritten copy while the source document and file stay as
// they are.

#include "redaction_fixtures.h"

// Through the library's front door only: it must offer the pipeline and what it returns.
#include "sablepage/sablepage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

using namespace redaction_fixtures;
using sablepage::Document;
using sablepage::Rect;
using sablepage::Redactor;

QByteArray file_bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}

// Where a 12-point Helvetica word drawn with its baseline at user y 700, x 72 lies, top-down.
Rect word_at_72(double width) { return Rect(70, 80, 72 + width, 96); }

TEST(RedactorPipeline, RedactsACopyPageByPageAndLeavesTheSourceAlone) {
  QTemporaryDir dir;
  PdfBuilder b;
  for (const char* words : {"ALPHA BRAVO", "CHARLIE", "DELTA ECHO"}) {
    const int page = b.add_page();
    b.add_text(page, 72, 700, words);
  }
  const QString input = b.save(dir.filePath("in.pdf"));
  const QByteArray before = file_bytes(input);
  Document doc = Document::open(input);

  const Redactor empty(doc);
  // Page 0 gets two rectangles added apart, page 2 one in between; pages 3 and 99 do not exist.
  const Redactor first = empty.add(0, word_at_72(44));
  const Redactor pipeline = first.add(2, word_at_72(42))
                                .add_all(3, {Rect(0, 0, 10, 10)})
                                .add(0, Rect(112, 80, 160, 96), {1, 0, 0})
                                .add_all(99, {});
  EXPECT_TRUE(empty.annotations().isEmpty());
  ASSERT_EQ(first.annotations().size(), 1);
  ASSERT_EQ(pipeline.annotations().size(), 4);
  EXPECT_EQ(pipeline.annotations()[3].page_num, 0);
  EXPECT_THROW((void)empty.add(-1, Rect(0, 0, 10, 10)), std::invalid_argument);
  EXPECT_THROW((void)empty.add_all(-2, {}), std::invalid_argument);

  const Document redacted = pipeline.apply();
  const Document again = pipeline.apply();
  EXPECT_EQ(redacted.source_path(), doc.source_path());
  EXPECT_FALSE(redacted.was_encrypted());
  EXPECT_FALSE(redacted.source_bytes().has_value());
  EXPECT_NE(&redacted.pikepdf_obj()->qpdf(), &again.pikepdf_obj()->qpdf());

  const QString out = dir.filePath("out.pdf");
  redacted.save(out);
  EXPECT_EQ(words(pdftotext(out, 0)), QStringList());
  EXPECT_EQ(words(pdftotext(out, 1)), QStringList{"CHARLIE"});
  EXPECT_EQ(words(pdftotext(out, 2)), QStringList{"ECHO"});
  // Page 0 was redacted once, with both of its rectangles in one overlay.
  int saves = 0, boxes = 0;
  for (const sablepage::ContentInstruction& instruction : sablepage::parse_content(redacted[0].pikepdf_page())) {
    saves += instruction.op == "q";
    boxes += instruction.op == "re";
  }
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(boxes, 2);

  EXPECT_EQ(words(pdftotext(input)), (QStringList{"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));
  EXPECT_EQ(words(doc[0].extract_text()), (QStringList{"ALPHA", "BRAVO"}));
  EXPECT_EQ(file_bytes(input), before);
}

// The value sits on the parent field; the field has two widget kids with appearances and
// an XFA packet holds the value again. The pipeline is told the first kid's number in the
// source, which the rewrite gives to another object.
TEST(RedactorPipeline, ClearedFieldLeavesItsValueNowhereInTheOutput) {
  QTemporaryDir dir;
  PdfBuilder b;
  const int page = b.add_page();
  b.add_text(page, 72, 700, "Applicant");
  testsupport::FieldOptions field;
  field.name = "ssn";
  field.value = "QX-771-SECRET";
  field.rich_value = "<p>QX-771-SECRET</p>";
  field.default_value = "QX-771-SECRET";
  field.rect = QRectF(100, 600, 200, 20);
  field.widget_kids = 2;
  // Objects that nothing uses keep their numbers in the source file but are not written to
  // the copy, so the field's objects are numbered differently there.
  for (int i = 0; i < 8; ++i) b.qpdf().makeIndirectObject(QPDFObjectHandle::newInteger(i));
  const int parent = b.add_field(page, field);
  testsupport::FieldOptions other;
  other.name = "city";
  other.value = "Springfield";
  other.rect = QRectF(100, 500, 200, 20);
  b.add_field(page, other);
  b.add_xfa("<xdp><datasets><ssn>QX-771-SECRET</ssn></datasets></xdp>");
  const QString input = b.save(dir.filePath("form.pdf"));
  const QByteArray before = file_bytes(input);
  const int kid = b.qpdf().getObjectByID(parent, 0).getKey("/Kids").getArrayItem(0).getObjectID();

  Document doc = Document::open(input);
  const Document redacted = Redactor(doc).clear_form_field(kid).clear_form_field(kid).apply();
  QPDFObjectHandle same_number = redacted.pikepdf_obj()->qpdf().getObjectByID(kid, 0);
  ASSERT_FALSE(same_number.isDictionary() && same_number.getKey("/Parent").isDictionary())
      << "the copy should number the widget differently";

  const QString out = dir.filePath("out.pdf");
  redacted.save(out);
  const QByteArray dump = qdf_dump(out);
  EXPECT_FALSE(dump.contains("QX-771-SECRET"));
  EXPECT_FALSE(dump.contains("/XFA"));
  EXPECT_TRUE(dump.contains("Springfield"));
  EXPECT_EQ(file_bytes(input), before);
  EXPECT_TRUE(qdf_dump(input).contains("QX-771-SECRET"));

  EXPECT_THROW((void)Redactor(doc).clear_form_field(99999).apply(), sablepage::SablepageError);
}

}  // namespace
