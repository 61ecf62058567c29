#include "redactor/parallel_ocr.h"

#include "pdf_backend/backend.h"
#include "redactor/internal/verification_ocr.h"
#include "sablepage/_core/failure_text.h"
#include "sablepage/text/ocr/ocr.h"
#include "sablepage/text/parallel/worker_records.h"
#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"

#include <QCborMap>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcParallelOcr, "redactor.parallel_ocr")

namespace redactor {

namespace {

using pdf_backend::Word;
using sablepage::workers::TaskFuture;

// How long the collecting thread waits for a task before it looks at the others again and
// calls the checkpoint.
constexpr std::chrono::milliseconds POLL{50};

// A failure always carries a text, so that no page can pass for one read without text.
QString failure_text(const QString& text) {
  return text.isEmpty() ? QStringLiteral("OCR of the page failed without a message") : text;
}

[[noreturn]] void bad_record(const char* what) { throw std::runtime_error(std::string("Bad OCR page record: ") + what); }

int int_field(const QCborValue& value, const char* what) {
  if (!value.isInteger() || value.toInteger() < INT_MIN || value.toInteger() > INT_MAX) bad_record(what);
  return static_cast<int>(value.toInteger());
}

QString text_field(const QCborValue& value, const char* what) {
  if (!value.isString()) bad_record(what);
  return value.toString();
}

// The document that a worker recognises pages of, parsed once from the first task's
// bytes and kept for the later tasks of the same run (the same key).
struct KeptDocument {
  QByteArray key;
  std::optional<pdf_backend::Document> doc;
  std::optional<QString> error;  // the bytes did not open: every page fails with it
};

KeptDocument& kept_document() {
  // Never destroyed: at the process's exit the libraries it uses may be gone already.
  static auto* kept = new KeptDocument;
  return *kept;
}

void release_kept_document() {
  KeptDocument& kept = kept_document();
  kept.key.clear();
  kept.doc.reset();
  kept.error.reset();
}

// The caller's OCR program and its limit for one run, from a task's arguments.
void configure_ocr_program(const QCborValue& args) {
  sablepage::TesseractSettings settings = sablepage::tesseract_settings();
  if (const QCborValue program = args[QStringLiteral("program")]; program.isString()) settings.program = program.toString();
  if (const QCborValue timeout = args[QStringLiteral("timeout_ms")]; timeout.isInteger()) {
    settings.timeout_ms = static_cast<int>(std::clamp<qint64>(timeout.toInteger(), 1, INT_MAX));
  }
  sablepage::configure_tesseract(settings);
}

// The document of a task's key, parsed from its payload when the key is new.
KeptDocument& document_for(const QCborValue& args, const QByteArray& payload) {
  KeptDocument& kept = kept_document();
  const QByteArray key = args[QStringLiteral("key")].toByteArray();
  if (key.isEmpty() || key != kept.key) {
    release_kept_document();
    kept.key = key;
    try {
      kept.doc.emplace(pdf_backend::Document::from_bytes(payload));
    } catch (const std::exception& e) {
      kept.error = failure_text(sablepage::plain_reason(e));
    }
  }
  return kept;
}

QCborValue ocr_page_task(const QCborValue& args, const QByteArray& payload) {
  const int page = int_field(args[QStringLiteral("page")], "page");
  const int dpi = int_field(args[QStringLiteral("dpi")], "dpi");
  const QString ocr_language = text_field(args[QStringLiteral("language")], "language");
  configure_ocr_program(args);
  // The OCR program loads its language data while the page is drawn.
  const sablepage::OcrHeadStart head_start(ocr_language, dpi);
  KeptDocument& kept = document_for(args, payload);
  if (!kept.doc) return to_cbor(OCRPageResult{page, QString(), {}, kept.error.value_or(failure_text(QString()))});
  return to_cbor(ocr_page_worker(*kept.doc, page, dpi, ocr_language));
}

// A page of the check of an output (verification_ocr.h); a document that does not open fails
// the task, and the check then reads the page itself.
QCborValue check_page_task(const QCborValue& args, const QByteArray& payload) {
  configure_ocr_program(args);
  KeptDocument& kept = document_for(args, payload);
  if (!kept.doc) throw std::runtime_error(kept.error.value_or(failure_text("")).toStdString());
  return redactor::verify_page_task(*kept.doc, args);
}

void log_result(int page, const OCRPageResult& result) {
  if (result.failed()) {
    qCWarning(lcParallelOcr).noquote() << QStringLiteral("Parallel OCR failed on page %1: %2").arg(page).arg(*result.error);
  } else {
    qCDebug(lcParallelOcr).noquote() << QStringLiteral("Parallel OCR page %1: %2 chars, %3 words")
                                            .arg(page)
                                            .arg(result.text.size())
                                            .arg(result.words.size());
  }
}

}  // namespace

QCborValue to_cbor(const OCRPageResult& result) {
  sablepage::OcrPageRecord record{result.page_num, result.text, {}, result.error};
  record.words.reserve(result.words.size());
  for (const Word& w : result.words) {
    record.words.append(sablepage::Word{w.x0, w.y0, w.x1, w.y1, w.text, w.block_no, w.line_no, w.word_no, w.angle});
  }
  return sablepage::to_cbor(record);
}

OCRPageResult ocr_page_result_from_cbor(const QCborValue& value) {
  sablepage::OcrPageRecord record = sablepage::ocr_page_record_from_cbor(value);
  OCRPageResult result{record.page_number, std::move(record.text), {}, std::move(record.error)};
  result.words.reserve(record.words.size());
  for (const sablepage::Word& w : record.words) {
    result.words.append(Word{w.x0, w.y0, w.x1, w.y1, w.word, w.block_no, w.line_no, w.word_no, w.angle});
  }
  return result;
}

OCRPageResult ocr_page_worker(const pdf_backend::Document& doc, int page_num, int dpi, const QString& ocr_language) {
  try {
    const pdf_backend::Page& page = doc[page_num];
    const std::shared_ptr<const pdf_backend::OCRTextPage> textpage = page.get_textpage_ocr(dpi, ocr_language, true);
    return OCRPageResult{page_num, page.get_text(textpage.get()), page.get_text_words(textpage.get()), std::nullopt};
  } catch (const std::exception& e) {
    return OCRPageResult{page_num, QString(), {}, failure_text(sablepage::plain_reason(e))};
  } catch (...) {
    return OCRPageResult{page_num, QString(), {}, failure_text(QString())};
  }
}

void register_parallel_ocr_tasks(sablepage::workers::TaskRegistry& registry) {
  // The task sends its result whole; its payload is the document, kept by the worker.
  registry.add(QString::fromLatin1(OCR_PAGE_TASK),
               [](const QCborValue& args, const QByteArray& payload, const auto&...) { return ocr_page_task(args, payload); });
  registry.add(QString::fromLatin1(VERIFY_PAGE_TASK), [](const QCborValue& args, const QByteArray& payload,
                                                         const auto&...) { return check_page_task(args, payload); });
  registry.on_release(release_kept_document);
}

TaskFuture submit_ocr_page(sablepage::workers::WorkerPool& pool, const QByteArray& pdf_bytes,
                           const QByteArray& payload_key, int page, int dpi, const QString& ocr_language) {
  const sablepage::TesseractSettings settings = sablepage::tesseract_settings();
  const sablepage::workers::TaskOptions options{std::chrono::milliseconds(settings.timeout_ms) + OCR_TASK_MARGIN,
                                                payload_key};
  QCborMap args;
  args.insert(QStringLiteral("key"), payload_key);
  args.insert(QStringLiteral("page"), page);
  args.insert(QStringLiteral("dpi"), dpi);
  args.insert(QStringLiteral("language"), ocr_language);
  args.insert(QStringLiteral("program"), settings.program);
  args.insert(QStringLiteral("timeout_ms"), settings.timeout_ms);
  return pool.submit(QString::fromLatin1(OCR_PAGE_TASK), args, pdf_bytes, options);
}

OCRPageResult ocr_page_result(const TaskFuture& task, int page) {
  OCRPageResult result;
  try {
    result = ocr_page_result_from_cbor(task.result());
    result.page_num = page;
    if (result.error && result.error->isEmpty()) result.error = failure_text(QString());
  } catch (const std::exception& e) {
    result = OCRPageResult{page, QString(), {}, failure_text(sablepage::plain_reason(e))};
  }
  log_result(page, result);
  return result;
}

QMap<int, OCRPageResult> run_parallel_ocr(const QString& pdf_path, const QList<int>& pages, int dpi,
                                          const QString& ocr_language, int max_workers,
                                          const std::function<void()>& checkpoint, const OcrProgress& on_progress) {
  if (pages.isEmpty()) return {};
  QFile file(pdf_path);
  if (!file.open(QIODevice::ReadOnly)) {
    const QString error = QStringLiteral("Cannot read '%1': %2").arg(pdf_path, file.errorString());
    QMap<int, OCRPageResult> results;
    for (int page : pages) {
      results.insert(page, OCRPageResult{page, QString(), {}, error});
      log_result(page, results.value(page));
    }
    return results;
  }
  return run_parallel_ocr(file.readAll(), pages, dpi, ocr_language, max_workers, checkpoint, on_progress);
}

QMap<int, OCRPageResult> run_parallel_ocr(const QByteArray& pdf_bytes, const QList<int>& pages, int dpi,
                                          const QString& ocr_language, int max_workers,
                                          const std::function<void()>& checkpoint, const OcrProgress& on_progress) {
  ParallelOcr ocr(pdf_bytes, pages, dpi, ocr_language, max_workers, checkpoint, on_progress);
  return ocr.wait_all();
}

struct ParallelOcr::State {
  std::function<void()> checkpoint;
  OcrProgress on_progress;
  int total = 0;
  int ended = 0;
  std::unique_ptr<sablepage::workers::WorkerPool> pool;
  std::vector<std::pair<int, TaskFuture>> pending;  // page and task, in submission order
  QMap<int, OCRPageResult> results;

  // Waits up to POLL for `awaited`, then takes every task that has ended.
  void collect(const TaskFuture& awaited);
};

ParallelOcr::ParallelOcr(const QByteArray& pdf_bytes, const QList<int>& pages, int dpi, const QString& ocr_language,
                         int max_workers, std::function<void()> checkpoint, OcrProgress on_progress)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.checkpoint = std::move(checkpoint);
  s.on_progress = std::move(on_progress);
  s.total = static_cast<int>(pages.size());
  if (pages.isEmpty()) return;
  const qsizetype distinct = QSet<int>(pages.cbegin(), pages.cend()).size();
  s.pool = std::make_unique<sablepage::workers::WorkerPool>(
      static_cast<int>(std::min<qsizetype>(std::max(1, max_workers), distinct)));
  // One name for the document in every task: each worker receives its bytes once.
  const QByteArray key = QUuid::createUuid().toRfc4122();
  s.pending.reserve(static_cast<size_t>(pages.size()));
  for (int page : pages) s.pending.emplace_back(page, submit_ocr_page(*s.pool, pdf_bytes, key, page, dpi, ocr_language));
  // Workers left without a page end while the others still recognise.
  s.pool->close(false);
}

ParallelOcr::~ParallelOcr() {
  if (!state_->pool) return;
  // A run that stops early stops every recognition with it.
  if (!state_->pending.empty()) state_->pool->terminate();
  state_->pool.reset();
}

const OCRPageResult* ParallelOcr::wait_for(int page) {
  State& s = *state_;
  const auto is_page = [page](const std::pair<int, TaskFuture>& p) { return p.first == page; };
  for (;;) {
    const auto waiting = std::find_if(s.pending.begin(), s.pending.end(), is_page);
    if (waiting == s.pending.end()) break;
    s.collect(waiting->second);
  }
  const auto found = s.results.constFind(page);
  return found != s.results.cend() ? &found.value() : nullptr;
}

const QMap<int, OCRPageResult>& ParallelOcr::wait_all() {
  State& s = *state_;
  while (!s.pending.empty()) s.collect(s.pending.front().second);
  if (s.pool) s.pool->close();
  return s.results;
}

void ParallelOcr::State::collect(const TaskFuture& awaited) {
  try {
    if (!awaited.is_done()) awaited.wait_for(POLL);
    for (auto it = pending.begin(); it != pending.end();) {
      if (!it->second.is_done()) {
        ++it;
        continue;
      }
      const int page = it->first;
      OCRPageResult result = ocr_page_result(it->second, page);
      results.insert(page, std::move(result));
      it = pending.erase(it);
      ++ended;
      if (on_progress) on_progress(ended, total);
    }
    if (checkpoint) checkpoint();
  } catch (...) {
    // No recognition outlives a run that stops here.
    pool->terminate();
    pending.clear();
    throw;
  }
}

}  // namespace redactor
