// Page members: the OCR text box, the OCR text page and the OCR of placed images.

#include "sablepage/_core/page.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/ocr/image_ocr.h"
#include "sablepage/text/ocr/ocr.h"

namespace sablepage {

// Serves the OCR results of one page. A text box is looked up in ocr_text_box_cache_ by language
// and resolution, and TesseractOCR::extract runs only on a miss; when it throws, nothing is
// inserted, so the next call tries again. keep_ocr_text_box stores a ready result under the same
// key, where later calls find it.
TextBox Page::ocr_text_box(const QString& ocr_language, int dpi) const {
  const QPair<QString, int> key(ocr_language, dpi);
  if (const auto it = ocr_text_box_cache_.constFind(key); it != ocr_text_box_cache_.cend()) return *it;
  return *ocr_text_box_cache_.insert(key, TesseractOCR::extract(*this, ocr_language, dpi));
}

void Page::keep_ocr_text_box(const QString& ocr_language, int dpi, TextBox text_box) const {
  const QPair<QString, int> key(ocr_language, dpi);
  // Dropped along with the text box it was stored beside, so that no index under this key outlives
  // the replaced words.
  ocr_text_index_cache_.remove(key);
  ocr_text_box_cache_.insert(key, std::move(text_box));
}

OCRTextPage Page::get_textpage_ocr(int dpi, const QString& ocr_language, bool /*full*/) const {
  return OCRTextPage(extract_text_box(TextSource{true, ocr_language, dpi}), ocr_language, dpi);
}

PlacedImagesReading Page::read_placed_images(const QString& ocr_language, int render_dpi) const {
  // The lookup ignores render_dpi: a prefetched reading is returned whatever resolution was asked
  // for.
  if (std::optional<QList<PlacedImageText>> prefetched = peek_image_ocr(pdf_.get(), page_num_, ocr_language)) {
    return PlacedImagesReading{std::move(*prefetched), std::nullopt};
  }
  return sablepage::read_placed_images(*this, ocr_language, render_dpi);
}

QList<PlacedImageText> Page::ocr_placed_images(const QString& ocr_language, int render_dpi) const {
  return read_placed_images(ocr_language, render_dpi).texts;
}

}  // namespace sablepage
