// Damaged and hostile files through the whole engine: each gives a correct output or a
// clear error, never a crash, a hang, a partial file, or success while a value stays
// readable (a page the engine could not read fully carries a warning instead).

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "support/corpus.h"
#include "support/raw_pdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/stat.h>

#include <gtest/gtest.h>

using redactor::AuditResult;
using redactor::RedactionEngine;
using testsupport::one_page_objects;
using testsupport::raw_pdf;
using testsupport::raw_stream;

namespace {

const QString SSN = QStringLiteral("123-45-6789");

class HostileFiles : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) { return write_in(dir_, name, bytes); }
  static QString write_in(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) throw std::runtime_error("cannot write");
    return path;
  }

  // The output holds none of `values`: not for pdftotext, not in any stream's decoded data,
  // and, with `ocr`, not for OCR of its render either (values drawn as pixels).
  static void expect_values_gone(const AuditResult& result, const QStringList& values, bool ocr = false) {
    const QString text = enginetest::pdftotext(result.output_file);
    const QByteArray raw = enginetest::decompressed(result.output_file);
    const QString read = ocr ? enginetest::squeezed(enginetest::ocr(enginetest::render(result.output_file, 150))) : QString();
    for (const QString& value : values) {
      EXPECT_FALSE(text.contains(value)) << value.toStdString() << " in " << text.toStdString();
      EXPECT_FALSE(raw.contains(value.toLatin1())) << value.toStdString();
      EXPECT_FALSE(read.contains(enginetest::squeezed(value))) << value.toStdString() << " read by OCR: " << read.toStdString();
    }
  }

  QTemporaryDir dir_;
  RedactionEngine engine_{redactor::load_config_from(QString(), QString())};
};

// A colour space that Poppler draws and our image codec does not decode: one ink whose tint
// transform is a PostScript calculator function (object 7, CALCULATOR_TINT), the identity
// onto grey.
const QByteArray CALCULATOR_INK = "[/DeviceN [/Ink] /DeviceGray 7 0 R]";
const QByteArray CALCULATOR_TINT = raw_stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ }");

// Text shown in Helvetica with `content`, and an SSN line under it.
QList<QByteArray> helvetica_page(const QByteArray& more_content = {}) {
  return one_page_objects("BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\n"
                          "BT /F1 12 Tf 20 100 Td (SSN " + SSN.toLatin1() + ") Tj ET\n" + more_content,
                          "/Font << /F1 5 0 R >>", {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

}  // namespace

// An unparsable trailer used to be copied into the output, which then lacked /Size.
TEST_F(HostileFiles, DamagedTrailer) {
  const AuditResult result =
      engine_.process_pdf(write(QStringLiteral("trailer.pdf"), raw_pdf(helvetica_page(), "<< /Root 1 0 R < /Size 6 >>")));
  EXPECT_EQ(result.total_redactions, 1);
  int code = 0;
  testsupport::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), result.output_file}, &code);
  EXPECT_EQ(code, 0);
  expect_values_gone(result, {SSN});
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice")));
}

// A Type0 font without /DescendantFonts: viewers read its codes through its CMap, two
// bytes each; so must text extraction and glyph removal.
TEST_F(HostileFiles, Type0FontWithoutDescendantFonts) {
  QByteArray hex;
  for (const QChar c : QStringLiteral("SSN ") + SSN) hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
  const QByteArray cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Ucs def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0000> <00FF> <0000> endbfrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  const QList<QByteArray> objects = one_page_objects(
      "BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\nBT /F0 12 Tf 20 100 Td <" + hex + "> Tj ET",
      "/Font << /F1 5 0 R /F0 6 0 R >>",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /ToUnicode 7 0 R >>",
       raw_stream("", cmap)});
  const QString input = write(QStringLiteral("type0.pdf"), raw_pdf(objects));
  ASSERT_TRUE(enginetest::pdftotext(input).contains(SSN));
  const AuditResult result = engine_.process_pdf(input);
  EXPECT_EQ(result.total_redactions, 1);
  expect_values_gone(result, {SSN});
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice")));
}

// A page that declares a 100000 x 100000 image in a few hundred bytes: its OCR render is
// refused at once, and the file is reported as not redacted instead of taking minutes.
TEST_F(HostileFiles, HugeDeclaredImage) {
  const QList<QByteArray> objects = one_page_objects(
      "q 300 0 0 200 0 0 cm /Im0 Do Q", "/XObject << /Im0 5 0 R >>",
      {raw_stream("/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceGray "
                  "/BitsPerComponent 8",
                  "\x80\x80\x80")});
  const QString input = write(QStringLiteral("huge.pdf"), raw_pdf(objects));
  ASSERT_LT(QFileInfo(input).size(), 1000);
  QElapsedTimer timer;
  timer.start();
  try {
    engine_.process_pdf(input);
    FAIL() << "reported as redacted";
  } catch (const std::exception& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Page 1: OCR failed"))) << e.what();
  }
  EXPECT_LT(timer.elapsed(), 10'000);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("huge.pdf")});
}

// What the library cannot read stays on the page, so the page's warning must say so.
TEST_F(HostileFiles, UnreadContentGivesThePageAWarning) {
  // Twenty Forms, each drawing the next; the last shows the value.
  QList<QByteArray> forms;
  for (int i = 0; i < 20; ++i) {
    const int self = 6 + i;
    forms << (i < 19 ? raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /XObject << /Fm " +
                                      QByteArray::number(self + 1) + " 0 R >> >>",
                                  "/Fm Do")
                     : raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >>",
                                  "BT /F1 12 Tf 20 60 Td (SSN " + SSN.toLatin1() + ") Tj ET"));
  }
  const QByteArray helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  struct Case {
    const char* name;
    QList<QByteArray> objects;
    const char* warning;
  };
  const Case cases[] = {
      {"forms nested too deep",
       one_page_objects("BT /F1 12 Tf 20 150 Td (Invoice) Tj ET\n/Fm Do", "/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                        QList<QByteArray>{helvetica} + forms),
       "Page 1: Form XObjects nested deeper than 16 levels could not be read"},
      // Its render is refused (the image declares 900 megapixels), so its pixels cannot be
      // recognised on the rendered page either.
      {"undecodable image on a page that cannot be drawn",
       one_page_objects("BT /F1 12 Tf 20 150 Td (Invoice) Tj ET\nq 100 0 0 50 20 20 cm /Im Do Q",
                        "/Font << /F1 5 0 R >> /XObject << /Im 6 0 R >>",
                        {helvetica, raw_stream("/Type /XObject /Subtype /Image /Width 30000 /Height 30000 "
                                               "/ColorSpace " + CALCULATOR_INK + " /BitsPerComponent 8",
                                               "\x80\x80\x80"),
                         CALCULATOR_TINT}),
       "Page 1: 1 image(s) that could not be decoded nor recognised on the rendered page (Page 1 was not drawn"},
      {"font without a character map",
       one_page_objects("BT /F1 12 Tf 20 150 Td (Invoice) Tj ET\nBT /F0 12 Tf 20 100 Td <00410042> Tj ET",
                        "/Font << /F1 5 0 R /F0 6 0 R >>",
                        {helvetica,
                         "<< /Type /Font /Subtype /Type0 /BaseFont /Secret /Encoding /Identity-H /DescendantFonts "
                         "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Secret /CIDSystemInfo << /Registry "
                         "(Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>"}),
       "Page 1: 2 character(s) whose font maps them to no text could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditResult result = engine_.process_pdf(write(QStringLiteral("unread.pdf"), raw_pdf(c.objects)));
    EXPECT_TRUE(result.warnings.join(u'\n').contains(QLatin1String(c.warning))) << result.warnings.join(u'\n').toStdString();
  }
}

// An image that our codec cannot decode but a viewer shows: its words are read where the
// rendered page shows it, the value found there is redacted by blanking the image (its
// pixels cannot be edited), and no warning is left. A Form whose content cannot be read,
// drawn at the same place, has its image blanked too; the audit counts both.
TEST_F(HostileFiles, UndecodableImageIsReadFromTheRenderedPage) {
  // The picture: a page showing a name and an SSN, drawn by pdftoppm.
  const QImage picture =
      enginetest::render(write(QStringLiteral("picture.pdf"),
                               raw_pdf(one_page_objects("BT /F1 24 Tf 20 120 Td (Jane Doe) Tj ET\n"
                                                        "BT /F1 24 Tf 20 80 Td (SSN " + SSN.toLatin1() + ") Tj ET",
                                                        "/Font << /F1 5 0 R >>",
                                                        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}))),
                         100)
          .convertToFormat(QImage::Format_Grayscale8);
  QByteArray pixels;
  for (int y = 0; y < picture.height(); ++y) {
    pixels.append(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width());
  }
  const QString input = write(
      QStringLiteral("undecodable.pdf"),
      raw_pdf(one_page_objects(
          // Enough words that the page is not taken for a scan (the unreadable Form might
          // hold a large image), so its images are read one by one.
          "BT /F1 10 Tf 20 180 Td (Invoice for services rendered in March by our office staff) Tj ET\n"
          "q 210 0 0 140 40 20 cm /Im Do Q\n"
          "q 1 0 0 1 40 20 cm /Fm Do Q",
          "/Font << /F1 5 0 R >> /XObject << /Im 6 0 R /Fm 8 0 R >>",
          {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
           raw_stream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(picture.width()) + " /Height " +
                          QByteArray::number(picture.height()) + " /ColorSpace " + CALCULATOR_INK +
                          " /BitsPerComponent 8 /Filter /FlateDecode",
                      qCompress(pixels).mid(4)),
           CALCULATOR_TINT,
           raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 210 140] /Filter /FlateDecode /Resources << "
                      "/XObject << /Im 9 0 R >> >>",
                      "not deflated data"),
           raw_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
                      QByteArray(64, char(0x80)))})));
  ASSERT_TRUE(enginetest::squeezed(enginetest::ocr(enginetest::render(input, 150))).contains(enginetest::squeezed(SSN)));

  redactor::RedactionConfig config = redactor::load_config_from(QString(), QString());
  config.ocr_dpi = 150;
  RedactionEngine engine(config);
  const AuditResult result = engine.process_pdf(input);
  EXPECT_TRUE(std::any_of(result.matches.cbegin(), result.matches.cend(), [](const redactor::RedactionMatch& m) {
    return m.origin == QLatin1String("image") && m.matched_text.contains(SSN);
  }));
  EXPECT_FALSE(result.warnings.join(u'\n').contains(QLatin1String("could not be decoded")))
      << result.warnings.join(u'\n').toStdString();
  EXPECT_EQ(result.images_blanked, 2);
  expect_values_gone(result, {SSN, QStringLiteral("Jane Doe")}, true);
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice")));
}

namespace {

const QByteArray HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const QString EMAIL = QStringLiteral("jane.doe@example.com");

// A one-page file of 300 x 200 points whose MediaBox is `media_box` as written.
QList<QByteArray> page_with_box(const QByteArray& media_box, const QByteArray& content) {
  QList<QByteArray> objects = one_page_objects(content, "/Font << /F1 5 0 R >>", {HELVETICA});
  objects[2].replace("[0 0 300 200]", media_box);
  return objects;
}

// "Invoice for services" as a line of its own, then `content`, in Helvetica (/F1).
QList<QByteArray> invoice_page(const QByteArray& content, const QByteArray& resources = {},
                               const QList<QByteArray>& more = {}) {
  return one_page_objects("BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\n" + content,
                          "/Font << /F1 5 0 R >> " + resources, QList<QByteArray>{HELVETICA} + more);
}

const QByteArray SSN_LINE = "(SSN " + SSN.toLatin1() + ") Tj";

// invoice_page() with `annotation` (object 6) in the page's /Annots.
QList<QByteArray> annotated_invoice_page(const QByteArray& content, const QByteArray& annotation) {
  QList<QByteArray> objects = invoice_page(content, {}, {annotation});
  objects[2].replace("/Contents 4 0 R", "/Annots [6 0 R] /Contents 4 0 R");
  return objects;
}

}  // namespace

// `pdf` with the cross-reference offsets of objects 1 to `count` moved a few bytes on.
QByteArray with_broken_offsets(QByteArray pdf, int count) {
  qsizetype at = pdf.lastIndexOf("\nxref\n") + 1;
  at = pdf.indexOf("65535 f \n", at) + 9;
  for (int object = 1; object <= count; ++object, at += 20) {
    pdf.replace(at, 10, QByteArray::number(pdf.mid(at, 10).toLongLong() + 7).rightJustified(10, '0'));
  }
  return pdf;
}

// Files on which a run used to report success while a value stayed readable: each now
// gives an output where every value is gone and the text beside it stays.
TEST_F(HostileFiles, NoValueStaysBehindASuccess) {
  struct Case {
    const char* name;
    QList<QByteArray> objects;
    QStringList values;
    bool broken_offsets = false;
  };
  const QByteArray visible = "BT /F1 12 Tf 20 100 Td " + SSN_LINE + " ET\n";
  const Case cases[] = {
      {"MediaBox with its y corners swapped",
       page_with_box("[0 200 300 0]", "BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\n" + visible), {SSN}},
      {"MediaBox with both corners swapped",
       page_with_box("[300 200 0 0]", "BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\n" + visible), {SSN}},
      {"copy under a zero matrix", invoice_page(visible + "q 0 0 0 0 0 0 cm BT /F1 12 Tf 20 60 Td " + SSN_LINE + " ET Q"), {SSN}},
      {"copy at font size 0", invoice_page(visible + "BT /F1 0 Tf 20 60 Td " + SSN_LINE + " ET"), {SSN}},
      {"copy with a zero text matrix", invoice_page(visible + "BT /F1 12 Tf 0 0 0 0 0 0 Tm " + SSN_LINE + " ET"), {SSN}},
      {"copy at zero horizontal scale", invoice_page(visible + "BT /F1 12 Tf 0 Tz 20 60 Td " + SSN_LINE + " ET"), {SSN}},
      {"only a zero matrix copy", invoice_page("q 0 0 0 0 0 0 cm BT /F1 12 Tf 20 60 Td " + SSN_LINE + " ET Q"), {SSN}},
      {"only a copy at font size 0", invoice_page("BT /F1 0 Tf 20 60 Td " + SSN_LINE + " ET"), {SSN}},
      {"only a zero text matrix copy", invoice_page("BT /F1 12 Tf 0 0 0 0 0 0 Tm " + SSN_LINE + " ET"), {SSN}},
      {"only a copy at zero horizontal scale", invoice_page("BT /F1 12 Tf 0 Tz 20 60 Td " + SSN_LINE + " ET"), {SSN}},
      // A form's rule of underscores, drawn first, whose baseline lies two points from the
      // values' and whose word reaches over them.
      {"values under a rule two points off their baseline",
       invoice_page("BT /F1 10 Tf 20 102 Td (________________________________________) Tj ET\n"
                    "BT /F1 10 Tf 20 100 Td (SSN " + SSN.toLatin1() + ") Tj ET\n"
                    "BT /F1 10 Tf 20 62 Td (________________________________________) Tj ET\n"
                    "BT /F1 10 Tf 20 60 Td (" + EMAIL.toLatin1() + ") Tj ET"),
       {SSN, EMAIL}},
      {"values on the baseline of a rule",
       invoice_page("BT /F1 10 Tf 20 100 Td (________________________________________) Tj ET\n"
                    "BT /F1 10 Tf 20 100 Td (SSN " + SSN.toLatin1() + ") Tj ET"),
       {SSN}},
      // The link's address is the e-mail shown on the page under it, wrapped over two lines.
      {"e-mail wrapped under its mailto: link",
       annotated_invoice_page("BT /F1 10 Tf 20 100 Td (Write to jane.doe@exam) Tj 0 -12 Td (ple.com any time) Tj ET",
                              "<< /Type /Annot /Subtype /Link /Rect [60 84 150 112] /Border [0 0 0] "
                              "/A << /S /URI /URI (mailto:" + EMAIL.toLatin1() + ") >> >>"),
       {QStringLiteral("jane.doe@exam"), QStringLiteral("ple.com")}},
      // A note holding an address that the page shows wrapped over lines under it.
      {"address wrapped under a note that holds it",
       annotated_invoice_page("BT /F1 10 Tf 20 100 Td (Deliver to 1600 Pennsylvania Avenue NW,) Tj 0 -12 Td "
                              "(Washington, DC 20500) Tj ET",
                              "<< /Type /Annot /Subtype /Text /Rect [20 80 230 112] "
                              "/Contents (1600 Pennsylvania Avenue NW, Washington, DC 20500) >>"),
       {QStringLiteral("Pennsylvania"), QStringLiteral("20500")}},
      // A scan whose recognised layer is sparse and invisible: the page goes to OCR, which
      // reads nothing in the blank picture, and the layer's own text must still be searched.
      {"sparse invisible text over a full-page image",
       one_page_objects("q 300 0 0 200 0 0 cm /Im0 Do Q\nBT 3 Tr /F1 12 Tf 20 100 Td " + SSN_LINE + " ET\n"
                        "BT 3 Tr /F1 12 Tf 20 150 Td (Invoice) Tj ET",
                        "/Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >>",
                        {HELVETICA, raw_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace "
                                               "/DeviceGray /BitsPerComponent 8",
                                               QByteArray(64, char(0xf0)))}),
       {SSN}},
      // Readers rebuild the cross-reference table alike: one page, redacted.
      {"three broken cross-reference offsets", helvetica_page(), {SSN}, true},
      {"simple font without widths in an unknown face",
       invoice_page("BT /F2 12 Tf 20 100 Td " + SSN_LINE + " ET", "/Font << /F1 5 0 R /F2 6 0 R >>",
                    {"<< /Type /Font /Subtype /TrueType /BaseFont /Verdana,Bold >>"}),
       {SSN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray bytes = raw_pdf(c.objects);
    const QString input = write(QStringLiteral("leak.pdf"), c.broken_offsets ? with_broken_offsets(bytes, 3) : bytes);
    const AuditResult result = engine_.process_pdf(input);
    EXPECT_GE(result.total_redactions, c.values.size());
    expect_values_gone(result, c.values);
    EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice")));
  }
}

// Pages whose drawing would take minutes: a page that sends itself to OCR (a full-page
// image under one line of text) with an inline image declaring 100000 x 100000 pixels, on
// the page or in a Form, is refused at once with a clear error and no output; an image
// whose decoding parameters no decoder accepts is no scan to read, and is blanked under the
// box of the value drawn over it.
TEST_F(HostileFiles, PagesThatCannotBeDrawnEndSoon) {
  const QByteArray full_page_image =
      raw_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 QByteArray(64, char(0xf0)));
  const QByteArray huge_inline = "q 300 0 0 200 0 0 cm BI /W 100000 /H 100000 /CS /G /BPC 8 ID \x80\x80\x80 EI Q\n";
  const QByteArray ssn_over_image = "q 300 0 0 200 0 0 cm /Im0 Do Q\nBT /F1 12 Tf 20 100 Td " + SSN_LINE + " ET\n";
  struct Case {
    const char* name;
    QList<QByteArray> objects;
    const char* error;  // null: redacted
  };
  const Case cases[] = {
      {"inline image declaring 100000 x 100000",
       one_page_objects(ssn_over_image + huge_inline, "/Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >>",
                        {HELVETICA, full_page_image}),
       "Page 1: OCR failed \u2014 Page 1 was not drawn: its images declare 10000 megapixels"},
      {"inline image declaring 100000 x 100000 in a Form",
       one_page_objects(ssn_over_image + "/Fm Do\n", "/Font << /F1 5 0 R >> /XObject << /Im0 6 0 R /Fm 7 0 R >>",
                        {HELVETICA, full_page_image,
                         raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200]", huge_inline)}),
       "Page 1: OCR failed \u2014 Page 1 was not drawn: its images declare 10000 megapixels"},
      {"image with absurd decoding parameters over the page",
       one_page_objects(ssn_over_image, "/Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >>",
                        {HELVETICA, raw_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace "
                                               "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms "
                                               "<< /Predictor 15 /Colors 0 /Columns 2147483648 >>",
                                               qCompress(QByteArray(64, char(0xf0))).mid(4))}),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString input = write_in(dir, QStringLiteral("slow.pdf"), raw_pdf(c.objects));
    QElapsedTimer timer;
    timer.start();
    try {
      const AuditResult result = engine_.process_pdf(input);
      EXPECT_EQ(c.error, nullptr) << "redacted";
      expect_values_gone(result, {SSN});
      EXPECT_EQ(result.images_blanked, 1);
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c.error))) << e.what();
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("slow.pdf")});
    }
    EXPECT_LT(timer.elapsed(), 60'000);
  }
}

// Files whose pages the readers cannot agree on: refused with a clear error, no output.
TEST_F(HostileFiles, PageTreesTheReadersDisagreeOnAreRefused) {
  QList<QByteArray> missing_pages = helvetica_page();
  missing_pages[0] = "<< /Type /Catalog /Pages 9 0 R >>";
  QList<QByteArray> no_pages = helvetica_page();
  no_pages[0] = "<< /Type /Catalog >>";
  // The renderer trusts /Count where the page tree lists one page.
  QList<QByteArray> counted = helvetica_page();
  counted[1] = "<< /Type /Pages /Kids [3 0 R] /Count 3 >>";
  struct Case {
    const char* name;
    QList<QByteArray> objects;
    const char* error;
  };
  const Case cases[] = {
      {"catalog naming a missing page tree", missing_pages, "no page could be found in it; it was not redacted."},
      {"catalog without a page tree", no_pages, "no page could be found in it; it was not redacted."},
      {"page tree counting pages it does not list", counted, "reliably: its page tree is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString input = write_in(dir, QStringLiteral("tree.pdf"), raw_pdf(c.objects));
    try {
      const AuditResult result = engine_.process_pdf(input);
      ADD_FAILURE() << "reported as redacted: " << result.total_redactions << " redaction(s)";
    } catch (const std::exception& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.error))) << e.what();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tree.pdf")});
  }
}

// An output path that names something other than a regular file is refused and left as
// it is: a FIFO, a folder, a link to a device.
TEST_F(HostileFiles, OutputPathsThatAreNoRegularFileAreRefused) {
  const QString input = write(QStringLiteral("in.pdf"), raw_pdf(helvetica_page()));
  const QString fifo = dir_.filePath(QStringLiteral("fifo.pdf"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir_.filePath(QStringLiteral("folder.pdf"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString device = dir_.filePath(QStringLiteral("device.pdf"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));
  for (const QString& output : {fifo, folder, device}) {
    SCOPED_TRACE(output.toStdString());
    try {
      engine_.process_pdf(input, redactor::ProcessOptions{.output_path = output});
      ADD_FAILURE() << "written";
    } catch (const std::exception& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("is not a regular file"))) << e.what();
    }
  }
  EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
  EXPECT_TRUE(QFileInfo(folder).isDir() && QDir(folder).isEmpty());
  EXPECT_TRUE(QFileInfo(device).isSymLink());
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::AllDirs),
            (QStringList{QStringLiteral("device.pdf"), QStringLiteral("fifo.pdf"), QStringLiteral("folder.pdf"),
                         QStringLiteral("in.pdf")}));
}
