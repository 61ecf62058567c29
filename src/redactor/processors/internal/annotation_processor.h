#pragma once

#include "pdf_backend/page.h"
#include "redactor/processors/base.h"

#include <QList>
#include <QString>

// PII in annotation strings, which text extraction never reads.
namespace redactor {

// Runs the regex detector's patterns (enabled types and custom patterns) over the strings of
// the page's text annotations (contents, rich text, title, link address) and ties each match
// to its annotation: one rectangle, the annotation's, with origin "annotation" and the
// annotation's object number, so that redaction deletes the annotation instead of painting
// over the page. Where the page's words show the matched text and one of them reaches into
// the annotation's rectangle (read across line ends, so a value wrapped over lines is found
// whole), a second candidate of origin "text" boxes those words. Confidence 0.9; card
// numbers must pass the Luhn test. A text matched again under the same type in the same
// annotation counts once.
//
// Has no switch of its own: it runs whatever `regex_detection` says. Stateless.
class AnnotationProcessor : public DetectionProcessor {
 public:
  QList<RedactionCandidate> detect(const pdf_backend::Page& page, const PageContext& context) override;
  QString name() const override { return QStringLiteral("AnnotationProcessor"); }
};

}  // namespace redactor
