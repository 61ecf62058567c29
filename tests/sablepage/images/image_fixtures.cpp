/*
 * Builds PDF pages with hand-made image XObjects and measures what became of the pixels. One half
 * writes: it produces known RGB bytes, compresses them, and lists and draws an image on a page of
 * a PdfBuilder. The other half reads back through pdfimages, pdftoppm and tesseract, each run on a
 * temporary directory that lasts for one call, with a failing tool reported as an exception.
 * Comparisons go through one grey conversion, so images of different pixel formats can be measured
 * against each other.
 */
#include "image_fixtures.h"

#include "support/corpus.h"

#include <QDir>
#include <QFile>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace image_fixtures {

// Paths are relative to the corpus root. The bound is repeated in the header's declaration, so a
// new entry changes both.
const char* const CORPUS_IMAGE_FILES[9] = {"007-imagemagick-images/imagemagick-ASCII85Decode.pdf",
                                           "007-imagemagick-images/imagemagick-CCITTFaxDecode.pdf",
                                           "007-imagemagick-images/imagemagick-images.pdf",
                                           "007-imagemagick-images/imagemagick-lzw.pdf",
                                           "018-base64-image/base64image.pdf",
                                           "019-grayscale-image/grayscale-image.pdf",
                                           "023-cmyk-image/cmyk-image.pdf",
                                           "003-pdflatex-image/pdflatex-image.pdf",
                                           "008-reportlab-inline-image/inline-image.pdf"};

// The resource name comes from the object number, so an image drawn on two pages has the same name
// on both. The image must be an indirect object: direct ones all report number 0 and would share
// one name.
void draw_image_xobject(PdfBuilder& builder, int page, const QRectF& placement, QPDFObjectHandle image) {
  QPDFObjectHandle resources = builder.page_resources(page);
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    builder.page_dict(page).replaceKey("/Resources", resources);
  }
  if (!resources.getKey("/XObject").isDictionary()) resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  // The handle refers to the dictionary inside the resources, so adding a key here changes the
  // page itself.
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  const std::string name = "/ImX" + std::to_string(image.getObjectID());
  xobjects.replaceKey(name, image);
  // The q/Q pair keeps this matrix from affecting content added later. A placement of (300, 100,
  // 200, 100) becomes "200 0 0 100 300 100 cm", with y as the bottom edge.
  builder.add_raw_content(page, QStringLiteral("q %1 0 0 %2 %3 %4 cm %5 Do Q\n")
                                    .arg(placement.width())
                                    .arg(placement.height())
                                    .arg(placement.x())
                                    .arg(placement.y())
                                    .arg(QString::fromStdString(name))
                                    .toLatin1());
}

// The data has to be encoded already as the dictionary's /Filter says, for instance with deflate()
// for /FlateDecode.
QPDFObjectHandle add_image_xobject(PdfBuilder& builder, int page, const QRectF& placement, const std::string& dict,
                                   const std::string& data) {
  QPDFObjectHandle image = builder.qpdf().makeIndirectObject(new_image_stream(builder.qpdf(), dict, data));
  draw_image_xobject(builder, page, placement, image);
  return image;
}

std::string deflate(const std::string& data) {
  std::string out;
  Pl_String sink("deflated", nullptr, out);
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Flushes what the compressor still holds; without it the stream would be cut short.
  flate.finish();
  return out;
}

// Red rises from 40 to 200 across, green from 60 to 200 downwards, and blue falls from 180 to 80
// along the diagonal. The max() calls avoid a division by zero for a side of one pixel.
QByteArray rgb_pattern(int width, int height) {
  QByteArray rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb.append(static_cast<char>(40 + 160 * x / std::max(width - 1, 1)));
      rgb.append(static_cast<char>(60 + 140 * y / std::max(height - 1, 1)));
      rgb.append(static_cast<char>(180 - 100 * (x + y) / std::max(width + height - 2, 1)));
    }
  }
  return rgb;
}

QImage rgb_image(const QByteArray& rgb, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  // Copied row by row because QImage pads each scan line to a multiple of four bytes: a row 5
  // pixels wide has 15 bytes of data but takes 16.
  for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), rgb.constData() + y * width * 3, width * 3);
  return image;
}

QList<QImage> pdfimages(const QString& path, int page) {
  QTemporaryDir dir;
  const QString number = QString::number(page + 1);
  int code = 0;
  testsupport::run_tool("pdfimages", {"-png", "-f", number, "-l", number, path, dir.filePath("img")}, &code);
  if (code != 0) throw std::runtime_error("pdfimages failed");
  QList<QImage> images;
  // Sorting by name restores the order of extraction, since pdfimages numbers its files with
  // leading zeros. The images are loaded before the directory is deleted.
  for (const QString& name : QDir(dir.path()).entryList({"img-*.png"}, QDir::Files, QDir::Name)) {
    images << QImage(dir.filePath(name));
  }
  return images;
}

namespace {

// Grey levels from RGB, the same way for every source format.
std::vector<int> luma(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(rgb.width()) * rgb.height());
  for (int y = 0; y < rgb.height(); ++y) {
    const uchar* p = rgb.constScanLine(y);
    // The weights add up to 1000, so white stays 255; the division truncates, so (51, 102, 153)
    // gives 92565 / 1000 = 92.
    for (int x = 0; x < rgb.width(); ++x, p += 3) out.push_back((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000);
  }
  return out;
}

}  // namespace

double mean_gray(const QImage& image, QRect region) {
  const std::vector<int> gray = luma(image);
  if (region.isEmpty()) region = image.rect();
  double sum = 0;
  // QRect's bottom() and right() are the last row and column inside, hence <=. The region is not
  // clipped, so it must lie within the image.
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) sum += gray[static_cast<std::size_t>(y) * image.width() + x];
  }
  return sum / (static_cast<double>(region.width()) * region.height());
}

double mean_abs_diff(const QImage& a, const QImage& b, QRect hole) {
  if (a.size() != b.size()) throw std::invalid_argument("images differ in size");
  const std::vector<int> ga = luma(a), gb = luma(b);
  double sum = 0;
  long count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      // Pixels in the hole count neither in the sum nor in the divisor, so its size does not
      // dilute the mean. The default hole is empty and contains no point.
      if (hole.contains(x, y)) continue;
      const std::size_t i = static_cast<std::size_t>(y) * a.width() + x;
      sum += std::abs(ga[i] - gb[i]);
      ++count;
    }
  }
  return count ? sum / count : 0.0;
}

QStringList ocr_words(const QImage& image) {
  QTemporaryDir dir;
  const QString png = dir.filePath("ocr.png");
  if (!image.save(png)) throw std::runtime_error("cannot write the OCR input");
  int code = 0;
  const QByteArray text = testsupport::run_tool("tesseract", {png, "stdout"}, &code);
  if (code != 0) throw std::runtime_error("tesseract failed");
  QStringList words;
  QString word;
  // The added space ends a word that runs up to the end of the text. Anything but A-Z and 0-9
  // separates words, so "IT'S" gives IT and S.
  for (const QChar c : QString::fromUtf8(text).toUpper() + QLatin1Char(' ')) {
    if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
      word += c;
    } else if (!word.isEmpty()) {
      words << word;
      word.clear();
    }
  }
  return words;
}

QImage render_page(const QString& path, int page, int dpi) {
  QTemporaryDir dir;
  const QString number = QString::number(page + 1);
  int code = 0;
  // With -singlefile the output is named page.png, without a page number, so the name read below
  // is fixed.
  testsupport::run_tool("pdftoppm", {"-png", "-r", QString::number(dpi), "-f", number, "-l", number, "-singlefile",
                                     path, dir.filePath("page")},
                        &code);
  if (code != 0) throw std::runtime_error("pdftoppm failed");
  return QImage(dir.filePath("page.png")).convertToFormat(QImage::Format_RGB888);
}

}  // namespace image_fixtures
