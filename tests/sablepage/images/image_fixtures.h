#pragma once

// Fixtures of the image tests: image XObjects with any dictionary and data, images with
// known pixels, and looking at images from outside (pdfimages, tesseract).

#include "support/pdf_builder.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace image_fixtures {

using testsupport::PdfBuilder;

using testsupport::new_image_stream;

// The same, listed as /ImX<n> in the page's resources and drawn into `placement` (user
// space x, y, w, h) with "q w 0 0 h x y cm /ImX<n> Do Q". Returns the stream.
QPDFObjectHandle add_image_xobject(PdfBuilder& builder, int page, const QRectF& placement, const std::string& dict,
                                   const std::string& data);
// Draws an existing image XObject on `page` as well.
void draw_image_xobject(PdfBuilder& builder, int page, const QRectF& placement, QPDFObjectHandle image);

// Real producers' files (under the corpus) whose every page draws one image: ASCII85, CCITT
// fax, LZW, Flate, RunLength and DCT with ICC profiles (ImageMagick), a soft-masked RGB
// image, an indexed grey and an indexed CMYK image, a JPEG and an inline image.
extern const char* const CORPUS_IMAGE_FILES[9];

// Flate data of `data`.
std::string deflate(const std::string& data);

// Width × height RGB bytes (rows top to bottom) of smooth, distinct colours.
QByteArray rgb_pattern(int width, int height);
QImage rgb_image(const QByteArray& rgb, int width, int height);

// The images of page `page` (from 0) as `pdfimages -png` writes them, in its order.
QList<QImage> pdfimages(const QString& path, int page);

// Mean of the grey levels in `region` of `image` (the whole image when empty).
double mean_gray(const QImage& image, QRect region = {});
// Mean absolute difference of the grey levels of two images of one size, outside `hole`.
double mean_abs_diff(const QImage& a, const QImage& b, QRect hole = {});

// The words that tesseract reads in `image`, upper-cased.
QStringList ocr_words(const QImage& image);

// Page rendered by pdftoppm at `dpi`, in colour.
QImage render_page(const QString& path, int page, int dpi);

}  // namespace image_fixtures
