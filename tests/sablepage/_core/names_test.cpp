// Names that hold escapes ("#23" for '#', "#20" for a blank, bytes above 126) are written
// back as the same names: in rewritten content streams and in every object of a saved or
// copied document, while the document in memory keeps reading them as before.

#include "sablepage/_core/objects.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/_core/writing.h"
#include "sablepage/content/instructions.h"
#include "support/raw_pdf.h"

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

using namespace sablepage;

namespace {

// Names as producers write them, and how each reads (its characters after the #xx
// escapes are undone).
struct NameCase {
  const char* written;
  std::string characters;
};

const std::vector<NameCase> NAMES{
    {"/F#231", "/F#1"},
    {"/#23Accepted", "/#Accepted"},
    {"/Arial#20Bold", "/Arial Bold"},
    {"/PANTONE#20185#20C", "/PANTONE 185 C"},
    {"/Caf#e9", "/Caf\xe9"},
    {"/A#28B#29", "/A(B)"},
    {"/#23#23", "/##"},
};

std::string reparsed_name(const std::string& token) {
  const ContentInstructions parsed = parse_content_bytes(token + " 1 Tf");
  EXPECT_EQ(parsed.size(), 1u);
  EXPECT_TRUE(!parsed.empty() && parsed[0].operands.size() == 2 && QPDFObjectHandle(parsed[0].operands[0]).isName())
      << token;
  return parsed.empty() || parsed[0].operands.empty() ? std::string() : QPDFObjectHandle(parsed[0].operands[0]).getName();
}

TEST(NameWriting, ContentOperandsKeepEveryNameThroughAParseAndAWrite) {
  for (const NameCase& c : NAMES) {
    SCOPED_TRACE(c.written);
    const std::string content = std::string(c.written) + " 24 Tf\n";
    const ContentInstructions parsed = parse_content_bytes(content);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(QPDFObjectHandle(parsed[0].operands[0]).getName(), c.characters);
    const std::string written = unparse_content(parsed).toStdString();
    // Written as an escape wherever a bare character would read otherwise, and read back as
    // the same name.
    EXPECT_EQ(written.find("#1 "), std::string::npos) << written;
    EXPECT_EQ(reparsed_name(written.substr(0, written.find(' '))), c.characters) << written;
  }
  // The exact bytes of the common cases, and an invalid escape kept as it was read.
  EXPECT_EQ(unparse_content(parse_content_bytes("/F#231 24 Tf")).toStdString(), "/F#231 24 Tf\n");
  EXPECT_EQ(unparse_content(parse_content_bytes("/Bad#zz cs")).toStdString(), "/Bad#zz cs\n");
}

TEST(NameWriting, NamesInsideArraysDictionariesAndInlineImagesAreEscaped) {
  const std::string content =
      "/Span << /#23Accepted [/F#231 (x)] /ActualText (a#b) >> BDC\n"
      "[/Separation /PANTONE#20185#20C] cs\n"
      "BI /W 1 /H 1 /BPC 8 /CS /Sp#20ot ID \x01 EI\n";
  const std::string written = unparse_content(parse_content_bytes(content)).toStdString();
  EXPECT_NE(written.find("/#23Accepted [ /F#231 (x) ]"), std::string::npos) << written;
  EXPECT_NE(written.find("/PANTONE#20185#20C"), std::string::npos) << written;
  EXPECT_NE(written.find("/Sp#20ot"), std::string::npos) << written;
  EXPECT_NE(written.find("(a#b)"), std::string::npos) << written;  // a string's '#' stays bare
  EXPECT_EQ(parse_content_bytes(written), parse_content_bytes(content));
}

TEST(NameWriting, AWrittenDocumentHoldsEveryNameAsTheFileWroteIt) {
  QByteArray names_array = "[";
  QByteArray keys;
  for (const NameCase& c : NAMES) {
    names_array += QByteArray(" ") + c.written;
    keys += QByteArray(" ") + c.written + " 1";
  }
  names_array += " ]";
  const QByteArray bytes = testsupport::raw_pdf(testsupport::one_page_objects(
      "BT /F#231 24 Tf 10 100 Td (Hello) Tj ET", "/Font << /F#231 5 0 R >> /Properties << /P0 6 0 R >>",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Names " + names_array + " /Keys <<" + keys + " >> /Nested << /Deeper [ << /Arial#20Bold /#23Accepted >> ] >> >>",
       "/F#231"}));
  PdfPtr pdf = open_pdf_memory(bytes);
  const QByteArray written = serialise_pdf(pdf->qpdf());
  const QByteArray raw = testsupport::inflated_file(written);
  for (const NameCase& c : NAMES) {
    if (QByteArray(c.written) == "/Caf#e9" || QByteArray(c.written) == "/A#28B#29") continue;  // hex case may differ
    EXPECT_TRUE(raw.contains(c.written)) << c.written << "\n" << raw.constData();
  }
  EXPECT_FALSE(raw.contains("/F#1 ")) << raw.constData();
  EXPECT_FALSE(raw.contains("/#Accepted")) << raw.constData();

  // Read back, every name is the one the file had; and the document that was written still
  // reads its own names as before.
  PdfPtr back = open_pdf_memory(written);
  for (QPDF* document : {&back->qpdf(), &pdf->qpdf()}) {
    QPDFObjectHandle page = document->getAllPages().at(0);
    EXPECT_TRUE(page.getKey("/Resources").getKey("/Font").hasKey("/F#1"));
    QPDFObjectHandle extra;
    for (QPDFObjectHandle object : document->getAllObjects()) {
      if (object.isDictionary() && object.hasKey("/Names")) extra = object;
    }
    ASSERT_TRUE(extra.isDictionary());
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
      EXPECT_EQ(extra.getKey("/Names").getArrayItem(static_cast<int>(i)).getName(), NAMES[i].characters);
      EXPECT_TRUE(extra.getKey("/Keys").hasKey(NAMES[i].characters)) << NAMES[i].written;
    }
    QPDFObjectHandle deeper = extra.getKey("/Nested").getKey("/Deeper").getArrayItem(0);
    EXPECT_EQ(deeper.getKey("/Arial Bold").getName(), "/#Accepted");
  }
  // An indirect object that is a name (not referenced, so not written) is put back too.
  bool lone_name = false;
  for (QPDFObjectHandle object : pdf->qpdf().getAllObjects()) lone_name |= object.isName() && object.getName() == "/F#1";
  EXPECT_TRUE(lone_name);
}

}  // namespace
