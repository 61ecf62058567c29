#include "redactor/processors/orchestrator.h"

#include "redactor/processors/internal/annotation_processor.h"
#include "redactor/processors/internal/form_field_processor.h"
#include "redactor/processors/internal/image_processor.h"
#include "redactor/processors/internal/spatial_processor.h"
#include "redactor/processors/regex_processor.h"
#include "sablepage/_core/failure_text.h"

#include <QLoggingCategory>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcOrchestrator, "redactor.processors.orchestrator")

namespace redactor {

namespace {

using pdf_backend::Rect;

constexpr double IOU_THRESHOLD = 0.5;

int source_priority(const QString& source) {
  if (source == u"image") return 4;
  if (source == u"regex") return 3;
  if (source == u"form_field") return 2;
  if (source == u"spatial") return 1;
  return 0;
}

double rect_iou(const Rect& a, const Rect& b) {
  const double ix0 = std::max(a.x0(), b.x0());
  const double iy0 = std::max(a.y0(), b.y0());
  const double ix1 = std::min(a.x1(), b.x1());
  const double iy1 = std::min(a.y1(), b.y1());
  if (ix1 <= ix0 || iy1 <= iy0) return 0.0;
  const double intersection = (ix1 - ix0) * (iy1 - iy0);
  const double uni = a.width() * a.height() + b.width() * b.height() - intersection;
  return uni > 0 ? intersection / uni : 0.0;
}

bool candidates_overlap(const RedactionCandidate& a, const RedactionCandidate& b) {
  if (a.page != b.page) return false;
  // A note is redacted by deleting it, text and pixels by boxing them: neither redaction
  // removes the other's value, so a note and a match on the page are never duplicates,
  // however their rectangles lie (a note over a line, a note repeating the line's value).
  if ((a.origin == u"annotation") != (b.origin == u"annotation")) return false;
  // Every value a form field or a note holds (a field's value, each option, each caption, a
  // state name; each string of a note) is found over the whole widget or note: two of them
  // are two values, each listed and each reaching the clearing of the field, which removes
  // the options and captions that hold one. A note is removed by its own candidate alone, so
  // the candidates of two notes are never duplicates, however their rectangles lie.
  if (a.source == u"form_field" && b.source == u"form_field" && a.matched_text != b.matched_text) return false;
  if (a.origin == u"annotation" && b.origin == u"annotation" &&
      (a.annot_xref != b.annot_xref || a.matched_text != b.matched_text)) {
    return false;
  }
  for (const Rect& ra : a.rects) {
    for (const Rect& rb : b.rects) {
      if (rect_iou(ra, rb) >= IOU_THRESHOLD) return true;
    }
  }
  return false;
}

// True when `a` survives against its duplicate `b`.
bool first_wins(const RedactionCandidate& a, const RedactionCandidate& b) {
  if (a.confidence != b.confidence) return a.confidence > b.confidence;
  return source_priority(a.source) >= source_priority(b.source);
}

// Whether one of `rects` contains `r` (within rounding noise of the coordinates).
bool covered(const Rect& r, const QList<Rect>& rects) {
  constexpr double eps = 1e-6;
  return std::any_of(rects.begin(), rects.end(), [&](const Rect& w) {
    return w.x0() <= r.x0() + eps && w.y0() <= r.y0() + eps && w.x1() >= r.x1() - eps && w.y1() >= r.y1() - eps;
  });
}

void absorb(QList<Rect>& winner, const QList<Rect>& loser) {
  for (const Rect& r : loser) {
    if (!covered(r, winner)) winner.append(r);
  }
}

}  // namespace

std::vector<DetectionOrchestrator::ProcessorPtr> default_processors() {
  return {std::make_shared<RegexProcessor>(), std::make_shared<FormFieldProcessor>(),
          std::make_shared<SpatialLabelProcessor>(), std::make_shared<ImagePIIProcessor>(),
          std::make_shared<AnnotationProcessor>()};
}

TextFinds find_ahead(const PageContext& context, int page_number, const pdf_backend::Page* opened) {
  TextFinds finds{.text = context.text,
                  .words = context.words,
                  .patterns = {},
                  .located = {},
                  .labelled = {},
                  .label_hints = {},
                  .placed = {},
                  .unplaced = {},
                  .deduplicated = {}};
  if (context.config.regex_detection) {
    finds.patterns = find_pattern_values(build_active_patterns(context), context.text, false, page_number);
    if (opened != nullptr) {
      for (const PatternFind& f : finds.patterns) {
        if (!finds.located.contains(f.text)) finds.located.insert(f.text, find_text_rects(*opened, f.text, nullptr, &context.words));
      }
    }
  }
  SpatialLabelProcessor labels;
  finds.labelled = labels.detect_words(context, page_number);
  finds.label_hints = *labels.last_hints();
  // With every value located, the pattern detector's whole answer is worked out here, and
  // with the labels' the de-duplication of a page that gives nothing else.
  if (opened != nullptr || finds.patterns.isEmpty()) {
    finds.placed = place_pattern_finds(
        finds.patterns, page_number, [&](const QString& text) { return finds.located.value(text); }, finds.unplaced);
    finds.deduplicated = DetectionOrchestrator::deduplicate(*finds.placed + finds.labelled);
  }
  return finds;
}

DetectionOrchestrator::DetectionOrchestrator(std::vector<ProcessorPtr> processors)
    : processors_(std::move(processors)) {}

void DetectionOrchestrator::add_processor(ProcessorPtr processor) { processors_.push_back(std::move(processor)); }

const QList<pdf_backend::PlacedImageText>* DetectionOrchestrator::last_placed_images() const {
  for (const ProcessorPtr& processor : processors_) {
    if (const QList<pdf_backend::PlacedImageText>* placed = processor->last_placed_images()) return placed;
  }
  return nullptr;
}

QList<RedactionCandidate> DetectionOrchestrator::run(const pdf_backend::Page& page, const PageContext& context,
                                                     QList<DebugLabelHint>* debug_labels,
                                                     QList<DetectorFailure>* failures) {
  // What was found ahead reaches the detectors only where it holds for this text and words.
  PageContext checked = context;
  if (checked.found_ahead != nullptr && !checked.found_ahead->hold_for(checked)) checked.found_ahead = nullptr;
  const TextFinds* ahead = checked.found_ahead;
  // Whether the candidates are the pattern and label candidates found ahead, in that order,
  // and nothing else: then their de-duplication was worked out ahead too. A detector's answer
  // is known for one of those by the list it shares.
  bool as_ahead = ahead != nullptr && ahead->deduplicated.has_value();
  const auto shares = [](const QList<RedactionCandidate>& a, const QList<RedactionCandidate>& b) {
    return a.constData() == b.constData() && a.size() == b.size();
  };
  bool placed_seen = false, labelled_seen = false;
  QList<RedactionCandidate> all_candidates;
  for (const ProcessorPtr& processor : processors_) {
    QString error;
    try {
      const QList<RedactionCandidate> found = processor->detect(page, checked);
      if (as_ahead && !found.isEmpty()) {
        if (!placed_seen && !labelled_seen && shares(found, *ahead->placed)) {
          placed_seen = true;
        } else if (!labelled_seen && shares(found, ahead->labelled)) {
          labelled_seen = true;
        } else {
          as_ahead = false;
        }
      }
      all_candidates.append(found);
      if (debug_labels != nullptr) {
        if (const QList<DebugLabelHint>* hints = processor->last_hints()) debug_labels->append(*hints);
      }
      if (failures != nullptr) {
        if (const QList<DetectorFailure>* unchecked = processor->last_failures()) failures->append(*unchecked);
      }
      continue;
    } catch (const std::exception& e) {
      error = sablepage::plain_reason(e);
    } catch (...) {
      error = QStringLiteral("unknown error");
    }
    const QString name = processor->name();
    const int page_number = page.number();
    qCCritical(lcOrchestrator, "Processor %s failed on page %d: %s", qUtf8Printable(name), page_number,
               qUtf8Printable(error));
    if (failures != nullptr) failures->append(DetectorFailure{name, page_number, error});
  }
  if (as_ahead && placed_seen == !ahead->placed->isEmpty() && labelled_seen == !ahead->labelled.isEmpty()) {
    return *ahead->deduplicated;
  }
  return deduplicate(all_candidates);
}

QList<RedactionCandidate> DetectionOrchestrator::deduplicate(const QList<RedactionCandidate>& candidates) {
  const qsizetype n = candidates.size();
  if (n < 2) return candidates;

  // Which candidates were dropped, and the rectangles each survivor so far has taken over.
  // The duplicate test uses the candidates' own rectangles, so that taking rectangles over
  // never changes which candidates survive.
  QList<bool> dropped(n, false);
  QList<QList<Rect>> rects(n);
  for (qsizetype i = 0; i < n; ++i) rects[i] = candidates[i].rects;

  for (qsizetype i = 0; i < n; ++i) {
    if (dropped[i]) continue;
    for (qsizetype j = i + 1; j < n; ++j) {
      if (dropped[j] || !candidates_overlap(candidates[i], candidates[j])) continue;
      if (first_wins(candidates[i], candidates[j])) {
        dropped[j] = true;
        absorb(rects[i], rects[j]);
      } else {
        dropped[i] = true;
        absorb(rects[j], rects[i]);
        break;
      }
    }
  }

  QList<RedactionCandidate> out;
  for (qsizetype i = 0; i < n; ++i) {
    if (dropped[i]) continue;
    RedactionCandidate survivor = candidates[i];
    survivor.rects = rects[i];
    out.append(std::move(survivor));
  }
  return out;
}

}  // namespace redactor
