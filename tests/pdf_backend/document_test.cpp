#include "pdf_backend/backend.h"
#include "pdf_backend/fixtures.h"
#include "sablepage/_core/errors.h"
#include "support/corpus.h"

#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace pdf_backend;
using backendtest::open_built;
using testsupport::PdfBuilder;

namespace {

PdfBuilder pages_with_text(int count) {
  PdfBuilder builder;
  for (int i = 0; i < count; ++i) {
    const int page = builder.add_page();
    builder.add_text(page, 72, 700, QStringLiteral("Page %1 text").arg(i));
  }
  return builder;
}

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
  ASSERT_EQ(first.search_for(QStringLiteral("text")).size(), 1);
  ASSERT_TRUE(doc.authenticate(QStringLiteral("any")));

  // A redaction through the page looked up before reaches the file the document saves.
  const QList<Rect> hits = first.search_for(QStringLiteral("text"));
  ASSERT_EQ(hits.size(), 1);
  first.add_redact_annot(hits[0], {0, 0, 0});
  first.apply_redactions(REDACT_IMAGE_NONE, REDACT_LINE_ART_NONE);
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  const QString text = backendtest::pdftotext(out);
  EXPECT_TRUE(text.contains(QStringLiteral("Page 0")) && text.contains(QStringLiteral("Page 1 text")));
  EXPECT_FALSE(text.contains(QStringLiteral("Page 0 text")));
}

TEST(DocumentOpen, PasswordsGetOneSecondChanceWithout) {
  const QString locked = testsupport::corpus_path(QStringLiteral("005-libreoffice-writer-password/libreoffice-writer-password.pdf"));
  EXPECT_THROW(Document::open(locked), sablepage::EncryptionError);
  EXPECT_THROW(Document::open(locked, QStringLiteral("wrong")), sablepage::EncryptionError);
  Document opened = Document::open(locked, QStringLiteral("openpassword"));
  EXPECT_TRUE(opened.was_encrypted());
  EXPECT_FALSE(opened.needs_pass());
  EXPECT_GT(opened.size(), 0);

  const QString plain = testsupport::corpus_path(QStringLiteral("001-trivial/minimal-document.pdf"));
  EXPECT_FALSE(Document::open(plain, QStringLiteral("wrong")).was_encrypted());

  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("missing.pdf"));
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
  EXPECT_EQ(error_of([&] { doc[-7]; }), QStringLiteral("Page index -2 out of range for 5-page document"));
  EXPECT_THROW(doc[5], std::out_of_range);
}

TEST(DocumentPrefetch, GatesReturnZeroWithoutWork) {
  QTemporaryDir dir;
  PdfBuilder seven = pages_with_text(7);
  Document short_doc = open_built(seven, dir, QStringLiteral("seven.pdf"));
  EXPECT_EQ(short_doc.prefetch_text(8), 0);

  PdfBuilder eight = pages_with_text(8);
  Document doc = open_built(eight, dir, QStringLiteral("eight.pdf"));
  EXPECT_EQ(doc.prefetch_text(1), 0);
  EXPECT_EQ(doc.prefetch_text(0), 0);
  for (Page& page : doc) page.get_text();  // every page parsed already
  EXPECT_EQ(doc.prefetch_text(2), 0);
}

TEST(DocumentClose, EveryLaterCallThrows) {
  QTemporaryDir dir;
  PdfBuilder builder = pages_with_text(2);
  Document doc = open_built(builder, dir);
  Page& page = doc[1];
  doc.close();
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

// Closing while the prefetch fills the parsed pages: the prefetch keeps what it works on
// and ends normally, and the document is closed afterwards.
TEST(DocumentClose, WhileThePrefetchRuns) {
  QTemporaryDir dir;
  PdfBuilder builder = pages_with_text(40);
  Document doc = open_built(builder, dir);
  std::atomic<bool> started{false};
  auto prefetch = std::async(std::launch::async, [&] {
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
    builder.add_raw_content(page, "1 1 1 rg 10 10 100 50 re f");
    builder.add_field(page, testsupport::FieldOptions{.name = QStringLiteral("f%1").arg(i),
                                                      .value = QStringLiteral("v%1").arg(i),
                                                      .rect = QRectF(300, 300, 100, 20)});
    builder.add_annotation(page, QStringLiteral("/Text"), QRectF(10, 10, 20, 20), QStringLiteral("note %1").arg(i));
  }
  const QString path = builder.save(dir.filePath(QStringLiteral("doc.pdf")));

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

  Document serial_doc = Document::open(path);
  std::vector<Reading> expected;
  for (Page& page : serial_doc) expected.push_back(read(page));

  Document doc = Document::open(path);
  std::vector<std::future<bool>> threads;
  for (int t = 0; t < 6; ++t) {
    threads.push_back(std::async(std::launch::async, [&, t] {
      bool same = true;
      for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 12; ++i) {
          const int index = (i + t * 5) % 12;
          same = same && read(doc[index]) == expected[index];
        }
      }
      return same;
    }));
  }
  for (auto& f : threads) EXPECT_TRUE(f.get());
}
