#pragma once

#include "pdf_backend/page.h"

#include <QList>
#include <QString>

#include <functional>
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

// Whether the page has raster images, should_use_ocr's first question (false when the probe
// fails): for a run that asks it of every page before it edits any, so that it decides as
// it would have on the page as the file has it.
bool probe_images(const pdf_backend::Page& page);
// should_use_ocr's rule on what was read of the page elsewhere: whether it has raster
// images, its text and its word count; `large_image` is asked only for a sparse page.
bool should_use_ocr(bool has_images, const QString& text, qsizetype word_count,
                    const std::function<bool()>& large_image);

}  // namespace redactor
