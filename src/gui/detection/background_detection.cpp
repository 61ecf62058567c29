#include "gui/detection/background_detection.h"

#include "gui/files/open_failure.h"
#include "pdf_backend/backend.h"
#include "textutil/text.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace gui {

BackgroundDetectionCoordinator::BackgroundDetectionCoordinator(DetectionProvider* provider,
                                                               std::function<settings::Settings()> settings_provider,
                                                               std::function<QStringList()> blocklist_provider,
                                                               QObject* parent)
    : QObject(parent),
      provider_(provider),
      settings_provider_(std::move(settings_provider)),
      blocklist_provider_(std::move(blocklist_provider)) {
  connect(provider, &DetectionProvider::detection_ready, this, &BackgroundDetectionCoordinator::on_detection_ready);
  connect(provider, &DetectionProvider::image_request_ended, this,
          &BackgroundDetectionCoordinator::on_image_request_ended);
  counter_.setMaxThreadCount(1);
}

BackgroundDetectionCoordinator::~BackgroundDetectionCoordinator() {
  // Counts not begun are dropped; the one under way is waited for (an open and a page count).
  counter_.clear();
  counter_.waitForDone();
}

BackgroundDetectionCoordinator::PageCount BackgroundDetectionCoordinator::count_pages(const QString& path) {
  try {
    pdf_backend::Document doc = pdf_backend::Document::open(path);
    PageCount count;
    try {
      count = doc.size();
      // A file in which no page can be found has nothing that could be read as clean: it
      // is in error from its count on, as Redact All fails it.
      if (std::get<int>(count) <= 0) {
        count = QFileInfo(path).fileName() + QStringLiteral(" cannot be read: no page could be found in it.");
      }
    } catch (...) {
      count = open_failure_text(path, std::current_exception());
    }
    doc.close();
    return count;
  } catch (...) {
    return open_failure_text(path, std::current_exception());
  }
}

void BackgroundDetectionCoordinator::enqueue_files(const QStringList& paths) {
  QStringList to_count;
  for (const QString& path : paths) {
    if (known_paths_.contains(path)) continue;
    known_paths_.insert(path);
    counting_.insert(path);
    to_count.append(path);
  }
  if (to_count.isEmpty()) return;
  // The task ends before the coordinator does (its destructor waits), so `this` stays valid
  // for posting; the answer is dropped with the coordinator's other posted events.
  counter_.start([this, to_count] {
    PageCounts counts;
    for (const QString& path : to_count) counts.append({path, count_pages(path)});
    QMetaObject::invokeMethod(this, [this, counts] { on_counted(counts); }, Qt::QueuedConnection);
  });
}

void BackgroundDetectionCoordinator::on_counted(const PageCounts& counts) {
  bool queued = false;
  for (const auto& [path, count] : counts) {
    if (!counting_.remove(path)) continue;  // cancelled meanwhile
    if (const QString* reason = std::get_if<QString>(&count)) {
      errored_paths_.insert(path);
      errors_.insert(path, *reason);
      emit file_status_changed(path, QStringLiteral("error"));
      continue;
    }
    const int pages_in_file = std::get<int>(count);
    totals_.insert(path, pages_in_file);
    QSet<int> pages;
    for (int p = 0; p < pages_in_file; ++p) pages.insert(p);
    pending_pages_.insert(path, pages);
    match_texts_.insert(path, match_texts_.value(path));
    queue_.push_back(path);
    queued = true;
    emit file_status_changed(path, QStringLiteral("pending"));
    emit pii_count_changed(path, 0);
  }
  if (queued) {
    emit_progress();
    pump();
  }
}

void BackgroundDetectionCoordinator::pump() {
  while (!active_path_ && !queue_.empty()) {
    const QString path = queue_.front();
    queue_.pop_front();
    if (!known_paths_.contains(path)) continue;
    const auto pending = pending_pages_.constFind(path);
    if (pending == pending_pages_.constEnd() || pending->isEmpty()) {
      mark_done(path);
      continue;
    }
    active_path_ = path;
    unsent_ = QList<int>(pending->begin(), pending->end());
    std::sort(unsent_.begin(), unsent_.end());
    in_flight_.clear();
    emit file_status_changed(path, QStringLiteral("scanning"));
    top_up();
    return;
  }
}

void BackgroundDetectionCoordinator::top_up() {
  if (!active_path_ || !provider_) return;
  const QString path = *active_path_;
  const QSet<int> pending = pending_pages_.value(path);
  // Pages finished meanwhile (by results the preview asked for) need no request.
  unsent_.removeIf([&](int page) { return !pending.contains(page); });
  if (unsent_.isEmpty() || in_flight_.size() >= MAX_TEXT_REQUESTS) return;
  const settings::Settings settings = settings_provider_();
  const QStringList blocklist = blocklist_provider_();
  while (!unsent_.isEmpty() && in_flight_.size() < MAX_TEXT_REQUESTS && active_path_ == path) {
    const int page = unsent_.takeFirst();
    in_flight_.insert(page);
    provider_->detect_text_async(path, page, settings, {}, blocklist);
  }
}

void BackgroundDetectionCoordinator::move_on_if_only_ocr_left() {
  if (!active_path_ || !unsent_.isEmpty() || !in_flight_.isEmpty()) return;
  if (!pending_pages_.contains(*active_path_)) return;
  active_path_.reset();
  pump();
}

int BackgroundDetectionCoordinator::max_ocr_requests() {
  static const int limit = 2 * std::max(1, QThread::idealThreadCount());
  return limit;
}

void BackgroundDetectionCoordinator::send_to_ocr(const QString& path, int page_num) {
  if (!provider_) return;
  awaiting_ocr_[path].insert(page_num);
  ocr_unsent_.emplace_back(path, page_num);
  top_up_ocr();
}

void BackgroundDetectionCoordinator::top_up_ocr() {
  while (provider_ && !ocr_unsent_.empty() && ocr_sent_.size() < max_ocr_requests()) {
    const std::pair<QString, int> page = ocr_unsent_.front();
    ocr_unsent_.pop_front();
    ocr_sent_.insert(page);
    // It may be answered inside the call, from the provider's caches.
    provider_->detect_async(page.first, page.second, settings_provider_(), {}, blocklist_provider_());
  }
}

void BackgroundDetectionCoordinator::forget_ocr(const std::optional<QString>& path) {
  const auto of_path = [&](const std::pair<QString, int>& page) { return !path || page.first == *path; };
  ocr_unsent_.erase(std::remove_if(ocr_unsent_.begin(), ocr_unsent_.end(), of_path), ocr_unsent_.end());
  ocr_sent_.removeIf([&](const std::pair<QString, int>& page) { return of_path(page); });
  if (path) {
    awaiting_ocr_.remove(*path);
  } else {
    awaiting_ocr_.clear();
  }
}

void BackgroundDetectionCoordinator::on_detection_ready(const DetectionResultPtr& result) {
  if (!result) return;
  const QString path = result->pdf_path;
  const int page = result->page_num;
  if (path.isEmpty() || !known_paths_.contains(path) || page < 0) return;
  const auto pending = pending_pages_.constFind(path);
  if (pending == pending_pages_.constEnd() || !pending->contains(page)) return;
  if (active_path_ == path) in_flight_.remove(page);
  if (result->failed) {
    // Whichever route asked: a page that was not read is not a page without PII.
    end_ocr(path, page);
    fail_page(path, page, result->error);
    top_up_ocr();
    return;
  }
  if (end_ocr(path, page)) {
    finalize_page(path, page, result->matches);
    top_up_ocr();
    return;
  }
  if (result->is_image_only) {
    send_to_ocr(path, page);
    top_up();
    move_on_if_only_ocr_left();
    return;
  }
  finalize_page(path, page, result->matches);
}

void BackgroundDetectionCoordinator::on_image_request_ended(const QString& path, int page_num, const QString& cause,
                                                            const QString& message) {
  const auto awaiting = awaiting_ocr_.find(path);
  if (awaiting == awaiting_ocr_.end() || !awaiting->contains(page_num)) return;
  // Not sent by the coordinator (the preview's request for the page): its own goes on.
  if (!ocr_sent_.remove({path, page_num})) return;
  if (cause == QLatin1String(DetectionProvider::FAILED) && ++ocr_failures_[path][page_num] >= MAX_OCR_FAILURES) {
    awaiting->remove(page_num);
    fail_page(path, page_num, message);
    top_up_ocr();
    return;
  }
  // Abandoned by a cancel or an invalidate (of this or another file), or failed once: ask
  // again, before the pages queued after it.
  ocr_unsent_.emplace_front(path, page_num);
  top_up_ocr();
}

bool BackgroundDetectionCoordinator::end_ocr(const QString& path, int page_num) {
  const auto awaiting = awaiting_ocr_.find(path);
  if (awaiting == awaiting_ocr_.end() || !awaiting->remove(page_num)) return false;
  const std::pair<QString, int> page{path, page_num};
  if (!ocr_sent_.remove(page)) std::erase(ocr_unsent_, page);
  return true;
}

void BackgroundDetectionCoordinator::finalize_page(const QString& path, int page_num,
                                                   const ocr_helper::DetectedMatches& matches) {
  if (!matches.isEmpty()) {
    emit matches_found(path, matches);
    QSet<QString>& texts = match_texts_[path];
    const qsizetype before = texts.size();
    for (const auto& match : matches) {
      const QString text = textutil::strip(match.text);
      if (!text.isEmpty()) texts.insert(textutil::casefold(text));
    }
    if (texts.size() != before) emit pii_count_changed(path, static_cast<int>(texts.size()));
  }
  mark_page_done(path, page_num);
}

void BackgroundDetectionCoordinator::fail_page(const QString& path, int page_num, const QString& message) {
  page_failures_[path].insert(page_num, message.isEmpty() ? QStringLiteral("no reason given") : message);
  mark_page_done(path, page_num);
}

void BackgroundDetectionCoordinator::mark_page_done(const QString& path, int page_num) {
  const auto pending = pending_pages_.find(path);
  if (pending == pending_pages_.end()) return;
  pending->remove(page_num);
  if (pending->isEmpty()) {
    mark_done(path);
  } else if (active_path_ == path) {
    top_up();
    move_on_if_only_ocr_left();
  }
}

void BackgroundDetectionCoordinator::mark_done(const QString& path) {
  pending_pages_.remove(path);
  forget_ocr(path);
  ocr_failures_.remove(path);
  if (active_path_ == path) {
    active_path_.reset();
    unsent_.clear();
    in_flight_.clear();
  }
  const QMap<int, QString> failures = page_failures_.take(path);
  if (!failures.isEmpty()) {
    // The first failed page names the cause; the others are counted.
    QString reason = QStringLiteral("Detection failed on page %1: %2").arg(failures.firstKey() + 1).arg(failures.first());
    if (const auto more = failures.size() - 1; more > 0) {
      reason += QStringLiteral(" (and %1 more %2)").arg(more).arg(more == 1 ? QStringLiteral("page") : QStringLiteral("pages"));
    }
    errored_paths_.insert(path);
    errors_.insert(path, reason);
  }
  if (errored_paths_.contains(path)) {
    // Also a file finished in error before its turn came, now reached in the queue.
    emit file_status_changed(path, QStringLiteral("error"));
  } else {
    done_paths_.insert(path);
    emit file_status_changed(path, QStringLiteral("done"));
  }
  emit_progress();
  pump();
}

void BackgroundDetectionCoordinator::emit_progress() {
  emit progress_changed(static_cast<int>(done_paths_.size() + errored_paths_.size()),
                        static_cast<int>(known_paths_.size()));
}

void BackgroundDetectionCoordinator::cancel_file(const QString& path) {
  if (!known_paths_.contains(path)) return;
  queue_.erase(std::remove(queue_.begin(), queue_.end(), path), queue_.end());
  pending_pages_.remove(path);
  totals_.remove(path);
  match_texts_.remove(path);
  forget_ocr(path);
  ocr_failures_.remove(path);
  counting_.remove(path);
  known_paths_.remove(path);
  done_paths_.remove(path);
  errored_paths_.remove(path);
  errors_.remove(path);
  page_failures_.remove(path);
  const bool was_active = active_path_ == path;
  if (was_active) {
    active_path_.reset();
    unsent_.clear();
    in_flight_.clear();
  }
  if (provider_) provider_->invalidate(path);
  if (was_active) pump();
  top_up_ocr();
  emit_progress();
}

void BackgroundDetectionCoordinator::cancel_all() {
  queue_.clear();
  pending_pages_.clear();
  totals_.clear();
  known_paths_.clear();
  done_paths_.clear();
  errored_paths_.clear();
  errors_.clear();
  page_failures_.clear();
  match_texts_.clear();
  forget_ocr(std::nullopt);
  ocr_failures_.clear();
  counting_.clear();
  active_path_.reset();
  unsent_.clear();
  in_flight_.clear();
  if (provider_) provider_->invalidate(std::nullopt);
  emit_progress();
}

int BackgroundDetectionCoordinator::pii_count_for(const QString& path) const {
  return static_cast<int>(match_texts_.value(path).size());
}

QString BackgroundDetectionCoordinator::error_for(const QString& path) const { return errors_.value(path); }

std::optional<int> BackgroundDetectionCoordinator::page_count_for(const QString& path) const {
  const auto it = totals_.constFind(path);
  return it == totals_.constEnd() ? std::nullopt : std::optional<int>(*it);
}

bool BackgroundDetectionCoordinator::is_idle() const {
  return !active_path_ && queue_.empty() && counting_.isEmpty() && pending_pages_.isEmpty();
}

}  // namespace gui
