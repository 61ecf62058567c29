// Scanned pages: OCR in the program's worker processes, OCR on the spot, and what is left of
// the value in the pixels of the written file.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"
#include "redactor/parallel_ocr.h"
#include "sablepage/text/ocr/render.h"
#include "sablepage/workers/pool.h"

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTransform>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <limits>
#include <stdexcept>

using redactor::AuditResult;
using redactor::OCRPageResult;
using redactor::ProcessOptions;
using redactor::RedactionEngine;
using testsupport::PdfBuilder;

namespace {

const QString SSN = QStringLiteral("123-45-6789");

redactor::RedactionConfig config(const QString& language = QStringLiteral("eng"), int workers = 4) {
  redactor::RedactionConfig c = redactor::load_config_from(QString(), QString());
  c.ocr_language = language;
  c.ocr_workers = workers;
  return c;
}

// The scan of a Letter page printed with `text` in large type, at 150 dpi.
QImage scanned_text(const QString& text) {
  return ocrtest::pdftoppm_gray(ocrtest::text_pdf(text, 72, 650, 20), 150);
}

// Image-only pages, each the scan of a line holding the SSN. With /Rotate 90 the scan is
// stored turned a quarter to the left on a landscape MediaBox, so that it shows upright.
QString scanned_pdf(const QString& path, int pages, int rotate = 0) {
  PdfBuilder b;
  for (int i = 0; i < pages; ++i) {
    QImage scan = scanned_text(QStringLiteral("Applicant %1 SSN %2").arg(QChar(u'A' + i)).arg(SSN));
    testsupport::PageOptions options;
    if (rotate != 0) {
      options.rotate = rotate;
      options.width = 792;
      options.height = 612;
      scan = scan.transformed(QTransform().rotate(-rotate));
    }
    const int p = b.add_page(options);
    b.add_image(p, QRectF(0, 0, options.width, options.height), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
  }
  return b.save(path);
}

bool holds_ssn(const QString& ocr_text) {
  const QString squeezed = enginetest::squeezed(ocr_text);
  return squeezed.contains(QStringLiteral("123-45")) || squeezed.contains(QStringLiteral("45-6789")) ||
         squeezed.contains(QStringLiteral("456789"));
}

class ScannedPages : public ::testing::TestWithParam<int> {
 protected:
  enginetest::Tracing tracing_;
  QTemporaryDir dir_;
  enginetest::ProgramWorkers workers_;
};

TEST_P(ScannedPages, AreReadInParallelAndTheValueIsBurntOut) {
  const int rotate = GetParam();
  const QString input = scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 3, rotate);

  const AuditResult result = RedactionEngine(config()).process_pdf(input);

  EXPECT_TRUE(tracing_.began(QStringLiteral("parallel_ocr")));
  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
  EXPECT_EQ(result.pages_affected, (QList<int>{0, 1, 2}));
  ASSERT_NE(result.by_type.find(QStringLiteral("SSN")), nullptr);
  EXPECT_EQ(*result.by_type.find(QStringLiteral("SSN")), 3);

  for (int page = 1; page <= 3; ++page) {
    const QString read = enginetest::ocr(enginetest::render(result.output_file, 150, page));
    EXPECT_FALSE(holds_ssn(read)) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("Applicant"))) << read.toStdString();
  }
  const QList<QImage> images = enginetest::extracted_images(result.output_file);
  ASSERT_EQ(images.size(), 3);
  for (const QImage& image : images) {
    const QString read = enginetest::ocr(rotate != 0 ? image.transformed(QTransform().rotate(rotate)) : image);
    EXPECT_FALSE(holds_ssn(read)) << read.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Rotation, ScannedPages, ::testing::Values(0, 90));

TEST_F(ScannedPages, AnOcrLanguageThatCannotBeReadStopsTheRunWithoutOutput) {
  const QString input = scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 3);
  try {
    RedactionEngine(config(QStringLiteral("zzz"))).process_pdf(input);
    FAIL() << "no error";
  } catch (const std::invalid_argument&) {
    FAIL() << "an OCR failure is not a value error";
  } catch (const std::runtime_error& e) {
    const QString message = QString::fromUtf8(e.what());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Page 1: OCR failed \u2014 "))) << e.what();
    EXPECT_TRUE(message.endsWith(QStringLiteral(". The page could not be read, so the file was not redacted.")));
  }
  EXPECT_TRUE(tracing_.began(QStringLiteral("parallel_ocr")));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"scan.pdf"});
}

// Runs `input` with a progress callback that cancels the run the first time it is called
// while the run waits for worker processes; the milliseconds from the cancel until the run
// gave up. (From the cancel, not the run's start: how long the workers take to start, before
// anything can be cancelled, is the machine's load, not the run's.)
qint64 cancelled_while_waiting(const QString& input) {
  struct Cancelled {};
  QElapsedTimer clock;
  const auto cancel = [&clock](int done, int) {
    if (done != 0) return;
    clock.start();
    throw Cancelled{};
  };
  EXPECT_THROW(RedactionEngine(config()).process_pdf(input, ProcessOptions{.on_page_progress = cancel}), Cancelled);
  EXPECT_EQ(enginetest::child_processes(), 0);
  EXPECT_TRUE(clock.isValid());
  return clock.isValid() ? clock.elapsed() : std::numeric_limits<qint64>::max();
}

TEST_F(ScannedPages, CancellingWhileWorkersRecogniseEndsTheRunAtOnce) {
  const QString input = scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 3);
  const double slowdown = testsupport::machine_slowdown();
  EXPECT_LT(cancelled_while_waiting(input), 5'000 * slowdown);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"scan.pdf"});
}

TEST_F(ScannedPages, CancellingWhileTheTextIsPrefetchedEndsTheRunAtOnce) {
  // Text pages with a picture of text each: the prefetch reads the pictures too.
  PdfBuilder b;
  for (int i = 0; i < 16; ++i) {
    const QImage picture = scanned_text(QStringLiteral("Applicant %1 SSN ").arg(i) + SSN);
    const int p = b.add_page();
    b.add_text(p, 72, 740, QStringLiteral("Cover letter page %1 with a few words of native text here").arg(i));
    b.add_image(p, QRectF(72, 200, 306, 396), picture.width(), picture.height(), ocrtest::rgb_bytes(picture));
  }
  const QString input = b.save(dir_.filePath(QStringLiteral("letters.pdf")));
  // The whole prefetch takes well over a second on an idle machine.
  const double slowdown = testsupport::machine_slowdown();
  EXPECT_LT(cancelled_while_waiting(input), 800 * slowdown);
  EXPECT_TRUE(tracing_.began(QStringLiteral("parallel_extract")));
  EXPECT_FALSE(tracing_.began(QStringLiteral("parallel_ocr")));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"letters.pdf"});
}

// A scan turned by /Rotate is drawn for its OCR, which the program never does in the run's
// own process, where a drawing held up inside one operator could not be stopped: in a worker
// process, or by pdftoppm when no worker can start.
TEST_F(ScannedPages, TheRenderForOcrIsDrawnWhereItsDeadlineCanStopIt) {
  struct Case {
    const char* name;
    std::optional<sablepage::workers::WorkerProgram> workers;  // the fixture's when absent
  };
  const Case cases[] = {
      {"in a worker", std::nullopt},
      {"no worker can start", sablepage::workers::WorkerProgram{QStringLiteral("/bin/true"), {}}},
  };
  const std::optional<sablepage::workers::WorkerProgram> program = sablepage::workers::default_worker_program();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sablepage::workers::set_default_worker_program(c.workers ? c.workers : program);
    const QString input = scanned_pdf(dir_.filePath(QStringLiteral("%1.pdf").arg(c.name)), 1, 90);
    const quint64 drawn_here = sablepage::pages_drawn_here();

    const AuditResult result = RedactionEngine(config()).process_pdf(input);

    EXPECT_EQ(sablepage::pages_drawn_here(), drawn_here);
    EXPECT_EQ(result.pages_affected, QList<int>{0});
    const QString read = enginetest::ocr(enginetest::render(result.output_file, 150, 1));
    EXPECT_FALSE(holds_ssn(read)) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("Applicant"))) << read.toStdString();
  }
  sablepage::workers::set_default_worker_program(program);
}

TEST_F(ScannedPages, AHungOcrProgramIsStoppedAndFailsThePage) {
  const QString input = scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 1);
  const ocrtest::TesseractStandIn hung(QStringLiteral("sleep 60"), 1'000);
  const double slowdown = testsupport::machine_slowdown();
  QElapsedTimer clock;
  clock.start();
  try {
    RedactionEngine(config()).process_pdf(input);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Page 1: OCR failed \u2014 "))) << e.what();
  }
  EXPECT_LT(clock.elapsed(), 10'000 * slowdown);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"scan.pdf"});
}

// Live worker processes started by this process.
QList<int> own_workers() {
  QList<int> out;
  for (int pid : testsupport::processes_with(QStringLiteral(SORVANIX_PROGRAM))) {
    if (testsupport::parent_of(pid) == static_cast<int>(QCoreApplication::applicationPid())) out.append(pid);
  }
  return out;
}

bool no_workers_left(std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!own_workers().isEmpty()) {
    if (clock.elapsed() > limit.count()) return false;
    QThread::msleep(20);
  }
  return true;
}

// An OCR program that sleeps until it is stopped, as "sleep <marker>" (exec keeps the
// process the one that was started), with `timeout_ms` as the limit of one run.
struct SleepingOcr {
  explicit SleepingOcr(int timeout_ms)
      : marker(QStringLiteral("3600.") + testsupport::unique_marker()),
        stand_in(QStringLiteral("cat > /dev/null\nexec sleep ") + marker, timeout_ms) {}
  QString marker;
  ocrtest::TesseractStandIn stand_in;
};

void expect_ocr_failure(const std::function<void()>& run) {
  try {
    run();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Page 1: OCR failed \u2014 "))) << e.what();
  }
}

TEST_F(ScannedPages, AnOcrProgramThatSleepsPastItsLimitLeavesNoProcessBehind) {
  const QString input = scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 2);
  const SleepingOcr sleeping(1'500);

  expect_ocr_failure([&] { RedactionEngine(config()).process_pdf(input); });

  EXPECT_TRUE(tracing_.began(QStringLiteral("parallel_ocr")));
  EXPECT_TRUE(testsupport::none_left(sleeping.marker, std::chrono::seconds(2)));
  EXPECT_TRUE(no_workers_left(std::chrono::seconds(2)));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"scan.pdf"});
}

TEST_F(ScannedPages, AWorkerKilledWhileItsOcrRunsTakesItWithItAndTheRunFails) {
  const QString input = scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 2);
  const SleepingOcr sleeping(4'000);

  std::future<void> run = std::async(std::launch::async, [&] {
    expect_ocr_failure([&] { RedactionEngine(config()).process_pdf(input); });
  });
  // The first OCR program to start in a worker; its worker is killed under it.
  int program = 0;
  int worker = 0;
  QElapsedTimer clock;
  clock.start();
  while (worker == 0 && clock.elapsed() < 60'000) {
    for (int pid : testsupport::processes_with(sleeping.marker)) {
      if (own_workers().contains(testsupport::parent_of(pid))) {
        program = pid;
        worker = testsupport::parent_of(pid);
      }
    }
    QThread::msleep(10);
  }
  ASSERT_GT(worker, 0);
  ::kill(worker, SIGKILL);
  QElapsedTimer since_kill;
  since_kill.start();
  while (testsupport::is_alive(program) && since_kill.elapsed() < 2'000) QThread::msleep(10);
  EXPECT_FALSE(testsupport::is_alive(program)) << "the OCR program outlived its worker";

  run.get();
  EXPECT_TRUE(testsupport::none_left(sleeping.marker, std::chrono::seconds(2)));
  EXPECT_TRUE(no_workers_left(std::chrono::seconds(2)));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"scan.pdf"});
}

// The OCR program found first on the search path of the worker processes: it notes the
// OpenMP thread limit it was given and runs the real program.
class NotingOcrProgram {
 public:
  NotingOcrProgram() : previous_path_(qgetenv("PATH")) {
    QFile script(dir_.filePath(QStringLiteral("tesseract")));
    if (!script.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the stand-in");
    script.write(QStringLiteral("#!/bin/sh\necho \"limit=$OMP_THREAD_LIMIT\" >> '%1'\nexec /usr/bin/tesseract \"$@\"\n")
                     .arg(dir_.filePath(QStringLiteral("runs")))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", dir_.path().toUtf8() + ':' + previous_path_);
  }
  ~NotingOcrProgram() { qputenv("PATH", previous_path_); }

  QStringList runs() const {
    QFile file(dir_.filePath(QStringLiteral("runs")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

 private:
  QTemporaryDir dir_;
  QByteArray previous_path_;
};

TEST_F(ScannedPages, EveryListedPageGetsOneResultAndFailuresCarryTheirError) {
  EXPECT_TRUE(redactor::run_parallel_ocr(QStringLiteral("/nowhere.pdf"), {}, 300, QStringLiteral("eng")).isEmpty());

  const QString input = scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 2);
  ASSERT_FALSE(qEnvironmentVariableIsSet("OMP_THREAD_LIMIT"));
  const NotingOcrProgram program;
  const QMap<int, OCRPageResult> results =
      redactor::run_parallel_ocr(input, {1, 7, 1}, 150, QStringLiteral("eng"), 2);

  // Side by side, each worker's OCR run is held to one thread.
  const QStringList runs = program.runs();
  EXPECT_FALSE(runs.isEmpty());
  for (const QString& run : runs) EXPECT_EQ(run, QStringLiteral("limit=1"));

  ASSERT_EQ(results.keys(), (QList<int>{1, 7}));
  EXPECT_FALSE(results[1].failed());
  EXPECT_TRUE(results[1].text.contains(QStringLiteral("Applicant B")));
  EXPECT_FALSE(results[1].words.isEmpty());
  EXPECT_TRUE(results[7].failed());
  EXPECT_TRUE(results[7].text.isEmpty());
  EXPECT_TRUE(results[7].words.isEmpty());
  EXPECT_TRUE(results[7].error->contains(QStringLiteral("out of range")));
}

TEST_F(ScannedPages, AFileThatNeedsAPasswordIsReadInParallelFromItsDecryptedBytes) {
  PdfBuilder b;
  for (int i = 0; i < 2; ++i) {
    const QImage scan = scanned_text(QStringLiteral("Applicant SSN ") + SSN);
    b.add_image(b.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
  }
  const QString input = b.save(dir_.filePath(QStringLiteral("locked.pdf")), PdfBuilder::Encryption::UserPassword);

  const AuditResult result = RedactionEngine(config()).process_pdf(input, ProcessOptions{.password = QStringLiteral("user")});

  // The workers got the pages without the file or its password: no page was read again.
  EXPECT_TRUE(tracing_.began(QStringLiteral("parallel_ocr")));
  EXPECT_EQ(result.warnings,
            QStringList{QStringLiteral("Input PDF was encrypted; the redacted output is saved without encryption.")});
  EXPECT_EQ(result.pages_affected, (QList<int>{0, 1}));
  for (int page = 1; page <= 2; ++page) {
    const QString read = enginetest::ocr(enginetest::render(result.output_file, 150, page));
    EXPECT_FALSE(holds_ssn(read)) << read.toStdString();
  }
}

TEST_F(ScannedPages, EachScannedPageIsRecognisedOnceAndReportedAsItsOcrEnds) {
  // Enough pages for the prefetch, which must leave the scans to page OCR.
  const int pages = 8;
  const QString input = scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), pages);
  // Found by the prefetch's workers and the page OCR's alike.
  const NotingOcrProgram program;
  redactor::RedactionConfig c = config();
  c.ocr_dpi = 150;
  QList<std::pair<int, int>> reported;
  const auto on_ocr = [&](int done, int total) { reported.append({done, total}); };

  const AuditResult result = RedactionEngine(c).process_pdf(input, ProcessOptions{.on_ocr_progress = on_ocr});

  EXPECT_TRUE(tracing_.began(QStringLiteral("parallel_extract")));
  const QStringList runs = program.runs();
  EXPECT_EQ(runs.size(), pages);
  for (const QString& run : runs) EXPECT_EQ(run, QStringLiteral("limit=1"));
  QList<std::pair<int, int>> expected;
  for (int k = 1; k <= pages; ++k) expected.append({k, pages});
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(result.pages_affected.size(), pages);
}

// A phone photo of a letter, made as a phone makes one: the printed letter seen at 72 dpi from
// slightly aside (ImageMagick's perspective distortion) and stored as a JPEG of quality 70,
// over the whole of a page of its own. Read at 300 dpi its date of birth comes out broken
// ("07/231969") and its words score low; read at 200 dpi both come out whole.
QString photographed_letter(const QTemporaryDir& dir) {
  PdfBuilder letter;
  const int p = letter.add_page();
  const QStringList lines = {"Margaret Ellison", "4471 Saltmarsh Terrace", "Portland, OR 97205", "",
                             "Dear Sir or Madam,", "",
                             "I am writing to update the records held for my account. Please note",
                             "my date of birth is 07/23/1969 and my new telephone number below.",
                             "Kindly confirm once the change has been made to your files.", "", "Yours faithfully,",
                             "", "Margaret Ellison"};
  double y = 720;
  for (const QString& line : lines) {
    if (!line.isEmpty()) letter.add_text(p, 72, y, line, 10, QStringLiteral("Helvetica"));
    y -= 14;
  }
  const QImage print = ocrtest::pdftoppm_gray(letter.bytes(), 72);
  const QString printed = dir.filePath(QStringLiteral("print.png"));
  const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
  if (!print.save(printed)) throw std::runtime_error("cannot write the print");
  const double w = print.width();
  const double h = print.height();
  const QString corners = QStringLiteral("0,0 %1,%2  %3,0 %4,%5  0,%6 %7,%8  %3,%6 %9,%10")
                              .arg(w * 0.03).arg(h * 0.015).arg(w).arg(w * 0.965).arg(h * 0.004).arg(h)
                              .arg(w * 0.008).arg(h * 0.995).arg(w * 0.99).arg(h * 0.97);
  int code = -1;
  testsupport::run_tool(QStringLiteral("convert"),
                        {printed, QStringLiteral("-virtual-pixel"), QStringLiteral("white"), QStringLiteral("-distort"),
                         QStringLiteral("Perspective"), corners, QStringLiteral("-type"), QStringLiteral("Grayscale"),
                         QStringLiteral("-quality"), QStringLiteral("70"), photo},
                        &code);
  QFile jpeg(photo);
  if (code != 0 || !jpeg.open(QIODevice::ReadOnly)) throw std::runtime_error("convert made no photo");
  const QByteArray bytes = jpeg.readAll();
  const QImage shot = QImage::fromData(bytes, "JPEG");
  PdfBuilder b;
  b.add_jpeg_image(b.add_page(), QRectF(0, 0, 612, 792), shot.width(), shot.height(), bytes, true);
  return b.save(dir.filePath(QStringLiteral("photo.pdf")));
}

// OMP_THREAD_LIMIT=1 for the life of the object, then as it was.
class OneOcrThread {
 public:
  OneOcrThread() : previous_(qgetenv("OMP_THREAD_LIMIT")), was_set_(qEnvironmentVariableIsSet("OMP_THREAD_LIMIT")) {
    qputenv("OMP_THREAD_LIMIT", "1");
  }
  ~OneOcrThread() { was_set_ ? qputenv("OMP_THREAD_LIMIT", previous_) : qunsetenv("OMP_THREAD_LIMIT"); }

 private:
  QByteArray previous_;
  bool was_set_;
};

TEST_F(ScannedPages, APhotographedLetterLosesItsAddressAndDateOfBirth) {
  const QString input = photographed_letter(dir_);
  // The one page is read on the spot, where the program would take every processor: on a
  // machine busy with other tests that starves it past its time limit.
  const OneOcrThread one_thread;

  const AuditResult result = RedactionEngine(config()).process_pdf(input);

  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
  QStringList types;
  for (const redactor::RedactionMatch& m : result.matches) types.append(m.type_key);
  EXPECT_TRUE(types.contains(QStringLiteral("address"))) << types.join(u' ').toStdString();
  EXPECT_TRUE(types.contains(QStringLiteral("dob"))) << types.join(u' ').toStdString();
  // Neither reading of the written page gives them back; the letter's text stays. (The
  // program boxes each word of a slanted line as tall as the line, so the line above a value
  // may lose the foot of its letters.)
  for (int dpi : {200, 300}) {
    const QString read = enginetest::squeezed(enginetest::ocr(enginetest::render(result.output_file, dpi)));
    for (const char* gone : {"Saltmarsh", "4471", "07/23", "1969"}) {
      EXPECT_FALSE(read.contains(QString::fromLatin1(gone))) << dpi << " dpi: " << gone << "\n" << read.toStdString();
    }
    for (const char* kept : {"DearSirorMadam", "Kindlyconfirm"}) {
      EXPECT_TRUE(read.contains(QString::fromLatin1(kept))) << dpi << " dpi: " << kept << "\n" << read.toStdString();
    }
  }
}

TEST(OcrPageRecords, CrossTheProcessBoundaryUnchanged) {
  const QList<OCRPageResult> records = {
      {3, QStringLiteral("Name: J\u00f6rg \U0001F600"), {{1.5, 2.25, 30.125, 14.0, QStringLiteral("J\u00f6rg"), 0, 1, 2}}, std::nullopt},
      {4, QString(), {}, QStringLiteral("Tesseract failed: exit 1")},
  };
  for (const OCRPageResult& record : records) {
    EXPECT_EQ(redactor::ocr_page_result_from_cbor(QCborValue::fromCbor(redactor::to_cbor(record).toCbor())), record);
  }
  EXPECT_THROW(redactor::ocr_page_result_from_cbor(QCborValue(42)), std::runtime_error);
}

}  // namespace
