#include "sablepage/_core/page.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "sablepage/text/miner_session.h"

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
  const long long degrees = static_cast<long long>(value);
  return static_cast<int>(((degrees % 360) + 360) % 360);
}

std::shared_ptr<MinerSession> Page::miner_session() const {
  if (!pdf_) throw std::runtime_error("Page has no parent PDF reference");
  check_open();
  return session_for(pdf_, source_path_, source_bytes_);
}

QString Page::to_string() const {
  return QStringLiteral("Page(%1, rect=%2)").arg(page_num_).arg(rect().to_string());
}

}  // namespace sablepage
