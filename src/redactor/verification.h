#pragma once

#include "pdf_backend/backend.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The check of a written output: which texts must be gone from it, and whether any of them
// can still be read in it. Plain functions and a value type, usable on any thread without a
// window; the batch runs them on its own thread after each file.
namespace redactor {

// What the check of a written output found: the targets still in it, each once, in the
// order found; and the checks that could not be made, in the order they failed.
struct Verification {
  QStringList failures{};
  QStringList errors{};
};

// The texts to look for in an output: the detected texts, then the manual texts, each
// trimmed, at least 2 characters long and once per case-folded form (the first form wins);
// drawn rectangles (RECT_LABEL) are never texts.
QStringList collect_verification_targets(const AuditResult& result, const QStringList& manual_texts);

// Whether `target` occurs in text recognised by OCR as whole words: both sides with their
// white-space runs made single blanks, the OCR program's confusions in numbers folded
// (redactor::fold_ocr_text) and case-folded, and no letter, digit or "_" right before or
// after the occurrence.
bool text_in_ocr_text(const QString& target, const QString& ocr_text);

// Whether `text` can still be found on `page`: in a text form field's value, in an
// annotation's strings, or by the page's text location (through `textpage` when given,
// and then also among the recognised words with the OCR program's confusions in numbers
// undone, redactor::ocr_word_walk).
bool text_survives(const pdf_backend::Page& page, const QString& text,
                   const pdf_backend::OCRTextPage* textpage = nullptr);

// The pages of an output checked so far (0 as the check begins) and its page count.
using CheckProgress = std::function<void(int pages_done, int total_pages)>;

// Re-reads outputs with the OCR settings of `config` ("ocr_dpi", "ocr_language",
// "ocr_workers"). `cancelled`, when given, is asked between pages, and while recognitions
// run, and may be set from any thread; `progress`, when given, is called on the calling
// thread as the check begins and after each page it reads.
class OutputVerifier {
 public:
  explicit OutputVerifier(const RedactionConfig& config, std::function<bool()> cancelled = {},
                          CheckProgress progress = {});

  // Re-reads the output and looks for every target in its text layer (through a fresh OCR
  // reading on scanned pages), form values, annotation strings and the recognised text of
  // its embedded images. Each page is read once for all targets, and reading stops when no
  // target is left. The targets no page holds are then looked for in every object of the
  // file, in one pass for all of them: its strings, the names a producer may make of a value,
  // the strings of its content streams and the decoded data of its other streams (not
  // images and fonts). A check that cannot be made is listed in `errors`, never taken as clean.
  // An output that cannot be opened gives one error and no failures. Any other failure of
  // reading the output propagates. A cancel ends it before the next page, with an error
  // saying which pages were not checked.
  Verification verify(const QString& output_path, const QStringList& texts) const;

  // Compares each page's text outside the output's redaction boxes with the input's: a word
  // of the input that no box touches must still be there, at its place, with all its
  // characters (the words of the output over its place together hold them; white space, how
  // the words are split, and texts drawn inside boxes do not count). The boxes are the filled
  // rectangles that the output's page draws and the input's does not. Words without area and
  // words off the page are not compared. `failures` gets one message per page that lost text,
  // naming the page and the first words lost: a rewrite of the file that dropped text nobody
  // meant to remove. `errors` gets the comparisons that could not be made. Reads every page of
  // both files once, through the text layer only (no OCR). A cancel ends it before the next
  // page (with an error); one asked before it begins skips it.
  Verification text_lost_outside_boxes(const QString& input_path, const QString& output_path) const;

  // The OCR reading of a scanned page of the output, or null for a page with a text layer
  // of its own (or whose check failed: the message goes to `errors`).
  std::shared_ptr<const pdf_backend::OCRTextPage> ocr_textpage_if_image_only(const pdf_backend::Page& page,
                                                                              const QString& page_label,
                                                                              QStringList& errors) const;

  // The text recognised in each raster image of the page of at least 16 x 16 pixels,
  // decoded from the file (inline images and those inside form objects included), joined
  // by line feeds. Failures go to `errors` and to the "redactor.verification" log.
  QString ocr_embedded_images_text(const pdf_backend::Page& page, const QString& page_label,
                                   QStringList& errors) const;

 private:
  bool cancelled() const;

  RedactionConfig config_;
  std::function<bool()> cancelled_;
  CheckProgress progress_;
};

}  // namespace redactor
