// The page object itself: its box and rotation. The members that read text, OCR, render,
// forms or redact are defined with the code that does that work.

#include "sablepage/_core/page.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"

#include <cmath>
#include <stdexcept>

namespace sablepage {

Page::Page(QPDFObjectHandle page, int page_num, PdfPtr pdf, std::optional<QString> source_path,
           std::optional<QByteArray> source_bytes)
    : page_(std::move(page)),
      page_num_(page_num),
      pdf_(std::move(pdf)),
      source_path_(std::move(source_path)),
      source_bytes_(std::move(source_bytes)) {}

void Page::check_open() const {
  if (pdf_ && pdf_->is_closed()) throw SablepageError("Document is closed");
}

Rect Page::rect() const {
  check_open();
  std::optional<QPDFObjectHandle> box = inherited_page_attribute(page_, "/MediaBox");
  std::optional<Box4> values = box ? read_box(*box) : std::nullopt;
  if (!values) {
    // A page without a usable MediaBox is shown as US Letter, as viewers do.
    return Rect(0, 0, 612, 792);
  }
  return Rect(values->x0, values->y0, values->x1, values->y1);
}

int Page::rotation() const {
  check_open();
  std::optional<QPDFObjectHandle> rotate = inherited_page_attribute(page_, "/Rotate");
  if (!rotate) return 0;
  if (!rotate->isNumber()) throw std::runtime_error("/Rotate is not a number");
  const double value = rotate->getNumericValue();
  if (!std::isfinite(value)) throw std::runtime_error("/Rotate is not a finite number");
  // Whole turns drop out before the cast, so a huge value cannot overflow it.
  const long long degrees = static_cast<long long>(std::fmod(std::trunc(value), 360.0));
  return static_cast<int>(((degrees % 360) + 360) % 360);
}

QString Page::to_string() const {
  return QStringLiteral("Page(%1, rect=%2)").arg(page_num_).arg(rect().to_string());
}

}  // namespace sablepage
