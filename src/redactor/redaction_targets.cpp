#include "redactor/redaction_targets.h"

#include "textutil/text.h"

namespace redactor {

QString target_key(const QString& text) { return textutil::casefold(textutil::split(text).join(QLatin1Char(' '))); }

QSet<QString> target_keys(const QStringList& texts) {
  QSet<QString> keys;
  for (const QString& text : texts) {
    if (QString key = target_key(text); !key.isEmpty()) keys.insert(std::move(key));
  }
  return keys;
}

QStringList redaction_targets(const QStringList& candidates, const QStringList& blocklist) {
  QSet<QString> seen = target_keys(blocklist);  // an excluded key counts as met already
  QStringList out;
  for (const QString& raw : candidates) {
    const QString text = textutil::strip(raw);
    QString key = target_key(text);
    if (key.isEmpty() || seen.contains(key)) continue;
    seen.insert(std::move(key));
    out.append(text);
  }
  return out;
}

}  // namespace redactor
