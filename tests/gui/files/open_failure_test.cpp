// Why a file cannot be opened, as the window says it: a password-protected file, a file that
// is not a PDF, a damaged PDF and a missing file are told apart, without naming anything the
// window does not have.

#include "gui/files/open_failure.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "pdf_backend/backend.h"
#include "support/pdf_builder.h"

namespace {

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return file.fileName();
}

// The failure of opening `path`, which must fail.
std::exception_ptr failure_for(const QString& path) {
  try {
    pdf_backend::Document::open(path).close();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

QString reason_for(const QString& path) {
  try {
    pdf_backend::Document::open(path).close();
  } catch (...) {
    return gui::open_failure_text(path, std::current_exception());
  }
  return QStringLiteral("<opened>");
}

TEST(OpenFailure, EachKindOfUnreadableFileHasItsOwnWords) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  testsupport::PdfBuilder locked;
  locked.add_text(locked.add_page(), 72, 700, QStringLiteral("Secret"));
  const QString encrypted = locked.save(dir.filePath(QStringLiteral("locked.pdf")),
                                        testsupport::PdfBuilder::Encryption::UserPassword);
  const QString text = write(dir, QStringLiteral("notes.pdf"), "Dear John,\nthis is a letter, not a PDF.\n");
  const QString damaged = write(dir, QStringLiteral("torn.pdf"), "%PDF-1.7\nthis is no PDF at all\n");

  EXPECT_EQ(reason_for(encrypted), QStringLiteral("locked.pdf is password-protected; Sorvanix cannot open it."));
  EXPECT_EQ(reason_for(text), QStringLiteral("notes.pdf is not a PDF file."));
  const QString torn = reason_for(damaged);
  EXPECT_TRUE(torn.startsWith(QStringLiteral("torn.pdf is a damaged PDF and cannot be opened ("))) << torn.toStdString();
  EXPECT_FALSE(torn.contains(dir.path())) << torn.toStdString();
  // The library's own wording of the damage stays in the debug log.
  EXPECT_EQ(torn, QStringLiteral("torn.pdf is a damaged PDF and cannot be opened (the part that says where its "
                                 "contents begin (its trailer) cannot be found)."));
  EXPECT_EQ(gui::redaction_failure_text(damaged, failure_for(damaged)),
            QStringLiteral("torn.pdf is damaged: the part that says where its contents begin (its trailer) cannot be "
                           "found; it was not redacted."));
  EXPECT_EQ(reason_for(dir.filePath(QStringLiteral("gone.pdf"))), QStringLiteral("gone.pdf no longer exists."));

  // A failure that is not about opening keeps its own message.
  EXPECT_EQ(gui::open_failure_text(text, std::make_exception_ptr(std::runtime_error("disk full"))),
            QStringLiteral("disk full"));
}

}  // namespace
