/*
 * Burns redaction rectangles into the pixels of images, both image XObjects and inline ones. Each
 * entry point first selects the rectangles that overlap the image's placement, then decodes,
 * paints the boxes and stores newly encoded data. Rectangles and colours are parallel lists, so
 * indices rather than rectangles are passed between the steps. When decoding fails, an XObject is
 * blanked as a whole, while an inline image yields no instruction.
 */
#include "sablepage/redaction/internal/image_redaction.h"

#include "sablepage/images/codec.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdint>

namespace sablepage {

namespace {

Q_LOGGING_CATEGORY(lcRedactor, "sablepage.redaction.redactor")

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Fills the box in a Format_Grayscale8 or Format_RGB888 image.
void fill_box(QImage& image, const PixelBox& box, const std::vector<int>& value) {
  const int channels = image.format() == QImage::Format_Grayscale8 ? 1 : 3;
  std::uint8_t pixel[3];
  for (int c = 0; c < channels; ++c) pixel[c] = clamp_byte(value.at(static_cast<std::size_t>(c)));
  // The box is half-open and is not clipped here, so it has to lie within the image: x0 = 2, x1 =
  // 5 paints columns 2, 3 and 4.
  for (int y = box.y0; y < box.y1; ++y) {
    std::uint8_t* row = image.scanLine(y);
    for (int x = box.x0; x < box.x1; ++x) std::copy_n(pixel, channels, row + x * channels);
  }
}

// The rectangles that overlap the placement of an image under `ctm`, by index.
std::vector<std::size_t> rects_over(const Matrix6& ctm, const std::vector<std::array<double, 4>>& redact_rects_pdf) {
  // The test uses the bounding box on the page, which for a rotated image is larger than the
  // image, so a selected rectangle may still miss every pixel.
  const auto [bx0, by0, bx1, by1] = ctm_to_page_bbox(ctm);
  std::vector<std::size_t> overlapping;
  for (std::size_t i = 0; i < redact_rects_pdf.size(); ++i) {
    const auto& [x0, y0, x1, y1] = redact_rects_pdf[i];
    if (rects_overlap(bx0, by0, bx1, by1, x0, y0, x1, y1)) overlapping.push_back(i);
  }
  return overlapping;
}

// `image` (decoded) with the `overlapping` rectangles burnt in, grey or RGB.
QImage burnt(QImage image, const Matrix6& ctm, const std::vector<std::size_t>& overlapping,
             const std::vector<std::array<double, 4>>& redact_rects_pdf, const std::vector<RgbColor>& colors) {
  // Burnt in the colours the image shows: anything but grey becomes RGB first.
  if (image.format() != QImage::Format_Grayscale8 && image.format() != QImage::Format_RGB888) {
    image = image.convertToFormat(QImage::Format_RGB888);
  }
  // Boxes are painted in list order, so where two rectangles overlap the later colour wins.
  for (std::size_t i : overlapping) {
    const std::optional<PixelBox> box = page_rect_to_image_pixels(redact_rects_pdf[i], ctm, image.width(), image.height());
    if (!box) continue;
    fill_box(image, *box, color_to_pixel(colors.at(i), image.format()));
  }
  return image;
}

}  // namespace

// Components are scaled by 255 and truncated, so 0.5 gives 127. Pure red becomes grey 76 (0.299 *
// 255 = 76.245), and mid grey in a one-bit format gives 0, as 3 * 127 = 381 is below 384. Values
// outside 0 to 1 are not limited here; the callers in this file clamp the results to a byte.
std::vector<int> color_to_pixel(const RgbColor& color, QImage::Format format) {
  const int r = static_cast<int>(color[0] * 255), g = static_cast<int>(color[1] * 255),
            b = static_cast<int>(color[2] * 255);
  switch (format) {
    case QImage::Format_Grayscale8: return {static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b)};
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: return {r + g + b < 384 ? 0 : 1};
    default: break;
  }
  if (QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha) return {r, g, b, 255};
  return {r, g, b};
}

void blank_image_xobject(QPDFObjectHandle xobject, const RgbColor& color) {
  // Eight by eight pixels are enough for a uniform colour: PDF stretches an image over the unit
  // square of its matrix, so the pixel count does not alter its place or size on the page.
  QImage blank(8, 8, QImage::Format_RGB888);
  const std::vector<int> value = color_to_pixel(color, blank.format());
  blank.fill(qRgb(clamp_byte(value[0]), clamp_byte(value[1]), clamp_byte(value[2])));
  replace_xobject_image(xobject, blank);
}

// Returns true only when the whole image was blanked; false covers both an untouched image and one
// with boxes burnt in. The change is made through the object handle, so it shows wherever else the
// same XObject is drawn.
bool redact_image_xobject(QPDFObjectHandle xobject, const Matrix6& ctm,
                          const std::vector<std::array<double, 4>>& redact_rects_pdf,
                          const std::vector<RgbColor>& colors) {
  const std::vector<std::size_t> overlapping = rects_over(ctm, redact_rects_pdf);
  if (overlapping.empty()) return false;

  std::optional<QImage> decoded = extract_pil_image(xobject);
  if (!decoded) {
    qCWarning(lcRedactor)
        << "Image under a redaction rect could not be decoded; blanking the entire image to avoid leaking its pixels";
    // A single fill has to stand for all overlapping rectangles, so the colour of the first one is
    // used.
    blank_image_xobject(xobject, colors.at(overlapping.front()));
    return true;
  }
  replace_xobject_image(xobject, burnt(std::move(*decoded), ctm, overlapping, redact_rects_pdf, colors));
  return false;
}

// Returns the instruction unchanged when no rectangle overlaps, a rebuilt one after burning, and
// nullopt when an overlapped image gives no pixels, so a caller can tell that case from an
// untouched image.
std::optional<ContentInstruction> redact_inline_image(const ContentInstruction& image, QPDFObjectHandle resources,
                                                      const Matrix6& ctm,
                                                      const std::vector<std::array<double, 4>>& redact_rects_pdf,
                                                      const std::vector<RgbColor>& colors) {
  const std::vector<std::size_t> overlapping = rects_over(ctm, redact_rects_pdf);
  if (overlapping.empty()) return image;
  QImage pixels;
  try {
    pixels = decode_inline_image(image, resources);
  } catch (const std::exception& e) {
    qCDebug(lcRedactor, "Could not decode inline image for redaction: %s", e.what());
    return std::nullopt;
  }
  if (pixels.isNull()) return std::nullopt;
  pixels = burnt(std::move(pixels), ctm, overlapping, redact_rects_pdf, colors);
  const bool grey = pixels.format() == QImage::Format_Grayscale8;
  const QByteArray jpeg = encode_jpeg(pixels, 95);
  // The dictionary is built from scratch as alternating keys and values, so no entry of the old
  // image survives to contradict the new data. Filters are listed in decoding order: hex first,
  // then JPEG.
  std::vector<QPDFObjectHandle> dictionary{
      QPDFObjectHandle::newName("/W"),   QPDFObjectHandle::newInteger(pixels.width()),
      QPDFObjectHandle::newName("/H"),   QPDFObjectHandle::newInteger(pixels.height()),
      QPDFObjectHandle::newName("/BPC"), QPDFObjectHandle::newInteger(8),
      QPDFObjectHandle::newName("/CS"),  QPDFObjectHandle::newName(grey ? "/G" : "/RGB"),
      QPDFObjectHandle::newName("/F"),   QPDFObjectHandle::parse("[/AHx /DCT]")};
  // Hex keeps binary bytes out of the content stream, where they could be mistaken for the EI
  // operator that ends the image. Bytes FF D8 are written as "ffd8", and ">" marks the end of the
  // hex data.
  return ContentInstruction::inline_image(std::move(dictionary), (jpeg.toHex() + ">\n").toStdString());
}

}  // namespace sablepage
