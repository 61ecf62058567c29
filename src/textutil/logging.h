#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

// Logging shared by every process of the program.
//
// Each module declares its own category, named by its module path ("redactor.engine"),
// with Q_LOGGING_CATEGORY in its .cpp file. install_logging() routes every message to
// standard error as "name LEVEL: message" and sets the process-wide level to WARNING.
namespace textutil {

enum class LogLevel { Debug, Info, Warning, Error };

// Installs the message handler and the process-wide level. Safe to call more than once.
void install_logging(LogLevel level = LogLevel::Warning);

// Lowers (or raises) the level of the categories whose name starts with `prefix`.
void set_category_level(const QString& prefix, LogLevel level);

// The line that the handler writes for one message, without the line end.
QString format_log_line(QtMsgType type, const char* category, const QString& message);

// The message of `error` for a log line or a status text: what() of a std::exception, or
// `unknown` for anything else that was thrown and for no exception at all.
QString describe_exception(const std::exception_ptr& error, const QString& unknown);

}  // namespace textutil
