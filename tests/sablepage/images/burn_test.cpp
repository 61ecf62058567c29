// Burning redaction rectangles into one placed image, and blanking an image that cannot be
// decoded.

#include "image_fixtures.h"

#include "sablepage/images/codec.h"
#include "sablepage/redaction/internal/image_redaction.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <qpdf/Buffer.hh>

#include <string>

namespace {

using namespace sablepage;
using namespace image_fixtures;
using namespace std::string_literals;

// Components are scaled by 255 and cut to whole numbers: 0.5 gives 127 and 0.503 gives 128. For
// Format_Mono their sum decides, 381 still being black and 384 white. Pure red in grey is 0.299 *
// 255, cut to 76. ARGB32 gets an opaque 255 as its fourth value, after red, green and blue.
TEST(BurnColour, PixelValueFollowsTheImageFormat) {
  struct Case {
    RgbColor color;
    QImage::Format format;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{0.5, 0.5, 0.5}, QImage::Format_Grayscale8, {126}},
      {{1.0, 0.0, 0.0}, QImage::Format_Grayscale8, {76}},
      {{1.0, 1.0, 1.0}, QImage::Format_Grayscale8, {255}},
      {{0.0, 0.0, 0.0}, QImage::Format_Grayscale8, {0}},
      {{0.5, 0.5, 0.5}, QImage::Format_Mono, {0}},          // 127 * 3 = 381
      {{0.503, 0.503, 0.503}, QImage::Format_Mono, {1}},    // 128 * 3 = 384
      {{0.2, 0.4, 0.6}, QImage::Format_ARGB32, {51, 102, 153, 255}},
      {{0.2, 0.4, 0.6}, QImage::Format_RGB888, {51, 102, 153}},
  };
  for (const Case& c : cases) EXPECT_EQ(color_to_pixel(c.color, c.format), c.expected) << c.format;
}

class Burning : public ::testing::Test {
 protected:
  // emptyPDF must run before a test makes its first object, as a fresh QPDF has no document to put
  // it in.
  Burning() { pdf.emptyPDF(); }

  // The data is stored as it is, so it must already be encoded the way /Filter in `dict` says.
  QPDFObjectHandle image(const std::string& dict, const std::string& data) {
    return pdf.makeIndirectObject(new_image_stream(pdf, dict, data));
  }
  // The 256 × 128 pattern image, Flate-encoded RGB.
  QPDFObjectHandle pattern() {
    return image("<< /Width 256 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>",
                 deflate(rgb_pattern(256, 128).toStdString()));
  }
  // Gives the stored bytes before any filter is applied, so a re-encoded stream shows up even if
  // its pixels stayed the same.
  static std::string raw(QPDFObjectHandle stream) {
    const std::shared_ptr<Buffer> data = stream.getRawStreamData();
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
  }

  QPDF pdf;
};

// Placed at page x 16..144, y 32..96.
constexpr Matrix6 PLACED{128, 0, 0, 64, 16, 32};

// PLACED maps 256 × 128 pixels onto 128 × 64 points, two pixels per point, with pixel rows counted
// down from y 96. The first rectangle thus starts at x (48 - 16) * 2 = 64 and y (96 - 64) * 2 =
// 64, and ends at x (80 - 16) * 2 = 128 and y (96 - 48) * 2 = 96.
TEST_F(Burning, RectanglesAreBurntInOrderAndTheRestStays) {
  QPDFObjectHandle xobject = pattern();
  // Pixel boxes: (64, 64, 128, 96) black, then (96, 80, 160, 112) red over part of it.
  redact_image_xobject(xobject, PLACED, {{48, 48, 80, 64}, {64, 40, 96, 56}}, {{0, 0, 0}, {1, 0, 0}});
  const QImage burnt = decode_image_xobject(xobject).convertToFormat(QImage::Format_RGB888);
  EXPECT_EQ(xobject.getDict().getKey("/Filter").unparse(), "/DCTDecode");
  // The result is a JPEG, which is lossy, so colours are compared with a tolerance of 8 per
  // channel.
  auto near = [&](int x, int y, QRgb expected) {
    const QRgb got = burnt.pixel(x, y);
    return std::abs(qRed(got) - qRed(expected)) <= 8 && std::abs(qGreen(got) - qGreen(expected)) <= 8 &&
           std::abs(qBlue(got) - qBlue(expected)) <= 8;
  };
  EXPECT_TRUE(near(64, 64, qRgb(0, 0, 0)));
  EXPECT_TRUE(near(70, 70, qRgb(0, 0, 0)));
  EXPECT_TRUE(near(100, 90, qRgb(255, 0, 0)));   // the later rectangle lies on top
  EXPECT_TRUE(near(150, 100, qRgb(255, 0, 0)));
  const QImage original = rgb_image(rgb_pattern(256, 128), 256, 128);
  // The area given here spans both boxes with a few pixels to spare, since JPEG loss can spread a
  // little past their edges. Everything around it must match the original closely.
  EXPECT_LT(mean_abs_diff(burnt, original, QRect(QPoint(60, 60), QPoint(164, 116))), 1.0);
}

TEST_F(Burning, APlacementUnderNoRectangleIsNotReencoded) {
  QPDFObjectHandle xobject = pattern();
  const std::string before = raw(xobject);
  // The first rectangle meets the placement only in the corner point (144, 32), which covers no
  // area; the second lies far off. Neither may cause a lossy re-encoding.
  redact_image_xobject(xobject, PLACED, {{144, 0, 200, 32}, {300, 300, 400, 400}}, {{0, 0, 0}, {0, 0, 0}});
  redact_image_xobject(xobject, PLACED, {}, {});
  EXPECT_EQ(raw(xobject), before);
  EXPECT_EQ(xobject.getDict().getKey("/Filter").unparse(), "/FlateDecode");
}

TEST_F(Burning, AnUndecodableImageIsBlankedInTheFirstColour) {
  // Static because a message handler is a plain function pointer and its lambda can capture
  // nothing. It outlives the test, hence the clear before use.
  static QStringList messages;
  messages.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg) messages << text;
      });
  QPDFObjectHandle xobject = image(
      "<< /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /SMask 3 0 R >>",
      "not a jpeg");
  redact_image_xobject(xobject, PLACED, {{48, 48, 80, 64}, {20, 40, 30, 50}}, {{0, 0, 1}, {1, 0, 0}});
  // Restored before the assertions, as a failing ASSERT returns at once and would leave the
  // handler installed for later tests.
  qInstallMessageHandler(previous);

  // Both rectangles lie on the image, yet it is blanked once and warned about once.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0],
            "Image under a redaction rect could not be decoded; blanking the entire image to avoid leaking its pixels");
  const QImage blank = decode_image_xobject(xobject);
  // The 64 × 64 image is replaced by a small 8 × 8 one, which the placement stretches over the
  // same area. A soft mask left behind would still be applied to it.
  EXPECT_EQ(blank.size(), QSize(8, 8));
  EXPECT_FALSE(xobject.getDict().hasKey("/SMask"));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_TRUE(qBlue(blank.pixel(x, y)) > 240 && qRed(blank.pixel(x, y)) < 15);
  }
}

// The burnt image is stored as RGB or grey JPEG without /Decode: the pixels outside the box
// must keep the colours the PDF showed, and the box must have the rectangle's colour.
TEST_F(Burning, ConvertedImagesKeepTheirLookAndTakeTheBoxColour) {
  struct Case {
    const char* name;
    std::string dict;
    std::string samples;  // one value repeated over 16 × 16 pixels
    QRgb shown;           // how the PDF shows a pixel of it
  };
  // Full cyan and full magenta are expected as the RGB values of the CMYK conversion. The inverted
  // grey sample 0x20 is 32 and shows as 255 - 32 = 223.
  const Case cases[] = {
      {"CMYK", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", "\xff\x00\x00\x00"s, qRgb(0, 173, 239)},
      {"IndexedCMYK", "/ColorSpace [/Indexed /DeviceCMYK 0 <00ff0000>] /BitsPerComponent 8", "\x00"s,
       qRgb(236, 0, 140)},
      {"InvertedGray", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", "\x20"s, qRgb(223, 223, 223)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    // Each of the 256 pixels gets one whole sample group, which is four bytes for CMYK and one
    // byte for the other two.
    for (int i = 0; i < 256; ++i) data += c.samples;
    QPDFObjectHandle xobject = image("<< /Width 16 /Height 16 " + c.dict + " >>", data);
    // Page 0..16 each way; the rectangle covers the left half.
    redact_image_xobject(xobject, {16, 0, 0, 16, 0, 0}, {{0, 0, 8, 16}}, {{1, 0, 0}});
    // A /Decode left in place would invert pixels that were already converted to what the page
    // shows.
    EXPECT_FALSE(xobject.getDict().hasKey("/Decode"));
    const QImage burnt = decode_image_xobject(xobject).convertToFormat(QImage::Format_RGB888);
    // Columns 2 and 13 lie well inside their halves; the edge is at column 8, where JPEG loss
    // could blur the two colours.
    const QRgb inside = burnt.pixel(2, 8), outside = burnt.pixel(13, 8);
    // A grey image stays grey, so the red box can only appear as its brightness, 76 in every
    // channel.
    const bool gray = c.dict.find("DeviceGray") != std::string::npos;
    EXPECT_NEAR(qRed(inside), gray ? 76 : 255, 6);
    EXPECT_NEAR(qGreen(inside), gray ? 76 : 0, 6);
    EXPECT_NEAR(qRed(outside), qRed(c.shown), 6);
    EXPECT_NEAR(qGreen(outside), qGreen(c.shown), 6);
    EXPECT_NEAR(qBlue(outside), qBlue(c.shown), 6);
  }
}

}  // namespace
