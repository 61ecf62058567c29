/*
 * Lays a document's pages out as one tall stack and keeps widgets alive for the pages near the
 * viewport. load_document and set_zoom compute the layout and leave no widgets;
 * update_visible_pages then creates and disposes them, and must be called after either and on
 * every scroll. A new widget gets its page from the render cache, or a placeholder until
 * render_sync or the render thread hands a result to apply_result, which caches it, fills the
 * widget and announces the page. The generation number, raised by each load and clear, and the
 * zoom decide whether a late result still counts.
 */
#include "gui/preview/page_container.h"

#include "gui/style/constants.h"
#include "pdf_backend/backend.h"
#include "redactor/tracing.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <exception>

Q_LOGGING_CATEGORY(lcPageContainer, "gui.page_container")

namespace gui {

namespace {

// The placeholder of a page waiting for its render: a small grey image that the page
// widget draws stretched over the page, so that nothing page-sized is allocated here.
QPixmap placeholder_pixmap(double dpr) {
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor(240, 240, 240));
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

// Counts device pixels, not the logical size: 1,200 by 1,600 at 32 bits is 7,680,000 bytes. The
// first factor is widened so that the product is taken in 64 bits.
qint64 pixmap_bytes(const QPixmap& pixmap) {
  return qint64(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth()) / 8;
}

// A page side of `points` at `zoom` in whole pixels, cut down, never more than a widget may
// be (a page box is whatever the file says, infinite or not a number included).
int page_pixels(double points, double zoom) {
  const double pixels = points * zoom;
  // Written as a negated comparison because a NaN fails every ordering test: zero, negative and
  // NaN sides all end up as 0 here.
  if (!(pixels > 0)) return 0;
  return pixels >= PageContainer::MAX_HEIGHT ? PageContainer::MAX_HEIGHT : int(pixels);
}

QString page_list(const QList<int>& pages) {
  QStringList parts;
  for (int p : pages) parts.append(QString::number(p));
  return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

}  // namespace

PageContainer::PageContainer(PageCallbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {}

PageContainer::~PageContainer() { stop_render_thread(); }

// --- queries -------------------------------------------------------------------------------------

PreviewLabel* PageContainer::label_for_page(int page) const { return page_cache_.value(page, nullptr); }

QList<int> PageContainer::visible_pages() const { return page_cache_.keys(); }

// upper_bound finds the first page that starts below y, and the page before it is the answer. With
// offsets 0, 810 and 1620, y = 809 gives page 0 even if that row is in the gap under it, and a
// negative y gives -1, which is clamped to 0.
int PageContainer::page_at_y(qint64 y) const {
  if (page_offsets_.isEmpty()) return 0;
  const int idx = int(std::upper_bound(page_offsets_.cbegin(), page_offsets_.cend(), y) - page_offsets_.cbegin()) - 1;
  return std::max(0, std::min(idx, page_count() - 1));
}

qint64 PageContainer::page_y_offset(int page) const { return page_offsets_.value(page, 0); }

int PageContainer::page_height(int page) const { return page_heights_.value(page, 0); }

int PageContainer::page_width(int page) const { return page_widths_.value(page, 0); }

std::optional<bool> PageContainer::is_image_only(int page) const {
  const auto it = image_only_cache_.constFind(page);
  if (it == image_only_cache_.cend()) return std::nullopt;
  return *it;
}

std::optional<pdf_backend::Matrix> PageContainer::display_transform(int page) const {
  const auto it = display_transforms_.constFind(page);
  if (it == display_transforms_.cend()) return std::nullopt;
  return *it;
}

int PageContainer::viewport_height() const { return parentWidget() ? parentWidget()->height() : 0; }

// Beyond MAX_HEIGHT the scroll range [0, MAX_HEIGHT - viewport] stands for the stack's range
// [0, total - viewport], end to end, so that both ends of the scroll bar show both ends of
// the document.
qint64 PageContainer::content_y(int scroll_value) const {
  if (total_height_ <= MAX_HEIGHT) return scroll_value;
  const qint64 viewport = viewport_height();
  const qint64 range = MAX_HEIGHT - viewport;
  if (range <= 0) return 0;
  const qint64 value = std::clamp<qint64>(scroll_value, 0, range);
  // With a viewport of 1,000 and a stack of 33,553,430 pixels, the container's range is 16,776,215
  // and the stack's is exactly twice that, so scroll value 500 shows stack position 1,000.
  return std::llround(double(value) * double(total_height_ - viewport) / double(range));
}

// Inverse of content_y up to rounding: while scaled, several stack positions can share one scroll
// value. In the example there, position 1,001 gives 500.5, rounded to 501, which shows 1,002. The
// divisor is positive because the stack is taller than MAX_HEIGHT and the viewport shorter.
int PageContainer::scroll_value_for(qint64 y) const {
  if (total_height_ <= MAX_HEIGHT) return int(std::clamp<qint64>(y, 0, MAX_HEIGHT));
  const qint64 viewport = viewport_height();
  const qint64 range = MAX_HEIGHT - viewport;
  if (range <= 0) return 0;
  const qint64 value = std::llround(double(y) * double(range) / double(total_height_ - viewport));
  return int(std::clamp<qint64>(value, 0, range));
}

qint64 PageContainer::cached_pixmap_bytes() const {
  qint64 total = 0;
  for (const CachedPage& entry : render_cache_) total += entry.bytes;
  return total;
}

double PageContainer::device_pixel_ratio() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

// --- commands ------------------------------------------------------------------------------------

void PageContainer::load_document(const pdf_backend::Document* doc, double zoom, const QString& path) {
  // The old thread goes first, and the widgets go before the caches, since dispose_page reads the
  // pending marks. The generation is raised before the new thread is made, because the thread is
  // handed the number.
  stop_render_thread();
  dispose_all();
  reset_caches();
  image_only_cache_.clear();
  ++generation_;
  doc_ = doc;
  zoom_ = zoom;
  detection_requested_.clear();
  compute_layout();
  // Stays true even when the thread has ended, so that render_page does not fall back to rendering
  // from doc_ on the window's thread.
  threaded_ = !path.isEmpty();
  if (threaded_) {
    // Given no parent: a QThread destroyed with its parent while still running would abort the
    // program.
    auto* thread = new RenderThread(path, generation_);
    connect(thread, &RenderThread::ready, this, &PageContainer::on_render_complete, Qt::QueuedConnection);
    render_thread_ = thread;
    thread->start();
  }
}

// The generation stays, because the thread goes on with the same file; results for the old zoom
// are told apart by their zoom in on_render_complete. The widgets are disposed rather than
// resized, so update_visible_pages has to follow.
void PageContainer::set_zoom(double zoom) {
  zoom_ = zoom;
  dispose_all();
  reset_caches();
  detection_requested_.clear();
  if (render_thread_) render_thread_->cancel_all();
  compute_layout();
}

void PageContainer::update_visible_pages(const QRect& viewport_rect) {
  if (!doc_ || page_offsets_.isEmpty()) return;
  // The live widgets follow the part of the stack in view (they only move while the stack is
  // taller than the container).
  const qint64 shift = content_y(viewport_rect.top()) - viewport_rect.top();
  // With the viewport's top at scroll value 500 standing for stack position 1,000 the shift is
  // 500, and a page at 1,200 sits at container position 700, 200 pixels below the top, as it does
  // in the stack.
  if (shift != shift_) {
    shift_ = shift;
    for (auto it = page_cache_.cbegin(); it != page_cache_.cend(); ++it) it.value()->move(label_position(it.key()));
  }
  auto [first, last] = visible_range(viewport_rect);
  first = std::max(0, first - buffer_);
  last = std::min(page_count() - 1, last + buffer_);

  const QList<int> live = page_cache_.keys();
  for (int page : live) {
    if (page < first || page > last) dispose_page(page);
  }
  QList<int> wanted;
  QList<int> to_render;
  for (int page = first; page <= last; ++page) {
    wanted.append(page);
    if (!page_cache_.contains(page)) to_render.append(page);
  }
  if (to_render.isEmpty()) return;
  const redactor::trace_block span(u"update_visible", u"gui.scroll",
                                   {{"pages", page_list(wanted)}, {"rendered", page_list(to_render)}});
  for (int page : to_render) render_page(page);
}

void PageContainer::set_rect_mode(bool enabled) {
  rect_mode_ = enabled;
  for (PreviewLabel* label : std::as_const(page_cache_)) label->set_rect_mode(enabled);
}

void PageContainer::clear_selection() {
  for (PreviewLabel* label : std::as_const(page_cache_)) label->clear_selection();
}

void PageContainer::clear() {
  stop_render_thread();
  dispose_all();
  reset_caches();
  image_only_cache_.clear();
  ++generation_;
  threaded_ = false;
  doc_ = nullptr;
  page_heights_.clear();
  page_widths_.clear();
  page_offsets_.clear();
  display_transforms_.clear();
  detection_requested_.clear();
  total_height_ = 0;
  shift_ = 0;
  max_width_ = 0;
  setFixedSize(0, 0);
}

void PageContainer::invalidate_detection() { detection_requested_.clear(); }

void PageContainer::request_detection_for_visible() {
  // keys() returns a copy, so a slot that disposes pages during the loop does not disturb it;
  // request_detection_for checks each page again.
  for (int page : page_cache_.keys()) request_detection_for(page);
}

void PageContainer::request_detection_for(int page) {
  if (!page_cache_.contains(page)) return;
  // A page still waiting for its render has neither words nor a verdict yet: it is announced
  // when its render arrives.
  if (pending_renders_.contains(page)) {
    detection_requested_.remove(page);
    return;
  }
  // Marked before the signal, so that a slot leading back to announce() does not emit a second
  // time.
  detection_requested_.insert(page);
  emit page_needs_setup(page);
}

// --- layout --------------------------------------------------------------------------------------

void PageContainer::compute_layout() {
  if (!doc_) return;
  QList<int> heights;
  QList<int> widths;
  QList<qint64> offsets;
  QHash<int, pdf_backend::Matrix> transforms;
  qint64 y = 0;
  const int count = doc_->size();
  for (int i = 0; i < count; ++i) {
    const pdf_backend::Page& page = (*doc_)[i];
    const int rotation = page.rotation();
    if (rotation != 0) transforms.insert(i, ~page.derotation_matrix());
    const pdf_backend::Rect box = page.rect();
    int w = page_pixels(box.width(), zoom_);
    int h = page_pixels(box.height(), zoom_);
    if (rotation == 90 || rotation == 270) std::swap(w, h);
    heights.append(h);
    widths.append(w);
    offsets.append(y);
    y += h + PAGE_GAP;
  }
  page_heights_ = heights;
  page_widths_ = widths;
  page_offsets_ = offsets;
  display_transforms_ = transforms;
  total_height_ = y > 0 ? y - PAGE_GAP : 0;
  shift_ = 0;
  max_width_ = widths.isEmpty() ? 0 : *std::max_element(widths.cbegin(), widths.cend());
  setFixedSize(max_width_, int(std::min<qint64>(total_height_, MAX_HEIGHT)));
}

std::pair<int, int> PageContainer::visible_range(const QRect& viewport_rect) const {
  if (page_offsets_.isEmpty()) return {0, 0};
  const qint64 top = content_y(viewport_rect.top());
  // The last row in view is top + height - 1. Without the -1 a page that starts just below the
  // viewport would count as visible.
  return {page_at_y(top), page_at_y(top + viewport_rect.height() - 1)};
}

QPoint PageContainer::label_position(int page) const {
  // The shift is taken off in 64 bits, as an offset deep in a tall stack can exceed an int.
  return QPoint((max_width_ - page_widths_[page]) / 2, int(page_offsets_[page] - shift_));
}

// --- page widgets ----------------------------------------------------------------------------------

PreviewLabel* PageContainer::create_label(int page, const QPixmap& pixmap,
                                          const std::optional<QList<pdf_backend::Word>>& words, bool request_setup) {
  auto* label = new PreviewLabel(callbacks_, this);
  label->set_page_number(page);
  label->set_page_pixmap(pixmap);
  label->resize(page_widths_[page], page_heights_[page]);
  label->setMouseTracking(true);
  if (rect_mode_) label->set_rect_mode(true);
  if (words) label->set_words(*words, zoom_);
  label->move(label_position(page));
  label->show();
  // Entered before the announcement, so that a slot can find the widget through label_for_page.
  page_cache_.insert(page, label);
  if (request_setup) announce(page);
  return label;
}

void PageContainer::announce(int page) {
  if (detection_requested_.contains(page)) return;
  detection_requested_.insert(page);
  emit page_needs_setup(page);
}

void PageContainer::dispose_page(int page) {
  // Deletion waits for the event loop, because the call can come from inside one of the widget's
  // own callbacks; hiding takes it off the screen at once.
  if (PreviewLabel* label = page_cache_.take(page)) {
    label->hide();
    label->deleteLater();
  }
  detection_requested_.remove(page);
  if (pending_renders_.remove(page) && render_thread_) render_thread_->cancel_page(page);
}

void PageContainer::dispose_all() {
  const QList<int> pages = page_cache_.keys();
  for (int page : pages) dispose_page(page);
}

void PageContainer::stop_render_thread() {
  if (!render_thread_) return;
  render_thread_->disconnect(this);
  render_thread_->stop();
  render_thread_ = nullptr;
}

// --- rendering -----------------------------------------------------------------------------------

void PageContainer::reset_caches() {
  render_cache_.clear();
  pending_renders_.clear();
}

std::vector<PageContainer::CachedPage>::iterator PageContainer::find_cached(const CacheKey& key) {
  return std::find_if(render_cache_.begin(), render_cache_.end(), [&](const CachedPage& e) { return e.key == key; });
}

// Drops from the front, the least recently used end. Three pages of 100 MiB exceed the 256 MiB
// limit and the oldest goes, leaving 200 MiB; a single page of 300 MiB stays, since one entry is
// kept whatever its size.
void PageContainer::evict() {
  qint64 bytes = cached_pixmap_bytes();
  while (render_cache_.size() > 1 &&
         (render_cache_.size() > size_t(PIXMAP_CACHE_MAX) || bytes > PIXMAP_CACHE_MAX_BYTES)) {
    bytes -= render_cache_.front().bytes;
    render_cache_.erase(render_cache_.begin());
  }
}

void PageContainer::render_page(int page) {
  if (!doc_ || page < 0 || page >= page_count()) return;
  const double z = zoom_;
  const double dpr = device_pixel_ratio();
  const CacheKey key{page, z, dpr};
  if (auto it = find_cached(key); it != render_cache_.end()) {
    CachedPage entry = std::move(*it);
    render_cache_.erase(it);
    render_cache_.push_back(std::move(entry));
    redactor::tracer().instant(u"render_page.cache_hit", u"gui.render", {{"page", qint64(page)}});
    create_label(page, render_cache_.back().pixmap, render_cache_.back().words, true);
    return;
  }
  // The widget must exist before render_sync runs, because apply_result looks it up to fill it. It
  // is not announced yet, having no words.
  create_label(page, placeholder_pixmap(dpr), std::nullopt, false);
  if (!threaded_) {
    render_sync(page, z, dpr);
  } else if (render_thread_) {
    // A thread that could not open the file has ended: the page stays grey.
    pending_renders_.insert(page);
    render_thread_->submit(page, z, dpr);
  }
}

void PageContainer::render_sync(int page, double zoom, double dpr) {
  try {
    const redactor::trace_block span(u"render_page", u"gui.render", {{"page", qint64(page)}});
    // The qualified name picks the free function; unqualified, the member of the same name would
    // be found.
    apply_result(gui::render_page(*doc_, RenderJob{generation_, page, zoom, dpr}));
  } catch (const std::exception& e) {
    qCWarning(lcPageContainer, "Preview could not render page %d: %s", page, e.what());
  }
}

void PageContainer::on_render_complete(const std::shared_ptr<RenderResult>& result) {
  // Tested before the pending mark is removed: page 3 of an earlier load says nothing about page 3
  // of this one.
  if (!result || result->generation != generation_) return;  // a result of an earlier load
  pending_renders_.remove(result->page_num);
  if (result->zoom != zoom_) return;
  try {
    apply_result(std::move(*result));
  } catch (const std::exception& e) {
    qCWarning(lcPageContainer, "Preview could not show page %d: %s", result->page_num, e.what());
  }
}

void PageContainer::apply_result(RenderResult result) {
  const int page = result.page_num;
  if (page < 0 || page >= page_count()) return;
  const CacheKey key{page, result.zoom, result.dpr};
  if (find_cached(key) != render_cache_.end()) return;
  // A failed page is neither cached nor announced: it keeps its placeholder, and a new widget for
  // it starts another attempt.
  if (result.image.isNull()) {
    if (result.failure.isEmpty()) {
      qCWarning(lcPageContainer, "Preview has no image of page %d", page);
    } else {
      qCWarning(lcPageContainer, "Preview could not render page %d: %s", page, qUtf8Printable(result.failure));
    }
    return;
  }
  QPixmap pixmap = QPixmap::fromImage(std::move(result.image));
  pixmap.setDevicePixelRatio(result.dpr);
  if (pixmap.isNull()) {
    qCWarning(lcPageContainer, "Preview could not make a pixmap of page %d", page);
    return;
  }
  // Cached even when the page has left the view meanwhile. The new entry is at the back, so
  // evict() does not reach it, and the widget's pixmap outlives an eviction because QPixmap shares
  // its data.
  render_cache_.push_back(CachedPage{key, pixmap, result.words, result.is_image_only, pixmap_bytes(pixmap)});
  if (result.is_image_only) image_only_cache_.insert(page, *result.is_image_only);
  evict();

  PreviewLabel* label = page_cache_.value(page, nullptr);
  if (!label) return;
  label->set_page_pixmap(pixmap);
  if (result.words) label->set_words(*result.words, zoom_);
  announce(page);
}

}  // namespace gui
