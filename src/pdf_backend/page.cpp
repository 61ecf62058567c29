#include "pdf_backend/page.h"

#include <stdexcept>

namespace pdf_backend {

namespace {

[[noreturn]] void not_available() { throw std::logic_error("not available"); }

}  // namespace

Page::~Page() = default;

int Page::number() const { not_available(); }

QList<Rect> Page::search_for(const QString&, bool, const OCRTextPage*) const { not_available(); }

QList<Word> Page::get_text_words(const OCRTextPage*) const { not_available(); }

QString Page::get_text(const OCRTextPage*) const { not_available(); }

QString Page::get_textbox(const Rect&) const { not_available(); }

QList<Drawing> Page::get_drawings() const { not_available(); }

QList<WidgetRecord> Page::widgets() const { not_available(); }

QList<TextAnnotation> Page::text_annotations() const { not_available(); }

bool Page::has_images() const { not_available(); }

QList<PlacedImageText> Page::ocr_placed_images(const QString&) const { not_available(); }

}  // namespace pdf_backend
