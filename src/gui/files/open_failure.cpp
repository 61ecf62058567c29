#include "gui/files/open_failure.h"

#include <QFile>
#include <QFileInfo>

#include "sablepage/_core/errors.h"
#include "sablepage/_core/failure_text.h"

namespace gui {

bool looks_like_pdf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  return file.read(1024).contains("%PDF-");
}

namespace {

struct Cause {
  bool encrypted = false;
  bool opening = false;   // the library could not open or parse the file
  QString reason;         // why, in plain words
};

void walk(const std::exception& e, Cause& cause) {
  if (dynamic_cast<const sablepage::EncryptionError*>(&e) != nullptr) cause.encrypted = true;
  if (dynamic_cast<const sablepage::DocumentOpenError*>(&e) != nullptr && !cause.opening) {
    cause.opening = true;
    cause.reason = sablepage::plain_reason(e);
  }
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& nested) {
    walk(nested, cause);
  } catch (...) {
  }
}


// The message for `failure`; `damaged` words the case of a damaged PDF from its name and
// the reason.
template <typename Damaged>
QString failure_text(const QString& path, const std::exception_ptr& failure, Damaged&& damaged) {
  Cause cause;
  QString outer;
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    outer = sablepage::plain_reason(e);
    walk(e, cause);
  } catch (...) {
    outer = QStringLiteral("unexpected failure");
  }
  const QString name = QFileInfo(path).fileName();
  if (cause.encrypted) return name + QStringLiteral(" is password-protected; Sorvanix cannot open it.");
  if (!cause.opening) return outer;
  if (!QFileInfo(path).isFile()) return name + QStringLiteral(" no longer exists.");
  if (!looks_like_pdf(path)) return name + QStringLiteral(" is not a PDF file.");
  // A reason of the library's own wording may start with the path; the window names the file already.
  QString reason = cause.reason;
  if (reason.startsWith(path + QStringLiteral(": "))) reason = reason.mid(path.size() + 2);
  return damaged(name, reason);
}

}  // namespace

QString open_failure_text(const QString& path, const std::exception_ptr& failure) {
  return failure_text(path, failure, [](const QString& name, const QString& reason) {
    return name + QStringLiteral(" is a damaged PDF and cannot be opened (") + reason + QStringLiteral(").");
  });
}

QString redaction_failure_text(const QString& path, const std::exception_ptr& failure) {
  return failure_text(path, failure, [](const QString& name, const QString& reason) {
    return name + QStringLiteral(" is damaged: ") + reason + QStringLiteral("; it was not redacted.");
  });
}

}  // namespace gui
