#include "gui/files/open_failure.h"

#include <QFile>
#include <QFileInfo>

#include "sablepage/_core/errors.h"

namespace gui {
namespace {

struct Cause {
  bool encrypted = false;
  bool opening = false;   // the library could not open or parse the file
  QString innermost;      // the message of the deepest nested failure
};

void walk(const std::exception& e, Cause& cause) {
  if (dynamic_cast<const sablepage::EncryptionError*>(&e) != nullptr) cause.encrypted = true;
  if (dynamic_cast<const sablepage::DocumentOpenError*>(&e) != nullptr) cause.opening = true;
  cause.innermost = QString::fromUtf8(e.what());
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& nested) {
    walk(nested, cause);
  } catch (...) {
  }
}

}  // namespace

bool looks_like_pdf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  return file.read(1024).contains("%PDF-");
}

QString open_failure_text(const QString& path, const std::exception_ptr& failure) {
  Cause cause;
  QString outer;
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    outer = QString::fromUtf8(e.what());
    walk(e, cause);
  } catch (...) {
    outer = QStringLiteral("unexpected failure");
  }
  const QString name = QFileInfo(path).fileName();
  if (cause.encrypted) return name + QStringLiteral(" is password-protected; Sorvanix cannot open it.");
  if (!cause.opening) return outer;
  if (!QFileInfo(path).isFile()) return name + QStringLiteral(" no longer exists.");
  if (!looks_like_pdf(path)) return name + QStringLiteral(" is not a PDF file.");
  // The library's reasons start with the path; the window names the file already.
  QString reason = cause.innermost;
  if (reason.startsWith(path + QStringLiteral(": "))) reason = reason.mid(path.size() + 2);
  return name + QStringLiteral(" is a damaged PDF and cannot be opened (") + reason + QStringLiteral(").");
}

}  // namespace gui
