/*
 * Exercises the life of a Document: opening with and without passwords, indexing pages, sharing
 * one session among them, closing, and prefetching. Most tests write a small PDF with build_pages
 * and open it, and error_message turns an expected exception into its text for comparison.
 * Temporary directories are declared before the documents opened from them, so the documents are
 * destroyed first.
 */
#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/text/extraction/miner_session.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sablepage;
using testsupport::PdfBuilder;

namespace {

const QString ENCRYPTED = QStringLiteral("005-libreoffice-writer-password/libreoffice-writer-password.pdf");

// Page i carries the text "Page i+1", and the saved path is returned. Two documents in the same
// directory need different names, or the second is written over the first.
QString build_pages(const QTemporaryDir& dir, int count, const QString& name = QStringLiteral("doc.pdf"),
                    PdfBuilder::Encryption enc = PdfBuilder::Encryption::None) {
  PdfBuilder builder;
  for (int i = 0; i < count; ++i) {
    const int page = builder.add_page();
    builder.add_text(page, 72, 700, QStringLiteral("Page %1").arg(i + 1));
  }
  return builder.save(dir.filePath(name), enc);
}

// Error has to be named by the caller, while Body is deduced. An exception of another type passes
// through to the test framework. If nothing is thrown, the failure is recorded and an empty string
// returned; ADD_FAILURE is used because FAIL would return without a value, which does not compile
// here.
template <typename Error, typename Body>
QString error_message(Body&& body) {
  try {
    body();
  } catch (const Error& e) {
    return QString::fromUtf8(e.what());
  }
  ADD_FAILURE() << "expected an error";
  return {};
}

}  // namespace

// A directory exists but is no file to open, so it gets the same message as a missing path.
TEST(DocumentOpen, MissingFileOrDirectoryIsNotFound) {
  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("nope.pdf"));
  EXPECT_EQ(error_message<DocumentOpenError>([&] { Document::open(missing); }), "File not found: " + missing);
  EXPECT_EQ(error_message<DocumentOpenError>([&] { Document::open(dir.path()); }), "File not found: " + dir.path());
}

TEST(DocumentOpen, GarbageIsAnOpenErrorWithTheUnderlyingCause) {
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("junk.pdf")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("this is not a PDF at all\n");
  file.close();
  // The EncryptionError handler comes first because handlers are tried in order: behind one for a
  // base class it would never be reached.
  try {
    Document::open(file.fileName());
    FAIL() << "opened garbage";
  } catch (const EncryptionError&) {
    FAIL() << "garbage reported as a password problem";
  } catch (const DocumentOpenError& e) {
    EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    // rethrow_if_nested throws just when the exception carries another one, so this expectation
    // fails if the underlying cause was not attached.
    EXPECT_THROW(std::rethrow_if_nested(e), std::exception);
  }
}

TEST(DocumentOpen, CorpusUserPasswordFile) {
  const QString path = testsupport::corpus_path(ENCRYPTED);
  EXPECT_THROW(Document::open(path), EncryptionError);
  EXPECT_THROW(Document::open(path, QStringLiteral("wrong")), EncryptionError);
  // The handler for the base class receives it too.
  EXPECT_THROW(Document::open(path), SablepageError);

  // With the right password the document lives in memory: it has bytes but no source path, and
  // prints as '<memory>'. It counts as once encrypted yet needs no password any more.
  Document doc = Document::open(path, QStringLiteral("openpassword"));
  EXPECT_TRUE(doc.was_encrypted());
  EXPECT_FALSE(doc.needs_pass());
  EXPECT_FALSE(doc.source_path().has_value());
  ASSERT_TRUE(doc.source_bytes().has_value());
  EXPECT_TRUE(doc.to_string().startsWith(QStringLiteral("Document('<memory>', pages=")));
  EXPECT_GE(doc.size(), 1);
  // A document decrypted into memory cannot be re-authenticated against its file.
  EXPECT_FALSE(doc.authenticate(QStringLiteral("openpassword")));
}

// No password is needed to open such a file, but it is still decrypted into memory, so it loses
// its path just as a file with a user password does.
TEST(DocumentOpen, OwnerOnlyFileOpensWithoutPasswordAndIsDecrypted) {
  QTemporaryDir dir;
  const QString path = build_pages(dir, 1, QStringLiteral("owner.pdf"), PdfBuilder::Encryption::OwnerOnly);
  Document doc = Document::open(path);
  EXPECT_TRUE(doc.was_encrypted());
  EXPECT_FALSE(doc.needs_pass());
  EXPECT_FALSE(doc.source_path().has_value());
}

// A password given for a plain file is no error and does not cause a copy in memory.
// Authentication then succeeds with whatever is passed, since nothing is locked.
TEST(DocumentOpen, UnencryptedFileWithAPasswordKeepsItsPath) {
  QTemporaryDir dir;
  const QString path = build_pages(dir, 1);
  Document doc = Document::open(path, QString());
  EXPECT_FALSE(doc.was_encrypted());
  EXPECT_EQ(doc.source_path(), path);
  EXPECT_EQ(doc.to_string(), QStringLiteral("Document('%1', pages=1)").arg(path));
  EXPECT_TRUE(doc.authenticate(QStringLiteral("anything")));
  EXPECT_EQ(doc.size(), 1);
}

// A negative index has the page count added once: -1 becomes 2, and -5 becomes -2, which is still
// out of range. The message shows that adjusted number, not the one the caller passed.
TEST(DocumentPages, IndexingCountsFromTheEndAndReportsAdjustedIndex) {
  QTemporaryDir dir;
  Document doc = Document::open(build_pages(dir, 3));
  EXPECT_EQ(doc.size(), 3);
  EXPECT_EQ(doc[-1].number(), 2);
  EXPECT_EQ(error_message<std::out_of_range>([&] { doc[3]; }),
            QStringLiteral("Page index 3 out of range for 3-page document"));
  EXPECT_EQ(error_message<std::out_of_range>([&] { doc[-5]; }),
            QStringLiteral("Page index -2 out of range for 3-page document"));
  ASSERT_EQ(doc.pages().size(), 3);
  EXPECT_EQ(doc.pages()[1].number(), 1);
}

// Indexing twice gives two Page objects for the same PDF object, and both return the same session,
// as does the document itself. Fetching pages and sessions parses nothing, so all eight are still
// pending.
TEST(DocumentPages, PagesAreNewObjectsSharingOneCache) {
  QTemporaryDir dir;
  Document doc = Document::open(build_pages(dir, 8));
  Page a = doc[0];
  Page b = doc[0];
  EXPECT_EQ(a.pikepdf_page().getObjGen(), b.pikepdf_page().getObjGen());
  EXPECT_EQ(a.miner_session(), b.miner_session());
  EXPECT_EQ(doc.miner_session(), doc[5].miner_session());
  EXPECT_EQ(doc.pending_prefetch_pages(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(DocumentLifecycle, UseAfterCloseThrowsInsteadOfTouchingFreedState) {
  QTemporaryDir dir;
  Document doc = Document::open(build_pages(dir, 2));
  Page page = doc[0];
  mark_dirty(doc.pikepdf_obj().get());
  // Fetched before close() so that the dirty mark can be looked up afterwards; closing has to
  // clear it. The page taken earlier must throw as well, and a second close() must do nothing.
  const Pdf* pdf = doc.pikepdf_obj().get();
  doc.close();
  EXPECT_TRUE(doc.is_closed());
  EXPECT_FALSE(is_dirty(pdf));
  EXPECT_THROW(doc.size(), SablepageError);
  EXPECT_THROW(doc[0], SablepageError);
  EXPECT_THROW(doc.save(dir.filePath(QStringLiteral("out.pdf"))), SablepageError);
  EXPECT_THROW(doc.strip_metadata(), SablepageError);
  EXPECT_THROW(page.rect(), SablepageError);
  EXPECT_THROW(page.miner_session(), SablepageError);
  EXPECT_NO_THROW(doc.close());
}

TEST(DocumentLifecycle, BorrowingDocumentReleasesNothing) {
  QTemporaryDir dir;
  Document doc = Document::open(build_pages(dir, 1));
  // The mark serves as a probe: closing a document clears it, so it survives the inner scope only
  // if destroying the borrowing document leaves the shared Pdf alone.
  mark_dirty(doc.pikepdf_obj().get());
  { Document lent = Document::borrowing(doc.pikepdf_obj()); }
  EXPECT_TRUE(is_dirty(doc.pikepdf_obj().get()));
}

// The session is reached through a page, so asking for it without any page is an index error,
// while size and text form still work.
TEST(DocumentLifecycle, EmptyDocumentHasNoCache) {
  auto qpdf = QPDF::create();
  qpdf->emptyPDF();
  Document doc = Document::from_pikepdf(Pdf::adopt(qpdf));
  EXPECT_EQ(doc.size(), 0);
  EXPECT_THROW(doc.miner_session(), std::out_of_range);
  EXPECT_EQ(doc.to_string(), QStringLiteral("Document('<memory>', pages=0)"));
}

TEST(DocumentOpen, CraftedPageTreeLoopNeitherHangsNorCrashes) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  builder.add_page();
  QPDFObjectHandle pages = builder.qpdf().getRoot().getKey("/Pages");
  pages.getKey("/Kids").appendItem(pages);  // the tree contains itself
  QPDFObjectHandle page = builder.page_dict(1);
  page.replaceKey("/Parent", page);         // and a page is its own parent
  // Without its own /MediaBox the page has to look for one among its ancestors, and its /Parent
  // now leads back to itself; rect() below would run into that loop.
  page.removeKey("/MediaBox");
  const QString path = builder.save(dir.filePath(QStringLiteral("loop.pdf")));
  try {
    Document doc = Document::open(path);
    for (int i = 0; i < doc.size(); ++i) {
      doc[i].rect();
      doc[i].rotation();
    }
  } catch (const std::exception&) {
    // A clear failure is as good as a repaired tree; only hanging or crashing is wrong.
  }
}

// Seven pages give no worker parses even with four workers, and neither do eight pages with one
// worker. In the second call the lock callback still runs exactly once, may return an empty
// pointer, and leaves all eight pages pending.
TEST(DocumentPrefetch, SmallDocumentsAndSingleWorkersParseNothingInWorkers) {
  QTemporaryDir dir;
  Document seven = Document::open(build_pages(dir, 7, QStringLiteral("seven.pdf")));
  EXPECT_EQ(seven.prefetch_pages(4), 0);
  Document eight = Document::open(build_pages(dir, 8, QStringLiteral("eight.pdf")));
  int locked = 0;
  EXPECT_EQ(eight.prefetch_pages(1, QStringLiteral("eng"), {}, [&] {
    ++locked;
    return std::shared_ptr<void>();
  }), 0);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(eight.pending_prefetch_pages().size(), 8);
}
