#pragma once

#include "sablepage/_core/annotation.h"
#include "sablepage/content/instructions.h"
#include "sablepage/images/geometry.h"

#include <QImage>

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <optional>
#include <vector>

// Burning redaction rectangles into the pixels of image XObjects and inline images.
//
// Rectangles are (x0, y0, x1, y1) in user space of the page, with a parallel list of
// colours. An image XObject is shared by every placement of it: burning one placement
// rewrites the object, so every page that draws it shows the burnt pixels.
namespace sablepage {

// Burns every rectangle that overlaps the placement of `xobject` under `ctm` into the
// image's pixels (the later rectangle on top where they cross) and stores the image back
// as a JPEG. Pixel boxes round outwards, so no partial pixel under a rectangle survives.
// A placement under no rectangle (touching an edge does not count) is left untouched, not
// even re-encoded. An image that cannot be decoded is replaced whole by a solid 8×8 image
// of the first overlapping rectangle's colour, with a warning on
// "sablepage.redaction.redactor"; only then is the result true. Other failures (encoding,
// colours missing for a rectangle) propagate; images already rewritten stay rewritten.
bool redact_image_xobject(QPDFObjectHandle xobject, const Matrix6& ctm,
                          const std::vector<std::array<double, 4>>& redact_rects_pdf,
                          const std::vector<RgbColor>& colors);

// The inline image `image` (an instruction of a stream whose resources are `resources`)
// drawn under `ctm`, with every rectangle that overlaps its placement burnt into its
// pixels as redact_image_xobject burns them: a new inline image instruction holding the
// burnt pixels as a JPEG of quality 95 written in hexadecimal (/F [/AHx /DCT]), so that no
// "EI" can occur in its data. Its dictionary holds only /W, /H, /BPC 8 and /CS (/G for a
// grey image, else /RGB): masks and /Decode are applied to the pixels. Absent when the
// image cannot be decoded (the caller drops it). A placement under no rectangle gives the
// instruction unchanged. Encoding failures propagate.
std::optional<ContentInstruction> redact_inline_image(const ContentInstruction& image, QPDFObjectHandle resources,
                                                      const Matrix6& ctm,
                                                      const std::vector<std::array<double, 4>>& redact_rects_pdf,
                                                      const std::vector<RgbColor>& colors);

// Replaces the image XObject by a solid 8×8 image of `color`: every placement then shows
// the colour over the image's whole area, and nothing of the former pixels remains.
void blank_image_xobject(QPDFObjectHandle xobject, const RgbColor& color);

// The pixel value of `color` (components × 255, truncated) for an image of `format`:
// one grey value for Format_Grayscale8 (0.299 r + 0.587 g + 0.114 b, truncated), one bit
// for the one-bit formats (0 when r + g + b < 384), RGB plus 255 for formats with alpha,
// RGB for everything else.
std::vector<int> color_to_pixel(const RgbColor& color, QImage::Format format);

}  // namespace sablepage
