#pragma once

#include "pdf_backend/page.h"
#include "redactor/processors/base.h"

#include <QList>
#include <QString>

// PII typed into the fillable text fields of a form, which live in the widgets and not in the
// page's text layer.
namespace redactor {

// One candidate per filled text field (its value, or for a field without one the text its
// appearance shows) whose type can be decided, covering the whole widget
// (confidence 0.95, source "form_field"). The type is the first of: the value is itself a
// formatted identifier, date or address of an enabled type; the label printed at the field
// names an enabled type; the value contains one somewhere. Every filled field whose label was
// found leaves a debug hint. Besides, the active patterns run over what every widget, of any
// kind, stores or shows beside a text field's value (widget_pattern_texts: rich-text and
// default values, a choice field's value and options, the text its appearances draw): each
// value they match gives a candidate over the whole widget, once per widget.
//
// Reads the page's widgets, drawings (for the form cells, once per call and only when a filled
// field is found) and the text around each filled field. Switched by `form_field_detection`;
// keeps the hints of its last call.
class FormFieldProcessor : public DetectionProcessor {
 public:
  QList<RedactionCandidate> detect(const pdf_backend::Page& page, const PageContext& context) override;
  const QList<DebugLabelHint>* last_hints() const override { return &last_hints_; }
  QString name() const override { return QStringLiteral("FormFieldProcessor"); }

 private:
  QList<DebugLabelHint> last_hints_;
};

}  // namespace redactor
