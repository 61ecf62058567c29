// Redacting a word and saving: the word must be gone from the saved file for pdftotext,
// for qpdf's decoded dump and for our own extraction, while the text beside it stays,
// at its place, and the box is painted. Covers the font encodings, a rotated page, a
// Form XObject shared by two pages and a tagged page.

#include "redaction_fixtures.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/redaction/redactor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace {

using namespace redaction_fixtures;
using sablepage::Document;
using sablepage::Rect;
using QOH = QPDFObjectHandle;

enum class Font { Helvetica, IdentityH, OneByte, MixedWidth };

ShownFont make_font(PdfBuilder& b, int page, Font font) {
  switch (font) {
    case Font::Helvetica: return helvetica(b, page);
    case Font::IdentityH: return add_composite_font(b, page, CompositeKind::IdentityH);
    case Font::OneByte: return add_composite_font(b, page, CompositeKind::OneByte);
    case Font::MixedWidth: return add_composite_font(b, page, CompositeKind::MixedWidth);
  }
  // Reached only with a value outside the enum.
  return helvetica(b, page);
}

// One line of text with a part to redact. `target` must occur in `line`, since its position there
// is used as a glyph index, which also requires one glyph per UTF-16 unit.
struct OutputCase {
  const char* name;
  Font font;
  std::optional<int> rotate;
  QString line;
  QString target;  // redacted; its words must be gone
  // Words of `line` that must keep their position as well as their text.
  QStringList kept;
  QByteArray text_state = {};  // operators in force before the text
};

// Makes a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RedactedOutput : public ::testing::TestWithParam<OutputCase> {};

// Locates the target in the unredacted bytes, redacts and saves, then checks the output in three
// ways: text gone or kept, kept words unmoved, and the box painted.
TEST_P(RedactedOutput, WordIsGoneAndItsNeighboursStayInPlace) {
  const OutputCase& c = GetParam();
  if (c.font != Font::Helvetica && !composite_fonts_available()) GTEST_SKIP() << "fonts-dejavu-core is not installed";

  PdfBuilder b;
  testsupport::PageOptions options;
  options.rotate = c.rotate;
  const int page = b.add_page(options);
  const ShownFont font = make_font(b, page, c.font);
  // Spacing operators belong to the graphics state and outlast a text object, so text_state
  // affects both lines. The second line lies 40 points lower, clear of the redacted area.
  b.add_raw_content(page, c.text_state + "\n" + show(font, 72, 700, c.line) + show(font, 72, 660, "Second line stays"));
  const QByteArray bytes = b.bytes();

  QTemporaryDir dir;
  const QString in = b.save(dir.filePath("in.pdf"));
  const QString out = dir.filePath("out.pdf");
  // The character index is the glyph index: "John Smith" starts at 6 and spans 10 glyphs, the
  // space included.
  const Rect area = glyph_rect(bytes, 0, std::nullopt, static_cast<int>(c.line.indexOf(c.target)),
                               static_cast<int>(c.target.size()));
  {
    // The scope ends the document before the saved file is examined, so the checks below depend on
    // the file alone.
    Document doc = Document::open(in);
    sablepage::Page p = doc[0];
    p.add_redaction(area);
    p.apply_redactions();
    doc.save(out);
  }

  // Our extraction lays text on a turned page out one character per line (as the layout
  // analysis it reproduces does), reading upwards on a page turned by 270 degrees: its
  // words are compared without white space, in either direction.
  const QString external = pdftotext(out, 0);
  const QString ours = words(our_text(out, 0)).join(QString());
  auto in_ours = [&](const QString& word) {
    QString reversed = word;
    std::reverse(reversed.begin(), reversed.end());
    return ours.contains(word) || ours.contains(reversed);
  };
  // Words are checked one at a time, so a redaction that removes half of the target still fails.
  for (const QString& gone : words(c.target)) {
    EXPECT_FALSE(external.contains(gone)) << gone.toStdString() << " in pdftotext: " << external.toStdString();
    EXPECT_FALSE(in_ours(gone)) << gone.toStdString() << " in our text: " << ours.toStdString();
  }
  for (const QString& kept : c.kept + QStringList{"Second", "line", "stays"}) {
    EXPECT_TRUE(external.contains(kept)) << kept.toStdString() << " missing from pdftotext: " << external.toStdString();
    EXPECT_TRUE(in_ours(kept)) << kept.toStdString() << " missing from our text: " << ours.toStdString();
  }

  // The input measured with the same tool is the reference. Words after the target would move left
  // if its advance were dropped along with its glyphs.
  const QList<PlacedWord> before = pdftotext_words(in, 0), after = pdftotext_words(out, 0);
  for (const QString& kept : c.kept) {
    auto find = [&](const QList<PlacedWord>& list) {
      // Takes the first word with this text, so a kept word should occur once on the page.
      for (const PlacedWord& w : list) {
        if (w.text == kept) return std::optional<PlacedWord>(w);
      }
      return std::optional<PlacedWord>();
    };
    const auto was = find(before), is = find(after);
    // Stops here if either is absent, as the lines below dereference both.
    ASSERT_TRUE(was && is) << kept.toStdString();
    EXPECT_NEAR(was->x0, is->x0, 0.05) << kept.toStdString();
    EXPECT_NEAR(was->x1, is->x1, 0.05) << kept.toStdString();
    EXPECT_NEAR(was->y0, is->y0, 0.05) << kept.toStdString();
  }

  // The box, as the page is displayed (turned by /Rotate), is black.
  sablepage::PdfPtr pdf = sablepage::open_pdf_memory(bytes);
  // `area` is in the unrotated frame but the pixel is read from the displayed page, so it has to
  // be turned first. The input bytes serve because only the page's geometry is needed.
  const Rect shown = sablepage::to_capture_frame(pdf->qpdf().getAllPages().at(0), area);
  const auto [r, g, bl] = pixel_at_72dpi(out, 0, (shown.x0() + shown.x1()) / 2, (shown.y0() + shown.y1()) / 2);
  // The three channels together may reach 29, which leaves room for small rendering differences.
  EXPECT_LT(r + g + bl, 30);
}

// One word stands before the target and two after it, so a shift of the following text is noticed.
const QStringList KEPT{"Name:", "Account", "12345"};

// The mixed-width target takes four one-byte and four two-byte codes, 12 bytes for 8 glyphs, so
// cutting the string by bytes instead of codes would show. The names become part of the test
// names, where gtest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fonts, RedactedOutput,
    ::testing::Values(
        OutputCase{"Helvetica", Font::Helvetica, std::nullopt, "Name: John Smith Account 12345", "John Smith", KEPT},
        OutputCase{"Type0IdentityH", Font::IdentityH, std::nullopt, "Name: John Smith Account 12345", "John Smith",
                   KEPT},
        OutputCase{"OneByteCMap", Font::OneByte, std::nullopt, "Name: John Smith Account 12345", "John Smith", KEPT},
        OutputCase{"MixedWidthCMap", Font::MixedWidth, std::nullopt, "Name: José Жук Account 12345", "José Жук",
                   KEPT},
        OutputCase{"CharAndWordSpacing", Font::Helvetica, std::nullopt, "Name: John Smith Account 12345",
                   "John Smith", KEPT, "1.5 Tc 4 Tw"},
        OutputCase{"Rotated90", Font::Helvetica, 90, "Name: John Smith Account 12345", "John Smith", KEPT},
        OutputCase{"Rotated270Type0", Font::IdentityH, 270, "Name: John Smith Account 12345", "John Smith", KEPT}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(RedactedOutputSharedForm, EachPagesWordIsGoneFromBothPages) {
  // One header Form drawn by two pages; page 0 redacts "Alpha", page 1 redacts "Gamma".
  PdfBuilder b;
  const int p0 = b.add_page(), p1 = b.add_page();
  const ShownFont font = helvetica(b, p0);
  // The body of page 1 is shown with page 0's ShownFont, so page 1 needs Helvetica under the same
  // resource name.
  helvetica(b, p1);
  QOH form_resources = QOH::newDictionary();
  // A copy of the font dictionary, so the Form's resources are separate from the page's while the
  // fonts in it are shared.
  form_resources.replaceKey("/Font", b.page_resources(p0).getKey("/Font").shallowCopy());
  const QString header = "Header Alpha Beta Gamma";
  QOH form = b.add_form(b.page_resources(p0), "Hd", show(font, 72, 750, header), form_resources);
  // Both pages get the same dictionary, so /Hd is one and the same Form object for both.
  b.page_resources(p1).replaceKey("/XObject", b.page_resources(p0).getKey("/XObject"));
  b.add_raw_content(p0, "/Hd Do\n" + show(font, 72, 700, "First page body"));
  b.add_raw_content(p1, "/Hd Do\n" + show(font, 72, 700, "Second page body"));
  const QByteArray bytes = b.bytes();
  // Glyphs drawn inside the Form are captured under its object number, not as page content.
  const int objid = form.getObjectID();

  QTemporaryDir dir;
  const QString in = b.save(dir.filePath("in.pdf"));
  const QString out = dir.filePath("out.pdf");
  {
    Document doc = Document::open(in);
    sablepage::Page first = doc[0];
    // In "Header Alpha Beta Gamma" the word Alpha covers glyphs 7 to 11 and Gamma 18 to 22.
    first.add_redaction(glyph_rect(bytes, 0, objid, 7, 5));  // Alpha
    first.apply_redactions();
    sablepage::Page second = doc[1];
    // The rectangle comes from the original bytes although page 0 has been redacted by now, so it
    // fits only if removing Alpha left Gamma in place.
    second.add_redaction(glyph_rect(bytes, 1, objid, 18, 5));  // Gamma
    second.apply_redactions();
    doc.save(out);
  }
  for (int page : {0, 1}) {
    // Both words must be missing from both pages. A Form split into a separate version for each
    // page, with one word removed in each, would fail here.
    for (const QString& text : {pdftotext(out, page), our_text(out, page)}) {
      EXPECT_FALSE(text.contains("Alpha")) << page << ": " << text.toStdString();
      EXPECT_FALSE(text.contains("Gamma")) << page << ": " << text.toStdString();
      EXPECT_TRUE(text.contains("Header") && text.contains("Beta") && text.contains("body"))
          << page << ": " << text.toStdString();
    }
  }
}

// `bytes` (a file written without object streams) with object `objid` given generation 1:
// its header, every reference to it and its cross-reference entry. Lengths do not change,
// so every offset stays right.
QByteArray with_generation_one(QByteArray bytes, int objid) {
  const QByteArray id = QByteArray::number(objid);
  // The leading newline, like the leading space below, keeps a number from matching the tail of a
  // longer one, such as 7 in 17.
  bytes.replace("\n" + id + " 0 obj", "\n" + id + " 1 obj");
  bytes.replace(" " + id + " 0 R", " " + id + " 1 R");
  const qsizetype xref = bytes.lastIndexOf("\nxref\n");
  // Skips the "xref" line and the subsection line, then 20 bytes an entry: object 7 is 140 bytes
  // in. This assumes a single subsection that starts at object 0.
  const qsizetype entry = bytes.indexOf('\n', bytes.indexOf('\n', xref + 1) + 1) + 1 + 20 * objid;
  // An entry is a 10-digit offset, a space, a 5-digit generation and a letter, so the generation
  // starts at byte 11. The check also catches an entry address that missed.
  if (xref < 0 || bytes.mid(entry + 11, 7) != "00000 n") throw std::runtime_error("unexpected cross-reference table");
  bytes.replace(entry + 11, 5, "00001");
  return bytes;
}

// A page drawing Form /A, which draws Form /B. B shows its text with /FX and has no
// /Resources, so /FX resolves through A's resources (Helvetica), not the page's (a
// two-byte composite font): the two split the same string into different codes.
struct NestedForms {
  // Must be declared before `page`, whose initializer uses it.
  PdfBuilder b;
  int page = b.add_page();
  QOH form;  // B
  explicit NestedForms(bool inner_has_resources) {
    const ShownFont font = helvetica(b, page);
    QOH helvetica_font = b.page_resources(page).getKey("/Font").getKey(font.resource.toStdString());
    // A decoy under the same name. Read as two-byte codes, the 15 bytes of B's string would give 7
    // codes and a leftover byte, and John would no longer be glyphs 5 to 8.
    b.page_resources(page).getKey("/Font").replaceKey("/FX",
                                                       QOH::parse("<< /Subtype /Type0 /Encoding /Identity-H >>"));
    QOH a_resources = QOH::newDictionary();
    a_resources.replaceKey("/Font", QOH::newDictionary());
    a_resources.getKey("/Font").replaceKey("/FX", helvetica_font);
    b.add_form(b.page_resources(page), "A", "/B Do", a_resources);
    // B is entered in a_resources after A was given them, so that A's "/B Do" finds it there.
    form = b.add_form(a_resources, "B", "BT /FX 12 Tf 72 650 Td (Name John Smith) Tj ET",
                    inner_has_resources ? a_resources : QOH::newNull());
    b.add_raw_content(page, "/A Do\n" + show(font, 72, 700, "Body text"));
  }
};

TEST(RedactedOutputForms, FormWithGenerationOneAndNestedFormWithoutResources) {
  struct Case {
    const char* name;
    bool generation_one;
  };
  for (const Case& c : {Case{"nested without resources", false}, Case{"generation 1", true}}) {
    SCOPED_TRACE(c.name);
    // The flag doubles as inner_has_resources: the generation case gives B its own resources, so
    // the two difficulties are tested apart.
    NestedForms fixture(c.generation_one);
    const int objid = fixture.form.getObjectID();
    QByteArray bytes = fixture.b.bytes();
    if (c.generation_one) bytes = with_generation_one(bytes, objid);
    QTemporaryDir dir;
    const QString in = dir.filePath("in.pdf"), out = dir.filePath("out.pdf");
    // Written by hand because the patched bytes exist only here; save() would write the builder's
    // own version. Closing flushes them before pdftotext reads the file.
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    // Confirms that the input shows the name at all; otherwise the checks for its absence would
    // prove nothing.
    ASSERT_TRUE(pdftotext(in, 0).contains("John Smith"));
    {
      Document doc = Document::open(in);
      sablepage::Page p = doc[0];
      p.add_redaction(glyph_rect(bytes, 0, objid, 5, 4));  // John
      p.apply_redactions();
      doc.save(out);
    }
    for (const QString& text : {pdftotext(out, 0), our_text(out, 0)}) {
      EXPECT_FALSE(text.contains("John")) << text.toStdString();
      EXPECT_TRUE(text.contains("Name") && text.contains("Smith") && text.contains("Body")) << text.toStdString();
    }
  }
}

// The name appears three times: as shown text, as /ActualText in the content stream and as /Alt in
// the structure tree. The last two draw nothing, so the decoded file is searched rather than
// extracted text.
TEST(RedactedOutputTagged, WordIsInNoAlternateTextOfTheSavedFile) {
  PdfBuilder b;
  const int page = b.add_page();
  const QByteArray f = b.font_resource(page, "Helvetica");
  b.add_raw_content(page, "/Span << /ActualText (John Smith) /MCID 0 >> BDC\nBT " + f +
                              " 12 Tf 72 700 Td (John Smith) Tj ET\nEMC\nBT " + f +
                              " 12 Tf 72 680 Td (Account 12345) Tj ET\n");
  QPDF& q = b.qpdf();
  // /K 0 ties the element to the marked content with /MCID 0, and /Pg below says on which page. It
  // is indirect because it and the root refer to each other.
  QOH element = q.makeIndirectObject(QOH::parse("<< /Type /StructElem /S /P /Alt (John Smith) /K 0 >>"));
  element.replaceKey("/Pg", b.page_dict(page));
  QOH root = q.makeIndirectObject(QOH::parse("<< /Type /StructTreeRoot >>"));
  root.replaceKey("/K", QOH::newArray({element}));
  element.replaceKey("/P", root);
  q.getRoot().replaceKey("/StructTreeRoot", root);
  q.getRoot().replaceKey("/MarkInfo", QOH::parse("<< /Marked true >>"));
  const QByteArray bytes = b.bytes();

  QTemporaryDir dir;
  const QString in = b.save(dir.filePath("in.pdf"));
  const QString out = dir.filePath("out.pdf");
  {
    Document doc = Document::open(in);
    sablepage::Page p = doc[0];
    // Glyphs 0 to 9 are "John Smith", the first text on the page.
    p.add_redaction(glyph_rect(bytes, 0, std::nullopt, 0, 10));
    p.apply_redactions();
    doc.save(out);
  }
  const QByteArray dump = qdf_dump(out);
  // An empty dump would satisfy the two checks for absence.
  ASSERT_FALSE(dump.isEmpty());
  EXPECT_FALSE(dump.contains("John"));
  EXPECT_FALSE(dump.contains("Smith"));
  EXPECT_TRUE(dump.contains("Account 12345"));
  EXPECT_TRUE(dump.contains("/StructTreeRoot"));  // scrubbed, not removed
}

}  // namespace
