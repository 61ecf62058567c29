#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "redactor/audit_log.h"

// What the batch's end, the report window and the copied summary say about a batch's
// records, one way for all three: the names of the two targets that are not detections, the
// redactions counted once each, values of identity and card numbers masked wherever they are
// listed, and each file's warnings in words.
namespace gui {

// The window's name of a match label: "Also Redact" for a hit of an "Also Redact" text,
// "Drawn rectangle" for a rectangle the user drew; a detection label is its own name.
QString target_name(const QString& label);

// The matches of `result` with each redaction once: a hit of an "Also Redact" text that
// covers the same text on the same page, under an overlapping box, as a detection is the
// same redaction and is left out (detected texts join the "Also Redact" texts of a batch).
QList<redactor::RedactionMatch> counted_matches(const redactor::AuditResult& result);

// The redactions of `result` counted once each: its total less the hits counted_matches
// leaves out.
int redaction_count(const redactor::AuditResult& result);

// The type keys of the detected texts of a batch, by case-folded text: what an "Also Redact"
// hit of the same text is masked as.
using DetectedTypes = QHash<QString, QString>;
DetectedTypes detected_types(const QList<redactor::AuditResult>& results);

// The text to show for `match`: masked as its type, or for an "Also Redact" hit as the type
// the same text was detected as, or else as the shape of an SSN or a card number it has.
QString shown_text(const redactor::RedactionMatch& match, const DetectedTypes& types);

// `text` with every SSN- or card-shaped value in it masked as its type: a warning that quotes
// what the engine found (an outline title, say) shows no more of it than a section does.
QString masked_values(const QString& text);

// The warnings of one written file in words a person understands: the engine's warnings with
// their values masked, then what the check of the output found.
QStringList result_warnings(const redactor::AuditResult& result);

}  // namespace gui
