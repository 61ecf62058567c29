#include "redactor/ocr_detection.h"

#include "redactor/tracing.h"
#include "textutil/text.h"

#include <exception>

namespace redactor {

bool should_use_ocr(const pdf_backend::Page& page, const std::optional<QString>& raw_text,
                    const QList<pdf_backend::Word>* words) {
  const trace span(u"ocr", u"should_use_ocr");

  // A page without raster images has nothing to recognise.
  try {
    if (!page.has_images()) return false;
  } catch (const std::exception&) {
    return false;
  }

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

  // A few native words (a stamp, a heading) over a full-page scan: the body is in the image.
  if (word_count > 0 && word_count <= SPARSE_TEXT_WORD_LIMIT) {
    try {
      return page.has_large_image();
    } catch (const std::exception&) {  // failed, or a page without the probe
      return true;
    }
  }
  return false;
}

}  // namespace redactor
