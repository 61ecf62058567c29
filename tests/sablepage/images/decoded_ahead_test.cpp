// Images decoded ahead of a page's turn: what the turn takes is what decoding the
// document's own object gives, images changed since the file was read included.

#include "image_fixtures.h"

#include "sablepage/images/codec.h"
#include "sablepage/images/decoded_ahead.h"
#include "sablepage/redaction/image_audit.h"
#include "support/corpus.h"

#include <QFile>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <memory>
#include <string>

namespace {

using namespace sablepage;
using namespace image_fixtures;

QByteArray file_bytes(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

std::shared_ptr<QPDF> parsed(const QByteArray& bytes) {
  auto pdf = QPDF::create();
  pdf->processMemoryFile("test", bytes.constData(), static_cast<size_t>(bytes.size()));
  return pdf;
}

// Asks for every page and waits until its images are decoded, so that what the test looks
// up is taken from what was decoded ahead.
void decode_every_page(ImagesDecodedAhead& ahead, QPDF& pdf) {
  int number = 0;
  for (QPDFObjectHandle page : pdf.getAllPages()) ahead.decode(listed_page_images(page), number++);
  while (number > 0) ahead.wait_for(--number);
}

// Real producers' images in every encoding the corpus has (a soft-masked one among them,
// which is decoded at its turn, and an inline image, which is never decoded ahead): the
// page's audit and its redaction's decoding give exactly the pixels of a document that
// decodes them itself.
TEST(ImagesDecodedAhead, GivesThePixelsTheDocumentsOwnDecodingGives) {
  for (const char* file : CORPUS_IMAGE_FILES) {
    SCOPED_TRACE(file);
    const QByteArray bytes = file_bytes(testsupport::corpus_path(file));
    const std::shared_ptr<QPDF> reference = parsed(bytes);
    const std::shared_ptr<QPDF> pdf = parsed(bytes);
    ImagesDecodedAhead ahead(*pdf, bytes, 2);
    decode_every_page(ahead, *pdf);
    const std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
    const std::vector<QPDFObjectHandle> reference_pages = reference->getAllPages();
    for (std::size_t n = 0; n < pages.size(); ++n) {
      const PageImages expected = collect_page_images(reference_pages[n]);
      const PageImages audited = collect_page_images(pages[n]);
      EXPECT_EQ(audited.undecodable, expected.undecodable);
      EXPECT_EQ(audited.images, expected.images);
      const QList<QPDFObjectHandle> listed = listed_page_images(pages[n]);
      if (listed.isEmpty()) continue;
      const std::optional<QImage> taken = extract_pil_image(listed.front());
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(*taken, expected.images.front());
      // Taken once: the next decoding is the document's own, and the same.
      EXPECT_EQ(extract_pil_image(listed.front()), taken);
    }
  }
}

const std::string GRAY = "<< /Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>";

// Two pages that share an image, a page with an image of its own and a page with an
// image that cannot be decoded.
QByteArray shared_own_and_broken(const QTemporaryDir& dir) {
  PdfBuilder builder;
  const int first = builder.add_page();
  const int second = builder.add_page();
  const QPDFObjectHandle shared = add_image_xobject(builder, first, QRectF(0, 0, 100, 100), GRAY, "\x10\x20\x30\x40");
  draw_image_xobject(builder, second, QRectF(0, 0, 100, 100), shared);
  add_image_xobject(builder, builder.add_page(), QRectF(0, 0, 100, 100), GRAY, "\x50\x60\x70\x80");
  add_image_xobject(builder, builder.add_page(), QRectF(0, 0, 100, 100),
                    "<< /Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>",
                    "not flate");
  return file_bytes(builder.save(dir.filePath("images.pdf")));
}

// An image that an earlier page rewrote, or whose data changed under the same dictionary,
// is decoded as it is now, not as the file had it; an image that cannot be decoded fails
// ahead as it fails at its turn.
TEST(ImagesDecodedAhead, ChangedImagesAreDecodedAgainAndFailuresStay) {
  const QTemporaryDir dir;
  const QByteArray bytes = shared_own_and_broken(dir);
  const std::shared_ptr<QPDF> pdf = parsed(bytes);
  ImagesDecodedAhead ahead(*pdf, bytes, 1);
  decode_every_page(ahead, *pdf);
  const std::vector<QPDFObjectHandle> pages = pdf->getAllPages();

  // The first page's turn burns the shared image (here: replaces it); the second page's
  // decoding, asked for ahead of both turns, sees the new pixels.
  QImage replaced(6, 2, QImage::Format_Grayscale8);
  replaced.fill(0);
  replace_xobject_image(listed_page_images(pages[0]).front(), replaced);
  const PageImages second = collect_page_images(pages[1]);
  ASSERT_EQ(second.images.size(), 1);
  EXPECT_EQ(second.images[0].size(), QSize(6, 2));

  QPDFObjectHandle own = listed_page_images(pages[2]).front();
  QPDFObjectHandle dict = own.getDict().shallowCopy();
  own.replaceStreamData("\x90\x90\x90\x90", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  for (const std::string& key : dict.getKeys()) own.getDict().replaceKey(key, dict.getKey(key));
  ASSERT_EQ(own.getDict().unparse(), dict.unparse());
  const std::optional<QImage> now = extract_pil_image(own);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->pixelColor(0, 0), QColor(0x90, 0x90, 0x90));

  EXPECT_EQ(collect_page_images(pages[3]).undecodable, 1);
  EXPECT_FALSE(extract_pil_image(listed_page_images(pages[3]).front()).has_value());
}

}  // namespace
