#pragma once

#include "gui/preview/preview_label.h"
#include "gui/preview/render_thread.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace pdf_backend {
class Document;
}

namespace gui {

// Most rendered pages the pixmap cache keeps.
inline constexpr int PIXMAP_CACHE_MAX = 30;
// Most pixmap bytes the cache keeps; the page inserted last stays even when it alone is
// larger.
inline constexpr qint64 PIXMAP_CACHE_MAX_BYTES = qint64(256) << 20;

// The preview's tall column of pages: every page of one document stacked top to bottom at
// the current zoom, PAGE_GAP pixels apart and centred on the widest, as the scrolled widget
// of a scroll area. Only the pages in the viewport and one on each side have a page widget;
// the others are empty space of their exact size.
//
// Two frames of vertical positions meet here. The stack's own (page_y_offset, page_at_y,
// page_height) runs from the first page's top edge to the last page's bottom edge. The
// container's, in which the scroll area's scroll value counts, is the same as long as the
// stack fits in one widget. A widget can be no taller than MAX_HEIGHT pixels, though, and a
// long document at a high zoom is taller than that (6,000 letter pages at 400 %): the
// container then stays MAX_HEIGHT tall, the scroll range stands for the whole stack scaled
// down, and the page widgets are placed for the part of the stack in view. Every page is
// reachable at every zoom; scroll_value_for() and content_y() convert between the frames
// and are the identity while the stack fits.
//
// Pages are rendered by a background thread that opens its own handle on the file; a page
// without its render shows a light-grey placeholder at once, and its widget gets the
// rendered image and words when they arrive. Rendered pages are kept in a cache bounded in
// entries and in bytes, least recently used out first, so that a page scrolled back into
// view is shown without rendering it again. Each load and clear starts a new generation:
// results of an earlier load are dropped whatever their zoom.
//
// page_needs_setup(page) announces, once, that a page's widget shows its rendered image and
// words; again only after the widget was disposed and made anew, after a zoom change, or on
// request_detection_for_visible(). A page is never announced while its render is awaited.
//
// Every rectangle and word is in the displayed frame of its page, as the backend hands it
// out. Window thread only; no failure of a page's rendering reaches the event loop.
class PageContainer : public QWidget {
  Q_OBJECT

 public:
  explicit PageContainer(PageCallbacks callbacks = {}, QWidget* parent = nullptr);
  // Stops the render thread without waiting for it.
  ~PageContainer() override;

  // --- queries ---

  // Tallest the container gets: Qt's limit on a widget's size.
  static constexpr int MAX_HEIGHT = QWIDGETSIZE_MAX;

  int page_count() const { return int(page_offsets_.size()); }
  double zoom() const { return zoom_; }
  PreviewLabel* label_for_page(int page) const;
  // Pages with a live widget, ascending.
  QList<int> visible_pages() const;
  // The last page whose top edge is at or above stack position `y`, clamped to the pages; 0
  // without pages.
  int page_at_y(qint64 y) const;
  // The page's top edge in the stack; 0 for a page out of range.
  qint64 page_y_offset(int page) const;
  // Height of the whole stack.
  qint64 total_height() const { return total_height_; }
  int page_height(int page) const;
  int page_width(int page) const;
  int max_page_width() const { return max_width_; }
  std::optional<bool> is_image_only(int page) const;
  // From top-down unrotated page coordinates to the displayed page, for a rotated page.
  std::optional<pdf_backend::Matrix> display_transform(int page) const;

  // The stack position shown at the top of the viewport when the scroll area's vertical
  // scroll value is `scroll_value`, and the scroll value that shows stack position `y` there
  // (clamped to the scroll range). Both use the height of the viewport the container sits
  // in (its parent widget), as the scroll area's range does.
  qint64 content_y(int scroll_value) const;
  int scroll_value_for(qint64 y) const;

  // Bytes and count of the pixmaps in the render cache.
  qint64 cached_pixmap_bytes() const;
  int cached_page_count() const { return int(render_cache_.size()); }

  // --- commands ---

  // Shows `doc` at `zoom`. The caller keeps `doc` open while it is shown (the container
  // reads its page boxes, and renders from it when no `path` is given). With a non-empty
  // `path` a render thread opens its own handle on that file. Renders nothing by itself:
  // call update_visible_pages next.
  void load_document(const pdf_backend::Document* doc, double zoom, const QString& path = QString());
  // Lays the pages out at `zoom` and drops every page widget and rendered page.
  void set_zoom(double zoom);
  // Gives widgets to the pages that overlap `viewport_rect` (in container pixels: its top is
  // the vertical scroll value) and one page on each side, and disposes the others.
  void update_visible_pages(const QRect& viewport_rect);
  void set_rect_mode(bool enabled);
  void clear_selection();
  // Back to empty: no document, no pages; the zoom and rectangle mode stay.
  void clear();
  // Every page asks for set-up again as its widget is made or its render arrives.
  void invalidate_detection();
  // Announces every page with a widget whose render has arrived, in ascending order, marked
  // before or not; a page whose render is awaited is announced when it arrives.
  void request_detection_for_visible();
  // The same for one page, when it is live.
  void request_detection_for(int page);

  // The device pixel ratio of the primary screen; 1.0 without one.
  static double device_pixel_ratio();

 signals:
  void page_needs_setup(int page);

 private:
  struct CacheKey {
    int page;
    double zoom;
    double dpr;
    bool operator==(const CacheKey&) const = default;
  };
  struct CachedPage {
    CacheKey key;
    QPixmap pixmap;
    std::optional<QList<pdf_backend::Word>> words;
    std::optional<bool> is_image_only;
    qint64 bytes;
  };

  void on_render_complete(const std::shared_ptr<RenderResult>& result);
  // Turns a result of the current load into a cached page and shows it on the page's
  // widget, if the page has one.
  void apply_result(RenderResult result);
  void render_page(int page);
  void render_sync(int page, double zoom, double dpr);
  PreviewLabel* create_label(int page, const QPixmap& pixmap, const std::optional<QList<pdf_backend::Word>>& words,
                             bool request_setup);
  void announce(int page);
  void dispose_page(int page);
  void dispose_all();
  void stop_render_thread();
  void compute_layout();
  std::pair<int, int> visible_range(const QRect& viewport_rect) const;
  int viewport_height() const;
  // Where the page's widget goes in the container, for the part of the stack in view.
  QPoint label_position(int page) const;
  std::vector<CachedPage>::iterator find_cached(const CacheKey& key);
  void evict();
  void reset_caches();

  PageCallbacks callbacks_;
  const pdf_backend::Document* doc_ = nullptr;
  double zoom_ = 1.0;
  const int buffer_ = 1;
  QList<int> page_heights_;
  QList<int> page_widths_;
  QList<qint64> page_offsets_;
  qint64 total_height_ = 0;
  // Stack position minus container position of the part in view; 0 while the stack fits.
  qint64 shift_ = 0;
  int max_width_ = 0;
  QHash<int, pdf_backend::Matrix> display_transforms_;
  QMap<int, PreviewLabel*> page_cache_;
  std::vector<CachedPage> render_cache_;  // least recently used first
  QSet<int> detection_requested_;
  QHash<int, bool> image_only_cache_;
  QSet<int> pending_renders_;
  bool threaded_ = false;  // the load was given a path: pages render on its thread only
  QPointer<RenderThread> render_thread_;
  quint64 generation_ = 0;
  bool rect_mode_ = false;
};

}  // namespace gui
