#pragma once

#include "sablepage/content/instructions.h"
#include "sablepage/images/color.h"

#include <QByteArray>
#include <QImage>

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <string>

// Raster images of a PDF as editable pixels, and back.
//
// Decoding reads image XObjects and inline images in every encoding a PDF writer commonly
// uses: Flate, LZW, RunLength, ASCII85 and ASCIIHex through qpdf's filters, DCT (JPEG)
// through qpdf's JPEG decoder, JPEG 2000 through openjpeg, CCITT fax through libtiff and
// JBIG2 through jbig2dec; 1 to 16 bits per component; the colour spaces of ImageColorSpace.
// A decoded image is always Format_Grayscale8 or Format_RGB888 and shows what the PDF
// paints: /Decode is applied, CMYK and palette images are converted, a stencil mask
// (/ImageMask) comes out black where it paints and white elsewhere, and an image's soft
// mask, stencil mask or colour-key mask is composited on white. A CMYK JPEG with an Adobe
// marker is read inverted, as Adobe's tools write it.
//
// Decoding is bounded: an image of more than MAX_IMAGE_PIXELS pixels, or whose decoded
// samples would take more than MAX_IMAGE_BYTES, is refused like a damaged one, before
// anything large is allocated.
//
// Every image written back is a JPEG of quality 95 (no lossless path): an 8-bit grey JPEG
// for grey images, else RGB, with full-resolution colour (no chroma subsampling), so that
// the edges of a burnt box stay sharp.
namespace sablepage {

// About 179 megapixels: larger images count as undecodable.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 178'956'970;
// The largest decoded sample data (4 bytes per pixel at the pixel limit).
inline constexpr std::int64_t MAX_IMAGE_BYTES = 4 * MAX_IMAGE_PIXELS;

// What in the decoding parameters of an image's filters (/DecodeParms, or /DP of an inline
// image) is beyond what any decoder accepts, as "/Key value" (a row of more than 16777216
// samples, no colour component, an unknown predictor); absent when they are in range.
// Such an image is refused unread, and a page drawing one is not rendered: decoders would
// allocate or loop on them for minutes.
std::optional<std::string> out_of_range_decode_parms(QPDFObjectHandle dict);

// The entries of an inline image instruction as written (abbreviated or not), those whose
// key is not a name left out.
QPDFObjectHandle inline_image_entries(const ContentInstruction& image);

// Decodes an image XObject with its masks. Throws ImageDecodeError when it cannot (errors
// of qpdf and the decoders are turned into it).
QImage decode_image_xobject(QPDFObjectHandle xobject);

// Decodes an inline image instruction; named colour spaces are looked up in `resources`.
// Throws ImageDecodeError when it cannot.
QImage decode_inline_image(const ContentInstruction& image, QPDFObjectHandle resources);

// The image XObject as an editable image; absent (with a debug line on
// "sablepage.redaction.redactor") when it cannot be decoded.
std::optional<QImage> extract_pil_image(QPDFObjectHandle xobject);

// The JPEG that a stream whose last filter is /DCTDecode holds: its raw data with the
// general-purpose filters before /DCTDecode undone (as a decoder receives it). Absent for
// a stream with any other last filter, or another image codec before it. Throws
// ImageDecodeError when those filters fail or their output exceeds MAX_IMAGE_BYTES.
std::optional<QByteArray> jpeg_of_stream(QPDFObjectHandle stream);
// The same for an inline image instruction (abbreviated filter names too).
std::optional<QByteArray> jpeg_of_inline_image(const ContentInstruction& image);

// JPEG bytes of `image` at `quality`; grey for Format_Grayscale8, else RGB (alpha dropped,
// one-bit images as grey).
QByteArray encode_jpeg(const QImage& image, int quality = 95);

// Overwrites the image XObject in place with `image`, as a JPEG of quality 95: the stream
// data (declared /DCTDecode), /Width, /Height, /BitsPerComponent 8 and /ColorSpace
// (/DeviceGray for a grey image, else /DeviceRGB); /SMask, /Mask, /DecodeParms, /Decode,
// /ImageMask and /Alternates are removed, every other entry stays. The object keeps its
// number, so every placement on every page shows the new pixels. The encoding runs on
// threads of its own and the call returns before it ends: whatever reads the stream data
// next (a later decoding, writing the document) waits for it, and an encoding that failed
// throws there. An empty image throws here, the XObject untouched.
void replace_xobject_image(QPDFObjectHandle xobject, const QImage& image);

}  // namespace sablepage
