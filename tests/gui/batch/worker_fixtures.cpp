/*
 * Runs a redaction worker on its own thread while the calling thread gathers what it signals into
 * one log, and supplies the small page, hash and naming helpers used around such runs. The log has
 * no lock: the handlers that fill it run on the thread that spins the event loop, one after
 * another. Queued delivery needs an application object, hence the test environment registered
 * here.
 */
#include "worker_fixtures.h"

#include "support/application.h"
#include "redactor/config.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cctype>

namespace {

// GoogleTest owns the environment once it is added, so it is not deleted here. The constant exists
// to make the registration happen during static initialisation, before the tests run.
const auto* const APP = ::testing::AddGlobalTestEnvironment(new testsupport_gui::Application<QCoreApplication>);

}  // namespace

namespace workertest {

pdf_backend::Rect shown_on_page(const pdf_backend::Page& page, const pdf_backend::Rect& rect) {
  // The derotation matrix leads from the displayed page to the unrotated one, so its inverse is
  // applied to go the other way.
  return rect * ~page.derotation_matrix();
}

redactor::RedactionConfig config() {
  redactor::RedactionConfig config = redactor::load_config_from(QString(), QString());
  config.ocr_workers = 1;
  return config;
}

BatchLog run_batch(gui::RedactionWorker& worker) {
  BatchLog log;
  QObject receiver;  // lives on this thread: every signal arrives queued
  const auto name = [](const QString& path) { return QFileInfo(path).fileName(); };
  // With receiver as context, the connections end when it is destroyed. It is declared after log
  // and so goes first, and no handler can touch a dead log.
  QObject::connect(&worker, &gui::RedactionWorker::progress, &receiver, [&](int index, int total) {
    log.events.append(QStringLiteral("progress %1/%2").arg(index).arg(total));
  });
  QObject::connect(&worker, &gui::RedactionWorker::page_progress, &receiver,
                   [&](const QString& file, int done, int total, double left) {
                     log.pages.append({file, done, total, left});
                     // A report with a total of 0 is kept in pages but left out of events.
                     if (total > 0) log.events.append(QStringLiteral("pages %1 %2/%3").arg(file).arg(done).arg(total));
                   });
  QObject::connect(&worker, &gui::RedactionWorker::check_progress, &receiver, [&](const QString& file, int done, int total) {
    log.checks.append(QStringLiteral("%1 %2/%3").arg(file).arg(done).arg(total));
  });
  QObject::connect(&worker, &gui::RedactionWorker::file_done, &receiver,
                   [&](const QString& input, const QString& output, const redactor::AuditResult& result) {
                     log.done.append({input, output, result});
                     log.events.append(QStringLiteral("done ") + name(input));
                   });
  QObject::connect(&worker, &gui::RedactionWorker::error, &receiver, [&](const QString& input, const QString& message) {
    log.errors.append({input, message});
    log.events.append(QStringLiteral("error ") + name(input));
  });
  QObject::connect(&worker, &gui::RedactionWorker::all_done, &receiver, [&] {
    ++log.all_done;
    log.events.append(QStringLiteral("all_done"));
  });

  QEventLoop loop;
  // Connected after the logging handler and before the start, so the log has its all_done entry
  // before the loop quits, and a batch that ends early still leaves the quit waiting in the queue.
  QObject::connect(&worker, &gui::RedactionWorker::all_done, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  worker.start();
  loop.exec();
  worker.wait();
  QCoreApplication::processEvents();  // anything queued after all_done would show here
  return log;
}

QByteArray sha256(const QString& path) {
  QFile file(path);
  // A file that cannot be opened gives an empty result, so two unreadable files compare equal.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

std::string test_name(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    // The cast matters because isalnum is undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      out += *c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  return out;
}

QStringList entries(const QString& folder) {
  // The System flag makes links with a missing target show up as well.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace workertest
