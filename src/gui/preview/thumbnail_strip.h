#pragma once

#include "gui/preview/render_thread.h"
#include "pdf_backend/geometry.h"

#include <QColor>
#include <QFrame>
#include <QPair>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>

class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace gui {

// Fixed width of the thumbnail rail.
inline constexpr int THUMBNAIL_RAIL_WIDTH = 116;
// A card's page face, in logical pixels.
inline constexpr int THUMB_CARD_W = 84;
inline constexpr int THUMB_CARD_H = 108;
// Thumbnails are rendered this many times wider than the face, before the pixel ratio.
inline constexpr int THUMB_RENDER_OVERSAMPLE = 2;
// Most bytes the cards' images hold together; the cards farthest from the rail's view give
// theirs up first and are rendered again when they come back into view.
inline constexpr qint64 THUMBNAIL_BUDGET_BYTES = qint64(64) << 20;

// A theme colour text as a colour: "rgba(r, g, b, a)" with a from 0 to 1 (half-even to
// 0..255), "rgb(r, g, b)", else the toolkit's reading of a name or hex text. Throws
// std::invalid_argument for an rgb text without parentheses or with a component that is no
// number.
QColor resolve_rgba(const QString& value);
// A CSS font stack as family names: pieces trimmed, empty ones dropped, quotes removed.
QStringList font_families(const QString& stack);

// One page of the rail: the rendered page scaled into a fixed face, the page's detections
// mirrored from the preview, a red dot when the page holds detected PII, and the 1-based page
// number under the face. It holds no document: the rail hands it the image and overlays.
class ThumbnailButton : public QFrame {
  Q_OBJECT

 public:
  using Rect = pdf_backend::Rect;
  static constexpr int DOT_SIZE = 6;

  explicit ThumbnailButton(int page_num, QWidget* parent = nullptr);

  int page_num() const { return page_num_; }
  bool active() const { return active_; }
  bool has_pii() const { return has_pii_; }
  bool has_pixmap() const { return pixmap_.has_value(); }
  const std::optional<QPixmap>& pixmap() const { return pixmap_; }
  const QList<Rect>& engine_rects() const { return engine_rects_; }
  const QList<Rect>& manual_rects() const { return manual_rects_; }

  void set_active(bool active);
  void set_has_pii(bool has_pii);
  // The rendered page and its displayed size in points (the frame of the overlays).
  void set_pixmap(const QPixmap& pixmap, double page_w_pdf, double page_h_pdf);
  // Back to the placeholder face; overlays stay.
  void drop_pixmap();
  // A blank card again, as a new one for another file: placeholder face, not active, no overlays.
  void reset();
  // Copies of the page's overlays; the dot follows whether `engine_rects` is empty.
  void set_overlays(const QList<Rect>& engine_rects, const QStringList& engine_rect_types,
                    const QList<Rect>& manual_rects);

  QSize sizeHint() const override;

 signals:
  void clicked(int page_num);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void paint_card(class QPainter& painter);
  void paint_placeholder(class QPainter& painter, int card_x, int card_y);
  void paint_overlays(class QPainter& painter, int sx, int sy, int sw, int sh);

  int page_num_ = 0;
  bool active_ = false;
  bool has_pii_ = false;
  std::optional<QPixmap> pixmap_;
  double page_w_pdf_ = 0.0;
  double page_h_pdf_ = 0.0;
  QList<Rect> engine_rects_;
  QStringList engine_rect_types_;
  QList<Rect> manual_rects_;
};

// The rail of cards left of the preview: one card per page, rendered one page at a time on
// a render thread of the rail's own (with its own document handle), the active page first
// once it is asked for. The window's thread only hands out the next page and turns the
// image that comes back into the card's pixmap; a new file or clear() abandons the page
// being drawn.
class ThumbnailStrip : public QWidget {
  Q_OBJECT

 public:
  using Rect = pdf_backend::Rect;

  explicit ThumbnailStrip(QWidget* parent = nullptr);
  ~ThumbnailStrip() override;

  // One card per page of `pdf_path` (placeholder cards without a path), card 0 active, and
  // rendering started.
  void load(int page_count, const QString& pdf_path = QString());
  // No cards, no document, no rendering.
  void clear();
  // Highlights the page's card, scrolls it into view and renders it next when it waits.
  void set_active_page(int page_num);
  // Only the PII dot of the page's card.
  void mark_page_pii(int page_num, bool has_pii);
  // The page's overlays (displayed frame) on its card; a page without a card is ignored.
  void set_page_detections(int page_num, const QList<Rect>& engine_rects, const QStringList& engine_rect_types,
                           const QList<Rect>& manual_rects);
  void refresh_styles();

  // --- state, for the panel and tests ---
  int card_count() const { return int(buttons_.size()); }
  ThumbnailButton* card(int page_num) const;
  int active_page() const { return active_page_; }
  // Pages still to render, the next first; the page being drawn is not among them.
  QList<int> pending_pages() const;
  // Bytes the cards' images hold together.
  qint64 thumbnail_bytes() const { return thumbnail_bytes_; }
  // Whether a page is being drawn or the next is about to be handed out.
  bool rendering() const;
  QScrollArea* scroll_area() const { return scroll_; }
  // The bytes the cards' images may hold together (THUMBNAIL_BUDGET_BYTES by default).
  void set_budget_bytes(qint64 bytes) { budget_bytes_ = bytes; }

  // The render scale for a page of `width` × `height` points at pixel ratio `ratio`: the
  // face's oversampled width, bounded so that the image stays within eight face heights.
  static double render_scale(double width, double height, double ratio);

 signals:
  void page_requested(int page_num);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render_next();
  void schedule_render();
  void on_thumbnail_ready(const std::shared_ptr<RenderResult>& result);
  void prioritize(int page_num);
  void enforce_budget();
  void on_rail_scrolled();
  void stop_renderer();
  void clear_buttons();
  QPair<int, int> visible_card_range() const;

  QList<ThumbnailButton*> buttons_;
  int active_page_ = 0;
  QPointer<RenderThread> renderer_;
  int in_hand_ = -1;  // the page being drawn, -1 when none
  quint64 loads_ = 0;  // loads that started a render thread
  std::deque<int> pending_pages_;
  QSet<int> rendered_pages_;
  QSet<int> evicted_pages_;  // gave their image up to the budget; rendered again in view
  QTimer* render_timer_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* strip_widget_ = nullptr;
  QVBoxLayout* strip_layout_ = nullptr;
  qint64 thumbnail_bytes_ = 0;
  double ratio_ = 1.0;
  qint64 budget_bytes_ = THUMBNAIL_BUDGET_BYTES;
};

}  // namespace gui
