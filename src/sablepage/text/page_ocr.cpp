// Page members: OCR text page and the OCR of placed images.

#include "sablepage/_core/page.h"
#include "sablepage/text/image_ocr.h"
#include "sablepage/text/miner_session.h"

namespace sablepage {

OCRTextPage Page::get_textpage_ocr(int dpi, const QString& language, bool /*full*/) const {
  return OCRTextPage(extract_text_box(TextSource{true, language, dpi}), language, dpi);
}

PlacedImagesReading Page::read_placed_images(const QString& language, int render_dpi) const {
  // The lookup takes document, page and language but not `render_dpi`, so a hit is returned
  // whatever resolution was asked, with the second member empty.
  if (std::optional<QList<PlacedImageText>> prefetched = peek_image_ocr(pdf_.get(), page_num_, language)) {
    return PlacedImagesReading{std::move(*prefetched), std::nullopt};
  }
  // Qualified, because the bare name would find this member function instead of the free one.
  return sablepage::read_placed_images(*this, language, render_dpi);
}

QList<PlacedImageText> Page::ocr_placed_images(const QString& language, int render_dpi) const {
  return read_placed_images(language, render_dpi).texts;
}

}  // namespace sablepage
