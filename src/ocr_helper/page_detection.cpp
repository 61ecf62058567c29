/*
 * Reads a request's JSON settings into an engine configuration and shapes, filters and searches
 * matches for the reply. Settings take two steps: typed reads into DetectionSettings, then
 * build_config, which adds the fields kept outside the detection settings. The match functions
 * work on lists handed to them, while search_manual also queries the page. No state is kept
 * between calls.
 */
#include "ocr_helper/page_detection.h"

#include "redactor/engine.h"
#include "redactor/redaction_targets.h"
#include "redactor/widget_detector.h"
#include "redactor/config.h"

#include <QSet>

#include <optional>
#include <type_traits>
#include <variant>

namespace ocr_helper {

using fields::Json;

namespace {

// One field of a request, over `fallback`: see read_detection_settings.
QStringList read_field(const Json& request, const char* key, const QStringList& /*fallback*/) {
  // A list has no fallback: the parameter is there only so that the overload can be chosen by the
  // member's type.
  return fields::read_string_list(request, key);
}
int read_field(const Json& request, const char* key, int fallback) { return fields::read_int(request, key, fallback); }
bool read_field(const Json& request, const char* key, bool fallback) {
  return fields::read_bool(request, key, fallback);
}
std::array<int, 3> read_field(const Json& request, const char* key, const std::array<int, 3>& /*fallback*/) {
  return fields::read_color(request, key);
}

}  // namespace

settings::DetectionSettings read_detection_settings(const Json& request) {
  settings::DetectionSettings out;
  // The loop dereferences each member it visits, so this one must hold a list beforehand.
  out.enabled_types = QStringList();
  for (const settings::DetectionKey& key : settings::DETECTION_KEYS()) {
    std::visit(
        [&](auto member) {
          // The type of *setting picks the read_field overload, so a setting of a new type needs
          // an overload above. For numbers and flags the value already held is the fallback.
          auto& setting = out.*member;
          setting = std::remove_cvref_t<decltype(setting)>(read_field(request, key.name, *setting));
        },
        key.member);
  }
  return out;
}

redactor::RedactionConfig build_config(const Json& settings, bool ocr) {
  redactor::RedactionConfig config = settings::detection_config(read_detection_settings(settings));
  config.strip_metadata = fields::read_bool(settings, "strip_metadata", false);
  // Without `ocr` these two fields are not even read, so a wrongly typed value in them raises no
  // error and the configuration keeps its own defaults.
  if (ocr) {
    config.ocr_language = fields::read_string(settings, "ocr_language", QString(redactor::DEFAULT_OCR_LANGUAGE));
    config.ocr_dpi = fields::read_int(settings, "ocr_dpi", 300);
  }
  return config;
}

MatchArrays extract_rects(const QList<redactor::RedactionMatch>& matches) {
  MatchArrays out;
  QSet<QString> seen;
  for (const redactor::RedactionMatch& m : matches) {
    // Added once per match, even for one without rectangles. Two matches of "Ann" with 2 and 1
    // rectangles give 3 engine entries, 2 detection texts and 1 detection match.
    out.detection_texts.append(m.matched_text);
    for (const pdf_backend::Rect& r : m.rects) {
      out.engine_rects.append(r);
      out.engine_rect_types.append(m.type_key);
      out.engine_rect_texts.append(m.matched_text);
    }
    // The first match of a text decides its key and label here; a later one under another type
    // still shows in the engine arrays.
    if (!seen.contains(m.matched_text)) {
      seen.insert(m.matched_text);
      out.detection_matches.append({m.type_key, m.label, m.matched_text});
    }
  }
  return out;
}

QList<redactor::RedactionMatch> filter_blocked(const QList<redactor::RedactionMatch>& matches,
                                               const QStringList& blocklist) {
  if (blocklist.isEmpty()) return matches;
  // Normalised once for the whole list rather than for each match.
  const QSet<QString> normalized = redactor::normalize_blocklist(blocklist);
  QList<redactor::RedactionMatch> kept;
  for (const redactor::RedactionMatch& m : matches) {
    if (!redactor::text_matches_blocklist(m.matched_text, normalized)) kept.append(m);
  }
  return kept;
}

ManualHits search_manual(const pdf_backend::Page& page, const QStringList& manual_texts, const QStringList& blocklist,
                         const pdf_backend::OCRTextPage* textpage, const QList<pdf_backend::Word>* words) {
  ManualHits out;
  if (manual_texts.isEmpty()) return out;
  // Read when the first target needs it and then reused, so a run without targets never asks the
  // page for its widgets.
  std::optional<QList<pdf_backend::WidgetRecord>> widgets;
  std::optional<QStringList> ocr_tokens;  // the recognised words folded once, on first use
  for (const QString& text : redactor::redaction_targets(manual_texts, blocklist)) {
    QList<pdf_backend::Rect> rects = redactor::find_text_rects(page, text, textpage, words);
    // The walk is a last resort for callers that pass words but no text page; with a text page, an
    // empty result stands.
    if (rects.isEmpty() && textpage == nullptr && words != nullptr) {
      if (!ocr_tokens) ocr_tokens = redactor::ocr_word_tokens(*words);
      rects = redactor::ocr_word_walk(*words, *ocr_tokens, text);
    }
    if (!widgets) widgets = page.widgets();
    // Field values are searched even when the page text had hits, and their rectangles follow
    // those of the same target.
    rects += redactor::search_widget_values(page, text, &*widgets);
    for (const pdf_backend::Rect& r : rects) {
      out.rects.append(r);
      // Repeating the target for each rectangle keeps the two lists parallel. It is the text
      // redaction_targets returned, which need not be one the user typed.
      out.texts.append(text);
    }
  }
  return out;
}

Json debug_labels_to_json(const QList<redactor::DebugLabelHint>& hints) {
  Json out = Json::array();
  for (const redactor::DebugLabelHint& h : hints) {
    // The reader tells these values apart by position alone, so their order is part of the
    // protocol.
    out.push_back(Json::array({fields::to_utf8(h.label_text), fields::to_utf8(h.pii_type),
                               Json::array({h.rect[0], h.rect[1], h.rect[2], h.rect[3]}), h.page, h.value_found,
                               fields::to_utf8(h.source)}));
  }
  return out;
}

}  // namespace ocr_helper
