// The document run of the engine: page processing, the whole-file run, the preview listing
// and batch processing.

#include "redactor/engine.h"

#include "pdf_backend/backend.h"
#include "redactor/internal/ocr_confusions.h"
#include "redactor/ocr_detection.h"
#include "redactor/tracing.h"
#include "redactor/verification.h"
#include "redactor/widget_detector.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/failure_text.h"
#include "textutil/text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace redactor {

using pdf_backend::Document;
using pdf_backend::Page;
using pdf_backend::Rect;
using pdf_backend::Word;

namespace {

QString bool_text(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString joined_word_texts(const QList<Word>& words) {
  QStringList texts;
  texts.reserve(words.size());
  for (const Word& w : words) texts.append(w.text);
  return texts.join(QLatin1Char(' '));
}

RedactionMatch manual_match(const QString& text, int page, const Rect& rect) {
  return RedactionMatch{.label = CUSTOM_LABEL, .matched_text = text, .page = page, .rects = {rect}};
}

// Where `text` stands in the images a page draws, found by the rule the check of the output
// reads them with (text_in_ocr_text): the recognised words it spans, or the whole recognised
// text of an image when its words cannot be walked to it.
QList<Rect> placed_image_hits(const QList<pdf_backend::PlacedImageText>& images, const QString& text) {
  QList<Rect> hits;
  for (const pdf_backend::PlacedImageText& image : images) {
    if (image.words.isEmpty() || !text_in_ocr_text(text, image.text)) continue;
    const QList<Rect> walked = ocr_word_walk(image.words, text);
    if (!walked.isEmpty()) {
      hits += walked;
      continue;
    }
    Rect all(image.words.first().x0, image.words.first().y0, image.words.first().x1, image.words.first().y1);
    for (const Word& w : image.words) {
      all = Rect(std::min(all.x0(), w.x0), std::min(all.y0(), w.y0), std::max(all.x1(), w.x1), std::max(all.y1(), w.y1));
    }
    hits.append(all);
  }
  return hits;
}

// Calls the run's progress callback with the pages done so far now and then while it waits
// for worker processes, so that a callback that throws (a cancelled run) ends the wait.
class Heartbeat {
 public:
  Heartbeat(const PageProgress& progress, int total) : progress_(progress), total_(total) { since_.start(); }

  void beat() {
    if (!progress_ || since_.elapsed() < INTERVAL_MS) return;
    since_.restart();
    progress_(done_, total_);
  }
  void set_done(int done) { done_ = done; }

 private:
  static constexpr qint64 INTERVAL_MS = 200;
  const PageProgress& progress_;
  int total_;
  int done_ = 0;
  QElapsedTimer since_;
};

// How often a run that waits for its own threads beats its heartbeat.
constexpr std::chrono::milliseconds HEARTBEAT_POLL{50};

int processor_count() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 2 : static_cast<int>(processors);
}

// The page OCR's worker count: one per processor (the configured count, where it is
// higher), so that a scan keeps every core busy; run_parallel_ocr caps it at the page count.
int page_ocr_workers(int ocr_workers) { return std::max(ocr_workers, processor_count()); }

// The threads that work out the detection of text pages ahead: the allocator keeps an arena
// for each thread that allocates, each some megabytes at its busiest, so more than 8 cost
// more memory than they gain time.
int ahead_threads() { return std::min(processor_count(), 8); }

// The worker processes of a run's text prefetch, which works beside the threads that read
// the pages ahead: reading a text page in a worker costs about half of what those threads
// then do with it, so more workers than half of them only wait for the readers, while each
// holds its own process and starts at the run's cost. The configured OCR workers where they
// are more, since the workers also recognise the images placed on the pages.
int run_prefetch_workers(int ocr_workers) { return std::max(ocr_workers, (ahead_threads() + 1) / 2); }

// The text prefetch of a run on a thread of its own, in page order: the pages' turns begin
// as soon as their text is in, while the workers still read the later pages. The workers
// parse no page past reach(), which the run's reader moves on as its pages' turns end, so
// that what the cache holds ahead of the turns stays within the reader's window.
class TextPrefetch {
 public:
  TextPrefetch(Document& doc, int workers, const QString& ocr_language, int image_ocr_min_words)
      : reach_(AHEAD_OF_READER),
        thread_([this, &doc, workers, ocr_language, image_ocr_min_words] {
          const trace_block span(u"parallel_extract", u"pipeline", {{"workers", workers}});
          try {
            doc.prefetch_text(workers, ocr_language, [this] { return stop_.load(); }, image_ocr_min_words, true,
                              [this] { return reach_.load(); });
          } catch (...) {
            // What it missed is read page by page, and a closed document fails its reader.
          }
          ended_ = true;
        }) {}
  TextPrefetch(const TextPrefetch&) = delete;
  TextPrefetch& operator=(const TextPrefetch&) = delete;
  // A run that ends early stops the workers at once.
  ~TextPrefetch() {
    stop();
    thread_.join();
  }

  bool ended() const { return ended_; }
  // The reader has taken every page up to `page`: the workers may parse a few pages past it.
  void reader_at(int page) {
    const int reach = page + AHEAD_OF_READER;
    for (int was = reach_.load(); was < reach && !reach_.compare_exchange_weak(was, reach);) {
    }
  }
  // Nothing more is read: the workers stop.
  void stop() { stop_ = true; }

 private:
  // Pages the workers may parse past the reader's last page: enough to keep them busy.
  static constexpr int AHEAD_OF_READER = 24;

  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> reach_;
  std::thread thread_;
};

// What a run knows of a page before its turn.
struct PageAhead {
  QString text;                     // the page's text as the file has it
  bool use_ocr = false;             // should_use_ocr's answer
  std::optional<TextFinds> finds;   // a text page's finds, unless its detectors failed ahead
  std::exception_ptr failure;       // reading the page's text failed: its turn fails with it
};

// Reads the pages of a run in page order while the run goes through them: each page's text
// as the file has it, whether it is read by OCR (from the images probed before the run
// edited anything, and the file's own page for the large-image probe of a sparse page), and
// for a text page what find_ahead() finds in it. A page's turn takes the same text
// (Page::keep_opened_text). The pages are read from the document's cache of parsed pages,
// never under the document's lock, and never from the edited document, so that reading a
// page costs the same whatever the run has edited before it.
//
// With threads, the pages are read on them ahead of their turns, at most WINDOW_PER_THREAD
// pages a thread past the page whose turn is on, so that what is held ahead is set by the
// threads, not by the page count. A page without images is parsed here when these threads
// get ahead of the prefetch; a page with images waits for the prefetch, which brings the
// text recognised in them along with its text, unless the prefetch has ended without it.
// Without threads (a run without parallel work), each page is read the same way at its
// turn, on the run's thread. A text page's content is parsed too, for its redaction
// (OpenedPages::parse_content_ahead).
class PagesAhead {
 public:
  PagesAhead(pdf_backend::OpenedPages pages, std::vector<bool> has_images, TextPrefetch* prefetch,
             const RedactionConfig& config, int threads)
      : pages_(std::move(pages)), has_images_(std::move(has_images)), prefetch_(prefetch), config_(config),
        window_(WINDOW_PER_THREAD * std::max(threads, 1)), ahead_(has_images_.size()), done_(has_images_.size(), false) {
    const qsizetype count = std::min<qsizetype>(threads, std::ssize(has_images_));
    for (qsizetype t = 0; t < count; ++t) threads_.emplace_back([this] { work(); });
  }
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;
  // A run that ends early stops the threads after the pages they are on.
  ~PagesAhead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Page n, once it is read; beats the run's heartbeat while it waits. Throws the failure
  // to read the page's text. Asking for a page past the window (the list of scanned pages
  // that parallel OCR needs at once) lifts the window for the rest of the run.
  const PageAhead& wait_for(int n, Heartbeat& heartbeat) {
    if (threads_.empty()) {
      if (!done_[n]) {
        ahead_[n] = read(n);
        done_[n] = true;
      }
    } else {
      std::unique_lock lock(mutex_);
      if (n >= turn_ + window_ && !unbounded_) {
        unbounded_ = true;
        room_.notify_all();
      }
      while (!ready_.wait_for(lock, HEARTBEAT_POLL, [&] { return bool(done_[n]); })) {
        lock.unlock();
        heartbeat.beat();
        lock.lock();
      }
    }
    if (ahead_[n].failure) std::rethrow_exception(ahead_[n].failure);
    return ahead_[n];
  }
  // Runs `job` on one of the threads, before the pages they have yet to read; without
  // threads, here and now.
  void run_aside(std::function<void()> job) {
    if (threads_.empty()) {
      job();
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    room_.notify_one();
  }
  // The threads that run_aside hands work to; none: the caller's.
  qsizetype threads() const { return std::ssize(threads_); }

  // Page n's turn is over: what was read of it goes, the window moves on, and what the
  // cache of parsed pages kept of it is returned, for the caller to let go of. After the
  // last page nothing more is read: the prefetch stops.
  std::shared_ptr<const void> release(int n) {
    PageAhead done;
    {
      const std::lock_guard lock(mutex_);
      done = std::exchange(ahead_[n], PageAhead{});
      turn_ = n + 1;
    }
    // One page more may be read ahead, by any thread: a thread takes its page only once it
    // is in the window.
    room_.notify_one();
    if (prefetch_ && n + 1 >= std::ssize(has_images_)) prefetch_->stop();
    return pages_.let_go(n);
  }

 private:
  // Pages each thread may read ahead of the page whose turn is on.
  static constexpr int WINDOW_PER_THREAD = 2;
  static constexpr std::chrono::milliseconds PREFETCH_POLL{20};

  // Waits until the prefetch has page n, or has ended without it; false once the run has
  // stopped.
  bool wait_for_prefetch(qsizetype n) const {
    if (!prefetch_) return true;
    while (!stop_) {
      const bool ended = prefetch_->ended();  // before the look, not after
      if (pages_.wait_for(static_cast<int>(n), ended ? std::chrono::milliseconds(0) : PREFETCH_POLL) || ended) {
        return true;
      }
    }
    return false;
  }

  PageAhead read(qsizetype n) const {
    PageAhead ahead;
    try {
      const std::unique_ptr<const Page> page = pages_.page(static_cast<int>(n));
      const pdf_backend::OpenedText opened{page->get_text(), page->get_text_words()};
      ahead.text = opened.text;
      ahead.use_ocr = should_use_ocr(has_images_[n], opened.text, opened.words.size(),
                                     [&] { return pages_.has_large_image(static_cast<int>(n)); });
      if (!ahead.use_ocr) {
        const trace_block span(u"find_ahead", u"detect", {{"page", static_cast<int>(n)}});
        try {
          const PageContext context{opened.text, opened.words, false, nullptr, config_.enabled_types, config_};
          ahead.finds = find_ahead(context, static_cast<int>(n), page.get());
        } catch (...) {
          // The page's turn detects it again and reports what failed.
        }
        pages_.parse_content_ahead(static_cast<int>(n));
      }
    } catch (...) {
      ahead.failure = std::current_exception();
    }
    return ahead;
  }

  void work() {
    for (;;) {
      qsizetype n = 0;
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stop_ || !jobs_.empty() ||
                 (next_ < std::ssize(has_images_) && (unbounded_ || next_ < turn_ + window_));
        });
        if (stop_) return;
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        } else {
          n = next_++;
        }
      }
      if (job) {
        job();
        continue;
      }
      if (prefetch_) prefetch_->reader_at(static_cast<int>(n));
      if (has_images_[n] && !wait_for_prefetch(n)) return;
      PageAhead ahead = read(n);
      const std::lock_guard lock(mutex_);
      ahead_[n] = std::move(ahead);
      done_[n] = true;
      ready_.notify_all();
    }
  }

  const pdf_backend::OpenedPages pages_;
  const std::vector<bool> has_images_;  // one per page, probed before any page was edited
  TextPrefetch* const prefetch_;        // null: no worker processes fill the cache
  const RedactionConfig& config_;
  const qsizetype window_;
  // With threads, guarded by mutex_ (without, the run's thread alone uses them).
  std::vector<PageAhead> ahead_;
  std::vector<char> done_;
  qsizetype next_ = 0;       // the next page a thread takes
  qsizetype turn_ = 0;       // the page whose turn is on: pages before it are done with
  bool unbounded_ = false;   // the window is lifted
  // Set under mutex_, which the threads' waits need; read without it by wait_for_prefetch.
  std::atomic<bool> stop_{false};
  std::deque<std::function<void()>> jobs_;  // run_aside's, taken before pages
  std::mutex mutex_;
  std::condition_variable ready_;  // a page was read
  std::condition_variable room_;   // the window moved on, a job came, or the run stops
  std::vector<std::thread> threads_;
};

// Lets go of what each page kept of its text once its turn is over, on a thread of its own:
// a long document's pages keep hundreds of kilobytes of text boxes each, which the run's
// thread would otherwise free one by one. What is freed goes back to the system as the
// run goes, so that the run's memory follows the pages in hand, not the pages done.
// Everything handed to it is let go of before it ends.
class KeptTextLetGo {
 public:
  KeptTextLetGo() : thread_([this] { work(); }) {}
  KeptTextLetGo(const KeptTextLetGo&) = delete;
  KeptTextLetGo& operator=(const KeptTextLetGo&) = delete;
  ~KeptTextLetGo() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    handed_.notify_one();
    thread_.join();
  }

  void hand(std::shared_ptr<const void> kept) {
    if (!kept) return;
    {
      const std::lock_guard lock(mutex_);
      kept_.push_back(std::move(kept));
    }
    handed_.notify_one();
  }

 private:
  // How many kept things are let go of before the freed memory is handed back to the
  // system (two a page): each time costs a walk over the allocator's arenas, and the pages
  // handed back are faulted in again by the allocations that follow. Meanwhile the next
  // pages take what was freed, so that the memory still follows the pages in hand.
  static constexpr qsizetype TRIM_EVERY = 400;

  void work() {
    qsizetype since_trim = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      handed_.wait(lock, [this] { return ending_ || !kept_.empty(); });
      if (kept_.empty()) return;
      // The batch is taken under the lock and freed outside it. Its frees are ordered after
      // every write and read of what they free by the locks it came through: a page's pass
      // was made by a reader under the cache's pass lock and kept under its cache lock; the
      // run's thread took it out under that cache lock once the page's turn was over (no
      // reader touches a page after its turn: the readers hand their page over under
      // PagesAhead's lock before its turn begins), and handed it here under this one. What
      // a pass shares with the passes of other pages (texts shared with the fonts' caches)
      // is counted atomically, and the last to let go of it frees it. Each of these locks
      // is a standard library one, which ThreadSanitizer sees: it checks this order, and
      // nothing here is suppressed.
      std::vector<std::shared_ptr<const void>> batch;
      batch.swap(kept_);
      lock.unlock();
      since_trim += std::ssize(batch);
      batch.clear();
#if defined(__GLIBC__)
      if (since_trim >= TRIM_EVERY) {
        malloc_trim(0);
        since_trim = 0;
      }
#endif
      lock.lock();
    }
  }

  std::vector<std::shared_ptr<const void>> kept_;  // guarded by mutex_
  bool ending_ = false;                            // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable handed_;
  std::thread thread_;
};

// Whatever way a run ends, the memory it freed goes back to the system: a long document's
// run frees hundreds of megabytes spread over its threads' arenas, which the allocator
// would otherwise keep, and build on, for the life of the program.
struct FreedMemoryReturned {
  FreedMemoryReturned() = default;
  FreedMemoryReturned(const FreedMemoryReturned&) = delete;
  FreedMemoryReturned& operator=(const FreedMemoryReturned&) = delete;
  ~FreedMemoryReturned() {
#if defined(__GLIBC__)
    const trace_block span(u"return_memory", u"finalize");
    malloc_trim(0);
#endif
  }
};

// Whatever way a run ends, the workers that its prefetch kept warm end with it.
struct IdleWorkersEnd {
  IdleWorkersEnd() = default;
  IdleWorkersEnd(const IdleWorkersEnd&) = delete;
  IdleWorkersEnd& operator=(const IdleWorkersEnd&) = delete;
  ~IdleWorkersEnd() { pdf_backend::end_idle_workers(); }
};

// Whether writing `output_path` would replace the file at `input_path`.
bool is_same_file(const QString& input_path, const QString& output_path) {
  if (QDir::cleanPath(QFileInfo(input_path).absoluteFilePath()) ==
      QDir::cleanPath(QFileInfo(output_path).absoluteFilePath())) {
    return true;
  }
  std::error_code error;
  return std::filesystem::equivalent(std::filesystem::path(input_path.toStdU16String()),
                                     std::filesystem::path(output_path.toStdU16String()), error) &&
         !error;
}

// Code points, as a reader counts characters.
qsizetype char_count(const QString& s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (!(s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate())) ++n;
  }
  return n;
}

QString padded(const QString& s, qsizetype width) {
  const qsizetype n = char_count(s);
  return n >= width ? s : s + QString(width - n, QLatin1Char(' '));
}

// What the page's annotations and widgets draw or store and was not read (images, streams
// that could not be interpreted, entries that could not be decoded), unless a match removes
// the annotation or clears the widget anyway, and what a widget inherits from beyond the
// ancestors read, which no clearing reaches: one warning line per annotation or widget and
// kind of thing unread.
QStringList unread_appearance_warnings(const Page& page, const QList<RedactionMatch>& matches) {
  QStringList warnings;
  const int number = page.number();
  const auto phrase = [&](int count, const QString& what) {
    return QStringLiteral("Page %1: %2 image(s) or drawing(s) in the appearance of %3 could not be read; values shown "
                          "there are not redacted.")
        .arg(number + 1)
        .arg(count)
        .arg(what);
  };
  const auto stored = [&](const QString& what, const QString& entry) {
    return QStringLiteral("Page %1: in %2, %3 could not be read; values stored there are not redacted.")
        .arg(number + 1)
        .arg(what, entry);
  };
  const QString beyond = QStringLiteral("the parent fields more than %1 levels up").arg(pdf_backend::MAX_FIELD_ANCESTORS);
  for (const pdf_backend::TextAnnotation& annotation : page.text_annotations()) {
    const QString what = QStringLiteral("an annotation (%1)").arg(annotation.subtype);
    if (annotation.inheritance_cut) warnings.append(stored(what, beyond));
    const bool removed = std::any_of(matches.cbegin(), matches.cend(), [&](const RedactionMatch& m) {
      return m.page == number && m.origin == u"annotation" && m.annot_xref == annotation.xref;
    });
    if (removed) continue;
    if (annotation.unread_drawings != 0) warnings.append(phrase(annotation.unread_drawings, what));
    for (const QString& entry : annotation.unread_entries) warnings.append(stored(what, entry));
  }
  QList<pdf_backend::WidgetRecord> widgets;
  try {
    widgets = page.widgets();
  } catch (const std::exception&) {
    // The form-field detector's failure on this page is named already.
  }
  for (const pdf_backend::WidgetRecord& widget : widgets) {
    const QString what = QStringLiteral("a form field");
    if (widget.inheritance_cut) warnings.append(stored(what, beyond));
    const bool cleared = std::any_of(matches.cbegin(), matches.cend(), [&](const RedactionMatch& m) {
      return m.page == number &&
             std::any_of(m.rects.cbegin(), m.rects.cend(), [&](const Rect& r) { return widget.rect.intersects(r); });
    });
    if (cleared) continue;
    if (widget.unread_drawings != 0) warnings.append(phrase(widget.unread_drawings, what));
    for (const QString& entry : widget.unread_entries) warnings.append(stored(what, entry));
  }
  return warnings;
}

void print_to(std::FILE* stream, const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

}  // namespace

int prefetch_workers(int ocr_workers) { return std::max(ocr_workers, std::min(processor_count() - 1, 8)); }

// --- one page --------------------------------------------------------------------------------

void RedactionEngine::process_page(Page& page, const PageStep& step, RunAccumulators& run) {
  const int number = page.number();
  const OCRPageResult* ocr_result = step.ocr_result;
  if (ocr_result != nullptr && ocr_result->failed()) {
    // A page whose OCR failed was not read, whatever the failure said: read it again here.
    run.warnings.append(QStringLiteral("Page %1: parallel OCR failed; retrying sequentially \u2014 %2")
                            .arg(number + 1)
                            .arg(*ocr_result->error));
    ocr_result = nullptr;
  }

  bool is_ocr_page = false;
  std::shared_ptr<const pdf_backend::OCRTextPage> textpage;
  QString text;
  QString native_text;  // the page's own text layer, on a page read by OCR
  const QList<Word>* ocr_words = nullptr;
  if (ocr_result != nullptr) {
    is_ocr_page = true;
    native_text = page.get_text();
    text = ocr_result->text;
    ocr_words = &ocr_result->words;
    qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: using parallel OCR result (%2 chars, %3 words)")
                                       .arg(number)
                                       .arg(text.size())
                                       .arg(ocr_words->size());
  } else {
    text = page.get_text();
    if (step.use_ocr ? *step.use_ocr : should_use_ocr(page, text)) {
      qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: scanned page detected, running OCR").arg(number);
      try {
        {
          const trace_block span(u"ocr", u"ocr", {{"page", number}});
          textpage = page.get_textpage_ocr(config_.ocr_dpi, config_.ocr_language, true);
        }
        is_ocr_page = true;
        native_text = text;
        if (textpage) text = page.get_text(textpage.get());
        qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: OCR extracted %2 chars, textpage type=OCRTextPage")
                                           .arg(number)
                                           .arg(text.size());
      } catch (const std::exception& e) {
        qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: OCR FAILED \u2014 %2").arg(number).arg(e.what());
        const QString error = sablepage::plain_reason(e);
        std::throw_with_nested(std::runtime_error(
            QStringLiteral("Page %1: OCR failed \u2014 %2. The page could not be read, so the file was not redacted.")
                .arg(number + 1)
                .arg(error)
                .toStdString()));
      }
    }
  }

  QList<DetectorFailure> failures;
  // Read once here: detection and the "Also Redact" search both use them.
  const QList<Word> words = ocr_words != nullptr ? *ocr_words : page.get_text_words(textpage.get());
  std::optional<QList<pdf_backend::PlacedImageText>> placed_images;
  const DetectOptions detect_options{.textpage = textpage.get(),
                                     .text = text,
                                     .words = words,
                                     .is_ocr_page = is_ocr_page,
                                     .failures = &failures,
                                     .placed_images = &placed_images,
                                     .found_ahead = step.found_ahead};
  QList<RedactionMatch> page_matches = detect_page(page, detect_options);
  // A page read by OCR may still carry text of its own (a sparse invisible layer over a
  // scan) that the recognition does not see: it is searched too.
  const bool has_native_text = is_ocr_page && !textutil::strip(native_text).isEmpty();
  const QList<Word> native_words = has_native_text ? page.get_text_words() : QList<Word>();
  if (has_native_text) {
    const PageContext native{native_text, native_words, false, nullptr, config_.enabled_types, config_};
    RegexProcessor regex;
    for (const RedactionCandidate& candidate : regex.detect(page, native)) {
      const RedactionMatch m = candidate.to_match();
      const bool known = std::any_of(page_matches.cbegin(), page_matches.cend(), [&](const RedactionMatch& o) {
        return o.matched_text == m.matched_text && o.rects == m.rects;
      });
      if (!known) page_matches.append(m);
    }
    failures += *regex.last_failures();
  }
  for (const DetectorFailure& failure : failures) {
    run.warnings.append(QStringLiteral("Page %1: %2 failed \u2014 %3. What it would have found on this page is not redacted.")
                            .arg(failure.page + 1)
                            .arg(failure.processor, failure.message));
  }

  // Content the library could not read may show values that nothing above found.
  for (const QString& unread : page.unread_content()) {
    run.warnings.append(QStringLiteral("Page %1: %2 could not be read; values shown there are not redacted.")
                            .arg(number + 1)
                            .arg(unread));
  }
  for (const QString& open : page.unclosed_marked_content()) {
    run.warnings.append(QStringLiteral("Page %1: %2 is never closed, so the text it gives for copying stands for "
                                       "everything drawn after it there; the page was searched as drawn as well.")
                            .arg(number + 1)
                            .arg(open));
  }

  if (!step.blocked_normalized.isEmpty()) {
    page_matches.removeIf(
        [&](const RedactionMatch& m) { return text_matches_blocklist(m.matched_text, step.blocked_normalized); });
  }
  if (!page_matches.isEmpty()) {
    run.all_matches.append(page_matches);
    run.pages_affected.append(number);
    for (const RedactionMatch& m : page_matches) {
      const int* counted = run.by_type.find(m.label);
      run.by_type.set(m.label, (counted != nullptr ? *counted : 0) + 1);
    }
  }
  if (step.preview) return;

  QStringList texts;
  for (const QString& manual : step.manual_texts) {
    if (step.blocked_normalized.isEmpty() || !text_in_blocklist_exact(manual, step.blocked_normalized)) {
      texts.append(manual);
    }
  }

  QList<RedactionMatch> manual_matches;
  if (!texts.isEmpty()) {
    qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: searching %2 custom texts, is_ocr=%3, textpage=%4")
                                       .arg(number)
                                       .arg(texts.size())
                                       .arg(bool_text(is_ocr_page), textpage ? u"OCRTextPage" : u"None");
    const QString page_text = ocr_words != nullptr ? joined_word_texts(words) : text;
    const QString haystack = normalize_for_presence(page_text + QLatin1Char(' ') + joined_word_texts(words));
    // Words read by OCR are also compared with the program's confusions undone.
    const QString folded_haystack =
        is_ocr_page ? normalize_for_presence(fold_ocr_everywhere(page_text + QLatin1Char(' ') + joined_word_texts(words)))
                    : QString();
    const QList<pdf_backend::WidgetRecord> widgets = page.widgets();
    const QList<pdf_backend::TextAnnotation> annotations = page.text_annotations();
    // The images the page draws are read for the texts too (a recognised page holds them in
    // its own reading), as the check of the output reads them.
    if (!is_ocr_page && !placed_images) {
      try {
        placed_images = page.has_images() ? page.ocr_placed_images(config_.ocr_language, config_.ocr_dpi)
                                          : QList<pdf_backend::PlacedImageText>();
      } catch (const std::exception& e) {
        run.warnings.append(QStringLiteral("Page %1: the text in its images could not be read \u2014 %2. \"Also Redact\" "
                                           "texts shown in them are not redacted.")
                                .arg(number + 1)
                                .arg(sablepage::plain_reason(e)));
        placed_images.emplace();
      }
    }

    // One line for the page, none per text: a batch in the global scope searches every page
    // of every file for every text detected anywhere in it.
    qsizetype found_rects = 0;
    for (const QString& manual : texts) {
      const QString needle = normalize_for_presence(manual);
      QList<Rect> rects;
      if (needle.isEmpty() || haystack.contains(needle)) {
        rects = ocr_words != nullptr ? word_walk(*ocr_words, manual)
                                     : find_text_rects(page, manual, textpage.get(), &words);
      }
      if (rects.isEmpty() && is_ocr_page && !needle.isEmpty() &&
          folded_haystack.contains(normalize_for_presence(fold_ocr_everywhere(manual)))) {
        rects = ocr_word_walk(words, manual);
      }
      if (has_native_text && normalize_for_presence(native_text).contains(needle)) {
        rects += find_text_rects(page, manual, nullptr, &native_words);
      }
      if (!widgets.isEmpty()) {
        rects += search_widget_values(page, manual, &widgets);
      }
      for (const auto& [xref, rect] : search_annotation_hits(page, manual, &annotations)) {
        RedactionMatch m = manual_match(manual, number, rect);
        m.origin = QStringLiteral("annotation");
        m.annot_xref = xref;
        manual_matches.append(m);
        run.all_matches.append(m);
      }
      found_rects += rects.size();
      for (const Rect& r : rects) {
        manual_matches.append(manual_match(manual, number, r));
        run.all_matches.append(manual_matches.last());
      }
      for (const Rect& r : placed_image_hits(placed_images ? *placed_images : QList<pdf_backend::PlacedImageText>(), manual)) {
        RedactionMatch m = manual_match(manual, number, r);
        m.origin = QStringLiteral("image");  // burnt out of the image's pixels
        manual_matches.append(m);
        run.all_matches.append(m);
        ++found_rects;
      }
    }
    qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: the custom texts returned %2 rects")
                                       .arg(number)
                                       .arg(found_rects);
  }
  if (!manual_matches.isEmpty() && !run.pages_affected.contains(number)) run.pages_affected.append(number);
  run.warnings.append(unread_appearance_warnings(page, page_matches + manual_matches));

  qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: applying %2 engine matches + %3 manual matches, is_ocr=%4")
                                     .arg(number)
                                     .arg(page_matches.size())
                                     .arg(manual_matches.size())
                                     .arg(bool_text(is_ocr_page));
  apply_page(page, page_matches + manual_matches, is_ocr_page, step.replacements, &words, step.content_later);
}

// --- the whole file --------------------------------------------------------------------------

QString RedactionEngine::default_output_path(const QString& input_path) {
  const QFileInfo info(input_path);
  qsizetype slash = input_path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
  slash = std::max(slash, input_path.lastIndexOf(QLatin1Char('\\')));
#endif
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  return input_path.left(slash + 1) + info.completeBaseName() + QStringLiteral("_redacted") + suffix;
}

namespace {

// A failure that a library raised over the file at `input_path`, in words a person can act
// on: what is damaged, or why it could not be read, and that the file was not redacted. The
// library's own text stays in the debug log.
QString library_failure_message(const QString& input_path, const std::exception& failure) {
  const QString reason = sablepage::plain_reason(failure);
  return sablepage::is_damage(failure)
             ? QLatin1Char('\'') + input_path + QStringLiteral("' is damaged: ") + reason +
                   QStringLiteral("; it was not redacted.")
             : QLatin1Char('\'') + input_path + QStringLiteral("' could not be redacted: ") + reason +
                   QStringLiteral("; it was not redacted.");
}

}  // namespace

Document RedactionEngine::open_document(const QString& input_path, const std::optional<QString>& password) {
  try {
    return Document::open(input_path, password);
  } catch (const sablepage::EncryptionError&) {
    const QString message = password ? QStringLiteral("Wrong password for '") + input_path + QStringLiteral("'.")
                                     : QLatin1Char('\'') + input_path + QStringLiteral("' is encrypted. Provide --password.");
    std::throw_with_nested(std::invalid_argument(message.toStdString()));
  } catch (const std::exception& e) {
    const QString message = sablepage::is_library_text(e)
                                ? library_failure_message(input_path, e)
                                : QStringLiteral("Cannot open '") + input_path + QStringLiteral("': ") +
                                      QString::fromUtf8(e.what());
    std::throw_with_nested(std::runtime_error(message.toStdString()));
  }
}

void RedactionEngine::check_page_count(const Document& doc, const QString& input_path) {
  const int pages = doc.size();
  if (pages == 0) {
    throw std::runtime_error((QStringLiteral("Cannot read '") + input_path +
                              QStringLiteral("': no page could be found in it; it was not redacted."))
                                 .toStdString());
  }
  // A damaged page tree that the two readers repair differently: what one of them shows
  // the other never searches.
  if (const std::optional<int> drawn = doc.renderer_page_count(); drawn && *drawn != pages) {
    throw std::runtime_error((QStringLiteral("Cannot read '") + input_path +
                              QStringLiteral("' reliably: its page tree is damaged (%1 page(s) for one reader, %2 for "
                                             "another); it was not redacted.")
                                  .arg(pages)
                                  .arg(*drawn))
                                 .toStdString());
  }
}

AuditResult RedactionEngine::process_pdf(const QString& input_path, const ProcessOptions& options) {
  try {
    return run_pdf(input_path, options);
  } catch (const std::exception& e) {
    // What a library raised in the middle of the run reaches the caller in plain words.
    if (!sablepage::is_library_text(e)) throw;
    std::throw_with_nested(std::runtime_error(library_failure_message(input_path, e).toStdString()));
  }
}

AuditResult RedactionEngine::run_pdf(const QString& input_path, const ProcessOptions& options) {
  const QString output_path = options.output_path ? *options.output_path : default_output_path(input_path);
  if (!options.preview && is_same_file(input_path, output_path)) {
    throw std::invalid_argument((QStringLiteral("Output path '") + output_path +
                                 QStringLiteral("' is the input file; choose another output path."))
                                    .toStdString());
  }

  const IdleWorkersEnd idle_workers_end;
  const FreedMemoryReturned freed_memory_returned;  // after the document has gone
  Document doc = open_document(input_path, options.password);
  // With parallel work, the text prefetch starts at once, so that its workers start while
  // the file is checked. Pages with so few words that should_use_ocr may read them as a
  // whole have their placed images recognised only if the run asks for them: a scan is
  // read once. What each page kept of its text is let go of as its turn ends, the last
  // pages' while the output is saved.
  std::optional<TextPrefetch> prefetch;
  if (config_.ocr_workers > 1) {
    prefetch.emplace(doc, run_prefetch_workers(config_.ocr_workers), config_.ocr_language, SPARSE_TEXT_WORD_LIMIT + 1);
  }
  KeptTextLetGo let_go;
  check_page_count(doc, input_path);
  RunAccumulators run;
  if (doc.was_encrypted()) {
    run.warnings.append(QStringLiteral("Input PDF was encrypted; the redacted output is saved without encryption."));
  }
  run.warnings.append(residual_store_warnings(doc));

  PageStep step{.preview = options.preview,
                .blocked_normalized = normalize_blocklist(options.blocklist),
                .manual_texts = options.manual_texts,
                .replacements = &options.replacements};
  const int total_pages = doc.size();
  Heartbeat heartbeat(options.on_page_progress, total_pages);
  {
    const trace_block pipeline(u"process_pdf", u"pipeline", {{"file", input_path}, {"pages", total_pages}});

    // The run reads its pages from the file as it was opened, never from the edited
    // document: with parallel work ahead of their turns (the text prefetch on a thread of
    // its own, and each page's text, OCR decision and finds on the threads of PagesAhead),
    // so that a page's turn waits for its own page only; without, at each turn. Only
    // parallel OCR needs the scanned pages in advance: they are listed at the first one,
    // and the turns find them otherwise.
    std::optional<PagesAhead> pages_ahead;
    {
      std::vector<bool> has_images;
      {
        // Before any page is edited: what the file has decides which pages are scans.
        const trace_block span(u"probe_images", u"pipeline");
        for (const Page& page : doc) {
          heartbeat.beat();
          has_images.push_back(probe_images(page));
        }
      }
      pages_ahead.emplace(doc.opened_pages(), std::move(has_images), prefetch ? &*prefetch : nullptr, config_,
                          prefetch ? ahead_threads() : 0);
    }

    // A page's new content is worked out on the threads of PagesAhead where it can be
    // (Page::apply_redactions_later), while the next pages' turns go on; the pages take
    // theirs in page order, a few turns later, and each page counts as done (its progress)
    // once it has. A turn that fails lets the pages before it finish first, so that the
    // first page to fail is the one whose failure ends the run.
    struct Finishing {
      Page* page;
      std::shared_ptr<pdf_backend::PendingContent> content;  // null: the page is done
      std::future<void> worked_out;
    };
    std::deque<Finishing> finishing;
    const auto finish_next = [&] {
      Finishing next = std::move(finishing.front());
      finishing.pop_front();
      const int k = next.page->number();
      if (next.content) {
        const trace_block span(u"content_wait", u"wait", {{"page", k}});
        while (next.worked_out.wait_for(HEARTBEAT_POLL) != std::future_status::ready) heartbeat.beat();
        next.page->finish_redactions();
      }
      heartbeat.set_done(k + 1);
      if (options.on_page_progress) options.on_page_progress(k + 1, total_pages);
    };
    const qsizetype finishing_depth = pages_ahead->threads();

    // Pages are processed in order as their OCR ends, while the workers read the later ones;
    // leaving this scope early stops the workers and their OCR programs.
    std::optional<ParallelOcr> parallel_ocr;
    bool scans_listed = false;
    for (Page& page : doc) {
      const int n = page.number();
      std::shared_ptr<pdf_backend::PendingContent> content_later;
      try {
        const trace_block span(QStringLiteral("page_%1").arg(n), u"page", {{"page", n}});
        const PageAhead* ahead = nullptr;
        {
          const trace_block wait(u"ahead_wait", u"wait", {{"page", n}});
          ahead = &pages_ahead->wait_for(n, heartbeat);
          step.use_ocr = ahead->use_ocr;
          step.found_ahead = ahead->finds ? &*ahead->finds : nullptr;
        }
        if (prefetch && ahead->use_ocr && !std::exchange(scans_listed, true)) {
          QList<int> ocr_page_nums;
          for (int k = n; k < total_pages; ++k) {
            if (pages_ahead->wait_for(k, heartbeat).use_ocr) ocr_page_nums.append(k);
          }
          if (ocr_page_nums.size() >= 2) {
            const int workers = page_ocr_workers(config_.ocr_workers);
            qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Dispatching parallel OCR for %1 pages with %2 workers")
                                               .arg(ocr_page_nums.size())
                                               .arg(workers);
            const trace_block span(u"parallel_ocr", u"ocr", {{"pages", ocr_page_nums.size()}});
            // The workers read the bytes this run opened (decrypted, for an encrypted file)
            // through their pipes; none opens the file again.
            parallel_ocr.emplace(doc.source_bytes(), ocr_page_nums, config_.ocr_dpi, config_.ocr_language, workers,
                                 [&] { heartbeat.beat(); }, options.on_ocr_progress);
          }
        }
        {
          const trace_block wait(u"ocr_wait", u"wait", {{"page", n}});
          step.ocr_result = parallel_ocr ? parallel_ocr->wait_for(n) : nullptr;
        }
        // The text the page's finds were made in, though earlier pages were edited since.
        page.keep_opened_text(ahead->text);
        step.content_later = &content_later;
        process_page(page, step, run);
        step.content_later = nullptr;
        step.found_ahead = nullptr;
        // Nothing later in the run searches the page: its index goes, so that the run holds
        // one page's at a time and not every page's. It goes here, on the thread that made
        // it, which the allocator serves best.
        page.release_search_index();
        // Nor does anything later read the page: what the run and the cache of parsed pages
        // kept of it, read on other threads, goes off the run's thread.
        let_go.hand(pages_ahead->release(n));
        let_go.hand(page.take_kept_text());
      } catch (...) {
        while (!finishing.empty()) finish_next();
        throw;
      }
      Finishing done{&page, content_later, {}};
      if (content_later) {
        auto work = std::make_shared<std::packaged_task<void()>>([content_later] { content_later->run(); });
        done.worked_out = work->get_future();
        pages_ahead->run_aside([work] { (*work)(); });
      }
      finishing.push_back(std::move(done));
      while (std::ssize(finishing) > finishing_depth) finish_next();
    }
    while (!finishing.empty()) finish_next();
    const trace_block span(u"stored_field_texts", u"pipeline");
    redact_stored_field_texts(doc, step, run);
  }

  if (!options.preview) {
    // A value found on a page is looked for in the document's other stores too.
    PageStep stores = step;
    for (const RedactionMatch& m : run.all_matches) stores.manual_texts.append(m.matched_text);
    stores.manual_texts.removeDuplicates();
    run.warnings.append(redact_navigation_texts(doc, stores));
  }
  const int images_blanked = options.preview ? 0 : doc.images_blanked();
  if (options.preview) {
    if (options.preview_sink) {
      options.preview_sink(preview_text(input_path, run.all_matches));
    } else {
      print_preview(input_path, run.all_matches);
    }
    doc.close();
  } else {
    run.warnings.append(finalize_document(doc, output_path, run.all_matches));
  }
  return AuditResult{.input_file = input_path,
                     .output_file = options.preview ? QString::fromUtf8(PREVIEW_OUTPUT) : output_path,
                     .total_redactions = static_cast<int>(run.all_matches.size()),
                     .by_type = run.by_type,
                     .pages_affected = run.pages_affected,
                     .warnings = run.warnings,
                     .matches = run.all_matches,
                     .images_blanked = images_blanked};
}

QStringList RedactionEngine::finalize_document(Document& doc, const QString& output_path,
                                               const QList<RedactionMatch>& all_matches) {
  QStringList warnings;
  {
    const trace_block span(u"clear_widgets", u"finalize");
    clear_redacted_widgets(doc, all_matches);
  }
  QList<int> pages;
  for (const RedactionMatch& m : all_matches) pages.append(m.page);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (!pages.isEmpty()) {
    const trace_block span(u"strip_residue", u"finalize", {{"pages", pages.size()}});
    doc.strip_redaction_residue(pages);
  }
  if (config_.strip_metadata) {
    const trace_block span(u"strip_metadata", u"finalize");
    const QStringList unreadable = doc.strip_metadata();
    if (!unreadable.isEmpty()) {
      warnings.append(QStringLiteral("%1 JPEG image(s) could not be read, so what they store besides their pixels "
                                     "(camera details, captions, comments) may remain in the output: %2.")
                          .arg(unreadable.size())
                          .arg(unreadable.join(QStringLiteral(", "))));
    }
  }
  {
    const trace_block span(u"doc_save", u"finalize");
    doc.save(output_path);
  }
  doc.close();
  return warnings;
}

// --- preview and batch -----------------------------------------------------------------------

QString RedactionEngine::preview_text(const QString& input_path, const QList<RedactionMatch>& matches) {
  QString out = QStringLiteral("\nPreview \u2014 matches in: ") + input_path + QLatin1Char('\n');
  if (matches.isEmpty()) return out + QStringLiteral("  (no PII detected)\n");
  for (const RedactionMatch& m : matches) {
    QStringList rects;
    for (const Rect& r : m.rects) {
      rects.append(QStringLiteral("(%1,%2,%3,%4)")
                       .arg(textutil::format_fixed(r.x0(), 1), textutil::format_fixed(r.y0(), 1),
                            textutil::format_fixed(r.x1(), 1), textutil::format_fixed(r.y1(), 1)));
    }
    out += QStringLiteral("  [Page %1] ").arg(m.page + 1) + padded(m.label, 25) + QLatin1Char(' ') +
           padded(textutil::repr(m.matched_text), 30) + QStringLiteral(" @ ") + rects.join(QStringLiteral("; ")) +
           QLatin1Char('\n');
  }
  return out;
}

void RedactionEngine::print_preview(const QString& input_path, const QList<RedactionMatch>& matches) {
  const QByteArray bytes = preview_text(input_path, matches).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

QList<AuditResult> RedactionEngine::process_batch(const QString& input_dir, const QString& output_dir,
                                                  const std::optional<QString>& password) {
  if (!QDir().mkpath(output_dir)) {
    throw std::runtime_error((QStringLiteral("Cannot create output folder '") + output_dir + QStringLiteral("'"))
                                 .toStdString());
  }

  QDir input(input_dir);
  QDir::Filters filters = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
#ifndef Q_OS_WIN
  filters |= QDir::CaseSensitive;
#endif
  QStringList files;
  if (!input_dir.isEmpty() && QFileInfo(input_dir).isDir()) {
    for (const QString& name : input.entryList({QStringLiteral("*.pdf")}, filters)) files.append(input.filePath(name));
  }
  std::sort(files.begin(), files.end());
  if (files.isEmpty()) {
    print_to(stderr, QStringLiteral("No PDF files found in '") + input_dir + QStringLiteral("'."));
    return {};
  }

  QList<AuditResult> results;
  const QDir output(output_dir);
  for (const QString& file : files) {
    const QFileInfo info(file);
    const QString output_path = output.filePath(info.completeBaseName() + QStringLiteral("_redacted.pdf"));
    print_to(stderr, QStringLiteral("Processing: ") + info.fileName() + QStringLiteral(" ..."));
    // With the output folder the input folder, "a_redacted.pdf" may itself be one of the
    // files to redact: it is never written over.
    if (std::any_of(files.cbegin(), files.cend(), [&](const QString& f) { return is_same_file(f, output_path); })) {
      print_to(stderr, QStringLiteral("  ERROR: Output '") + output_path +
                           QStringLiteral("' is one of the input files; it is not written over."));
      continue;
    }
    try {
      results.append(process_pdf(file, ProcessOptions{.output_path = output_path, .password = password}));
    } catch (const std::exception& e) {
      print_to(stderr, QStringLiteral("  ERROR: ") + sablepage::plain_reason(e));
    }
  }
  return results;
}

}  // namespace redactor
