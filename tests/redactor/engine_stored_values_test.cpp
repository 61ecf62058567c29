// Values a file stores beside its pages: metadata of a page and of a photo that no box
// touches, page labels and destination names. A run leaves none of them readable.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "support/corpus.h"
#include "support/leaks.h"
#include "support/pdf_builder.h"
#include "support/photos.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include "sablepage/content/instructions.h"
#include "sablepage/images/codec.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <algorithm>

#include <gtest/gtest.h>

using redactor::AuditResult;
using redactor::ProcessOptions;
using redactor::RedactionEngine;
using testsupport::PdfBuilder;

namespace {

using QOH = QPDFObjectHandle;

const QString SSN = QStringLiteral("457-55-5462");
const QString OWNER = QStringLiteral("Jane Roe");

redactor::RedactionConfig defaults() { return redactor::load_config_from(QString(), QString()); }

QOH xmp(QPDF& pdf, const QString& text) {
  QOH stream = QOH::newStream(&pdf, ("<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + text + "</x:xmpmeta>").toStdString());
  stream.getDict().replaceKey("/Type", QOH::newName("/Metadata"));
  stream.getDict().replaceKey("/Subtype", QOH::newName("/XML"));
  return stream;
}

QString dests_of(const QString& pdf) {
  return QString::fromUtf8(testsupport::run_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), pdf}));
}

}  // namespace

// The page's value is redacted as always; the photo beside it keeps every pixel but loses
// the photographer's name and the SSN from its EXIF, IPTC and comments, and the page's own
// XMP goes with the catalog's.
TEST(EngineStoredValues, PageAndPhotoMetadataLeaveTheOutput) {
  QTemporaryDir dir;
  PdfBuilder b;
  const int page = b.add_page();
  b.add_text(page, 72, 700, QStringLiteral("Customer SSN ") + SSN);
  b.add_text(page, 72, 660, QStringLiteral("Holiday photo below"));
  const QImage picture = testsupport::test_picture(64, 48);
  const QByteArray plain = testsupport::plain_jpeg(picture);
  QOH photo = b.add_jpeg_image(page, QRectF(72, 300, 256, 192), picture.width(), picture.height(),
                               testsupport::with_planted_metadata(plain, OWNER + QLatin1Char(' ') + SSN));
  photo.getDict().replaceKey("/Metadata", xmp(b.qpdf(), QStringLiteral("photo by ") + OWNER));
  b.page_dict(page).replaceKey("/Metadata", xmp(b.qpdf(), QStringLiteral("page by ") + OWNER));
  const QString input = b.save(dir.filePath(QStringLiteral("photo.pdf")));

  const AuditResult result = RedactionEngine(defaults()).process_pdf(input);

  EXPECT_EQ(result.total_redactions, 1);
  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {SSN, OWNER}), QStringList());
  EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Holiday photo below")));
  QPDF written;
  written.processFile(result.output_file.toLocal8Bit().constData());
  QOH first = written.getAllPages().at(0);
  QOH image = first.getKey("/Resources").getKey("/XObject").getKey("/Im1");
  const auto data = image.getRawStreamData();
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize())), plain);
}

// A label prefix and destination names that hold a value (found by a pattern, with "_" for
// blanks, or given as an "Also Redact" text) go; a name the "Don't Redact" list covers and
// names without a value stay; the links follow the renamed destination.
TEST(EngineStoredValues, LabelsAndDestinationNamesWithValuesAreClearedLinksKept) {
  QTemporaryDir dir;
  PdfBuilder b;
  for (int i = 0; i < 2; ++i) b.add_text(b.add_page(), 72, 700, QStringLiteral("Section %1").arg(i + 1));
  QOH root = b.qpdf().getRoot();
  root.replaceKey("/PageLabels",
                  QOH::parse("<< /Nums [0 << /S /D /P (SSN 457-55-5462 p.) >> 1 << /S /r /P (Jane Roe ) >>] >>"));
  QOH dest = QOH::newArray();
  dest.appendItem(b.page_dict(1));
  dest.appendItem(QOH::newName("/Fit"));
  QOH pairs = QOH::newArray();
  for (const char* name : {"call-555-201-4567", "intro", "ssn-457-55-5462"}) {
    pairs.appendItem(QOH::newString(name));
    pairs.appendItem(dest);
  }
  QOH tree = QOH::newDictionary();
  tree.replaceKey("/Names", pairs);
  QOH names = QOH::newDictionary();
  names.replaceKey("/Dests", tree);
  root.replaceKey("/Names", names);
  QOH old = QOH::newDictionary();
  old.replaceKey("/tax_457_55_5462", dest);
  root.replaceKey("/Dests", old);
  b.page_dict(0).replaceKey("/Annots", QOH::parse("[<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] "
                                                  "/A << /S /GoTo /D (ssn-457-55-5462) >> >>]"));
  const QString input = b.save(dir.filePath(QStringLiteral("labels.pdf")));

  const AuditResult result = RedactionEngine(defaults()).process_pdf(
      input, ProcessOptions{.blocklist = {QStringLiteral("555-201-4567")}, .manual_texts = {OWNER}});

  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {SSN, QStringLiteral("457_55_5462"), OWNER}),
            QStringList());
  const QString dests = dests_of(result.output_file);
  EXPECT_TRUE(dests.contains(QStringLiteral("call-555-201-4567"))) << dests.toStdString();
  EXPECT_TRUE(dests.contains(QStringLiteral("intro"))) << dests.toStdString();
  QPDF written;
  written.processFile(result.output_file.toLocal8Bit().constData());
  QOH first = written.getAllPages().at(0);
  const std::string target = first.getKey("/Annots").getArrayItem(0).getKey("/A").getKey("/D").getUTF8Value();
  EXPECT_TRUE(target.rfind("dest-", 0) == 0) << target;
  // pdfinfo lists the page each name leads to: the link's new name still leads to page 2.
  EXPECT_TRUE(dests.contains(QRegularExpression(QStringLiteral("^\\s*2\\s.*\"") + QString::fromStdString(target) + "\"",
                                                QRegularExpression::MultilineOption)))
      << dests.toStdString();
}

// Photos whose segments carry what a camera or an editor wrote: an ICC profile and notes in
// APP2, APP3, APP12 and APP15, EXIF behind a byte that begins no marker, an inline photo's
// EXIF. Each keeps its pixels and loses those segments; a JPEG that no decoder reads is
// named in a warning instead of passing as clean.
TEST(EngineStoredValues, JpegSegmentsNoDecoderNeedsLeaveTheOutput) {
  using testsupport::jpeg_segment;
  QTemporaryDir dir;
  PdfBuilder b;
  const int page = b.add_page();
  b.add_text(page, 72, 700, QStringLiteral("Customer SSN ") + SSN);
  b.add_text(page, 72, 660, QStringLiteral("Photos below"));
  const QImage picture = testsupport::test_picture(64, 48);
  const QByteArray plain = testsupport::plain_jpeg(picture);
  const QByteArray owner = OWNER.toUtf8();
  const QByteArray applications = jpeg_segment(0xE2, "ICC_PROFILE\x00" + owner) + jpeg_segment(0xE3, owner) +
                                  jpeg_segment(0xEC, "Ducky" + owner) + jpeg_segment(0xEF, owner);
  b.add_jpeg_image(page, QRectF(72, 400, 128, 96), picture.width(), picture.height(),
                   testsupport::after_start_marker(plain, applications));
  b.add_jpeg_image(page, QRectF(220, 400, 128, 96), picture.width(), picture.height(),
                   testsupport::after_start_marker(plain, "\x01" + testsupport::exif_segment(OWNER)), false, true);
  const QByteArray inline_jpeg = testsupport::after_start_marker(plain, testsupport::exif_segment(OWNER));
  b.add_raw_content(page, QStringLiteral("q 128 0 0 96 380 400 cm BI /W %1 /H %2 /CS /RGB /BPC 8 /F [/AHx /DCT] ID\n")
                                  .arg(picture.width())
                                  .arg(picture.height())
                                  .toLatin1() +
                              inline_jpeg.toHex() + ">\nEI Q");
  b.add_jpeg_image(page, QRectF(72, 200, 20, 20), 2, 2, "not a jpeg, by " + owner);
  const QString input = b.save(dir.filePath(QStringLiteral("photos.pdf")));
  ASSERT_GE(testsupport::planted_values_found(input, {OWNER}).size(), 2);

  const AuditResult result = RedactionEngine(defaults()).process_pdf(input);

  EXPECT_EQ(result.total_redactions, 1);
  ASSERT_EQ(result.warnings.size(), 1) << result.warnings.join(u'\n').toStdString();
  EXPECT_TRUE(result.warnings.front().contains(QStringLiteral("an image on page 1"))) << result.warnings.front().toStdString();
  EXPECT_FALSE(result.warnings.front().contains(QStringLiteral("jpeg_"))) << result.warnings.front().toStdString();
  // What no decoder reads is named in the warning; everything else is gone.
  QPDF written;
  written.processFile(result.output_file.toLocal8Bit().constData());
  QOH first = written.getAllPages().at(0);
  const auto images = first.getKey("/Resources").getKey("/XObject").getDictAsMap();
  const QStringList left = testsupport::planted_values_found(result.output_file, {SSN, OWNER});
  EXPECT_FALSE(left.isEmpty());
  for (const QString& place : left) {
    EXPECT_TRUE(place.startsWith(QStringLiteral("object %1 0 stream").arg(images.at("/Im3").getObjectID())))
        << place.toStdString();
  }
  for (const char* name : {"/Im1", "/Im2"}) {
    const std::optional<QByteArray> jpeg = sablepage::jpeg_of_stream(images.at(name));
    ASSERT_TRUE(jpeg) << name;
    EXPECT_EQ(*jpeg, plain) << name;
  }
  int inline_images = 0;
  for (const sablepage::ContentInstruction& instruction : sablepage::parse_content(first)) {
    if (!instruction.is_inline_image()) continue;
    ++inline_images;
    EXPECT_EQ(sablepage::jpeg_of_inline_image(instruction), plain);
  }
  EXPECT_EQ(inline_images, 1);
}

// A tagged page whose value is redacted: its structure elements lose their texts, also
// those that name their page only through their kids (a marked-content reference, or the
// marked content the parent tree lists). On a page without a box, tag texts that hold a
// value are found and go; tag texts without one stay.
TEST(EngineStoredValues, TagTextsOfTheRedactedPageAndTagsHoldingValuesLeave) {
  QTemporaryDir dir;
  PdfBuilder b;
  const int first = b.add_page(), second = b.add_page();
  b.add_raw_content(first, "/P << /MCID 0 >> BDC");
  b.add_text(first, 72, 700, QStringLiteral("Customer SSN ") + SSN);
  b.add_raw_content(first, "EMC /P << /MCID 1 >> BDC");
  b.add_text(first, 72, 660, QStringLiteral("Account holder"));
  b.add_raw_content(first, "EMC");
  b.add_text(second, 72, 700, QStringLiteral("Appendix"));
  QPDF& q = b.qpdf();
  QOH page = b.page_dict(first), other = b.page_dict(second);
  page.replaceKey("/StructParents", QOH::newInteger(0));
  auto element = [&](const std::string& dict) { return q.makeIndirectObject(QOH::parse(dict)); };
  const std::string owner = OWNER.toStdString();
  QOH by_reference = element("<< /S /Figure /Alt (photo of " + owner + ") /ActualText (" + owner +
                             ") /ID (id-" + owner + ") /A << /O /UserProperties /P [<< /N (Owner) /V (" + owner +
                             ") >>] >> >>");
  QOH mcr = QOH::parse("<< /Type /MCR /MCID 0 >>");
  mcr.replaceKey("/Pg", page);
  by_reference.replaceKey("/K", QOH::newArray({mcr}));
  QOH by_parent_tree = element("<< /S /P /K 1 /T (holder " + owner + ") /E (" + owner + ") >>");
  QOH described = element("<< /S /P /K 0 /Alt (SSN " + SSN.toStdString() + ") /T (Appendix) /ID (ssn-" +
                          SSN.toStdString() + ") >>");
  described.replaceKey("/Pg", other);
  QOH root = element("<< /Type /StructTreeRoot >>");
  root.replaceKey("/K", QOH::newArray({by_reference, by_parent_tree, described}));
  root.replaceKey("/ParentTree", QOH::parse("<< /Nums [0 null] >>"));
  root.getKey("/ParentTree").getKey("/Nums").setArrayItem(1, QOH::newArray({by_reference, by_parent_tree}));
  QOH ids = QOH::parse("<< /Names [] >>");
  ids.getKey("/Names").appendItem(QOH::newString("id-" + owner));
  ids.getKey("/Names").appendItem(by_reference);
  ids.getKey("/Names").appendItem(QOH::newString("ssn-" + SSN.toStdString()));
  ids.getKey("/Names").appendItem(described);
  root.replaceKey("/IDTree", ids);
  q.getRoot().replaceKey("/StructTreeRoot", root);
  q.getRoot().replaceKey("/MarkInfo", QOH::parse("<< /Marked true >>"));
  const QString input = b.save(dir.filePath(QStringLiteral("tagged.pdf")));
  ASSERT_GE(testsupport::planted_values_found(input, {OWNER, SSN}).size(), 3);

  const AuditResult result = RedactionEngine(defaults()).process_pdf(input);

  EXPECT_EQ(result.total_redactions, 1);
  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {SSN, OWNER}), QStringList());
  const QString text = enginetest::pdftotext(result.output_file);
  EXPECT_TRUE(text.contains(QStringLiteral("Account holder")) && text.contains(QStringLiteral("Appendix")));
  QPDF written;
  written.processFile(result.output_file.toLocal8Bit().constData());
  QOH kids = written.getRoot().getKey("/StructTreeRoot").getKey("/K");
  ASSERT_EQ(kids.getArrayNItems(), 3);
  EXPECT_EQ(kids.getArrayItem(2).getKey("/T").getUTF8Value(), "Appendix");
  EXPECT_EQ(kids.getArrayItem(0).getKey("/S").getName(), "/Figure");
}

// Keys of the name trees beside the destinations and the names actions lead to (another
// file's destination, a thread's title, an embedded file, a program's parameters), in
// links, a page's additional actions and /Next chains: those holding a value go, the
// others stay, and a link to another file's named destination still opens that file.
TEST(EngineStoredValues, NameTreeKeysAndActionNamesHoldingValuesLeave) {
  QTemporaryDir dir;
  PdfBuilder b;
  const int page = b.add_page();
  b.add_text(page, 72, 700, QStringLiteral("Index of forms"));
  QPDF& q = b.qpdf();
  const std::string ssn = SSN.toStdString(), owner = OWNER.toStdString();
  auto tree = [&](std::vector<std::string> keys) {
    QOH pairs = QOH::newArray();
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
      pairs.appendItem(QOH::newString(key));
      pairs.appendItem(q.makeIndirectObject(QOH::parse("<< /Type /Template >>")));
    }
    QOH node = QOH::newDictionary();
    node.replaceKey("/Names", pairs);
    return node;
  };
  QOH names = QOH::newDictionary();
  names.replaceKey("/Templates", tree({"tmpl-" + ssn, "cover"}));
  names.replaceKey("/IDS", tree({owner + " capture"}));
  q.getRoot().replaceKey("/Names", names);
  b.page_dict(page).replaceKey(
      "/Annots", QOH::parse("[<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /A << /S /GoToR /F (other.pdf) "
                            "/D (ssn-" + ssn + ") /Next << /S /Thread /D (notes of " + owner +
                            ") /Next << /S /GoToE /D (intro) /T << /R /C /N (" + owner + ".pdf) >> >> >> >> >>]"));
  b.page_dict(page).replaceKey(
      "/AA", QOH::parse("<< /O << /S /Launch /F << /Type /Filespec /F (viewer) /UF (viewer for " + owner +
                        ") >> /Win << /F (viewer.exe) /P (--tin " + ssn + ") >> >> >>"));
  const QString input = b.save(dir.filePath(QStringLiteral("names.pdf")));
  ASSERT_GE(testsupport::planted_values_found(input, {OWNER, SSN}).size(), 3);

  const AuditResult result =
      RedactionEngine(defaults()).process_pdf(input, ProcessOptions{.manual_texts = {OWNER}});

  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {SSN, OWNER}), QStringList());
  QPDF written;
  written.processFile(result.output_file.toLocal8Bit().constData());
  QPDFNameTreeObjectHelper templates(written.getRoot().getKey("/Names").getKey("/Templates"), written);
  EXPECT_TRUE(templates.hasName("cover"));
  EXPECT_EQ(templates.getAsMap().size(), 2u);
  QOH written_page = written.getAllPages().at(0);
  QOH action = written_page.getKey("/Annots").getArrayItem(0).getKey("/A");
  EXPECT_EQ(action.getKey("/F").getUTF8Value(), "other.pdf");
  EXPECT_EQ(action.getKey("/D").unparse(), "[ 0 /Fit ]");
  EXPECT_EQ(action.getKey("/Next").getKey("/Next").getKey("/D").getUTF8Value(), "intro");
  QOH launch = written_page.getKey("/AA").getKey("/O");
  EXPECT_EQ(launch.getKey("/Win").getKey("/F").getUTF8Value(), "viewer.exe");
  EXPECT_EQ(launch.getKey("/F").getKey("/F").getUTF8Value(), "viewer");
}
