// Image redaction as part of page redaction: the pixels under a box are burnt into every
// image the page draws (through Form XObjects too), images that cannot be decoded are
// blanked, inline images under a box are dropped, and the saved file shows it to outside
// tools.

#include "image_fixtures.h"

#include "sablepage/_core/document.h"
#include "sablepage/content/instructions.h"
#include "sablepage/redaction/image_audit.h"
#include "sablepage/images/codec.h"
#include "sablepage/redaction/pipeline.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtGlobal>

#include <qpdf/Buffer.hh>

#include <cstring>
#include <string>

namespace {

using namespace sablepage;
using namespace image_fixtures;
using namespace std::string_literals;

using testsupport::rgb_bytes;

// The image /Im that the page's Form /Fm draws.
QPDFObjectHandle form_image(const Page& page) {
  return page.pikepdf_page()
      .getKey("/Resources")
      .getKey("/XObject")
      .getKey("/Fm")
      .getDict()
      .getKey("/Resources")
      .getKey("/XObject")
      .getKey("/Im");
}

std::string raw_data(QPDFObjectHandle stream) {
  const std::shared_ptr<Buffer> data = stream.getRawStreamData();
  return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

// Collects the warnings logged while it lives.
class WarningLog {
 public:
  WarningLog() {
    messages().clear();
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtWarningMsg) messages() << text;
    });
  }
  ~WarningLog() { qInstallMessageHandler(previous_); }
  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  QtMessageHandler previous_;
};

// A scanned page: text rendered to pixels and placed as the page's only content.
TEST(ImageRedaction, ScannedWordUnderABoxIsBurntAndTheRestStays) {
  constexpr double W = 300, H = 150;
  QTemporaryDir dir;
  testsupport::PageOptions size;
  size.width = W;
  size.height = H;
  PdfBuilder text;
  text.add_page(size);
  text.add_text(0, 20, 100, "SUNFLOWER", 24);
  text.add_text(0, 20, 40, "MARMALADE", 24);
  const QImage scan = render_page(text.save(dir.filePath("text.pdf")), 0, 150);

  PdfBuilder scanned;
  scanned.add_page(size);
  scanned.add_image(0, QRectF(0, 0, W, H), scan.width(), scan.height(), rgb_bytes(scan));
  const QString input = scanned.save(dir.filePath("scan.pdf"));

  // The second line, top-down: its baseline lies at 110.
  const Rect box(10, 86, 290, 118);
  const RgbColor colour{0.2, 0.4, 0.6};
  auto redact = [&](bool images, const QString& name) {
    Document doc = Document::open(input);
    Page page = doc[0];
    page.add_redaction(box, colour);
    page.apply_redactions(images);
    doc.save(dir.filePath(name));
    const QList<QImage> found = pdfimages(dir.filePath(name), 0);
    if (found.size() != 1) throw std::runtime_error("expected one image");
    return found[0];
  };

  const QImage burnt = redact(true, "burnt.pdf");
  ASSERT_EQ(burnt.size(), scan.size());
  const double scale = scan.width() / W;
  const QRect pixels(QPoint(int(box.x0() * scale), int(box.y0() * scale)),
                     QPoint(int(box.x1() * scale), int(box.y1() * scale)));
  const double box_gray = (299 * 51 + 587 * 102 + 114 * 153) / 1000;
  EXPECT_NEAR(mean_gray(burnt, pixels.adjusted(2, 2, -2, -2)), box_gray, 3);
  EXPECT_LT(mean_abs_diff(burnt, scan, pixels.adjusted(-2, -2, 2, 2)), 3);
  const QStringList read = ocr_words(burnt);
  EXPECT_FALSE(read.contains("MARMALADE")) << read.join(' ').toStdString();
  EXPECT_TRUE(read.contains("SUNFLOWER")) << read.join(' ').toStdString();

  const QImage kept = redact(false, "kept.pdf");
  EXPECT_LT(mean_abs_diff(kept, scan), 0.5);
  EXPECT_TRUE(ocr_words(kept).contains("MARMALADE"));
}

// Pages burnt one after another, each image encoded while the next page is redacted: the
// saved file gives every page its own image with its own box (a band whose place follows
// the page), and the first page's image with the last page's box would show here.
TEST(ImageRedaction, PagesBurntInARowKeepEachTheirOwnBox) {
  constexpr int PAGES = 12, SIDE = 240, BAND = SIDE / PAGES;
  QTemporaryDir dir;
  PdfBuilder b;
  testsupport::PageOptions size;
  size.width = size.height = SIDE;
  for (int p = 0; p < PAGES; ++p) {
    b.add_page(size);
    // Mid grey, a different shade per page, so that an image on the wrong page shows too.
    b.add_gray_image(p, QRectF(0, 0, SIDE, SIDE), SIDE, SIDE, QByteArray(SIDE * SIDE, char(100 + 8 * p)));
  }
  Document doc = Document::open(b.save(dir.filePath("in.pdf")));
  for (int p = 0; p < PAGES; ++p) {
    Page page = doc[p];
    page.add_redaction(Rect(0, p * BAND, SIDE, (p + 1) * BAND), {0, 0, 0});
    page.apply_redactions(true);
  }
  const QString output = dir.filePath("out.pdf");
  doc.save(output);

  for (int p = 0; p < PAGES; ++p) {
    const QList<QImage> found = pdfimages(output, p);
    ASSERT_EQ(found.size(), 1) << "page " << p;
    const QImage& image = found[0];
    ASSERT_EQ(image.size(), QSize(SIDE, SIDE)) << "page " << p;
    for (int band = 0; band < PAGES; ++band) {
      const QRect inside(0, band * BAND + 2, SIDE, BAND - 4);
      EXPECT_NEAR(mean_gray(image, inside), band == p ? 0 : 100 + 8 * p, 3) << "page " << p << ", band " << band;
    }
  }
}

// One image drawn on two pages, a box on each: both areas end up in the one image, which
// image redaction switched off leaves alone.
TEST(ImageRedaction, SharedImageIsBurntAtEveryPlacement) {
  QTemporaryDir dir;
  PdfBuilder b;
  testsupport::PageOptions size;
  size.width = size.height = 128;
  b.add_page(size);
  b.add_page(size);
  const QByteArray pattern = rgb_pattern(64, 64);
  const QPDFObjectHandle image = add_image_xobject(
      b, 0, QRectF(0, 0, 128, 128),
      "<< /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>",
      deflate(pattern.toStdString()));
  draw_image_xobject(b, 1, QRectF(0, 0, 128, 128), image);
  const std::string name = "/ImX" + std::to_string(image.getObjectID());
  Document doc = Document::open(b.save(dir.filePath("in.pdf")));

  const Redactor redactor = Redactor(doc).add(0, Rect(0, 0, 32, 32), {1, 0, 0}).add(1, Rect(96, 96, 128, 128), {0, 0, 1});
  auto image_of = [&](const Document& d, int page) {
    return d[page].pikepdf_page().getKey("/Resources").getKey("/XObject").getKey(name);
  };

  const Document burnt = redactor.apply();
  ASSERT_TRUE(image_of(burnt, 0).isSameObjectAs(image_of(burnt, 1)));
  const QImage pixels = decode_image_xobject(image_of(burnt, 0)).convertToFormat(QImage::Format_RGB888);
  EXPECT_GT(qRed(pixels.pixel(8, 8)), 240);    // top left: page 0's box
  EXPECT_GT(qBlue(pixels.pixel(56, 56)), 240);  // bottom right: page 1's box
  EXPECT_LT(qRed(pixels.pixel(56, 56)), 15);
  const QImage original = rgb_image(pattern, 64, 64);
  EXPECT_LT(mean_abs_diff(pixels.copy(20, 20, 24, 24), original.copy(20, 20, 24, 24)), 2);

  const Document untouched = redactor.apply(false);
  EXPECT_EQ(raw_data(image_of(untouched, 0)), raw_data(image));
}

// The content applies 2 0 0 2 0 0 cm and draws a Form whose /Matrix is [1 0 0 1 8 16],
// which places a 256 × 128 image with 64 0 0 32 0 0 cm: page box (16, 32, 144, 96). Beside
// it, two inline images; the box over one of them burns that one alone.
TEST(ImageRedaction, FormsAreFollowedAndOnlyTheInlineImageUnderABoxIsBurnt) {
  PdfBuilder b;
  b.add_page();
  QPDF& pdf = b.qpdf();
  const QByteArray pattern = rgb_pattern(256, 128);
  const QPDFObjectHandle image = pdf.makeIndirectObject(new_image_stream(
      pdf, "<< /Width 256 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>",
      deflate(pattern.toStdString())));
  QPDFObjectHandle form = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "q 64 0 0 32 0 0 cm /Im Do Q"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 200]"));
  form.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse("[1 0 0 1 8 16]"));
  form.getDict().replaceKey("/Resources", QPDFObjectHandle::parse("<< /XObject << >> >>"));
  form.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Im", image);
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
  resources.getKey("/XObject").replaceKey("/Fm", form);
  b.page_dict(0).replaceKey("/Resources", resources);
  b.add_raw_content(0, "q 2 0 0 2 0 0 cm /Fm Do Q\n"
                       "q 20 0 0 20 300 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x10 EI Q\n"
                       "q 20 0 0 20 400 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x20 EI Q\n");
  QTemporaryDir dir;
  Document doc = Document::open(b.save(dir.filePath("in.pdf")));
  Page page = doc[0];
  // User space (48, 48, 80, 64) over the image; (305, 305, 310, 310) over the first inline image.
  page.add_redaction(Rect(48, 792 - 64, 80, 792 - 48));
  page.add_redaction(Rect(305, 792 - 310, 310, 792 - 305));
  page.apply_redactions(true);

  int inline_images = 0;
  for (const ContentInstruction& instruction : parse_content(page.pikepdf_page())) {
    inline_images += instruction.is_inline_image();
  }
  EXPECT_EQ(inline_images, 2);
  const QList<QImage> images = collect_page_images(page.pikepdf_page()).images;
  ASSERT_GE(images.size(), 2);
  EXPECT_LT(qGray(images[images.size() - 2].pixel(0, 0)), 8);
  EXPECT_EQ(images.last().pixel(0, 0), qRgb(0x20, 0x20, 0x20));

  const QPDFObjectHandle placed = form_image(page);
  const QImage burnt = decode_image_xobject(placed).convertToFormat(QImage::Format_RGB888);
  EXPECT_LT(qGray(burnt.pixel(70, 70)), 8);
  EXPECT_LT(mean_abs_diff(burnt, rgb_image(pattern, 256, 128), QRect(QPoint(62, 62), QPoint(129, 97))), 1.0);
}

// A Form whose content cannot be decoded: where it draws its image is unknown, so under a
// box the image is blanked whole; away from every box it is left alone.
TEST(ImageRedaction, ImagesOfAnUnreadableFormUnderABoxAreBlanked) {
  for (const bool under : {true, false}) {
    SCOPED_TRACE(under);
    PdfBuilder b;
    b.add_page();
    QPDF& pdf = b.qpdf();
    const QByteArray pattern = rgb_pattern(64, 32);
    const QPDFObjectHandle image = pdf.makeIndirectObject(new_image_stream(
        pdf, "<< /Width 64 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>", pattern.toStdString()));
    QPDFObjectHandle form = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf));
    form.replaceStreamData("not deflated data", QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 50]"));
    form.getDict().replaceKey("/Resources", QPDFObjectHandle::parse("<< /XObject << >> >>"));
    form.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Im", image);
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Fm", form);
    b.page_dict(0).replaceKey("/Resources", resources);
    b.add_raw_content(0, "q 1 0 0 1 100 600 cm /Fm Do Q\n");
    QTemporaryDir dir;
    Document doc = Document::open(b.save(dir.filePath("in.pdf")));
    Page page = doc[0];
    // The Form covers user space (100, 600, 200, 650).
    page.add_redaction(under ? Rect(120, 792 - 640, 140, 792 - 610) : Rect(300, 100, 320, 120));
    const BlankedImages blanked = page.apply_redactions(true);
    const QPDFObjectHandle placed = form_image(page);
    EXPECT_EQ(blanked, under ? BlankedImages{placed.getObjGen()} : BlankedImages{});
    const QImage now = decode_image_xobject(placed);
    EXPECT_EQ(now.size(), under ? QSize(8, 8) : QSize(64, 32));
    if (under) {
      EXPECT_LT(qGray(now.pixel(4, 4)), 8);
    }
  }
}

// Images that cannot be decoded, among them one over the pixel limit, count in the audit
// and are blanked whole under a box: afterwards the audit finds two solid 8 × 8 images.
TEST(ImageRedaction, UndecodableImagesAreBlankedAndCountedByTheAudit) {
  PdfBuilder b;
  b.add_page();
  add_image_xobject(b, 0, QRectF(100, 100, 100, 100),
                    "<< /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode >>",
                    "not a jpeg");
  add_image_xobject(b, 0, QRectF(300, 100, 200, 100),
                    "<< /Width 20000 /Height 10000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>",
                    deflate(std::string(1000, '\x80')));
  QTemporaryDir dir;
  Document doc = Document::open(b.save(dir.filePath("in.pdf")));
  Page page = doc[0];
  EXPECT_EQ(collect_page_images(page.pikepdf_page()).undecodable, 2);

  page.add_redaction(Rect(120, 792 - 150, 140, 792 - 130), {0, 0, 1});
  page.add_redaction(Rect(350, 792 - 150, 360, 792 - 140), {1, 0, 0});
  WarningLog log;
  EXPECT_EQ(page.apply_redactions(true).size(), 2u);
  EXPECT_EQ(log.messages().count("Image under a redaction rect could not be decoded; blanking the entire image to "
                                 "avoid leaking its pixels"),
            2);

  const PageImages after = collect_page_images(page.pikepdf_page());
  EXPECT_EQ(after.undecodable, 0);
  ASSERT_EQ(after.images.size(), 2);
  const QRgb expected[] = {qRgb(0, 0, 255), qRgb(255, 0, 0)};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(after.images[i].size(), QSize(8, 8));
    const QRgb pixel = after.images[i].pixel(4, 4);
    EXPECT_NEAR(qRed(pixel), qRed(expected[i]), 8);
    EXPECT_NEAR(qBlue(pixel), qBlue(expected[i]), 8);
  }
}

}  // namespace
