#pragma once

#include <QString>

#include <stdexcept>

namespace redactor {

// A configuration file that cannot be read or holds a value the program cannot use. The
// message names the file or the offending key.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A file of this package (audit log, trace) that cannot be written. The message names the
// path and the reason the file system gave.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace redactor
