/*
 * Scans files for PII one after another and keeps each file's page count, state, error and number
 * of distinct texts found. enqueue_files has the pages counted on a worker thread, on_counted
 * queues the files, and pump makes the front one active while top_up requests its pages a few at a
 * time. on_detection_ready finishes a page, fails it, or passes an image-only page to an OCR queue
 * shared by the files. The last finished page leads to mark_done, which starts the next file.
 * After a settings or list change, refresh recounts from the stored texts where they suffice and
 * rescans otherwise.
 */
#include "gui/detection/background_detection.h"

#include "gui/files/open_failure.h"
#include "pdf_backend/backend.h"
#include "redactor/config.h"
#include "redactor/engine.h"
#include "textutil/text.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <exception>
#include <utility>

Q_LOGGING_CATEGORY(lcBackgroundDetection, "gui.background_detection")

namespace gui {

BackgroundDetectionCoordinator::BackgroundDetectionCoordinator(DetectionProvider* provider,
                                                               std::function<settings::Settings()> settings_provider,
                                                               std::function<QStringList(const QString&)> blocklist_provider,
                                                               QObject* parent)
    : QObject(parent),
      provider_(provider),
      settings_provider_(std::move(settings_provider)),
      blocklist_provider_(std::move(blocklist_provider)) {
  connect(provider, &DetectionProvider::detection_ready, this, &BackgroundDetectionCoordinator::on_detection_ready);
  connect(provider, &DetectionProvider::image_request_ended, this,
          &BackgroundDetectionCoordinator::on_image_request_ended);
  // One thread, so batches are counted one after another in the order they were added.
  counter_.setMaxThreadCount(1);
}

BackgroundDetectionCoordinator::~BackgroundDetectionCoordinator() {
  // Counts not begun are dropped; the one under way is waited for (an open and a page count).
  counter_.clear();
  counter_.waitForDone();
}

// Gives the number of pages, or the error text to show for the file. It runs on the counter's
// thread and therefore touches no member.
BackgroundDetectionCoordinator::PageCount BackgroundDetectionCoordinator::count_pages(const QString& path) {
  try {
    pdf_backend::Document doc = pdf_backend::Document::open(path);
    PageCount count;
    // The inner try lets close() run even when size() throws; the outer one catches a failing open
    // or close.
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

// A known path is skipped whatever its state, and so is a path listed twice, because it becomes
// known on its first occurrence. To be added again, a file must first go through cancel_file or
// cancel_all.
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
    // Answers for the whole batch at once, on the coordinator's own thread, where the state can be
    // changed without a lock.
    QMetaObject::invokeMethod(this, [this, counts] { on_counted(counts); }, Qt::QueuedConnection);
  });
}

void BackgroundDetectionCoordinator::on_counted(const PageCounts& counts) {
  bool queued = false;
  for (const auto& [path, count] : counts) {
    // A file cancelled and added again during its count is in two batches; the first answer
    // removes the mark and the second is dropped, so it is queued once.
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
    counts_.insert(path, 0);
    // The basis of the scan, against which results and later settings are checked. counted_with_
    // starts out equal but follows each refresh that needs no rescan, since it only says which
    // texts count.
    bases_.insert(path, current_basis(path));
    counted_with_.insert(path, bases_.value(path));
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

// Makes the next waiting file active, and does nothing while another one is. mark_done calls pump
// again, so the loop may find a file already active when control returns here.
void BackgroundDetectionCoordinator::pump() {
  while (!active_path_ && !queue_.empty()) {
    const QString path = queue_.front();
    queue_.pop_front();
    if (!known_paths_.contains(path)) continue;
    const auto pending = pending_pages_.constFind(path);
    // Results the preview asked for can finish a file while it waits. Its pending entry is then
    // gone, and mark_done only reports its state once more.
    if (pending == pending_pages_.constEnd() || pending->isEmpty()) {
      mark_done(path);
      continue;
    }
    active_path_ = path;
    unsent_ = QList<int>(pending->begin(), pending->end());
    // A QSet has no order; sorting makes the requests start with the first page.
    std::sort(unsent_.begin(), unsent_.end());
    in_flight_.clear();
    emit file_status_changed(path, QStringLiteral("scanning"));
    top_up();
    return;
  }
}

// Keeps up to MAX_TEXT_REQUESTS pages of the active file under way and is called again whenever an
// answer frees a place.
void BackgroundDetectionCoordinator::top_up() {
  if (!active_path_ || !provider_) return;
  const QString path = *active_path_;
  const QSet<int> pending = pending_pages_.value(path);
  // Pages finished meanwhile (by results the preview asked for) need no request.
  unsent_.removeIf([&](int page) { return !pending.contains(page); });
  if (unsent_.isEmpty() || in_flight_.size() >= MAX_TEXT_REQUESTS) return;
  const settings::Settings settings = settings_provider_();
  const QStringList blocklist = blocklist_provider_(path);
  // Should an answer arrive inside the request, it can finish this file and make another one
  // active; comparing the path stops the loop before pages of the new file are requested under the
  // old path.
  while (!unsent_.isEmpty() && in_flight_.size() < MAX_TEXT_REQUESTS && active_path_ == path) {
    const int page = unsent_.takeFirst();
    // Marked before the request, so that an answer finds the page here to remove.
    in_flight_.insert(page);
    provider_->detect_text_async(path, page, settings, {}, blocklist);
  }
}

// Gives up the active place once all text answers are in and the pages left wait for OCR. With 10
// pages of which 3 are scans, the next file starts after the 7 text pages, and the 3 finish
// whenever their OCR answers come.
void BackgroundDetectionCoordinator::move_on_if_only_ocr_left() {
  if (!active_path_ || !unsent_.isEmpty() || !in_flight_.isEmpty()) return;
  if (!pending_pages_.contains(*active_path_)) return;
  active_path_.reset();
  pump();
}

int BackgroundDetectionCoordinator::max_ocr_requests() {
  // Worked out once: 8 threads allow 16 requests, and the lower bound of 1 keeps the limit at 2 or
  // more.
  static const int limit = 2 * std::max(1, QThread::idealThreadCount());
  return limit;
}

// A page in awaiting_ocr_ is also in either ocr_unsent_ or ocr_sent_, not in both. Code that moves
// a page between them has to keep this, because end_ocr relies on it.
void BackgroundDetectionCoordinator::send_to_ocr(const QString& path, int page_num) {
  if (!provider_) return;
  awaiting_ocr_[path].insert(page_num);
  ocr_unsent_.emplace_back(path, page_num);
  top_up_ocr();
}

void BackgroundDetectionCoordinator::top_up_ocr() {
  while (provider_ && !ocr_unsent_.empty() && ocr_sent_.size() < max_ocr_requests()) {
    // Copied and taken off the queue before the request: an answer inside the call comes back to
    // this method and changes both containers.
    const std::pair<QString, int> page = ocr_unsent_.front();
    ocr_unsent_.pop_front();
    ocr_sent_.insert(page);
    // It may be answered inside the call, from the provider's caches.
    provider_->detect_async(page.first, page.second, settings_provider_(), {}, blocklist_provider_(page.first));
  }
}

// Drops the OCR bookkeeping of one file, or of all files without a path. It withdraws nothing at
// the provider.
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

// Receives the provider's results whoever asked for them and takes only those for pages still
// pending, so a second answer for a finished page changes nothing. The order of the tests matters:
// failure first, then a page awaiting OCR, then image-only, then plain text.
void BackgroundDetectionCoordinator::on_detection_ready(const DetectionResultPtr& result) {
  if (!result) return;
  const QString path = result->pdf_path;
  const int page = result->page_num;
  if (path.isEmpty() || !known_paths_.contains(path) || page < 0) return;
  const auto pending = pending_pages_.constFind(path);
  if (pending == pending_pages_.constEnd() || !pending->contains(page)) return;
  // Detected with other settings than the file's scan runs with (asked before a change):
  // the page waits for its own answer.
  if (const auto basis = bases_.constFind(path);
      result->detected_with && basis != bases_.constEnd() && *result->detected_with != basis->settings) {
    return;
  }
  if (active_path_ == path) in_flight_.remove(page);
  if (result->failed) {
    // Whichever route asked: a page that was not read is not a page without PII.
    end_ocr(path, page);
    fail_page(path, page, result->error);
    top_up_ocr();
    return;
  }
  // True only for a page that was waiting for OCR. Its answer is final even if it is marked
  // image-only again, which keeps the page from circling between the two routes.
  if (end_ocr(path, page)) {
    finalize_page(path, page, result->matches);
    top_up_ocr();
    return;
  }
  if (result->is_image_only) {
    // The page stays pending while OCR has it, so the file cannot be done yet; only its place
    // among the text requests is free for another page.
    send_to_ocr(path, page);
    top_up();
    move_on_if_only_ocr_left();
    return;
  }
  finalize_page(path, page, result->matches);
}

// Handles an OCR request that ended without a result: the page is either sent again or given up.
void BackgroundDetectionCoordinator::on_image_request_ended(const QString& path, int page_num, const QString& cause,
                                                            const QString& message) {
  const auto awaiting = awaiting_ocr_.find(path);
  if (awaiting == awaiting_ocr_.end() || !awaiting->contains(page_num)) return;
  // Not sent by the coordinator (the preview's request for the page): its own goes on.
  if (!ocr_sent_.remove({path, page_num})) return;
  // Only real failures raise the counter; an abandoned request is repeated without using up an
  // attempt.
  if (cause == QLatin1String(DetectionProvider::FAILED) && ++ocr_failures_[path][page_num] >= MAX_OCR_FAILURES) {
    awaiting->remove(page_num);
    // This may finish the file and erase its OCR entry, so the iterator must not be used after it.
    fail_page(path, page_num, message);
    top_up_ocr();
    return;
  }
  // Abandoned by a cancel or an invalidate (of this or another file), or failed once: ask
  // again, before the pages queued after it.
  ocr_unsent_.emplace_front(path, page_num);
  top_up_ocr();
}

// Ends the wait for a page and tells whether there was one. The page may still be unsent when an
// answer to the preview's request came first; then it is taken from the queue, so that it is not
// requested again.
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
    if (sink_ != nullptr) {
      // The workspace's observers may fail: the page is finished and counted all the same.
      try {
        sink_->accumulate_detections(matches, path);
      } catch (const std::exception& e) {
        qCWarning(lcBackgroundDetection) << "Adding the detections of a page failed:" << e.what();
      }
    }
    // Carries the matches as found, including those the count leaves out. The references below are
    // taken after it because a handler may change the maps they point into.
    emit matches_found(path, matches);
    QHash<QString, QString>& texts = match_texts_[path];
    const ScanBasis now = counted_with_.value(path);
    int& count = counts_[path];
    const int before = count;
    for (const auto& match : matches) {
      const QString text = textutil::strip(match.text);
      if (text.isEmpty()) continue;
      const QString folded = textutil::casefold(text);
      if (texts.contains(folded)) continue;
      // Stored even if it does not count at present, so that refresh can count it later without a
      // scan. A text found under two types keeps the first: "Berlin" followed by "BERLIN" is one
      // entry.
      texts.insert(folded, match.key);
      tally_new_text(path, match.key, folded);
      if (counts_under(now, match.key, folded)) ++count;
    }
    if (count != before) emit pii_count_changed(path, count);
  }
  mark_page_done(path, page_num);
}

// The page counts as finished, so the remaining pages are still scanned; mark_done turns the
// recorded failure into the file's error.
void BackgroundDetectionCoordinator::fail_page(const QString& path, int page_num, const QString& message) {
  page_failures_[path].insert(page_num, message.isEmpty() ? QStringLiteral("no reason given") : message);
  mark_page_done(path, page_num);
}

void BackgroundDetectionCoordinator::mark_page_done(const QString& path, int page_num) {
  const auto pending = pending_pages_.find(path);
  if (pending == pending_pages_.end()) return;
  pending->remove(page_num);
  // mark_done erases the entry the iterator points to. Pages of a file that is not active finish
  // without touching the active one's requests.
  if (pending->isEmpty()) {
    mark_done(path);
  } else if (active_path_ == path) {
    top_up();
    move_on_if_only_ocr_left();
  }
}

// Frees the active place if this file holds it. It does not start another file; that is left to
// the caller.
bool BackgroundDetectionCoordinator::leave_if_active(const QString& path) {
  if (active_path_ != path) return false;
  active_path_.reset();
  unsent_.clear();
  in_flight_.clear();
  return true;
}

// Closes a file whose pages are all finished. It can run twice for one file, the second time when
// the queue reaches it; the failures were taken out the first time, so the error text stays as it
// was.
void BackgroundDetectionCoordinator::mark_done(const QString& path) {
  pending_pages_.remove(path);
  forget_ocr(path);
  ocr_failures_.remove(path);
  leave_if_active(path);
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

// Files in error count as finished, or the progress could not reach its total: 3 done and 1 in
// error out of 5 known give 4 of 5.
void BackgroundDetectionCoordinator::emit_progress() {
  emit progress_changed(static_cast<int>(done_paths_.size() + errored_paths_.size()),
                        static_cast<int>(known_paths_.size()));
}

// Forgets everything about a file, after which it can be added again. A page count under way is
// not stopped; on_counted drops its answer.
void BackgroundDetectionCoordinator::cancel_file(const QString& path) {
  if (!known_paths_.contains(path)) return;
  queue_.erase(std::remove(queue_.begin(), queue_.end(), path), queue_.end());
  pending_pages_.remove(path);
  totals_.remove(path);
  match_texts_.remove(path);
  tallies_.remove(path);
  counts_.remove(path);
  bases_.remove(path);
  counted_with_.remove(path);
  forget_ocr(path);
  ocr_failures_.remove(path);
  counting_.remove(path);
  known_paths_.remove(path);
  done_paths_.remove(path);
  errored_paths_.remove(path);
  errors_.remove(path);
  page_failures_.remove(path);
  const bool was_active = leave_if_active(path);
  // Comes after the state is cleared, so that requests of this file reported as ended are no
  // longer awaited and not sent again.
  if (provider_) provider_->invalidate(path);
  if (was_active) pump();
  // The file's OCR places are free now, and pages of other files can take them.
  top_up_ocr();
  emit_progress();
}

// The same for all files at once. Nothing is left to pump, and the progress goes back to 0 of 0.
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
  tallies_.clear();
  counts_.clear();
  bases_.clear();
  counted_with_.clear();
  forget_ocr(std::nullopt);
  ocr_failures_.clear();
  counting_.clear();
  active_path_.reset();
  unsent_.clear();
  in_flight_.clear();
  if (provider_) provider_->invalidate(std::nullopt);
  emit_progress();
}

int BackgroundDetectionCoordinator::pii_count_for(const QString& path) const { return counts_.value(path); }

// ---------------------------------------------------------------------------------------------
// Counts that follow the settings and lists

namespace {

// Whether `key` is one of the program's own PII types (which the settings switch on and off).
bool switched_type(const QString& key) {
  // Built on first use and kept. A key outside this set has no switch, so its texts count
  // whichever types are enabled.
  static const QSet<QString> keys = [] {
    QSet<QString> out;
    for (const redactor::PiiType& type : redactor::PII_TYPES()) out.insert(type.key);
    return out;
  }();
  return keys.contains(key);
}

// Whether a text (folded) is outside the "Don't Redact" list (normalised): counted.
bool outside_blocklist(const QString& folded, const QSet<QString>& blocked) {
  return blocked.isEmpty() || !redactor::text_matches_blocklist(folded, blocked);
}

}  // namespace

// Decides whether one stored text counts under the given settings and list. For a switched type,
// enabled_types must hold a value.
bool BackgroundDetectionCoordinator::counts_under(const ScanBasis& now, const QString& key, const QString& folded) {
  if (switched_type(key) && !now.settings.enabled_types->contains(key)) return false;
  return outside_blocklist(folded, now.blocked);
}

BackgroundDetectionCoordinator::ScanBasis BackgroundDetectionCoordinator::current_basis(const QString& path) const {
  return {DetectionSettingsKey::from_settings(settings_provider_()), redactor::normalize_blocklist(blocklist_provider_(path))};
}

// Tells whether the texts of a past scan are enough to count under the present settings. A scan
// for "ssn" and "credit_card" covers "ssn" alone, or a longer "Don't Redact" list; it does not
// cover an added type or a list that lost an entry.
bool BackgroundDetectionCoordinator::covers(const ScanBasis& scanned, const ScanBasis& now) {
  // Every detection setting but the enabled types as the scan had it; of those, no more.
  DetectionSettingsKey was = scanned.settings;
  DetectionSettingsKey is = now.settings;
  // Taking the types out leaves the two keys to be compared on the other settings; the types are
  // then compared as a set, so their order does not matter.
  const QStringList was_types = std::exchange(was.enabled_types, {}), is_types = std::exchange(is.enabled_types, {});
  if (was != is) return false;
  const QSet<QString> scanned_types(was_types.begin(), was_types.end());
  for (const QString& type : is_types) {
    if (!scanned_types.contains(type)) return false;
  }
  // A text the scan's list kept out and the present one allows was never reported.
  return now.blocked.contains(scanned.blocked);
}

// Counts through a tally per type, so switching a type only adds up a few numbers instead of
// matching each text against the list again. With "ssn" 4, "credit_card" 2 and an unswitched type
// 1, enabling only "credit_card" gives 3.
int BackgroundDetectionCoordinator::count_of(const QString& path, const ScanBasis& now) const {
  const auto found = match_texts_.constFind(path);
  if (found == match_texts_.cend()) return 0;
  const QHash<QString, QString>& texts = *found;
  TypeTally& tally = tallies_[path];
  // The tally holds for one list and one number of texts; if either differs it is made again.
  if (tally.blocked != now.blocked || tally.texts != texts.size()) {
    tally = TypeTally{now.blocked, texts.size(), {}};
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
      if (outside_blocklist(it.key(), now.blocked)) ++tally.by_type[it.value()];
    }
  }
  int count = 0;
  for (auto it = tally.by_type.cbegin(); it != tally.by_type.cend(); ++it) {
    if (!switched_type(it.key()) || now.settings.enabled_types->contains(it.key())) count += it.value();
  }
  return count;
}

// Keeps an existing tally in step with a scan in progress. It must be called after the text was
// stored, since the sizes have to differ by exactly one; otherwise the tally is dropped and
// count_of makes a new one.
void BackgroundDetectionCoordinator::tally_new_text(const QString& path, const QString& key, const QString& folded) {
  const auto tally = tallies_.find(path);
  if (tally == tallies_.end()) return;
  // Made for the texts before this one: it takes this one as well.
  if (tally->texts + 1 != match_texts_.value(path).size()) {
    tallies_.erase(tally);
    return;
  }
  ++tally->texts;
  if (outside_blocklist(folded, tally->blocked)) ++tally->by_type[key];
}

// Puts a file back to the state on_counted gave it, with the page count already known. It does not
// pump: refresh does that once, after going through the files.
void BackgroundDetectionCoordinator::rescan(const QString& path) {
  queue_.erase(std::remove(queue_.begin(), queue_.end(), path), queue_.end());
  QSet<int> pages;
  for (int p = 0; p < totals_.value(path); ++p) pages.insert(p);
  pending_pages_.insert(path, pages);
  match_texts_.insert(path, {});
  tallies_.remove(path);
  counts_.insert(path, 0);
  bases_.insert(path, current_basis(path));
  counted_with_.insert(path, bases_.value(path));
  page_failures_.remove(path);
  errors_.remove(path);
  errored_paths_.remove(path);
  done_paths_.remove(path);
  forget_ocr(path);
  ocr_failures_.remove(path);
  // Requests already sent still get answers; on_detection_ready ignores those made with other
  // settings than the new basis.
  leave_if_active(path);
  queue_.push_back(path);
  emit file_status_changed(path, QStringLiteral("pending"));
  emit pii_count_changed(path, 0);
}

void BackgroundDetectionCoordinator::refresh() {
  bool queued = false;
  // In the order of the queue, then the others: a file waiting keeps its place.
  QStringList paths(queue_.begin(), queue_.end());
  // The active file has left the queue and so comes after the waiting ones. The loop below needs
  // this separate list because rescan changes queue_.
  for (const QString& path : std::as_const(known_paths_)) {
    if (!paths.contains(path)) paths.append(path);
  }
  for (const QString& path : std::as_const(paths)) {
    // Files whose pages are being counted, or that cannot be opened, have nothing to count.
    if (!totals_.contains(path) || counting_.contains(path)) continue;
    const ScanBasis now = current_basis(path);
    // Compared with the basis of the scan, not with the last count: a type switched off and on
    // again is still covered, and its texts come back without a scan.
    if (!covers(bases_.value(path), now)) {
      rescan(path);
      queued = true;
      continue;
    }
    // Set even if the number stays the same, because finalize_page uses it for the pages still to
    // come.
    counted_with_.insert(path, now);
    const int before = counts_.value(path);
    const int count = count_of(path, now);
    if (count == before) continue;
    counts_.insert(path, count);
    emit pii_count_changed(path, count);
    // The row's dot says whether the file holds PII.
    if (done_paths_.contains(path) && (before > 0) != (count > 0)) emit file_status_changed(path, QStringLiteral("done"));
  }
  if (queued) {
    emit_progress();
    pump();
  }
}

QString BackgroundDetectionCoordinator::error_for(const QString& path) const { return errors_.value(path); }

// Empty while the pages are being counted and for a file that could not be read.
std::optional<int> BackgroundDetectionCoordinator::page_count_for(const QString& path) const {
  const auto it = totals_.constFind(path);
  return it == totals_.constEnd() ? std::nullopt : std::optional<int>(*it);
}

bool BackgroundDetectionCoordinator::is_idle() const {
  // The pending pages are tested too, because a file with only OCR left is neither active nor
  // queued.
  return !active_path_ && queue_.empty() && counting_.isEmpty() && pending_pages_.isEmpty();
}

}  // namespace gui
