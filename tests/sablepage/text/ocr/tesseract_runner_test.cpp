// The OCR program's word table, its invocation and its failures.

#include "ocr_fixtures.h"
#include "support/processes.h"

#include "sablepage/_core/errors.h"
#include "sablepage/text/ocr/ocr.h"
#include "textutil/text.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <thread>

using namespace sablepage;

namespace {

const QByteArray HEADER = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

// One word row: block, paragraph, line, left, top, width, height, confidence, text.
QByteArray row(int block, int par, int line, int left, int top, int width, int height, const QByteArray& conf,
               const QByteArray& text) {
  return "5\t1\t" + QByteArray::number(block) + '\t' + QByteArray::number(par) + '\t' + QByteArray::number(line) +
         "\t1\t" + QByteArray::number(left) + '\t' + QByteArray::number(top) + '\t' + QByteArray::number(width) + '\t' +
         QByteArray::number(height) + '\t' + conf + '\t' + text + '\n';
}

QStringList line_texts(const TextBox& box) {
  QStringList out;
  for (const TextLine& line : box.lines) out << line.text();
  return out;
}

TEST(TesseractWordTable, LinesOrderedNumericallyWithSpacersBetweenWords) {
  const QByteArray tsv = HEADER +
                         "1\t1\t0\t0\t0\t0\t0\t0\t2550\t3300\t-1\t\n"        // page entry: no text
                         + row(10, 1, 1, 5, 900, 40, 20, "96", "ten") +     //
                         row(2, 1, 1, 10, 500, 30, 20, "91", "two") +       //
                         row(1, 1, 3, 10, 100, 30, 20, "90", "a") +         //
                         row(1, 1, 3, 50, 102, 30, 24, "0", "b") +          // confidence 0 is kept
                         row(1, 1, 3, 70, 101, 30, 20, "93", "c") +         // starts left of b's right edge
                         row(1, 2, 3, 200, 100, 30, 20, "90", " d \t") +    // second paragraph, same line number
                         row(1, 1, 4, 10, 200, 30, 20, "95", "  \t ") +     // blank word: dropped
                         row(9, 1, 1, 5, 800, 40, 20, "96", "nine");
  const TextBox box = text_box_from_tsv(tsv);
  EXPECT_EQ(line_texts(box), (QStringList{"a b c d", "two", "nine", "ten"}));

  const QList<TextSpan>& spans = box.lines[0].spans;
  ASSERT_EQ(spans.size(), 7);
  EXPECT_EQ(spans[0], (TextSpan{"a", Rect(10, 100, 40, 120), 1, 3}));
  // The spacer runs from a's right edge to b's left edge, at b's height.
  EXPECT_EQ(spans[1], (TextSpan{" ", Rect(40, 102, 50, 126), 1, 3}));
  // c starts at 70, left of b's right edge at 80: the spacer covers the overlap.
  EXPECT_EQ(spans[3].rect, Rect(70, 101, 80, 121));
  EXPECT_EQ(spans[6].text, "d");
}

TEST(TesseractWordTable, EmptyTablesGiveNoLinesAndBrokenOnesFail) {
  EXPECT_TRUE(text_box_from_tsv(HEADER).lines.isEmpty());
  EXPECT_TRUE(text_box_from_tsv("").lines.isEmpty());
  EXPECT_THROW(text_box_from_tsv("level\ttext\n5\tword\n"), OCRError);            // no geometry columns
  EXPECT_THROW(text_box_from_tsv(HEADER + "5\t1\tx\t1\t1\t1\t0\t0\t1\t1\t9\tword\n"), OCRError);  // block "x"
}

TEST(TesseractArguments, BadLanguagesAndResolutionsAreRefusedBeforeAnythingRuns) {
  // A stand-in that would leave a trace if it ever ran.
  ocrtest::TesseractStandIn stand_in(QStringLiteral("touch \"$(dirname \"$0\")/ran\"; exit 0"));
  QImage image(60, 60, QImage::Format_Grayscale8);
  image.fill(255);
  for (const QString language : {"", "eng+", "+eng", "eng deu", "../eng", "eng;rm", "-l", "eng\n"}) {
    SCOPED_TRACE(language.toStdString());
    EXPECT_THROW(run_tesseract(image, language, 300), OCRError);
    EXPECT_THROW(ocr_image_text(image, language), OCRError);
  }
  for (int dpi : {0, -300, MIN_OCR_DPI - 1, MAX_OCR_DPI + 1}) {
    try {
      run_tesseract(image, "eng", dpi);
      ADD_FAILURE() << dpi << " dpi was accepted";
    } catch (const OCRError& e) {
      EXPECT_TRUE(QString(e.what()).contains(QString::number(dpi))) << e.what();
    }
  }
  EXPECT_NO_THROW(check_ocr_language("eng+deu+chi_sim"));
  EXPECT_NO_THROW(check_ocr_dpi(MIN_OCR_DPI));
  EXPECT_NO_THROW(check_ocr_dpi(MAX_OCR_DPI));
  EXPECT_FALSE(QFile::exists(stand_in.dir() + "/ran"));
}

TEST(TesseractRuns, FailuresOfTheProgramBecomeOcrErrors) {
  // Larger than a pipe holds, so that a program that stops reading is noticed.
  QImage image(1500, 1500, QImage::Format_RGB32);
  image.fill(Qt::white);
  struct Case {
    const char* name;
    QString body;
    int timeout_ms;
    QString message_start;
    QString message_part;
  };
  const Case cases[] = {
      {"fails", "cat > /dev/null\necho 'Failed loading language zzz' >&2\necho 'Tesseract could not load' >&2\nexit 1",
       300'000, "Tesseract failed: exit status 1: ", "Failed loading language zzz Tesseract could not load"},
      {"stops reading", "echo 'Error in pixReadMem' >&2\nexit 1", 300'000, "Tesseract failed: exit status 1", "pixReadMem"},
      {"hangs", "exec sleep 30", 500, "Tesseract failed: ", "did not finish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ocrtest::TesseractStandIn stand_in(c.body, c.timeout_ms);
    QElapsedTimer timer;
    timer.start();
    for (auto run : {+[](const QImage& i) { run_tesseract(i, "eng", 300); },
                     +[](const QImage& i) { ocr_image_text(i, "eng"); }}) {
      try {
        run(image);
        ADD_FAILURE() << "no error";
      } catch (const OCRError& e) {
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.startsWith(c.message_start)) << e.what();
        EXPECT_TRUE(message.contains(c.message_part)) << e.what();
      }
    }
    EXPECT_LT(timer.elapsed(), 20'000);
  }
}

TEST(TesseractRuns, OnlyARunAloneOnAnIdleMachineUsesTheProgramsOwnThreads) {
  const QByteArray inherited = qgetenv("OMP_THREAD_LIMIT");
  qunsetenv("OMP_THREAD_LIMIT");
  struct Case {
    const char* name;
    bool idle;
    QByteArray limits;  // of a run alone, one beside it, and one alone again
  };
  for (const Case& c : {Case{"idle machine", true, "none\n1\nnone\n"}, Case{"busy machine", false, "1\n1\n1\n"}}) {
    SCOPED_TRACE(c.name);
    set_machine_idle_probe([idle = c.idle] { return idle; });
    // The first run waits, up to a minute, until the test releases it.
    ocrtest::TesseractStandIn stand_in(QStringLiteral(
        "d=$(dirname \"$0\")\ncat > /dev/null\necho \"${OMP_THREAD_LIMIT:-none}\" >> \"$d/limits\"\n"
        "if [ ! -e \"$d/first\" ]; then\n  touch \"$d/first\"; i=0\n"
        "  while [ ! -e \"$d/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\nfi"));
    const QString dir = stand_in.dir();
    QImage image(60, 60, QImage::Format_Grayscale8);
    image.fill(255);

    bool first_failed = false;
    std::thread first([&] {
      try {
        run_tesseract(image, "eng", 300);
      } catch (const std::exception&) {
        first_failed = true;
      }
    });
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(dir + "/first") && waited.elapsed() < 60'000) QThread::msleep(10);
    run_tesseract(image, "eng", 300);  // beside the first
    QFile(dir + "/release").open(QIODevice::WriteOnly);
    first.join();
    EXPECT_FALSE(first_failed);
    run_tesseract(image, "eng", 300);  // alone again

    QFile limits(dir + "/limits");
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    EXPECT_EQ(limits.readAll(), c.limits);
  }
  set_machine_idle_probe({});
  if (!inherited.isNull()) qputenv("OMP_THREAD_LIMIT", inherited);
}

TEST(TesseractRuns, AMachineIsIdleWhileThreeQuartersOfItsProcessorsAreFree) {
  struct Case {
    const char* loadavg;
    int processors;
    bool idle;
  };
  const Case cases[] = {
      {"0.10 0.20 0.30 1/345 999\n", 4, true},   // only the caller runs
      {"0.90 0.50 0.30 2/345 999\n", 4, true},   // one task beside it, under a load of one
      {"1.50 0.50 0.30 1/345 999\n", 4, false},  // a minute of more than one busy processor
      {"0.10 0.20 0.30 3/345 999\n", 4, false},  // two tasks beside it now
      {"3.90 3.00 2.00 5/900 999\n", 16, true},
      {"17.05 10.04 4.34 13/900 999\n", 16, false},
      {"", 4, false},
      {"0.10 0.20 0.30 x/345 999\n", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loadavg);
    EXPECT_EQ(load_leaves_processors_free(c.loadavg, c.processors), c.idle);
  }
}

TEST(TesseractRuns, AMissingProgramIsReportedAsNotInstalled) {
  ocrtest::EmptySearchPath no_programs;
  QImage image(60, 60, QImage::Format_RGB32);
  image.fill(Qt::white);
  try {
    run_tesseract(image, "eng", 300);
    FAIL() << "no error";
  } catch (const OCRError& e) {
    EXPECT_TRUE(QString(e.what()).startsWith("Tesseract is not installed. Install via: ")) << e.what();
  }
  EXPECT_THROW(ocr_image_text(image), OCRError);
}

TEST(TesseractRuns, ReadsWordsAndPlainTextOfAnImage) {
  // A line of text rendered by an independent renderer, handed over with an alpha channel.
  const QImage gray = ocrtest::pdftoppm_gray(ocrtest::text_pdf("Invoice 4711 paid", 20, 30, 24, 300, 60), 300);
  QImage rgba = gray.convertToFormat(QImage::Format_ARGB32);
  const TextBox box = run_tesseract(rgba, "eng", 300);
  ASSERT_EQ(box.lines.size(), 1);
  EXPECT_EQ(box.lines[0].text(), "Invoice 4711 paid");
  // Pixel space: the baseline at 30 pt from the bottom of a 60 pt strip is row 125 at 300 dpi.
  const Rect first = box.lines[0].spans[0].rect;
  EXPECT_NEAR(first.x0(), 20 * 300 / 72.0, 12);
  EXPECT_NEAR(first.y1(), 30 * 300 / 72.0, 12);
  EXPECT_EQ(textutil::strip(ocr_image_text(gray)), "Invoice 4711 paid");
}

// What the OCR program is handed: the image's own pixels (grey when every pixel is grey,
// alpha over white), no resolution, and read by the program exactly as it reads the same
// pixels as a netpbm image, told the resolution or not.
TEST(TesseractRuns, TheImageIsHandedOverAsThePixelsItHolds) {
  const QImage gray = ocrtest::pdftoppm_gray(ocrtest::text_pdf("Member SSN 123-45-6789", 20, 30, 20, 400, 60), 300);
  QImage tinted = gray.convertToFormat(QImage::Format_RGB32);
  tinted.setPixelColor(3, 3, QColor(200, 10, 10));
  QImage translucent = gray.convertToFormat(QImage::Format_ARGB32);
  translucent.setPixelColor(5, 5, QColor(0, 0, 0, 0));
  QImage flattened = gray.convertToFormat(QImage::Format_RGB32);
  flattened.setPixelColor(5, 5, Qt::white);
  struct Case {
    const char* name;
    QImage image;
    QImage expected;
  };
  const Case cases[] = {
      {"grey", gray, gray},
      {"grey drawn in colour", gray.convertToFormat(QImage::Format_RGB32), gray},
      {"colour", tinted, tinted.convertToFormat(QImage::Format_RGB888)},
      {"with alpha", translucent, flattened.convertToFormat(QImage::Format_Grayscale8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray input = ocr_program_input(c.image);
    EXPECT_TRUE(input.startsWith("\x89PNG"));
    EXPECT_FALSE(input.contains("pHYs"));
    const QImage read = QImage::fromData(input, "PNG");
    EXPECT_FALSE(read.hasAlphaChannel());
    EXPECT_EQ(read.format() == QImage::Format_Grayscale8, c.expected.format() == QImage::Format_Grayscale8);
    EXPECT_EQ(read.convertToFormat(c.expected.format()), c.expected);
  }

  QByteArray netpbm;
  QBuffer buffer(&netpbm);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(gray.save(&buffer, "PGM"));
  const auto tesseract = [](const QByteArray& image, const QStringList& args) {
    QProcess program;
    program.start(QStringLiteral("tesseract"), QStringList{"stdin", "stdout"} + args);
    program.write(image);
    program.closeWriteChannel();
    testsupport::wait_for_end(program, std::chrono::minutes(2));
    return program.readAllStandardOutput();
  };
  for (const QStringList& args : {QStringList{"--dpi", "300", "tsv"}, QStringList{}}) {
    const QByteArray from_netpbm = tesseract(netpbm, args);
    EXPECT_FALSE(from_netpbm.isEmpty());
    EXPECT_EQ(tesseract(ocr_program_input(gray), args), from_netpbm) << args.join(' ').toStdString();
  }
}

}  // namespace

// Several sets of images in one run: every image reads exactly as its set reads in a run of
// its own (a lone grey or colour image as it is, a few labels on their montage), and the
// program starts once.
TEST(TesseractRuns, SetsOfImagesReadInOneRunReadAsEachSetAlone) {
  const auto label = [](const QString& text, double width, int dpi) {
    return ocrtest::pdftoppm_gray(ocrtest::text_pdf(text, 6, 10, 16, width, 28), dpi);
  };
  QImage colour = label(QStringLiteral("Account 4471 2093"), 181, 150).convertToFormat(QImage::Format_RGB32);
  colour.setPixelColor(2, 2, QColor(200, 30, 30));
  const QList<QList<QImage>> sets{
      {label(QStringLiteral("518274"), 70, 150), label(QStringLiteral("903615"), 70, 150)},
      {},
      {colour},
      {label(QStringLiteral("Member 123-45-6789"), 167, 151)},  // an odd row length
      {label(QStringLiteral("447120"), 70, 150), label(QStringLiteral("Ward 7"), 70, 150),
       label(QStringLiteral("266031"), 70, 150)},
  };
  QList<QList<TextBox>> alone;
  {
    ocrtest::CountingTesseract tesseract;
    for (const QList<QImage>& set : sets) alone.append(read_images_words(set, "eng", 300));
    EXPECT_EQ(tesseract.runs(), 4);
  }
  ocrtest::CountingTesseract tesseract;
  const QList<QList<TextBox>> together = read_image_sets_words(sets, "eng", 300);
  EXPECT_EQ(tesseract.runs(), 1);
  ASSERT_EQ(together.size(), sets.size());
  for (qsizetype s = 0; s < sets.size(); ++s) {
    SCOPED_TRACE(s);
    ASSERT_EQ(together[s].size(), sets[s].size());
    for (qsizetype i = 0; i < sets[s].size(); ++i) {
      EXPECT_FALSE(together[s][i].lines.isEmpty());
      EXPECT_EQ(line_texts(together[s][i]), line_texts(alone[s][i]));
      EXPECT_EQ(together[s][i], alone[s][i]);
    }
  }
}

// A run started ahead is fed the next word-table recognition of its thread in its language
// at its resolution, which reads as a run of its own; one of another resolution, or one left
// unfed, is killed unfinished, and every other recognition starts the program itself.
TEST(TesseractRuns, ARunStartedAheadReadsTheNextRecognitionItMatches) {
  const QImage image = ocrtest::pdftoppm_gray(ocrtest::text_pdf("Member 4471 2093", 6, 10, 16, 190, 28), 150);
  const TextBox alone = read_image_words(image, "eng", 300);
  ASSERT_FALSE(alone.lines.isEmpty());
  // The arguments of each run that ended, when it ends: a run killed unfinished leaves none.
  QTemporaryDir log_dir;
  const QString log = log_dir.filePath("ended");
  const ocrtest::TesseractStandIn tesseract(
      QStringLiteral("tesseract \"$@\"\nstatus=$?\necho \"$6\" >> '%1'\nexit $status").arg(log));
  const auto ended = [&] {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
  };
  {
    OcrHeadStart head_start("eng", 300);
    EXPECT_EQ(read_image_words(image, "eng", 300), alone);
    EXPECT_EQ(read_image_words(image, "eng", 300), alone);  // the run ahead is taken: this one starts its own
  }
  {
    OcrHeadStart head_start("eng", 200);
    EXPECT_EQ(read_image_words(image, "eng", 300), alone);
  }
  EXPECT_FALSE(read_image_words(image, "eng", 200).lines.isEmpty());
  // A malformed language starts nothing; the recognition reports it.
  { OcrHeadStart head_start("../eng", 300); }
  EXPECT_EQ(ended(), QStringList({"300", "300", "300", "200"}));
}
