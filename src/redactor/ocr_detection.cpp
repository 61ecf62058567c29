#include "redactor/ocr_detection.h"

#include "redactor/tracing.h"
#include "textutil/text.h"

#include <exception>

namespace redactor {

namespace {

bool probe_has_images(const pdf_backend::Page& page) {
  try {
    return page.has_images();
  } catch (const std::exception&) {
    return false;
  }
}

bool probe_large_image(const pdf_backend::Page& page) {
  try {
    return page.has_large_image();
  } catch (const std::exception&) {  // failed, or a page without the probe
    return true;
  }
}

// A few native words (a stamp, a heading) over a full-page scan: the body is in the image.
bool is_sparse(qsizetype word_count) { return word_count > 0 && word_count <= SPARSE_TEXT_WORD_LIMIT; }

}  // namespace

bool should_use_ocr(const pdf_backend::Page& page, const std::optional<QString>& raw_text,
                    const QList<pdf_backend::Word>* words) {
  const trace span(u"ocr", u"should_use_ocr");

  // A page without raster images has nothing to recognise.
  if (!probe_has_images(page)) return false;

  const QString text = raw_text ? *raw_text : page.get_text();
  if (textutil::strip(text).isEmpty()) return true;

  qsizetype word_count = 0;
  if (words != nullptr) {
    word_count = words->size();
  } else {
    try {
      word_count = page.get_text_words().size();
    } catch (const std::exception&) {
      word_count = 0;
    }
  }
  return is_sparse(word_count) && probe_large_image(page);
}

ImageProbe probe_images(const pdf_backend::Page& page) {
  const bool images = probe_has_images(page);
  return ImageProbe{.has_images = images, .has_large_image = images && probe_large_image(page)};
}

bool should_use_ocr(const ImageProbe& probe, const QString& text, qsizetype word_count) {
  if (!probe.has_images) return false;
  if (textutil::strip(text).isEmpty()) return true;
  return is_sparse(word_count) && probe.has_large_image;
}

}  // namespace redactor
