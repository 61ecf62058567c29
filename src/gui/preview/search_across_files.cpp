/*
 * Runs text searches over a list of documents on a worker thread and hands the hits back to the
 * owner's thread. A request goes into a single waiting slot, so a newer one replaces one not yet
 * begun; the worker takes it out, opens the sources in turn, sorts the hits of a page into shown
 * and hidden, and posts them in parts. An atomic number names the search still wanted, and the
 * worker compares it with its own job's number to notice that it has been abandoned. The mutex
 * guards the waiting job, the flags and the count of posted calls.
 */
#include "gui/preview/search_across_files.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

#include <cmath>
#include <exception>
#include <utility>

#include "pdf_backend/backend.h"
#include "redactor/widget_detector.h"

Q_LOGGING_CATEGORY(lcSearchAcrossFiles, "gui.search_across_files")

namespace gui {
namespace {

// How long the hits found in one file may wait before they are handed over, so that they
// show as they come even in a long file.
constexpr qint64 DELIVERY_INTERVAL_MS = 100;

}  // namespace

QList<pdf_backend::Rect> page_hits(const pdf_backend::Page& page, const QString& query) {
  // Both searches answer in the displayed frame: nothing is turned here.
  QList<pdf_backend::Rect> hits = page.search_for(query);
  hits.append(redactor::search_widget_values(page, query));
  return hits;
}

PageHits split_page_hits(const pdf_backend::Page& page, int page_number, const QList<pdf_backend::Rect>& hits) {
  PageHits out;
  out.page = page_number;
  if (hits.isEmpty()) return out;
  // The page as shown: its box with the rotation applied, its top-left corner at the origin.
  const pdf_backend::Rect box = page.rect();
  double width = std::abs(box.width());
  double height = std::abs(box.height());
  // A quarter turn swaps the sides: a box 612 wide and 792 high at rotation 90 is shown 792 by
  // 612, so a hit with x from 700 to 760 is on the page.
  if (page.rotation() == 90 || page.rotation() == 270) std::swap(width, height);
  const pdf_backend::Rect shown(0, 0, width, height);
  for (const pdf_backend::Rect& hit : hits) {
    const double cx = (hit.x0() + hit.x1()) / 2;
    const double cy = (hit.y0() + hit.y1()) / 2;
    const bool centre_on_page = cx >= 0 && cx <= width && cy >= 0 && cy <= height;
    // Either test is enough. A hit with x from -30 to 10 has its centre at -10, off the page, yet
    // it stays visible because part of it overlaps.
    if (hit.intersects(shown) || centre_on_page) {
      out.visible.append(hit);
    } else {
      ++out.hidden;
    }
  }
  return out;
}

// The members have their in-class initial values before the body runs, so the thread can be
// started here; it then sleeps until a job is waiting.
SearchAcrossFiles::SearchAcrossFiles(QObject* parent) : QThread(parent) { start(); }

SearchAcrossFiles::~SearchAcrossFiles() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    pending_.reset();
  }
  wanted_ = 0;
  wake_.notify_all();
  // The worker uses the mutex and the other members until run() returns, so they must not be
  // destroyed before this wait ends.
  wait();
}

quint64 SearchAcrossFiles::search_all(const QString& query, QList<SearchSource> sources) {
  return start_job(query, std::move(sources), false);
}

quint64 SearchAcrossFiles::search_first(const QString& text, QList<SearchSource> sources) {
  return start_job(text, std::move(sources), true);
}

quint64 SearchAcrossFiles::start_job(const QString& query, QList<SearchSource> sources, bool first_only) {
  quint64 id = 0;
  {
    std::lock_guard lock(mutex_);
    // Numbers start at 1, which leaves 0 free to mean that no search is wanted.
    id = ++last_id_;
    pending_ = Job{id, first_only, query, std::move(sources)};
  }
  wanted_ = id;
  wake_.notify_all();
  return id;
}

void SearchAcrossFiles::stop_search() {
  {
    std::lock_guard lock(mutex_);
    pending_.reset();
  }
  wanted_ = 0;
}

bool SearchAcrossFiles::busy() const {
  std::lock_guard lock(mutex_);
  return running_job_ || pending_.has_value() || undelivered_ > 0;
}

// The count goes up before the call is posted, so busy() has no gap between a result being found
// and its arrival. Calls posted from the worker run in the order they were posted, which puts
// finished() after the found() parts of the same search.
template <typename F>
void SearchAcrossFiles::deliver(F&& call) {
  {
    std::lock_guard lock(mutex_);
    ++undelivered_;
  }
  // The object lives on the owner's thread: the call runs there, or not at all once the
  // object is destroyed.
  QMetaObject::invokeMethod(
      this,
      [this, call = std::forward<F>(call)] {
        {
          std::lock_guard lock(mutex_);
          // Lowered before the call runs, and with the lock released again, so a slot that asks
          // busy() neither deadlocks nor counts the call it is running in.
          --undelivered_;
        }
        call();
      },
      Qt::QueuedConnection);
}

void SearchAcrossFiles::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      running_job_ = false;
      wake_.wait(lock, [this] { return quitting_ || pending_.has_value(); });
      if (quitting_) return;
      // The job is moved out under the lock; from then on a new request can fill the slot without
      // touching the job being run.
      job = std::move(*pending_);
      pending_.reset();
      running_job_ = true;
    }
    run_job(job);
  }
}

void SearchAcrossFiles::run_job(const Job& job) {
  int hidden = 0;
  QString error;
  bool ended = false;
  QElapsedTimer since_delivery;
  since_delivery.start();
  for (const SearchSource& source : job.sources) {
    if (abandoned(job.id)) return;
    std::optional<pdf_backend::Document> doc;
    try {
      doc.emplace(pdf_backend::Document::open(source.searched));
    } catch (const std::exception&) {
      continue;  // a file that cannot be opened is left out
    }
    QList<PageHits> pages;
    const auto hand_over = [&] {
      if (pages.isEmpty() || abandoned(job.id)) return;
      // The exchange empties the list as it fills the call, so the next part starts afresh and no
      // page is delivered twice.
      deliver([this, id = job.id, path = source.path, pages = std::exchange(pages, {})] { emit found(id, path, pages); });
      since_delivery.restart();
    };
    try {
      const int count = doc->size();
      for (int number = 0; number < count && !abandoned(job.id); ++number) {
        const pdf_backend::Page& page = (*doc)[number];
        PageHits hits = split_page_hits(page, number, page_hits(page, job.query));
        hidden += hits.hidden;
        if (hits.visible.isEmpty()) {
          // A page whose hits are all hidden is handed over too: the window names its file.
          if (hits.hidden > 0 && !job.first_only) pages.append(std::move(hits));
          continue;
        }
        pages.append(std::move(hits));
        if (job.first_only) {
          // A search that ends on a shown hit reports no hidden ones, even if it passed some on
          // earlier pages.
          hidden = 0;
          ended = true;
          break;
        }
        if (since_delivery.elapsed() >= DELIVERY_INTERVAL_MS) hand_over();
      }
      hand_over();
    } catch (const std::exception& e) {
      // The message carries the name under which the window lists the file, while the log gives
      // the path that was actually read. Unlike a failed opening, this failure ends the whole
      // search.
      error = QFileInfo(source.path).fileName() + QStringLiteral(": ") + QString::fromUtf8(e.what());
      qCWarning(lcSearchAcrossFiles).noquote() << "Searching" << source.searched << "failed:" << e.what();
    }
    try {
      doc->close();
    } catch (const std::exception& e) {
      qCWarning(lcSearchAcrossFiles).noquote() << "Closing" << source.searched << "failed:" << e.what();
    }
    doc.reset();
    if (ended || !error.isEmpty()) break;
  }
  // An abandoned search ends without finished(), so the owner must not wait for that signal after
  // stopping or replacing one.
  if (abandoned(job.id)) return;
  deliver([this, id = job.id, hidden, error] { emit finished(id, hidden, error); });
}

}  // namespace gui
