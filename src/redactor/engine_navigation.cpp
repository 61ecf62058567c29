// Page labels and destination names of the engine's runs: texts a viewer shows or links
// use outside the pages.

#include "redactor/engine.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace redactor {

QStringList RedactionEngine::redact_navigation_texts(pdf_backend::Document& doc, const PageStep& step,
                                                     const QList<RedactionMatch>& found) const {
  const sablepage::NavigationTexts texts = doc.navigation_texts();
  QStringList warnings;
  if (!texts.complete) {
    warnings.append(QStringLiteral(
        "Page labels or named destinations could not all be read; values they hold may remain in the output."));
  }

  // The texts looked for: the "Also Redact" texts and every value found on a page, each
  // once, normalised, without those on the "Don't Redact" list. A run finds thousands of
  // values: they are normalised only once a store holds a text to look in.
  std::optional<QStringList> needles;
  auto looked_for = [&]() -> const QStringList& {
    if (needles) return *needles;
    needles.emplace();
    QSet<QString> seen;
    auto add = [&](const QString& text) {
      if (seen.contains(text)) return;
      seen.insert(text);
      if (!step.blocked_normalized.isEmpty() && text_in_blocklist_exact(text, step.blocked_normalized)) return;
      const QString needle = normalize_for_presence(text);
      if (!needle.isEmpty()) needles->append(needle);
    };
    for (const QString& text : step.manual_texts) add(text);
    for (const RedactionMatch& m : found) add(m.matched_text);
    return *needles;
  };

  const PageContext context{QString(), {}, false, nullptr, config_.enabled_types, config_};
  const PatternTable patterns = build_active_patterns(context);
  // A pattern's match counts unless the "Don't Redact" list covers the value it stands for.
  auto pattern_finds = [&](const QString& text) {
    for (const auto& [label, pattern] : patterns) {
      for (const textutil::Regex::Match& m : pattern.find_all(text)) {
        const QString value = matched_value(m);
        if (step.blocked_normalized.isEmpty() || !text_matches_blocklist(value, step.blocked_normalized)) return true;
      }
    }
    return false;
  };
  // Destination names join their words with "_" as often as with "-" or ".".
  auto patterns_find = [&](const QString& text) {
    return pattern_finds(text) || (text.contains(QLatin1Char('_')) &&
                                   pattern_finds(QString(text).replace(QLatin1Char('_'), QLatin1Char(' '))));
  };
  // The texts holding a value, in order. The "Also Redact" texts of a batch can number in
  // the thousands, as can the names of a long document: each text is looked for in all the
  // names joined first, and name by name only where that finds it.
  auto holding_values = [&](const QStringList& candidates) {
    if (candidates.isEmpty()) return QStringList();
    QList<QString> normalized;
    normalized.reserve(candidates.size());
    for (const QString& text : candidates) normalized.append(normalize_for_presence(text));
    // No normalised text holds a line break, so none is found across two names.
    const QString joined = normalized.join(QLatin1Char('\n'));
    QList<bool> holds(candidates.size(), false);
    for (const QString& needle : looked_for()) {
      if (!joined.contains(needle)) continue;
      for (qsizetype i = 0; i < candidates.size(); ++i) holds[i] = holds[i] || normalized[i].contains(needle);
    }
    QStringList out;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      if (holds[i] || patterns_find(candidates[i])) out.append(candidates[i]);
    }
    return out;
  };

  const QStringList prefixes = holding_values(texts.label_prefixes);
  const QStringList names = holding_values(texts.destination_names);
  if (!prefixes.isEmpty()) {
    const int removed = doc.remove_page_label_prefixes(prefixes);
    qCInfo(lcEngine).noquote()
        << QStringLiteral("Removed the prefix of %1 page label(s) that held a value").arg(removed);
  }
  if (!names.isEmpty() && texts.complete) {
    const int renamed = doc.rename_destinations(names);
    qCInfo(lcEngine).noquote() << QStringLiteral("Renamed %1 destination(s) whose name held a value").arg(renamed);
  }

  // Read after the destinations are renamed: an action leading to a renamed one holds no
  // value any more.
  const sablepage::StoredNames stored = doc.stored_names();
  if (!stored.complete) {
    warnings.append(QStringLiteral(
        "Names the document keeps for its own use (scripts, templates, attachments, the tags that describe its "
        "pages) could not all be read; values they hold may remain in the output."));
  }
  const QStringList holding = holding_values(stored.texts);
  if (!holding.isEmpty()) {
    const int removed = doc.remove_stored_names(holding);
    qCInfo(lcEngine).noquote() << QStringLiteral("Removed %1 stored name(s) or tag text(s) that held a value").arg(removed);
  }
  return warnings;
}

}  // namespace redactor
