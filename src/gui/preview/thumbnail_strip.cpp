/*
 * Draws the rail of page cards beside the preview and keeps the cards' images within a memory
 * budget. A load builds or reuses the cards, starts a render thread and queues the pages; a
 * zero-delay timer takes the front page, hands it to the thread, and the image that comes back
 * sets the timer for the next. A page number moves between the pending queue, the page in hand,
 * the rendered set and the evicted set, and these must agree with what the cards hold. Evicted
 * pages go back to the front of the queue when scrolling, showing the rail or activating the page
 * asks for them. Cards paint themselves from copies, so the render thread has no part in painting.
 */
#include "gui/preview/thumbnail_strip.h"

#include "gui/style/theme.h"
#include "textutil/text.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace gui {

namespace {

Q_LOGGING_CATEGORY(lcThumbnails, "gui.thumbnail_strip")

// The rendered image stays within this many face heights (a very tall page).
constexpr int MAX_HEIGHT_FACES = 8;

// The colours are written into the text when it is built, so a theme change needs the sheet built
// and set again, as refresh_styles() does.
QString strip_style() {
  return QStringLiteral("ThumbnailStrip { background: %1; border-right: 1px solid %2; }")
      .arg(c(QStringLiteral("surface_elevated")), c(QStringLiteral("border_hairline")));
}

QString scroll_style() {
  return QStringLiteral(
      "QScrollArea { background: transparent; border: none; }QWidget#thumbnailStripContent { background: "
      "transparent; }");
}

// Takes what lies between the first "(" and the last ")": in "rgb(1, 2, 3)" they stand at 3 and
// 11, which gives the 7 characters "1, 2, 3". A missing bracket has index -1 and is caught by the
// same test as a reversed pair.
QString inner_text(const QString& v) {
  const qsizetype open = v.indexOf(QLatin1Char('('));
  const qsizetype close = v.lastIndexOf(QLatin1Char(')'));
  if (open < 0 || close < open) throw std::invalid_argument("malformed colour: " + v.toStdString());
  return v.mid(open + 1, close - open - 1);
}

double component(const QString& part) {
  bool ok = false;
  const double value = part.trimmed().toDouble(&ok);
  if (!ok) throw std::invalid_argument("malformed colour component: " + part.toStdString());
  return value;
}

// Throws what resolve_rgba() throws, so painting code calls it inside the try of paintEvent().
QColor token(const char* name) { return resolve_rgba(c(QLatin1String(name))); }

// The page number's font: `base` in the monospaced families at 10 px. Made once per base font,
// since matching the families again at every paint of every card is slow.
QFont number_font(const QFont& base) {
  // The cache has no lock: it relies on being used from painting, which Qt widgets do on the
  // window's thread.
  static QFont last_base;
  static QFont font;
  static bool made = false;
  // Without `made`, a first base equal to a default QFont would match last_base and get the font
  // back before its families and size were set.
  if (!made || base != last_base) {
    font = base;
    font.setFamilies(font_families(FONT_FAMILY_MONO));
    font.setPixelSize(10);
    last_base = base;
    made = true;
  }
  return font;
}

// A card leaves the column at once and is deleted once the events queued for it are through.
void discard_card(QWidget* card) {
  card->hide();
  card->setParent(nullptr);
  // A card can be discarded by a slot answering its own clicked signal. Deleting it at once would
  // leave mousePressEvent() or keyPressEvent() running on a destroyed object when the signal
  // returns.
  card->deleteLater();
}

double screen_ratio() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

}  // namespace

QColor resolve_rgba(const QString& value) {
  const QString v = value.trimmed();
  if (v.startsWith(QLatin1String("rgba"))) {
    const QStringList parts = inner_text(v).split(QLatin1Char(','));
    if (parts.size() == 4) {
      // Alpha is scaled before rounding: 0.5 gives 127.5, which half-even makes 128. It is then
      // held to 0..255, so 1.2 (306) becomes 255. The other three components are cut to whole
      // numbers and not clamped.
      const double a = textutil::round_half_even(component(parts[3]) * 255.0);
      return QColor(int(component(parts[0])), int(component(parts[1])), int(component(parts[2])),
                    int(std::clamp(a, 0.0, 255.0)));
    }
  }
  // An "rgba" text without exactly four parts also passes this test, since it starts with "rgb";
  // with three parts it is read as an opaque colour.
  if (v.startsWith(QLatin1String("rgb"))) {
    const QStringList parts = inner_text(v).split(QLatin1Char(','));
    QList<int> values;
    for (const QString& part : parts) values.append(int(component(part)));
    if (values.size() == 3) return QColor(values[0], values[1], values[2]);
  }
  // Unknown names do not throw here; they give an invalid QColor, unlike malformed rgb texts.
  return QColor::fromString(v);
}

// Order is kept, since it is the order of preference: 'A B', , "C" gives A B and then C.
QStringList font_families(const QString& stack) {
  QStringList out;
  for (const QString& piece : stack.split(QLatin1Char(','))) {
    QString name = piece.trimmed();
    if (name.isEmpty()) continue;
    while (!name.isEmpty() && (name.front() == QLatin1Char('\'') || name.front() == QLatin1Char('"'))) name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == QLatin1Char('\'') || name.back() == QLatin1Char('"'))) name.chop(1);
    out.append(name);
  }
  return out;
}

// --- the card -----------------------------------------------------------------------------

ThumbnailButton::ThumbnailButton(int page_num, QWidget* parent) : QFrame(parent), page_num_(page_num) {
  // The widget is 92 by 130. The face starts at (4, 4), which leaves room for the focus ring 2
  // pixels outside it, and the number's box runs from y 114 to 130. Changing one of these figures
  // means checking the offsets in paint_card().
  setFixedSize(THUMB_CARD_W + 8, THUMB_CARD_H + 22);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_StyledBackground, false);
  setFocusPolicy(Qt::StrongFocus);
}

QSize ThumbnailButton::sizeHint() const { return QSize(THUMB_CARD_W + 8, THUMB_CARD_H + 22); }

void ThumbnailButton::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  update();
}

void ThumbnailButton::set_has_pii(bool has_pii) {
  if (has_pii == has_pii_) return;
  has_pii_ = has_pii;
  update();
}

void ThumbnailButton::set_pixmap(const QPixmap& pixmap, double page_w_pdf, double page_h_pdf) {
  pixmap_ = pixmap;
  page_w_pdf_ = page_w_pdf;
  page_h_pdf_ = page_h_pdf;
  update();
}

// Only the image goes; the caller must take its bytes off the rail's total first, because the card
// does not know of the budget.
void ThumbnailButton::drop_pixmap() {
  pixmap_.reset();
  update();
}

// The page number stays, since a reused card keeps its place in the column. Anything added to a
// card that belongs to one file must be cleared here too, or it shows up on the next file's page.
void ThumbnailButton::reset() {
  active_ = false;
  has_pii_ = false;
  pixmap_.reset();
  page_w_pdf_ = page_h_pdf_ = 0.0;
  engine_rects_.clear();
  engine_rect_types_.clear();
  manual_rects_.clear();
  update();
}

void ThumbnailButton::set_overlays(const QList<Rect>& engine_rects, const QStringList& engine_rect_types,
                                   const QList<Rect>& manual_rects) {
  engine_rects_ = engine_rects;
  engine_rect_types_ = engine_rect_types;
  manual_rects_ = manual_rects;
  // Manual rectangles alone do not light the dot, and this replaces whatever set_has_pii() set
  // before.
  has_pii_ = !engine_rects.isEmpty();
  update();
}

void ThumbnailButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked(page_num_);
  QFrame::mousePressEvent(event);
}

void ThumbnailButton::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    emit clicked(page_num_);
    // Accepting the key and returning keeps it from going on to the parent widgets; other keys
    // take the usual route through the base class.
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}

void ThumbnailButton::focusInEvent(QFocusEvent* event) {
  // The focus ring depends on hasFocus() at paint time, so gaining or losing focus needs a
  // repaint.
  update();
  QFrame::focusInEvent(event);
}

void ThumbnailButton::focusOutEvent(QFocusEvent* event) {
  update();
  QFrame::focusOutEvent(event);
}

void ThumbnailButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // An exception must not pass through Qt's event dispatch. The painter is declared outside the
  // try, so it is still ended properly when the handler returns.
  try {
    paint_card(painter);
  } catch (const std::exception& e) {
    // A colour the card cannot read leaves the card partly painted; nothing more.
    qCWarning(lcThumbnails) << "Painting the card of page" << page_num_ + 1 << "failed:" << e.what();
  }
}

// Layers go from back to front: face, page image or placeholder, overlays, active ring, focus
// ring, dot, number. A colour that throws stops the drawing there, and the later layers are absent
// from that paint.
void ThumbnailButton::paint_card(QPainter& painter) {
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const int card_x = (width() - THUMB_CARD_W) / 2;
  const int card_y = 4;
  const QRect face(card_x, card_y, THUMB_CARD_W, THUMB_CARD_H);

  const QColor fill = token(active_ ? "brand_red_glow" : "surface_card");
  const QColor outline = token(active_ ? "brand_red_ring" : "border_hairline");
  painter.setBrush(fill);
  painter.setPen(QPen(outline, 1));
  painter.drawRoundedRect(face, 4, 4);

  if (pixmap_ && !pixmap_->isNull()) {
    // Sizes are worked out in logical pixels. A pixmap 336 by 336 at ratio 2 counts as 168 by 168,
    // the scale is min(84/168, 108/168) = 0.5, and the page is drawn 84 by 84, 12 pixels below the
    // top of the face. The lower bound of 1 keeps a very narrow page visible.
    const double ratio = std::max(1.0, pixmap_->devicePixelRatio());
    const double pw = pixmap_->width() / ratio;
    const double ph = pixmap_->height() / ratio;
    const double scale = std::min(THUMB_CARD_W / pw, THUMB_CARD_H / ph);
    const int sw = std::max(1, int(pw * scale));
    const int sh = std::max(1, int(ph * scale));
    const int sx = card_x + (THUMB_CARD_W - sw) / 2;
    const int sy = card_y + (THUMB_CARD_H - sh) / 2;
    painter.drawPixmap(QRect(sx, sy, sw, sh), *pixmap_);
    paint_overlays(painter, sx, sy, sw, sh);
  } else {
    paint_placeholder(painter, card_x, card_y);
  }

  // The page image may cover the outline drawn with the face, so the active ring is drawn again on
  // top of it.
  if (active_) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(token("brand_red_ring"), 1.5));
    painter.drawRoundedRect(face, 4, 4);
  }
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(token("brand_red_ring"), 2));
    painter.drawRoundedRect(QRect(card_x - 2, card_y - 2, THUMB_CARD_W + 4, THUMB_CARD_H + 4), 6, 6);
  }
  if (has_pii_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(token("brand_red"));
    painter.drawEllipse(QRect(card_x + THUMB_CARD_W - DOT_SIZE - 4, card_y + 4, DOT_SIZE, DOT_SIZE));
  }
  painter.setPen(token(active_ ? "brand_red" : "text_muted"));
  painter.setFont(number_font(painter.font()));
  painter.drawText(QRect(0, card_y + THUMB_CARD_H + 2, width(), 16), Qt::AlignCenter, QString::number(page_num_ + 1));
}

void ThumbnailButton::paint_placeholder(QPainter& painter, int card_x, int card_y) {
  painter.setPen(QPen(token("border_hairline"), 1));
  const int x0 = card_x + 8;
  const int x1 = card_x + THUMB_CARD_W - 8;
  int index = 0;
  // Lines stand at y 18, 26 and so on to 98, eleven in all, with every third one 10 pixels shorter
  // to look like the end of a paragraph.
  for (int y = card_y + 14; y < card_y + THUMB_CARD_H - 6; y += 8, ++index)
    painter.drawLine(x0, y, index % 3 == 2 ? x1 - 10 : x1, y);
}

void ThumbnailButton::paint_overlays(QPainter& painter, int sx, int sy, int sw, int sh) {
  // The page size is zero until an image has been set, and dividing by it below would give no
  // usable scale.
  if (page_w_pdf_ <= 0 || page_h_pdf_ <= 0) return;
  const double ox = sw / page_w_pdf_;
  const double oy = sh / page_h_pdf_;
  // Maps page points to pixels of the drawn image. With a 792 point page drawn 108 high, a
  // rectangle 5 points high comes to 0.68, is cut to 0 and raised to 1, so small detections stay
  // visible.
  const auto pixel_rect = [&](const Rect& r) {
    return QRect(sx + int(r.x0() * ox), sy + int(r.y0() * oy), std::max(1, int((r.x1() - r.x0()) * ox)),
                 std::max(1, int((r.y1() - r.y0()) * oy)));
  };
  for (qsizetype i = 0; i < engine_rects_.size(); ++i) {
    // The types run parallel to the rectangles but may be fewer; a rectangle without a type gets
    // the translucent red instead of a type's own colour.
    const QString type = i < engine_rect_types_.size() ? engine_rect_types_[i] : QString();
    QColor colour;
    if (type.isEmpty()) {
      colour = token("brand_red");
      colour.setAlpha(110);
    } else {
      colour = overlay_for_type(type, OverlayKind::fill).to_color();
    }
    painter.fillRect(pixel_rect(engine_rects_[i]), colour);
  }
  for (const Rect& r : manual_rects_) painter.fillRect(pixel_rect(r), QColor(60, 130, 220, 110));
}

// --- the rail -----------------------------------------------------------------------------

ThumbnailStrip::ThumbnailStrip(QWidget* parent) : QWidget(parent) {
  setFixedWidth(THUMBNAIL_RAIL_WIDTH);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setStyleSheet(strip_style());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setStyleSheet(scroll_style());
  strip_widget_ = new QWidget;
  strip_widget_->setObjectName(QStringLiteral("thumbnailStripContent"));
  strip_layout_ = new QVBoxLayout(strip_widget_);
  strip_layout_->setContentsMargins(8, 8, 8, 8);
  strip_layout_->setSpacing(8);
  // The stretch takes up the spare height so that a few cards stay at the top. It must remain the
  // last item, as load() looks for it there before adding cards.
  strip_layout_->addStretch(1);
  scroll_->setWidget(strip_widget_);
  layout->addWidget(scroll_, 1);
  render_timer_ = new QTimer(this);
  render_timer_->setSingleShot(true);
  // A zero interval hands pages out from the event loop: load() returns before the first one is
  // submitted, and several requests made in one go end in a single call of render_next().
  render_timer_->setInterval(0);
  connect(render_timer_, &QTimer::timeout, this, &ThumbnailStrip::render_next);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ThumbnailStrip::on_rail_scrolled);
}

ThumbnailStrip::~ThumbnailStrip() { stop_renderer(); }

ThumbnailButton* ThumbnailStrip::card(int page_num) const {
  return page_num >= 0 && page_num < buttons_.size() ? buttons_[page_num] : nullptr;
}

QList<int> ThumbnailStrip::pending_pages() const { return QList<int>(pending_pages_.begin(), pending_pages_.end()); }

bool ThumbnailStrip::rendering() const { return render_timer_->isActive() || in_hand_ >= 0; }

// A page of 612 by 792 points at ratio 1 gives min(168/612, 864/792) = 0.27, an image 168 pixels
// wide. At 612 by 7920 the height decides: 864/7920 = 0.11, about 67 by 864 pixels.
double ThumbnailStrip::render_scale(double width, double height, double ratio) {
  const double by_width = THUMB_CARD_W * THUMB_RENDER_OVERSAMPLE * ratio / width;
  const double by_height = THUMB_CARD_H * MAX_HEIGHT_FACES * ratio / height;
  return std::min(by_width, by_height);
}

void ThumbnailStrip::load(int page_count, const QString& pdf_path) {
  // This comes first so that the old file's thread is cut off and its queue emptied before the
  // cards are reused for other pages.
  stop_renderer();
  active_page_ = 0;
  rendered_pages_.clear();
  evicted_pages_.clear();
  // Cards of the previous file are blanked and kept for this one's first pages, so switching
  // between long files does not build the column again; only the difference is made or removed,
  // and a column of the same length is not laid out again.
  const bool resized = buttons_.size() != page_count;
  // The column is shown again once, with all its cards, rather than card by card.
  const bool was_hidden = strip_widget_->isHidden();
  if (resized) {
    strip_widget_->hide();
    // The column is the cards and then one stretch.
    const int last = strip_layout_->count() - 1;
    // The stretch is absent on the first load after clear(), which empties the whole layout; hence
    // the checks before taking it. Left in place, it would end up between the old cards and the
    // new ones.
    if (last >= 0 && !strip_layout_->itemAt(last)->widget()) delete strip_layout_->takeAt(last);
  }
  while (buttons_.size() > page_count) {
    ThumbnailButton* button = buttons_.takeLast();
    strip_layout_->removeWidget(button);
    discard_card(button);
  }
  for (ThumbnailButton* button : std::as_const(buttons_)) button->reset();
  // No card holds an image now: the surplus ones are gone and the rest were reset.
  thumbnail_bytes_ = 0;
  for (qsizetype i = buttons_.size(); i < page_count; ++i) {
    auto* button = new ThumbnailButton(int(i), strip_widget_);
    // A click only passes the request on. The highlight moves when set_active_page() is called,
    // not here.
    connect(button, &ThumbnailButton::clicked, this, &ThumbnailStrip::page_requested);
    strip_layout_->addWidget(button, 0, Qt::AlignHCenter);
    buttons_.append(button);
  }
  if (resized) {
    strip_layout_->addStretch(1);
    if (!was_hidden) strip_widget_->show();
  }
  // set_active_page(0) would return at once, since active_page_ is already 0, so the first card is
  // highlighted directly.
  if (!buttons_.isEmpty()) buttons_[0]->set_active(true);
  if (!pdf_path.isEmpty() && page_count > 0) {
    // The thread opens the file: loading never waits for it.
    auto* renderer = new RenderThread(pdf_path, ++loads_);
    connect(renderer, &RenderThread::ready, this, &ThumbnailStrip::on_thumbnail_ready, Qt::QueuedConnection);
    // A thread that ended by itself (the file could not be opened) draws nothing more.
    connect(renderer, &QThread::finished, this, [this, load = loads_] {
      // A finish already queued when its thread was disconnected can still arrive after a newer
      // load. The load number keeps it from emptying the new file's queue.
      if (load != loads_) return;
      in_hand_ = -1;
      pending_pages_.clear();
    });
    renderer_ = renderer;
    renderer->start();
    for (int i = 0; i < page_count; ++i) pending_pages_.push_back(i);
    schedule_render();
  }
}

void ThumbnailStrip::clear() {
  stop_renderer();
  clear_buttons();
  active_page_ = 0;
  rendered_pages_.clear();
  evicted_pages_.clear();
}

void ThumbnailStrip::stop_renderer() {
  render_timer_->stop();
  pending_pages_.clear();
  in_hand_ = -1;
  if (renderer_) {
    // It abandons the page it draws, closes its document and deletes itself.
    renderer_->disconnect(this);
    renderer_->stop();
    renderer_ = nullptr;
  }
}

void ThumbnailStrip::clear_buttons() {
  // The column holds the cards and a stretch: the cards go with buttons_.
  while (QLayoutItem* item = strip_layout_->takeAt(0)) delete item;
  for (ThumbnailButton* button : std::as_const(buttons_)) discard_card(button);
  buttons_.clear();
  thumbnail_bytes_ = 0;
}

void ThumbnailStrip::schedule_render() { render_timer_->start(); }

void ThumbnailStrip::render_next() {
  // One page at a time, so that the active page, put first meanwhile, is the next one drawn.
  if (in_hand_ >= 0 || !renderer_) return;
  while (!pending_pages_.empty()) {
    const int page = pending_pages_.front();
    pending_pages_.pop_front();
    // Skips pages already attempted and numbers that have no card, going on until one can be
    // submitted or the queue is empty.
    if (rendered_pages_.contains(page) || !card(page)) continue;
    // The attempt counts whatever its outcome; the budget may give the image up again.
    rendered_pages_.insert(page);
    in_hand_ = page;
    ratio_ = screen_ratio();
    const double ratio = ratio_;
    // The callback holds its own copy of the ratio and calls a static function, so it touches no
    // state of the rail wherever it runs.
    renderer_->submit_thumbnail(page, ratio, [ratio](double w, double h) { return render_scale(w, h, ratio); });
    return;
  }
}

void ThumbnailStrip::on_thumbnail_ready(const std::shared_ptr<RenderResult>& result) {
  // A result for a page other than the one in hand is dropped without changing the queue.
  if (!result || result->page_num != in_hand_) return;
  // Cleared before anything can throw or be rejected, so a failed page does not hold up those
  // behind it.
  in_hand_ = -1;
  try {
    ThumbnailButton* button = card(result->page_num);
    const QSizeF size = result->page_size;
    if (button && !result->image.isNull() && size.width() > 0 && size.height() > 0) {
      QPixmap pixmap = QPixmap::fromImage(std::move(result->image));
      pixmap.setDevicePixelRatio(result->dpr);
      // The total counts 4 bytes a pixel in device pixels. An image being replaced is taken off
      // first; adding, replacing and evicting must use the same formula or the total drifts.
      if (button->pixmap()) thumbnail_bytes_ -= qint64(button->pixmap()->width()) * button->pixmap()->height() * 4;
      button->set_pixmap(pixmap, size.width(), size.height());
      thumbnail_bytes_ += qint64(pixmap.width()) * pixmap.height() * 4;
      enforce_budget();
    }
  } catch (const std::exception& e) {
    qCDebug(lcThumbnails) << "Thumbnail of page" << result->page_num + 1 << "failed:" << e.what();
  }
  if (!pending_pages_.empty()) schedule_render();
}

// The scroll value and the cards' geometry share the content widget's coordinates. With cards 130
// high, spacing 8 and margin 8, card i starts at 8 + 138i; a view from 300 to 700 touches cards 2
// to 5. Without cards the range {0, -1} makes loops over it run zero times.
QPair<int, int> ThumbnailStrip::visible_card_range() const {
  if (buttons_.isEmpty()) return {0, -1};
  const int top = scroll_->verticalScrollBar()->value();
  const int bottom = top + scroll_->viewport()->height();
  int first = -1, last = -1;
  for (int i = 0; i < buttons_.size(); ++i) {
    const QRect g = buttons_[i]->geometry();
    if (g.bottom() < top) continue;
    if (g.top() > bottom) break;
    if (first < 0) first = i;
    last = i;
  }
  // When no card touches the view, the active page stands in for it, so the budget still has a
  // point to measure from.
  if (first < 0) return {active_page_, active_page_};
  return {first, last};
}

void ThumbnailStrip::enforce_budget() {
  if (thumbnail_bytes_ <= budget_bytes_) return;
  // Farthest from the rail's view first, the page just drawn included; among equals, the one
  // farthest from the active page.
  const auto [first, last] = visible_card_range();
  // For a view of cards 2 to 5, page 9 is at distance 4, page 0 at 2 and page 3 at 0, so page 9
  // gives up its image first. Cards in view can lose theirs too when the budget is still exceeded.
  const auto distance = [&](int page) { return page < first ? first - page : page > last ? page - last : 0; };
  QList<int> holders;
  for (int i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->has_pixmap()) holders.append(i);
  std::stable_sort(holders.begin(), holders.end(), [&](int a, int b) {
    if (distance(a) != distance(b)) return distance(a) > distance(b);
    return std::abs(a - active_page_) > std::abs(b - active_page_);
  });
  for (int page : holders) {
    if (thumbnail_bytes_ <= budget_bytes_) break;
    // This refers to the card's own pixmap, so its size must be read before drop_pixmap() destroys
    // it.
    const QPixmap& pixmap = *buttons_[page]->pixmap();
    thumbnail_bytes_ -= qint64(pixmap.width()) * pixmap.height() * 4;
    buttons_[page]->drop_pixmap();
    // Leaving the rendered set lets render_next() accept the page again. It is not queued here,
    // because drawing it straight away could push the total over the budget again and go on
    // without end.
    rendered_pages_.remove(page);
    evicted_pages_.insert(page);
  }
}

void ThumbnailStrip::on_rail_scrolled() {
  if (evicted_pages_.isEmpty() || !renderer_) return;
  const auto [first, last] = visible_card_range();
  // Going backwards while pushing to the front leaves the topmost card first: with 2 to 5 all
  // evicted, the queue begins 2, 3, 4, 5.
  for (int page = last; page >= first; --page) {
    if (!evicted_pages_.remove(page)) continue;
    // Removes an entry the page may already have in the queue, so it is not listed twice.
    std::erase(pending_pages_, page);
    pending_pages_.push_front(page);
  }
  if (!pending_pages_.empty() && !render_timer_->isActive()) schedule_render();
}

void ThumbnailStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The range in view can differ once the rail is shown, so evicted cards now in view are queued
  // without waiting for a scroll.
  on_rail_scrolled();
}

void ThumbnailStrip::prioritize(int page_num) {
  // The rendered set also holds the page being drawn and pages whose drawing failed, so neither is
  // submitted again by activating it.
  if (rendered_pages_.contains(page_num)) return;
  // An evicted page is in no queue, so it is added first for the search below to find and move to
  // the front.
  if (evicted_pages_.remove(page_num)) pending_pages_.push_back(page_num);
  const auto it = std::find(pending_pages_.begin(), pending_pages_.end(), page_num);
  if (it == pending_pages_.end()) return;
  pending_pages_.erase(it);
  pending_pages_.push_front(page_num);
  if (!render_timer_->isActive()) schedule_render();
}

void ThumbnailStrip::set_active_page(int page_num) {
  if (page_num == active_page_) return;
  if (ThumbnailButton* previous = card(active_page_)) previous->set_active(false);
  if (ThumbnailButton* button = card(page_num)) {
    button->set_active(true);
    scroll_->ensureWidgetVisible(button, 0, 24);
    // This follows the scroll on purpose: scrolling can put evicted neighbours at the front of the
    // queue, and the active page has to go ahead of them.
    prioritize(page_num);
  }
  // The number is kept even when no card has it; the old card has then lost its highlight and no
  // other gains one.
  active_page_ = page_num;
}

void ThumbnailStrip::mark_page_pii(int page_num, bool has_pii) {
  if (ThumbnailButton* button = card(page_num)) button->set_has_pii(has_pii);
}

void ThumbnailStrip::set_page_detections(int page_num, const QList<Rect>& engine_rects,
                                         const QStringList& engine_rect_types, const QList<Rect>& manual_rects) {
  if (ThumbnailButton* button = card(page_num)) button->set_overlays(engine_rects, engine_rect_types, manual_rects);
}

void ThumbnailStrip::refresh_styles() {
  setStyleSheet(strip_style());
  scroll_->setStyleSheet(scroll_style());
  // Cards look their colours up at each paint, so a repaint is enough for them.
  for (ThumbnailButton* button : std::as_const(buttons_)) button->update();
}

}  // namespace gui
