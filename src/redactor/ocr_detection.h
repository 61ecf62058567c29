#pragma once

#include "pdf_backend/page.h"

#include <QList>
#include <QString>

#include <optional>

// Whether a page is to be read by OCR rather than through its text layer.
namespace redactor {

// A page with at least one and at most this many native words counts as sparse.
inline constexpr int SPARSE_TEXT_WORD_LIMIT = 8;

// True for a page that has raster images and either no text, or only a few words (a stamp
// or heading the scanner added) over an image covering most of the page. In order, cheap to
// costly: no image resources gives false (also when the probe fails); blank text gives true;
// 1 to SPARSE_TEXT_WORD_LIMIT words give the large-image probe's answer (true when the probe
// fails or the page has none); anything else gives false. Pass the page's text or words when
// they are at hand, so they are not read again. Errors of reading the text propagate.
bool should_use_ocr(const pdf_backend::Page& page, const std::optional<QString>& raw_text = std::nullopt,
                    const QList<pdf_backend::Word>* words = nullptr);

// What should_use_ocr asks of a page's images, read at once: for a run that decides from
// each page's text later, while it edits other pages, and must decide as it would have on
// the page as the file has it. A failed probe answers as should_use_ocr takes it.
struct ImageProbe {
  bool has_images = false;
  bool has_large_image = false;  // read only for a page with images
};
ImageProbe probe_images(const pdf_backend::Page& page);
// should_use_ocr's answer from a probe made before, the page's text and its word count.
bool should_use_ocr(const ImageProbe& probe, const QString& text, qsizetype word_count);

}  // namespace redactor
