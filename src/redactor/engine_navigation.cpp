// Page labels and destination names of the engine's runs: texts a viewer shows or links
// use outside the pages.

#include "redactor/engine.h"

#include <QLoggingCategory>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace redactor {

QStringList RedactionEngine::redact_navigation_texts(pdf_backend::Document& doc, const PageStep& step) const {
  const sablepage::NavigationTexts texts = doc.navigation_texts();
  QStringList warnings;
  if (!texts.complete) {
    warnings.append(QStringLiteral(
        "Page labels or named destinations could not all be read; values they hold may remain in the output."));
  }
  if (texts.label_prefixes.isEmpty() && texts.destination_names.isEmpty()) return warnings;

  const PageContext context{QString(), {}, false, nullptr, config_.enabled_types, config_};
  const PatternTable patterns = build_active_patterns(context);
  QStringList needles;
  for (const QString& manual : step.manual_texts) {
    if (!step.blocked_normalized.isEmpty() && text_in_blocklist_exact(manual, step.blocked_normalized)) continue;
    const QString needle = normalize_for_presence(manual);
    if (!needle.isEmpty()) needles.append(needle);
  }
  auto found_in = [&](const QString& text) {
    for (const auto& [label, pattern] : patterns) {
      for (const textutil::Regex::Match& m : pattern.find_all(text)) {
        const QString value = matched_value(m);
        if (step.blocked_normalized.isEmpty() || !text_matches_blocklist(value, step.blocked_normalized)) return true;
      }
    }
    const QString normalized = normalize_for_presence(text);
    return std::any_of(needles.cbegin(), needles.cend(), [&](const QString& n) { return normalized.contains(n); });
  };
  // Destination names join their words with "_" as often as with "-" or ".".
  auto holds_value = [&](const QString& text) {
    return found_in(text) ||
           (text.contains(QLatin1Char('_')) && found_in(QString(text).replace(QLatin1Char('_'), QLatin1Char(' '))));
  };

  QStringList prefixes;
  for (const QString& prefix : texts.label_prefixes) {
    if (holds_value(prefix)) prefixes.append(prefix);
  }
  QStringList names;
  for (const QString& name : texts.destination_names) {
    if (holds_value(name)) names.append(name);
  }
  if (!prefixes.isEmpty()) {
    const int removed = doc.remove_page_label_prefixes(prefixes);
    qCInfo(lcEngine).noquote()
        << QStringLiteral("Removed the prefix of %1 page label(s) that held a value").arg(removed);
  }
  if (!names.isEmpty() && texts.complete) {
    const int renamed = doc.rename_destinations(names);
    qCInfo(lcEngine).noquote() << QStringLiteral("Renamed %1 destination(s) whose name held a value").arg(renamed);
  }
  return warnings;
}

}  // namespace redactor
