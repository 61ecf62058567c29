#pragma once

// Fixtures of the detection client, provider and background-scan tests: the helper program
// chosen for the test (the real one, or the scripted stand-in with its options), waiting on
// the event loop, and small PDFs.

#include "gui/detection/ocr_subprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace servicetest {

// Sets the helper program for the life of the object.
class HelperChoice {
 public:
  // The real helper: the built program with --ocr-helper.
  HelperChoice();
  // The scripted stand-in with `options`; it logs the requests it reads to log_path().
  explicit HelperChoice(const QStringList& options);
  ~HelperChoice();

  QString log_path() const { return dir_.filePath(QStringLiteral("requests.log")); }
  QString state_path() const { return dir_.filePath(QStringLiteral("state")); }
  // The request lines the scripted helper has read so far.
  QList<QByteArray> logged_requests() const;

 private:
  QTemporaryDir dir_;
  std::optional<gui::HelperProgram> previous_;
};

// Sends this process's standard error to a file for the life of the object.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  QByteArray text() const;

 private:
  QTemporaryDir dir_;
  int saved_ = -1;
};

// Runs the event loop until `done` answers true or `timeout_ms` passes; the answer.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 60'000);
// Runs the event loop for `ms`.
void spin(int ms);

// Text PDFs: `pages` pages, each with an SSN and an e-mail address.
QString text_pdf(const QString& path, int pages);
// A scan (an image-only page) of a line with a name and an SSN, `pages` times.
QString scanned_pdf(const QString& path, int pages);
// A text page first, then a scanned page.
QString mixed_pdf(const QString& path);

}  // namespace servicetest
