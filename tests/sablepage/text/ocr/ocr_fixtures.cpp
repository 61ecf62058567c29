/*
 * Builds the inputs of the OCR tests and controls what surrounds a recognition. Text is set as a
 * small PDF and rasterised by pdftoppm, and the picture can then be placed on a page or measured
 * by its dark pixels. The classes at the end change process-wide state, namely the message
 * handler, the Tesseract settings and PATH, and put the earlier value back when destroyed. They
 * therefore have to be destroyed in the reverse order of their creation, as locals of a test are.
 */
#include "ocr_fixtures.h"

#include "support/processes.h"

#include <QFile>
#include <QProcess>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ocrtest {

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) throw std::runtime_error("cannot write");
  // The file is closed as the function returns, so its content is written out before the caller
  // opens the path.
  return path;
}

QImage solid(QColor color, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

QImage pdftoppm_gray(const QByteArray& pdf, int dpi) {
  QProcess process;
  // The PDF goes in through standard input, and with no output name given the picture of page 1
  // comes back on standard output.
  process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"),
                                             QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                             QStringLiteral("1"), QStringLiteral("-")});
  process.write(pdf);
  // The end of the input has to be signalled, or pdftoppm would go on waiting for more.
  process.closeWriteChannel();
  if (!testsupport::wait_for_end(process, std::chrono::minutes(2)) || process.exitCode() != 0) {
    throw std::runtime_error("pdftoppm failed");
  }
  QImage image;
  if (!image.loadFromData(process.readAllStandardOutput(), "PGM")) throw std::runtime_error("pdftoppm gave no image");
  // One byte per pixel is what ink_bounds relies on when it indexes a row by x.
  return image.convertToFormat(QImage::Format_Grayscale8);
}

QByteArray text_pdf(const QString& text, double x, double y, double size, double width, double height) {
  testsupport::PdfBuilder builder;
  testsupport::PageOptions options;
  options.width = width;
  options.height = height;
  const int page = builder.add_page(options);
  builder.add_text(page, x, y, text, size, QStringLiteral("Times-Roman"));
  return builder.bytes();
}

testsupport::PdfBuilder scan_builder(const QImage& image, std::optional<int> rotate) {
  testsupport::PdfBuilder builder;
  testsupport::PageOptions options;
  options.rotate = rotate;
  const int page = builder.add_page(options);
  // The image is stretched over 612 by 792 points whatever its own proportions are.
  builder.add_image(page, QRectF(0, 0, 612, 792), image.width(), image.height(), rgb_bytes(image));
  return builder;
}

std::optional<QRect> ink_bounds(const QImage& gray, const QRect& region) {
  // Clipping keeps the row access inside the image. A region wholly outside leaves nothing to scan
  // and gives nullopt.
  const QRect area = region.intersected(gray.rect());
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const uchar* row = gray.constScanLine(y);
    for (int x = area.left(); x <= area.right(); ++x) {
      // Ink is any pixel darker than the middle of the grey range.
      if (row[x] >= 128) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return std::nullopt;
  return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

std::optional<double> ink_distance(const QImage& raster, double px_per_pt, const sablepage::Rect& box) {
  // The search reaches 5 points beyond the box, so ink that sticks out of it is measured too. Ink
  // of a neighbour within that margin would count as well.
  const sablepage::Rect padded = box.pad(5, 5);
  const QRect region(QPoint(int(std::floor(padded.x0() * px_per_pt)), int(std::floor(padded.y0() * px_per_pt))),
                     QPoint(int(std::ceil(padded.x1() * px_per_pt)), int(std::ceil(padded.y1() * px_per_pt))));
  const std::optional<QRect> ink = ink_bounds(raster, region);
  if (!ink) return std::nullopt;
  // The right and bottom pixels are part of the ink, so one is added to reach their far edge. At 2
  // pixels per point, pixels 20 to 39 span 10 to 20 points.
  const double ink_x0 = ink->left() / px_per_pt, ink_x1 = (ink->right() + 1) / px_per_pt;
  const double ink_y0 = ink->top() / px_per_pt, ink_y1 = (ink->bottom() + 1) / px_per_pt;
  return std::max({std::abs(ink_x0 - box.x0()), std::abs(ink_x1 - box.x1()), std::abs(ink_y0 - box.y0()),
                   std::abs(ink_y1 - box.y1())});
}

namespace {
// Qt takes a plain function as message handler, which cannot carry state, so the filter and the
// count live here. Only one counter can be in use at a time.
QByteArray counted_category;
QString counted_prefix;
int counted = 0;
}  // namespace

WarningCounter::WarningCounter(const char* category, QString prefix) {
  counted_category = category;
  counted_prefix = std::move(prefix);
  counted = 0;
  // Messages are not passed on to the previous handler while this one is installed.
  previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && QByteArray(context.category) == counted_category && message.startsWith(counted_prefix)) {
      ++counted;
    }
  });
}

WarningCounter::~WarningCounter() { qInstallMessageHandler(previous_); }

int WarningCounter::count() const { return counted; }

TesseractStandIn::TesseractStandIn(const QString& body, int timeout_ms) : previous_(sablepage::tesseract_settings()) {
  const QString path = dir_.filePath(QStringLiteral("tesseract-stand-in"));
  QFile script(path);
  if (!script.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the stand-in");
  script.write(("#!/bin/sh\n" + body + "\n").toUtf8());
  // The script must be written out and closed before it is run, since a file still open for
  // writing may be refused for execution.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  sablepage::configure_tesseract({path, timeout_ms});
}

// The settings are restored before the members go, so they no longer name the script when its
// directory is removed.
TesseractStandIn::~TesseractStandIn() { sablepage::configure_tesseract(previous_); }

QString TesseractStandIn::counting_body(const QString& count_file) {
  // Each start adds one line to the file. exec then replaces the shell, so output and exit code
  // are those of the real program, and the quoted "$@" keeps every argument whole.
  return QStringLiteral("echo run >> '%1'\nexec tesseract \"$@\"").arg(count_file);
}

CountingTesseract::CountingTesseract() : stand_in_(TesseractStandIn::counting_body(count_dir_.filePath("runs"))) {}

int CountingTesseract::runs() const {
  QFile file(count_dir_.filePath("runs"));
  // The file appears with the first run, so a missing file means none.
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return int(file.readAll().count('\n'));
}

// The old value is saved before PATH is pointed at an empty directory. pdftoppm is then out of
// reach too, so pictures have to be made beforehand.
EmptySearchPath::EmptySearchPath() : previous_(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(empty_.path())); }

EmptySearchPath::~EmptySearchPath() { qputenv("PATH", previous_); }

}  // namespace ocrtest
