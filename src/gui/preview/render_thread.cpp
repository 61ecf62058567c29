/*
 * Turns queued page jobs into images and words on a background thread, one thread and one document
 * handle per load. Submissions append to a queue under a mutex; run() opens the document, takes
 * jobs one at a time through next_job(), renders each with render_page() and emits the result.
 * Cancelling sets an atomic flag that the drawing polls, so a job in hand can end early without
 * the window's thread waiting. A process-wide set of the thread objects lets join_all() stop and
 * delete those left when the application object goes.
 */
#include "gui/preview/render_thread.h"

#include "pdf_backend/backend.h"
#include "redactor/ocr_detection.h"
#include "redactor/tracing.h"
#include "textutil/text.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSet>

#include <atomic>
#include <cmath>
#include <exception>

Q_LOGGING_CATEGORY(lcRenderThread, "gui.page_container")

namespace gui {

namespace {

// Every RenderThread object not yet deleted. Window thread only.
QSet<RenderThread*>& all_threads() {
  static QSet<RenderThread*> threads;
  return threads;
}

// Atomic because the render threads change it while other threads may read it through
// running_count().
std::atomic<int> RUNNING{0};

// The scale at which `page` is rendered for `job`: zoom x dpr, lowered evenly when the
// page would have more than MAX_PAGE_RENDER_PIXELS pixels.
double render_scale(const pdf_backend::Page& page, const RenderJob& job) {
  const double scale = job.zoom * job.dpr;
  const pdf_backend::Rect box = page.rect();
  const double pixels = std::trunc(box.width() * scale) * std::trunc(box.height() * scale);
  if (pixels <= double(MAX_PAGE_RENDER_PIXELS)) return scale;
  // The pixel count grows with the square of the scale, hence the root; 0.999 keeps the result
  // just under the cap. A 612 x 792 page at zoom 4 and dpr 3 has scale 12 and 7344 x 9504 =
  // 69,797,376 pixels, so it is rendered at about 8.31.
  const double capped = scale * 0.999 * std::sqrt(double(MAX_PAGE_RENDER_PIXELS) / pixels);
  qCWarning(lcRenderThread).nospace() << "Page " << job.page_num << " at zoom " << job.zoom << " would be "
                                      << qint64(pixels) << " pixels; rendering it at scale " << capped
                                      << " instead of " << scale;
  return capped;
}

QImage to_image(const pdf_backend::Pixmap& pix, double dpr) {
  if (pix.width <= 0 || pix.height <= 0) return {};
  // The view only borrows the pixmap's samples. The conversion below goes to a different format
  // and so allocates its own pixels, which lets the returned image outlive `pix`.
  const QImage view(reinterpret_cast<const uchar*>(pix.samples.constData()), pix.width, pix.height, pix.stride,
                    pix.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  // The raster pixmap's own formats, so that turning it into a pixmap copies nothing more.
  QImage image = view.convertToFormat(pix.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  image.setDevicePixelRatio(dpr);
  return image;
}

}  // namespace

QList<pdf_backend::Word> extract_widget_words(const pdf_backend::Page& page, int start_idx) {
  QList<pdf_backend::WidgetRecord> widgets;
  try {
    widgets = page.widgets();
  } catch (const std::exception&) {
    // Swallowed here so that unreadable widgets do not cost render_page() the words it has already
    // read.
    return {};
  }
  QList<pdf_backend::Word> words;
  for (qsizetype i = 0; i < widgets.size(); ++i) {
    const pdf_backend::WidgetRecord& w = widgets[i];
    if (w.field_type != WIDGET_TYPE_TEXT) continue;
    const QString value = textutil::strip(w.field_value.value_or(QString()));
    if (value.isEmpty()) continue;
    // Skipped widgets still use up a number: with start_idx 120, a filled text field at index 1
    // gets 121 even when index 0 gave no word.
    words.append(pdf_backend::Word{w.rect.x0(), w.rect.y0(), w.rect.x1(), w.rect.y1(), value, WIDGET_WORD_BLOCK,
                                   WIDGET_WORD_BLOCK, start_idx + int(i)});
  }
  return words;
}

RenderResult render_page(const pdf_backend::Document& doc, const RenderJob& job,
                         const std::function<bool()>& abandoned) {
  RenderResult result{job.generation, job.page_num, job.zoom, job.dpr, {}, std::nullopt, std::nullopt, {}, {}};
  const redactor::TraceArgs page_arg{{"page", qint64(job.page_num)}};
  const pdf_backend::Page& page = doc[job.page_num];
  pdf_backend::Pixmap pixmap{};
  {
    const redactor::trace_block span(u"get_pixmap", u"gui.render", page_arg);
    const pdf_backend::Rect box = page.rect();
    // True for 90 and 270 degrees, where width and height swap: a 612 x 792 box is displayed as
    // 792 x 612.
    const bool turned = page.rotation() % 180 == 90;
    result.page_size = turned ? QSizeF(box.height(), box.width()) : QSizeF(box.width(), box.height());
    // Returns before the scale rule is asked about an empty size. The result has a null image and
    // no failure text, and run() still emits it.
    if (job.thumbnail && result.page_size.isEmpty()) return result;  // nothing to draw a card of
    const double scale = job.thumbnail ? job.thumbnail(result.page_size.width(), result.page_size.height())
                                       : render_scale(page, job);
    pixmap = page.get_pixmap(pdf_backend::Matrix(scale, scale), abandoned);
  }
  {
    const redactor::trace_block span(u"qimage_convert", u"gui.render", page_arg);
    result.image = to_image(pixmap, job.dpr);
  }
  if (job.thumbnail || (abandoned && abandoned())) return result;

  const redactor::trace_block span(u"text_extract", u"gui.render", page_arg);
  try {
    const QString raw_text = page.get_text();
    // Stored before the words are read, so the verdict survives if reading them throws.
    result.is_image_only = redactor::should_use_ocr(page, raw_text);
    if (!*result.is_image_only) result.words = page.get_text_words();
    const QList<pdf_backend::Word> widget_words =
        extract_widget_words(page, result.words ? int(result.words->size()) : 0);
    if (!widget_words.isEmpty()) {
      QList<pdf_backend::Word> all = result.words.value_or(QList<pdf_backend::Word>());
      all.append(widget_words);
      result.words = std::move(all);
    }
  } catch (const std::exception& e) {
    qCWarning(lcRenderThread, "Preview text extraction failed on page %d: %s", job.page_num, e.what());
  }
  return result;
}

RenderThread::RenderThread(const QString& path, quint64 generation) : path_(path), generation_(generation) {
  // The initialiser runs for the first object only, so join_all() is registered once however many
  // threads are made.
  static const bool joined_at_exit = [] {
    qAddPostRoutine(&RenderThread::join_all);
    return true;
  }();
  (void)joined_at_exit;
  all_threads().insert(this);
  // An object that was never started never finishes, so this does not delete it; it stays in the
  // set until its owner or join_all() does.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

RenderThread::~RenderThread() {
  all_threads().remove(this);
  // The thread must have ended before the members go, since run() uses the mutex, the queue and
  // the flags.
  stop();
  wait();
}

void RenderThread::submit(int page_num, double zoom, double dpr) {
  enqueue(RenderJob{generation_, page_num, zoom, dpr});
}

void RenderThread::submit_thumbnail(int page_num, double dpr, ThumbnailScale scale) {
  enqueue(RenderJob{generation_, page_num, 1.0, dpr, std::move(scale)});
}

void RenderThread::enqueue(RenderJob job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void RenderThread::cancel_page(int page_num) {
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [page_num](const RenderJob& job) { return job.page_num == page_num; });
  // Compared and set under the lock, so next_job() cannot switch jobs in between and have the flag
  // hit another page.
  if (job_page_ == page_num) abandon_ = true;
}

void RenderThread::cancel_all() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  abandon_ = true;
}

void RenderThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    abandon_ = true;
  }
  wake_.notify_all();
}

int RenderThread::running_count() { return RUNNING.load(); }

void RenderThread::join_all() {
  // A copy, because each destructor removes its object from the set during the loop. All threads
  // are told to stop before the first wait, so they wind down together.
  const QSet<RenderThread*> threads = all_threads();
  for (RenderThread* thread : threads) thread->stop();
  for (RenderThread* thread : threads) delete thread;  // waits for its end
}

std::optional<RenderJob> RenderThread::next_job() {
  std::unique_lock lock(mutex_);
  job_page_ = -1;
  wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
  if (stopping_) return std::nullopt;
  RenderJob job = std::move(queue_.front());
  queue_.pop_front();
  job_page_ = job.page_num;
  // Clears what a cancel left behind for the previous job. It happens under the same lock that
  // takes the job, so a later cancel counts against this one.
  abandon_ = false;
  return job;
}

void RenderThread::run() {
  ++RUNNING;
  std::optional<pdf_backend::Document> doc;
  try {
    doc.emplace(pdf_backend::Document::open(path_));
  } catch (const std::exception& e) {
    qCWarning(lcRenderThread, "Preview could not open %s: %s", qUtf8Printable(path_), e.what());
  }
  if (doc) {
    const auto abandoned = [this] { return abandon_.load(std::memory_order_relaxed); };
    while (const std::optional<RenderJob> job = next_job()) {
      try {
        // A page number outside the document is dropped without any result, not even a failed one.
        if (job->page_num < 0 || job->page_num >= doc->size()) continue;
        auto result = std::make_shared<RenderResult>(render_page(*doc, *job, abandoned));
        // Asked again because a cancel may arrive after the drawing. One that comes after this
        // check cannot recall the signal.
        if (!abandoned()) emit ready(std::move(result));
      } catch (const std::exception& e) {
        // An abandoned drawing ends by throwing, which is not a failure to report.
        if (abandoned()) continue;
        auto failed = std::make_shared<RenderResult>();
        failed->generation = job->generation;
        failed->page_num = job->page_num;
        failed->zoom = job->zoom;
        failed->dpr = job->dpr;
        failed->failure = QString::fromUtf8(e.what());
        emit ready(std::move(failed));
      }
    }
    try {
      doc->close();
    } catch (const std::exception& e) {
      qCWarning(lcRenderThread, "Preview could not close %s: %s", qUtf8Printable(path_), e.what());
    }
    doc.reset();
  }
  {
    // Nothing is served any more: later submissions are ignored.
    std::lock_guard lock(mutex_);
    // After a failed open nobody need have called stop(); without this, submissions would pile up
    // in a queue that no thread reads.
    stopping_ = true;
    queue_.clear();
  }
  --RUNNING;
}

}  // namespace gui
