/*
 * Swaps process-wide state for the life of an object and makes the input PDFs for detection tests.
 * A HelperChoice must exist before the helper process is started, since it sets the program to
 * launch, and its temporary folder holds the log that logged_requests() reads back. StderrCapture
 * works on the file descriptor, so it also catches output written past stdio.
 */
#include "detection_service_fixtures.h"

#include "support/processes.h"

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/pdf_builder.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace servicetest {

HelperChoice::HelperChoice() : previous_(gui::OCRSubprocess::helper_program()) {
  gui::OCRSubprocess::set_helper_program(
      gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});
}

HelperChoice::HelperChoice(const QStringList& options) : previous_(gui::OCRSubprocess::helper_program()) {
  QStringList arguments = options;
  // Added after the caller's options; the folder behind both paths is a member, so it already
  // exists here.
  arguments << QStringLiteral("--log=") + log_path() << QStringLiteral("--state=") + state_path();
  gui::OCRSubprocess::set_helper_program(gui::HelperProgram{QStringLiteral(SCRIPTED_HELPER), arguments});
}

HelperChoice::~HelperChoice() { gui::OCRSubprocess::set_helper_program(previous_); }

QList<QByteArray> HelperChoice::logged_requests() const {
  QFile log(log_path());
  if (!log.open(QIODevice::ReadOnly)) return {};
  QList<QByteArray> lines = log.readAll().split('\n');
  // Each logged line ends in a newline, so "a\nb\n" splits into "a", "b" and an empty piece.
  lines.removeAll(QByteArray());
  return lines;
}

StderrCapture::StderrCapture() {
  // Text still buffered belongs to the old target and must leave before the descriptor is
  // switched.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  const int fd = ::open(dir_.filePath(QStringLiteral("stderr")).toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

QByteArray StderrCapture::text() const {
  std::fflush(stderr);
  QFile file(dir_.filePath(QStringLiteral("stderr")));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  return testsupport::wait_until(done, std::chrono::milliseconds(timeout_ms));
}

// The sleep keeps an idle loop from using a full core; spin(0) handles no events.
void spin(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
}

// The numbers differ by page: page 0 gets 123-45-6789, page 2 gets 125-45-6789.
QString text_pdf(const QString& path, int pages) {
  testsupport::PdfBuilder b;
  for (int p = 0; p < pages; ++p) {
    const int page = b.add_page();
    b.add_text(page, 72, 720, QStringLiteral("SSN: %1-45-6789").arg(123 + p));
    b.add_text(page, 72, 700, QStringLiteral("Email: person%1@example.com").arg(p));
  }
  return b.save(path);
}

namespace {

// Rendered on first use and then shared by later calls, as running the converter is slow.
const QImage& scan_image() {
  static const QImage scan = ocrtest::pdftoppm_gray(
      ocrtest::text_pdf(QStringLiteral("Mr. John Smith SSN 123-45-6789"), 72, 650, 20), 150);
  return scan;
}

}  // namespace

QString scanned_pdf(const QString& path, int pages) {
  testsupport::PdfBuilder b;
  for (int p = 0; p < pages; ++p) {
    b.add_image(b.add_page(), QRectF(0, 0, 612, 792), scan_image().width(), scan_image().height(),
                ocrtest::rgb_bytes(scan_image()));
  }
  return b.save(path);
}

QString mixed_pdf(const QString& path) {
  testsupport::PdfBuilder b;
  b.add_text(b.add_page(), 72, 720, QStringLiteral("Email: someone@example.com"));
  b.add_image(b.add_page(), QRectF(0, 0, 612, 792), scan_image().width(), scan_image().height(),
              ocrtest::rgb_bytes(scan_image()));
  return b.save(path);
}

}  // namespace servicetest
