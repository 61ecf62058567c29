#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace sablepage {

// Root of the failures that the library reports as its own. A handler for
// SablepageError receives every subclass. Where a failure of qpdf or of the file
// system is turned into one of these, the original is attached with
// std::throw_with_nested and can be reached with std::rethrow_if_nested.
class SablepageError : public std::runtime_error {
 public:
  explicit SablepageError(const std::string& message) : std::runtime_error(message) {}
  explicit SablepageError(const QString& message) : std::runtime_error(message.toStdString()) {}
  explicit SablepageError(const char* message) : std::runtime_error(message) {}
};

// The file is missing or cannot be opened or parsed as a PDF.
class DocumentOpenError : public SablepageError {
 public:
  using SablepageError::SablepageError;
};

// The document's password is missing or wrong.
class EncryptionError : public SablepageError {
 public:
  using SablepageError::SablepageError;
};

// The output PDF cannot be written.
class SaveError : public SablepageError {
 public:
  using SablepageError::SablepageError;
};

// The OCR program is missing, or recognition failed.
class OCRError : public SablepageError {
 public:
  using SablepageError::SablepageError;
};

// A failed text search. Public for callers; no operation raises it.
class TextSearchError : public SablepageError {
 public:
  using SablepageError::SablepageError;
};

}  // namespace sablepage
