/*
 * Draws one page with its marks and turns mouse input on it into callbacks. The owner feeds in the
 * page image, words, detections, overlays and search hits through the setters; words and
 * rectangles are in page points, and zoom_ converts between them and widget pixels for painting
 * and hit testing. A left press can start one of three gestures, moving a rectangle, drawing a
 * band or selecting words; moves update it, and end_gesture finishes it and reports the outcome. A
 * callback may destroy the widget, so after report returns false no member may be touched.
 */
#include "gui/preview/preview_label.h"

#include "gui/style/constants.h"
#include "gui/style/theme.h"
#include "pdf_backend/helvetica_metrics.h"
#include "textutil/text.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

Q_LOGGING_CATEGORY(lcPreviewLabel, "gui.preview_label")

namespace gui {

namespace {

using Rect = pdf_backend::Rect;

// The widget pixels of a displayed rectangle: each of left, top, width and height is the
// points times the zoom, truncated toward zero on its own.
QRect pixel_rect(double x0, double y0, double x1, double y1, double z) {
  // Width is cut on its own, so a right edge can fall a pixel short: 10.4 to 20.3 at zoom 1.5
  // gives left 15 and width 14, ending at 29, while 20.3 alone would give 30.
  return QRect(int(x0 * z), int(y0 * z), int((x1 - x0) * z), int((y1 - y0) * z));
}

QRect pixel_rect(const Rect& r, double z) { return pixel_rect(r.x0(), r.y0(), r.x1(), r.y1(), z); }

std::pair<double, double> centre(double x0, double y0, double x1, double y1) {
  return {(x0 + x1) / 2.0, (y0 + y1) / 2.0};
}

bool inside(double x, double y, double x0, double y0, double x1, double y1) {
  return x0 <= x && x <= x1 && y0 <= y && y <= y1;
}

bool inside(double x, double y, const Rect& r) { return inside(x, y, r.x0(), r.y0(), r.x1(), r.y1()); }

// Lower-cased, split at whitespace runs and joined by single spaces.
QString normalised(const QString& text) { return textutil::split(textutil::lower(text)).join(u' '); }

QColor colour(const QString& name) { return overlay(name).to_color(); }

// Calls a page callback when it is set. A failure inside it is logged and goes no further;
// returns false when the callback destroyed `widget`.
template <typename Callback, typename... Args>
bool report(QObject* widget, const char* name, const Callback& callback, Args&&... args) {
  if (!callback) return true;
  // The pointer turns null if the callback deletes the widget, which is how the result is known
  // without touching the widget.
  const QPointer<QObject> alive(widget);
  try {
    callback(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    qCWarning(lcPreviewLabel, "%s failed: %s", name, e.what());
  }
  return !alive.isNull();
}

}  // namespace

PreviewLabel::PreviewLabel(PageCallbacks callbacks, QWidget* parent)
    : QLabel(parent), callbacks_(std::move(callbacks)) {
  // Moves without a button pressed have to arrive too: they set the cursor, and they reveal a
  // gesture whose release went elsewhere.
  setMouseTracking(true);
}

// --- state -------------------------------------------------------------------------------

void PreviewLabel::set_words(const QList<Word>& words, double zoom) {
  // The zoom taken here is the one that painting and hit testing use from now on. The selection is
  // dropped because its ends are indices into the old list.
  words_ = words;
  zoom_ = zoom;
  sel_start_.reset();
  sel_end_.reset();
  selecting_ = false;
  update();
}

void PreviewLabel::set_detections(const QList<Rect>& engine_rects, const QList<Rect>& manual_rects,
                                  const std::optional<QStringList>& engine_rect_types,
                                  const QStringList& manual_rect_types) {
  engine_detections_ = engine_rects;
  // Types pair with rectangles by index, so a list of another length is not used at all and every
  // engine box falls back to the default colours.
  if (engine_rect_types && engine_rect_types->size() == engine_rects.size()) {
    engine_detection_types_ = *engine_rect_types;
  } else {
    engine_detection_types_ = QStringList(engine_rects.size(), QString());
  }
  manual_detections_ = manual_rects;
  manual_detection_types_ = manual_rect_types;
  update();
}

// Texts pair with the detection rectangles by index and are the keys for looking up replacements;
// a list that is too short leaves the later rectangles without one.
void PreviewLabel::set_per_rect_texts(const QStringList& engine_rect_texts, const QStringList& manual_rect_texts) {
  engine_rect_texts_ = engine_rect_texts;
  manual_rect_texts_ = manual_rect_texts;
  update();
}

// Keys have to be case-folded already, since replacement_for folds the detection's text and not
// the key: a key "Foo" would never match.
void PreviewLabel::set_replacements(const QHash<QString, QString>& replacements) {
  replacements_ = replacements;
  update();
}

void PreviewLabel::clear_selection() {
  sel_start_.reset();
  sel_end_.reset();
  selecting_ = false;
  update();
}

// Stored in the form selection_overlaps_detections compares with, so "Foo  BAR" matches a
// selection reading "foo bar". No repaint is asked for, as painting does not read these.
void PreviewLabel::set_detection_texts(const QStringList& texts) {
  detection_texts_.clear();
  for (const QString& text : texts) detection_texts_.insert(normalised(text));
}

void PreviewLabel::set_rect_mode(bool enabled) {
  rect_mode_ = enabled;
  rect_dragging_ = false;
  rect_start_.reset();
  rect_current_.reset();
  temp_rect_ = false;
}

void PreviewLabel::set_debug_ocr(bool enabled) {
  debug_ocr_ = enabled;
  update();
}

void PreviewLabel::set_search_highlights(const QList<Rect>& rects, std::optional<int> current_idx) {
  search_rects_ = rects;
  search_current_idx_ = current_idx;
  update();
}

void PreviewLabel::set_rect_overlays(const QList<Rect>& rects) {
  rect_overlays_ = rects;
  rect_hover_idx_.reset();
  update();
}

void PreviewLabel::set_page_pixmap(const QPixmap& pixmap) {
  page_pixmap_ = pixmap;
  update();
}

// --- hit testing ---------------------------------------------------------------------------

std::optional<Rect> PreviewLabel::detection_rect_at(const QPoint& pos) const {
  const double px = pos.x() / zoom_;
  const double py = pos.y() / zoom_;
  // Engine boxes are searched before manual ones, so where the two overlap the engine's box is
  // returned.
  for (const Rect& r : engine_detections_) {
    if (inside(px, py, r)) return r;
  }
  for (const Rect& r : manual_detections_) {
    if (inside(px, py, r)) return r;
  }
  return std::nullopt;
}

// A word belongs to the box that holds its centre, which leaves out neighbours the box merely
// touches. A word from x = 10 to 30 has its centre at 20: a box starting at 18 takes it, one
// starting at 22 does not.
QString PreviewLabel::text_for_detection_rect(const Rect& rect) const {
  QStringList texts;
  for (const Word& w : words_) {
    const auto [cx, cy] = centre(w.x0, w.y0, w.x1, w.y1);
    if (inside(cx, cy, rect)) texts.append(w.text);
  }
  return texts.join(u' ');
}

// Tries the selection, then the detection under the pointer, then the single word there. The
// selection counts only when the pointer is on one of its words, so a right click elsewhere copies
// what is under it; blank text falls through to the next try.
std::optional<QString> PreviewLabel::text_for_copy(const QPoint& pos) const {
  if (const auto range = selection_range()) {
    const std::optional<int> i = word_at(pos);
    if (i && range->first <= *i && *i <= range->second) {
      const QString text = textutil::strip(selected_text());
      if (!text.isEmpty()) return text;
    }
  }
  if (const std::optional<Rect> rect = detection_rect_at(pos)) {
    const QString text = textutil::strip(text_for_detection_rect(*rect));
    if (!text.isEmpty()) return text;
  }
  if (const std::optional<int> i = word_at(pos)) {
    const QString text = textutil::strip(words_[*i].text);
    if (!text.isEmpty()) return text;
  }
  return std::nullopt;
}

// The margin is in widget pixels and so is equally wide at every zoom. Where rectangles overlap,
// the first in the list is returned.
std::optional<int> PreviewLabel::rect_index_at(const QPoint& pos) const {
  const double z = zoom_;
  for (int i = 0; i < rect_overlays_.size(); ++i) {
    const Rect& r = rect_overlays_[i];
    if (r.x0() * z - RECT_HIT_MARGIN <= pos.x() && pos.x() <= r.x1() * z + RECT_HIT_MARGIN &&
        r.y0() * z - RECT_HIT_MARGIN <= pos.y() && pos.y() <= r.y1() * z + RECT_HIT_MARGIN) {
      return i;
    }
  }
  return std::nullopt;
}

// Places the button over the rectangle's top right corner. With a size of 16 and an offset of 8, a
// corner at pixel (200, 50) gives a square starting at (192, 42). Painting and the press handler
// both use this, so what is shown is what reacts. An index left over from a longer list gives
// nothing.
std::optional<QRect> PreviewLabel::delete_btn_rect(std::optional<int> rect_idx) const {
  if (!rect_idx || *rect_idx < 0 || *rect_idx >= rect_overlays_.size()) return std::nullopt;
  const Rect& r = rect_overlays_[*rect_idx];
  const int left = int(r.x1() * zoom_) + DELETE_BTN_OFFSET - DELETE_BTN_SIZE;
  const int top = int(r.y0() * zoom_) - DELETE_BTN_OFFSET;
  return QRect(left, top, DELETE_BTN_SIZE, DELETE_BTN_SIZE);
}

std::optional<int> PreviewLabel::word_at(const QPoint& pos, bool nearest) const {
  const double px = pos.x() / zoom_;
  const double py = pos.y() / zoom_;
  // A word under the point wins outright; the search by distance starts only when there is none.
  for (int i = 0; i < words_.size(); ++i) {
    const Word& w = words_[i];
    if (inside(px, py, w.x0, w.y0, w.x1, w.y1)) return i;
  }
  if (!nearest) return std::nullopt;
  std::optional<int> best;
  double best_gap = std::numeric_limits<double>::infinity();
  for (int i = 0; i < words_.size(); ++i) {
    const Word& w = words_[i];
    // Half the word's height above and below still counts as its line: a word from y = 100 to 112
    // accepts 94 to 118. Within the line any horizontal distance is accepted.
    const double tolerance = (w.y1 - w.y0) * 0.5;
    if (py < w.y0 - tolerance || py > w.y1 + tolerance) continue;
    const double gap = px < w.x0 ? w.x0 - px : (px > w.x1 ? px - w.x1 : 0.0);
    if (gap < best_gap) {
      best_gap = gap;
      best = i;
    }
  }
  return best;
}

// Orders the two ends, so a drag backwards from word 7 to word 3 gives 3 to 7. Both ends are
// included.
std::optional<std::pair<int, int>> PreviewLabel::selection_range() const {
  if (!sel_start_ || !sel_end_) return std::nullopt;
  return std::pair(std::min(*sel_start_, *sel_end_), std::max(*sel_start_, *sel_end_));
}

QString PreviewLabel::selected_text() const {
  const auto range = selection_range();
  if (!range) return {};
  QStringList texts;
  for (int i = range->first; i <= range->second && i < words_.size(); ++i) texts.append(words_[i].text);
  return texts.join(u' ');
}

QList<Rect> PreviewLabel::selected_word_rects() const {
  const auto range = selection_range();
  if (!range) return {};
  QList<Rect> rects;
  for (int i = range->first; i <= range->second && i < words_.size(); ++i) {
    const Word& w = words_[i];
    rects.append(Rect(w.x0, w.y0, w.x1, w.y1));
  }
  return rects;
}

bool PreviewLabel::over_detection(const QPoint& pos) const { return detection_rect_at(pos).has_value(); }

// --- provisional edits ------------------------------------------------------------------------

bool PreviewLabel::hide_detections_overlapping_selection() {
  // Drops the engine boxes whose centre lies in a selected word. Returns true only when something
  // was dropped, and only then repaints.
  const auto range = selection_range();
  if (!range || engine_detections_.isEmpty()) return false;
  QList<Rect> boxes;
  for (int i = range->first; i <= range->second && i < words_.size(); ++i) {
    const Word& w = words_[i];
    boxes.append(Rect(w.x0, w.y0, w.x1, w.y1));
  }
  if (boxes.isEmpty()) return false;

  QList<Rect> kept;
  QStringList kept_types;
  QStringList kept_texts;
  bool dropped = false;
  for (int i = 0; i < engine_detections_.size(); ++i) {
    const Rect& r = engine_detections_[i];
    const auto [cx, cy] = centre(r.x0(), r.y0(), r.x1(), r.y1());
    const bool covered = std::any_of(boxes.cbegin(), boxes.cend(), [&](const Rect& b) { return inside(cx, cy, b); });
    if (covered) {
      dropped = true;
      continue;
    }
    // The three lists are rebuilt together, because colour and replacement are looked up by the
    // rectangle's index. value() supplies an empty string where a list is shorter.
    kept.append(r);
    kept_types.append(engine_detection_types_.value(i));
    kept_texts.append(engine_rect_texts_.value(i));
  }
  if (!dropped) return false;
  engine_detections_ = kept;
  engine_detection_types_ = kept_types;
  engine_rect_texts_ = kept_texts;
  update();
  return true;
}

// Types and texts are not extended, so new boxes that lie past the end of those lists take the
// default manual colours and show no replacement.
void PreviewLabel::append_manual_detections(const QList<Rect>& rects) {
  if (rects.isEmpty()) return;
  manual_detections_ = manual_detections_ + rects;
  update();
}

// Drops the manual boxes whose enclosed words, joined, are exactly the text, ignoring case and
// spacing: for "foo bar", a box over those two words goes and one over "foo bar baz" stays. Empty
// text matches nothing, or it would drop every box that holds no words.
bool PreviewLabel::drop_manual_detections_for_text(const QString& text) {
  if (manual_detections_.isEmpty() || words_.isEmpty()) return false;
  const QString target = textutil::strip(textutil::lower(textutil::split(text).join(u' ')));
  if (target.isEmpty()) return false;

  QList<Rect> kept;
  QStringList kept_texts, kept_types;
  bool dropped = false;
  for (int i = 0; i < manual_detections_.size(); ++i) {
    const Rect& r = manual_detections_[i];
    QStringList enclosed;
    for (const Word& w : words_) {
      const auto [cx, cy] = centre(w.x0, w.y0, w.x1, w.y1);
      if (inside(cx, cy, r.x0() - 1, r.y0() - 1, r.x1() + 1, r.y1() + 1)) enclosed.append(textutil::lower(w.text));
    }
    if (textutil::strip(enclosed.join(u' ')) == target) {
      dropped = true;
      continue;
    }
    kept.append(r);
    kept_texts.append(manual_rect_texts_.value(i));
    kept_types.append(manual_detection_types_.value(i));
  }
  if (!dropped) return false;
  manual_detections_ = kept;
  manual_rect_texts_ = kept_texts;
  manual_detection_types_ = kept_types;
  update();
  return true;
}

// Two passes: the first collects the detections that hold a selected word, the second stretches
// the range over every word in them. With a detection over words 4 to 6, selecting word 5 becomes
// 4 to 6. The result is one run, so words lying between in list order are taken in as well.
void PreviewLabel::expand_selection_to_detection() {
  const auto range = selection_range();
  const QList<Rect> candidates = engine_detections_ + manual_detections_;
  if (!range || candidates.isEmpty()) return;
  QList<Rect> found;
  QSet<int> found_idx;
  for (int i = range->first; i <= range->second && i < words_.size(); ++i) {
    const Word& w = words_[i];
    const auto [cx, cy] = centre(w.x0, w.y0, w.x1, w.y1);
    for (int k = 0; k < candidates.size(); ++k) {
      if (!found_idx.contains(k) && inside(cx, cy, candidates[k])) {
        found_idx.insert(k);
        found.append(candidates[k]);
      }
    }
  }
  if (found.isEmpty()) return;
  int lo = range->first;
  int hi = range->second;
  for (int i = 0; i < words_.size(); ++i) {
    const Word& w = words_[i];
    const auto [cx, cy] = centre(w.x0, w.y0, w.x1, w.y1);
    if (std::any_of(found.cbegin(), found.cend(), [&](const Rect& r) { return inside(cx, cy, r); })) {
      lo = std::min(lo, i);
      hi = std::max(hi, i);
    }
  }
  sel_start_ = lo;
  sel_end_ = hi;
}

bool PreviewLabel::selection_overlaps_detections() const {
  const auto range = selection_range();
  if (!range) return false;
  const QString text = normalised(selected_text());
  // The whole selection is compared as text first, so an occurrence of a detected text counts even
  // where no box covers it.
  if (!text.isEmpty() && detection_texts_.contains(text)) return true;
  for (int i = range->first; i <= range->second && i < words_.size(); ++i) {
    const Word& w = words_[i];
    const auto [cx, cy] = centre(w.x0, w.y0, w.x1, w.y1);
    for (const Rect& r : engine_detections_) {
      if (inside(cx, cy, r)) return true;
    }
  }
  return false;
}

// --- painting -----------------------------------------------------------------------------------

double PreviewLabel::compute_fitted_font_size(const QString& text, double rect_width, double rect_height) {
  if (text.isEmpty() || rect_width <= 0 || rect_height <= 0) return 1.0;
  // Starts at 80 % of the height and shrinks by a tenth until the text fills no more than 95 % of
  // the width. In a box of 100 by 20, text 110 wide at size 16 is 99 at 14.4 and 89.1 at 12.96,
  // which fits. Ten steps end near 35 % of the start, so very long text can remain too wide.
  double size = rect_height * 0.8;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (pdf_backend::text_width(text, size) <= rect_width * 0.95) break;
    size *= 0.9;
  }
  return std::max(1.0, size);
}

std::optional<QString> PreviewLabel::replacement_for(int rect_idx, bool is_engine) const {
  const QStringList& texts = is_engine ? engine_rect_texts_ : manual_rect_texts_;
  if (rect_idx >= texts.size()) return std::nullopt;
  const auto it = replacements_.constFind(textutil::casefold(texts[rect_idx]));
  // An empty replacement counts as none, and the box is painted as an ordinary detection.
  if (it == replacements_.cend() || it->isEmpty()) return std::nullopt;
  return *it;
}

void PreviewLabel::paint_replacement(QPainter& painter, const Rect& rect, const QString& text) const {
  const QRect r = pixel_rect(rect, zoom_);
  painter.setBrush(QColor(255, 255, 255));
  painter.setPen(QPen(QColor(200, 200, 200), 1));
  painter.drawRect(r);
  const double size = compute_fitted_font_size(text, rect.width(), rect.height());
  QFont font(QStringLiteral("Helvetica"));
  font.setPointSize(std::max(1, int(size)));
  painter.setFont(font);
  painter.setPen(QColor(255, 0, 0));
  painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// Paints in layers, later ones over earlier ones: page, engine boxes, manual boxes, selection,
// rectangles, the band being drawn, search hits and the debug words.
void PreviewLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!page_pixmap_.isNull()) {
    const QSizeF logical = page_pixmap_.deviceIndependentSize();
    // An image within a pixel of the widget's size is drawn as it is, because scaling for a
    // rounding difference would blur it. Anything else, such as the small placeholder, is
    // stretched over the widget.
    if (std::abs(logical.width() - width()) <= 1.0 && std::abs(logical.height() - height()) <= 1.0) {
      painter.drawPixmap(QPointF(0, 0), page_pixmap_);
    } else {
      painter.drawPixmap(QRectF(rect()), page_pixmap_, QRectF(page_pixmap_.rect()));
    }
  }
  const double z = zoom_;

  if (!engine_detections_.isEmpty()) {
    const QColor default_fill = colour(QStringLiteral("detect_fill"));
    const QColor default_border = colour(QStringLiteral("detect_border"));
    for (int i = 0; i < engine_detections_.size(); ++i) {
      const Rect& r = engine_detections_[i];
      if (const std::optional<QString> replacement = replacement_for(i, true)) {
        paint_replacement(painter, r, *replacement);
        continue;
      }
      const QString type = engine_detection_types_.value(i);
      painter.setBrush(type.isEmpty() ? default_fill : overlay_for_type(type, OverlayKind::fill).to_color());
      painter.setPen(QPen(type.isEmpty() ? default_border : overlay_for_type(type, OverlayKind::border).to_color(), 1));
      painter.drawRect(pixel_rect(r, z));
    }
  }

  if (!manual_detections_.isEmpty()) {
    for (int i = 0; i < manual_detections_.size(); ++i) {
      const Rect& r = manual_detections_[i];
      if (const std::optional<QString> replacement = replacement_for(i, false)) {
        paint_replacement(painter, r, *replacement);
        continue;
      }
      const QString type = manual_detection_types_.value(i);
      painter.setBrush(type.isEmpty() ? colour(QStringLiteral("manual_fill"))
                                      : overlay_for_type(type, OverlayKind::fill).to_color());
      painter.setPen(QPen(type.isEmpty() ? colour(QStringLiteral("manual_border"))
                                         : overlay_for_type(type, OverlayKind::border).to_color(),
                          1));
      painter.drawRect(pixel_rect(r, z));
    }
  }

  if (const auto range = selection_range(); range && range->first <= words_.size() && range->second <= words_.size()) {
    painter.setBrush(colour(QStringLiteral("select_fill")));
    painter.setPen(Qt::NoPen);
    for (int i = range->first; i <= range->second && i < words_.size(); ++i) {
      const Word& w = words_[i];
      painter.drawRect(pixel_rect(w.x0, w.y0, w.x1, w.y1, z));
    }
  }

  if (!rect_overlays_.isEmpty()) {
    painter.setBrush(colour(QStringLiteral("rect_fill")));
    painter.setPen(QPen(colour(QStringLiteral("rect_border")), 1));
    for (const Rect& r : rect_overlays_) painter.drawRect(pixel_rect(r, z));
    if (rect_mode_ && rect_hover_idx_) {
      if (const std::optional<QRect> btn = delete_btn_rect(rect_hover_idx_)) {
        painter.setBrush(colour(QStringLiteral("delete_btn_fill")));
        painter.setPen(QPen(colour(QStringLiteral("delete_btn_border")), 1));
        painter.drawEllipse(*btn);
        painter.setPen(QPen(colour(QStringLiteral("delete_btn_mark")), 2));
        painter.drawLine(btn->left() + 4, btn->top() + 4, btn->right() - 4, btn->bottom() - 4);
        painter.drawLine(btn->right() - 4, btn->top() + 4, btn->left() + 4, btn->bottom() - 4);
      }
    }
  }

  if (rect_dragging_ && rect_start_ && rect_current_) {
    QPen pen(colour(QStringLiteral("rect_border")), 2);
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(colour(QStringLiteral("rect_drag")));
    // Sorted, as the drag may run up or to the left and a QRect of negative size would be invalid.
    const int x = std::min(rect_start_->x(), rect_current_->x());
    const int y = std::min(rect_start_->y(), rect_current_->y());
    const int x2 = std::max(rect_start_->x(), rect_current_->x());
    const int y2 = std::max(rect_start_->y(), rect_current_->y());
    painter.drawRect(QRect(x, y, x2 - x, y2 - y));
  }

  if (!search_rects_.isEmpty()) {
    for (int i = 0; i < search_rects_.size(); ++i) {
      // The current hit is left for last so that its border is not covered by a neighbour's. With
      // no current index the comparison is false for every hit.
      if (search_current_idx_ == i) continue;
      painter.setBrush(colour(QStringLiteral("search_fill")));
      painter.setPen(QPen(colour(QStringLiteral("search_border")), 1));
      painter.drawRect(pixel_rect(search_rects_[i], z));
    }
    if (search_current_idx_ && *search_current_idx_ >= 0 && *search_current_idx_ < search_rects_.size()) {
      painter.setBrush(colour(QStringLiteral("search_current_fill")));
      painter.setPen(QPen(colour(QStringLiteral("search_current_border")), 2));
      painter.drawRect(pixel_rect(search_rects_[*search_current_idx_], z));
    }
  }

  if (debug_ocr_ && !words_.isEmpty()) {
    const QColor fill = colour(QStringLiteral("debug_ocr_fill"));
    const QColor border = colour(QStringLiteral("debug_ocr_border"));
    const QColor text = colour(QStringLiteral("debug_ocr_text"));
    QFont font(QStringLiteral("Menlo"));
    // Grows with the page, 16 points at zoom 2, but stays at 7 or above to be readable when zoomed
    // out.
    font.setPointSize(std::max(7, int(8 * z)));
    painter.setFont(font);
    for (const Word& w : words_) {
      const QRect r = pixel_rect(w.x0, w.y0, w.x1, w.y1, z);
      painter.setBrush(fill);
      painter.setPen(QPen(border, 1));
      painter.drawRect(r);
      painter.setPen(text);
      painter.drawText(QPoint(r.left() + 1, r.top() - 2), w.text);
    }
  }
}

// --- mouse --------------------------------------------------------------------------------------

void PreviewLabel::start_selection_at(const QPoint& pos) {
  // Start and end are the same word at first, so a click without a drag selects that word.
  const std::optional<int> idx = word_at(pos, true);
  sel_start_ = idx;
  sel_end_ = idx;
  selecting_ = true;
  update();
}

void PreviewLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  // A gesture still in progress lost its release (see mouseMoveEvent).
  if (gesture() != Gesture::none && !end_gesture()) return;
  const QPoint pos = event->position().toPoint();
  if (rect_mode_) {
    // The delete button is tested first because it overlaps the rectangle it belongs to; otherwise
    // the press would begin a move.
    if (const std::optional<QRect> btn = delete_btn_rect(rect_hover_idx_); btn && btn->contains(pos)) {
      const int index = *rect_hover_idx_;
      rect_hover_idx_.reset();
      if (!report(this, "on_rect_deleted", callbacks_.on_rect_deleted, page_number_, index)) return;
      update();
      return;
    }
    if (const std::optional<int> i = rect_index_at(pos)) {
      const Rect& r = rect_overlays_[*i];
      rect_moving_idx_ = i;
      // Where in the rectangle it was grabbed, in points, so it does not jump to the pointer. At
      // zoom 2, pressing at x = 110 on a rectangle with left edge 50 stores 5; moving to x = 130
      // puts the edge at 60.
      rect_move_offset_ = std::pair(pos.x() / zoom_ - r.x0(), pos.y() / zoom_ - r.y0());
      return;
    }
    if (word_at(pos) && !words_.isEmpty()) {
      start_selection_at(pos);
      return;
    }
    rect_start_ = pos;
    rect_current_ = pos;
    rect_dragging_ = true;
    temp_rect_ = false;
    update();
    return;
  }
  if (word_at(pos) && !words_.isEmpty()) {
    start_selection_at(pos);
  } else {
    rect_start_ = pos;
    rect_current_ = pos;
    rect_dragging_ = true;
    // Marks a band that is a text drag and not a rectangle: end_gesture reports no rectangle for
    // it, and a move long enough can turn it into a selection.
    temp_rect_ = true;
    sel_start_.reset();
    sel_end_.reset();
    selecting_ = false;
    update();
  }
  QLabel::mousePressEvent(event);
  event->accept();  // handled here: the press does not travel on to the container
}

void PreviewLabel::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // The release that ends a gesture can go elsewhere: to a modal dialog or menu opened while
  // the button was held (Ctrl+R's export dialog in the middle of a drag). A move without the
  // left button then ends the gesture as that release would have, where the gesture last
  // stood, and is itself a hover.
  if (!event->buttons().testFlag(Qt::LeftButton) && gesture() != Gesture::none && !end_gesture()) return;
  if (rect_moving_idx_) {
    const int i = *rect_moving_idx_;
    // The owner may have set a shorter list during the drag.
    if (i >= rect_overlays_.size() || !rect_move_offset_) return;
    const Rect& r = rect_overlays_[i];
    const double w = r.width();
    const double h = r.height();
    const double nx0 = pos.x() / zoom_ - rect_move_offset_->first;
    const double ny0 = pos.y() / zoom_ - rect_move_offset_->second;
    rect_overlays_[i] = Rect(nx0, ny0, nx0 + w, ny0 + h);
    update();
    return;
  }
  if (rect_dragging_) {
    rect_current_ = pos;
    // A drag for text that starts beside a word (in its line's margin or a gap) selects from
    // the nearest word of that line, as one started on it would.
    if (temp_rect_ && rect_start_ && !words_.isEmpty() &&
        (pos - *rect_start_).manhattanLength() >= QApplication::startDragDistance()) {
      if (const std::optional<int> first = word_at(*rect_start_, true)) {
        rect_dragging_ = false;
        temp_rect_ = false;
        rect_start_.reset();
        rect_current_.reset();
        sel_start_ = first;
        // Away from any line of words the end falls back to the first word.
        sel_end_ = word_at(pos, true).value_or(*first);
        selecting_ = true;
      }
    }
    update();
    return;
  }
  if (selecting_ && !words_.isEmpty()) {
    if (const std::optional<int> idx = word_at(pos, true)) {
      sel_end_ = idx;
      update();
    }
    return;
  }
  // Detection is asked before word, because a detection lies over words and would otherwise show
  // the text cursor.
  if (over_detection(pos)) {
    set_cursor_shape(Qt::PointingHandCursor);
  } else if (word_at(pos)) {
    set_cursor_shape(Qt::IBeamCursor);
  } else if (rect_mode_) {
    const std::optional<int> old = rect_hover_idx_;
    rect_hover_idx_ = rect_index_at(pos);
    set_cursor_shape(rect_hover_idx_ ? Qt::SizeAllCursor : Qt::CrossCursor);
    if (rect_hover_idx_ != old) update();
  } else {
    set_cursor_shape(Qt::CrossCursor);
  }
}

void PreviewLabel::mouseReleaseEvent(QMouseEvent* event) {
  const Gesture ending = event->button() == Qt::LeftButton ? gesture() : Gesture::none;
  if (ending == Gesture::none) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  if (!end_gesture()) return;
  if (ending == Gesture::selecting) {
    QLabel::mouseReleaseEvent(event);
    event->accept();
  }
}

// Derived from the drag fields, with no state of its own, so clearing its field ends a gesture. A
// move outranks a band, and a band a selection.
PreviewLabel::Gesture PreviewLabel::gesture() const {
  if (rect_moving_idx_) return Gesture::moving;
  if (rect_dragging_) return Gesture::band;
  if (selecting_) return Gesture::selecting;
  return Gesture::none;
}

bool PreviewLabel::end_gesture() {
  switch (gesture()) {
    case Gesture::moving: {
      const int i = *rect_moving_idx_;
      // Cleared before the callback, which may run an event loop or bring in new mouse events: the
      // gesture must not end twice.
      rect_moving_idx_.reset();
      rect_move_offset_.reset();
      if (i < rect_overlays_.size()) {
        const Rect r = rect_overlays_[i];
        if (!report(this, "on_rect_moved", callbacks_.on_rect_moved, page_number_, i, r.x0(), r.y0(), r.x1(), r.y1())) {
          return false;
        }
      }
      break;
    }
    case Gesture::band: {
      rect_dragging_ = false;
      const std::optional<QPoint> start = std::exchange(rect_start_, std::nullopt);
      const std::optional<QPoint> current = std::exchange(rect_current_, std::nullopt);
      if (std::exchange(temp_rect_, false) || !start || !current) {
        // A drag for text that met no line of words: said, not silently dropped.
        if (start && current && (*current - *start).manhattanLength() >= QApplication::startDragDistance() &&
            !report(this, "on_notice", callbacks_.on_notice,
                    QStringLiteral("No text selected \u2014 start the drag on or beside a word."))) {
          return false;
        }
        break;
      }
      const double z = zoom_;
      const double x0 = std::min(start->x(), current->x()) / z;
      const double y0 = std::min(start->y(), current->y()) / z;
      const double x1 = std::max(start->x(), current->x()) / z;
      const double y1 = std::max(start->y(), current->y()) / z;
      // Bands of 2 points or less on either side are taken for a click: from x = 30 to x = 33 at
      // zoom 1.5 is 20 to 22 points and is not reported.
      if (x1 - x0 > 2 && y1 - y0 > 2 &&
          !report(this, "on_rect_drawn", callbacks_.on_rect_drawn, page_number_, x0, y0, x1, y1)) {
        return false;
      }
      break;
    }
    case Gesture::selecting: {
      selecting_ = false;
      const QString text = textutil::strip(selected_text());
      // The selection stays on show until the owner clears it.
      if (!text.isEmpty() && !report(this, "on_selection", callbacks_.on_selection, page_number_, text)) return false;
      return true;
    }
    case Gesture::none:
      return true;
  }
  update();
  return true;
}

void PreviewLabel::set_cursor_shape(Qt::CursorShape shape, bool force) {
  if (!force && shape == current_cursor_shape_) return;
  current_cursor_shape_ = shape;
  setCursor(shape);
}

void PreviewLabel::enterEvent(QEnterEvent* event) {
  const Qt::CursorShape shape = rect_mode_ ? Qt::CrossCursor : (words_.isEmpty() ? Qt::CrossCursor : Qt::IBeamCursor);
  set_cursor_shape(shape, true);
  QLabel::enterEvent(event);
}

void PreviewLabel::leaveEvent(QEvent* event) {
  // The record has to follow the unset cursor, or a later unforced call with the old shape would
  // be skipped.
  current_cursor_shape_ = Qt::ArrowCursor;
  unsetCursor();
  QLabel::leaveEvent(event);
}

// --- context menu --------------------------------------------------------------------------------

QMenu* PreviewLabel::build_context_menu(const QString& text) {
  auto* menu = new QMenu(this);
  std::optional<QString> membership;
  if (callbacks_.list_membership) {
    try {
      membership = callbacks_.list_membership(text);
    } catch (const std::exception& e) {
      // A failed lookup leaves membership empty, and the text is treated as being on neither list.
      qCWarning(lcPreviewLabel, "list_membership failed: %s", e.what());
    }
  }
  // Another name leaves list_name empty: neither the add nor the remove item is shown then.
  std::optional<QString> list_name;
  if (membership == QStringLiteral("blocklist")) list_name = QStringLiteral("Don't Redact");
  if (membership == QStringLiteral("custom")) list_name = QStringLiteral("Also Redact");

  // Each item calls a copy of its callback with the text it was built for, so that it
  // touches nothing of this widget.
  auto add_item = [&](const QString& label, const std::function<void(const QString&)>& callback, const char* name) {
    QAction* action = menu->addAction(label);
    if (!callback) {
      action->setEnabled(false);
      return;
    }
    // name is kept as a bare pointer and must therefore outlive the menu, as the string literals
    // in the calls below do. With menu as the context, the connection ends with the menu.
    connect(action, &QAction::triggered, menu, [callback, text, name] {
      try {
        callback(text);
      } catch (const std::exception& e) {
        qCWarning(lcPreviewLabel, "%s failed: %s", name, e.what());
      }
    });
  };

  // Left out when the callback is unset, while the other items are shown disabled.
  if (callbacks_.on_add_to_blocklist && !membership) {
    add_item(QStringLiteral("Add to blocklist (false positive)"), callbacks_.on_add_to_blocklist,
             "on_add_to_blocklist");
    menu->addSeparator();
  }
  add_item(QStringLiteral("Copy text"), callbacks_.on_copy, "on_copy");
  // The Copy key copies the last selection, as this item copies the text under the pointer.
  QAction* copy = menu->actions().last();
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutVisibleInContextMenu(true);
  if (list_name) {
    menu->addSeparator();
    add_item(QStringLiteral("Remove from \"%1\"").arg(*list_name), callbacks_.on_remove_from_list,
             "on_remove_from_list");
  }
  return menu;
}

// Replaces the blocking exec in contextMenuEvent, so that a caller can handle the menu without
// opening it.
void PreviewLabel::set_menu_runner(MenuRunner runner) { menu_runner_ = std::move(runner); }

void PreviewLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (rect_mode_) {
    event->ignore();
    return;
  }
  const std::optional<QString> text = text_for_copy(event->pos());
  if (!text || text->isEmpty()) {
    event->ignore();
    return;
  }
  const QPointer<PreviewLabel> alive(this);
  const QPointer<QMenu> menu = build_context_menu(*text);
  const QPoint global_pos = event->globalPos();
  // Accepted before the menu runs: the event loop inside it may destroy this widget (a
  // finished redaction reloads the file), and nothing may look at it afterwards.
  event->accept();
  // A local copy, since the member goes with the widget if the widget is destroyed while the menu
  // runs.
  const MenuRunner runner = menu_runner_ ? menu_runner_ : [](QMenu* m, const QPoint& p) { m->exec(p); };
  runner(menu.data(), global_pos);
  if (!alive) return;
  // Without this, each menu opened would stay until the widget itself is destroyed.
  if (menu) menu->deleteLater();
}

}  // namespace gui
