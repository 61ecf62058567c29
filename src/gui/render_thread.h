#pragma once

#include "pdf_backend/geometry.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QThread>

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

// One page to render: its 0-based index at `zoom` widget pixels per point on a screen of
// device pixel ratio `dpr`, for the load numbered `generation`.
struct RenderJob {
  quint64 generation = 0;
  int page_num = 0;
  double zoom = 1.0;
  double dpr = 1.0;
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
};

// Renders `job` from `doc` on the calling thread: the image (capped at
// MAX_PAGE_RENDER_PIXELS, with a warning), then the OCR verdict and the words. A failure
// of the text step is logged and leaves the words and the verdict as far as they were set.
// A failure to render throws (the caller logs it and the page stays grey). When `abandoned`
// holds once the image is made, the text step is skipped: nobody wants the result any more.
RenderResult render_page(const pdf_backend::Document& doc, const RenderJob& job,
                         const std::function<bool()>& abandoned = {});

// One synthetic word per filled text field of `page`: the field's rectangle, its trimmed
// value, WIDGET_WORD_BLOCK as block and line number, and `start_idx` plus the field's
// position among all the page's widgets as word number. An empty list when the widgets
// cannot be read.
QList<pdf_backend::Word> extract_widget_words(const pdf_backend::Page& page, int start_idx);

// The render thread of one load. The window's thread owns the object: it submits and
// cancels jobs and stops the thread, none of which waits. A stopped thread drops its queue,
// abandons the job in hand (emitting nothing) as soon as it is between two of the backend's
// reads, closes its document and ends; the object then deletes
// itself on the window's thread. Threads still running when the application object is
// destroyed are stopped and joined then.
class RenderThread : public QThread {
  Q_OBJECT

 public:
  // Not started yet; `generation` is copied into every result.
  RenderThread(const QString& path, quint64 generation);
  ~RenderThread() override;

  quint64 generation() const { return generation_; }

  // Appends a job; never waits. Ignored once the thread is stopping or has ended.
  void submit(int page_num, double zoom, double dpr);
  // Drops the queued jobs of one page, or all queued jobs; the job in hand goes on.
  void cancel_page(int page_num);
  void cancel_all();
  // Drops the queue and asks the thread to end after the job in hand. Never waits.
  void stop();

  // Render threads of the process whose body is running (document open or opening).
  static int running_count();
  // Stops every render thread of the process and waits for each to end. Runs by itself
  // when the application object is destroyed.
  static void join_all();

 signals:
  // One per finished job, emitted on the render thread. Shared, so that the receiver holds
  // the only reference to the image and makes its pixmap without copying the pixels.
  void ready(std::shared_ptr<gui::RenderResult> result);

 protected:
  void run() override;

 private:
  std::optional<RenderJob> next_job();
  bool stopping();

  const QString path_;
  const quint64 generation_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<RenderJob> queue_;
  bool stopping_ = false;
};

}  // namespace gui
