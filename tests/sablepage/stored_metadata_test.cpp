// Metadata wherever a file stores it: XMP streams of pages, images and forms, and the
// segments of a JPEG that describe the photo instead of drawing it.

#include "sablepage/_core/document.h"
#include "sablepage/images/codec.h"
#include "sablepage/metadata/stripper.h"
#include "support/leaks.h"
#include "support/pdf_builder.h"
#include "support/photos.h"
#include "support/corpus.h"

#include <QImage>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

using namespace sablepage;
using testsupport::PdfBuilder;

namespace {

const QString OWNER = QStringLiteral("Jane Roe 457-55-5462");

QPDFObjectHandle xmp_stream(QPDF& pdf, const QString& text) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(
      &pdf, ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:creator>" + text + "</dc:creator></x:xmpmeta>").toStdString());
  stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  return stream;
}

// The XObjects of the first page, by resource name.
std::map<std::string, QPDFObjectHandle> xobjects_of(QPDF& pdf) {
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  return page.getKey("/Resources").getKey("/XObject").getDictAsMap();
}

QByteArray raw_data(QPDFObjectHandle stream) {
  auto buffer = stream.getRawStreamData();
  return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

}  // namespace

// A page, a photo (plain and deflated), a form and the catalog each carry the owner's
// name; stripping leaves it nowhere in the written file, the photo's bytes become exactly
// the camera-less JPEG, and the page's text stays.
TEST(StoredMetadata, StrippedFromEveryObjectAndEveryPhoto) {
  QTemporaryDir dir;
  PdfBuilder b;
  const int page = b.add_page();
  b.add_text(page, 72, 700, QStringLiteral("Holiday photo of the family"));
  QPDF& q = b.qpdf();
  b.page_dict(page).replaceKey("/Metadata", xmp_stream(q, QStringLiteral("page by ") + OWNER));
  b.set_xmp(("<x:xmpmeta xmlns:x='adobe:ns:meta/'>catalog " + OWNER + "</x:xmpmeta>").toUtf8());

  const QImage picture = testsupport::test_picture();
  const QByteArray plain = testsupport::plain_jpeg(picture);
  const QByteArray planted = testsupport::with_planted_metadata(plain, OWNER);
  QPDFObjectHandle photo = b.add_jpeg_image(page, QRectF(72, 400, 240, 160), picture.width(), picture.height(), planted);
  photo.getDict().replaceKey("/Metadata", xmp_stream(q, QStringLiteral("photo of ") + OWNER));
  b.add_jpeg_image(page, QRectF(320, 400, 240, 160), picture.width(), picture.height(), planted, false, true);
  // A JPEG that is no JPEG: left as it is, and the strip goes on.
  b.add_jpeg_image(page, QRectF(72, 100, 20, 20), 2, 2, QByteArray("not a jpeg at all"));

  QPDFObjectHandle form = QPDFObjectHandle::newStream(&q, std::string("0 0 1 rg 0 0 10 10 re f"));
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
  form.getDict().replaceKey("/Metadata", xmp_stream(q, QStringLiteral("form of ") + OWNER));
  b.page_dict(page).getKey("/Resources").getKey("/XObject").replaceKey("/Fm1", form);
  b.add_raw_content(page, "q 1 0 0 1 400 100 cm /Fm1 Do Q");
  const QString input = b.save(dir.filePath(QStringLiteral("in.pdf")));
  // Every store is seen by the check before the strip, the photo's segments included.
  const QStringList before = testsupport::planted_values_found(input, {OWNER});
  EXPECT_GE(before.size(), 5) << before.join(u'\n').toStdString();

  Document doc = Document::open(input);
  doc.strip_metadata();
  const QString output = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(output);

  EXPECT_EQ(testsupport::planted_values_found(output, {OWNER}), QStringList());
  const QString text = QString::fromUtf8(testsupport::run_tool(QStringLiteral("pdftotext"), {output, QStringLiteral("-")}));
  EXPECT_TRUE(text.contains(QStringLiteral("Holiday photo of the family")));

  QPDF written;
  written.processFile(output.toLocal8Bit().constData());
  auto images = xobjects_of(written);
  ASSERT_EQ(images.size(), 4u);  // three images and the form
  QPDFObjectHandle kept = images.at("/Im1");
  EXPECT_EQ(kept.getDict().getKey("/Filter").getName(), "/DCTDecode");
  EXPECT_EQ(raw_data(kept), plain);  // the picture's bytes, segment for segment
  EXPECT_FALSE(kept.getDict().hasKey("/Metadata"));
  QPDFObjectHandle deflated = images.at("/Im2");
  EXPECT_EQ(jpeg_of_stream(deflated), plain);
  EXPECT_EQ(decode_image_xobject(deflated), decode_image_xobject(kept));
  EXPECT_EQ(raw_data(images.at("/Im3")), QByteArray("not a jpeg at all"));
  EXPECT_FALSE(images.at("/Fm1").getDict().hasKey("/Metadata"));
}

// The segment walk keeps every byte of the picture and gives nothing back where there is
// nothing to remove or the data is no JPEG it can follow.
TEST(StoredMetadata, JpegSegmentsRemovedLosslessly) {
  const QByteArray plain = testsupport::plain_jpeg(testsupport::test_picture(17, 9));
  const QByteArray planted = testsupport::with_planted_metadata(plain, OWNER);
  EXPECT_EQ(jpeg_without_metadata(planted), plain);
  EXPECT_EQ(QImage::fromData(*jpeg_without_metadata(planted)), QImage::fromData(plain));

  // Fill bytes before a marker are part of the picture.
  QByteArray filled = plain;
  filled.insert(2, "\xFF\xFF");
  EXPECT_EQ(jpeg_without_metadata(testsupport::with_planted_metadata(filled, OWNER)), filled);

  const struct {
    const char* name;
    QByteArray data;
  } unchanged[] = {
      {"plain", plain},
      {"padding after the end", plain + QByteArray("\r\n\0\0", 4)},
      {"not a JPEG", QByteArray("GIF89a")},
      {"segment longer than the data", planted.left(12)},
      {"empty", QByteArray()},
  };
  for (const auto& c : unchanged) EXPECT_EQ(jpeg_without_metadata(c.data), std::nullopt) << c.name;
}
