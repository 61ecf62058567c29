// Decoding image XObjects and inline images into pixels, and writing pixels back as JPEG.

#include "image_fixtures.h"

#include "sablepage/content/instructions.h"
#include "sablepage/images/codec.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>

#include <string>
#include <vector>

namespace {

using namespace sablepage;
using namespace image_fixtures;
using namespace std::string_literals;

// The pixels of a decoded image: one grey byte or three RGB bytes each, row by row.
std::vector<int> pixels(const QImage& image) {
  std::vector<int> out;
  // Images that are not Grayscale8 are read as three bytes per pixel, so a 32-bit format must be
  // converted before it is passed in.
  const int channels = image.format() == QImage::Format_Grayscale8 ? 1 : 3;
  for (int y = 0; y < image.height(); ++y) {
    // Each row is fetched through constScanLine because QImage pads rows to four bytes, so they
    // need not follow each other directly.
    for (int x = 0; x < image.width() * channels; ++x) out.push_back(image.constScanLine(y)[x]);
  }
  return out;
}

class Codec : public ::testing::Test {
 protected:
  // emptyPDF must come first: the streams and indirect objects below are all created inside `pdf`,
  // which also has to outlive their handles.
  Codec() { pdf.emptyPDF(); }
  // "@" in `dict` stands for a reference to a stream made of `extra_dict` and `extra_data`.
  QPDFObjectHandle image(std::string dict, const std::string& data, const std::string& extra_dict = {},
                         const std::string& extra_data = {}) {
    // With an extra stream, `dict` must contain an "@": find would otherwise give npos and replace
    // would throw std::out_of_range. Only the first "@" is replaced.
    if (!extra_dict.empty()) {
      QPDFObjectHandle extra = QPDFObjectHandle::newStream(&pdf, extra_data);
      QPDFObjectHandle extra_entries = QPDFObjectHandle::parse(&pdf, extra_dict);
      // The entries are added one by one to the dictionary that newStream made, so what it already
      // holds there is kept.
      for (const std::string& key : extra_entries.getKeys()) extra.getDict().replaceKey(key, extra_entries.getKey(key));
      // The stream has to be indirect before its object number can be written into the text of
      // `dict`, where it becomes a reference such as "5 0 R".
      extra = pdf.makeIndirectObject(extra);
      dict.replace(dict.find('@'), 1, std::to_string(extra.getObjectID()) + " 0 R");
    }
    return pdf.makeIndirectObject(new_image_stream(pdf, dict, data));
  }
  QPDF pdf;
};

// One image of a single row with the pixel values it must decode to. For RGB results `expected`
// holds three numbers per pixel, so its length is not always `width`.
struct DecodeCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
  // letters and digits.
  const char* name;
  std::string dict;  // after "/Width <n> /Height 1"
  std::string data;
  int width;
  std::vector<int> expected;
  std::string extra_dict = {}, extra_data = {};
};

// Codec already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class Decoding : public Codec, public ::testing::WithParamInterface<DecodeCase> {};

// Case data with zero bytes needs the s suffix on its literal. Without it the string would end at
// the first zero and the case would quietly test short data instead.
TEST_P(Decoding, ShowsThePixelsThePdfPaints) {
  const DecodeCase& c = GetParam();
  const QPDFObjectHandle xobject =
      image("<< /Width " + std::to_string(c.width) + " /Height 1 " + c.dict + " >>", c.data, c.extra_dict, c.extra_data);
  EXPECT_EQ(pixels(decode_image_xobject(xobject)), c.expected);
}

const std::string GRAY8 = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";

// Samples are scaled to 0..255: the two-bit byte 0x1b holds 0, 1, 2, 3, times 85 gives 0, 85, 170,
// 255. In the stitched tint 0x80 is 128 / 255 = 0.502, just inside the second function, which
// gives 0.498 or 127. The PNG row starts with filter 1, which adds the left neighbour: 0, 0x40,
// 0x80, 0xff. Missing samples read as 0, but missing soft mask samples as opaque. A stencil mask
// paints black where its bit is 0, and /Decode [1 0] turns that round.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decoding,
    ::testing::Values(
        DecodeCase{"Gray8", GRAY8, "\x00\x40\x80\xff"s, 4, {0, 64, 128, 255}},
        DecodeCase{"Gray1", "/ColorSpace /DeviceGray /BitsPerComponent 1", "\xa0", 4, {255, 0, 255, 0}},
        DecodeCase{"Gray2", "/ColorSpace /DeviceGray /BitsPerComponent 2", "\x1b", 4, {0, 85, 170, 255}},
        DecodeCase{"Gray4", "/ColorSpace /DeviceGray /BitsPerComponent 4", "\x5a", 2, {85, 170}},
        DecodeCase{"Gray16", "/ColorSpace /DeviceGray /BitsPerComponent 16", "\x80\x00\xff\xff"s, 2, {128, 255}},
        DecodeCase{"DecodeArrayInverts", GRAY8 + "/Decode [1 0]", "\x00\xff"s, 2, {255, 0}},
        DecodeCase{"ShortDataLeavesZeros", GRAY8, "\x10", 4, {16, 0, 0, 0}},
        DecodeCase{"RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 8", "\xff\x00\x00\x00\x80\xff"s, 2,
                   {255, 0, 0, 0, 128, 255}},
        DecodeCase{"CalRGB", "/ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8",
                   "\x10\x20\x30"s, 1, {16, 32, 48}},
        DecodeCase{"CMYKBecomesRGB", "/ColorSpace /DeviceCMYK /BitsPerComponent 8",
                   "\x00\x00\x00\x00\xff\x00\x00\x00\x00\x00\x00\xff"s, 3, {255, 255, 255, 0, 173, 239, 35, 31, 32}},
        DecodeCase{"IndexedRGB", "/ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] /BitsPerComponent 8",
                   "\x00\x01"s, 2, {255, 0, 0, 0, 255, 0}},
        DecodeCase{"IndexedCMYKOneBit", "/ColorSpace [/Indexed /DeviceCMYK 1 <00000000ff000000>] /BitsPerComponent 1",
                   "\x40", 2, {255, 255, 255, 0, 173, 239}},
        DecodeCase{"IndexedGrayStaysGray", "/ColorSpace [/Indexed /DeviceGray 1 <00ff>] /BitsPerComponent 8",
                   "\x01\x00"s, 2, {255, 0}},
        DecodeCase{"ICCBasedByComponentCount", "/ColorSpace [/ICCBased @] /BitsPerComponent 8", "\x30\x60"s, 2,
                   {48, 96}, "<< /N 1 >>", "profile"},
        DecodeCase{"SeparationThroughExponentialTint",
                   "/ColorSpace [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
                   "/C1 [1 0 0 0] /N 1 >>] /BitsPerComponent 8",
                   "\x00\xff"s, 2, {255, 255, 255, 0, 173, 239}},
        DecodeCase{"SeparationThroughSampledTint", "/ColorSpace [/Separation /Ink /DeviceGray @] /BitsPerComponent 8",
                   "\x00\xff"s, 2, {255, 0},
                   "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", "\xff\x00"s},
        DecodeCase{"SeparationThroughStitchedTint",
                   "/ColorSpace [/Separation /Ink /DeviceGray << /FunctionType 3 /Domain [0 1] /Bounds [0.5] "
                   "/Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0.5] /N 1 >> "
                   "<< /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0] /N 1 >>] >>] /BitsPerComponent 8",
                   "\x00\x80\xff"s, 3, {255, 127, 0}},
        DecodeCase{"StencilMaskPaintsZeros", "/ImageMask true", "\x50", 4, {0, 255, 0, 255}},
        DecodeCase{"StencilMaskWithDecodePaintsOnes", "/ImageMask true /Decode [1 0]", "\x50", 4, {255, 0, 255, 0}},
        DecodeCase{"TruncatedSoftMaskLeavesTheRestOpaque", GRAY8 + "/SMask @", "\x00\x00\x00\x00"s, 4, {255, 0, 0, 0},
                   "<< /Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "\x00"s},
        // End-of-line code, white run 0, black run 8: one black row, /EndOfLine not set.
        DecodeCase{"FaxWithUndeclaredEndOfLineCodes",
                   "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                   "/DecodeParms << /K 0 /Columns 8 /Rows 1 >>",
                   "\x00\x13\x51\x40"s, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
        DecodeCase{"ColourKeyMaskShowsWhite", GRAY8 + "/Mask [0 10]", "\x05\x80"s, 2, {255, 128}},
        DecodeCase{"ASCIIHex", GRAY8 + "/Filter /ASCIIHexDecode", "0040 80ff>", 4, {0, 64, 128, 255}},
        DecodeCase{"RunLength", GRAY8 + "/Filter /RunLengthDecode", "\x03\x00\x40\x80\xff\x80"s, 4, {0, 64, 128, 255}},
        DecodeCase{"Flate", GRAY8 + "/Filter /FlateDecode", deflate("\x00\x40\x80\xff"s), 4, {0, 64, 128, 255}},
        DecodeCase{"FlateWithPngPredictor",
                   GRAY8 + "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 /Columns 4 >>",
                   deflate("\x01\x00\x40\x40\x7f"s), 4, {0, 64, 128, 255}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Both pixels are black. The mask value 0 lets the white ground show through and gives 255, the
// value 255 keeps the black and gives 0.
TEST_F(Codec, SoftMaskIsCompositedOnWhite) {
  QPDFObjectHandle mask = pdf.makeIndirectObject(new_image_stream(pdf, "<< /Width 2 /Height 1 " + GRAY8 + ">>", "\x00\xff"s));
  QPDFObjectHandle xobject = image("<< /Width 2 /Height 1 " + GRAY8 + ">>", "\x00\x00"s);
  xobject.getDict().replaceKey("/SMask", mask);
  // The outer parentheses keep the macro from taking the comma in the braces as the start of
  // another argument.
  EXPECT_EQ(pixels(decode_image_xobject(xobject)), (std::vector<int>{255, 0}));
}

struct FailureCase {
  const char* name;
  std::string dict;
  std::string data;
};

class Undecodable : public Codec, public ::testing::WithParamInterface<FailureCase> {};

// The same failure is seen through two entry points: decode_image_xobject throws, while
// extract_pil_image reports it as an empty optional.
TEST_P(Undecodable, IsRefusedWithImageDecodeError) {
  const FailureCase& c = GetParam();
  const QPDFObjectHandle xobject = image(c.dict, c.data);
  EXPECT_THROW(decode_image_xobject(xobject), ImageDecodeError);
  EXPECT_FALSE(extract_pil_image(xobject).has_value());
}

// These are refused as a whole, unlike data that merely ends early, which decodes with zeros for
// the rest. The last case asks for 20000 * 10000 = 200 million pixels and has a single byte of
// data, so the size in the dictionary alone must be enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Undecodable,
    ::testing::Values(
        FailureCase{"UnknownFilter", "<< /Width 1 /Height 1 " + GRAY8 + "/Filter /FooDecode >>", "x"},
        FailureCase{"LabColourSpace", "<< /Width 1 /Height 1 /ColorSpace [/Lab << /WhitePoint [1 1 1] >>] "
                                      "/BitsPerComponent 8 >>", "xyz"},
        FailureCase{"PostScriptTint", "<< /Width 1 /Height 1 /ColorSpace [/Separation /I /DeviceGray "
                                      "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>] /BitsPerComponent 8 >>", "x"},
        FailureCase{"OddBitDepth", "<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 3 >>", "x"},
        FailureCase{"NoColourSpace", "<< /Width 1 /Height 1 /BitsPerComponent 8 >>", "x"},
        FailureCase{"DamagedJpeg", "<< /Width 8 /Height 8 " + GRAY8 + "/Filter /DCTDecode >>", "not a jpeg"},
        // Beyond the pixel limit: refused before anything is allocated for it.
        FailureCase{"TooManyPixels", "<< /Width 20000 /Height 10000 " + GRAY8 + ">>", "x"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Inline images may use short keys and names, such as /W for /Width and /AHx for /ASCIIHexDecode.
// A colour space name that is not a device space is looked up in the resources passed in, where
// the palette may be abbreviated as well.
TEST_F(Codec, InlineImageAbbreviationsAndNamedColourSpaces) {
  const ContentInstructions content = parse_content_bytes(
      "BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx ID ff000000ff00> EI\n"
      "BI /W 2 /H 1 /CS /Pal /BPC 8 ID \x01\x00 EI\n"s);
  // The second image's data holds a raw zero byte, which must neither end the parse nor split the
  // instruction. The s suffix covers the whole joined literal and keeps that byte in.
  ASSERT_EQ(content.size(), 2u);
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /ColorSpace << /Pal [/I /G 1 <00ff>] >> >>");
  EXPECT_EQ(pixels(decode_inline_image(content[0], resources)), (std::vector<int>{255, 0, 0, 0, 255, 0}));
  // The palette <00ff> maps index 1 to 255 and index 0 to 0, so the bytes 01 00 come out as white,
  // then black.
  EXPECT_EQ(pixels(decode_inline_image(content[1], resources)), (std::vector<int>{255, 0}));
  // The same instruction fails without its resources: /Pal then names nothing, and guessing a
  // colour space would show wrong colours.
  EXPECT_THROW(decode_inline_image(content[1], QPDFObjectHandle::newDictionary()), ImageDecodeError);
}

// The target starts as a 1 × 1 grey image, so the size and the colour space read back can only
// come from the replacement. Grey must return as grey and colour as colour; the pixels may differ
// by less than 1 on average because JPEG is lossy.
TEST_F(Codec, JpegRoundTripKeepsThePixels) {
  const QImage original = rgb_image(rgb_pattern(64, 48), 64, 48);
  for (const QImage& source : {original, original.convertToFormat(QImage::Format_Grayscale8)}) {
    QPDFObjectHandle xobject = image("<< /Width 1 /Height 1 " + GRAY8 + ">>", "\x00"s);
    replace_xobject_image(xobject, source);
    const QImage decoded = decode_image_xobject(xobject);
    EXPECT_EQ(decoded.format(), source.format());
    EXPECT_LT(mean_abs_diff(decoded, source), 1.0);
  }
}

TEST_F(Codec, ReplacingWritesAPlainJpegAndDropsMasksAndDecoding) {
  QPDFObjectHandle mask = pdf.makeIndirectObject(new_image_stream(pdf, "<< /Width 1 /Height 1 " + GRAY8 + ">>", "\x00"s));
  // The old image carries entries that fit only its old data, among them a /Decode that would
  // invert the new JPEG and a colour key /Mask that would hide its black pixels. The 12 data bytes
  // are 4 pixels of 3 components each.
  QPDFObjectHandle xobject = image(
      "<< /Width 4 /Height 1 /ColorSpace [/ICCBased @] /BitsPerComponent 8 /Filter /FlateDecode "
      "/DecodeParms << /Predictor 1 >> /Decode [1 0 1 0 1 0] /Mask [0 0 0 0 0 0] /Alternates [] /Interpolate true >>",
      deflate("xxxxxxxxxxxx"), "<< /N 3 >>", "profile");
  xobject.getDict().replaceKey("/SMask", mask);
  // An ARGB32 source has a fourth channel, which must not reach the file: the result is plain
  // /DeviceRGB with 8 bits per component.
  const QImage argb = rgb_image(rgb_pattern(5, 3), 5, 3).convertToFormat(QImage::Format_ARGB32);
  replace_xobject_image(xobject, argb);
  QPDFObjectHandle dict = xobject.getDict();
  EXPECT_EQ(dict.getKey("/Filter").unparse(), "/DCTDecode");
  EXPECT_EQ(dict.getKey("/ColorSpace").unparse(), "/DeviceRGB");
  EXPECT_EQ(dict.getKey("/Width").getIntValue(), 5);
  EXPECT_EQ(dict.getKey("/Height").getIntValue(), 3);
  EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
  for (const char* gone : {"/SMask", "/Mask", "/DecodeParms", "/Decode", "/ImageMask", "/Alternates"}) {
    EXPECT_FALSE(dict.hasKey(gone)) << gone;
  }
  // /Interpolate says how to scale the image, not how to read its samples, so it still holds for
  // the new data and stays.
  EXPECT_TRUE(dict.hasKey("/Interpolate"));
  const std::shared_ptr<Buffer> raw = xobject.getRawStreamData();
  // The raw bytes are checked, not only the dictionary: ff d8 is the marker that every JPEG starts
  // with.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), 2), "\xff\xd8"s);

  QImage mono(8, 2, QImage::Format_Mono);
  mono.fill(1);
  // The second replacement works on the object the first one rewrote, so /DeviceRGB must give way
  // to /DeviceGray. The one-bit source is stored as grey.
  replace_xobject_image(xobject, mono);
  EXPECT_EQ(xobject.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
}

}  // namespace
