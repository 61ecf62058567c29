#pragma once

#include "ocr_helper/detected_match.h"
#include "ocr_helper/detection_fields.h"
#include "pdf_backend/page.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"
#include "redactor/processors/base.h"
#include "settings/settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Detection of one page as the detection service does it: the configuration built from the
// settings that travel with a request, the arrays a page's matches become, and the search for
// the user's "Also Redact" texts. The helper process answers its requests with these, so the
// helper and any in-process caller compute the same thing.
namespace ocr_helper {

// The detection settings a request carries (settings::detection_fields), read field by field:
// a field that is absent or null reads as the member's default, the enabled types as none.
// Throws fields::FieldError for a value of the wrong type.
settings::DetectionSettings read_detection_settings(const fields::Json& request);

// The engine configuration for the detection settings of a request (read_detection_settings,
// then settings::detection_config: "enabled_types" ([]), "redact_color" ([0, 0, 0], each
// divided by 255), "dob_min_age" (20), "regex_detection" (true), "spatial_detection" (false),
// "form_field_detection" (true)), with "strip_metadata" (false), and with `ocr` also
// "ocr_language" ("eng") and "ocr_dpi" (300). Throws fields::FieldError for a value of the
// wrong type.
redactor::RedactionConfig build_config(const fields::Json& settings, bool ocr = false);

// A page's matches as the service hands them on. The three engine arrays are parallel (one
// element per rectangle of every match, in match order); `detection_texts` holds every
// match's text, `detection_matches` the first (key, label, text) of each distinct text (exact,
// case-sensitive comparison).
struct MatchArrays {
  QList<pdf_backend::Rect> engine_rects;
  QStringList engine_rect_types;  // "" for a match without a type key
  QStringList engine_rect_texts;
  QStringList detection_texts;
  DetectedMatches detection_matches;

  friend bool operator==(const MatchArrays&, const MatchArrays&) = default;
};
MatchArrays extract_rects(const QList<redactor::RedactionMatch>& matches);

// `matches` without those the "Don't Redact" list covers (whole-word containment either way);
// an empty list keeps every match.
QList<redactor::RedactionMatch> filter_blocked(const QList<redactor::RedactionMatch>& matches,
                                               const QStringList& blocklist);

// The rectangles of the "Also Redact" texts on a page: for each of the run's targets
// (redactor::redaction_targets of the texts and the "Don't Redact" list), its occurrences in
// the page's text (through `textpage` when given; else found in the text layer, or failing
// that walked in `words` when given: a recognised page's words, with the OCR program's
// confusions in numbers undone when nothing else is found) followed by the text fields whose
// value holds it. `rects` and `texts` are parallel; rectangles are not de-duplicated.
struct ManualHits {
  QList<pdf_backend::Rect> rects;
  QStringList texts;

  friend bool operator==(const ManualHits&, const ManualHits&) = default;
};
ManualHits search_manual(const pdf_backend::Page& page, const QStringList& manual_texts, const QStringList& blocklist,
                         const pdf_backend::OCRTextPage* textpage = nullptr,
                         const QList<pdf_backend::Word>* words = nullptr);

// The label hints as the protocol carries them: [label_text, pii_type, [x0, y0, x1, y1],
// page, value_found, source] each.
fields::Json debug_labels_to_json(const QList<redactor::DebugLabelHint>& hints);

}  // namespace ocr_helper
