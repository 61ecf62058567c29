#pragma once

#include "pdf_backend/geometry.h"

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pdf_backend {
class Document;
class Page;
}

// The page canvas's background rendering: one thread per loaded document, with its own
// document handle, turning queued page jobs into plain values (an image and the page's
// words) that it hands back to the window's thread through a queued signal.
namespace gui {

// Most pixels a page is rendered with; a page that would be larger at its zoom and screen
// density is rendered smaller, keeping its proportions, and drawn scaled up to its size.
// 2^25 holds a Letter or A4 page at 400 % on a screen of density 2.
inline constexpr qint64 MAX_PAGE_RENDER_PIXELS = qint64(1) << 25;

// Block and line number of the word made for a filled text form field.
inline constexpr int WIDGET_WORD_BLOCK = 9999;
// The backend's field type of a text field.
inline constexpr int WIDGET_TYPE_TEXT = 7;

// The device pixels per point of a thumbnail of a page whose displayed size is `width` x
// `height` points.
using ThumbnailScale = std::function<double(double width, double height)>;

// One page to render: its 0-based index at `zoom` widget pixels per point on a screen of
// device pixel ratio `dpr`, for the load numbered `generation`. A thumbnail job is rendered
// at the scale its rule gives for the page (`zoom` is not read), and without the page's text.
struct RenderJob {
  quint64 generation = 0;
  int page_num = 0;
  double zoom = 1.0;
  double dpr = 1.0;
  ThumbnailScale thumbnail{};
};

// A finished job. Plain values only, made on the render thread.
struct RenderResult {
  quint64 generation = 0;
  int page_num = 0;
  double zoom = 1.0;
  double dpr = 1.0;
  // The page as displayed, in a format the window's thread turns into a pixmap without
  // converting it, its device pixel ratio set to `dpr`; null when the page could not be
  // rendered.
  QImage image;
  // The page's words in the displayed frame (not read for a page that needs OCR), followed
  // by one word per filled text field; absent when there are none of either, or when the
  // text could not be read.
  std::optional<QList<pdf_backend::Word>> words;
  // Whether the page is to be read by OCR; absent when that could not be decided.
  std::optional<bool> is_image_only;
  // The page's displayed width and height in points.
  QSizeF page_size;
  // Why there is no image: the render failed.
  QString failure;
};

// Renders `job` from `doc` on the calling thread: the image (capped at
// MAX_PAGE_RENDER_PIXELS, with a warning), then, unless it is a thumbnail, the OCR verdict
// and the words. A failure of the text step is logged and leaves the words and the verdict
// as far as they were set. A failure to render throws (the caller logs it and the page
// stays grey). `abandoned` is asked while the page is drawn and before its text is read:
// once it holds, the drawing stops (and throws) or the text step is skipped, for nobody
// wants the result any more.
RenderResult render_page(const pdf_backend::Document& doc, const RenderJob& job,
                         const std::function<bool()>& abandoned = {});

// One synthetic word per filled text field of `page`: the field's rectangle, its trimmed
// value, WIDGET_WORD_BLOCK as block and line number, and `start_idx` plus the field's
// position among all the page's widgets as word number. An empty list when the widgets
// cannot be read.
QList<pdf_backend::Word> extract_widget_words(const pdf_backend::Page& page, int start_idx);

// The render thread of one load (of the page canvas, or of the thumbnail rail). The window's
// thread owns the object: it submits and cancels jobs and stops the thread, none of which
// waits. A job that is cancelled or stopped while in hand is abandoned: its drawing stops
// between two operators of the page's content (or its text is not read) and nothing is
// emitted for it. A stopped thread drops its queue, closes its document and ends; the
// object then deletes itself on the window's thread. Threads still running when the
// application object is destroyed are stopped and joined then.
class RenderThread : public QThread {
  Q_OBJECT

 public:
  // Not started yet; `generation` is copied into every result.
  RenderThread(const QString& path, quint64 generation);
  ~RenderThread() override;

  quint64 generation() const { return generation_; }

  // Appends a job; never waits. Ignored once the thread is stopping or has ended.
  void submit(int page_num, double zoom, double dpr);
  // Appends a thumbnail job (see RenderJob); never waits.
  void submit_thumbnail(int page_num, double dpr, ThumbnailScale scale);
  // Drops the jobs of one page, or all jobs, the one in hand included.
  void cancel_page(int page_num);
  void cancel_all();
  // Drops every job, the one in hand included, and asks the thread to end. Never waits.
  void stop();

  // Render threads of the process whose body is running (document open or opening).
  static int running_count();
  // Stops every render thread of the process and waits for each to end. Runs by itself
  // when the application object is destroyed.
  static void join_all();

 signals:
  // One per job that was not abandoned, emitted on the render thread; a job that failed
  // comes back without an image, with its reason. Shared, so that the receiver holds
  // the only reference to the image and makes its pixmap without copying the pixels.
  void ready(std::shared_ptr<gui::RenderResult> result);

 protected:
  void run() override;

 private:
  void enqueue(RenderJob job);
  std::optional<RenderJob> next_job();

  const QString path_;
  const quint64 generation_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<RenderJob> queue_;
  bool stopping_ = false;
  int job_page_ = -1;  // the page of the job in hand; -1 between jobs
  // The job in hand is no longer wanted. Atomic: the drawing asks it between operators.
  std::atomic<bool> abandon_{false};
};

}  // namespace gui
