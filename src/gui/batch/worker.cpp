/*
 * Redacts a batch of PDF files on a thread of its own, and on a second kind of thread prepares the
 * OCR preview of one page. The batch builds one engine, may first scan all files for texts to
 * share, then takes the files in order: reserve an output name, redact into a hidden work file,
 * add drawn rectangles, check, rename. A stop request is a flag that callbacks turn into
 * RedactionCancelled, which unwinds to the step that cleans up. Results and failures leave as
 * signals, and both destructors request a stop and wait.
 */
#include "gui/batch/worker.h"

#include "analytics/analytics.h"
#include "gui/batch/output_suffix.h"
#include "gui/files/open_failure.h"
#include "sablepage/_core/failure_text.h"
#include "redactor/ocr_detection.h"
#include "redactor/redaction_targets.h"
#include "redactor/tracing.h"
#include "redactor/widget_detector.h"
#include "textutil/logging.h"
#include "textutil/text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QSet>
#include <QTemporaryFile>

#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <stdexcept>
#include <utility>

namespace gui {

using pdf_backend::Document;
using pdf_backend::Page;
using pdf_backend::Rect;
using pdf_backend::Word;
using redactor::AuditResult;
using redactor::RedactionMatch;

namespace {

// Thrown from the page callback to abort the current file.
struct RedactionCancelled {};


// The message of the exception being handled; call inside a catch block only.
QString current_failure() {
  try {
    // Rethrows the exception in flight to sort it by type. With none in flight, this statement
    // would end the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    return sablepage::plain_reason(e);  // a library's text in plain words
  } catch (...) {
    return QStringLiteral("unexpected failure");
  }
}

// Removes a file of ours that must not stay (a reserved name, a failed output).
void discard(const QString& path) {
  // An empty path means that nothing was reserved yet. The result of remove() is ignored, because
  // a file that is already gone is just as good.
  if (!path.isEmpty()) QFile::remove(path);
}

// The final component of `path` less its last extension, as a file name splits: "a.b.pdf"
// gives "a.b"; ".hidden", "name" and "name." are their own stem.
QString stem_of(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // For "a.b.pdf" the dot is at 3 of 7 characters, which gives "a.b". A dot at 0 or at the last
  // position does not start an extension, so the whole name is kept.
  return dot > 0 && dot < name.size() - 1 ? name.left(dot) : name;
}

// Whether any entry, of any kind, sits at `path` (a link counts even when broken).
bool entry_exists(const QString& path) {
  const QFileInfo info(path);
  // exists() follows a link to its target and is false when the target is gone; isSymLink()
  // catches that case.
  return info.exists() || info.isSymLink();
}

// A new empty file of ours beside `output_path`, hidden and named after it, into which the
// file is written and checked before it takes the output's name.
QString reserve_work_file(const QString& output_path) {
  const QFileInfo output(output_path);
  // QTemporaryFile replaces the X's with characters that make the name unique. The same folder
  // matters too: the later rename stays within one file system.
  QTemporaryFile file(output.dir().filePath(QStringLiteral(".") + output.fileName() + QStringLiteral(".part-XXXXXX")));
  // Otherwise the file would be deleted when this object goes out of scope at the return. From
  // here on redact_file has to rename or discard it.
  file.setAutoRemove(false);
  if (!file.open()) {
    throw std::runtime_error((QStringLiteral("Cannot create a temporary file beside '") + output_path +
                              QStringLiteral("': ") + file.errorString())
                                 .toStdString());
  }
  file.close();
  return file.fileName();
}

}  // namespace

// --- the batch worker --------------------------------------------------------------------------

RedactionWorker::RedactionWorker(const QStringList& file_paths, const redactor::RedactionConfig& config,
                                 const RedactionWorkerOptions& options, QObject* parent)
    : QThread(parent), file_paths_(file_paths), config_(config), options_(options) {
  // Queued deliveries of file_done copy the record through its meta-type.
  qRegisterMetaType<redactor::AuditResult>();
  // The size applies when the thread starts, so it is set before start() can be called.
  setStackSize(STACK_SIZE);
}

// A QThread must not be destroyed while it runs. The wait lasts until the worker next looks at the
// flag and unwinds, and it happens outside the lock, which publish() may need in order to finish.
RedactionWorker::~RedactionWorker() {
  request_cancel();
  wait();
}

void RedactionWorker::request_cancel() {
  // Under the lock: an output being renamed into place is either recorded before the
  // request or not renamed at all.
  const std::lock_guard<std::mutex> lock(written_mutex_);
  // The flag is atomic as well as set under the lock, because page callbacks and checks read it
  // without taking the lock.
  cancel_requested_.store(true);
}

// Returns a copy made under the lock, so it can be asked for while the batch runs. An input
// appears here right after its rename, possibly before its file_done signal has been delivered.
QStringList RedactionWorker::written_inputs() const {
  const std::lock_guard<std::mutex> lock(written_mutex_);
  return written_;
}

// Turns a checked work file into the output. Test of the flag, rename and record happen under one
// lock; if they were split, a stop could fall between them and the list would disagree with the
// disk.
void RedactionWorker::publish(const QString& work_path, const QString& output_path, const QString& input_path) {
  const std::lock_guard<std::mutex> lock(written_mutex_);
  if (cancel_requested_.load()) throw RedactionCancelled{};
  // The reserved name holds our empty file: the checked output replaces it in one step.
  std::error_code error;
  // The paths go in as UTF-16, which keeps names intact that a narrow string could not hold on
  // Windows. The error_code form reports failure without throwing, so the message below can name
  // the file.
  std::filesystem::rename(std::filesystem::path(work_path.toStdU16String()),
                          std::filesystem::path(output_path.toStdU16String()), error);
  if (error) {
    throw std::runtime_error((QStringLiteral("Cannot give the redacted file its name '") + output_path +
                              QStringLiteral("': ") + QString::fromLocal8Bit(error.message().c_str()))
                                 .toStdString());
  }
  written_.append(input_path);
}

void RedactionWorker::throw_if_cancelled() const {
  // Turns the flag into an exception, the way to leave the engine from inside one of its
  // callbacks.
  if (cancel_requested_.load()) throw RedactionCancelled{};
}

// Assumes that the remaining pages take as long as the average so far: 30 seconds for 3 of 10
// pages gives 10 seconds a page and 70 for the other 7. Before the first page there is no average,
// and the result is 0.
double RedactionWorker::seconds_left(double elapsed_seconds, int pages_done, int total_pages) {
  if (pages_done <= 0) return 0.0;
  return elapsed_seconds / pages_done * (total_pages - pages_done);
}

// The option holds either one list for the whole batch or a list for each input path. In the
// second form a file without an entry gets an empty list.
QStringList RedactionWorker::blocklist_for(const QString& input_path) const {
  if (const auto* per_file = std::get_if<QHash<QString, QStringList>>(&options_.blocklist)) {
    return per_file->value(input_path);
  }
  return std::get<QStringList>(options_.blocklist);
}

void RedactionWorker::run() {
  try {
    run_batch();
  } catch (...) {
    // run_batch reports every failure itself; nothing may end the thread with an exception.
  }
  // Sent on every way out of run_batch, a stop or a failed engine included, so a receiver can rely
  // on it to end the batch.
  emit all_done();
}

void RedactionWorker::run_batch() {
  const int total = static_cast<int>(file_paths_.size());
  // A failure of the batch itself (no engine, no cross-file texts) fails every file: the
  // files must not be redacted without what the user asked for.
  const auto fail_all = [&](const QString& message) {
    for (const QString& path : file_paths_) emit error(path, message);
  };

  // An optional lets the engine be built inside the try block and still live for the scan and all
  // files after it.
  std::optional<redactor::RedactionEngine> engine;
  try {
    engine.emplace(config_);
  } catch (...) {
    fail_all(current_failure());
    return;
  }

  QStringList cross_file_texts;
  if (options_.cross_file_detection) {
    try {
      cross_file_texts = collect_cross_file_texts(*engine);
    } catch (const RedactionCancelled&) {
      // A stop during the scan reports no errors: no file was attempted yet.
      was_cancelled_.store(true);
      return;
    } catch (...) {
      fail_all(current_failure());
      return;
    }
  }

  for (int idx = 0; idx < total; ++idx) {
    const QString& input_path = file_paths_[idx];
    // The number is the count of files already dealt with, so two files give 0 of 2 and 1 of 2.
    // The end is told by all_done.
    emit progress(idx, total);
    if (cancel_requested_.load()) {
      was_cancelled_.store(true);
      return;
    }
    QString output_path;
    try {
      // The name is reserved only when the file's turn comes. A failure here concerns this file
      // alone, and the batch goes on.
      output_path = resolve_output(input_path);
    } catch (...) {
      emit error(input_path, current_failure());
      continue;
    }
    // False means a stop, not a failure: a file that fails has sent its own error and returns
    // true, so that the next one is tried.
    if (!redact_file(*engine, input_path, output_path, cross_file_texts)) {
      was_cancelled_.store(true);
      return;
    }
  }
}

bool RedactionWorker::redact_file(redactor::RedactionEngine& engine, const QString& input_path,
                                  const QString& output_path, const QStringList& cross_file_texts) {
  // An override changes only where the bytes are read from. The output name, the signals and the
  // per-file options still go by the input path.
  const QString source_path = options_.source_overrides.value(input_path, input_path);
  const QString filename = QFileInfo(input_path).fileName();
  QElapsedTimer page_timer;
  page_timer.start();
  // Runs inside process_pdf after a page. The throw passes up through the engine into the handler
  // below, which removes both files.
  const auto page_cb = [&](int page_done, int total_pages) {
    throw_if_cancelled();
    const double elapsed = static_cast<double>(page_timer.nsecsElapsed()) / 1e9;
    emit page_progress(filename, page_done, total_pages, seconds_left(elapsed, page_done, total_pages));
  };
  QElapsedTimer file_timer;
  file_timer.start();

  AuditResult result;
  // Declared outside the try block so that the handlers can remove the work file; it stays empty
  // if the reservation itself fails.
  QString work_path;
  int rect_count = 0;
  const QStringList manual = options_.manual_texts.value(input_path);
  try {
    work_path = reserve_work_file(output_path);
    const QStringList file_blocklist = blocklist_for(input_path);

    // The file's own texts first, then the cross-file texts.
    const QStringList filtered_manual = redactor::redaction_targets(manual + cross_file_texts, file_blocklist);

    // The engine writes to the work file. The output's own name holds only the empty placeholder
    // until publish().
    result = engine.process_pdf(source_path, redactor::ProcessOptions{.output_path = work_path,
                                                                      .blocklist = file_blocklist,
                                                                      .on_page_progress = page_cb,
                                                                      .manual_texts = filtered_manual,
                                                                      .replacements = options_.replacements});

    // Drawn rectangles are a second pass over the engine's output, and their count is added to the
    // totals the engine returned.
    const PageRects page_rects = options_.rect_redactions.value(input_path);
    if (!page_rects.isEmpty()) {
      const AppliedRects applied = apply_rect_redactions(work_path, page_rects);
      rect_count = applied.count;
      result.total_redactions += applied.count;
      result.images_blanked += applied.images_blanked;
      for (auto it = page_rects.cbegin(); it != page_rects.cend(); ++it) {
        if (applied.pages_past_end.contains(it.key())) {
          // A page without any rectangle needs no warning. For the others the page number is shown
          // from 1, and the continue keeps unapplied rectangles out of the matches.
          if (!it.value().isEmpty()) {
            result.warnings.append(
                QStringLiteral("Drawn rectangles on page %1 were not applied: the output has no such page.")
                    .arg(it.key() + 1));
          }
          continue;
        }
        for (const Rect& rect : it.value()) {
          // Each applied rectangle becomes a match of its own, which is how it reaches the report
          // and the summary; it has no text, so a fixed placeholder stands in.
          result.matches.append(RedactionMatch{.label = redactor::RECT_LABEL,
                                               .matched_text = QStringLiteral("[rectangle]"),
                                               .page = it.key(),
                                               .rects = {rect}});
        }
      }
    }

    const QStringList targets = collect_verification_targets(result, filtered_manual);
    // The check reads the work file but reports progress under the output's final name.
    const Verification verification = verify_redaction(work_path, targets, QFileInfo(output_path).fileName());
    // A check cut short by a stop proves nothing: the file is not written.
    throw_if_cancelled();
    // Findings of this check do not stop the file from being written. They travel with the record,
    // and verification_incomplete() marks the file in the report.
    result.verification_failures = verification.failures;
    result.verification_errors = verification.errors;
    // A copy that lost text outside its boxes is a faulty rewrite, not a redaction: the file fails.
    const Verification kept = redactor::OutputVerifier(config_, [this] { return cancel_requested_.load(); })
                                  .text_lost_outside_boxes(source_path, work_path);
    result.verification_errors += kept.errors;
    if (!kept.failures.isEmpty()) {
      throw std::runtime_error(
          (kept.failures.join(QStringLiteral("; ")) + QStringLiteral("; the copy was not kept.")).toStdString());
    }
    // The comparison too can be cut short by a stop, so the flag is read again before the file is
    // published.
    throw_if_cancelled();

    publish(work_path, output_path, input_path);
    // The engine was given the work path; the record has to name the file that now exists.
    result.output_file = output_path;
  } catch (const RedactionCancelled&) {
    discard(work_path);
    // The placeholder goes as well. publish() tests the flag before its rename, so on this path
    // the name still holds only our empty file.
    discard(output_path);
    return false;
  } catch (...) {
    // The message is made first, while the exception is at hand; then both files are removed and
    // the failure is reported for this input.
    const QString message = redaction_failure_text(input_path, std::current_exception());
    discard(work_path);
    discard(output_path);
    emit error(input_path, message);
    return true;
  }
  // The file is written: nothing after this point may take it back.
  try {
    analytics::RedactionStats stats;
    stats.pages_affected = result.pages_affected;
    for (const auto& [label, count] : result.by_type) stats.by_type.insert(label, count);
    stats.manual_rect_count = rect_count;
    // Counts the texts given for this file, without those added by the cross-file scan.
    stats.custom_redaction_count = static_cast<int>(manual.size());
    stats.duration_ms = file_timer.elapsed();
    analytics::capture(QStringLiteral("redaction_completed"), analytics::redaction_completed_properties(stats));
  } catch (...) {
    // Usage counts are never worth a file.
  }
  emit file_done(input_path, output_path, result);
  return true;
}

// Finds a free name and claims it by creating an empty file there. The caller owns that file and
// must replace or remove it.
QString RedactionWorker::resolve_output(const QString& input_path) const {
  const QString& suffix = options_.output_suffix;
  if (const QString problem = suffix_problem(suffix); !problem.isEmpty()) throw std::runtime_error(problem.toStdString());
  const QString base_stem = stem_of(input_path) + suffix;
  // The custom mode without a folder falls back on the folder of the input file.
  const QString out_dir = options_.output_mode == u"custom" && !options_.output_folder.isEmpty()
                              ? options_.output_folder
                              : QFileInfo(input_path).path();
  const QDir dir(out_dir);
  for (int n = 0;; ++n) {
    // With the stem "scan_x" the names tried are "scan_x.pdf", "scan_x(1).pdf", "scan_x(2).pdf"
    // and so on. arg() applies to the last literal alone, so a percent sign in the file's name is
    // left as it is.
    const QString candidate =
        dir.filePath(n == 0 ? base_stem + QStringLiteral(".pdf") : base_stem + QStringLiteral("(%1).pdf").arg(n));
    if (entry_exists(candidate)) continue;
    QFile file(candidate);
    // NewOnly fails if the file exists, which makes test and creation one step: two programs
    // cannot both claim the same name.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      file.close();
      return candidate;
    }
    if (entry_exists(candidate)) continue;  // taken by someone else meanwhile
    // The name is free but cannot be created, for example because the folder is missing or
    // read-only. Trying higher numbers would never end, so the loop stops here.
    throw std::runtime_error((QStringLiteral("Cannot create the output file '") + candidate + QStringLiteral("': ") +
                              file.errorString())
                                 .toStdString());
  }
}

// Previews every file and gathers the detected texts that redact_file then adds to each file's
// own. The list keeps the order in which the texts were first met.
QStringList RedactionWorker::collect_cross_file_texts(redactor::RedactionEngine& engine) {
  QStringList texts;
  QSet<QString> seen_keys;
  // Per-file lists are not applied during the scan; redact_file passes the gathered texts through
  // redaction_targets with the list of the file at hand.
  const QStringList global_blocklist =
      std::holds_alternative<QStringList>(options_.blocklist) ? std::get<QStringList>(options_.blocklist) : QStringList();
  const QSet<QString> blocked = redactor::normalize_blocklist(global_blocklist);
  const int total = static_cast<int>(file_paths_.size());

  // Asked after every page, and now and then while the engine waits for worker processes.
  const redactor::PageProgress stop_check = [this](int, int) { throw_if_cancelled(); };
  for (int i = 0; i < total; ++i) {
    throw_if_cancelled();
    const QString& input_path = file_paths_[i];
    const QString source_path = options_.source_overrides.value(input_path, input_path);
    emit page_progress(QStringLiteral("Scanning %1 for PII (%2/%3)").arg(QFileInfo(input_path).fileName()).arg(i + 1).arg(total),
                       0, 0, 0.0);
    AuditResult result;
    // RedactionCancelled is not derived from std::exception, so a stop passes this handler and
    // reaches run_batch, while a file that cannot be read is skipped.
    try {
      result = engine.process_pdf(source_path, redactor::ProcessOptions{.preview = true,
                                                                        .blocklist = global_blocklist,
                                                                        .on_page_progress = stop_check,
                                                                        .preview_sink = [](const QString&) {}});
    } catch (const std::exception&) {
      continue;  // the file is reported when the batch reaches it
    }
    for (const RedactionMatch& match : result.matches) {
      const QString text = textutil::strip(match.matched_text);
      if (!redactor::carried_whole(match.type_key, text)) continue;
      if (redactor::text_matches_blocklist(text, blocked)) continue;
      // Texts that differ only in case count as one: after "Anna", a later "ANNA" is dropped and
      // the first spelling is kept.
      const QString key = textutil::casefold(text);
      if (seen_keys.contains(key)) continue;
      seen_keys.insert(key);
      texts.append(text);
    }
  }
  return texts;
}

// Changes the work file in place and tells how many rectangles were applied and which pages were
// not there.
AppliedRects RedactionWorker::apply_rect_redactions(const QString& pdf_path, const PageRects& page_rects) const {
  const redactor::trace span(u"apply", u"apply_rect_redactions");
  AppliedRects applied;
  Document doc = Document::open(pdf_path);
  try {
    const int page_count = doc.size();
    QList<int> pages;
    for (auto it = page_rects.cbegin(); it != page_rects.cend(); ++it) {
      const int index = it.key();
      // The test comes before doc[index] is reached. Such a page is only noted; the caller words
      // the warning.
      if (index < 0 || index >= page_count) {
        applied.pages_past_end.append(index);
        continue;
      }
      Page& page = doc[index];
      for (const Rect& rect : it.value()) {
        page.add_redact_annot(rect, config_.redact_color);  // the backend turns it onto the page
        ++applied.count;
      }
      // Runs once per page, after all its rectangles are marked.
      page.apply_redactions(pdf_backend::REDACT_IMAGE_PIXELS, pdf_backend::REDACT_LINE_ART_NONE);
      pages.append(index);
    }
    doc.strip_redaction_residue(pages);
    applied.images_blanked = doc.images_blanked();
    // The backend writes into a temporary file beside the output and renames it over the
    // output: the path holds the engine's version or the whole new one, never a mix.
    doc.save(pdf_path);
    doc.close();
  } catch (...) {
    // The document is closed on both ways out. The rethrow makes redact_file fail the file and
    // discard the work file.
    doc.close();
    throw;
  }
  return applied;
}

QStringList RedactionWorker::collect_verification_targets(const AuditResult& result, const QStringList& manual_texts) {
  return redactor::collect_verification_targets(result, manual_texts);
}

Verification RedactionWorker::verify_redaction(const QString& output_path, const QStringList& texts,
                                               const QString& shown_name) {
  // The work file has a hidden, made-up name, so the caller passes the one to show; without it the
  // name of the checked file is used.
  const QString name = shown_name.isEmpty() ? QFileInfo(output_path).fileName() : shown_name;
  const redactor::OutputVerifier verifier(
      config_, [this] { return cancel_requested_.load(); },
      [this, &name](int done, int total) { emit check_progress(name, done, total); });
  return verifier.verify(output_path, texts);
}

// --- the OCR preview worker --------------------------------------------------------------------

OCRPreviewWorker::OCRPreviewWorker(const QString& pdf_path, int page_num, const redactor::RedactionConfig& config,
                                   const QStringList& manual_texts, const QStringList& blocklist, QObject* parent)
    : QThread(parent),
      pdf_path_(pdf_path),
      page_num_(page_num),
      config_(config),
      manual_texts_(manual_texts),
      blocklist_(blocklist) {
  setStackSize(STACK_SIZE);
}

OCRPreviewWorker::~OCRPreviewWorker() {
  // The same order as in the batch worker: ask first, then wait, because the thread still uses the
  // members.
  cancel();
  wait();
}

// Reads one page by OCR, detects on that text and hands over the boxes, texts and words through
// done(). Opened document and text page stay in the cached members.
void OCRPreviewWorker::run() {
  std::optional<Document> doc;
  try {
    doc.emplace(Document::open(pdf_path_));
    Page& page = (*doc)[page_num_];
    const std::shared_ptr<const pdf_backend::OCRTextPage> textpage =
        page.get_textpage_ocr(config_.ocr_dpi, config_.ocr_language, true);
    // The flag is read here because OCR has just taken its time; a preview no longer wanted skips
    // detection and closes the document.
    if (cancelled_.load()) {
      doc->close();
      return;
    }

    redactor::RedactionEngine engine(config_);
    // The OCR text page serves the detection, the search for manual texts and the word list alike,
    // so their boxes come from the same reading of the page.
    QList<RedactionMatch> matches = engine.detect_page(page, redactor::DetectOptions{.textpage = textpage.get()});
    const QSet<QString> blocked = redactor::normalize_blocklist(blocklist_);
    if (!blocked.isEmpty()) {
      matches.removeIf([&](const RedactionMatch& m) { return redactor::text_matches_blocklist(m.matched_text, blocked); });
    }
    QList<Rect> engine_rects;
    QStringList detection_texts;
    for (const RedactionMatch& m : matches) {
      detection_texts.append(m.matched_text);
      engine_rects.append(m.rects);
    }
    // Kept apart from the detected boxes so that the receiver can tell the two kinds from each
    // other.
    QList<Rect> manual_rects;
    for (const QString& text : redactor::redaction_targets(manual_texts_, blocklist_)) {
      manual_rects.append(redactor::find_text_rects(page, text, textpage.get()));
    }
    const QList<Word> words = page.get_text_words(textpage.get());

    // The cached members are set before done() is emitted, so a receiver finds them filled.
    cached_page = &page;
    cached_textpage = textpage;
    cached_doc = std::move(doc);
    if (!cancelled_.load()) emit done(engine_rects, manual_rects, detection_texts, words);
  } catch (...) {
    const QString message = current_failure();
    if (doc) {
      // The document may fail to close too. Without this inner try the exception would leave
      // run(), and the first failure would not be reported.
      try {
        doc->close();
      } catch (...) {
      }
    }
    if (!cancelled_.load()) emit error_occurred(message);
  }
}

}  // namespace gui
