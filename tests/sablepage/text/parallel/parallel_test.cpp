// The parallel prefetch: what workers seed equals what the cache computes itself, and
// every failure falls back to the cache's own pass without losing a page.

#include "sablepage/workers/worker_fixtures.h"
#include "support/processes.h"

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "sablepage/_core/document.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/text/ocr/image_ocr.h"
#include "sablepage/text/parallel/parallel.h"
#include "sablepage/workers/internal/protocol.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>
#include <map>
#include <optional>
#include <set>

using namespace sablepage;
using workertest::DefaultProgram;
using workertest::WarningLog;

namespace {

const QString FALLBACK = QStringLiteral("Parallel page prefetch failed; falling back to serial extraction");

QList<int> first_pages(int n) {
  QList<int> pages(n);
  std::iota(pages.begin(), pages.end(), 0);
  return pages;
}

// Writes `bytes` to `name` in `dir`; its path.
QString write_file(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << name;
  return path;
}

QByteArray text_document(int pages, const QString& words = QStringLiteral("Jane Example")) {
  testsupport::PdfBuilder builder;
  for (int p = 0; p < pages; ++p) {
    const int page = builder.add_page();
    for (int line = 0; line < 5; ++line) {
      builder.add_text(page, 72, 700 - 16 * line, QStringLiteral("Page %1, line %2: %3").arg(p).arg(line).arg(words));
    }
  }
  return builder.bytes();
}

// An inline image showing `image` (grayscale), drawn into `placement` (x, y, width, height).
QByteArray inline_image(const QImage& image, const QRectF& placement) {
  QByteArray hex;
  for (int y = 0; y < image.height(); ++y) {
    hex += QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), image.width()).toHex();
  }
  return QStringLiteral("q %1 0 0 %2 %3 %4 cm BI /W %5 /H %6 /CS /G /BPC 8 /F /AHx ID ")
             .arg(placement.width())
             .arg(placement.height())
             .arg(placement.x())
             .arg(placement.y())
             .arg(image.width())
             .arg(image.height())
             .toLatin1() +
         hex + ">\nEI Q\n";
}

// Twelve pages of every kind the prefetch meets: text in three fonts, text that spells the
// image operators, a page turned by /Rotate, text inside a Form XObject, a photo with a
// number on a text page, an inline image with a number, and a scan.
QByteArray mixed_document(int* form_objid) {
  testsupport::PdfBuilder builder;
  const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
  for (int p = 0; p < 12; ++p) {
    if (p == 9) {
      const QImage scan = ocrtest::pdftoppm_gray(ocrtest::text_pdf("Account holder Jane Example", 72, 600, 24), 100);
      const int page = builder.add_page();
      builder.add_image(page, QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
      continue;
    }
    testsupport::PageOptions options;
    if (p == 3) options.rotate = 90;
    const int page = builder.add_page(options);
    for (int line = 0; line < 8; ++line) {
      builder.add_text(page, 72 + 3 * line, 720 - 14 * line, QStringLiteral("Page %1 line %2 of the statement").arg(p).arg(line),
                       10 + line % 3, fonts[(p + line) % 3]);
    }
    if (p == 2) builder.add_text(page, 72, 300, QStringLiteral("BI ID EI Do"));
    if (p == 5) {
      const QImage photo = ocrtest::pdftoppm_gray(ocrtest::text_pdf("ID 123456789", 10, 18, 20, 200, 50), 200);
      builder.add_image(page, QRectF(150, 300, 300, 75), photo.width(), photo.height(), ocrtest::rgb_bytes(photo));
    }
    if (p == 7) {
      const QImage card = ocrtest::pdftoppm_gray(ocrtest::text_pdf("ACCT 987654", 10, 18, 20, 200, 50), 200);
      builder.add_raw_content(page, inline_image(card, QRectF(150, 200, 300, 75)));
    }
    if (p == 10) {
      const QByteArray font = builder.font_resource(page, "Helvetica");
      QPDFObjectHandle form = builder.new_form("BT " + font + " 12 Tf 72 400 Td (Written inside a form) Tj ET",
                                               builder.page_resources(page).shallowCopy(), std::nullopt,
                                               QRectF(0, 0, 612, 792));
      testsupport::put_xobject(builder.page_resources(page), "Fm1", form);
      builder.add_raw_content(page, "q /Fm1 Do Q");
      *form_objid = form.getObjectID();
    }
  }
  return builder.bytes();
}

// Four text pages in a page tree whose nodes pass their /Resources, /MediaBox, /CropBox and
// /Rotate down to them, at different depths, with a different font and page size on one
// branch; `tree` damages it: "twice" reaches the last branch's page twice, "loop" makes that
// branch a kid of itself, "untyped" leaves that page without its /Type.
QByteArray page_tree_document(const QByteArray& tree = {}) {
  const QByteArray branch_kids = tree == "twice" ? "[8 0 R 8 0 R]" : tree == "loop" ? "[8 0 R 4 0 R]" : "[8 0 R]";
  const QByteArray count = tree == "twice" ? "5" : "4";
  const auto content = [](int y, const char* text) {
    return testsupport::raw_stream("", "BT /F1 11 Tf 40 " + QByteArray::number(y) + " Td (" + text + ") Tj ET");
  };
  return testsupport::raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 9 0 R] /Count " + count +
          " /Resources << /Font << /F1 5 0 R >> >> /MediaBox [0 0 612 792] /Rotate 90 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 7 0 R] /Count 2 /CropBox [36 36 560 740] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids " + branch_kids + " /Count " + (tree == "twice" ? "2" : "1") +
          " /MediaBox [0 0 300 400] /Rotate 0 /Resources << /Font << /F1 10 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 3 0 R /Contents 11 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Contents 12 0 R >>",
      (tree == "untyped" ? "<< " : "<< /Type /Page ") + QByteArray("/Parent 4 0 R /Contents 13 0 R >>"),
      "<< /Type /Page /Parent 2 0 R /Rotate 180 /Contents 14 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
      content(700, "First page of the tree, SSN 123-45-6789"),
      content(500, "Second page, card 4111 1111 1111 1111"),
      content(300, "Small page in Courier, phone 555-010-4477"),
      content(100, "Turned page, Jane Example"),
  });
}

TEST(Prefetch, APageTreeReadOnceIsReachedAtItsObjectsWithWhatItsNodesPassDown) {
  struct Case {
    const char* tree;
    bool sound;  // the walk changes nothing: its objects may be handed on
  };
  for (const Case& c : {Case{"", true}, Case{"twice", false}, Case{"loop", false}, Case{"untyped", false}}) {
    SCOPED_TRACE(c.tree);
    const QByteArray bytes = page_tree_document(c.tree);
    MinerSession walked(bytes);
    const std::vector<QPDFObjGen> objects = walked.page_objects();
    EXPECT_EQ(walked.declared_page_count(), QByteArray(c.tree) == "twice" ? 5 : 4);
    if (!c.sound) {
      EXPECT_TRUE(objects.empty());
      continue;
    }
    ASSERT_EQ(objects.size(), 4u);
    // Another parse reaches each page at its object, without a walk, as the walk would; a
    // page given an object that is no page (the catalog) is reached through the walk.
    for (const bool wrong_first : {false, true}) {
      SCOPED_TRACE(wrong_first);
      MinerSession reached(bytes);
      std::map<int, QPDFObjGen> given;
      for (int n = 0; n < 4; ++n) given[n] = objects[std::size_t(n)];
      if (wrong_first) given[0] = QPDFObjGen(1, 0);
      reached.reach_pages_at(given);
      for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(walked.page_result(n)->text_box.lines.isEmpty());
        EXPECT_EQ(*reached.page_result(n), *walked.page_result(n));
      }
      EXPECT_TRUE(reached.page_result(4)->text_box.lines.isEmpty());  // past the last page
    }
  }
}

TEST(Prefetch, WorkersStartedAheadAreTheOnesThePrefetchTakes) {
  DefaultProgram program(workertest::sorvanix_worker());
  WarningLog log("sablepage.text.parallel");
  // None for a document too short to be prefetched, nor for one whose pages are all in.
  MinerSession short_document(text_document(MIN_PAGES_FOR_PARALLEL - 1));
  MinerSession all_in(text_document(MIN_PAGES_FOR_PARALLEL));
  for (int n = 0; n < MIN_PAGES_FOR_PARALLEL; ++n) all_in.page_result(n);
  for (MinerSession* none : {&short_document, &all_in}) {
    start_prefetch_workers(*none, 4);
    EXPECT_TRUE(workertest::child_pids().isEmpty());
  }

  const QByteArray bytes = text_document(20);
  MinerSession session(bytes);
  start_prefetch_workers(session, 4);
  const QList<int> started = workertest::child_pids();
  EXPECT_EQ(started.size(), 4);
  EXPECT_EQ(prefetch_into_session(session, first_pages(20), 4, QStringLiteral("eng"), {}, 0, true), 20);
  EXPECT_EQ(workertest::child_pids(), started);
  MinerSession lazy(bytes);
  for (int n = 0; n < 20; ++n) EXPECT_EQ(*session.page_result(n), *lazy.page_result(n));
  EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
  workers::end_idle_workers();
  EXPECT_TRUE(workertest::child_pids().isEmpty());
}

TEST(Prefetch, WorkersSeedExactlyWhatTheCacheComputesItself) {
  int form_objid = 0;
  const QByteArray mixed = mixed_document(&form_objid);
  DefaultProgram program(workertest::sorvanix_worker());
  WarningLog log("sablepage.text.parallel");

  // A second document follows through the same workers, kept warm by the first: nothing
  // of the first may leak into its pages.
  // The workers read a document that was read from a file from that file.
  QTemporaryDir dir;
  const QString mixed_file = write_file(dir, "mixed.pdf", mixed);
  struct Case {
    const char* name;
    QByteArray bytes;
    // As for a cache made from a serialisation: the form's number differs in the bytes.
    MinerSession::Renumbering renumbering;
    int pages;
    std::optional<QString> origin;
  };
  const Case cases[] = {
      {"mixed", mixed, {{form_objid, 4242}}, 12, {}},
      {"text after it, through the same workers", text_document(20, QStringLiteral("Other Person")), {}, 20, {}},
      {"mixed, read from its file", mixed, {}, 12, mixed_file},
      // Reached at the objects the cache's walk found; through their own walk where it
      // changed the tree.
      {"a page tree whose nodes pass attributes down", page_tree_document(), {}, 4, {}},
      {"a page tree that reaches a page twice", page_tree_document("twice"), {}, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinerSession prefetched(c.bytes, c.renumbering, c.origin);
    MinerSession lazy(c.bytes, c.renumbering);
    EXPECT_EQ(prefetch_into_session(prefetched, first_pages(c.pages), 4), c.pages);
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();

    const Document document = Document::from_pikepdf(open_pdf_memory(c.bytes));
    for (int n = 0; n < c.pages; ++n) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(prefetched.has_page(n));
      EXPECT_EQ(*prefetched.page_result(n), *lazy.page_result(n));
      const std::optional<QList<PlacedImageText>> placed = prefetched.get_image_ocr(n, "eng");
      ASSERT_TRUE(placed);
      EXPECT_EQ(*placed, ocr_placed_images(document[n], "eng"));
    }
  }
  // The fixture shows what it should: text in the form under the document's own number,
  // recognised text in the photo, the inline image and the scan.
  MinerSession prefetched(mixed, {{form_objid, 4242}});
  ASSERT_EQ(prefetch_into_session(prefetched, first_pages(12), 4), 12);
  bool in_form = false;
  for (const CapturedGlyph& g : prefetched.page_result(10)->captured.glyphs) in_form |= g.stream_objid == 4242;
  EXPECT_TRUE(in_form);
  ASSERT_EQ(prefetched.get_image_ocr(5, "eng")->size(), 1);
  EXPECT_EQ(prefetched.get_image_ocr(5, "eng")->first().text, "ID 123456789");
  ASSERT_EQ(prefetched.get_image_ocr(7, "eng")->size(), 1);
  EXPECT_EQ(prefetched.get_image_ocr(7, "eng")->first().text, "ACCT 987654");
  ASSERT_EQ(prefetched.get_image_ocr(9, "eng")->size(), 1);
  EXPECT_TRUE(prefetched.get_image_ocr(9, "eng")->first().text.contains("Jane Example"));

  // The workers wait for the next prefetch, and end when asked.
  EXPECT_FALSE(workertest::child_pids().isEmpty());
  workers::end_idle_workers();
  EXPECT_TRUE(workertest::child_pids().isEmpty());
}

TEST(Prefetch, InOrderReadersOnThreadsTakeWhatIsSeededAndParseWhatIsNotYet) {
  constexpr int PAGES = 60;
  const QByteArray bytes = text_document(PAGES);
  DefaultProgram program(workertest::test_worker());
  WarningLog log("sablepage.text.parallel");
  MinerSession lazy(bytes);
  // Readers ahead of the workers parse pages themselves, one at a time; a page already
  // parsed by either keeps the first result. Every reader gets what the cache would compute.
  for (const int readers : {1, 4}) {
    SCOPED_TRACE(readers);
    MinerSession session(bytes);
    std::atomic<int> next{0};
    std::vector<std::shared_ptr<const PageResult>> read(PAGES);
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) {
      threads.emplace_back([&] {
        for (int n = next++; n < PAGES; n = next++) read[n] = session.page_result(n);
      });
    }
    const int done = prefetch_into_session(session, first_pages(PAGES), 4, QStringLiteral("eng"), {}, 0, true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(done, PAGES);
    for (int n = 0; n < PAGES; ++n) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(read[n]);
      EXPECT_EQ(*read[n], *lazy.page_result(n));
      EXPECT_EQ(session.page_result(n), read[n]);  // the one result kept
    }
  }
  EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
  workers::end_idle_workers();
}

TEST(Prefetch, WorkersReadTheFileADocumentWasReadFromAndAreNotSentItsBytes) {
  constexpr int PAGES = 40;
  const QByteArray bytes = text_document(PAGES);
  ASSERT_GT(bytes.size(), 8 * 1024);
  QTemporaryDir dir;
  const QString path = write_file(dir, "statement.pdf", bytes);
  // Workers that fail any task sent more than 8 KiB: where they must have the bytes, the
  // prefetch falls back once; where they read the file, nothing fails.
  DefaultProgram program(workertest::test_worker({"--max-payload=8192"}));
  MinerSession lazy(bytes);
  for (const bool from_file : {true, false}) {
    SCOPED_TRACE(from_file);
    WarningLog log("sablepage.text.parallel");
    MinerSession session(bytes, {}, from_file ? std::optional(path) : std::nullopt);
    prefetch_into_session(session, first_pages(PAGES), 4, QStringLiteral("eng"), {}, 0, true);
    EXPECT_EQ(log.count(FALLBACK), from_file ? 0 : 1) << log.messages().join('\n').toStdString();
    if (!from_file) continue;
    for (int n = 0; n < PAGES; ++n) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(session.has_page(n));
      EXPECT_EQ(*session.page_result(n), *lazy.page_result(n));
    }
  }
  workers::end_idle_workers();
}

TEST(Prefetch, AFileChangedSinceItWasReadGivesTheWorkersNoneOfItsNewContent) {
  constexpr int PAGES = 40;
  // Long pages, so that the middle of a page's text lies in blocks of the file apart from
  // its dictionary: a worker meets the change only at that page.
  testsupport::PdfBuilder builder;
  for (int p = 0; p < PAGES; ++p) {
    const int page = builder.add_page();
    for (int line = 0; line < 100; ++line) {
      builder.add_text(page, 36, 760 - 7 * line,
                       QStringLiteral("Page %1, line %2: ").arg(p).arg(line) +
                           QStringLiteral("Jane Example, 12 Main Street; ").repeated(4),
                       6);
    }
  }
  const QByteArray bytes = builder.bytes();
  const QByteArray marker = "Page 1, line 50: Jane";
  ASSERT_EQ(bytes.count(marker), 1);
  QByteArray edited = bytes;
  edited.replace(marker, "Page 1, line 50: Zane");
  DefaultProgram program(workertest::sorvanix_worker());
  MinerSession lazy(bytes);

  // The file, by the time the workers read it: written over with other text of the same
  // size (which a worker finds only at the page that holds it, after the page before it in
  // its chunk when the chunks are not read in order), replaced by a shorter file, or gone.
  // The workers then read the bytes the caller has, for every page.
  struct Case {
    const char* name;
    std::optional<QByteArray> file;
  };
  const Case cases[] = {
      {"written over", edited},
      {"replaced by another size", bytes.left(bytes.size() / 2)},
      {"gone", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool in_order : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (in_order ? ", in order" : ""));
      QTemporaryDir dir;
      const QString path = write_file(dir, "statement.pdf", bytes);
      MinerSession session(bytes, {}, path);
      QFile::remove(path);
      if (c.file) write_file(dir, "statement.pdf", *c.file);
      WarningLog log("sablepage.text.parallel");
      EXPECT_EQ(prefetch_into_session(session, first_pages(PAGES), 4, QStringLiteral("eng"), {}, 0, in_order), PAGES);
      EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
      for (int n = 0; n < PAGES; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(session.has_page(n));
        EXPECT_EQ(*session.page_result(n), *lazy.page_result(n));
      }
      EXPECT_FALSE(session.page_result(1)->text_box.text().contains("Zane"));
    }
  }
  workers::end_idle_workers();
}

TEST(Prefetch, TheProgramServesAsAWorkerUntilItsInputEnds) {
  QProcess worker;
  const workers::WorkerProgram program = workertest::sorvanix_worker();
  worker.start(program.program, program.arguments);
  ASSERT_TRUE(worker.waitForStarted(-1));
  worker.closeWriteChannel();
  ASSERT_TRUE(testsupport::wait_for_end(worker, std::chrono::seconds(30)));
  EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(worker.exitCode(), 0);
  // Nothing but its hello on standard output.
  workers::FrameReader reader;
  reader.feed(worker.readAllStandardOutput());
  const std::optional<workers::Frame> hello = reader.next();
  ASSERT_TRUE(hello);
  EXPECT_NO_THROW(workers::check_hello(hello->record));
  EXPECT_FALSE(reader.has_partial());
}

TEST(Prefetch, CountsEveryPageComputedOrSeededAndKeepsWhatTheCacheHeld) {
  const QByteArray bytes = text_document(30);
  DefaultProgram program(workertest::test_worker());
  struct Case {
    const char* name;
    QList<int> pages;
    int max_workers;
  };
  const Case cases[] = {
      {"four workers", first_pages(30), 4},
      {"more workers than pages", {7, 1, 4}, 4},
      {"one worker, pages out of order", {12, 2, 29, 3}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinerSession session(bytes);
    const TextBox held{{TextLine{{TextSpan{"held", Rect(0, 0, 1, 1), 0, 0}}}}};
    session.seed(c.pages.first(), held, {});
    WarningLog log("sablepage.text.parallel");
    EXPECT_EQ(prefetch_into_session(session, c.pages, c.max_workers), c.pages.size());
    EXPECT_TRUE(log.messages().isEmpty());
    EXPECT_EQ(session.page_result(c.pages.first())->text_box, held);
    for (int n : c.pages) {
      EXPECT_TRUE(session.has_page(n)) << n;
      EXPECT_TRUE(session.get_image_ocr(n, "eng")) << n;
    }
  }
  workers::end_idle_workers();
}

TEST(Prefetch, WithoutWorkersComputesInPlaceAndStartsNothing) {
  const QByteArray bytes = text_document(3);
  DefaultProgram none(std::nullopt);  // any pool would fail to start and say so
  WarningLog log("sablepage.text.parallel");
  MinerSession empty(bytes);
  EXPECT_EQ(prefetch_into_session(empty, {}, 8), 0);
  EXPECT_FALSE(empty.has_page(0));
  for (int max_workers : {1, 0, -3}) {
    SCOPED_TRACE(max_workers);
    MinerSession session(bytes);
    EXPECT_EQ(prefetch_into_session(session, {2, 0}, max_workers), 2);
    EXPECT_TRUE(session.has_page(0) && session.has_page(2));
    EXPECT_FALSE(session.has_page(1));
    EXPECT_FALSE(session.get_image_ocr(0, "eng"));
  }
  EXPECT_TRUE(log.messages().isEmpty());

  // A pool that cannot start: nothing computed, one warning, the cache does the work later.
  MinerSession session(bytes);
  EXPECT_EQ(prefetch_into_session(session, first_pages(3), 2), 0);
  EXPECT_EQ(log.count(FALLBACK), 1);
  EXPECT_FALSE(session.has_page(0));
  EXPECT_EQ(*session.page_result(1), *MinerSession(bytes).page_result(1));
}

TEST(Prefetch, AWorkerThatDiesStopsTheDealingAndItsPagesAreComputedLater) {
  constexpr int PAGES = 120;
  const QByteArray bytes = text_document(PAGES);
  // Workers take the first chunks at once, while this thread works from the back (long
  // before it gets there): the worker given page 1 dies when that page's record is due.
  // On a loaded machine the workers may start so late that this thread does every page
  // itself; then the workers, kept warm, are already running for the next try.
  DefaultProgram program(workertest::test_worker({"--crash-on-page=1"}));
  std::optional<WarningLog> log;
  std::optional<MinerSession> tried;
  int done = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    log.emplace("sablepage.text.parallel");
    tried.emplace(bytes);
    done = prefetch_into_session(*tried, first_pages(PAGES), 4);
    if (!tried->has_page(1)) break;
  }
  MinerSession& session = *tried;
  EXPECT_EQ(log->count(FALLBACK), 1);
  EXPECT_EQ(log->messages().size(), 1);
  EXPECT_FALSE(session.has_page(1));
  int cached = 0;
  for (int n = 0; n < PAGES; ++n) cached += session.has_page(n);
  EXPECT_EQ(done, cached);
  workers::end_idle_workers();
  EXPECT_TRUE(workertest::child_pids().isEmpty());  // the dead one reaped too

  MinerSession lazy(bytes);
  for (int n = 0; n < PAGES; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(*session.page_result(n), *lazy.page_result(n));
  }
}

TEST(Prefetch, AFailedImageOcrTaskLeavesTheTextSeeded) {
  int form_objid = 0;
  const QByteArray bytes = mixed_document(&form_objid);
  DefaultProgram program(workertest::test_worker({"--fail-task=sablepage.image_ocr"}));
  WarningLog log("sablepage.text.parallel");
  MinerSession session(bytes);
  EXPECT_EQ(prefetch_into_session(session, first_pages(12), 4), 12);
  // The small images are read by tasks of their own, whose failure costs the OCR of their
  // pages, which the cache reads on demand, and no text; the other pages' images are read by
  // the pass of their chunk where a worker computes it, else by a task too. One warning for
  // all.
  EXPECT_EQ(log.count("Parallel image OCR failed"), 1);
  EXPECT_EQ(log.messages().size(), 1);
  const std::set<int> small_images{5};           // the photo
  const std::set<int> other_images{2, 7, 9, 10};  // "BI" in a text, an inline image, a scan, a form
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(session.has_page(n));
    if (!other_images.count(n)) {
      EXPECT_EQ(!session.get_image_ocr(n, "eng"), small_images.count(n) > 0);
    }
  }
  workers::end_idle_workers();
}

}  // namespace
