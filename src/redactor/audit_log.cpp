/*
 * Turns redaction results into a JSON audit log for a whole batch and a plain-text summary of a
 * single result. AuditLogger::record gathers results in memory; save converts them through
 * AuditResult::to_dict, adds the totals and replaces the target file in one step. The summary
 * functions are static and take their result directly, so they need no recorded data. Strings pass
 * from Qt to the JSON library as UTF-8, and the JSON keys appear in the order in which the code
 * assigns them.
 */
#include "redactor/audit_log.h"

#include "redactor/errors.h"

#include <QDateTime>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <set>

namespace redactor {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& s) { return s.toStdString(); }

Json string_list(const QStringList& list) {
  Json out = Json::array();
  for (const QString& s : list) out.push_back(utf8(s));
  return out;
}

}  // namespace

QString utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(when.time_since_epoch()).count();
  auto secs = us / 1000000;
  auto frac = us % 1000000;
  // Division truncates toward zero, so a moment before 1970 leaves a negative remainder. Borrowing
  // a second keeps the fraction positive: -1 microsecond becomes second -1 with fraction 999999,
  // written as 1969-12-31T23:59:59.999999+00:00.
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  QString text = QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (frac != 0) text += u'.' + QStringLiteral("%1").arg(frac, 6, 10, QLatin1Char('0'));
  return text + QStringLiteral("+00:00");
}

Json AuditResult::to_dict() const {
  Json by_type_json = Json::object();
  for (const auto& [label, count] : by_type) by_type_json[utf8(label)] = count;
  Json matches_json = Json::array();
  for (const RedactionMatch& m : matches) {
    Json rects = Json::array();
    for (const pdf_backend::Rect& r : m.rects) rects.push_back(Json::array({r.x0(), r.y0(), r.x1(), r.y1()}));
    Json entry = Json::object();
    entry["label"] = utf8(m.label);
    entry["matched_text"] = utf8(m.matched_text);
    entry["page"] = m.page;
    entry["rects"] = std::move(rects);
    matches_json.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["timestamp"] = utf8(timestamp);
  out["input_file"] = utf8(input_file);
  out["output_file"] = utf8(output_file);
  out["total_redactions"] = total_redactions;
  out["by_type"] = std::move(by_type_json);
  // Page numbers stay 0-based in the log, as does each match's "page"; summary_text adds one for
  // display.
  out["pages_affected"] = Json(std::vector<int>(pages_affected.begin(), pages_affected.end()));
  out["images_blanked"] = images_blanked;
  out["warnings"] = string_list(warnings);
  out["verification_failures"] = string_list(verification_failures);
  out["verification_errors"] = string_list(verification_errors);
  out["matches"] = std::move(matches_json);
  return out;
}

void AuditLogger::record(const AuditResult& result) { records_.append(result); }

void AuditLogger::save(const QString& path) const {
  Json audit = Json::array();
  long long total = 0;
  for (const AuditResult& r : records_) {
    audit.push_back(r.to_dict());
    total += r.total_redactions;
  }
  Json doc = Json::object();
  doc["redaction_audit"] = std::move(audit);
  doc["total_files"] = records_.size();
  doc["total_redactions"] = total;
  // Invalid UTF-8 becomes U+FFFD here, where the library's default handler would throw and lose
  // the whole log.
  const std::string text = doc.dump(2, ' ', true, Json::error_handler_t::replace);

  QSaveFile file(path);
  const auto fail = [&](const QString& reason) {
    throw FileError(QStringLiteral("Cannot write audit log '%1': %2").arg(path, reason));
  };
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) fail(file.errorString());
  // The permissions are narrowed before the first byte is written, so the redacted texts do not
  // pass through a file with wider access.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) fail(file.errorString());
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    fail(file.errorString());
  }
  // Until this succeeds, an existing log at the path is untouched. An earlier throw destroys the
  // QSaveFile uncommitted, which discards its temporary file.
  if (!file.commit()) fail(file.errorString());
}

QString AuditLogger::summary_text(const AuditResult& result) {
  const QString rule(60, u'=');
  QStringList lines{QString(), rule};
  lines << QStringLiteral("File:        ") + result.input_file;
  lines << QStringLiteral("Output:      ") + result.output_file;
  lines << QStringLiteral("Redactions:  ") + QString::number(result.total_redactions);
  if (!result.by_type.empty()) {
    lines << QStringLiteral("By type:");
    QList<std::pair<QString, int>> sorted(result.by_type.begin(), result.by_type.end());
    // QString's operator< compares code units, so capitals come before small letters: "PTIN" is
    // listed before "Passport Number".
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [label, count] : sorted) {
      // Padding does not truncate. "Alien Registration Number" fills all 25 columns, so the extra
      // space is what separates it from its count.
      lines << QStringLiteral("  ") + label.leftJustified(25) + u' ' + QString::number(count);
    }
  }
  if (!result.pages_affected.isEmpty()) {
    // The set sorts the pages and drops repeats: 4, 0, 2 is shown as "1, 3, 5".
    const std::set<int> pages(result.pages_affected.begin(), result.pages_affected.end());
    QStringList numbers;
    for (int p : pages) numbers << QString::number(p + 1);
    lines << QStringLiteral("Pages:       ") + numbers.join(QStringLiteral(", "));
  }
  if (result.images_blanked > 0) {
    lines << QStringLiteral("Blanked:     %1 image(s) that could not be edited").arg(result.images_blanked);
  }
  if (!result.warnings.isEmpty()) {
    lines << QStringLiteral("Warnings:");
    for (const QString& w : result.warnings) lines << QStringLiteral("  ! ") + w;
  }
  lines << rule;
  return lines.join(u'\n') + u'\n';
}

void AuditLogger::print_summary(const AuditResult& result) {
  const QByteArray text = summary_text(result).toUtf8();
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
  std::fflush(stdout);
}

}  // namespace redactor
