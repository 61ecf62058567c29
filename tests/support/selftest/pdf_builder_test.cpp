/*
 * Exercises PdfBuilder by saving files for the qpdf and pdftotext programs and by parsing its
 * bytes with the qpdf library. A table of named recipes drives the two parameterized suites: one
 * applies a single recipe to a fresh document, the other combines the whole table under several
 * encryption settings. The other tests build small documents of their own and look at object
 * structure, text position, raw bytes and refused arguments. Page indexes and object numbers
 * returned while building are what the tests later use to find the same things in the parsed file.
 */
#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstring>
#include <functional>
#include <ostream>

namespace testsupport {
namespace {

using Encryption = PdfBuilder::Encryption;

// A named recipe applied to a builder that already has a page. The name ends up in the gtest test
// name, so it has to be unique and made of letters, digits or underscores.
struct Feature {
  const char* name;
  // Gets the index of the page made by build(); recipes for document-wide features leave the
  // parameter unnamed.
  std::function<void(PdfBuilder&, int page)> build;
};

// build_everything() runs the entries in this order on one builder, while FeatureTest gives each a
// new one. An entry therefore has to work both alone and after those above it.
const Feature FEATURES[] = {
    {"Text",
     [](PdfBuilder& b, int page) {
       // A lone parenthesis and a backslash have meaning inside a PDF literal string, so they must
       // be escaped for the string to end where it should.
       b.add_text(page, 72, 650, "Unbalanced :) and a back\\slash", 11, "Times-Roman");
       b.add_text(page, 72, 630, QString::fromUtf8("Café – “quoted” €5"), 10, "Courier");
     }},
    {"RawContent",
     [](PdfBuilder& b, int page) {
       b.add_raw_content(page, "q 1 0 0 RG 10 10 100 50 re S Q");
       // Tf needs a font name that the page's resources define, so the name comes from the builder
       // instead of being written by hand.
       const QByteArray font = b.font_resource(page, "Helvetica-Bold");
       // Numbers in a TJ array are subtracted from the position in thousandths of the font size:
       // -250 at 12 pt moves "ed" 3 pt to the right.
       b.add_raw_content(page, "BT " + font + " 12 Tf 72 600 Td [(Kern) -250 (ed)] TJ ET");
     }},
    {"PageGeometry",
     [](PdfBuilder& b, int) {
       // The media box runs from -50 to 250 across and from 100 to 500 upwards, so the crop box,
       // from -40 to 160 and from 110 to 410, lies inside it.
       b.add_page({.width = 300, .height = 400, .origin_x = -50, .origin_y = 100, .rotate = 270,
                   .crop_box = QRectF(-40, 110, 200, 300)});
       const int inherited = b.add_page({.width = 595, .height = 842, .media_box_on_parent = true});
       b.add_text(inherited, 50, 50, "On an inherited MediaBox");
       // A rotation on the page tree reaches pages without a /Rotate of their own; the page added
       // above with 270 keeps its value.
       b.set_inherited_rotate(90);
     }},
    {"TextFields",
     [](PdfBuilder& b, int page) {
       // The check mark has no place in PDFDocEncoding, so the tooltip can only be stored as a
       // Unicode text string.
       b.add_field(page, {.name = "Name", .value = "Jane Roe", .tooltip = QString::fromUtf8("Ünïcødé ✓"),
                          .rect = QRectF(72, 500, 200, 20)});
       // One field shown by two widgets, whose dictionaries carry no /P reference to the page.
       b.add_field(page, {.name = "Address", .value = "1 Main St", .rect = QRectF(72, 460, 200, 20),
                          .widget_kids = 2, .with_page_ref = false});
       b.add_field(page, {.name = "Notes", .value = "Rich", .rect = QRectF(300, 500, 200, 40), .with_appearance = false,
                          .rich_value = "<p>Rich <b>text</b></p>", .default_value = "Default"});
     }},
    {"OtherFields",
     [](PdfBuilder& b, int page) {
       b.add_field(page, {.name = "Agree", .type = "/Btn", .value = "/Yes", .rect = QRectF(72, 400, 12, 12)});
       // Without a value the checkbox stays unticked, in contrast to the one above, whose value
       // names its on state.
       b.add_field(page, {.name = "Unticked", .type = "/Btn", .rect = QRectF(92, 400, 12, 12)});
       b.add_field(page, {.name = "Colour", .type = "/Ch", .value = "Red", .rect = QRectF(72, 370, 100, 18)});
       b.add_field(page, {.name = "Signature", .type = "/Sig", .value = "J. Roe", .rect = QRectF(72, 320, 150, 40)});
       b.add_radio_group(page, "Size", "Choice2", {QRectF(72, 280, 12, 12), QRectF(92, 280, 12, 12)});
     }},
    {"Annotations",
     [](PdfBuilder& b, int page) {
       b.add_annotation(page, "/Text", QRectF(400, 700, 20, 20), "A sticky note");
       // The subtype is given here without the leading slash and above with it, so both spellings
       // are exercised; the /Info keys below do the same.
       b.add_annotation(page, "FreeText", QRectF(400, 600, 150, 40), "Typed on the page");
     }},
    {"Metadata",
     [](PdfBuilder& b, int) {
       b.set_info("/Title", "A title");
       b.set_info("Author", QString::fromUtf8("Zoë Ωmega"));
       b.set_xmp("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"
                 "<?xpacket end=\"w\"?>");
     }},
    {"Residue",
     [](PdfBuilder& b, int page) {
       // Private application data is placed on the page and in the catalog, which are separate
       // dictionaries, so one call does not stand in for the other.
       b.add_thumbnail(page);
       b.add_piece_info(page);
       b.add_catalog_piece_info();
     }},
    {"Attachments",
     [](PdfBuilder& b, int) {
       b.add_attachment("notes.txt", "attached secret");
       b.add_attachment(QString::fromUtf8("résumé.txt"), QByteArray(1000, '\0'));
     }},
    {"Outline", [](PdfBuilder& b, int) { b.add_outline({{"One", 0}, {"One.A", 1}, {"One.A.i", 2}, {"Two", 0}}); }},
    {"JavaScript",
     [](PdfBuilder& b, int) {
       // Added in reverse alphabetical order on purpose: a PDF name tree must list its keys
       // sorted, whatever the order of the calls.
       b.add_javascript("zeta", "app.alert('z');");
       b.add_javascript("alpha", "app.alert('a');");
       b.set_open_action_javascript("app.alert('open');");
     }},
    {"Image",
     [](PdfBuilder& b, int page) {
       QByteArray rgb;
       // 3 by 2 pixels at three bytes each need 18 bytes, so the three-byte colour is appended six
       // times. add_image() refuses data of the wrong length, as RejectsWhatItCannotWrite shows.
       for (int i = 0; i < 6; ++i) rgb += QByteArray::fromHex("ff0000");
       b.add_image(page, QRectF(72, 100, 90, 60), 3, 2, rgb);
     }},
    {"Xfa", [](PdfBuilder& b, int) { b.add_xfa("<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>"); }},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Feature.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Feature& f, std::ostream* os) { *os << f.name; }

// One page with a line of text, then `features` on top.
PdfBuilder build(const std::vector<Feature>& features) {
  PdfBuilder b;
  const int page = b.add_page();
  b.add_text(page, 72, 700, "Hello fixture");
  // The index stays that of the first page even after a recipe such as PageGeometry has added more
  // pages.
  for (const Feature& f : features) f.build(b, page);
  return b;
}

PdfBuilder build_everything() { return build(std::vector<Feature>(std::begin(FEATURES), std::end(FEATURES))); }

// qpdf --check exits with 0 only when it found neither errors nor warnings.
int qpdf_check(const QString& path, const QString& password = {}) {
  QStringList args{"--check"};
  if (!password.isEmpty()) args << "--password=" + password;
  // -1 is not a result that callers compare with, so a run that never reports an exit code cannot
  // pass for a good or a refused file.
  int code = -1;
  run_tool("qpdf", args << path, &code);
  return code;
}

// Serializes the builder and parses the result in memory, without a temporary file. Only
// UserPassword needs a password to open; for the other modes none is passed. The builder can be
// serialized again afterwards, as FieldsHaveTheRequestedShape does with encryption.
std::unique_ptr<QPDF> read_back(PdfBuilder& b, Encryption enc = Encryption::None) {
  const QByteArray data = b.bytes(enc);
  // The bytes are copied because data ends with this function, while the returned QPDF still reads
  // from its source.
  auto buffer = new Buffer(static_cast<size_t>(data.size()));
  std::memcpy(buffer->getBuffer(), data.constData(), buffer->getSize());
  auto pdf = std::make_unique<QPDF>();
  // The input source owns the copy; qpdf reads objects lazily from it.
  pdf->processInputSource(std::make_shared<BufferInputSource>("fixture", buffer, true),
                          enc == Encryption::UserPassword ? "user" : nullptr);
  return pdf;
}

// Holds no state of its own; it only ties the parameter type to the test.
class FeatureTest : public testing::TestWithParam<Feature> {};

TEST_P(FeatureTest, PassesQpdfCheck) {
  QTemporaryDir dir;
  // Just one recipe goes into the document, so a failure points at the feature in the test's name.
  PdfBuilder b = build({GetParam()});
  EXPECT_EQ(qpdf_check(b.save(dir.filePath("f.pdf"))), 0);
}

// Yields names such as PdfBuilder/FeatureTest.PassesQpdfCheck/Text, which can be used to filter
// for one feature.
INSTANTIATE_TEST_SUITE_P(PdfBuilder, FeatureTest, testing::ValuesIn(FEATURES),
                         [](const testing::TestParamInfo<Feature>& info) { return std::string(info.param.name); });

// One way of writing the all-features file, together with what the tools should report about it.
struct EncryptionCase {
  const char* name;
  Encryption enc;
  // Packs objects into object streams. PlainObjectStreams tries this alone and OwnerOnly tries it
  // together with encryption.
  bool object_streams;
  // qpdf answers 0 when a password is needed, 2 when the file is not encrypted, and 3 when it is
  // encrypted but opens with what was given, here nothing.
  int requires_password;      // exit code of qpdf --requires-password without a password
  QString open_password;      // what opens it; empty: nothing needed
};

void PrintTo(const EncryptionCase& c, std::ostream* os) { *os << c.name; }

class EncryptionTest : public testing::TestWithParam<EncryptionCase> {};

// Takes the same file through two independent readers: qpdf judges structure and password
// handling, pdftotext shows that the content can still be decrypted and read.
TEST_P(EncryptionTest, EveryFeatureStaysValidAndNeedsItsPassword) {
  const EncryptionCase& c = GetParam();
  QTemporaryDir dir;
  PdfBuilder b = build_everything();
  const QString path = b.save(dir.filePath("f.pdf"), c.enc, c.object_streams);

  int code = -1;
  run_tool("qpdf", {"--requires-password", path}, &code);
  EXPECT_EQ(code, c.requires_password);
  EXPECT_EQ(qpdf_check(path, c.open_password), 0);
  // The owner password must open an encrypted file whether or not a user password is set.
  if (c.enc != Encryption::None) {
    EXPECT_EQ(qpdf_check(path, "owner"), 0);
  }
  // A wrong password can only be expected to fail where one is needed; 2 is qpdf's exit code for
  // errors.
  if (!c.open_password.isEmpty()) {
    EXPECT_EQ(qpdf_check(path, "wrong"), 2);
  }

  QStringList args;
  if (!c.open_password.isEmpty()) args << "-upw" << c.open_password;
  // The trailing "-" sends the text to standard output, which run_tool() returns. Options have to
  // come before the file name.
  EXPECT_TRUE(run_tool("pdftotext", args << path << "-").contains("Hello fixture"));
  if (!c.open_password.isEmpty()) {
    // In the UserPassword case code holds 0 from the first qpdf run, so the check below passes
    // only if this run reports a failure of its own.
    run_tool("pdftotext", {path, "-"}, &code);
    EXPECT_NE(code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(PdfBuilder, EncryptionTest,
                         testing::Values(EncryptionCase{"Plain", Encryption::None, false, 2, {}},
                                         EncryptionCase{"PlainObjectStreams", Encryption::None, true, 2, {}},
                                         EncryptionCase{"UserPassword", Encryption::UserPassword, false, 0, "user"},
                                         EncryptionCase{"OwnerOnly", Encryption::OwnerOnly, true, 3, {}}),
                         [](const testing::TestParamInfo<EncryptionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(PdfBuilderTest, PdftotextFindsTextWhereItWasPut) {
  QTemporaryDir dir;
  PdfBuilder b;
  // A MediaBox away from the origin: (172, 900) is 72 pt from its left edge and 92 pt below its top.
  const int page = b.add_page({.origin_x = 100, .origin_y = 200});
  // The y coordinate counts upwards from the bottom. The page top is 200 + 792 = 992, and 992 -
  // 900 gives the 92 pt that pdftotext, counting downwards, should report.
  b.add_text(page, 172, 900, "Anchor", 12);
  b.add_text(page, 172, 850, "Unbalanced :) and a back\\slash", 11, "Times-Roman");
  b.add_text(page, 172, 830, QString::fromUtf8("Café – “quoted” €5"), 10, "Courier");
  const QString path = b.save(dir.filePath("t.pdf"));

  const QString text = QString::fromUtf8(run_tool("pdftotext", {path, "-"}));
  EXPECT_TRUE(text.contains("Unbalanced :) and a back\\slash")) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("Café – “quoted” €5"))) << text.toStdString();

  // With -bbox pdftotext writes one element per word, with its box measured from the top left
  // corner of the page.
  const QString boxes = QString::fromUtf8(run_tool("pdftotext", {"-bbox", path, "-"}));
  // Captures xMin, yMin and yMax of the word. The raw string needs its own delimiter because the
  // pattern contains a parenthesis followed by a quote, which would otherwise end it.
  const auto m = QRegularExpression(R"re(xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">Anchor<)re")
                     .match(boxes);
  // Stops here on no match, since the captures would then be null strings that convert to 0 and
  // hide the real cause.
  ASSERT_TRUE(m.hasMatch()) << boxes.toStdString();
  EXPECT_NEAR(m.captured(1).toDouble(), 72, 0.5);
  EXPECT_LT(m.captured(2).toDouble(), 92);  // glyphs rise above the baseline ...
  EXPECT_GT(m.captured(3).toDouble(), 92);  // ... and the box reaches below it
  // The box may reach less than 4 pt below the baseline, a third of the 12 pt font size.
  EXPECT_LT(m.captured(3).toDouble(), 96);
}

// Three pages cover the cases: one inherits only the rotation, one also its MediaBox, and one
// overrides the rotation.
TEST(PdfBuilderTest, PageTreeCarriesInheritedEntries) {
  PdfBuilder b;
  b.add_page();
  const int inherited =
      b.add_page({.width = 200, .height = 300, .origin_x = 10, .origin_y = 20, .media_box_on_parent = true});
  b.add_page({.rotate = 180});
  b.set_inherited_rotate(90);
  auto pdf = read_back(b);

  std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
  ASSERT_EQ(pages.size(), 3u);
  // The index from add_page() is also the page's place in document order.
  QPDFObjectHandle page = pages[static_cast<size_t>(inherited)];
  // hasKey() looks only at the page's own dictionary, whereas the helper below climbs to the
  // parent. The box it finds is 10 + 200 = 210 wide to the right edge and 20 + 300 = 320 to the
  // top.
  EXPECT_FALSE(page.hasKey("/MediaBox"));
  EXPECT_EQ(QPDFPageObjectHelper(page).getMediaBox().unparse(), "[ 10 20 210 320 ]");
  EXPECT_FALSE(pages[0].hasKey("/Rotate"));
  EXPECT_EQ(pdf->getRoot().getKey("/Pages").getKey("/Rotate").getIntValue(), 90);
  EXPECT_EQ(pages[2].getKey("/Rotate").getIntValue(), 180);
}

TEST(PdfBuilderTest, OutlineLinksAndCounts) {
  PdfBuilder b;
  b.add_page();
  // The number is the nesting level: an entry becomes a child of the nearest earlier entry one
  // level up, so "A.2" returns to "A" after the deeper "A.1.a".
  b.add_outline({{"A", 0}, {"A.1", 1}, {"A.1.a", 2}, {"A.2", 1}, {"B", 0}});
  auto pdf = read_back(b);

  QPDFObjectHandle root = pdf->getRoot().getKey("/Outlines");
  // With everything open, a count covers all visible descendants and not just direct children: 5
  // for the root, 3 for "A" (A.1, A.1.a, A.2) and 1 for "A.1".
  EXPECT_EQ(root.getKey("/Count").getIntValue(), 5);
  QPDFOutlineDocumentHelper helper(*pdf);
  auto top = helper.getTopLevelOutlines();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].getTitle(), "A");
  EXPECT_EQ(top[0].getCount(), 3);
  EXPECT_EQ(top[1].getTitle(), "B");
  EXPECT_EQ(top[1].getCount(), 0);
  // With two top-level entries, the one before the last must be the first. Comparing object ids
  // proves it is the same object and not an equal copy.
  EXPECT_EQ(root.getKey("/Last").getKey("/Prev").getObjGen(), root.getKey("/First").getObjGen());
  auto kids = top[0].getKids();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].getTitle(), "A.1");
  EXPECT_EQ(kids[0].getCount(), 1);
  EXPECT_EQ(kids[0].getKids().at(0).getTitle(), "A.1.a");
  EXPECT_EQ(kids[1].getTitle(), "A.2");
  EXPECT_EQ(kids[1].getObjectHandle().getKey("/Parent").getObjGen(), top[0].getObjectHandle().getObjGen());
  EXPECT_FALSE(kids[1].getObjectHandle().hasKey("/Next"));
}

// add_field() and add_radio_group() return object numbers, which are looked up in the parsed file
// to inspect exactly the dictionaries that were asked for.
TEST(PdfBuilderTest, FieldsHaveTheRequestedShape) {
  PdfBuilder b;
  const int page = b.add_page();
  const int merged = b.add_field(page, {.name = "Name", .value = "Jane", .tooltip = QString::fromUtf8("Naïve ✓"),
                                        .rect = QRectF(72, 500, 200, 20), .default_value = "Default"});
  const int parent = b.add_field(page, {.name = "Addr", .value = "1 Main St", .rect = QRectF(72, 400, 200, 20),
                                        .widget_kids = 2, .with_appearance = false, .with_page_ref = false});
  const int box =
      b.add_field(page, {.name = "Agree", .type = "/Btn", .value = "/Yes", .rect = QRectF(72, 300, 12, 12)});
  const int radio = b.add_radio_group(page, "Size", "Choice2", {QRectF(72, 200, 12, 12), QRectF(92, 200, 12, 12)});
  auto pdf = read_back(b);
  // New objects have generation 0, so the number alone is enough to find them.
  auto obj = [&](int id) { return pdf->getObjectByID(id, 0); };

  // With a single widget, field and widget share one dictionary, so field keys such as /FT and
  // widget keys such as /Rect appear side by side.
  QPDFObjectHandle f = obj(merged);
  EXPECT_EQ(f.getKey("/FT").getName(), "/Tx");
  EXPECT_EQ(f.getKey("/Subtype").getName(), "/Widget");
  // A PDF rectangle holds two corners: 72 + 200 = 272 and 500 + 20 = 520.
  EXPECT_EQ(f.getKey("/Rect").unparse(), "[ 72 500 272 520 ]");
  EXPECT_EQ(f.getKey("/V").getUTF8Value(), "Jane");
  EXPECT_EQ(f.getKey("/DV").getUTF8Value(), "Default");
  EXPECT_EQ(f.getKey("/TU").getUTF8Value(), "Naïve ✓");
  EXPECT_EQ(f.getKey("/P").getObjGen(), pdf->getAllPages()[0].getObjGen());
  EXPECT_TRUE(f.getKey("/AP").getKey("/N").isStream());

  QPDFObjectHandle p = obj(parent);
  // With two widgets the field is a separate parent that has no place on the page; the rectangles
  // belong to its kids.
  EXPECT_FALSE(p.hasKey("/Rect"));
  auto kids = p.getKey("/Kids").getArrayAsVector();
  ASSERT_EQ(kids.size(), 2u);
  // The second widget sits 24 pt lower than the first, its height of 20 plus a gap of 4: 400 - 24
  // = 376.
  EXPECT_EQ(kids[1].getKey("/Rect").unparse(), "[ 72 376 272 396 ]");
  for (auto& kid : kids) {
    EXPECT_EQ(kid.getKey("/Parent").getObjGen(), p.getObjGen());
    // /FT, /V and /T stay on the parent, while /P and /AP are absent because the page reference
    // and the appearance were switched off.
    for (const char* key : {"/FT", "/V", "/T", "/P", "/AP"}) EXPECT_FALSE(kid.hasKey(key)) << key;
  }

  QPDFObjectHandle c = obj(box);
  EXPECT_EQ(c.getKey("/V").getName(), "/Yes");
  EXPECT_EQ(c.getKey("/AS").getName(), "/Yes");
  // The unticked look must exist as well, or a viewer would have nothing to show once the box is
  // cleared.
  EXPECT_TRUE(c.getKey("/AP").getKey("/N").getKey("/Off").isStream());

  QPDFObjectHandle r = obj(radio);
  // A radio group's value is the name of the chosen button's on state. The matching button has
  // that name in /AS and the other one is /Off.
  EXPECT_EQ(r.getKey("/V").getName(), "/Choice2");
  auto buttons = r.getKey("/Kids").getArrayAsVector();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].getKey("/AS").getName(), "/Off");
  EXPECT_EQ(buttons[1].getKey("/AS").getName(), "/Choice2");

  // The numbers survive encryption too.
  auto encrypted = read_back(b, Encryption::UserPassword);
  EXPECT_EQ(encrypted->getObjectByID(radio, 0).getKey("/T").getUTF8Value(), "Size");

  // Every widget is on the page, every top-level field in /Fields.
  QPDFObjectHandle first_page = pdf->getAllPages()[0];
  // One widget for "Name", two for "Addr", one for "Agree" and two for "Size" make 6; kids are not
  // listed in /Fields, which leaves 4.
  EXPECT_EQ(first_page.getKey("/Annots").getArrayNItems(), 6);
  EXPECT_EQ(pdf->getRoot().getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 4);
}

TEST(PdfBuilderTest, OutputIsDeterministicAndGreppableUnlessObjectStreamsAreAsked) {
  // Two separate builders are compared, so a time stamp or a random identifier in the plain output
  // would show up as a difference.
  PdfBuilder first = build_everything();
  PdfBuilder second = build_everything();
  const QByteArray plain = first.bytes();
  EXPECT_EQ(plain, second.bytes());
  // Finding the operator in the raw bytes shows that the content stream is written uncompressed.
  EXPECT_TRUE(plain.contains("(Hello fixture) Tj"));
  EXPECT_TRUE(plain.contains("(A title)"));
  EXPECT_FALSE(plain.contains("/ObjStm"));

  const QByteArray packed = first.bytes(Encryption::None, true);
  EXPECT_TRUE(packed.contains("/ObjStm"));
  // The title now lies inside a compressed object stream, so a search of the raw bytes no longer
  // finds it.
  EXPECT_FALSE(packed.contains("(A title)"));
}

TEST(PdfBuilderTest, RejectsWhatItCannotWrite) {
  PdfBuilder b;
  const int page = b.add_page();
  EXPECT_THROW(b.add_text(page, 0, 0, QString::fromUtf8("漢字")), std::invalid_argument);
  // Indexes start at 0, so page + 1 is the first one past the only page.
  EXPECT_THROW(b.add_text(page + 1, 0, 0, "x"), std::out_of_range);
  // A level may rise by one at most; going from 0 to 2 leaves the entry without a parent.
  EXPECT_THROW(b.add_outline({{"A", 0}, {"too deep", 2}}), std::invalid_argument);
  // 2 by 2 pixels of three bytes need 12 bytes, and 11 is one short.
  EXPECT_THROW(b.add_image(page, QRectF(0, 0, 10, 10), 2, 2, QByteArray(11, '\0')), std::invalid_argument);
}

}  // namespace
}  // namespace testsupport
