#pragma once

// Fixtures of the redaction worker's tests: a batch run whose signals are received queued on
// the test's thread, and small facts about files on disk.

#include "gui/batch/worker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <tuple>
#include <utility>

namespace workertest {

// `rect` of the unrotated page where the page as displayed shows it.
pdf_backend::Rect shown_on_page(const pdf_backend::Page& page, const pdf_backend::Rect& rect);

// The defaults of the program, with page OCR in this process (no pool of workers).
redactor::RedactionConfig config();

// What a batch reported, in the order the test's thread received it.
struct BatchLog {
  QStringList events;  // "progress 0/3", "pages a.pdf 1/2", "done a.pdf", "error a.pdf", "all_done"
  QList<std::tuple<QString, QString, redactor::AuditResult>> done;  // input, output, result
  QList<std::pair<QString, QString>> errors;                        // input, message
  QList<std::tuple<QString, int, int, double>> pages;               // page_progress as received
  QStringList checks;                                               // "a_redacted.pdf 1/2": check_progress
  int all_done = 0;
};

// Starts `worker`, receives its signals through the event loop of this thread until all_done,
// then waits for the thread to end. A batch that never ends is left to the test runner's
// time limit: a loaded machine can make OCR many times slower.
BatchLog run_batch(gui::RedactionWorker& worker);

// The SHA-256 of a file, in hex.
QByteArray sha256(const QString& path);

// A test-name part made of `text`: letters and digits kept, every other run made one "_".
std::string test_name(const char* text);

// The names in a folder, hidden ones included, sorted.
QStringList entries(const QString& folder);

}  // namespace workertest
