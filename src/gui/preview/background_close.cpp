#include "gui/preview/background_close.h"

#include "pdf_backend/backend.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <utility>

namespace gui {

namespace {

Q_LOGGING_CATEGORY(lcBackgroundClose, "gui.background_close")

// One thread, so that documents go in the order they were handed over. Window thread only.
QThreadPool* POOL = nullptr;

void close_now(std::unique_ptr<pdf_backend::Document> doc) {
  try {
    doc->close();
  } catch (const std::exception& e) {
    qCWarning(lcBackgroundClose) << "Closing a document failed:" << e.what();
  }
  doc.reset();
}

// Threads left to finish by themselves and not deleted yet. Window thread only.
QSet<QThread*>& finishing_threads() {
  static QSet<QThread*> threads;
  return threads;
}

void join_finishing_threads() {
  const QSet<QThread*> threads = std::exchange(finishing_threads(), {});
  for (QThread* thread : threads) {
    thread->wait();
    delete thread;
  }
}

}  // namespace

void close_in_background(std::unique_ptr<pdf_backend::Document> doc) {
  if (!doc) return;
  if (!QCoreApplication::instance()) {
    close_now(std::move(doc));
    return;
  }
  if (!POOL) {
    static const bool finished_at_exit = [] {
      qAddPostRoutine(&finish_background_closes);
      return true;
    }();
    (void)finished_at_exit;
    POOL = new QThreadPool;
    POOL->setMaxThreadCount(1);
  }
  // The task is copied into the pool: it shares the handle, and lets it go itself.
  auto shared = std::make_shared<std::unique_ptr<pdf_backend::Document>>(std::move(doc));
  POOL->start([shared] { close_now(std::move(*shared)); });
}

void finish_background_closes() {
  // The pool's destructor waits for its tasks and its thread.
  delete std::exchange(POOL, nullptr);
}

void finish_in_background(QThread* thread) {
  if (!thread) return;
  static const bool joined_at_exit = [] {
    qAddPostRoutine(&join_finishing_threads);
    return true;
  }();
  (void)joined_at_exit;
  thread->setParent(nullptr);
  finishing_threads().insert(thread);
  // Queued: the thread object lives on the window's thread, and `finished` comes from its own.
  QObject::connect(thread, &QThread::finished, thread, [thread] {
    finishing_threads().remove(thread);
    thread->deleteLater();
  });
  if (thread->isFinished()) {
    finishing_threads().remove(thread);
    thread->deleteLater();
  }
}

}  // namespace gui
