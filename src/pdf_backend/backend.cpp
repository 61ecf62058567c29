#include "pdf_backend/backend.h"

#include "sablepage/text/ocr/ocr.h"
#include "sablepage/workers/pool.h"
#include "textutil/text.h"

#include <mutex>
#include <stdexcept>

namespace pdf_backend {

namespace {

std::mutex name_mutex;

// The selected name; PDF_BACKEND is read at the first use in the process.
QString& backend_name() {
  static QString name = qEnvironmentVariableIsSet("PDF_BACKEND") ? qEnvironmentVariable("PDF_BACKEND")
                                                                  : QString::fromLatin1(DEFAULT_BACKEND);
  return name;
}

}  // namespace

void set_backend(const QString& name) {
  if (name != QLatin1String(DEFAULT_BACKEND)) {
    throw std::invalid_argument(
        QStringLiteral("Unknown backend: %1 (expected '%2')").arg(textutil::repr(name), QLatin1String(DEFAULT_BACKEND)).toStdString());
  }
  std::lock_guard lock(name_mutex);
  backend_name() = name;
}

QString get_backend() {
  std::lock_guard lock(name_mutex);
  return backend_name();
}

bool is_ocr_textpage(const OCRTextPage* textpage) { return textpage != nullptr; }

QString ocr_image_text(const QImage& image, const QString& ocr_language) {
  // The resolution the program is told, as for placed images: the image is not resampled.
  constexpr int TOLD_DPI = 300;
  return sablepage::read_image_words(image, ocr_language, TOLD_DPI).text();
}

void end_idle_workers() { sablepage::workers::end_idle_workers(); }

}  // namespace pdf_backend
