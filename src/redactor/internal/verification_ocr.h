#pragma once

#include "pdf_backend/backend.h"
#include "redactor/config.h"

#include <QByteArray>
#include <QCborValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The recognitions of the check of an output, made side by side in the worker processes of a
// pool (sablepage/workers), as the redaction's page OCR is: each page that draws an image is
// read in a worker exactly as OutputVerifier reads it on its own thread (the page's OCR when
// it is a scan, the text of its embedded images, the checks that could not be made), and the
// check takes the readings in page order while the workers read the later pages.
namespace redactor {

// What the check reads by OCR on one page of an output.
struct PageOcrCheck {
  std::shared_ptr<const pdf_backend::OCRTextPage> scanned;  // the page's recognition, when it is a scan
  QString image_text;                                        // its embedded images' text, joined by "\n"
  QStringList errors;                                        // the checks that could not be made, in order
};

// The name under which the page task is registered in a worker.
inline constexpr char VERIFY_PAGE_TASK[] = "redactor.verify_page_ocr";

// Which of a page's OCR checks to make: the recognition of the page when it is a scan
// (OutputVerifier::ocr_textpage_if_image_only), that of its embedded images
// (ocr_embedded_images_text), or both in that order. A worker is given one part, so that the
// two recognitions of a scanned page run side by side too.
enum class CheckPart { Scan, Images, Both };

// The OCR checks of page `page_num` of `doc` with the resolution and language of `config`.
PageOcrCheck check_page_ocr(const pdf_backend::Document& doc, int page_num, const RedactionConfig& config,
                            CheckPart part = CheckPart::Both);

// The record across the process boundary; decoding throws std::runtime_error for anything
// that is not such a record.
QCborValue to_cbor(const PageOcrCheck& check);
PageOcrCheck page_ocr_check_from_cbor(const QCborValue& value);

// The task run inside a worker on the document it keeps.
QCborValue verify_page_task(const pdf_backend::Document& doc, const QCborValue& args);

// The pages of one output, sent to at most `workers` worker processes at construction, in
// page order. take() waits for one page's reading; none for a page that was not sent or whose
// task failed (the caller then reads the page itself), and none once `cancelled` says so,
// which it asks about every 50 ms while it waits. Destroying it stops the workers, and every
// OCR program they run, at once. Construction throws what starting a pool throws.
class CheckAhead {
 public:
  CheckAhead(const QByteArray& pdf_bytes, const QList<int>& pages, const RedactionConfig& config, int workers,
             std::function<bool()> cancelled);
  ~CheckAhead();
  CheckAhead(const CheckAhead&) = delete;
  CheckAhead& operator=(const CheckAhead&) = delete;

  std::optional<PageOcrCheck> take(int page);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A CheckAhead for the pages of `doc` that draw an image, when the configuration allows
// worker processes and there are at least two such pages; none otherwise, or when the pool
// cannot start (the check then reads every page itself).
std::unique_ptr<CheckAhead> start_check_ahead(const pdf_backend::Document& doc, const RedactionConfig& config,
                                              std::function<bool()> cancelled);

}  // namespace redactor
