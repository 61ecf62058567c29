#include "gui/native_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace gui {
namespace {

// The name test of the platform's path matching for the pattern "*.pdf".
bool is_pdf_name(const QString& name) {
#ifdef Q_OS_WIN
  return name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
#else
  return name.endsWith(QLatin1String(".pdf"));
#endif
}

QString join(const QString& base, const QString& name) {
  if (base.endsWith(QLatin1Char('/')) || base.endsWith(QDir::separator())) return base + name;
  return base + QLatin1Char('/') + name;
}

void walk(const QString& folder, QStringList& out) {
  // An unreadable folder lists nothing, which is how it is passed over.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
  for (const QFileInfo& entry : entries) {
    const QString path = join(folder, entry.fileName());
    if (is_pdf_name(entry.fileName())) out.append(path);
    if (entry.isDir() && !entry.isSymLink()) walk(path, out);
  }
}

// The next code point of `s` from `i`; a lone surrogate stands for itself.
char32_t next_code_point(const QString& s, qsizetype& i) {
  const QChar first = s.at(i++);
  if (first.isHighSurrogate() && i < s.size() && s.at(i).isLowSurrogate()) {
    return QChar::surrogateToUcs4(first, s.at(i++));
  }
  return first.unicode();
}

// Ordering by code point, not by UTF-16 unit: the two differ where a character outside the
// Basic Multilingual Plane meets one from U+E000 to U+FFFF.
bool code_point_less(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = next_code_point(a, i);
    const char32_t y = next_code_point(b, j);
    if (x != y) return x < y;
  }
  return i == a.size() && j < b.size();
}

}  // namespace

QStringList collect_pdfs(const QString& folder) {
  QStringList out;
  if (!QFileInfo(folder).isDir()) return out;
  walk(folder, out);
  for (QString& path : out) path = QDir::toNativeSeparators(path);
  std::sort(out.begin(), out.end(), code_point_less);
  return out;
}

}  // namespace gui
