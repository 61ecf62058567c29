/*
 * Turns the text recognised in a page's images into redaction candidates. One backend call reads
 * all the images; each image's text and words then go through the regex detector as if they were a
 * small OCR page of their own. The results of the last call stay in members, which the
 * orchestrator reads after detect() returns.
 */
#include "redactor/processors/internal/image_processor.h"

#include "redactor/tracing.h"
#include "sablepage/_core/failure_text.h"
#include "textutil/as_read.h"
#include "textutil/text.h"

#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcImageProcessor, "redactor.processors.image_processor")

namespace redactor {

QList<RedactionCandidate> ImagePIIProcessor::detect(const pdf_backend::Page& page, const PageContext& context) {
  // Cleared before the early returns, so a skipped page never reports the previous page's images
  // or failures.
  last_failures_ = {};
  last_placed_ = {};
  placed_read_ = false;
  if (context.is_ocr_page || !context.read_placed_images || !context.config.regex_detection) return {};

  QList<pdf_backend::PlacedImageText> placed;
  QString error;
  try {
    // Inside the try, so that a throw here is also recorded as a failure of the page.
    if (!context.has_images(page)) return {};
    const trace_block span(u"ocr_placed_images", u"ocr", {{"page", page.number()}});
    placed = page.ocr_placed_images(context.config.ocr_language, context.config.ocr_dpi);
  } catch (const std::exception& e) {
    error = sablepage::plain_reason(e);
  } catch (...) {
    error = QStringLiteral("unknown error");
  }
  if (!error.isNull()) {
    const int page_number = page.number();
    qCWarning(lcImageProcessor,
              "Could not OCR embedded images on page %d; PII inside images was not checked (the post-redaction "
              "audit still reads them): %s",
              page_number, qUtf8Printable(error));
    last_failures_.append(DetectorFailure{name(), page_number, error});
    return {};
  }

  last_placed_ = placed;
  // Set only after a successful read: last_placed_images() then gives a list, even an empty one,
  // instead of null.
  placed_read_ = true;
  const trace_block span(u"image_pii_processor", u"detect", {{"page", page.number()}});
  QList<RedactionCandidate> out;
  for (const pdf_backend::PlacedImageText& image : placed) {
    if (textutil::strip(image.text).isEmpty()) continue;
    // As an OCR page, matches are boxed from image.words, not by searching the page's text.
    const PageContext image_context{.text = textutil::as_read(image.text),
                                    .words = image.words,
                                    .is_ocr_page = true,
                                    .textpage = nullptr,
                                    .enabled_types = context.enabled_types,
                                    .config = context.config};
    for (RedactionCandidate c : regex_.detect(page, image_context)) {
      c.source = QStringLiteral("image");
      c.origin = QStringLiteral("image");
      out.append(std::move(c));
    }
  }
  return out;
}

}  // namespace redactor
