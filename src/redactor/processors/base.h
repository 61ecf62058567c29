#pragma once

#include "pdf_backend/geometry.h"
#include "pdf_backend/page.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"
#include "redactor/ordered_table.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <exception>
#include <optional>

// What the PII detectors take and give. Records here are values: build them by naming their
// fields and treat them as immutable; a changed record is a copy with some fields replaced.
namespace redactor {

struct TextFinds;

// What a page's turn reads of the page for more than one of its steps (the detectors, the
// "Also Redact" search, the warnings of what was not read): read by the first step that
// asks and kept for the others, which come before anything of the turn edits the document.
// A read that fails throws its failure again to every step that asks.
class PageReads {
 public:
  explicit PageReads(const pdf_backend::Page& page) : page_(page) {}

  const QList<pdf_backend::WidgetRecord>& widgets() const;
  const QList<pdf_backend::TextAnnotation>& text_annotations() const;
  bool has_images() const;
  // Whether has_images() was asked and said no (it says yes when it cannot look).
  bool images_known_absent() const { return has_images_.value && !*has_images_.value; }

 private:
  template <typename T>
  struct Once {
    std::optional<T> value;
    std::exception_ptr failure;

    template <typename Reader>
    const T& get(Reader&& reader) {
      if (!value && !failure) {
        try {
          value = reader();
        } catch (...) {
          failure = std::current_exception();
        }
      }
      if (failure) std::rethrow_exception(failure);
      return *value;
    }
  };

  const pdf_backend::Page& page_;
  mutable Once<QList<pdf_backend::WidgetRecord>> widgets_;
  mutable Once<QList<pdf_backend::TextAnnotation>> annotations_;
  mutable Once<bool> has_images_;
};

// The page data that every detector of one page shares.
struct PageContext {
  QString text;                     // the text the detectors search
  QList<pdf_backend::Word> words;   // the words belonging to `text`
  bool is_ocr_page;                 // `text` and `words` came from OCR
  // The text page `text` was read from, handed on to the page's search and word reading;
  // null for the page's text layer.
  const pdf_backend::OCRTextPage* textpage;
  QStringList enabled_types;        // the PII types the detectors may report
  const RedactionConfig& config;    // the caller's configuration, not a copy
  // Whether the images the page draws are recognised (the image detector); false for a page
  // that is to be recognised whole anyway.
  bool read_placed_images = true;
  // What the detectors that read nothing but text and words found on this page before its
  // turn, which they take in place of their own search. DetectionOrchestrator::run hands it
  // on only when it was found in this very `text` and these `words` (TextFinds::hold_for).
  const TextFinds* found_ahead = nullptr;
  // What the page's turn has read of the page for its other steps too; null: each detector
  // reads the page itself.
  const PageReads* reads = nullptr;

  QList<pdf_backend::WidgetRecord> widgets(const pdf_backend::Page& page) const {
    return reads != nullptr ? reads->widgets() : page.widgets();
  }
  QList<pdf_backend::TextAnnotation> text_annotations(const pdf_backend::Page& page) const {
    return reads != nullptr ? reads->text_annotations() : page.text_annotations();
  }
  bool has_images(const pdf_backend::Page& page) const {
    return reads != nullptr ? reads->has_images() : page.has_images();
  }
};

// One detection before de-duplication.
struct RedactionCandidate {
  QString label;         // display label of the PII type
  QString matched_text;  // the text to redact
  int page;              // 0-based
  QList<pdf_backend::Rect> rects;
  double confidence;     // 0 to 1; the higher one survives de-duplication
  QString source;        // "regex", "form_field", "spatial", "image" or "annotation"
  QString type_key{};
  QString origin = QStringLiteral("text");  // "text", "image" or "annotation"
  int annot_xref = 0;

  // The match the rest of the program works with; confidence and source are dropped.
  RedactionMatch to_match() const;

  friend bool operator==(const RedactionCandidate&, const RedactionCandidate&) = default;
};

// A value one of the patterns found in a page's text, before it is placed on the page.
struct PatternFind {
  QString key;    // the pattern's type key
  QString label;  // display label of the type
  QString text;   // the value as the text holds it

  friend bool operator==(const PatternFind&, const PatternFind&) = default;
};

// A printed label that a detector found, for the debugging overlay: tells a label whose
// value was not found from one that was not seen at all.
struct DebugLabelHint {
  QString label_text;
  QString pii_type;
  std::array<double, 4> rect;  // x0, y0, x1, y1, top-down
  int page;                    // 0-based
  bool value_found;
  QString source;              // "spatial" or "form_field"

  friend bool operator==(const DebugLabelHint&, const DebugLabelHint&) = default;
};

// What the detectors that read only a page's text and words (the patterns, the printed
// labels) find there, worked out before the page's turn, on another thread than the run's:
// it holds for the text and words it was found in, and for no others.
struct TextFinds {
  QString text;
  QList<pdf_backend::Word> words;        // the words themselves: a turn given this very list needs no fingerprint
  QList<PatternFind> patterns;           // the pattern detector's values, not yet placed
  // Where each distinct value of `patterns` lies on the page, when it was located ahead too.
  QHash<QString, QList<pdf_backend::Rect>> located;
  QList<RedactionCandidate> labelled;    // the label detector's candidates
  QList<DebugLabelHint> label_hints;     // and its hints
  // Where `patterns` were located ahead: the pattern detector's candidates made of them, the
  // values no place was found for (counted per label), and those candidates with `labelled`,
  // de-duplicated, which a turn whose other detectors find nothing takes as they are.
  std::optional<QList<RedactionCandidate>> placed;
  OrderedTable<int> unplaced;
  std::optional<QList<RedactionCandidate>> deduplicated;

  // Whether these finds were made in `context`'s text and words, read from the text layer.
  bool hold_for(const PageContext& context) const;
};

// A fingerprint of every field of every word, in order: words that differ in anything give
// another one but for a chance of one in 2^64.
std::size_t words_fingerprint(const QList<pdf_backend::Word>& words);

// A detector that could not check a page, or part of it (the images placed on it). The
// caller must not take the page's result for complete: the engine turns each failure into a
// warning of the file's audit result.
struct DetectorFailure {
  QString processor;  // class name of the detector
  int page;           // 0-based
  QString message;    // what the error said

  friend bool operator==(const DetectorFailure&, const DetectorFailure&) = default;
};

// A PII detector. Each one reads its own switch and the enabled types from the context at
// every call, and returns nothing when switched off. Failures are thrown to the caller.
//
// A detector instance serves one call at a time: those that keep label hints replace them at
// the start of every detect() call.
class DetectionProcessor {
 public:
  virtual ~DetectionProcessor();

  virtual QList<RedactionCandidate> detect(const pdf_backend::Page& page, const PageContext& context) = 0;

  // The label hints of the last detect() call; null for a detector that keeps none.
  virtual const QList<DebugLabelHint>* last_hints() const { return nullptr; }

  // What the last detect() call could not check although it returned normally; null for a
  // detector that never leaves anything unchecked.
  virtual const QList<DetectorFailure>* last_failures() const { return nullptr; }

  // The text recognised in the images the page draws by the last detect() call; null when it
  // recognised none.
  virtual const QList<pdf_backend::PlacedImageText>* last_placed_images() const { return nullptr; }

  // The class name, for log lines and failure reports ("RegexProcessor").
  virtual QString name() const;
};

}  // namespace redactor
