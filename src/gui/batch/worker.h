#pragma once

#include "pdf_backend/backend.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"
#include "redactor/engine.h"
#include "redactor/verification.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

// The background threads of redaction: the Redact All batch (RedactionWorker) and the OCR
// reading of one page for a preview (OCRPreviewWorker).
//
// Neither needs anything from the window. Each takes its own copies of what it is given
// (Qt's implicitly shared containers detach on the window's first write, so an edit made
// while a batch runs never reaches it), reports only through queued signals, and reads one
// flag that the window's thread may set while it runs: the cancel request.
namespace gui {

// The rectangles a user drew on one file: 0-based page index to rectangles in displayed
// coordinates (the page as shown, /Rotate applied, origin at its top left), in page order.
using PageRects = QMap<int, QList<pdf_backend::Rect>>;

// The "Don't Redact" texts of a batch: one list for every file, or one list per listed path.
using Blocklist = std::variant<QStringList, QHash<QString, QStringList>>;

// What a batch is given besides its files and configuration.
struct RedactionWorkerOptions {
  // "custom" writes into output_folder (when not empty); anything else beside each input.
  QString output_mode = QStringLiteral("same_folder");
  QString output_folder{};
  QString output_suffix = QStringLiteral("_redacted");  // added to each output's stem
  QHash<QString, QString> source_overrides{};           // listed path -> file read instead
  QHash<QString, QStringList> manual_texts{};           // listed path -> "Also Redact" texts
  Blocklist blocklist{};
  QHash<QString, PageRects> rect_redactions{};          // listed path -> drawn rectangles
  bool cross_file_detection = true;                     // spread detected texts over the batch
  redactor::Replacements replacements{};                // case-folded text -> replacement
};

// What applying a file's drawn rectangles did.
struct AppliedRects {
  int count = 0;                // rectangles redacted
  QList<int> pages_past_end{};  // page indices of the map that the output does not have
  int images_blanked = 0;       // images replaced whole under them (Document::images_blanked)
};

// The check of written outputs lives with the engine; the batch runs it after each file.
using redactor::Verification;
using redactor::text_in_ocr_text;
using redactor::text_survives;

// Redact All: redacts a batch of files one after the other on its own thread.
//
// For each listed file it reserves a new output name (never an existing file, never an
// input), runs the engine into a temporary file beside it in the output folder, burns in the
// drawn rectangles, re-reads that file to prove that no target text survives, and only then
// renames it to the reserved name; it sends the "redaction_completed" usage event and
// reports the file through file_done. A file that fails or is stopped is reported through
// error (stopped: not at all) and leaves nothing behind (no reserved name, no partial
// output, no temporary file). In the global scope a detection-only pass over every file
// first makes each text detected in one file a target of all of them.
//
// Signals are emitted on the worker's thread and reach the window queued: progress before
// each file, page_progress after each page (and once per file of the cross-file pass, as a
// status text with total 0), then file_done or error for every file that was started and
// not cancelled, and all_done exactly once at the end, also after a cancel or a failure of
// the batch itself. Nothing throws out of run().
//
// request_cancel() may be called from any thread and never blocks; the batch stops at the
// next page of whatever it is doing (the detection pass over all files, the redaction of a
// file, the check of its output), or before the next file. A file that is not renamed to its
// name when the request comes is not written: its temporary file and reserved name go.
// written_inputs() then names exactly the files whose outputs stay. Destroying a running
// worker cancels it and waits for it, so that closing the window never leaves a thread
// running on freed memory.
class RedactionWorker : public QThread {
  Q_OBJECT

 public:
  static constexpr uint STACK_SIZE = 64u * 1024u * 1024u;

  RedactionWorker(const QStringList& file_paths, const redactor::RedactionConfig& config,
                  const RedactionWorkerOptions& options = {}, QObject* parent = nullptr);
  ~RedactionWorker() override;

  void request_cancel();
  // True once the batch has stopped on a cancel request; read it after all_done.
  bool was_cancelled() const { return was_cancelled_.load(); }
  // The listed paths whose outputs were written under their names, in batch order; any
  // thread. After request_cancel() returns the list can no longer grow.
  QStringList written_inputs() const;

  // --- the steps of a batch, each usable on its own ---

  // The "Don't Redact" texts of one listed file.
  QStringList blocklist_for(const QString& input_path) const;

  // Reserves the output of `input_path` (the listed path) and returns it:
  // "<stem><suffix>.pdf" in the output folder, else the first free "<stem><suffix>(n).pdf"
  // for n = 1, 2, ... The name is taken by creating an empty file exclusively, so that
  // neither another batch nor another program can take it or have it replaced; an entry of
  // any kind (a folder, a link even when broken) makes a name taken. Throws
  // std::runtime_error for a suffix holding a path separator or a control character, and
  // when the file cannot be created for another reason (a missing or read-only folder).
  QString resolve_output(const QString& input_path) const;

  // The cross-file pass: every detected text of at least 3 characters that the batch's
  // "Don't Redact" list does not cover, once per case-folded form, in batch and match
  // order. Emits one status page_progress per file. A file that cannot be read adds nothing.
  // The engine's preview listing is discarded; standard output is never touched. A cancel
  // request ends it at the next page (it throws).
  QStringList collect_cross_file_texts(redactor::RedactionEngine& engine);

  // Redacts the drawn rectangles into the written output at `pdf_path` (text removed, image
  // pixels burned, boxes painted in the configured colour), strips the hidden data of the
  // pages concerned and rewrites the file in full through a temporary file beside it, which
  // then replaces it. Entries for pages past the end are skipped and listed. On failure the
  // file at `pdf_path` is unchanged and no temporary file is left.
  AppliedRects apply_rect_redactions(const QString& pdf_path, const PageRects& page_rects) const;

  // The texts to look for in an output (redactor::collect_verification_targets).
  static QStringList collect_verification_targets(const redactor::AuditResult& result,
                                                  const QStringList& manual_texts);

  // The check of a written output with the batch's OCR settings, stopped by its cancel
  // request (redactor::OutputVerifier::verify). Each page it reads is reported through
  // check_progress under the name `shown_name` (the output's file name when empty).
  Verification verify_redaction(const QString& output_path, const QStringList& texts,
                                const QString& shown_name = {});

  // The estimate of the seconds a file still needs: the mean time of the pages done so far
  // times the pages left; 0.0 before the first page.
  static double seconds_left(double elapsed_seconds, int pages_done, int total_pages);

 signals:
  void progress(int index, int total);
  void page_progress(const QString& name, int pages_done, int total_pages, double seconds_left);
  // While a file's output is checked: its output's file name and the pages checked so far
  // (0 when the check begins) of its page count.
  void check_progress(const QString& output_name, int pages_done, int total_pages);
  void file_done(const QString& input_path, const QString& output_path, const redactor::AuditResult& result);
  void error(const QString& input_path, const QString& message);
  void all_done();

 protected:
  void run() override;

 private:
  void run_batch();
  // Throws the batch's private cancel exception once a cancel was requested.
  void throw_if_cancelled() const;
  // One file's guarded work; returns false when the batch was cancelled during it.
  bool redact_file(redactor::RedactionEngine& engine, const QString& input_path, const QString& output_path,
                   const QStringList& cross_file_texts);
  // Renames the finished `work_path` over the reserved `output_path` and records the file,
  // unless a cancel was requested (then it throws the batch's cancel exception).
  void publish(const QString& work_path, const QString& output_path, const QString& input_path);

  QStringList file_paths_;
  redactor::RedactionConfig config_;
  RedactionWorkerOptions options_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> was_cancelled_{false};
  // Guards written_ and orders a cancel request against the renaming of an output.
  mutable std::mutex written_mutex_;
  QStringList written_;
};

// Reads one page by OCR and finds on it what the engine detects and the "Also Redact"
// texts, for a preview.
//
// When the run has finished its work it keeps the open document, the page and the OCR text
// page in cached_doc, cached_page and cached_textpage, so that the holder can detect again
// at once when only the categories or lists change; closing that document is then the
// holder's task. cancel() only suppresses what would follow: a run cancelled during the OCR
// closes its document and emits nothing; one cancelled later keeps its cache and emits
// nothing. Destroying a running worker cancels it and waits for it.
class OCRPreviewWorker : public QThread {
  Q_OBJECT

 public:
  static constexpr uint STACK_SIZE = 64u * 1024u * 1024u;

  OCRPreviewWorker(const QString& pdf_path, int page_num, const redactor::RedactionConfig& config,
                   const QStringList& manual_texts = {}, const QStringList& blocklist = {}, QObject* parent = nullptr);
  ~OCRPreviewWorker() override;

  void cancel() { cancelled_.store(true); }

  // Set on the worker's thread at the end of a run; read them after done.
  std::optional<pdf_backend::Document> cached_doc;
  pdf_backend::Page* cached_page = nullptr;
  std::shared_ptr<const pdf_backend::OCRTextPage> cached_textpage;

 signals:
  // Rectangles in top-down page coordinates of the page as displayed; words likewise.
  void done(const QList<pdf_backend::Rect>& engine_rects, const QList<pdf_backend::Rect>& manual_rects,
            const QStringList& detection_texts, const QList<pdf_backend::Word>& ocr_words);
  void error_occurred(const QString& message);

 protected:
  void run() override;

 private:
  QString pdf_path_;
  int page_num_;
  redactor::RedactionConfig config_;
  QStringList manual_texts_;
  QStringList blocklist_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace gui
