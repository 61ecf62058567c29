/*
 * Answers for a page with no document behind it, so that a subclass overrides just the operations
 * it needs. Operations that must produce a result or make an edit throw, while those that only
 * manage caches or pending work do nothing. The batch and deferred redaction calls run through the
 * virtual single-step ones, so overriding those is enough to make them work.
 */
#include "pdf_backend/page.h"

#include <stdexcept>

namespace pdf_backend {

namespace {

// Being noreturn lets the methods with a result call this without a return statement.
[[noreturn]] void not_available() { throw std::logic_error("not available"); }

}  // namespace

Page::~Page() = default;

int Page::number() const { not_available(); }

Rect Page::rect() const { not_available(); }

int Page::rotation() const { not_available(); }

Matrix Page::derotation_matrix() const { not_available(); }

Pixmap Page::get_pixmap(const std::optional<Matrix>&, const std::function<bool()>&) const { not_available(); }

QList<Rect> Page::search_for(const QString&, bool, const OCRTextPage*) const { not_available(); }

void Page::release_search_index() const {}

QList<Word> Page::get_text_words(const OCRTextPage*) const { not_available(); }

QString Page::get_text(const OCRTextPage*) const { not_available(); }

void Page::keep_opened_text(const std::optional<QString>&) const {}
std::shared_ptr<const void> Page::take_kept_text() const { return nullptr; }

QString Page::get_textbox(const Rect&) const { not_available(); }

std::shared_ptr<const OCRTextPage> Page::get_textpage_ocr(int, const QString&, bool) const { not_available(); }
std::shared_ptr<const OCRTextPage> Page::adopt_textpage_ocr(const OCRTextPage&) const { not_available(); }

QList<Drawing> Page::get_drawings() const { not_available(); }

bool Page::has_images() const { not_available(); }

bool Page::has_large_image(double) const { not_available(); }

EmbeddedImages Page::embedded_images() const { not_available(); }
// Declared never to throw, so it gives an empty list instead.
QStringList Page::unread_content(bool) const { return {}; }
QStringList Page::unclosed_marked_content() const { return {}; }

QList<PlacedImageText> Page::ocr_placed_images(const QString&, int) const { not_available(); }

QList<WidgetRecord> Page::widgets() const { not_available(); }

QList<TextAnnotation> Page::text_annotations() const { not_available(); }

int Page::delete_annotations(const QSet<int>&) { not_available(); }

void Page::add_redact_annot(const Rect&, const Color&) { not_available(); }

void Page::add_redact_annots(const QList<QueuedRedaction>& boxes) {
  // An empty list throws nothing even here; a throw partway leaves the earlier boxes queued and
  // skips the rest.
  for (const QueuedRedaction& box : boxes) add_redact_annot(box.rect, box.fill);
}

void Page::apply_redactions(int, int) { not_available(); }

std::shared_ptr<PendingContent> Page::apply_redactions_later(int images) {
  // Virtual call, with `graphics` taking the default declared in Page; a failure propagates before
  // the null that reports the work as done.
  apply_redactions(images);
  return nullptr;
}

// Nothing can be pending, since apply_redactions_later above hands back no work.
void Page::finish_redactions() {}

void Page::draw_rect_overlay(const Rect&, const Color&) { not_available(); }

void Page::draw_rects_overlay(const QList<Rect>&, const Color&) { not_available(); }

void Page::draw_replacement_text(const Rect&, const QString&, const Color&) { not_available(); }

}  // namespace pdf_backend
