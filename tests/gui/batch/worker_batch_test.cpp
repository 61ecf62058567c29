// A Redact All batch end to end: its signals, cancels, drawn rectangles, the cross-file pass
// and the usage event, on PDFs built in code and checked from outside.

#include "worker_fixtures.h"

#include "sablepage/text/ocr/ocr_fixtures.h"

#include "analytics/analytics.h"
#include "app/entry.h"
#include "support/local_server.h"
#include "pdf_backend/backend.h"
#include "redactor/engine_fixtures.h"
#include "support/pdf_builder.h"
#include "textutil/text.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace {

using gui::PageRects;
using gui::RedactionWorker;
using gui::RedactionWorkerOptions;
using pdf_backend::Rect;
using testsupport::PdfBuilder;

const QString SSN = QStringLiteral("123-45-6789");

// One line of text per entry of `lines` on each of `pages` pages; "%1" in a line becomes the
// 0-based page number.
QString text_pdf(const QString& path, int pages, const QStringList& lines, std::optional<int> rotate = {}) {
  PdfBuilder b;
  for (int p = 0; p < pages; ++p) {
    const int page = b.add_page(testsupport::PageOptions{.rotate = rotate});
    for (int l = 0; l < lines.size(); ++l) {
      const QString line = lines[l].contains(QStringLiteral("%1")) ? lines[l].arg(p) : lines[l];
      b.add_text(page, 72, 700 - 30 * l, line);
    }
  }
  return b.save(path);
}

QString garbage(const QString& path) {
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write("%PDF-1.7\nthis is no PDF at all\n");
  return path;
}

QStringList status_texts(const workertest::BatchLog& log) {
  QStringList out;
  for (const auto& [name, done, total, left] : log.pages) {
    if (total == 0) out.append(name);
  }
  return out;
}

class Batch : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(Batch, ReportsAGoodADamagedAndAnEncryptedFileAndEndsOnce) {
  const QString good = text_pdf(path("good.pdf"), 2, {QStringLiteral("Customer SSN ") + SSN, QStringLiteral("Kept line")});
  const QString bad = garbage(path("bad.pdf"));
  PdfBuilder locked_doc;
  locked_doc.add_text(locked_doc.add_page(), 72, 700, QStringLiteral("Secret ") + SSN);
  const QString locked = locked_doc.save(path("locked.pdf"), PdfBuilder::Encryption::UserPassword);
  const QStringList before = workertest::entries(dir_.path());

  // The messages the engine itself gives for the two failing files.
  QString bad_message;
  try {
    redactor::RedactionEngine(workertest::config()).process_pdf(bad, {.output_path = path("probe.pdf")});
  } catch (const std::exception& e) {
    bad_message = QString::fromUtf8(e.what());
  }
  ASSERT_TRUE(bad_message.startsWith(QLatin1Char('\'') + bad + QStringLiteral("' is damaged: ")));

  RedactionWorker worker({good, bad, locked}, workertest::config());
  const workertest::BatchLog log = workertest::run_batch(worker);

  EXPECT_EQ(log.events, (QStringList{"progress 0/3", "pages good.pdf 1/2", "pages good.pdf 2/2", "done good.pdf",
                                     "progress 1/3", "error bad.pdf", "progress 2/3", "error locked.pdf", "all_done"}));
  EXPECT_EQ(status_texts(log), (QStringList{"Scanning good.pdf for PII (1/3)", "Scanning bad.pdf for PII (2/3)",
                                            "Scanning locked.pdf for PII (3/3)"}));
  ASSERT_EQ(log.errors.size(), 2);
  // In the window's words: no path, no option the window does not have.
  EXPECT_EQ(log.errors[0].first, bad);
  EXPECT_EQ(log.errors[0].second, QStringLiteral("bad.pdf is damaged: ") + bad_message.section(QStringLiteral(": "), -1));
  EXPECT_EQ(log.errors[1], std::make_pair(locked, QStringLiteral("locked.pdf is password-protected; Sorvanix cannot open it.")));
  EXPECT_FALSE(worker.was_cancelled());

  ASSERT_EQ(log.done.size(), 1);
  const auto& [input, output, result] = log.done[0];
  EXPECT_EQ(input, good);
  EXPECT_EQ(output, path("good_redacted.pdf"));
  EXPECT_TRUE(result.verification_failures.isEmpty());
  EXPECT_TRUE(result.verification_errors.isEmpty());
  const QString text = enginetest::pdftotext(output);
  EXPECT_FALSE(text.contains(SSN));
  EXPECT_TRUE(text.contains(QStringLiteral("Kept line")));
  // The failed files left nothing: no reserved name, no temporary file.
  QStringList expected = before;
  expected.append(QStringLiteral("good_redacted.pdf"));
  expected.sort();
  QStringList now = workertest::entries(dir_.path());
  now.removeOne(QStringLiteral("probe.pdf"));
  EXPECT_EQ(now, expected);
}

TEST_F(Batch, AnEmptyListOnlyEnds) {
  RedactionWorker worker({}, workertest::config());
  const workertest::BatchLog log = workertest::run_batch(worker);
  EXPECT_EQ(log.events, QStringList{"all_done"});
  EXPECT_TRUE(log.pages.isEmpty());
}

TEST(BatchEstimate, RemainingSecondsFollowTheMeanPageTime) {
  EXPECT_DOUBLE_EQ(RedactionWorker::seconds_left(8.0, 2, 10), 32.0);
  EXPECT_DOUBLE_EQ(RedactionWorker::seconds_left(8.0, 10, 10), 0.0);
  EXPECT_DOUBLE_EQ(RedactionWorker::seconds_left(3.0, 0, 10), 0.0);
}

TEST_F(Batch, ACancelDuringTheSecondFileKeepsTheFirstAndLeavesNothingElse) {
  QStringList files;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    files.append(text_pdf(path(name), 3, {QStringLiteral("Customer SSN ") + SSN, QStringLiteral("Kept line")}));
  }
  const QStringList before = workertest::entries(dir_.path());
  RedactionWorker worker(files, workertest::config(), RedactionWorkerOptions{.cross_file_detection = false});
  QObject::connect(
      &worker, &RedactionWorker::page_progress, &worker,
      [&](const QString& name, int done, int) {
        if (name == u"b.pdf" && done == 1) worker.request_cancel();
      },
      Qt::DirectConnection);
  const workertest::BatchLog log = workertest::run_batch(worker);

  EXPECT_EQ(log.events, (QStringList{"progress 0/3", "pages a.pdf 1/3", "pages a.pdf 2/3", "pages a.pdf 3/3",
                                     "done a.pdf", "progress 1/3", "pages b.pdf 1/3", "all_done"}));
  EXPECT_TRUE(worker.was_cancelled());
  QStringList expected = before;
  expected.append(QStringLiteral("a_redacted.pdf"));
  expected.sort();
  EXPECT_EQ(workertest::entries(dir_.path()), expected);
  EXPECT_FALSE(enginetest::pdftotext(path("a_redacted.pdf")).contains(SSN));
}

// A cancel after the last page of a file stops the check of its output, which then proves
// nothing: the file is not written, and neither its reserved name nor its temporary file stays.
TEST_F(Batch, ACancelAfterTheLastPageOfAFileStopsItsCheckAndWritesNothing) {
  QStringList files;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    files.append(text_pdf(path(name), 2, {QStringLiteral("Customer SSN ") + SSN, QStringLiteral("Kept line")}));
  }
  const QStringList before = workertest::entries(dir_.path());
  RedactionWorker worker(files, workertest::config(), RedactionWorkerOptions{.cross_file_detection = false});
  QObject::connect(
      &worker, &RedactionWorker::page_progress, &worker,
      [&](const QString& name, int done, int total) {
        if (name == u"a.pdf" && done == total) worker.request_cancel();
      },
      Qt::DirectConnection);
  const workertest::BatchLog log = workertest::run_batch(worker);

  EXPECT_EQ(log.events, (QStringList{"progress 0/3", "pages a.pdf 1/2", "pages a.pdf 2/2", "all_done"}));
  EXPECT_TRUE(worker.was_cancelled());
  EXPECT_TRUE(worker.written_inputs().isEmpty());
  EXPECT_EQ(workertest::entries(dir_.path()), before);
}

// While a file's output is checked the worker names the step and its pages: the output's
// final name (never its temporary one), from page 0 to the page count; the output is written
// under that name only after its check.
TEST_F(Batch, TheCheckOfAnOutputReportsItsPagesUnderTheOutputsName) {
  const QString file = text_pdf(path("a.pdf"), 3, {QStringLiteral("Customer SSN ") + SSN, QStringLiteral("Kept line")});
  RedactionWorker worker({file}, workertest::config(), RedactionWorkerOptions{.cross_file_detection = false});
  bool written_before_check = false;
  QObject::connect(
      &worker, &RedactionWorker::check_progress, &worker,
      [&](const QString&, int, int) { written_before_check = written_before_check || QFileInfo(path("a_redacted.pdf")).size() > 0; },
      Qt::DirectConnection);
  const workertest::BatchLog log = workertest::run_batch(worker);
  EXPECT_EQ(log.checks, (QStringList{"a_redacted.pdf 0/3", "a_redacted.pdf 1/3", "a_redacted.pdf 2/3",
                                     "a_redacted.pdf 3/3"}));
  EXPECT_FALSE(written_before_check);
  ASSERT_EQ(log.done.size(), 1);
  EXPECT_EQ(std::get<2>(log.done[0]).output_file, path("a_redacted.pdf"));
  EXPECT_EQ(worker.written_inputs(), QStringList{file});
  EXPECT_FALSE(enginetest::pdftotext(path("a_redacted.pdf")).contains(SSN));
}

// A cancel during the detection pass over all files ends the pass at its next page: no
// file is redacted, and the pass does not go on to the other files.
TEST_F(Batch, ACancelDuringTheCrossFilePassEndsItAtOnce) {
  QStringList files;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    files.append(text_pdf(path(name), 3, {QStringLiteral("Customer SSN ") + SSN}));
  }
  const QStringList before = workertest::entries(dir_.path());
  RedactionWorker worker(files, workertest::config());
  QObject::connect(
      &worker, &RedactionWorker::page_progress, &worker,
      [&](const QString& name, int, int total) {
        if (total == 0 && name.startsWith(QStringLiteral("Scanning a.pdf"))) worker.request_cancel();
      },
      Qt::DirectConnection);
  const workertest::BatchLog log = workertest::run_batch(worker);

  EXPECT_EQ(status_texts(log), QStringList{QStringLiteral("Scanning a.pdf for PII (1/3)")});
  EXPECT_EQ(log.events.last(), QStringLiteral("all_done"));
  EXPECT_FALSE(log.events.join(u' ').contains(QStringLiteral("progress"))) << log.events.join(u' ').toStdString();
  EXPECT_TRUE(log.done.isEmpty());
  EXPECT_TRUE(log.errors.isEmpty());
  EXPECT_TRUE(worker.was_cancelled());
  EXPECT_EQ(workertest::entries(dir_.path()), before);
}

TEST_F(Batch, TwoInputsOfOneNameGetTwoOutputsAndAWorkerDestroyedWhileRunningStopsCleanly) {
  QDir(dir_.path()).mkpath(QStringLiteral("x"));
  QDir(dir_.path()).mkpath(QStringLiteral("y"));
  QDir(dir_.path()).mkpath(QStringLiteral("out"));
  const QString first = text_pdf(path("x/report.pdf"), 1, {QStringLiteral("Customer SSN ") + SSN});
  const QString second = text_pdf(path("y/report.pdf"), 1, {QStringLiteral("Customer SSN ") + SSN});
  const RedactionWorkerOptions options{.output_mode = QStringLiteral("custom"), .output_folder = path("out")};
  {
    RedactionWorker worker({first, second}, workertest::config(), options);
    const workertest::BatchLog log = workertest::run_batch(worker);
    ASSERT_EQ(log.done.size(), 2);
    EXPECT_EQ(std::get<1>(log.done[0]), path("out/report_redacted.pdf"));
    EXPECT_EQ(std::get<1>(log.done[1]), path("out/report_redacted(1).pdf"));
  }
  // Closing the window destroys its worker: the batch is cancelled and waited for.
  const QString long_file = text_pdf(path("long.pdf"), 30, {QStringLiteral("Customer SSN ") + SSN});
  {
    RedactionWorker worker({long_file, first}, workertest::config(),
                           RedactionWorkerOptions{.output_mode = QStringLiteral("custom"),
                                                  .output_folder = path("out"),
                                                  .cross_file_detection = false});
    worker.start();
  }
  // Either the long file finished before the request or it left nothing; the second never started.
  const QStringList outputs = workertest::entries(path("out"));
  EXPECT_TRUE(outputs.size() == 2 || (outputs.size() == 3 && outputs.contains(QStringLiteral("long_redacted.pdf"))))
      << outputs.join(u' ').toStdString();
}

TEST_F(Batch, DrawnRectanglesAreBurntInCountedAndRecordedAsDrawn) {
  const QString input = text_pdf(path("five.pdf"), 5, {QStringLiteral("Drawn%1 over here"), QStringLiteral("Kept line")});
  // "Drawn0" on page 0 and "Drawn4" on page 4 sit at x 72, baseline 700 (top-down 92).
  const Rect over(70, 80, 112, 96);
  PageRects rects;
  rects[0] = {over, Rect(300, 300, 310, 310), Rect(400, 400, 410, 410)};
  rects[4] = {over, Rect(500, 500, 510, 510)};
  rects[7] = {Rect(0, 0, 10, 10)};
  redactor::RedactionConfig config = workertest::config();
  config.redact_color = {1.0, 0.0, 0.0};
  RedactionWorker worker({input}, config,
                         RedactionWorkerOptions{.rect_redactions = {{input, rects}}, .cross_file_detection = false});
  const workertest::BatchLog log = workertest::run_batch(worker);

  ASSERT_EQ(log.done.size(), 1) << (log.errors.isEmpty() ? "" : log.errors[0].second.toStdString());
  const auto& [in, output, result] = log.done[0];
  int drawn = 0;
  QList<int> pages;
  for (const redactor::RedactionMatch& m : result.matches) {
    if (m.label != u"_rect") continue;
    ++drawn;
    pages.append(m.page);
    EXPECT_EQ(m.matched_text, u"[rectangle]");
  }
  EXPECT_EQ(drawn, 5);
  EXPECT_EQ(pages, (QList<int>{0, 0, 0, 4, 4}));
  EXPECT_EQ(result.total_redactions, 5);  // the engine found nothing of its own here
  EXPECT_EQ(result.warnings.filter(QStringLiteral("page 8")).size(), 1);

  const QString text = enginetest::pdftotext(output);
  EXPECT_FALSE(text.contains(QStringLiteral("Drawn0")));
  EXPECT_FALSE(text.contains(QStringLiteral("Drawn4")));
  EXPECT_TRUE(text.contains(QStringLiteral("Drawn1")));
  EXPECT_EQ(text.count(QStringLiteral("Kept line")), 5);
  // The box is painted in the configured colour.
  const QImage page = enginetest::render(output, 72, 1);
  EXPECT_EQ(QColor(page.pixel(305, 305)), QColor(255, 0, 0));
}

TEST_F(Batch, ARectangleDrawnOnARotatedPageRedactsWhatIsShownThere) {
  const QString input = text_pdf(path("turned.pdf"), 1, {QStringLiteral("Turnword here"), QStringLiteral("Kept line")}, 90);
  // "Turnword" lies at x 72, baseline 700 of the unrotated page; the user draws where the
  // turned page shows it.
  Rect shown(0, 0, 0, 0);
  {
    pdf_backend::Document doc = pdf_backend::Document::open(input);
    shown = workertest::shown_on_page(doc[0], Rect(70, 80, 126, 96));
    doc.close();
  }
  ASSERT_GT(shown.height(), shown.width());  // the word runs down the displayed page
  RedactionWorker worker({input}, workertest::config(),
                         RedactionWorkerOptions{.rect_redactions = {{input, PageRects{{0, {shown}}}}},
                                                .cross_file_detection = false});
  const workertest::BatchLog log = workertest::run_batch(worker);

  ASSERT_EQ(log.done.size(), 1);
  const auto& [in, output, result] = log.done[0];
  const QString text = enginetest::pdftotext(output);
  EXPECT_FALSE(text.contains(QStringLiteral("Turnword")));
  EXPECT_TRUE(text.contains(QStringLiteral("Kept line")));
  ASSERT_EQ(result.matches.size(), 1);
  EXPECT_EQ(result.matches[0].rects, QList<Rect>{shown});  // recorded as drawn
}

// What the process writes to one of its standard streams (its children included), captured
// while the object lives.
class CapturedOutput {
 public:
  CapturedOutput(FILE* stream, int fd) : stream_(stream), fd_(fd) {
    file_.open();
    std::fflush(stream_);
    saved_ = ::dup(fd_);
    ::dup2(file_.handle(), fd_);
  }
  QByteArray finish() {
    std::fflush(stream_);
    ::dup2(saved_, fd_);
    ::close(saved_);
    file_.seek(0);
    return file_.readAll();
  }

 private:
  QTemporaryFile file_;
  FILE* stream_;
  int fd_;
  int saved_ = -1;
};

TEST_F(Batch, TextsDetectedInOneFileAreRedactedInEveryFileQuietly) {
  // The reference pattern finds "Korvelund" only where it follows "Ref:"; B never says so.
  const QString a = text_pdf(path("a.pdf"), 1, {QStringLiteral("Ref: KORVELUND"), QStringLiteral("Ref: QX"),
                                                 QStringLiteral("Ref: ALLOWEDNAME")});
  const QString b = text_pdf(path("b.pdf"), 1, {QStringLiteral("Meeting with KORVELUND today"), QStringLiteral("Code QX stays"),
                                                 QStringLiteral("Also ALLOWEDNAME stays")});
  redactor::RedactionConfig config = workertest::config();
  config.custom_patterns.set(QStringLiteral("reference"), textutil::Regex(QStringLiteral("Ref:\\s*([A-Z]{2,})")));

  RedactionWorker worker({a, b}, config, RedactionWorkerOptions{.blocklist = QStringList{QStringLiteral("allowedname")}});
  CapturedOutput out(stdout, STDOUT_FILENO);
  const workertest::BatchLog log = workertest::run_batch(worker);
  EXPECT_EQ(out.finish(), QByteArray());

  ASSERT_EQ(log.done.size(), 2);
  const QString text_b = enginetest::pdftotext(std::get<1>(log.done[1]));
  EXPECT_FALSE(text_b.contains(QStringLiteral("KORVELUND")));
  EXPECT_TRUE(text_b.contains(QStringLiteral("Meeting with")));
  EXPECT_TRUE(text_b.contains(QStringLiteral("QX")));  // two letters are not spread
  EXPECT_TRUE(text_b.contains(QStringLiteral("ALLOWEDNAME")));  // "Don't Redact" covers it
  EXPECT_TRUE(std::get<2>(log.done[1]).verification_failures.isEmpty());
}

// Redact All in the global scope with a letter and the same letter on a page turned by
// /Rotate 90: the turned copy loses its address as the upright one does, down to the
// narrow glyph where the boxes of the address's detection and of the texts spread from the
// other file meet.
TEST_F(Batch, TheGlobalScopeRedactsATurnedLetterAsItsUprightCopy) {
  const QString address = QStringLiteral("4567 Elm Ave, Springfield, IL 62704");
  const QStringList letter = {QStringLiteral("Jane Doe"), address, QStringLiteral("Dear Mr. John Smith,"),
                              QStringLiteral("Kind regards")};
  const QString upright = text_pdf(path("letter.pdf"), 1, letter);
  const QString turned = text_pdf(path("letter_turned.pdf"), 1, letter, 90);

  RedactionWorker worker({upright, turned}, workertest::config());  // the global scope spreads detections
  const workertest::BatchLog log = workertest::run_batch(worker);

  ASSERT_EQ(log.done.size(), 2);
  for (const auto& [input, output, result] : log.done) {
    SCOPED_TRACE(input.toStdString());
    EXPECT_TRUE(result.verification_failures.isEmpty()) << result.verification_failures.join(u'\n').toStdString();
    const QString text = enginetest::pdftotext(output);
    EXPECT_TRUE(text.contains(QStringLiteral("Kind regards")));
    // No word of what is left is a piece of the address: not one glyph of it survives.
    for (const QString& word : textutil::split(text)) EXPECT_FALSE(address.contains(word)) << word.toStdString();
    const QByteArray raw = enginetest::decompressed(output);
    for (const char* shown : {"(I)", "(IL)", "(L)", "Springfield", "62704", "4567"})
      EXPECT_FALSE(raw.contains(shown)) << shown;
  }
}

// Redact All in the global scope with a letter's text copy and its scan, on which the OCR
// program reads the receipt number's "I" as "1": the number detected in the text copy is
// found on the scan as read and burnt out of it, although nothing on the scan itself names
// it a receipt number.
TEST_F(Batch, ATextSharedFromATextPageIsRemovedFromAScanThatMisreadsIt) {
  const QString text_copy = text_pdf(path("letter.pdf"), 1, {QStringLiteral("Receipt Number: IOE0915220715")});
  PdfBuilder scan_source;
  scan_source.add_text(scan_source.add_page(), 72, 700, QStringLiteral("Our reference 1OE0915220715 is closed."), 14);
  scan_source.add_text(0, 72, 670, QStringLiteral("Kind regards, Jane"), 14);
  const QImage scan = ocrtest::pdftoppm_gray(scan_source.bytes(), 300);
  PdfBuilder scanned;
  scanned.add_image(scanned.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
  const QString scan_path = scanned.save(path("letter_scan.pdf"));

  RedactionWorker worker({text_copy, scan_path}, workertest::config());
  const workertest::BatchLog log = workertest::run_batch(worker);

  ASSERT_EQ(log.done.size(), 2);
  const auto& [input, output, result] = log.done[1];
  EXPECT_TRUE(result.verification_failures.isEmpty()) << result.verification_failures.join(u'\n').toStdString();
  QStringList found;
  for (const redactor::RedactionMatch& m : result.matches) found.append(m.label + u'=' + m.matched_text);
  EXPECT_EQ(found, QStringList{QStringLiteral("_custom=IOE0915220715")});
  const QString read = enginetest::squeezed(enginetest::ocr(enginetest::render(output, 300)));
  EXPECT_TRUE(read.contains(QStringLiteral("Kindregards"))) << read.toStdString();
  for (const char* piece : {"0915220715", "O915220715", "091522"}) EXPECT_FALSE(read.contains(piece)) << read.toStdString();

  // The check of outputs compares the same way: on the scan as it came in, the number is seen.
  pdf_backend::Document doc = pdf_backend::Document::open(scan_path);
  const auto textpage = doc[0].get_textpage_ocr(300, QStringLiteral("eng"), true);
  EXPECT_TRUE(gui::text_survives(doc[0], QStringLiteral("IOE0915220715"), textpage.get()));
  doc.close();
}

// A Redact All over 39 files with a hundred "Also Redact" texts, every page searched for
// every text. With the log levels of the installed program, which scripts/run builds, no
// debug line is written; with the engine's debug lines on, as in a development build, the
// log has no line per text and page and stays far below a megabyte.
TEST_F(Batch, ThirtyNineFilesAndAHundredTextsLogLittle) {
  constexpr int files = 39, pages = 3, texts = 100;
  QStringList inputs;
  for (int f = 0; f < files; ++f) {
    inputs.append(text_pdf(path(QStringLiteral("file%1.pdf").arg(f)), pages,
                           {QStringLiteral("Invoice for Client %1 page %2").arg(f).arg(QStringLiteral("%1")),
                            QStringLiteral("Kept line")}));
  }
  QStringList also_redact;
  for (int t = 0; t < texts; ++t) also_redact.append(QStringLiteral("Client %1").arg(t));
  RedactionWorkerOptions options;
  for (const QString& input : inputs) options.manual_texts.insert(input, also_redact);

  for (const bool installation : {true, false}) {
    SCOPED_TRACE(installation ? "installed" : "development");
    app::configure_logging(installation);
    RedactionWorker worker(inputs, workertest::config(), options);
    CapturedOutput err(stderr, STDERR_FILENO);
    const workertest::BatchLog log = workertest::run_batch(worker);
    const QByteArray written = err.finish();

    ASSERT_EQ(log.done.size(), files);
    const QString text = enginetest::pdftotext(std::get<1>(log.done[7]));
    EXPECT_FALSE(text.contains(QStringLiteral("Client 7")));
    EXPECT_TRUE(text.contains(QStringLiteral("Kept line")));
    if (installation) {
      EXPECT_FALSE(written.contains("DEBUG")) << written.left(2000).toStdString();
    } else {
      EXPECT_TRUE(written.contains("redactor.engine DEBUG: [DEBUG] Page 0: searching 100 custom texts"));
      EXPECT_LT(written.size(), 1 << 20);
      EXPECT_LT(written.count('\n'), files * pages * 10);
    }
  }
}

TEST_F(Batch, TheCompletedEventCarriesItsSevenPropertiesAndNoDocumentText) {
  testsupport_gui::LocalServer server(true);
  analytics::init(true, QStringLiteral("worker-test"), [] { return QStringLiteral("9.9"); },
                  {QStringLiteral("phc_") + QString(44, QLatin1Char('k')), server.address()});
  const QString input = text_pdf(path("event-source.pdf"), 2, {QStringLiteral("Customer SSN ") + SSN, QStringLiteral("Acme Widget")});
  RedactionWorker worker({input}, workertest::config(),
                         RedactionWorkerOptions{.manual_texts = {{input, {QStringLiteral("Acme Widget"), QStringLiteral("Absent")}}},
                                                .blocklist = QStringList{QStringLiteral("absent")},
                                                .rect_redactions = {{input, PageRects{{1, {Rect(0, 0, 20, 20)}}}}},
                                                .cross_file_detection = false});
  const workertest::BatchLog log = workertest::run_batch(worker);
  analytics::shutdown();
  ASSERT_EQ(log.done.size(), 1);

  ASSERT_EQ(server.requests().size(), 1u);
  const QByteArray body = server.requests()[0].body;
  const nlohmann::ordered_json events = nlohmann::ordered_json::parse(body.toStdString()).at("batch");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("event"), "redaction_completed");
  const nlohmann::ordered_json& props = events[0].at("properties");
  std::vector<std::string> keys;
  for (const auto& [key, value] : props.items()) keys.push_back(key);
  const std::vector<std::string> seven{"page_count",  "pii_type_counts", "ocr_used",  "manual_rect_count",
                                       "custom_redaction_count", "duration_ms", "entrypoint"};
  ASSERT_GE(keys.size(), seven.size());
  EXPECT_EQ(std::vector<std::string>(keys.end() - 7, keys.end()), seven);
  EXPECT_EQ(props.at("page_count"), 2);  // the SSN is on both pages
  EXPECT_EQ(props.at("ocr_used"), true);
  EXPECT_EQ(props.at("manual_rect_count"), 1);
  EXPECT_EQ(props.at("custom_redaction_count"), 2);
  EXPECT_EQ(props.at("entrypoint"), "gui");
  EXPECT_GE(props.at("duration_ms").get<int>(), 0);
  for (const QString& secret : {dir_.path(), QStringLiteral("event-source"), SSN, QStringLiteral("Acme")}) {
    EXPECT_FALSE(body.contains(secret.toUtf8())) << secret.toStdString();
  }
}

}  // namespace
