/*
 * Turns log levels into Qt filter rules and writes the messages that pass them to standard error.
 * Both setters change the shared level or rule list under RULES_MUTEX, then rebuild the complete
 * rule text, because setFilterRules() replaces what was set before.
 */
#include "textutil/logging.h"

#include <QMutex>
#include <QStringList>
#include <cstdio>

namespace textutil {
namespace {

QMutex RULES_MUTEX;
QStringList EXTRA_RULES;  // guarded by RULES_MUTEX

const char* level_name(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARNING";
    case QtCriticalMsg:
    case QtFatalMsg: return "ERROR";
  }
  return "ERROR";
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The line end joins the text before the single fwrite, so lines from different threads do not
  // mix.
  const QByteArray line = format_log_line(type, context.category, message).toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

// Info, for example, gives debug=false, info=true and warning=true; critical stays on even at
// Error.
QString rules_for(const QString& pattern, LogLevel level) {
  const bool debug = level <= LogLevel::Debug;
  const bool info = level <= LogLevel::Info;
  const bool warning = level <= LogLevel::Warning;
  const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
  return QStringLiteral("%1.debug=%2\n%1.info=%3\n%1.warning=%4\n%1.critical=true")
      .arg(pattern, flag(debug), flag(info), flag(warning));
}

LogLevel BASE_LEVEL = LogLevel::Warning;  // guarded by RULES_MUTEX

// The caller must hold RULES_MUTEX. Qt lets the last matching rule win, so the base "*" rules come
// first and category rules override them.
void apply_rules() {
  QString rules = rules_for(QStringLiteral("*"), BASE_LEVEL);
  for (const QString& extra : EXTRA_RULES) rules += QLatin1Char('\n') + extra;
  QLoggingCategory::setFilterRules(rules);
}

}  // namespace

QString format_log_line(QtMsgType type, const char* category, const QString& message) {
  const QString name = (category && *category) ? QString::fromUtf8(category) : QStringLiteral("root");
  return name + QLatin1Char(' ') + QLatin1String(level_name(type)) + QStringLiteral(": ") + message;
}

void install_logging(LogLevel level) {
  qInstallMessageHandler(handler);
  QMutexLocker lock(&RULES_MUTEX);
  BASE_LEVEL = level;
  apply_rules();
}

void set_category_level(const QString& prefix, LogLevel level) {
  QMutexLocker lock(&RULES_MUTEX);
  // Rules are only appended: setting a prefix again adds a later entry that wins, and a later
  // install_logging() keeps them all.
  EXTRA_RULES << rules_for(prefix + QLatin1Char('*'), level);
  apply_rules();
}

QString describe_exception(const std::exception_ptr& error, const QString& unknown) {
  if (!error) return unknown;
  // An exception_ptr cannot be inspected directly, so it is rethrown here to reach what().
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return unknown;
  }
}

}  // namespace textutil
