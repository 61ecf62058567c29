#pragma once

#include "ocr_helper/detection_fields.h"
#include "settings/settings.h"
#include "redactor/config.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <utility>

// The window's client of the detection helper (the program started with --ocr-helper, see
// ocr_helper.h): it starts the helper, numbers and writes requests, routes every reply to a
// signal, copies the helper's diagnostics to standard error, and restarts the helper when it
// ends without being asked to.
namespace gui {

// The identity of one OCR result: path, 0-based page, resolution and language.
struct OCRCacheKey {
  QString path;
  int page_num = 0;
  int dpi = 300;
  QString ocr_language = QString(redactor::DEFAULT_OCR_LANGUAGE);

  // The helper's name of the result: the four fields joined by ":" ("/tmp/a.pdf:2:300:eng").
  QString to_helper_str() const;

  friend bool operator==(const OCRCacheKey&, const OCRCacheKey&) = default;
};
size_t qHash(const OCRCacheKey& key, size_t seed = 0) noexcept;

// The program started as the helper, with its arguments.
struct HelperProgram {
  QString program;
  QStringList arguments;

  friend bool operator==(const HelperProgram&, const HelperProgram&) = default;
};

// A parsed reply. The client adds "_context" (the request's cache key text, or for a text page
// "<path>:<page>") and "_req_id" (the id under which the request was first sent) before it
// hands a reply on.
using HelperReply = ocr_helper::fields::Json;

// The client. Everything runs on the thread that owns it; signals are emitted directly, after
// the client's own bookkeeping for the event, and slots may call back into the client.
class OCRSubprocess : public QObject {
  Q_OBJECT

 public:
  // The process-wide program that clients start. The program's entry sets it to its own
  // executable with --ocr-helper; until something sets it there is none, and a client's
  // helper fails to start (so a test binary never starts copies of itself).
  static void set_helper_program(std::optional<HelperProgram> program);
  static std::optional<HelperProgram> helper_program();

  // A request outstanding at this many helper crashes fails instead of being sent again.
  static constexpr int MAX_CRASHES_PER_REQUEST = 2;
  // How long shutdown() waits for the helper to end before killing it. An idle helper ends
  // at once; a busy one (a page's recognition takes seconds) holds nothing worth waiting for,
  // and the window closing must not wait for it.
  static constexpr int SHUTDOWN_WAIT_MS = 400;

  explicit OCRSubprocess(QObject* parent = nullptr);
  ~OCRSubprocess() override;

  // Starts the helper unless one is starting or running. Returns once the process is created
  // (Running) or its creation failed (NotRunning).
  void start();
  // Asks the helper to end, waits up to SHUTDOWN_WAIT_MS, then kills it with its children.
  void shutdown();

  // Requests. Each returns the request id ("req_<n>", counted from 1 for the client's life).
  // A request that cannot be written fails on the next turn of the event loop (ocr_error,
  // manual_error or text_detect_error), leaving nothing pending.
  QString submit_ocr(const OCRCacheKey& key);
  QString submit_priority(const OCRCacheKey& key);
  QStringList submit_batch(const QList<OCRCacheKey>& keys);
  // The detection requests carry the detection settings (settings::detection_fields).
  QString submit_detect(const QString& cache_key, const settings::DetectionSettings& settings, const QStringList& blocklist);
  QString submit_search_manual(const QString& cache_key, const QStringList& texts, const QStringList& blocklist);
  // `urgent` marks a page on show, which the helper detects ahead of queued pages.
  QString submit_detect_text(const QString& path, int page_num, const settings::DetectionSettings& settings,
                             const QStringList& manual_texts, const QStringList& blocklist, bool urgent = false);

  // Forgets every outstanding OCR request and has the helper answer its queued ones as
  // cancelled. clear_queue() is the same.
  void cancel();
  void clear_queue() { cancel(); }
  // cancel(), then has the helper forget `path` (every file when absent).
  void invalidate(const std::optional<QString>& path = std::nullopt);

  bool is_processing(const OCRCacheKey& key) const;
  // The first queued OCR key (the job in progress) and the keys behind it.
  std::pair<std::optional<OCRCacheKey>, QList<OCRCacheKey>> get_status() const;

  // The running helper's process id, 0 when none runs.
  qint64 helper_pid() const;
  // How many request ids have been handed out (the number in the last one).
  int requests_made() const { return counter_; }

 signals:
  void ocr_done(const QString& cache_key, const ocr_helper::fields::Json& ocr_words);
  void detect_done(const gui::HelperReply& reply);
  void manual_done(const gui::HelperReply& reply);
  void text_detect_done(const gui::HelperReply& reply);
  void text_detect_error(const gui::HelperReply& reply);
  // An "ocr" or "detect" request failed: the request's cache key text and the message.
  void ocr_error(const QString& cache_key, const QString& message);
  // A "search_manual" request failed.
  void manual_error(const QString& cache_key, const QString& message);
  void status_changed();
  // A new helper replaced one that ended unasked; what it held (recognised pages) is gone.
  void helper_restarted();

 private:
  struct Pending {
    QString cmd;
    QString context;                   // cache key text, or "<path>:<page>" for detect_text
    std::optional<OCRCacheKey> key{};  // for "ocr"
    // The request without its id, to send it again; shared by the copies of the entry, since
    // a page's request can carry thousands of values to redact.
    std::shared_ptr<const ocr_helper::fields::Json> body{};
    QString first_id{};                // the id the caller knows
    int crashes = 0;
    int order = 0;                     // the number of the id it was sent with
  };

  QString next_id();
  // Writes the request; false when no helper runs or the write fails.
  bool send(ocr_helper::fields::Json request);
  // Writes one request line, without its newline; the same answer.
  bool send_line(const std::string& line);
  // Records and writes a request; a failed write is reported on the next event-loop turn.
  // `queue_key`: list an OCR request's key as queued (a replayed one is listed already).
  QString submit(Pending entry, bool queue_key = true);
  // Sends the next request lost with a helper that ended, once the one before is answered.
  void send_next_replay();
  // Pending entries of `cmd` (all when empty), in the order they were made.
  QList<std::pair<QString, Pending>> pending_in_order(const QString& cmd = QString()) const;
  void report_failure(const Pending& entry, const QString& message);
  bool ensure_running();
  void on_stdout();
  void on_stderr();
  void on_finished(int exit_code, QProcess::ExitStatus status);
  void dispatch_response(HelperReply reply);
  void drop_queued_key(const OCRCacheKey& key);

  QPointer<QProcess> process_;
  int counter_ = 0;
  QByteArray buffer_;     // the start of a reply line not yet complete
  quint64 restarts_ = 0;  // helpers started after one that ended unasked
  QHash<QString, Pending> pending_;  // by id
  QList<OCRCacheKey> queued_keys_;
  bool shutting_down_ = false;
  // Requests lost with a helper that ended, sent again one at a time, so that a request that
  // makes the helper crash crashes it alone and is the only one blamed.
  QList<Pending> replay_;
  QString replay_id_;  // the replayed request awaiting its reply
};

}  // namespace gui
