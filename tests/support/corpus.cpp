/*
 * Locates corpus files, places them in a temporary folder by copy or link, and runs command-line
 * tools on PDFs. The word lookup goes through run_tool and reads the markup from its output.
 * Failures come back as empty paths, empty output or nullopt, so callers have to check.
 */
#include "support/corpus.h"

#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace testsupport {

QString corpus_path(const QString& relative) {
  QString base = qEnvironmentVariable("SORVANIX_CORPUS_DIR");
  // A variable that is set but empty counts as unset, so the folder compiled in is used.
  if (base.isEmpty()) base = QStringLiteral(SORVANIX_CORPUS_DIR);
  return QDir(base).absoluteFilePath(relative);
}

QString copy_into(const QTemporaryDir& dir, const QString& source) {
  const QString target = dir.filePath(QFileInfo(source).fileName());
  // QFile::copy refuses to overwrite, so an earlier copy of the same name has to go first.
  QFile::remove(target);
  if (!QFile::copy(source, target)) return {};
  // The copy takes over the source's permissions; without this, a read-only corpus file would give
  // a copy that a test cannot write.
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
  return target;
}

QString link_into(const QTemporaryDir& dir, const QString& source, const QString& name) {
  const QString link = dir.filePath(name);
  QFile::remove(link);
  return QFile::link(source, link) ? link : QString();
}

QByteArray run_tool(const QString& program, const QStringList& args, int* exit_code) {
  QProcess process;
  // One OpenMP thread for the OCR program, as the program's own runs beside other work:
  // the time limit counts processor time, which threads that wait for each other on a busy
  // machine use up without progress.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (!environment.contains(QStringLiteral("OMP_THREAD_LIMIT"))) environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
  process.start(program, args);
  if (!process.waitForStarted(-1) || !wait_for_end(process, std::chrono::minutes(2))) {
    if (exit_code) *exit_code = -1;
    return {};
  }
  // A crash also reports -1, but unlike the failure above it still returns the output written so
  // far.
  if (exit_code) *exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return process.readAllStandardOutput();
}

std::optional<QRectF> pdftotext_word_box(const QString& pdf, const QString& text, int page) {
  const QString html = QString::fromUtf8(run_tool(
      QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                    QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")}));
  const QRegularExpression word(QStringLiteral(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
  for (auto it = word.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    // The comparison is with the word as the markup writes it, so a text containing & matches only
    // in its escaped form.
    if (!m.captured(5).contains(text)) continue;
    const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
    return QRectF(QPointF(x0, y0), QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
  }
  return std::nullopt;
}

}  // namespace testsupport
