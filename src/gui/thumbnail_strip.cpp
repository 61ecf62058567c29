/*
 * Holds the state of page cards and builds the rail they belong to, a fixed-width column around a
 * scroll area. The setters of a card only store values and request no repaint themselves. The
 * strip keeps its cards in page order, so a page number is also the index into buttons_, counted
 * from 0.
 */
#include "gui/thumbnail_strip.h"

#include "pdf_backend/spg_backend.h"

#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace gui {

ThumbnailButton::ThumbnailButton(int page_num, QWidget* parent) : QFrame(parent), page_num_(page_num) {}
void ThumbnailButton::set_active(bool active) { active_ = active; }
void ThumbnailButton::set_has_pii(bool has_pii) { has_pii_ = has_pii; }
void ThumbnailButton::set_pixmap(const QPixmap& pixmap, double w, double h) {
  pixmap_ = pixmap;
  page_w_pdf_ = w;
  page_h_pdf_ = h;
}
// Lets go of the image alone; the page size given to set_pixmap() stays.
void ThumbnailButton::drop_pixmap() { pixmap_.reset(); }
// Replaces all three lists and overrides any earlier set_has_pii(): the flag follows the engine's
// rectangles only, so a page with nothing but manual ones ends up false.
void ThumbnailButton::set_overlays(const QList<Rect>& e, const QStringList& t, const QList<Rect>& m) {
  engine_rects_ = e;
  engine_rect_types_ = t;
  manual_rects_ = m;
  has_pii_ = !e.isEmpty();
}
// Leaves 8 pixels in width and 24 in height around the card.
QSize ThumbnailButton::sizeHint() const { return QSize(THUMB_CARD_W + 8, THUMB_CARD_H + 24); }
void ThumbnailButton::mousePressEvent(QMouseEvent* event) { QFrame::mousePressEvent(event); }
void ThumbnailButton::keyPressEvent(QKeyEvent* event) { QFrame::keyPressEvent(event); }
void ThumbnailButton::focusInEvent(QFocusEvent* event) { QFrame::focusInEvent(event); }
void ThumbnailButton::focusOutEvent(QFocusEvent* event) { QFrame::focusOutEvent(event); }
void ThumbnailButton::paintEvent(QPaintEvent* event) { QFrame::paintEvent(event); }
void ThumbnailButton::paint_card(QPainter&) {}

ThumbnailStrip::ThumbnailStrip(QWidget* parent) : QWidget(parent) {
  setFixedWidth(THUMBNAIL_RAIL_WIDTH);
  auto* layout = new QVBoxLayout(this);
  scroll_ = new QScrollArea(this);
  // Created without a parent because setWidget() below hands it to the scroll area, which then
  // owns it. Its layout is set first, as QScrollArea expects.
  strip_widget_ = new QWidget;
  strip_layout_ = new QVBoxLayout(strip_widget_);
  scroll_->setWidget(strip_widget_);
  layout->addWidget(scroll_);
  render_timer_ = new QTimer(this);
  render_timer_->setSingleShot(true);
}
ThumbnailStrip::~ThumbnailStrip() = default;
void ThumbnailStrip::load(int, const QString&) {}
void ThumbnailStrip::clear() {}
void ThumbnailStrip::set_active_page(int page_num) { active_page_ = page_num; }
void ThumbnailStrip::mark_page_pii(int, bool) {}
void ThumbnailStrip::set_page_detections(int, const QList<Rect>&, const QStringList&, const QList<Rect>&) {}
void ThumbnailStrip::refresh_styles() {}
// Returns null for a page number outside the current cards, so callers must check the result.
ThumbnailButton* ThumbnailStrip::card(int page_num) const {
  return page_num >= 0 && page_num < buttons_.size() ? buttons_[page_num] : nullptr;
}
QList<int> ThumbnailStrip::pending_pages() const { return QList<int>(pending_pages_.begin(), pending_pages_.end()); }
// True only between a start of the single-shot timer and its timeout.
bool ThumbnailStrip::rendering() const { return render_timer_->isActive(); }
double ThumbnailStrip::render_scale(double, double, double) { return 1.0; }
void ThumbnailStrip::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void ThumbnailStrip::render_next() {}
void ThumbnailStrip::schedule_render(int) {}
void ThumbnailStrip::render_page(int) {}
void ThumbnailStrip::enforce_budget() {}
void ThumbnailStrip::on_rail_scrolled() {}
void ThumbnailStrip::reset() {}

}  // namespace gui
