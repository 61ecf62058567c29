#include "redactor/ocr_detection.h"

#include "redactor/tracing.h"
#include "textutil/text.h"

#include <exception>

namespace redactor {

namespace {

bool probe_large_image(const pdf_backend::Page& page) {
  try {
    return page.has_large_image();
  } catch (const std::exception&) {  // failed, or a page without the probe
    return true;
  }
}

}  // namespace

bool probe_images(const pdf_backend::Page& page) {
  try {
    return page.has_images();
  } catch (const std::exception&) {
    return false;
  }
}

bool should_use_ocr(const pdf_backend::Page& page, const std::optional<QString>& raw_text,
                    const QList<pdf_backend::Word>* words) {
  const trace span(u"ocr", u"should_use_ocr");

  // A page without raster images has nothing to recognise.
  if (!probe_images(page)) return false;

  const QString text = raw_text ? *raw_text : page.get_text();
  qsizetype word_count = 0;
  if (!textutil::strip(text).isEmpty()) {
    if (words != nullptr) {
      word_count = words->size();
    } else {
      try {
        word_count = page.get_text_words().size();
      } catch (const std::exception&) {
        word_count = 0;
      }
    }
  }
  return should_use_ocr(true, text, word_count, [&] { return probe_large_image(page); });
}

bool should_use_ocr(bool has_images, const QString& text, qsizetype word_count,
                    const std::function<bool()>& large_image) {
  if (!has_images) return false;
  if (textutil::strip(text).isEmpty()) return true;
  // A few native words (a stamp, a heading) over a full-page scan: the body is in the image.
  return word_count > 0 && word_count <= SPARSE_TEXT_WORD_LIMIT && large_image();
}

}  // namespace redactor
