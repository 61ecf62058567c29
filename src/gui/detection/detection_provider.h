#pragma once

#include "ocr_helper/page_detection.h"
#include "gui/detection/bounded_cache.h"
#include "gui/detection/ocr_subprocess.h"
#include "pdf_backend/page.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"
#include "redactor/processors/base.h"
#include "settings/settings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace gui {

// --- results and cache keys ----------------------------------------------------------------

// The detection settings that decide a page's detections, taken from the settings: every one
// but the colour (which decides none, and stays at its default), with the enabled types sorted
// (duplicates kept), so that order does not matter, and none marked as set.
struct DetectionSettingsKey : settings::DetectionSettings {
  static DetectionSettingsKey from_settings(const settings::DetectionSettings& settings);
  friend bool operator==(const DetectionSettingsKey&, const DetectionSettingsKey&) = default;
};

// One page's detections as the provider hands them out. Rectangles are in the page's displayed
// frame, as the helper reports them; nothing here transforms them. Receivers get a shared
// pointer to a const result: a cache hit hands out the very object that was emitted.
struct DetectionResult {
  QList<pdf_backend::Rect> engine_rects;
  QList<pdf_backend::Rect> manual_rects;
  QStringList detection_texts;
  QList<pdf_backend::Word> ocr_words;            // the recognised words of an OCR-route page
  ocr_helper::DetectedMatches matches;                       // first of each distinct text
  int page_num = -1;                             // 0-based; -1 when unknown
  QList<redactor::DebugLabelHint> debug_labels;
  QString pdf_path;
  QStringList engine_rect_types;                 // parallel to engine_rects ("" without a type)
  QStringList engine_rect_texts;                 // as sent: may be shorter than engine_rects
  QStringList manual_rect_texts;                 // as sent: may be shorter than manual_rects
  bool is_image_only = false;
  // The helper could not detect the page: the lists are empty, and say nothing of the page.
  bool failed = false;
  QString error;                                 // the helper's message when `failed`
  // The detection settings the page was detected with; none when unknown (a failure).
  std::optional<DetectionSettingsKey> detected_with;

  friend bool operator==(const DetectionResult&, const DetectionResult&) = default;
};
using DetectionResultPtr = std::shared_ptr<const DetectionResult>;

// The identity of an engine detection on a recognised page.
struct DetectCacheKey {
  OCRCacheKey ocr_key;
  DetectionSettingsKey settings;
  QStringList blocklist;  // sorted

  static DetectCacheKey from_settings(const OCRCacheKey& ocr_key, const settings::Settings& settings,
                                      const QStringList& blocklist);
  friend bool operator==(const DetectCacheKey&, const DetectCacheKey&) = default;
};

// The identity of a text page's whole result.
struct SyncCacheKey {
  QString doc_path;
  int page_num = 0;
  DetectionSettingsKey settings;
  QStringList blocklist;     // sorted
  QStringList manual_texts;  // sorted

  static SyncCacheKey from_page(int page_num, const settings::Settings& settings, const QStringList& manual_texts,
                                const QStringList& blocklist, const QString& doc_path = QString());
  friend bool operator==(const SyncCacheKey&, const SyncCacheKey&) = default;
};

size_t qHash(const DetectionSettingsKey& key, size_t seed = 0) noexcept;
size_t qHash(const DetectCacheKey& key, size_t seed = 0) noexcept;
size_t qHash(const SyncCacheKey& key, size_t seed = 0) noexcept;

// --- the provider ----------------------------------------------------------------------------

// The window's one entry to detection. It owns the helper client (and so the helper process,
// started when the provider is built), caches every page result, drops replies that a newer
// request has overtaken, and hands each finished page out through detection_ready.
//
// Two routes: a text page is one "detect_text" request (detect_text_async); an image-only page
// is recognised by OCR, then detected ("detect") and searched for the "Also Redact" texts
// ("search_manual") on the recognised page (detect_async, prefetch).
//
// Everything runs on the window's thread. Signals are emitted directly, after the provider's
// maps are settled, and never in the middle of a walk over them, so a receiver may call the
// provider again from its slot.
class DetectionProvider : public QObject {
  Q_OBJECT

 public:
  explicit DetectionProvider(QObject* parent = nullptr);
  ~DetectionProvider() override;

  // The cached result of a text page for these settings and lists, or null. Pure lookup.
  DetectionResultPtr detect_cached(int page_num, const settings::Settings& settings, const QStringList& manual_texts,
                                   const QStringList& blocklist, const QString& doc_path = QString()) const;

  // Sends a "detect_text" request for the page and records it; never consults a cache.
  // `urgent`: a page the person has on show, which the helper detects ahead of the rest.
  void detect_text_async(const QString& pdf_path, int page_num, const settings::Settings& settings,
                         const QStringList& manual_texts, const QStringList& blocklist, bool urgent = false);
  // The OCR route for an image-only page: completes from the caches (emitting inside the
  // call), or sends detection on recognised words, or waits for or requests OCR.
  void detect_async(const QString& pdf_path, int page_num, const settings::Settings& settings,
                    const QStringList& manual_texts, const QStringList& blocklist);
  // Requests OCR of the listed pages that are neither cached nor queued.
  void prefetch(const QString& pdf_path, const QList<int>& page_nums, const settings::Settings& settings);
  // Cancels all outstanding OCR work, then drops what is cached for `path` (every file when
  // absent) here and in the helper. A reply to a request made before is still emitted, but
  // not cached.
  void invalidate(const std::optional<QString>& path = std::nullopt);
  // Forgets every image-page request and cancels all outstanding OCR work.
  void cancel();
  // Stops the helper process (at application close).
  void shutdown();

  OCRSubprocess& client() { return *ocr_sub_; }
  // Text-page requests sent and not yet answered.
  int pending_text_requests() const { return static_cast<int>(text_detect_contexts_.size()); }

  // Why an image-page request ended without a result.
  static constexpr const char* FAILED = "failed";        // OCR or detection reported an error
  static constexpr const char* ABANDONED = "abandoned";  // cancel() or invalidate() dropped it

 signals:
  void detection_ready(gui::DetectionResultPtr result);
  void ocr_started();
  void ocr_error(const QString& message);
  void prefetch_status(const QString& text);
  void text_detect_status(const QString& text);
  // An image-page request ended without a result: its path, page, FAILED or ABANDONED, and
  // for a failure the message that says why (empty when abandoned).
  void image_request_ended(const QString& path, int page_num, const QString& cause, const QString& message);

 private:
  static constexpr qsizetype OCR_WORDS_BUDGET = 32 * 1024 * 1024;
  static constexpr qsizetype DETECTIONS_BUDGET = 16 * 1024 * 1024;
  static constexpr qsizetype TEXT_RESULTS_BUDGET = 64 * 1024 * 1024;

  struct CachedDetection {
    QList<pdf_backend::Rect> engine_rects;
    QStringList detection_texts;
    ocr_helper::DetectedMatches detection_matches;
    QList<redactor::DebugLabelHint> debug_labels;
    QStringList engine_rect_types;
    QStringList engine_rect_texts;
  };
  struct ActiveRequest {
    OCRCacheKey key;
    settings::Settings settings;
    QStringList manual_texts;
    QStringList blocklist;
    quint64 generation = 0;        // of the path when the request was made
    bool rerun = false;            // sent to OCR again once already (lost helper, cache miss)
    QString detect_req_id{};       // the "detect" request that serves it
    QString manual_req_id{};       // the "search_manual" request that serves it
    bool awaiting_manual = false;
    CachedDetection pending{};
    QList<pdf_backend::Word> pending_ocr_words{};
  };
  struct TextRequest {
    SyncCacheKey key;
    QString context;
    int order = 0;            // the request's number: later requests have higher ones
    quint64 generation = 0;
  };
  struct DetectSender {
    DetectCacheKey key;
    quint64 generation = 0;
  };

  quint64 generation_of(const QString& path) const;
  void send_detection_commands(const OCRCacheKey& key, const QString& helper_ck, const QStringList& manual_texts,
                               const QStringList& blocklist);
  std::optional<OCRCacheKey> find_key_for_str(const QString& cache_key_str) const;
  QList<pdf_backend::Word> get_ocr_words(const OCRCacheKey& key, const ActiveRequest& req) const;
  void emit_text_detect_status();
  DetectionResultPtr image_result(const ActiveRequest& req, const QList<pdf_backend::Rect>& manual_rects,
                                  const QStringList& manual_rect_texts) const;
  // Ends the active request of `key` without a result.
  void end_request(const OCRCacheKey& key, const char* cause, const std::optional<QString>& message);
  // Sends an active request to OCR again, once; false when it has been sent again already.
  bool rerun_from_ocr(const OCRCacheKey& key);

  void on_ocr_done(const QString& cache_key_str, const ocr_helper::fields::Json& ocr_words);
  void on_detect_done(const HelperReply& reply);
  void on_manual_done(const HelperReply& reply);
  void on_text_detect_done(const HelperReply& reply);
  void on_text_detect_error(const HelperReply& reply);
  void on_ocr_error(const QString& cache_key_str, const QString& message);
  void on_manual_error(const QString& cache_key_str, const QString& message);
  void on_status_changed();
  void on_helper_restarted();

  OCRSubprocess* ocr_sub_ = nullptr;
  // The caches, each within its budget of bytes (least recently used first; what is let go is
  // asked of the helper again): recognised words by page, detections on recognised pages,
  // text-page results.
  BoundedCache<OCRCacheKey, std::pair<QString, QList<pdf_backend::Word>>> cache_{OCR_WORDS_BUDGET};
  QHash<OCRCacheKey, ActiveRequest> active_requests_;
  BoundedCache<DetectCacheKey, CachedDetection> detect_cache_{DETECTIONS_BUDGET};
  BoundedCache<SyncCacheKey, DetectionResultPtr> sync_cache_{TEXT_RESULTS_BUDGET};
  QHash<QString, TextRequest> text_detect_contexts_;    // by request id
  QHash<QString, QString> latest_text_detect_req_;      // page context -> request id
  QHash<QString, int> used_text_req_;                   // page context -> number of the request last emitted
  QHash<QString, DetectSender> detect_senders_;         // "detect" request id -> whose settings
  // Each invalidate takes the next number; a path's generation is the number of the last one
  // that covered it. A reply to a request of an older generation is not cached.
  QHash<QString, quint64> path_generations_;
  quint64 epoch_ = 0;
  quint64 invalidations_ = 0;
};

// The words of an OCR reply, leniently: an entry that is not eight values is left out.
QList<pdf_backend::Word> words_from_json(const ocr_helper::fields::Json& words);

}  // namespace gui

Q_DECLARE_METATYPE(gui::DetectionResultPtr)
