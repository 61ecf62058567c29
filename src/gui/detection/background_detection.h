#pragma once

#include "ocr_helper/detection_fields.h"
#include "gui/detection/detection_provider.h"
#include "workspace/workspace.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace gui {

// Scans every page of every added file in the background, one file at a time in the order
// they were added, through the window's one DetectionProvider: text pages as "detect_text"
// requests (at most MAX_TEXT_REQUESTS in flight, topped up as pages finish, so that a page the
// preview asks for never waits behind a whole file), and pages the helper finds image-only
// again through the OCR route. Each page is finished by the first result that arrives for it,
// whoever asked for it.
//
// A file whose text pages are all answered and that waits only for the recognition of its
// scanned pages gives way to the next file: the helper recognises pages side by side, and
// they are kept busy with the scanned pages of the files that follow. It stays "scanning"
// until its last page is in. OCR-route requests in flight are bounded too (about two per
// processor, what the helper recognises at once and the next round), so that a page the
// preview asks for is queued behind little more than the pages being recognised.
//
// Per file it reports a status ("pending", "scanning", "done", "error"), the matches of each
// finished page and the number of distinct PII texts (trimmed, fully case-folded) of the types
// switched on and not on the file's "Don't Redact" list; overall, the number of finished files
// (done or in error) out of all.
//
// Each file's scan remembers the detection settings it ran with. refresh() brings every count
// in step with the settings and lists as they are now: a file whose scan found everything the
// present settings would (its types include the ones on now, the same label reading and age,
// nothing it filtered out is allowed now) is only counted again; any other file is scanned
// again from the start, without the provider's caches being dropped. A result detected with
// other settings than the file's scan is ignored.
//
// "done" means that every page was read and detected. A file that cannot be opened, and a
// file any of whose pages could not be detected (a failed text-page detection, an OCR route
// that failed for good, a helper that could not run), ends in "error", and error_for() says
// why; the matches of its other pages still count.
//
// A file's pages are counted off the window's thread (the file is opened, counted and closed
// on a thread of the coordinator's own, one file after the other in the order added): a
// file's "pending" or "error" and its page count come once its count is in.
//
// Everything else runs on the window's thread; the provider's signals arrive directly.
class BackgroundDetectionCoordinator : public QObject {
  Q_OBJECT

 public:
  static constexpr int MAX_TEXT_REQUESTS = 8;
  // An image-only page whose OCR route failed this many times fails: its file ends in "error".
  static constexpr int MAX_OCR_FAILURES = 2;

  // `blocklist_provider` gives the "Don't Redact" list that applies to a file.
  BackgroundDetectionCoordinator(DetectionProvider* provider, std::function<settings::Settings()> settings_provider,
                                 std::function<QStringList(const QString& path)> blocklist_provider,
                                 QObject* parent = nullptr);

  // Registers each path not known yet and has its pages counted in the background; then,
  // in the order given, each counted file is queued ("pending") or fails ("error"), and the
  // progress follows once for the call when it queued a file. Never waits.
  void enqueue_files(const QStringList& paths);
  // Adds the matches of each finished page to `sink` (the workspace; kept alive by the
  // caller), before matches_found tells them; none: they are only told.
  void set_detection_sink(workspace::DetectionSink* sink) { sink_ = sink; }
  // Stops scanning the file and forgets it (and what the provider cached for it).
  void cancel_file(const QString& path);
  // Forgets every file.
  void cancel_all();
  // After a change of what is detected (types, label reading, age, lists, scope): counts every
  // file again, or scans it again where its scan does not cover the change (see above).
  void refresh();

  ~BackgroundDetectionCoordinator() override;

  int pii_count_for(const QString& path) const;
  // Why the file is in "error" ("Cannot open …", "Detection failed on page 3: …"), or empty.
  QString error_for(const QString& path) const;
  // None while the file's pages are being counted, and for a file in error.
  std::optional<int> page_count_for(const QString& path) const;
  // No file scanning, queued or being counted.
  bool is_idle() const;

 signals:
  void file_status_changed(const QString& path, const QString& status);
  void progress_changed(int done, int total);
  void matches_found(const QString& path, const ocr_helper::DetectedMatches& matches);
  void pii_count_changed(const QString& path, int count);

 private:
  // The page count, or the reason the file cannot be opened.
  using PageCount = std::variant<int, QString>;
  using PageCounts = QList<std::pair<QString, PageCount>>;
  static PageCount count_pages(const QString& path);
  // Queues the files of one enqueue_files call once their pages are counted.
  void on_counted(const PageCounts& counts);
  void pump();
  // Sends text-page requests for the active file's unsent pending pages, up to the limit.
  void top_up();
  void on_detection_ready(const DetectionResultPtr& result);
  void on_image_request_ended(const QString& path, int page_num, const QString& cause, const QString& message);
  // Takes the page off the OCR route; false when it was not on it.
  bool end_ocr(const QString& path, int page_num);
  // Gives way to the next file when the active one waits only for recognitions.
  void move_on_if_only_ocr_left();
  // Queues the OCR route for the page, sent as soon as fewer than max_ocr_requests() are.
  void send_to_ocr(const QString& path, int page_num);
  void top_up_ocr();
  static int max_ocr_requests();
  // Forgets the OCR-route requests of `path` (of every file when absent), sent or not.
  void forget_ocr(const std::optional<QString>& path);
  void finalize_page(const QString& path, int page_num, const ocr_helper::DetectedMatches& matches);
  // Finishes a page that could not be detected; its file ends in "error".
  void fail_page(const QString& path, int page_num, const QString& message);
  void mark_page_done(const QString& path, int page_num);
  void mark_done(const QString& path);
  // Stops treating `path` as the active file; false when it was not.
  bool leave_if_active(const QString& path);
  void emit_progress();
  // What a file's scan ran with.
  struct ScanBasis {
    DetectionSettingsKey settings;
    QSet<QString> blocked;  // the "Don't Redact" list, normalised as the engine compares it
  };
  ScanBasis current_basis(const QString& path) const;
  // Whether a scan that ran with `scanned` found everything the present settings find.
  static bool covers(const ScanBasis& scanned, const ScanBasis& now);
  // Whether a text of type `key` (case-folded `folded`) counts under `now`.
  static bool counts_under(const ScanBasis& now, const QString& key, const QString& folded);
  // The file's distinct texts that count under `now`.
  int count_of(const QString& path, const ScanBasis& now) const;
  // A file's distinct texts outside one "Don't Redact" list, counted by type key: what its
  // count is made of whichever types are switched on, so that a category switch costs the
  // types rather than the texts. Made when first needed for a list, followed by the texts
  // found afterwards, dropped when the file's texts are.
  struct TypeTally {
    QSet<QString> blocked;
    qsizetype texts = 0;  // how many of the file's texts it counts
    QHash<QString, int> by_type;
  };
  // Counts a text just found into the file's tally.
  void tally_new_text(const QString& path, const QString& key, const QString& folded);
  // Starts the file's scan again from its first page.
  void rescan(const QString& path);

  QPointer<DetectionProvider> provider_;
  std::function<settings::Settings()> settings_provider_;
  std::function<QStringList(const QString&)> blocklist_provider_;

  workspace::DetectionSink* sink_ = nullptr;
  QHash<QString, QSet<int>> pending_pages_;
  QHash<QString, int> totals_;
  std::deque<QString> queue_;
  std::optional<QString> active_path_;
  QSet<QString> known_paths_;
  QSet<QString> done_paths_;
  QSet<QString> errored_paths_;
  QHash<QString, QString> errors_;                   // why a file is in error
  QHash<QString, QMap<int, QString>> page_failures_; // pages that could not be detected, by file
  // Per file: each distinct text found (case-folded) with its type key.
  QHash<QString, QHash<QString, QString>> match_texts_;
  mutable QHash<QString, TypeTally> tallies_;
  QHash<QString, int> counts_;         // the count last reported per file
  QHash<QString, ScanBasis> bases_;    // what each file's scan runs with
  QHash<QString, ScanBasis> counted_with_;  // what each file's count counts by
  QHash<QString, QSet<int>> awaiting_ocr_;           // pages on the OCR route, sent or not
  std::deque<std::pair<QString, int>> ocr_unsent_;   // of those, the ones not sent yet, in order
  QSet<std::pair<QString, int>> ocr_sent_;           // and the ones sent and not ended
  QHash<QString, QHash<int, int>> ocr_failures_;
  QList<int> unsent_;     // pending pages of the active file not requested yet, ascending
  QSet<int> in_flight_;   // text-page requests of the active file not finished yet
  QSet<QString> counting_;  // known files whose page count has not come in
  // One thread: files are counted in the order they were added. Last, so that it is the
  // first to go: its destruction waits for the count under way.
  QThreadPool counter_;
};

}  // namespace gui
