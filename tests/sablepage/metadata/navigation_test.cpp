// Page labels and named destinations: texts outside the pages that viewers show or links
// use, read, cleared and renamed without breaking a link.

#include "sablepage/_core/document.h"
#include "sablepage/metadata/navigation.h"
#include "support/corpus.h"
#include "support/leaks.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <gtest/gtest.h>

using namespace sablepage;
using testsupport::PdfBuilder;

namespace {

using QOH = QPDFObjectHandle;

const QString VALUE = QStringLiteral("457-55-5462");

// Three pages labelled "Roe 457-55-5462 1", "Roe 457-55-5462 2" and "A"; a name tree of
// `filler` destinations "sec.<n>" and "ssn-457-55-5462" (page 2), an old /Dests dictionary
// with /acct_457-55-5462 (page 3) and /intro (page 1); links to the value's destinations by
// /Dest string, GoTo action and /Dest name, an outline item and an open action.
QString navigation_fixture(const QString& path, int filler) {
  PdfBuilder b;
  for (int i = 0; i < 3; ++i) b.add_text(b.add_page(), 72, 700, QStringLiteral("Chapter %1").arg(i + 1));
  QPDF& q = b.qpdf();
  QOH root = q.getRoot();
  auto page_ref = [&](int i) { return b.page_dict(i); };
  auto dest = [&](int i) {
    QOH array = QOH::newArray();
    array.appendItem(page_ref(i));
    array.appendItem(QOH::newName("/Fit"));
    return array;
  };
  root.replaceKey("/PageLabels",
                  QOH::parse("<< /Nums [0 << /S /D /P (Roe 457-55-5462 ) >> 2 << /S /A >>] >>"));

  QPDFNameTreeObjectHelper tree = QPDFNameTreeObjectHelper::newEmpty(q);
  for (int n = 0; n < filler; ++n) tree.insert("sec." + std::to_string(n), dest(n % 3));
  tree.insert("ssn-" + VALUE.toStdString(), dest(1));
  QOH names = QOH::newDictionary();
  names.replaceKey("/Dests", tree.getObjectHandle());
  root.replaceKey("/Names", names);
  QOH old = QOH::newDictionary();
  old.replaceKey("/acct_" + VALUE.toStdString(), dest(2));
  old.replaceKey("/intro", dest(0));
  root.replaceKey("/Dests", old);

  const std::string ssn = "(ssn-" + VALUE.toStdString() + ")";
  b.page_dict(0).replaceKey(
      "/Annots", QOH::parse("[<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Dest " + ssn +
                            " >> << /Type /Annot /Subtype /Link /Rect [72 560 200 580] /A << /S /GoTo /D " + ssn +
                            " >> >> << /Type /Annot /Subtype /Link /Rect [72 520 200 540] /Dest /acct_" +
                            VALUE.toStdString() + " >> << /Type /Annot /Subtype /Link /Rect [72 480 200 500] /Dest /intro >>]"));
  QOH item = q.makeIndirectObject(QOH::parse("<< /Title (Account) /Dest " + ssn + " >>"));
  QOH outlines = q.makeIndirectObject(QOH::parse("<< /Type /Outlines /Count 1 >>"));
  item.replaceKey("/Parent", outlines);
  outlines.replaceKey("/First", item);
  outlines.replaceKey("/Last", item);
  root.replaceKey("/Outlines", outlines);
  root.replaceKey("/OpenAction", QOH::parse("<< /S /GoTo /D " + ssn + " >>"));
  return b.save(path);
}

// The page number (0-based) that a destination (an explicit array, or a dictionary with
// /D) points at.
int page_of(QPDF& pdf, QOH dest) {
  if (dest.isDictionary()) dest = dest.getKey("/D");
  const std::vector<QOH>& pages = pdf.getAllPages();
  for (size_t i = 0; i < pages.size(); ++i) {
    if (dest.getArrayItem(0).getObjGen() == pages[i].getObjGen()) return int(i);
  }
  return -1;
}

// Where the link named `target` (a string or a name) lands, through the document's stores
// as qpdf's own name tree reader finds it; -1 when it names nothing.
int landing(QPDF& pdf, QOH target) {
  QOH root = pdf.getRoot();
  if (target.isName()) {
    QOH value = root.getKey("/Dests").getKey(target.getName());
    return value.isNull() ? -1 : page_of(pdf, value);
  }
  QPDFNameTreeObjectHelper tree(root.getKey("/Names").getKey("/Dests"), pdf);
  QOH value;
  return tree.findObject(target.getUTF8Value(), value) ? page_of(pdf, value) : -1;
}

}  // namespace

TEST(Navigation, TextsAreReadEachOnce) {
  QTemporaryDir dir;
  Document doc = Document::open(navigation_fixture(dir.filePath(QStringLiteral("in.pdf")), 2));
  const NavigationTexts texts = navigation_texts(doc.pikepdf_obj()->qpdf());
  EXPECT_TRUE(texts.complete);
  EXPECT_EQ(texts.label_prefixes, QStringList{QStringLiteral("Roe 457-55-5462 ")});
  EXPECT_EQ(texts.destination_names,
            (QStringList{"sec.0", "sec.1", "ssn-457-55-5462", "acct_457-55-5462", "intro"}));
}

// Both destinations that name the value get new names, in a tree of several leaves; every
// link, bookmark and action lands where it did, the label keeps its numbering, and the
// value is nowhere in the file.
TEST(Navigation, ValuesLeaveLabelsAndDestinationsLinksStillLand) {
  QTemporaryDir dir;
  const QString input = navigation_fixture(dir.filePath(QStringLiteral("in.pdf")), 300);
  ASSERT_FALSE(testsupport::planted_values_found(input, {VALUE}).isEmpty());
  Document doc = Document::open(input);
  QPDF& q = doc.pikepdf_obj()->qpdf();

  EXPECT_EQ(remove_page_label_prefixes(q, {QStringLiteral("Roe 457-55-5462 "), QStringLiteral("absent")}), 1);
  EXPECT_EQ(rename_destinations(q, {QStringLiteral("ssn-457-55-5462"), QStringLiteral("acct_457-55-5462"),
                                    QStringLiteral("no such name")}),
            2);
  const QString output = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(output);

  EXPECT_EQ(testsupport::planted_values_found(output, {VALUE}), QStringList());
  int code = -1;
  testsupport::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), output}, &code);
  EXPECT_EQ(code, 0);
  const QString dests = QString::fromUtf8(testsupport::run_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), output}));
  EXPECT_TRUE(dests.contains(QStringLiteral("dest-1"))) << dests.toStdString();
  EXPECT_TRUE(dests.contains(QStringLiteral("sec.299"))) << dests.toStdString();

  QPDF written;
  written.processFile(output.toLocal8Bit().constData());
  QOH root = written.getRoot();
  QPDFPageLabelDocumentHelper labels(written);
  EXPECT_EQ(labels.getLabelForPage(1).getKey("/S").getName(), "/D");
  EXPECT_FALSE(labels.getLabelForPage(1).hasKey("/P"));
  EXPECT_EQ(labels.getLabelForPage(2).getKey("/S").getName(), "/A");

  QOH first_page = written.getAllPages()[0];
  QOH annots = first_page.getKey("/Annots");
  EXPECT_EQ(landing(written, annots.getArrayItem(0).getKey("/Dest")), 1);
  EXPECT_EQ(landing(written, annots.getArrayItem(1).getKey("/A").getKey("/D")), 1);
  EXPECT_EQ(landing(written, annots.getArrayItem(2).getKey("/Dest")), 2);
  EXPECT_EQ(annots.getArrayItem(3).getKey("/Dest").getName(), "/intro");
  EXPECT_EQ(landing(written, annots.getArrayItem(3).getKey("/Dest")), 0);
  EXPECT_EQ(landing(written, root.getKey("/Outlines").getKey("/First").getKey("/Dest")), 1);
  EXPECT_EQ(landing(written, root.getKey("/OpenAction").getKey("/D")), 1);
  for (int n : {0, 127, 128, 299}) {
    EXPECT_EQ(landing(written, QOH::newString("sec." + std::to_string(n))), n % 3) << n;
  }
}

// A name that another destination has already is not given twice; a tree with a /Kids
// loop or beyond the bound is read in part, reported incomplete and never written anew.
TEST(Navigation, NewNamesAreUniqueAndDamagedTreesAreLeftAlone) {
  QTemporaryDir dir;
  PdfBuilder b;
  b.add_page();
  QOH root = b.qpdf().getRoot();
  root.replaceKey("/Dests", QOH::parse("<< /dest-1 [] /dest-3 [] /x-457-55-5462 [] /y-457-55-5462 [] >>"));
  Document doc = Document::open(b.save(dir.filePath(QStringLiteral("taken.pdf"))));
  QPDF& q = doc.pikepdf_obj()->qpdf();
  EXPECT_EQ(rename_destinations(q, {QStringLiteral("x-457-55-5462"), QStringLiteral("y-457-55-5462")}), 2);
  EXPECT_EQ(navigation_texts(q).destination_names,
            (QStringList{"dest-1", "dest-2", "dest-3", "dest-4"}));

  PdfBuilder looped;
  looped.add_page();
  QPDF& lq = looped.qpdf();
  QOH node = lq.makeIndirectObject(QOH::parse("<< /Names [(ssn-457-55-5462) []] >>"));
  node.replaceKey("/Kids", QOH::parse("[]"));
  node.getKey("/Kids").appendItem(node);
  node.getKey("/Kids").appendItem(QOH::newInteger(7));  // a kid that is no node
  QOH names = QOH::newDictionary();
  names.replaceKey("/Dests", node);
  lq.getRoot().replaceKey("/Names", names);
  Document damaged = Document::open(looped.save(dir.filePath(QStringLiteral("looped.pdf"))));
  const NavigationTexts texts = navigation_texts(damaged.pikepdf_obj()->qpdf());
  EXPECT_FALSE(texts.complete);
  EXPECT_EQ(texts.destination_names, QStringList{QStringLiteral("ssn-457-55-5462")});
  EXPECT_EQ(rename_destinations(damaged.pikepdf_obj()->qpdf(), texts.destination_names), 0);
}

// The names a document keeps for its own use are read once each, wherever they stand; those
// removed leave every place they stood: an embedded file renamed keeps the action that opens
// it, an element's /ID leaves the /IDTree, and names without a value stay as they were.
TEST(Navigation, StoredNamesAreReadAndRemovedWhereverTheyStand) {
  PdfBuilder b;
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Cover"));
  QPDF& q = b.qpdf();
  const std::string value = VALUE.toStdString();
  b.add_attachment(QStringLiteral("tax ") + VALUE + QStringLiteral(".pdf"), "attached");
  b.add_attachment(QStringLiteral("readme.txt"), "attached");
  QOH root = q.getRoot();
  root.getKey("/Names").replaceKey("/AP", QOH::parse("<< /Names [(stamp " + value + ") null] >>"));
  QOH element = q.makeIndirectObject(QOH::parse("<< /S /P /Lang (en-US) /ID (p-" + value + ") >>"));
  QOH tree = QOH::parse("<< /Type /StructTreeRoot /IDTree << /Names [(orphan " + value + ") null (p-" + value +
                        ") null] >> >>");
  tree.getKey("/IDTree").getKey("/Names").setArrayItem(3, element);
  tree.replaceKey("/K", element);
  root.replaceKey("/StructTreeRoot", tree);
  b.page_dict(0).replaceKey(
      "/Annots", QOH::parse("[<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoToE /T << /R /C /N (tax " +
                            value + ".pdf) >> >> >>]"));

  const StoredNames names = stored_names(q);
  EXPECT_TRUE(names.complete);
  const QString tax = QStringLiteral("tax ") + VALUE + QStringLiteral(".pdf");
  for (const QString& expected : {QStringLiteral("stamp ") + VALUE, tax, QStringLiteral("readme.txt"),
                                  QStringLiteral("en-US"), QStringLiteral("p-") + VALUE, QStringLiteral("orphan ") + VALUE}) {
    EXPECT_EQ(names.texts.count(expected), 1) << expected.toStdString() << "\n" << names.texts.join('\n').toStdString();
  }

  QStringList holding;
  for (const QString& text : names.texts) {
    if (text.contains(VALUE)) holding.append(text);
  }
  EXPECT_GE(remove_stored_names(q, holding), 5);
  // The attachment itself (its file specification) goes into the output as it is, with a
  // warning of the run: only the names the document keeps are cleared here.
  for (const QString& text : stored_names(q).texts) EXPECT_FALSE(text.contains(VALUE)) << text.toStdString();
  EXPECT_EQ(element.getKey("/Lang").getUTF8Value(), "en-US");
  QPDFNameTreeObjectHelper files(root.getKey("/Names").getKey("/EmbeddedFiles"), q);
  EXPECT_TRUE(files.hasName("readme.txt"));
  const std::string opened =
      b.page_dict(0).getKey("/Annots").getArrayItem(0).getKey("/A").getKey("/T").getKey("/N").getUTF8Value();
  EXPECT_TRUE(files.hasName(opened)) << opened;
  EXPECT_EQ(files.getAsMap().size(), 2u);
  EXPECT_EQ(tree.getKey("/IDTree").getKey("/Names").getArrayNItems(), 0);
  EXPECT_FALSE(element.hasKey("/ID"));
}
