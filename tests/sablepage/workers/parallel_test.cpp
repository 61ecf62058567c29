// The parallel prefetch: what workers seed equals what the cache computes itself, and
// every failure falls back to the cache's own pass without losing a page.

#include "worker_fixtures.h"

#include "../ocr/ocr_fixtures.h"
#include "sablepage/_core/document.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/text/image_ocr.h"
#include "sablepage/text/parallel.h"
#include "sablepage/workers/protocol.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <numeric>

using namespace sablepage;
using workertest::DefaultProgram;
using workertest::WarningLog;

namespace {

// Builds small PDFs in memory, runs prefetch_into_session over them and checks what the session
// then holds. The tests that prefetch install a DefaultProgram, which decides what the pool
// starts, and a WarningLog, which shows whether a fallback took place. Pages are dealt out in
// turn: with four workers and ten pages there are five chunks, page n falls in chunk n mod 5, and
// the last chunk stays with the caller. The order of checks matters, because page_result computes
// a page the session lacks, so has_page has to be asked first.
const QString FALLBACK = QStringLiteral("Parallel page prefetch failed; falling back to serial extraction");

QList<int> first_pages(int n) {
  QList<int> pages(n);
  std::iota(pages.begin(), pages.end(), 0);
  return pages;
}

// Each line names its page and its position, so a result stored under the wrong page number
// compares unequal. The lines run down from y 700 to 636.
QByteArray text_document(int pages) {
  testsupport::PdfBuilder builder;
  for (int p = 0; p < pages; ++p) {
    const int page = builder.add_page();
    for (int line = 0; line < 5; ++line) {
      builder.add_text(page, 72, 700 - 16 * line, QStringLiteral("Page %1, line %2: Jane Example").arg(p).arg(line));
    }
  }
  return builder.bytes();
}

// Twelve pages of every kind the prefetch meets: text in three fonts, a page turned by
// /Rotate, text inside a Form XObject, a photo with a number on a text page, and a scan.
QByteArray mixed_document(int* form_objid) {
  testsupport::PdfBuilder builder;
  const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
  for (int p = 0; p < 12; ++p) {
    // The scan covers the whole 612 by 792 page, and the continue below skips the text lines, so
    // the words on page 9 can come only from recognition.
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
    if (p == 5) {
      // The target rectangle, 300 by 75, lies clear of the page's text, whose lowest line is at y
      // 720 - 14 * 7 = 622.
      const QImage photo = ocrtest::pdftoppm_gray(ocrtest::text_pdf("ID 123456789", 10, 18, 20, 200, 50), 200);
      builder.add_image(page, QRectF(150, 300, 300, 75), photo.width(), photo.height(), ocrtest::rgb_bytes(photo));
    }
    if (p == 10) {
      QPDF& pdf = builder.qpdf();
      // The font has to be obtained before the page's resources are copied for the form, since the
      // form's content looks the name up in its own copy.
      const QByteArray font = builder.font_resource(page, "Helvetica");
      QPDFObjectHandle form = QPDFObjectHandle::newStream(
          &pdf, ("BT " + font + " 12 Tf 72 400 Td (Written inside a form) Tj ET").toStdString());
      QPDFObjectHandle dict = form.getDict();
      dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
      dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
      // A copy, because /XObject is added to the page's resources a few lines down. With one
      // shared dictionary the form would list itself among its own resources.
      dict.replaceKey("/Resources", builder.page_dict(page).getKey("/Resources").shallowCopy());
      QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
      xobjects.replaceKey("/Fm1", form);
      builder.page_dict(page).getKey("/Resources").replaceKey("/XObject", xobjects);
      builder.add_raw_content(page, "q /Fm1 Do Q");
      *form_objid = form.getObjectID();
    }
  }
  return builder.bytes();
}

TEST(Prefetch, WorkersSeedExactlyWhatTheCacheComputesItself) {
  int form_objid = 0;
  const QByteArray bytes = mixed_document(&form_objid);
  // As for a cache made from a serialisation: the form's number differs in the bytes.
  const MinerSession::Renumbering renumbering{{form_objid, 4242}};
  // Two sessions over the same bytes and renumbering: the first is filled by the prefetch, the
  // second computes each page when it is asked for.
  MinerSession prefetched(bytes, renumbering);
  MinerSession lazy(bytes, renumbering);
  DefaultProgram program(workertest::sorvanix_worker());
  WarningLog log("sablepage.text.parallel");

  EXPECT_EQ(prefetch_into_session(prefetched, first_pages(12), 4), 12);
  // Equal pages alone would not prove that the workers did the job, since the fallback gives the
  // same pages. The full count and the silent log rule it out.
  EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
  EXPECT_TRUE(workertest::child_pids().isEmpty());

  const Document document = Document::from_pikepdf(open_pdf_memory(bytes));
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    // Asked before page_result, which would compute a missing page itself and make the comparison
    // below hold without any seeding.
    ASSERT_TRUE(prefetched.has_page(n));
    EXPECT_EQ(*prefetched.page_result(n), *lazy.page_result(n));
    const std::optional<QList<PlacedImageText>> placed = prefetched.get_image_ocr(n, "eng");
    ASSERT_TRUE(placed);
    // The reference is recognised afresh from a document opened separately from the same bytes,
    // not taken from either session.
    EXPECT_EQ(*placed, ocr_placed_images(document[n], "eng"));
  }
  // The fixture shows what it should: text in the form under the document's own number,
  // recognised text in the photo and the scan.
  bool in_form = false;
  for (const CapturedGlyph& g : prefetched.page_result(10)->captured.glyphs) in_form |= g.stream_objid == 4242;
  EXPECT_TRUE(in_form);

  ASSERT_EQ(prefetched.get_image_ocr(5, "eng")->size(), 1);
  EXPECT_EQ(prefetched.get_image_ocr(5, "eng")->first().text, "ID 123456789");
  ASSERT_EQ(prefetched.get_image_ocr(9, "eng")->size(), 1);
  EXPECT_TRUE(prefetched.get_image_ocr(9, "eng")->first().text.contains("Jane Example"));
}

TEST(Prefetch, TheProgramServesAsAWorkerUntilItsInputEnds) {
  QProcess worker;
  const workers::WorkerProgram program = workertest::sorvanix_worker();
  worker.start(program.program, program.arguments);
  ASSERT_TRUE(worker.waitForStarted());
  // End of input is the worker's signal to leave. Without it the process would go on waiting for
  // tasks and the wait below would run out.
  worker.closeWriteChannel();
  ASSERT_TRUE(worker.waitForFinished(30'000));
  // Checked along with the exit code, which means something only after a normal exit.
  EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(worker.exitCode(), 0);
  // Nothing but its hello on standard output.
  workers::FrameReader reader;
  reader.feed(worker.readAllStandardOutput());
  const std::optional<workers::Frame> hello = reader.next();
  ASSERT_TRUE(hello);
  EXPECT_NO_THROW(workers::check_hello(hello->record));
  // No incomplete frame may be left over once the hello has been taken out.
  EXPECT_FALSE(reader.has_partial());
}

TEST(Prefetch, CountsEveryPageComputedOrSeededAndKeepsWhatTheCacheHeld) {
  const QByteArray bytes = text_document(10);
  DefaultProgram program(workertest::test_worker());
  struct Case {
    const char* name;
    QList<int> pages;
    int max_workers;
  };
  const Case cases[] = {
      {"four workers, the caller's share [4, 9]", first_pages(10), 4},
      {"more workers than pages: nothing left for the caller", {7, 1, 4}, 4},
      {"one worker", {2, 3}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinerSession session(bytes);
    // This text occurs nowhere in the document, so if the prefetch replaced the held page with its
    // own extraction, the comparison below would fail.
    const TextBox held{{TextLine{{TextSpan{"held", Rect(0, 0, 1, 1), 0, 0}}}}};
    session.seed(c.pages.first(), held, {});
    WarningLog log("sablepage.text.parallel");
    // The held page counts too: for {7, 1, 4}, page 7 is already in the session and the result is
    // still 3.
    EXPECT_EQ(prefetch_into_session(session, c.pages, c.max_workers), c.pages.size());
    EXPECT_TRUE(log.messages().isEmpty());
    EXPECT_EQ(session.page_result(c.pages.first())->text_box, held);
    for (int n : c.pages) {
      EXPECT_TRUE(session.has_page(n)) << n;
      // These pages have no images, so this asks only whether a result was recorded, not whether
      // it has any entries.
      EXPECT_TRUE(session.get_image_ocr(n, "eng")) << n;
    }
  }
}

TEST(Prefetch, WithoutWorkersComputesInPlaceAndStartsNothing) {
  const QByteArray bytes = text_document(3);
  DefaultProgram none(std::nullopt);  // any pool would fail to start and say so
  WarningLog log("sablepage.text.parallel");
  MinerSession empty(bytes);
  EXPECT_EQ(prefetch_into_session(empty, {}, 8), 0);
  EXPECT_FALSE(empty.has_page(0));
  // A limit of 1, 0 or below means no pool. The caller extracts the pages itself, and only those
  // listed, so page 1 stays absent.
  for (int max_workers : {1, 0, -3}) {
    SCOPED_TRACE(max_workers);
    MinerSession session(bytes);
    EXPECT_EQ(prefetch_into_session(session, {2, 0}, max_workers), 2);
    EXPECT_TRUE(session.has_page(0) && session.has_page(2));
    EXPECT_FALSE(session.has_page(1));
    // The in-place pass stores text only. Placed-image OCR is left unset, which differs from an
    // empty list.
    EXPECT_FALSE(session.get_image_ocr(0, "eng"));
  }
  EXPECT_TRUE(log.messages().isEmpty());

  // A pool that cannot start: nothing computed, one warning, the cache does the work later.
  MinerSession session(bytes);
  // Zero even though the caller could have taken a share itself: when the pool fails to start, no
  // page is computed in advance.
  EXPECT_EQ(prefetch_into_session(session, first_pages(3), 2), 0);
  EXPECT_EQ(log.count(FALLBACK), 1);
  EXPECT_FALSE(session.has_page(0));
  // Asking for the page now makes the session extract it, with the same result as a session that
  // never saw a prefetch.
  EXPECT_EQ(*session.page_result(1), *MinerSession(bytes).page_result(1));
}

TEST(Prefetch, AWorkerThatDiesCostsOnlyItsOwnPages) {
  const QByteArray bytes = text_document(10);
  // Chunks [0, 5] [1, 6] [2, 7] [3, 8] go to workers, [4, 9] stays; the second worker dies
  // after sending page 1, and page 1 is dropped with the rest of its task.
  DefaultProgram program(workertest::test_worker({"--crash-on-page=6"}));
  WarningLog log("sablepage.text.parallel");
  MinerSession session(bytes);
  // Ten pages less the two in the dead worker's chunk. The other three workers' six pages and the
  // caller's two still count.
  EXPECT_EQ(prefetch_into_session(session, first_pages(10), 4), 8);
  EXPECT_EQ(log.count(FALLBACK), 1);
  EXPECT_TRUE(workertest::child_pids().isEmpty());
  MinerSession lazy(bytes);
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    // Has to come before the next check, because page_result fills in pages 1 and 6 and has_page
    // would then be true for them.
    EXPECT_EQ(session.has_page(n), n != 1 && n != 6);
    EXPECT_EQ(*session.page_result(n), *lazy.page_result(n));
  }
}

TEST(Prefetch, AFailedImageOcrTaskLeavesTheTextSeeded) {
  const QByteArray bytes = text_document(10);
  DefaultProgram program(workertest::test_worker({"--fail-task=sablepage.image_ocr"}));
  WarningLog log("sablepage.text.parallel");
  MinerSession session(bytes);
  // The count is of pages with text, so a failed OCR task does not lower it.
  EXPECT_EQ(prefetch_into_session(session, first_pages(10), 4), 10);
  EXPECT_EQ(log.count("Parallel image OCR failed"), 1);
  // The OCR warning is the only one, so the text pass did not report a fallback of its own.
  EXPECT_EQ(log.messages().size(), 1);
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(session.has_page(n));
    // The caller's own share [4, 9] has no placed-image OCR; the workers' pages do.
    EXPECT_EQ(session.get_image_ocr(n, "eng").has_value(), n != 4 && n != 9);
  }
}

}  // namespace
