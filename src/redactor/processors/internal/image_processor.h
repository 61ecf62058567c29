#pragma once

#include "pdf_backend/page.h"
#include "redactor/processors/base.h"
#include "redactor/processors/regex_processor.h"

#include <QList>
#include <QString>

// PII in the pixels of raster images placed on a text page (a phone number in a banner).
namespace redactor {

// Has the backend recognise the text of every image placed on the page (an image that
// cannot be decoded where the page drawn at `ocr_dpi` shows it) and runs the regex detector
// over each image's text and words. Candidates are the regex detector's with source
// and origin "image", so that redaction burns the region out of the image's pixels.
//
// Nothing is recognised on OCR pages (their text already came from OCR), with
// `regex_detection` off, or on pages without images. When the recognition fails the page's
// images stay unchecked: that is logged as a warning and kept as a failure of the call
// (last_failures()), and the call returns no candidates.
class ImagePIIProcessor : public DetectionProcessor {
 public:
  QList<RedactionCandidate> detect(const pdf_backend::Page& page, const PageContext& context) override;
  const QList<DetectorFailure>* last_failures() const override { return &last_failures_; }
  const QList<pdf_backend::PlacedImageText>* last_placed_images() const override {
    return placed_read_ ? &last_placed_ : nullptr;
  }
  QString name() const override { return QStringLiteral("ImagePIIProcessor"); }

 private:
  RegexProcessor regex_;
  QList<DetectorFailure> last_failures_;
  QList<pdf_backend::PlacedImageText> last_placed_;
  bool placed_read_ = false;
};

}  // namespace redactor
