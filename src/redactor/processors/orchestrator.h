#pragma once

#include "redactor/processors/base.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace redactor {

// Runs the PII detectors over one page and removes duplicate candidates.
//
// Two candidates are duplicates when they are on the same page and a rectangle of one and a
// rectangle of the other have an intersection over union of at least 0.5; texts and types
// are not compared. A candidate of origin "annotation" (redacted by deleting the note) and
// one of any other origin (redacted by boxing the page) are never duplicates: neither
// redaction removes the other's value. Rectangles of every origin are in the page as
// displayed, so they are compared as they are. Of two duplicates the higher confidence
// survives; on equal confidence the source ranks "image" > "regex" > "form_field" >
// "spatial" > anything else, and on a full tie the earlier candidate. The survivor takes over those rectangles of the candidates
// it beat that it does not already cover, so every place a dropped candidate marked stays
// redacted.
//
// An orchestrator serves one thread at a time (its detectors keep per-call state).
class DetectionOrchestrator {
 public:
  using ProcessorPtr = std::shared_ptr<DetectionProcessor>;

  // The detectors run in the given order, which is also the order of candidates and hints
  // and decides ties. The list is copied.
  explicit DetectionOrchestrator(std::vector<ProcessorPtr> processors = {});

  void add_processor(ProcessorPtr processor);

  // The de-duplicated candidates of every detector, in detector order. With `debug_labels`,
  // the hints of the detectors that keep them are appended to it. A detector that throws is
  // logged at error level ("Processor <class> failed on page <n>"), skipped, and, with
  // `failures`, reported there; the others' results are returned as usual. The parts of the
  // page that a detector returning normally could not check are reported there too.
  QList<RedactionCandidate> run(const pdf_backend::Page& page, const PageContext& context,
                                QList<DebugLabelHint>* debug_labels = nullptr,
                                QList<DetectorFailure>* failures = nullptr);

  // What the last run() recognised in the images the page draws; null when no detector
  // recognised them.
  const QList<pdf_backend::PlacedImageText>* last_placed_images() const;

  // The de-duplication step of run(), on its own.
  static QList<RedactionCandidate> deduplicate(const QList<RedactionCandidate>& candidates);

 private:
  std::vector<ProcessorPtr> processors_;
};

// What the pattern and label detectors (RegexProcessor's patterns, SpatialLabelProcessor)
// find in `context`'s text and words, for detecting page `page_number` later with it as the
// context's `found_ahead`. With `opened`, a page that reads and searches just that text
// (pdf_backend::OpenedPages::page), the pattern values are also located on it, as the
// pattern detector locates them (find_text_rects). Reads nothing but its arguments, so it
// may run on any thread; throws what the detectors throw.
TextFinds find_ahead(const PageContext& context, int page_number, const pdf_backend::Page* opened = nullptr);

// New instances of the five detectors, in the order they run: RegexProcessor,
// FormFieldProcessor, SpatialLabelProcessor, ImagePIIProcessor, AnnotationProcessor. The
// order is the order of candidates and hints and decides ties in de-duplication.
std::vector<DetectionOrchestrator::ProcessorPtr> default_processors();

}  // namespace redactor
