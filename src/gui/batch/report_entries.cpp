/*
 * Turns the engine's audit results into what the user reads: names, counts, masked texts and
 * warnings. A custom target that repeats a detection in the same place is counted once, through
 * counted_matches() and redaction_count(). Masking goes by type: shown_text() takes the match's
 * own type, then for custom targets a detected one and last the shape of the text, while
 * masked_values() searches free text for SSN and card shapes. Texts are compared trimmed and
 * case-folded.
 */
#include "gui/batch/report_entries.h"

#include <QRegularExpression>

#include <algorithm>

#include "gui/batch/completion_dialog.h"
#include "redactor/processors/regex_processor.h"
#include "textutil/text.h"

namespace gui {
namespace {

using redactor::CUSTOM_LABEL;
using redactor::RECT_LABEL;

// The type key that the shape of `text` alone gives: "ssn" for three, two and four digits
// (separated by a hyphen or a space, or not at all), "credit_card" for 13 to 19 digits in
// groups that pass the card checksum; empty otherwise.
QString shape_type(const QString& text) {
  static const QRegularExpression ssn(QStringLiteral("^\\d{3}[- ]?\\d{2}[- ]?\\d{4}$"));
  static const QRegularExpression card(QStringLiteral("^\\d[\\d -]{11,}\\d$"));
  const QString trimmed = text.trimmed();
  if (ssn.match(trimmed).hasMatch()) return QStringLiteral("ssn");
  const QString digits = redactor::decimal_digits(trimmed);
  // The pattern counts separators too, so "1 2 3 4 5 6 7" fits its 13 characters with only 7
  // digits; the digits alone are therefore counted before the checksum.
  if (card.match(trimmed).hasMatch() && digits.size() >= 13 && digits.size() <= 19 && redactor::luhn_check(digits)) {
    return QStringLiteral("credit_card");
  }
  return {};
}

}  // namespace

QString target_name(const QString& label) {
  if (label == CUSTOM_LABEL) return QStringLiteral("Also Redact");
  if (label == RECT_LABEL) return QStringLiteral("Drawn rectangle");
  return label;
}

// A custom match is left out only when a detection on the same page has the same text and an
// overlapping rectangle; the same word elsewhere on the page still counts.
QList<redactor::RedactionMatch> counted_matches(const redactor::AuditResult& result) {
  // Detections by page and case-folded text.
  QHash<std::pair<int, QString>, QList<const redactor::RedactionMatch*>> detections;
  for (const redactor::RedactionMatch& match : result.matches) {
    if (match.label == CUSTOM_LABEL || match.label == RECT_LABEL) continue;
    detections[{match.page, textutil::casefold(match.matched_text.trimmed())}].append(&match);
  }
  QList<redactor::RedactionMatch> out;
  out.reserve(result.matches.size());
  for (const redactor::RedactionMatch& match : result.matches) {
    if (match.label == CUSTOM_LABEL) {
      const auto found = detections.constFind({match.page, textutil::casefold(match.matched_text.trimmed())});
      const auto overlaps = [&](const redactor::RedactionMatch* detection) {
        for (const pdf_backend::Rect& a : match.rects) {
          for (const pdf_backend::Rect& b : detection->rects) {
            if (a.intersects(b)) return true;
          }
        }
        // Without rectangles on either side, page and text alone decide; with them on one side
        // only, both matches count.
        return match.rects.isEmpty() && detection->rects.isEmpty();
      };
      if (found != detections.constEnd() && std::any_of(found->begin(), found->end(), overlaps)) continue;
    }
    out.append(match);
  }
  return out;
}

// With 5 redactions and one custom match repeating a detection, 5 - 1 gives 4. The floor of 0
// covers a total smaller than the number of repeats.
int redaction_count(const redactor::AuditResult& result) {
  const auto duplicates = result.matches.size() - counted_matches(result).size();
  return std::max(0, result.total_redactions - static_cast<int>(duplicates));
}

DetectedTypes detected_types(const QList<redactor::AuditResult>& results) {
  DetectedTypes types;
  for (const redactor::AuditResult& result : results) {
    for (const redactor::RedactionMatch& match : result.matches) {
      if (match.type_key.isEmpty()) continue;
      types.insert(textutil::casefold(match.matched_text.trimmed()), match.type_key);
    }
  }
  return types;
}

// A custom text without a type takes the one under which `types` lists the same text, so both are
// masked alike.
QString shown_text(const redactor::RedactionMatch& match, const DetectedTypes& types) {
  QString type = match.type_key;
  if (type.isEmpty() && match.label == CUSTOM_LABEL) {
    type = types.value(textutil::casefold(match.matched_text.trimmed()));
    if (type.isEmpty()) type = shape_type(match.matched_text);
  }
  return mask_text(type, match.matched_text);
}

QString masked_values(const QString& text) {
  // Card numbers first: an SSN's digits can sit inside a longer run.
  static const QRegularExpression card(QStringLiteral("(?<!\\d)\\d(?:[ -]?\\d){12,18}(?!\\d)"));
  static const QRegularExpression ssn(QStringLiteral("(?<!\\d)\\d{3}[- ]?\\d{2}[- ]?\\d{4}(?!\\d)"));
  QString out = text;
  for (const QRegularExpression* pattern : {&card, &ssn}) {
    QString next;
    qsizetype from = 0;
    for (auto it = pattern->globalMatch(out); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      const QString type = shape_type(m.captured());
      // `from` stays put here, so the rejected text is copied unchanged with the next piece or the
      // tail.
      if (type.isEmpty()) continue;
      next += out.mid(from, m.capturedStart() - from) + mask_text(type, m.captured());
      from = m.capturedEnd();
    }
    out = next + out.mid(from);
  }
  return out;
}

QStringList result_warnings(const redactor::AuditResult& result) {
  QStringList out;
  for (const QString& warning : result.warnings) out << masked_values(warning);
  if (!result.verification_failures.isEmpty()) {
    out << textutil::counted(result.verification_failures.size(), QStringLiteral("redacted text")) +
               QStringLiteral(" could still be found in the output. Do not share it before checking it.");
  }
  for (const QString& error : result.verification_errors) {
    out << QStringLiteral("The output could not be fully checked: ") + error;
  }
  return out;
}

}  // namespace gui
