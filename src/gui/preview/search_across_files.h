#pragma once

#include "pdf_backend/geometry.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace pdf_backend {
class Page;
}

// The search across the loaded files, read off the window's thread.
namespace gui {

// One file to search: the path under which the window lists it, and the document read for
// it (its redacted output when one was written, else the file itself).
struct SearchSource {
  QString path;
  QString searched;
};

// The hits of one page: those on the page as shown, in the displayed frame and in the
// page's search order, and how many lie outside it (text placed off the page, which the
// preview cannot show).
struct PageHits {
  int page = 0;
  QList<pdf_backend::Rect> visible;
  int hidden = 0;
};

// The hits of `query` on one page: the text layer's (the displayed frame, a rectangle per
// line an occurrence runs over), then those of the text form fields whose values hold it
// (each field's whole rectangle, also in the displayed frame).
QList<pdf_backend::Rect> page_hits(const pdf_backend::Page& page, const QString& query);

// page_hits() split into those on the page as shown and those outside it. A hit counts as
// shown when it overlaps the page's displayed box or its centre lies on it.
PageHits split_page_hits(const pdf_backend::Page& page, int page_number, const QList<pdf_backend::Rect>& hits);

// A thread that searches documents for the window, one search at a time. Starting a search
// abandons the one in hand: it stops after the page it is reading and nothing more of it is
// delivered. Each document is opened when its turn comes and closed as soon as it is
// searched (also when the search fails or is abandoned), so a search holds at most one
// document open and none once it has ended. Results reach the owner's thread as signals,
// each naming its search; the owner drops those of a search it no longer wants, since one
// may already be on its way when it starts the next.
//
// The object belongs to the thread that made it (the window's); it is the only one that
// starts, stops and destroys it. Destroying it abandons the search in hand and waits for
// the thread to end, which takes at most the page being read.
class SearchAcrossFiles : public QThread {
  Q_OBJECT

 public:
  explicit SearchAcrossFiles(QObject* parent = nullptr);
  ~SearchAcrossFiles() override;

  // Searches every page of every source for `query`, in order; returns the search's number.
  // Files that cannot be opened are skipped.
  quint64 search_all(const QString& query, QList<SearchSource> sources);
  // Looks for the first page, source by source, that has a hit of `text` on the page as
  // shown; returns the search's number. It ends at that page.
  quint64 search_first(const QString& text, QList<SearchSource> sources);
  // Abandons the search in hand, if any; nothing more of it is delivered.
  void stop_search();
  // Whether a search is waiting or running (and may hold a document open), or some of what
  // it found has not reached the owner's thread yet.
  bool busy() const;

 signals:
  // Hits of search `id` in the source listed as `path`, page by page, in the order of the
  // search; pages without a hit are left out. A search_all() delivers each source's pages
  // in one or more parts as it goes; a search_first() delivers the one page it ends at.
  void found(quint64 id, const QString& path, const QList<gui::PageHits>& pages);
  // Search `id` has ended and delivered everything it found. `hidden` counts its hits
  // outside the pages as shown (for a search_first() that found nothing shown: the hidden
  // ones it met); `error` is empty, or names the file and the failure that ended it early.
  void finished(quint64 id, int hidden, const QString& error);

 protected:
  void run() override;

 private:
  struct Job {
    quint64 id = 0;
    bool first_only = false;
    QString query;
    QList<SearchSource> sources;
  };

  quint64 start_job(const QString& query, QList<SearchSource> sources, bool first_only);
  void run_job(const Job& job);
  bool abandoned(quint64 id) const { return wanted_.load() != id; }
  // Hands a call to the owner's thread; dropped if the object is gone by then.
  template <typename F>
  void deliver(F&& call);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> pending_;
  bool running_job_ = false;
  bool quitting_ = false;
  int undelivered_ = 0;  // calls handed to the owner's thread and not run yet
  // The number of the search wanted now; 0 when none is.
  std::atomic<quint64> wanted_{0};
  quint64 last_id_ = 0;
};

}  // namespace gui
