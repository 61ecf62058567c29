// Values that a viewer shows or a form stores outside the page's content: the appearances of
// annotations and widgets, choice fields, fields without a widget, field tooltips, and form
// trees that loop or run deeper than any reader goes. Every run ends in an output where no
// object holds the value while the text beside it stays, or names what it could not read.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/leaks.h"
#include "support/raw_pdf.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using redactor::AuditResult;
using redactor::RedactionEngine;
using testsupport::raw_pdf;
using testsupport::raw_stream;

namespace {

const QString SSN = QStringLiteral("123-45-6789");
const QString EMAIL = QStringLiteral("jane.doe@example.com");
const QByteArray HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One page of 300 x 200 points that says "Invoice for services" in Helvetica (object 5),
// with `annots` in its /Annots and `fields` in the form's /Fields (no form without them);
// objects from 6 on are `more`.
QList<QByteArray> form_page(const QByteArray& annots, const QByteArray& fields, const QList<QByteArray>& more) {
  const QByteArray form = fields.isEmpty() ? QByteArray() : " /AcroForm << /Fields [" + fields + "] >>";
  const QByteArray annot_entry = annots.isEmpty() ? QByteArray() : " /Annots [" + annots + "]";
  QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R" + form + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>" +
          annot_entry + " >>",
      raw_stream("", "BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET"),
      HELVETICA,
  };
  return objects + more;
}

// An appearance (a Form XObject in Helvetica) that shows `text`; `extra` goes into its dictionary.
QByteArray shown(const QString& text, const QByteArray& extra = {}) {
  return raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 5 0 R >> >> " + extra,
                    "BT /F1 10 Tf 2 10 Td (" + text.toLatin1() + ") Tj ET");
}

// A grey image XObject of `image` (Format_Grayscale8), its rows as stored, `extra` in its dictionary.
QByteArray gray_image(const QImage& image, const QByteArray& extra = {}) {
  QByteArray rows;
  for (int y = 0; y < image.height(); ++y) rows.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
  return raw_stream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(image.width()) + " /Height " +
                        QByteArray::number(image.height()) + " /ColorSpace /DeviceGray /BitsPerComponent 8 " + extra,
                    rows);
}

// A stamp (object 6) whose appearance (object 7) draws the image object 8 and nothing else.
QList<QByteArray> stamp_with_image(const QByteArray& image) {
  return form_page("6 0 R", {},
                   {"<< /Type /Annot /Subtype /Stamp /Rect [20 40 220 70] /AP << /N 7 0 R >> >>",
                    raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /XObject << /Im0 8 0 R >> >>",
                               "q 200 0 0 30 0 0 cm /Im0 Do Q"),
                    image});
}

// A text field whose value ("SSN " and the number) sits `levels` /Parent levels above its
// widget, which has no appearance and a type only at the top: viewers follow the chain and
// draw the value it inherits.
QList<QByteArray> inherited_value(int levels) {
  QList<QByteArray> chain;
  for (int level = 0; level <= levels; ++level) {
    const int self = 6 + level;
    QByteArray node = "<< /T (n" + QByteArray::number(level) + ")";
    if (level == 0) {
      node += " /FT /Tx /DA (/F1 10 Tf 0 g) /V (SSN " + SSN.toLatin1() + ")";
    } else {
      node += " /Parent " + QByteArray::number(self - 1) + " 0 R";
    }
    if (level < levels) {
      node += " /Kids [" + QByteArray::number(self + 1) + " 0 R]";
    } else {
      node += " /Type /Annot /Subtype /Widget /Rect [20 40 220 70]";
    }
    chain.append(node + " >>");
  }
  QList<QByteArray> objects = form_page(QByteArray::number(6 + levels) + " 0 R", "6 0 R", chain);
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /DR << /Font << /F1 5 0 R >> >> "
               "/DA (/F1 10 Tf 0 g) /NeedAppearances true >> >>";
  return objects;
}

// What the OCR program reads on the first page of `pdf`, without white space.
QString read_on_render(const QString& pdf) { return enginetest::squeezed(enginetest::ocr(enginetest::render(pdf, 150))); }

class EngineForms : public enginetest::EngineFiles {};

}  // namespace

// Each value is readable in the input (a viewer shows it or the file stores it) and none is
// left in any object of the output, while the page's own text stays.
TEST_F(EngineForms, ValuesOutsideThePageContentAreRemoved) {
  struct Case {
    const char* name;
    QList<QByteArray> objects;
    QStringList values;
  };
  const Case cases[] = {
      {"stamp drawn only by its appearance",
       form_page("6 0 R", {},
                 {"<< /Type /Annot /Subtype /Stamp /Rect [20 40 220 70] /AP << /N 7 0 R >> >>", shown("SSN " + SSN)}),
       {SSN}},
      {"square whose appearance is turned by its /Matrix",
       form_page("6 0 R", {},
                 {"<< /Type /Annot /Subtype /Square /Rect [20 10 60 190] /AP << /N 7 0 R >> >>",
                  shown(EMAIL, "/Matrix [0 1 -1 0 40 0]")}),
       {EMAIL}},
      {"check box whose On appearance shows a value",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /On /AS /On /Rect [20 40 220 70] "
                  "/AP << /N << /On 7 0 R /Off 8 0 R >> >> >>",
                  shown("SSN " + SSN), raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30]", "")}),
       {SSN}},
      {"text field whose appearance differs from its value",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (ref) /V (Pending) /Rect [20 40 220 70] "
                  "/AP << /N 7 0 R >> >>",
                  shown(SSN)}),
       {SSN}},
      {"text field without a value whose appearance shows one",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (ref) /Rect [20 40 220 70] /AP << /N 7 0 R >> >>",
                  shown(SSN)}),
       {SSN}},
      {"combo box",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (contact) /V (" + EMAIL.toLatin1() +
                      ") /Opt [(" + EMAIL.toLatin1() + ") (nobody)] /Rect [20 40 220 70] /AP << /N 7 0 R >> >>",
                  shown(EMAIL)}),
       {EMAIL}},
      {"list box with a chosen pair and an array value",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /V [(jd)] /I [0] "
                  "/Opt [[(jd) (" + EMAIL.toLatin1() + ")] [(x) (Other)]] /Rect [20 40 220 70] >>"}),
       {EMAIL}},
      {"list box whose option alone holds the value",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /Opt [(Other) (" + EMAIL.toLatin1() +
                  ")] /Rect [20 40 220 70] >>"}),
       {EMAIL}},
      {"field without a widget", form_page({}, "6 0 R", {"<< /FT /Tx /T (ssn) /V (" + SSN.toLatin1() + ") >>"}), {SSN}},
      {"field without a widget under a parent",
       form_page({}, "6 0 R",
                 {"<< /T (person) /Kids [7 0 R] >>", "<< /FT /Tx /T (ssn) /Parent 6 0 R /DV (" + SSN.toLatin1() + ") >>"}),
       {SSN}},
      {"widget tooltip and mapping name",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (id) /V (Anything) /TU (SSN " + SSN.toLatin1() +
                  ") /TM (" + EMAIL.toLatin1() + ") /Rect [20 40 220 70] >>"}),
       {SSN, EMAIL}},
      {"widget of no field kind that the form lists",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /T (w) /Rect [20 40 220 70] /AP << /N 7 0 R >> >>", shown(SSN)}),
       {SSN}},
      {"push button caption",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (send) /Rect [20 40 220 70] "
                  "/MK << /CA (Mail " + EMAIL.toLatin1() + ") >> >>"}),
       {EMAIL}},
      {"note subject", form_page("6 0 R", {}, {"<< /Type /Annot /Subtype /Text /Rect [20 40 40 60] /Subj (SSN " +
                                                   SSN.toLatin1() + ") >>"}),
       {SSN}},
      {"text field beside a signed signature field",
       form_page("6 0 R 7 0 R", "6 0 R 7 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /V 8 0 R /Rect [200 150 280 190] >>",
                  "<< /Type /Annot /Subtype /Widget /FT /Tx /T (ref) /V (Pending) /Rect [20 40 220 70] "
                  "/AP << /N 9 0 R >> >>",
                  "<< /Type /Sig /Name (Jane) >>", shown(SSN)}),
       {SSN}},
      {"widget written into the page's /Annots directly",
       form_page("<< /Type /Annot /Subtype /Widget /FT /Tx /T (id) /V (" + SSN.toLatin1() +
                     ") /Rect [20 40 220 70] /AP << /N 6 0 R >> >>",
                 {}, {shown(SSN)}),
       {SSN}},
      {"field whose /Kids holds itself",
       form_page({}, "6 0 R", {"<< /FT /Tx /T (loop) /V (" + SSN.toLatin1() + ") /Kids [6 0 R] >>"}), {SSN}},
      {"combo box whose options are the value and another value",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (contact) /V (" + EMAIL.toLatin1() +
                  ") /Opt [(" + EMAIL.toLatin1() + ") (SSN " + SSN.toLatin1() + ")] /Rect [20 40 220 70] >>"}),
       {EMAIL, SSN}},
      {"combo box of [export shown] pairs holding the value and another value",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (contact) /V (mail) /Opt [[(mail) (" +
                  EMAIL.toLatin1() + ")] [(" + SSN.toLatin1() + ") (Tax number)] [(none) (None)]] "
                  "/Rect [20 40 220 70] >>"}),
       {EMAIL, SSN}},
      {"push button whose captions hold two values",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (send) /Rect [20 40 220 70] "
                  "/MK << /CA (Mail " + EMAIL.toLatin1() + ") /RC (SSN " + SSN.toLatin1() + ") /AC (Sent) >> >>"}),
       {EMAIL, SSN}},
      {"push button whose icon alone draws the value",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (photo) /Rect [20 40 220 70] "
                  "/MK << /CA (Photo) /I 7 0 R /RI 7 0 R >> >>",
                  shown("SSN " + SSN)}),
       {SSN}},
      {"check box whose on state is named by the value",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /" + EMAIL.toLatin1() + " /AS /" +
                      EMAIL.toLatin1() + " /Rect [20 40 40 60] /AP << /N << /" + EMAIL.toLatin1() +
                      " 7 0 R /Off 8 0 R >> /D << /" + EMAIL.toLatin1() + " 7 0 R /Off 8 0 R >> >> >>",
                  raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 1 rg 4 4 12 12 re f"),
                  raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "")}),
       {EMAIL}},
      {"radio group whose export values hold the value",
       form_page("7 0 R 8 0 R", "6 0 R",
                 {"<< /FT /Btn /Ff 49152 /T (reach) /V /0 /Opt [(" + EMAIL.toLatin1() + ") (By post)] "
                  "/Kids [7 0 R 8 0 R] >>",
                  "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /AS /0 /Rect [20 40 40 60] "
                  "/AP << /N << /0 9 0 R /Off 10 0 R >> >> >>",
                  "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /AS /Off /Rect [60 40 80 60] "
                  "/AP << /N << /1 9 0 R /Off 10 0 R >> >> >>",
                  raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 1 rg 4 4 12 12 re f"),
                  raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "")}),
       {EMAIL}},
      {"two notes on top of each other",
       form_page("6 0 R 7 0 R", {},
                 {"<< /Type /Annot /Subtype /Text /Rect [20 40 40 60] /Contents (SSN " + SSN.toLatin1() + ") >>",
                  "<< /Type /Annot /Subtype /Text /Rect [20 40 40 60] /Contents (Mail " + EMAIL.toLatin1() + ") >>"}),
       {SSN, EMAIL}},
      {"stamp whose subject is a dictionary",
       form_page("6 0 R", {},
                 {"<< /Type /Annot /Subtype /Stamp /Rect [20 40 220 70] /Subj << /Text (SSN " + SSN.toLatin1() +
                      ") >> /AP << /N 7 0 R >> >>",
                  shown("Approved by " + EMAIL)}),
       {SSN, EMAIL}},
      {"stamp whose contents are a stream",
       form_page("6 0 R", {},
                 {"<< /Type /Annot /Subtype /Stamp /Rect [20 40 220 70] /Contents 7 0 R /AP << /N 8 0 R >> >>",
                  raw_stream("", "Call about SSN " + SSN.toLatin1()), shown("Approved by " + EMAIL)}),
       {SSN, EMAIL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString input = write(QStringLiteral("form.pdf"), raw_pdf(c.objects));
    ASSERT_FALSE(testsupport::planted_values_found(input, c.values).isEmpty());
    // Detection alone finds every value, as the window lists them.
    const AuditResult found =
        engine_.process_pdf(input, redactor::ProcessOptions{.preview = true, .preview_sink = [](const QString&) {}});
    QStringList detected;
    for (const redactor::RedactionMatch& m : found.matches) detected.append(m.matched_text);
    for (const QString& value : c.values) EXPECT_TRUE(detected.contains(value)) << value.toStdString();
    const AuditResult result = engine_.process_pdf(input);
    EXPECT_GE(result.total_redactions, 1);
    EXPECT_EQ(testsupport::planted_values_found(result.output_file, c.values), QStringList());
    EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice for services")));
  }
}

// A field 30,000 levels down a /Kids chain: the run ends soon, removes the value above the
// bound, and leaves the part of the form it did not read out of the output with a warning
// (viewers take minutes over such a chain).
TEST_F(EngineForms, DeepFieldTreeEndsBoundedWithAWarning) {
  constexpr int DEPTH = 30'000;
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "the deepest field is a widget on the page" : "no field has a widget");
    QList<QByteArray> chain;
    for (int level = 0; level < DEPTH; ++level) {
      const int self = 6 + level;
      QByteArray node = "<< /T (n" + QByteArray::number(level) + ")";
      if (level > 0) node += " /Parent " + QByteArray::number(self - 1) + " 0 R";
      if (level == 1) node += " /FT /Tx /V (" + EMAIL.toLatin1() + ")";
      if (level + 1 < DEPTH) {
        node += " /Kids [" + QByteArray::number(self + 1) + " 0 R]";
      } else {
        node += " /FT /Tx /V (" + SSN.toLatin1() + ")";
        if (shown) node += " /Type /Annot /Subtype /Widget /Rect [20 40 220 70]";
      }
      chain.append(node + " >>");
    }
    const QByteArray annots = shown ? QByteArray::number(6 + DEPTH - 1) + " 0 R" : QByteArray();
    const QString input = write(QStringLiteral("deep.pdf"), raw_pdf(form_page(annots, "6 0 R", chain)));
    QElapsedTimer timer;
    timer.start();
    const AuditResult result = engine_.process_pdf(input);
    EXPECT_LT(timer.elapsed(), 60'000);
    EXPECT_EQ(testsupport::planted_values_found(result.output_file, {EMAIL, SSN}), QStringList());
    EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice for services")));
    const bool named = std::any_of(result.warnings.cbegin(), result.warnings.cend(), [](const QString& w) {
      return w.contains(QStringLiteral("form field")) && w.contains(QStringLiteral("not redacted"));
    });
    EXPECT_TRUE(named) << result.warnings.join(QLatin1Char('\n')).toStdString();
  }
}

// A field without a value that shows a name beside its printed label: the label decides the
// type, as it does for the value a field stores.
TEST_F(EngineForms, AShownValueIsTypedByItsLabel) {
  QList<QByteArray> objects =
      form_page("6 0 R", "6 0 R",
                {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f1) /Rect [80 50 230 66] /AP << /N 7 0 R >> >>",
                 shown(QStringLiteral("Jane Roe"))});
  objects[3] = raw_stream("", "BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\n"
                              "BT /F1 10 Tf 20 54 Td (Full name) Tj ET");
  const QString input = write(QStringLiteral("named.pdf"), raw_pdf(objects));
  const AuditResult result = engine_.process_pdf(input);
  EXPECT_EQ(result.by_type.find(QStringLiteral("Name")) != nullptr, true);
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {QStringLiteral("Jane Roe")}), QStringList());
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice for services")));
}

// An "Also Redact" text that no pattern knows is found wherever the values above are: in a
// widget's appearance, a stamp's appearance, a tooltip and a field without a widget.
TEST_F(EngineForms, AlsoRedactTextsAreFoundOutsideThePageContentToo) {
  const QString name = QStringLiteral("Jane Roe");
  const QList<QByteArray> objects = form_page(
      "6 0 R 8 0 R 10 0 R", "6 0 R 10 0 R 11 0 R",
      {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (ref) /V (Pending) /Rect [20 40 120 70] /AP << /N 7 0 R >> >>",
       shown(name),
       "<< /Type /Annot /Subtype /Stamp /Rect [130 40 230 70] /AP << /N 9 0 R >> >>", shown("Approved by " + name),
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (who) /TU (Ask " + name.toLatin1() + ") /Rect [20 80 120 100] >>",
       "<< /FT /Tx /T (signer) /V (" + name.toLatin1() + ") >>"});
  const QString input = write(QStringLiteral("names.pdf"), raw_pdf(objects));
  ASSERT_FALSE(testsupport::planted_values_found(input, {name}).isEmpty());
  const AuditResult result = engine_.process_pdf(input, redactor::ProcessOptions{.manual_texts = {name}});
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {name}), QStringList());
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice for services")));
}

// A note taken off its page is still reached from the structure tree: nothing of what it
// said is written.
TEST_F(EngineForms, ARemovedAnnotationReachedFromElsewhereKeepsNoText) {
  QList<QByteArray> objects = form_page("6 0 R", {},
                                        {"<< /Type /Annot /Subtype /FreeText /Rect [20 40 220 70] /Contents (SSN " +
                                             SSN.toLatin1() + ") /AP << /N 7 0 R >> /StructParent 0 >>",
                                         shown("SSN " + SSN)});
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot << /Type /StructTreeRoot /K << /S /Annot /K << /Type "
               "/OBJR /Obj 6 0 R >> >> >> >>";
  const QString input = write(QStringLiteral("tagged.pdf"), raw_pdf(objects));
  const AuditResult result = engine_.process_pdf(input);
  EXPECT_GE(result.total_redactions, 1);
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {SSN}), QStringList());
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice for services")));
}

// A scan pasted into a stamp: its words are recognised like those of an image on the page,
// and the stamp goes. One whose image cannot be decoded is named on its page.
TEST_F(EngineForms, ImagesDrawnByAnAppearanceAreRecognisedOrNamed) {
  const QImage scan = ocrtest::pdftoppm_gray(ocrtest::text_pdf("SSN " + SSN, 10, 20, 24, 300, 45), 150);
  ASSERT_FALSE(scan.isNull());
  const QString input = write(QStringLiteral("stamp.pdf"), raw_pdf(stamp_with_image(gray_image(scan))));
  const AuditResult result = engine_.process_pdf(input);
  EXPECT_GE(result.total_redactions, 1);
  EXPECT_TRUE(enginetest::squeezed(enginetest::ocr(enginetest::render(input, 150))).contains(enginetest::squeezed(SSN)));
  EXPECT_FALSE(enginetest::squeezed(enginetest::ocr(enginetest::render(result.output_file, 150)))
                   .contains(enginetest::squeezed(SSN)));
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice for services")));
  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(QLatin1Char('\n')).toStdString();

  const QString damaged =
      write(QStringLiteral("damaged.pdf"), raw_pdf(stamp_with_image(gray_image(scan, "/Filter /NoSuchDecode"))));
  const AuditResult named = engine_.process_pdf(damaged);
  EXPECT_TRUE(named.warnings.contains(QStringLiteral(
      "Page 1: 1 image(s) or drawing(s) in the appearance of an annotation (/Stamp) could not be read; values shown "
      "there are not redacted.")))
      << named.warnings.join(QLatin1Char('\n')).toStdString();
}


// Values a viewer draws from a button's icon, from the appearance of a stamp whose other
// entries are of unexpected types, or from a value inherited 21 fields up: the rendered input
// shows them, the rendered output does not, and no object of the output holds them.
TEST_F(EngineForms, DrawnValuesLeaveTheRenderedPage) {
  struct Case {
    const char* name;
    QList<QByteArray> objects;
  };
  const Case cases[] = {
      {"push button whose appearance draws its icon",
       form_page("6 0 R", "6 0 R",
                 {"<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (photo) /Rect [20 40 220 70] "
                  "/MK << /I 7 0 R >> /AP << /N 8 0 R >> >>",
                  shown("SSN " + SSN),
                  raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /XObject << /Icon 7 0 R >> >>",
                             "q /Icon Do Q")})},
      {"stamp whose subject is a dictionary",
       form_page("6 0 R", {},
                 {"<< /Type /Annot /Subtype /Stamp /Rect [20 40 220 70] /Subj << /Text (Filed) >> /AP << /N 7 0 R >> >>",
                  shown("SSN " + SSN)})},
      {"stamp whose contents are a stream",
       form_page("6 0 R", {},
                 {"<< /Type /Annot /Subtype /Stamp /Rect [20 40 220 70] /Contents 7 0 R /AP << /N 8 0 R >> >>",
                  raw_stream("", "Filed"), shown("SSN " + SSN)})},
      {"text field whose value sits 21 parents up", inherited_value(21)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString input = write(QStringLiteral("drawn.pdf"), raw_pdf(c.objects));
    ASSERT_TRUE(read_on_render(input).contains(enginetest::squeezed(SSN)));
    const AuditResult result = engine_.process_pdf(input);
    EXPECT_GE(result.total_redactions, 1);
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(testsupport::planted_values_found(result.output_file, {SSN}), QStringList());
    const QString rendered = read_on_render(result.output_file);
    EXPECT_FALSE(rendered.contains(enginetest::squeezed(SSN))) << rendered.toStdString();
    EXPECT_TRUE(rendered.contains(QStringLiteral("Invoiceforservices"))) << rendered.toStdString();
  }
}

// What cannot be read is named on its page in words a person reads: a stamp's contents
// under a filter no reader knows (its appearance is read all the same), and a field whose
// chain of parents runs past the ancestors read, whose value is still removed.
TEST_F(EngineForms, EntriesThatCannotBeReadAreNamed) {
  const QString undecodable =
      write(QStringLiteral("filter.pdf"),
            raw_pdf(form_page("6 0 R", {},
                              {"<< /Type /Annot /Subtype /Stamp /Rect [20 40 220 70] /Contents 7 0 R /AP << /N 8 0 R >> >>",
                               raw_stream("/Filter /NoSuchDecode", "SSN " + SSN.toLatin1()), shown("Filed")})));
  const AuditResult named = engine_.process_pdf(undecodable);
  EXPECT_EQ(named.warnings, QStringList(QStringLiteral("Page 1: in an annotation (/Stamp), the /Contents entry could not "
                                                       "be read; values stored there are not redacted.")));

  // The stamp goes once its appearance shows a value: nothing of it is left to warn about.
  const QString shown_value =
      write(QStringLiteral("shown.pdf"),
            raw_pdf(form_page("6 0 R", {},
                              {"<< /Type /Annot /Subtype /Stamp /Rect [20 40 220 70] /Contents 7 0 R /AP << /N 8 0 R >> >>",
                               raw_stream("/Filter /NoSuchDecode", "SSN " + SSN.toLatin1()), shown("SSN " + SSN)})));
  const AuditResult removed = engine_.process_pdf(shown_value);
  EXPECT_TRUE(removed.warnings.isEmpty()) << removed.warnings.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(testsupport::planted_values_found(removed.output_file, {SSN}), QStringList());

  const QString deep = write(QStringLiteral("deep.pdf"), raw_pdf(inherited_value(80)));
  const AuditResult cut = engine_.process_pdf(deep);
  EXPECT_EQ(testsupport::planted_values_found(cut.output_file, {SSN}), QStringList());
  EXPECT_FALSE(read_on_render(cut.output_file).contains(enginetest::squeezed(SSN)));
  EXPECT_TRUE(cut.warnings.contains(QStringLiteral("Page 1: in an annotation (/Widget), the parent fields more than 64 "
                                                   "levels up could not be read; values stored there are not redacted.")))
      << cut.warnings.join(QLatin1Char('\n')).toStdString();
}

// A field's tooltip is shown over its widget: detection finds the value there, with the
// widget's rectangle, and a run counts it once, though the form's field tree stores it too.
TEST_F(EngineForms, ATooltipValueIsFoundOnItsWidgetAndCountedOnce) {
  const QString input = write(
      QStringLiteral("tooltip.pdf"),
      raw_pdf(form_page("7 0 R", "6 0 R",
                        {"<< /FT /Tx /T (id) /TU (SSN " + SSN.toLatin1() + ") /Kids [7 0 R] >>",
                         "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [20 40 220 70] >>"})));
  const AuditResult found =
      engine_.process_pdf(input, redactor::ProcessOptions{.preview = true, .preview_sink = [](const QString&) {}});
  ASSERT_EQ(found.matches.size(), 1);
  EXPECT_EQ(found.matches[0].matched_text, SSN);
  EXPECT_EQ(found.matches[0].rects, QList<pdf_backend::Rect>({pdf_backend::Rect(20, 130, 220, 160)}));
  const AuditResult result = engine_.process_pdf(input);
  EXPECT_EQ(result.total_redactions, 1);
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {SSN}), QStringList());
}
