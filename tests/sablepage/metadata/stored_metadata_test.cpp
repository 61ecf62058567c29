// Metadata wherever a file stores it: XMP streams of pages, images and forms, and the
// segments of a JPEG that describe the photo instead of drawing it.

#include "sablepage/_core/document.h"
#include "sablepage/images/codec.h"
#include "sablepage/images/jpeg_markers.h"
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

// Every application segment and comment but JFIF's and Adobe's goes, those two cut to the
// fields a decoder reads; bytes a decoder passes over between segments go too. The picture
// a decoder draws stays the same, and data no decoder reads is named, not passed on.
TEST(StoredMetadata, OnlyTheSegmentsADecoderNeedsAreKept) {
  using testsupport::jpeg_segment;
  using Outcome = CleanedJpeg::Outcome;
  const QByteArray plain = testsupport::plain_jpeg(testsupport::test_picture(24, 16));
  const QByteArray owner = OWNER.toUtf8();
  const QImage picture = QImage::fromData(plain);
  // The JFIF header with an 8x1 thumbnail of the owner's name, and Adobe's flags with a note.
  QByteArray jfif("JFIF\0\x01\x01\0\0\x01\0\x01\x08\x01", 14);
  jfif += (owner + owner + owner).left(24);
  const QByteArray adobe = QByteArray("Adobe\0\x64\0\0\0\0\x01", 12) + owner;

  const struct {
    const char* name;
    QByteArray added;  // after the start marker
  } cases[] = {
      {"ICC profile, APP3, APP12, APP15", jpeg_segment(0xE2, "ICC_PROFILE\0" + owner) + jpeg_segment(0xE3, owner) +
                                             jpeg_segment(0xEC, "Ducky" + owner) + jpeg_segment(0xEF, owner)},
      {"EXIF after a stray byte", "x" + testsupport::exif_segment(OWNER)},
      {"EXIF after a stuffed zero", QByteArray("\xFF\x00", 2) + testsupport::exif_segment(OWNER)},
      {"a JFIF thumbnail", jpeg_segment(0xE0, jfif)},
      {"Adobe's flags with a note", jpeg_segment(0xEE, adobe)},
      {"a JFIF extension", jpeg_segment(0xE0, "JFXX\0\x10" + owner)},
  };
  for (const auto& c : cases) {
    const CleanedJpeg cleaned = clean_jpeg_segments(testsupport::after_start_marker(plain, c.added));
    ASSERT_EQ(cleaned.outcome, Outcome::Cleaned) << c.name;
    EXPECT_FALSE(cleaned.jpeg.contains(owner)) << c.name;
    EXPECT_FALSE(cleaned.jpeg.contains("Ducky")) << c.name;
    EXPECT_EQ(QImage::fromData(cleaned.jpeg), picture) << c.name;
  }
  EXPECT_TRUE(clean_jpeg_segments(testsupport::after_start_marker(plain, jpeg_segment(0xEE, adobe)))
                  .jpeg.contains(QByteArray("\xFF\xEE\0\x0E" "Adobe", 9)));

  // A segment cut short after the scans: the walk stops there, libjpeg reads the picture to
  // its end and writes it anew.
  const QByteArray cut = plain.chopped(2) + testsupport::exif_segment(OWNER).chopped(4);
  const CleanedJpeg rewritten = clean_jpeg_segments(cut);
  ASSERT_EQ(rewritten.outcome, Outcome::Cleaned);
  EXPECT_FALSE(rewritten.jpeg.contains(owner));
  EXPECT_EQ(QImage::fromData(rewritten.jpeg), picture);

  EXPECT_EQ(clean_jpeg_segments(plain).outcome, Outcome::Unchanged);
  for (const QByteArray& unreadable : {QByteArray("not a jpeg"),
                                       testsupport::after_start_marker(plain, jpeg_segment(0x02, owner))}) {
    const CleanedJpeg cleaned = clean_jpeg_segments(unreadable);
    EXPECT_EQ(cleaned.outcome, Outcome::Unreadable);
    EXPECT_TRUE(cleaned.jpeg.isEmpty());
  }
}
