#include "redactor/processors/annotation_processor.h"

#include "redactor/processors/regex_processor.h"
#include "redactor/tracing.h"

#include <set>
#include <tuple>

namespace redactor {

QList<RedactionCandidate> AnnotationProcessor::detect(const pdf_backend::Page& page, const PageContext& context) {
  const trace span(u"detect", u"annotation_processor");
  const QList<pdf_backend::TextAnnotation> annotations = page.text_annotations();
  if (annotations.isEmpty()) return {};
  const PatternTable patterns = build_active_patterns(context);
  const int page_number = page.number();

  QList<RedactionCandidate> out;
  std::set<std::tuple<int, QString, QString>> seen;
  for (const pdf_backend::TextAnnotation& annotation : annotations) {
    for (const auto& [kind, text] : annotation.texts) {
      for (const auto& [key, pattern] : patterns) {
        for (const textutil::Regex::Match& m : pattern.find_all(text)) {
          const QString matched = matched_value(m);
          if (key == u"credit_card" && !luhn_check(decimal_digits(matched))) continue;
          if (!seen.emplace(annotation.xref, key, matched).second) continue;
          out.append(RedactionCandidate{.label = display_label(key),
                                        .matched_text = matched,
                                        .page = page_number,
                                        .rects = {annotation.rect},
                                        .confidence = 0.9,
                                        .source = QStringLiteral("annotation"),
                                        .type_key = key,
                                        .origin = QStringLiteral("annotation"),
                                        .annot_xref = annotation.xref});
        }
      }
    }
  }
  return out;
}

}  // namespace redactor
