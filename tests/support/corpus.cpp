#include "support/corpus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace testsupport {

QString corpus_path(const QString& relative) {
  QString base = qEnvironmentVariable("SORVANIX_CORPUS_DIR");
  if (base.isEmpty()) base = QStringLiteral(SORVANIX_CORPUS_DIR);
  return QDir(base).absoluteFilePath(relative);
}

QString copy_into(const QTemporaryDir& dir, const QString& source) {
  const QString target = dir.filePath(QFileInfo(source).fileName());
  QFile::remove(target);
  if (!QFile::copy(source, target)) return {};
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
  process.start(program, args);
  if (!process.waitForStarted() || !process.waitForFinished(120000)) {
    if (exit_code) *exit_code = -1;
    return {};
  }
  if (exit_code) *exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return process.readAllStandardOutput();
}

}  // namespace testsupport
