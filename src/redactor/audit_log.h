#pragma once

#include "pdf_backend/geometry.h"
#include "redactor/ordered_table.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>

// The records that carry redaction results through the program, and the audit log file.
namespace redactor {

// The two reserved labels of a RedactionMatch: a text of the user's "Also Redact" list (one
// record per located rectangle), and a rectangle the user drew (text "[rectangle]", the
// rectangle in displayed coordinates).
inline const QString CUSTOM_LABEL = QStringLiteral("_custom");
inline const QString RECT_LABEL = QStringLiteral("_rect");

// One redaction target on one page, labelled by its PII type or by a reserved label.
struct RedactionMatch {
  QString label;         // display label of the PII type, or a reserved label
  QString matched_text;  // the text that is redacted
  int page = 0;          // 0-based
  QList<pdf_backend::Rect> rects;
  QString type_key{};                         // the PII type key; empty for reserved labels
  QString origin = QStringLiteral("text");    // "text", "image" or "annotation"
  // For origin "annotation": the annotation's object number, or for one written into the
  // page's /Annots directly, pdf_backend::annotation_ref_of_position() of its place there.
  int annot_xref = 0;

  friend bool operator==(const RedactionMatch&, const RedactionMatch&) = default;
};

// One detected value as it travels from the engine to the window: the PII type key that
// decides its category, colour and chip shape ("" for a match of no type, such as a reserved
// label), the label it is shown with, and the matched text.
struct DetectedMatch {
  QString key;
  QString label;
  QString text;

  friend bool operator==(const DetectedMatch&, const DetectedMatch&) = default;
};
using DetectedMatches = QList<DetectedMatch>;

// The current moment in UTC as "2025-03-07T09:05:03.041200+00:00"; the fraction is left out
// when the microseconds are exactly zero.
QString utc_timestamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// The record of one redacted file.
struct AuditResult {
  QString input_file{};
  QString output_file{};
  int total_redactions = 0;        // matches, plus the drawn rectangles the worker applied
  OrderedTable<int> by_type{};     // detector matches per label, in first-counted order
  QList<int> pages_affected{};     // 0-based, each page once, in processing order
  QString timestamp = utc_timestamp();
  QStringList warnings{};
  QList<RedactionMatch> matches{};
  QStringList verification_failures{};  // targets still found in the written output
  QStringList verification_errors{};    // verification steps that failed
  // Images that redaction replaced whole by a solid image because their pixels could not
  // be edited: images that cannot be decoded, and the images of a Form XObject whose content
  // cannot be read, lying under a redaction box.
  int images_blanked = 0;

  // The record as it appears in the audit log: "timestamp", "input_file", "output_file",
  // "total_redactions", "by_type", "pages_affected", "images_blanked", "warnings",
  // "verification_failures", "verification_errors", "matches"; each match with "label",
  // "matched_text", "page" and "rects" only (rectangles as [x0, y0, x1, y1]).
  nlohmann::ordered_json to_dict() const;

  friend bool operator==(const AuditResult&, const AuditResult&) = default;
};

// Collects the results of a batch and writes them as one JSON file.
class AuditLogger {
 public:
  // Appends `result` as it is.
  void record(const AuditResult& result);
  const QList<AuditResult>& records() const { return records_; }

  // Writes {"redaction_audit": [...], "total_files": n, "total_redactions": sum} as
  // two-space-indented ASCII JSON (non-ASCII as \u escapes) with the platform's line ends.
  // The file is written to a temporary file beside `path` and renamed over it, so a failure
  // never leaves a partial log behind, and it is readable by its owner only: the log holds
  // the redacted texts. Throws FileError naming the path when it cannot be written.
  void save(const QString& path) const;

  // The plain-text summary of one result; print_summary writes it to standard output.
  static QString summary_text(const AuditResult& result);
  static void print_summary(const AuditResult& result);

 private:
  QList<AuditResult> records_;
};

}  // namespace redactor
