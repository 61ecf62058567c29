#pragma once

// Fixtures of the OCR and rendering tests: scanned pages made from rendered text, rasters
// from pdftoppm (a renderer independent of ours), and stand-ins for the OCR program.

#include "sablepage/_core/rect.h"
#include "sablepage/text/ocr/ocr.h"
#include "support/pdf_builder.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace ocrtest {

// Writes `bytes` to `name` in `dir`; the file's path.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

// An image of one colour.
QImage solid(QColor color, int w = 8, int h = 8);

// Page 1 of `pdf` drawn by pdftoppm at `dpi`, in grey (annotations hidden unless asked).
QImage pdftoppm_gray(const QByteArray& pdf, int dpi);

// The pixels of `image` as tightly packed RGB rows, for PdfBuilder::add_image.
using testsupport::rgb_bytes;

// A one-page text document with `text` in Times-Roman at `size` points, its baseline
// starting at (x, y) (user space), on a page of `width` x `height` points.
QByteArray text_pdf(const QString& text, double x, double y, double size, double width = 612, double height = 792);

// A scanned page: `image` stretched over the whole MediaBox of a 612 x 792 page.
testsupport::PdfBuilder scan_builder(const QImage& image, std::optional<int> rotate = std::nullopt);

// The bounding box, in pixels, of the dark pixels (below 128) of `gray` inside `region`.
std::optional<QRect> ink_bounds(const QImage& gray, const QRect& region);

// The largest distance between an edge of `box` (points) and the same edge of the ink that
// `raster` (grey, `px_per_pt` pixels per point, same frame) shows within 5 points of it;
// absent when there is no ink there.
std::optional<double> ink_distance(const QImage& raster, double px_per_pt, const sablepage::Rect& box);

// Counts the warnings of logging category `category` whose text starts with `prefix`
// while it lives. One at a time.
class WarningCounter {
 public:
  WarningCounter(const char* category, QString prefix);
  ~WarningCounter();
  int count() const;

 private:
  QtMessageHandler previous_;
};

// Puts a stand-in in place of the OCR program for the life of the object, then restores
// the previous settings.
class TesseractStandIn {
 public:
  // A shell script with `body` (after "#!/bin/sh"); `timeout_ms` as given.
  explicit TesseractStandIn(const QString& body, int timeout_ms = 300'000);
  // The real program, counting its runs.
  static QString counting_body(const QString& count_file);
  ~TesseractStandIn();

  QString dir() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  sablepage::TesseractSettings previous_;
};

// The real OCR program behind a wrapper that counts its runs.
class CountingTesseract {
 public:
  CountingTesseract();
  int runs() const;

 private:
  QTemporaryDir count_dir_;
  TesseractStandIn stand_in_;
};

// Hides every program from this process's search path for the life of the object.
class EmptySearchPath {
 public:
  EmptySearchPath();
  ~EmptySearchPath();

 private:
  QTemporaryDir empty_;
  QByteArray previous_;
};

}  // namespace ocrtest
