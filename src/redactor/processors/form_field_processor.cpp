#include "redactor/processors/internal/form_field_processor.h"

#include "redactor/processors/regex_processor.h"
#include "redactor/tracing.h"
#include "redactor/widget_detector.h"
#include "textutil/text.h"

#include <optional>

namespace redactor {

QList<RedactionCandidate> FormFieldProcessor::detect(const pdf_backend::Page& page, const PageContext& context) {
  const trace span(u"detect", u"form_field_processor");
  last_hints_ = {};
  if (!context.config.form_field_detection) return {};

  // The form cells come from the page's drawings, a parse of its content: read them only
  // once a filled field needs a label, which most pages never do.
  std::optional<QList<pdf_backend::Rect>> cells;
  const QStringList& enabled = context.enabled_types;
  const int dob_min_age = context.config.dob_min_age;
  QList<RedactionCandidate> candidates;
  std::optional<PatternTable> patterns;
  const QList<pdf_backend::WidgetRecord> widgets = context.widgets(page);
  for (const pdf_backend::WidgetRecord& widget : widgets) {
    // What a field stores or shows beside its value (a default value, the options of a
    // choice field, the text its appearance draws, which may differ from the value) is
    // searched with the patterns, whatever kind of field it is.
    if (const QStringList texts = widget_pattern_texts(widget); !texts.isEmpty()) {
      if (!patterns) patterns = build_active_patterns(context);
      QStringList found;
      for (const QString& text : texts) {
        for (const auto& [key, matched] : pattern_values(text, *patterns)) {
          if (found.contains(matched)) continue;
          found.append(matched);
          candidates.append(RedactionCandidate{.label = display_label(key),
                                               .matched_text = matched,
                                               .page = page.number(),
                                               .rects = {widget.rect},
                                               .confidence = 0.95,
                                               .source = QStringLiteral("form_field"),
                                               .type_key = key});
        }
      }
    }
  }
  // A value split over a row of fields is read whole: its fragments would be searched for
  // as texts of their own.
  for (const FilledValue& field : filled_text_values(widgets)) {
    const QString& value = field.value;
    const pdf_backend::Rect& rect = field.rects.first();
    if (!cells) cells = get_form_cells(page);
    const QString label_text = get_label_text(page, rect, &*cells);

    const std::optional<QString> type = infer_widget_type(value, label_text, enabled, dob_min_age);

    const int page_number = page.number();
    if (!label_text.isEmpty()) {
      last_hints_.append(DebugLabelHint{label_text, type.value_or(QString()),
                                        {rect.x0(), rect.y0(), rect.x1(), rect.y1()}, page_number,
                                        type.has_value(), QStringLiteral("form_field")});
    }
    if (!type) continue;
    candidates.append(RedactionCandidate{.label = display_label(*type),
                                         .matched_text = value,
                                         .page = page_number,
                                         .rects = field.rects,
                                         .confidence = 0.95,
                                         .source = QStringLiteral("form_field"),
                                         .type_key = *type});
  }
  return candidates;
}

}  // namespace redactor
