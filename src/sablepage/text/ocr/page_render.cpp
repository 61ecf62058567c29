// Page members: rendering and derotation.

#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/render.h"

#include <QLoggingCategory>
#include <QTransform>

#include <algorithm>
#include <cmath>

// Turns a page into pixels and gives the matrix that undoes its /Rotate. Both render methods draw
// through render_page_to_image, which shows the page as displayed. render_pixmap fits that drawing
// to a target size and packs it as RGB bytes, and it answers most failures with a white page,
// while render lets them propagate.
Q_LOGGING_CATEGORY(lcPageRender, "sablepage._core.page")

namespace sablepage {

QImage Page::render(int dpi, std::optional<int> rotation) const {
  QImage image = render_page_to_image(*this, dpi);
  // Added to the page's own /Rotate, which the drawing already shows; positive angles turn
  // clockwise.
  if (rotation && *rotation != 0) image = image.transformed(QTransform().rotate(*rotation));
  return image;
}

PixmapData Page::render_pixmap(double sx, double sy, const std::function<bool()>& abandoned) const {
  const Rect box = rect();
  const int turn = rotation();
  // rect() has the sides of the unturned page, so a quarter turn swaps them: a 612 x 792 page
  // turned by 90 is shown 792 wide.
  const bool quarter_turn = turn == 90 || turn == 270;
  const double page_w = quarter_turn ? box.height() : box.width();
  const double page_h = quarter_turn ? box.width() : box.height();

  double scale_x = std::abs(sx);
  double scale_y = std::abs(sy);
  auto target = [&](double scale, double extent) { return std::max(1.0, std::trunc(scale * extent)); };
  if (target(scale_x, page_w) * target(scale_y, page_h) > double(MAX_RENDER_PIXELS)) {
    // A little under the limit: the renderer rounds each side up, the target rounds down.
    const double shrink =
        0.999 * std::sqrt(double(MAX_RENDER_PIXELS) / (target(scale_x, page_w) * target(scale_y, page_h)));
    qCWarning(lcPageRender).nospace() << "Page " << page_num_ << " at scale " << sx << " x " << sy
                                      << " exceeds the render limit; drawing it at " << shrink
                                      << " of that size";
    scale_x *= shrink;
    scale_y *= shrink;
  }
  const int target_w = static_cast<int>(target(scale_x, page_w));
  const int target_h = static_cast<int>(target(scale_y, page_h));
  // One resolution serves both axes, taken from the larger scale: 1.5 x 1.0 draws at 108 dpi, and
  // the resampling below narrows the other side.
  const int dpi = std::max(1, static_cast<int>(std::trunc(72.0 * std::max(scale_x, scale_y))));

  QImage image;
  try {
    image = render_page_to_image(*this, dpi, abandoned);
  } catch (const RenderAbandonedError&) {
    throw;  // nobody wants the page: not even a blank one
  } catch (const std::exception& e) {
    qCWarning(lcPageRender).nospace() << "Could not render page " << page_num_ << " (" << e.what()
                                      << "); showing a blank page";
  }
  if (image.isNull()) {
    image = QImage(target_w, target_h, QImage::Format_RGB888);
    image.fill(Qt::white);
  }
  // A side one pixel off is rounding and is kept unsampled, so the returned size, not the target,
  // is the one to rely on.
  if (std::abs(image.width() - target_w) > 1 || std::abs(image.height() - target_h) > 1) {
    image = image.scaled(target_w, target_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  image = image.convertToFormat(QImage::Format_RGB888);

  // Rows of exactly width x 3 bytes: QImage pads each row to four bytes.
  const int row_bytes = image.width() * 3;
  QByteArray samples;
  samples.reserve(qsizetype(row_bytes) * image.height());
  for (int y = 0; y < image.height(); ++y) samples.append(reinterpret_cast<const char*>(image.constScanLine(y)), row_bytes);
  return PixmapData{std::move(samples), image.width(), image.height(), row_bytes, false};
}

std::array<double, 6> Page::derotation_matrix() const {
  const int turn = rotation();
  if (turn != 90 && turn != 180 && turn != 270) return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  const Rect box = rect();
  const double w = box.width();
  const double h = box.height();
  switch (turn) {
    case 90:
      // Maps (x, y) to (y, h - x): with h = 800, the displayed corner (0, 0) lands on (0, 800),
      // the unturned page's bottom left.
      return {0.0, -1.0, 1.0, 0.0, 0.0, h};
    case 180:
      return {-1.0, 0.0, 0.0, -1.0, w, h};
    default:
      return {0.0, 1.0, -1.0, 0.0, w, 0.0};
  }
}

}  // namespace sablepage
