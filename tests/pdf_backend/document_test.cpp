/*
 * Checks a Document over its whole life: opening with and without passwords, looking up pages,
 * prefetching text, saving, closing and use from several threads. Most tests build a small file
 * whose pages carry their own index as text, open it and compare what the pages return. The thread
 * tests first establish what a serial read gives, or use files as signals between threads, so that
 * a race or a wait shows up as a differing result or a timeout. Page references are taken from the
 * document and are used on purpose after authenticate() and close().
 */
#include "pdf_backend/backend.h"
#include "pdf_backend/fixtures.h"
#include "sablepage/_core/errors.h"
#include "sablepage/text/ocr/ocr.h"
#include "support/corpus.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace pdf_backend;
using backendtest::open_built;
using testsupport::PdfBuilder;

namespace {

// The number in the text is the zero-based page index, so a test can tell from extracted text
// which page it came from.
PdfBuilder pages_with_text(int count) {
  PdfBuilder builder;
  for (int i = 0; i < count; ++i) {
    const int page = builder.add_page();
    builder.add_text(page, 72, 700, QStringLiteral("Page %1 text").arg(i));
  }
  return builder;
}

// Returns the message of an exception derived from std::exception; others pass through. The marker
// for no exception makes a missing throw show up as a plain string mismatch.
template <class F>
QString error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<no error>");
}

}  // namespace

TEST(DocumentOpen, PagesLookedUpBeforeAuthenticateAnswerFromTheReopenedFile) {
  QTemporaryDir dir;
  PdfBuilder builder = pages_with_text(2);
  Document doc = open_built(builder, dir);
  Page& first = doc[0];
  // Searching before authenticate() makes sure the page has really been read, not just looked up,
  // when the document is reopened.
  ASSERT_EQ(first.search_for(QStringLiteral("text")).size(), 1);
  // The file has no password, and any password is accepted for it. The reference `first` must stay
  // valid across this call.
  ASSERT_TRUE(doc.authenticate(QStringLiteral("any")));

  // A redaction through the page looked up before reaches the file the document saves.
  const QList<Rect> hits = first.search_for(QStringLiteral("text"));
  ASSERT_EQ(hits.size(), 1);
  // This only marks the area; the text is removed by apply_redactions, which has to come before
  // saving.
  first.add_redact_annot(hits[0], {0, 0, 0});
  first.apply_redactions(REDACT_IMAGE_NONE, REDACT_LINE_ART_NONE);
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  const QString text = backendtest::pdftotext(out);
  // Only the word hit on the first page may go: "Page 0" stays, and the second page keeps its full
  // text.
  EXPECT_TRUE(text.contains(QStringLiteral("Page 0")) && text.contains(QStringLiteral("Page 1 text")));
  EXPECT_FALSE(text.contains(QStringLiteral("Page 0 text")));
}

TEST(DocumentOpen, PasswordsGetOneSecondChanceWithout) {
  const QString locked = testsupport::corpus_path(QStringLiteral("005-libreoffice-writer-password/libreoffice-writer-password.pdf"));
  EXPECT_THROW(Document::open(locked), sablepage::EncryptionError);
  EXPECT_THROW(Document::open(locked, QStringLiteral("wrong")), sablepage::EncryptionError);
  Document opened = Document::open(locked, QStringLiteral("openpassword"));
  EXPECT_TRUE(opened.was_encrypted());
  // The two flags differ after a successful open: the file was encrypted, but no password is
  // needed any more.
  EXPECT_FALSE(opened.needs_pass());
  EXPECT_GT(opened.size(), 0);

  const QString plain = testsupport::corpus_path(QStringLiteral("001-trivial/minimal-document.pdf"));
  // A password given for a file that has none is no error, even a wrong one.
  EXPECT_FALSE(Document::open(plain, QStringLiteral("wrong")).was_encrypted());

  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("missing.pdf"));
  // Caught by hand, not with EXPECT_THROW, because the message has to be compared as well,
  // including the path.
  try {
    Document::open(missing);
    FAIL() << "a missing file opens";
  } catch (const sablepage::DocumentOpenError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("File not found: ") + missing);
  }
}

TEST(DocumentPages, OneWrapperPerIndexAndIndexErrors) {
  QTemporaryDir dir;
  PdfBuilder builder = pages_with_text(5);
  Document doc = open_built(builder, dir);
  EXPECT_EQ(doc.size(), 5);
  // Negative indexes count from the end, so with five pages -1 is 4 and -5 is 0. Comparing
  // addresses shows that both give the same Page object, not two equal ones.
  EXPECT_EQ(&doc[-1], &doc[4]);
  EXPECT_EQ(&doc[0], &doc[-5]);

  QList<Page*> iterated;
  for (Page& page : doc) iterated << &page;
  ASSERT_EQ(iterated.size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(iterated[i], &doc[i]);
    EXPECT_EQ(iterated[i]->number(), i);
  }

  EXPECT_EQ(error_of([&] { doc[5]; }), QStringLiteral("Page index 5 out of range for 5-page document"));
  // The message names the index after the page count has been added: -7 + 5 = -2.
  EXPECT_EQ(error_of([&] { doc[-7]; }), QStringLiteral("Page index -2 out of range for 5-page document"));
  EXPECT_THROW(doc[5], std::out_of_range);
}

TEST(DocumentPrefetch, GatesReturnZeroWithoutWork) {
  QTemporaryDir dir;
  PdfBuilder seven = pages_with_text(7);
  Document short_doc = open_built(seven, dir, QStringLiteral("seven.pdf"));
  // Too few pages for a prefetch: seven, with an argument of 8.
  EXPECT_EQ(short_doc.prefetch_text(8), 0);

  PdfBuilder eight = pages_with_text(8);
  Document doc = open_built(eight, dir, QStringLiteral("eight.pdf"));
  EXPECT_EQ(doc.prefetch_text(1), 0);
  EXPECT_EQ(doc.prefetch_text(0), 0);
  // This has to follow the two calls above, since with every page parsed they would return 0 for
  // that reason alone.
  for (Page& page : doc) page.get_text();  // every page parsed already
  EXPECT_EQ(doc.prefetch_text(2), 0);
}

TEST(DocumentClose, EveryLaterCallThrows) {
  QTemporaryDir dir;
  PdfBuilder builder = pages_with_text(2);
  Document doc = open_built(builder, dir);
  // Taken before closing because doc[...] itself throws afterwards. The reference stays usable:
  // number() still answers, while calls that need the file throw.
  Page& page = doc[1];
  doc.close();
  // Closing twice is allowed and changes nothing.
  doc.close();
  EXPECT_TRUE(doc.is_closed());
  EXPECT_EQ(page.number(), 1);
  EXPECT_THROW(page.get_text(), sablepage::SablepageError);
  EXPECT_THROW(page.widgets(), sablepage::SablepageError);
  EXPECT_THROW(page.get_drawings(), sablepage::SablepageError);
  EXPECT_THROW(page.add_redact_annot(Rect(0, 0, 1, 1), {0, 0, 0}), sablepage::SablepageError);
  EXPECT_THROW(doc[0], sablepage::SablepageError);
  EXPECT_THROW(doc.size(), sablepage::SablepageError);
  EXPECT_THROW(doc.prefetch_text(4), sablepage::SablepageError);
  EXPECT_THROW(doc.save(dir.filePath(QStringLiteral("out.pdf"))), sablepage::SablepageError);
}

// Saving and closing together: the file is written, read back and in place once the call
// returns, and the document is closed; a save that fails leaves no file and closes too.
TEST(DocumentClose, SaveAndCloseLeavesTheWholeFileOrNone) {
  QTemporaryDir dir;
  PdfBuilder builder = pages_with_text(3);
  Document doc = open_built(builder, dir);
  EXPECT_TRUE(doc[2].get_text().contains(QStringLiteral("Page 2 text")));
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save_and_close(out);
  EXPECT_TRUE(doc.is_closed());
  EXPECT_TRUE(backendtest::pdftotext(out).contains(QStringLiteral("Page 2 text")));
  // Opening the result again shows that it is a complete PDF with all three pages.
  EXPECT_EQ(Document::open(out).size(), 3);

  Document failing = open_built(builder, dir, QStringLiteral("second.pdf"));
  // The parent folder does not exist, so the file cannot be written. The document must end up
  // closed all the same, so a caller cannot retry on it after a failed save.
  const QString missing = dir.filePath(QStringLiteral("no/such/folder/out.pdf"));
  EXPECT_THROW(failing.save_and_close(missing), sablepage::SaveError);
  EXPECT_TRUE(failing.is_closed());
  EXPECT_FALSE(QFile::exists(missing));
}

// Closing while the prefetch fills the parsed pages: the prefetch keeps what it works on
// and ends normally, and the document is closed afterwards.
TEST(DocumentClose, WhileThePrefetchRuns) {
  QTemporaryDir dir;
  PdfBuilder builder = pages_with_text(40);
  Document doc = open_built(builder, dir);
  std::atomic<bool> started{false};
  auto prefetch = std::async(std::launch::async, [&] {
    // Set before the prefetch call, so close() may run before, during or after it. The test
    // accepts each case: a count of zero or more, or the error for a document that was already
    // closed.
    started = true;
    return doc.prefetch_text(2);
  });
  while (!started) std::this_thread::yield();
  doc.close();
  try {
    EXPECT_GE(prefetch.get(), 0);
  } catch (const sablepage::SablepageError& e) {
    EXPECT_STREQ(e.what(), "Document is closed");  // closed before it began
  }
  EXPECT_THROW(doc[0].get_text(), sablepage::SablepageError);
}

// Readers of the same document on several threads never meet inside its PDF objects.
TEST(DocumentThreads, ConcurrentReadsOfOneDocumentAgreeWithSerialOnes) {
  QTemporaryDir dir;
  PdfBuilder builder;
  for (int i = 0; i < 12; ++i) {
    const int page = builder.add_page();
    builder.add_text(page, 72, 700, QStringLiteral("Row %1").arg(i));
    // A filled white rectangle, which gives get_drawings() something to return on each page.
    builder.add_raw_content(page, "1 1 1 rg 10 10 100 50 re f");
    builder.add_field(page, testsupport::FieldOptions{.name = QStringLiteral("f%1").arg(i),
                                                      .value = QStringLiteral("v%1").arg(i),
                                                      .rect = QRectF(300, 300, 100, 20)});
    builder.add_annotation(page, QStringLiteral("/Text"), QRectF(10, 10, 20, 20), QStringLiteral("note %1").arg(i));
  }
  const QString path = builder.save(dir.filePath(QStringLiteral("doc.pdf")));

  // One result of each kind of read. The defaulted comparison covers every member, so a difference
  // in any of them makes two readings unequal.
  struct Reading {
    QString text;
    QList<WidgetRecord> widgets;
    QList<TextAnnotation> annotations;
    QList<Drawing> drawings;
    bool images;
    bool operator==(const Reading&) const = default;
  };
  auto read = [](Page& page) {
    return Reading{page.get_text(), page.widgets(), page.text_annotations(), page.get_drawings(), page.has_images()};
  };

  // The expected values come from a Document of their own, so no call has been made on the shared
  // one before the threads start.
  Document serial_doc = Document::open(path);
  std::vector<Reading> expected;
  for (Page& page : serial_doc) expected.push_back(read(page));

  Document doc = Document::open(path);
  std::vector<std::future<bool>> threads;
  for (int t = 0; t < 6; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; everything else
    // is shared by reference and outlives them.
    threads.push_back(std::async(std::launch::async, [&, t] {
      bool same = true;
      for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 12; ++i) {
          // Each thread starts at another page, so different pages are read at the same moment:
          // threads 0 to 5 begin at 0, 5, 10, 3, 8 and 1.
          const int index = (i + t * 5) % 12;
          // After the first difference the && skips further reads, and the thread returns false.
          same = same && read(doc[index]) == expected[index];
        }
      }
      return same;
    }));
  }
  for (auto& f : threads) EXPECT_TRUE(f.get());
}

// Documents of every kind the corpus holds (compressed object streams, CMaps and Type0 fonts,
// form fields, a JPEG image, Google's and LibreOffice's output), each opened twice, read and
// rendered by eight threads at once, every thread in its own order: each read gives what it
// gives when the documents are read one after another. Nothing is serialised between
// documents, so this is where what they share (the parsed pages of one file, the CMap and
// font data, the renderer's global state) would show a race.
TEST(DocumentThreads, ManyDocumentsReadAndRenderedAtOnceAgreeWithReadsOneAfterAnother) {
  const QStringList files{
      testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf")),
      testsupport::corpus_path(QStringLiteral("015-arabic/habibi.pdf")),
      testsupport::corpus_path(QStringLiteral("015-arabic/habibi-rotated.pdf")),
      testsupport::corpus_path(QStringLiteral("010-pdflatex-forms/pdflatex-forms.pdf")),
      testsupport::corpus_path(QStringLiteral("003-pdflatex-image/pdflatex-image.pdf")),
      testsupport::corpus_path(QStringLiteral("011-google-doc-document/google-doc-document.pdf")),
      testsupport::corpus_path(QStringLiteral("002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf")),
  };
  struct Reading {
    QString text;
    QList<Word> words;
    QList<Rect> hits;
    QByteArray pixels;  // SHA-256 of the render
    bool operator==(const Reading&) const = default;
  };
  const auto read = [](const Page& page) {
    Reading r{page.get_text(), page.get_text_words(), {}, {}};
    // Searches for a word the page is known to hold; a page without words keeps an empty list of
    // hits.
    if (!r.words.isEmpty()) r.hits = page.search_for(r.words.first().text);
    const Pixmap pixmap = page.get_pixmap(Matrix(0.5, 0.5));
    // The hash stands in for the pixels, so the expected readings stay small and are quick to
    // compare.
    r.pixels = QCryptographicHash::hash(pixmap.samples, QCryptographicHash::Sha256);
    return r;
  };
  constexpr int PAGES = 3;  // of each file at most

  std::vector<std::pair<int, int>> jobs;  // (file, page)
  std::vector<Reading> expected;
  for (int f = 0; f < files.size(); ++f) {
    // One file is opened, read and closed before the next, so these readings are made with no
    // other document of this test open.
    Document doc = Document::open(files[f]);
    for (int p = 0; p < std::min(PAGES, doc.size()); ++p) {
      jobs.emplace_back(f, p);
      expected.push_back(read(doc[p]));
    }
    doc.close();
  }

  std::vector<std::unique_ptr<Document>> handles;  // two per file: they share parsed pages
  for (int copy = 0; copy < 2; ++copy) {
    for (const QString& file : files) handles.push_back(std::make_unique<Document>(Document::open(file)));
  }
  std::vector<std::future<QStringList>> threads;
  for (int t = 0; t < 8; ++t) {
    threads.push_back(std::async(std::launch::async, [&, t] {
      QStringList differences;
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Each thread walks the jobs in steps of 5 from its own start. With 21 jobs, thread 1
        // would go 3, 8, 13, 18, 2. The walk reaches every job only if their number is not a
        // multiple of 5, which matters when files or PAGES change.
        const std::size_t j = (i * 5 + std::size_t(t) * 3) % jobs.size();
        const auto [file, page] = jobs[j];
        // The handles hold all files once and then all again. Even threads use the first set and
        // odd ones the second: with seven files, file 2 is handle 2 or handle 9. Each handle is
        // thus shared by four threads, and each file by all eight.
        const Document& doc = *handles[std::size_t(file) + (t % 2) * std::size_t(files.size())];
        // Differences are collected, not asserted here, so the main thread can report every
        // failing file and page by name.
        if (!(read(doc[page]) == expected[j])) differences << QStringLiteral("%1 page %2").arg(files[file]).arg(page);
      }
      return differences;
    }));
  }
  for (auto& thread : threads) {
    const QStringList differences = thread.get();
    EXPECT_TRUE(differences.isEmpty()) << differences.join(u'\n').toStdString();
  }
}

// A read that takes long (here a recognition by an OCR program that waits for a sign) holds
// up its own document only: another document is read meanwhile.
TEST(DocumentThreads, ALongReadOfOneDocumentHoldsUpNoOtherDocument) {
  QTemporaryDir dir;
  PdfBuilder builder = pages_with_text(1);
  Document busy = open_built(builder, dir);
  PdfBuilder other_builder = pages_with_text(2);
  // Given its own file name so that it does not replace the file behind `busy` in the same folder.
  Document other = open_built(other_builder, dir, QStringLiteral("other.pdf"));

  // Two files serve as signals: the script creates `started` when it runs, and goes on only once
  // the test has created `gate`.
  const QString gate = dir.filePath(QStringLiteral("gate"));
  const QString started = dir.filePath(QStringLiteral("started"));
  const QString program = dir.filePath(QStringLiteral("slow-ocr"));
  {
    // The block closes the file before it is run; a program still open for writing cannot be
    // executed on Linux.
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // %1 becomes the path of `started` and %2 that of `gate`. The exit status of 1 makes the
    // recognition fail, which the thread below expects as an OCRError.
    script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\nwhile [ ! -e '%2' ]; do sleep 0.02; done\nexit 1\n")
                     .arg(started, gate)
                     .toUtf8());
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // These settings apply to the whole process, so they are kept here and put back for the tests
  // that follow.
  const sablepage::TesseractSettings saved = sablepage::tesseract_settings();
  sablepage::configure_tesseract({program, 60'000});
  auto recognition = std::async(std::launch::async, [&] {
    try {
      busy[0].get_textpage_ocr();
    } catch (const sablepage::OCRError&) {
    }
  });
  while (!QFile::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Read on yet another thread, so that a wait could not hold this one.
  auto read = std::async(std::launch::async, [&] {
    return std::pair{other[1].get_text(), other[0].get_pixmap(Matrix(0.5, 0.5)).width};
  });
  // Waiting with a limit turns a blocked read into a failed check; a plain get() would hang, as
  // the gate is opened only further down.
  const bool read_meanwhile = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Opening for writing creates the file, which lets the script end. It must come before
  // recognition.get(), and it happens whatever the read's outcome.
  QFile(gate).open(QIODevice::WriteOnly);
  recognition.get();
  // Restored only after the recognition has ended, and before the ASSERT below, which would leave
  // the test early and keep the fake program configured.
  sablepage::configure_tesseract(saved);
  ASSERT_TRUE(read_meanwhile);
  const auto [text, width] = read.get();
  EXPECT_TRUE(text.contains(QStringLiteral("Page 1 text"))) << text.toStdString();
  // The page is 612 wide, rendered at half scale: 612 * 0.5 = 306.
  EXPECT_EQ(width, 306);
}
