/*
 * Runs the OCR readings of an output's check, page by page, directly or spread over a worker pool.
 * start_check_ahead picks the pages with images and builds a CheckAhead, whose constructor submits
 * two tasks per page, one for the scan and one for the embedded images. verify_page_task carries
 * out a task and returns a CBOR record, which take() decodes and merges. A null CheckAhead or an
 * empty answer from take() means there is no side-by-side result to use.
 */
#include "redactor/internal/verification_ocr.h"

#include "redactor/parallel_ocr.h"
#include "redactor/verification.h"
#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/ocr.h"
#include "sablepage/text/parallel/worker_records.h"
#include "sablepage/workers/pool.h"

#include <QCborArray>
#include <QCborMap>
#include <QLoggingCategory>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcVerificationOcr, "redactor.verification")

namespace redactor {

namespace {

using sablepage::workers::TaskFuture;

// How long take() waits for a page before it asks whether the check was stopped.
constexpr std::chrono::milliseconds POLL{50};

// take() catches this while decoding and answers with nothing, so a malformed record is not
// mistaken for a page without findings.
[[noreturn]] void bad_record(const char* what) {
  throw std::runtime_error(std::string("Bad page check record: ") + what);
}

QString page_label(const pdf_backend::Page& page) { return QStringLiteral("page %1").arg(page.number() + 1); }

}  // namespace

// Reads the scan before the images, which also fixes the order of the messages in errors. A part
// other than Scan or Images gets both. The verifier is built without a cancel callback, so none
// can stop a reading started here.
PageOcrCheck check_page_ocr(const pdf_backend::Document& doc, int page_num, const RedactionConfig& config,
                            CheckPart part) {
  const OutputVerifier verifier(config);
  const pdf_backend::Page& page = doc[page_num];
  const QString label = page_label(page);
  PageOcrCheck out;
  if (part != CheckPart::Images) out.scanned = verifier.ocr_textpage_if_image_only(page, label, out.errors);
  if (part != CheckPart::Scan) out.image_text = verifier.ocr_embedded_images_text(page, label, out.errors);
  return out;
}

// The record is an array of three: the scan or null, the image text, and the errors. A scan is
// itself an array of text box, language and dpi. page_ocr_check_from_cbor reads these by position,
// so a change here needs the same change there.
QCborValue to_cbor(const PageOcrCheck& check) {
  QCborArray errors;
  for (const QString& error : check.errors) errors.append(error);
  QCborValue scanned(QCborValue::Null);
  if (check.scanned) {
    scanned = QCborArray{sablepage::to_cbor(check.scanned->text_box), check.scanned->ocr_language, check.scanned->dpi};
  }
  return QCborArray{scanned, check.image_text, errors};
}

PageOcrCheck page_ocr_check_from_cbor(const QCborValue& value) {
  if (!value.isArray() || value.toArray().size() != 3) bad_record("not a record");
  const QCborArray parts = value.toArray();
  PageOcrCheck out;
  if (!parts[0].isNull()) {
    // toArray() gives an empty array for a value of another type, so the size test guards the
    // indexing after it. The dpi arrives as a 64-bit integer and is range-checked before it is
    // narrowed to int.
    const QCborArray scanned = parts[0].toArray();
    if (!parts[0].isArray() || scanned.size() != 3 || !scanned[1].isString() || !scanned[2].isInteger() ||
        scanned[2].toInteger() < INT_MIN || scanned[2].toInteger() > INT_MAX) {
      bad_record("scan");
    }
    out.scanned = std::make_shared<const pdf_backend::OCRTextPage>(
        sablepage::text_box_from_cbor(scanned[0]), scanned[1].toString(), static_cast<int>(scanned[2].toInteger()));
  }
  if (!parts[1].isString() || !parts[2].isArray()) bad_record("texts");
  out.image_text = parts[1].toString();
  for (const QCborValue& error : parts[2].toArray()) {
    if (!error.isString()) bad_record("error");
    out.errors.append(error.toString());
  }
  return out;
}

QCborValue verify_page_task(const pdf_backend::Document& doc, const QCborValue& args) {
  // A missing argument reads as undefined and fails the type tests below. The page must lie in the
  // document: with 3 pages, 0 to 2 pass and 3 is rejected.
  const QCborValue page = args[QStringLiteral("page")];
  const QCborValue dpi = args[QStringLiteral("dpi")];
  const QCborValue ocr_language = args[QStringLiteral("language")];
  const QString part = args[QStringLiteral("part")].toString();
  if (!page.isInteger() || !dpi.isInteger() || !ocr_language.isString() || page.toInteger() < 0 ||
      page.toInteger() >= doc.size() || dpi.toInteger() < INT_MIN || dpi.toInteger() > INT_MAX ||
      (part != u"scan" && part != u"images")) {
    bad_record("task");
  }
  RedactionConfig config;
  config.ocr_dpi = static_cast<int>(dpi.toInteger());
  config.ocr_language = ocr_language.toString();
  return to_cbor(check_page_ocr(doc, static_cast<int>(page.toInteger()), config,
                                part == u"scan" ? CheckPart::Scan : CheckPart::Images));
}

struct CheckAhead::State {
  struct PageTasks {
    int page;
    TaskFuture scan;
    TaskFuture images;
  };
  std::function<bool()> cancelled;
  std::unique_ptr<sablepage::workers::WorkerPool> pool;
  std::vector<PageTasks> tasks;  // in page order

  // Waits for `task`; false when the check was stopped meanwhile.
  bool wait(const TaskFuture& task) {
    // The task is asked first, so a finished one counts as done even after a stop was requested.
    while (!task.wait_for(POLL)) {
      if (cancelled && cancelled()) return false;
    }
    return true;
  }
};

CheckAhead::CheckAhead(const QByteArray& pdf_bytes, const QList<int>& pages, const RedactionConfig& config,
                       int workers, std::function<bool()> cancelled)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.cancelled = std::move(cancelled);
  if (pages.isEmpty()) return;
  // Two tasks per page bound the useful number of workers: 8 workers for 3 pages become 6, and a
  // count below 1 becomes 1.
  s.pool = std::make_unique<sablepage::workers::WorkerPool>(
      static_cast<int>(std::min<qsizetype>(std::max(1, workers), 2 * pages.size())));
  const sablepage::TesseractSettings settings = sablepage::tesseract_settings();
  // A page's images are recognised one by one, each run with its own limit.
  const sablepage::workers::TaskOptions options{
      std::chrono::milliseconds(settings.timeout_ms) * 2 + OCR_TASK_MARGIN, QUuid::createUuid().toRfc4122()};
  const auto submit = [&](int page, const QString& part) {
    QCborMap args;
    args.insert(QStringLiteral("key"), options.payload_key);
    args.insert(QStringLiteral("page"), page);
    args.insert(QStringLiteral("part"), part);
    args.insert(QStringLiteral("dpi"), config.ocr_dpi);
    args.insert(QStringLiteral("language"), config.ocr_language);
    args.insert(QStringLiteral("program"), settings.program);
    args.insert(QStringLiteral("timeout_ms"), settings.timeout_ms);
    return s.pool->submit(QString::fromLatin1(VERIFY_PAGE_TASK), args, pdf_bytes, options);
  };
  for (int page : pages) {
    s.tasks.push_back(State::PageTasks{page, submit(page, QStringLiteral("scan")), submit(page, QStringLiteral("images"))});
  }
  // Workers left without a page end while the others still read.
  s.pool->close(false);
}

CheckAhead::~CheckAhead() {
  if (!state_->pool) return;
  // What is still being read is no longer wanted: the check has ended or stopped.
  state_->pool->terminate();
  state_->pool.reset();
}

// Hands out a page's result once, since its entry is removed before the wait. Empty when the page
// was not submitted or was already taken, when the check was stopped, or when a task or its record
// failed.
std::optional<PageOcrCheck> CheckAhead::take(int page) {
  State& s = *state_;
  const auto found =
      std::find_if(s.tasks.begin(), s.tasks.end(), [page](const State::PageTasks& entry) { return entry.page == page; });
  if (found == s.tasks.end()) return std::nullopt;
  // Copied because erase() invalidates the iterator.
  const State::PageTasks tasks = *found;
  s.tasks.erase(found);
  if (!s.wait(tasks.scan) || !s.wait(tasks.images)) {
    // After a stop the remaining entries are dropped, so later calls return at once instead of
    // waiting on terminated tasks.
    s.pool->terminate();
    s.tasks.clear();
    return std::nullopt;
  }
  try {
    // The page's own reading first, then its images', as the check makes them on its thread.
    PageOcrCheck out = page_ocr_check_from_cbor(tasks.scan.result());
    PageOcrCheck images = page_ocr_check_from_cbor(tasks.images.result());
    // The scan task leaves image_text empty and the images task leaves scanned null, so this merge
    // loses nothing.
    out.image_text = std::move(images.image_text);
    out.errors += images.errors;
    return out;
  } catch (const std::exception& e) {
    qCWarning(lcVerificationOcr).noquote()
        << QStringLiteral("The side-by-side check of page %1 failed; it is read again here: %2").arg(page + 1).arg(e.what());
    return std::nullopt;
  }
}

// Null when at most one OCR worker is configured, when fewer than two pages have images, or when
// setting up the pool throws; the last is logged rather than passed on.
std::unique_ptr<CheckAhead> start_check_ahead(const pdf_backend::Document& doc, const RedactionConfig& config,
                                              std::function<bool()> cancelled) {
  if (config.ocr_workers <= 1) return nullptr;
  QList<int> pages;
  for (int i = 0; i < doc.size(); ++i) {
    if (doc[i].has_images()) pages.append(i);
  }
  if (pages.size() < 2) return nullptr;
  try {
    // One worker per processor, as the redaction's page OCR has (the configured count where
    // it is higher).
    const int workers = std::max(config.ocr_workers, QThread::idealThreadCount());
    return std::make_unique<CheckAhead>(doc.source_bytes(), pages, config, workers, std::move(cancelled));
  } catch (const std::exception& e) {
    qCWarning(lcVerificationOcr).noquote() << "The check reads its pages one by one:" << e.what();
    return nullptr;
  }
}

}  // namespace redactor
