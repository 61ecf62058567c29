// A file read in checked blocks: a parse over it is a parse of the bytes it was checked
// against, and a file that no longer holds them gives none of its other bytes.

#include "sablepage/_core/checked_file.h"
#include "sablepage/text/extraction/miner_session.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <limits>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace sablepage;

namespace {

QByteArray read_all(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void write_all(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A small document whose cross-reference table is damaged: qpdf rebuilds it by scanning
// the file, which reads it through every kind of read an input source offers.
QByteArray damaged_document() {
  testsupport::PdfBuilder builder;
  for (int p = 0; p < 3; ++p) {
    builder.add_text(builder.add_page(), 72, 700, QStringLiteral("Page %1 of a damaged file").arg(p));
  }
  QByteArray bytes = builder.bytes();
  const qsizetype at = bytes.lastIndexOf("startxref");
  bytes.replace(at, bytes.size() - at, "startxref\n999999\n%%EOF\r\n\r\n");
  return bytes;
}

TEST(CheckedFile, AParseOfTheFileEqualsAParseOfTheBytesItHolds) {
  QTemporaryDir dir;
  const QString damaged = dir.filePath(QStringLiteral("damaged.pdf"));
  write_all(damaged, damaged_document());
  const QString files[] = {
      testsupport::corpus_path(QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf")),
      testsupport::corpus_path(QStringLiteral("002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf")),
      testsupport::corpus_path(QStringLiteral("011-google-doc-document/google-doc-document.pdf")),
      testsupport::corpus_path(QStringLiteral("015-arabic/habibi-rotated.pdf")),
      testsupport::corpus_path(QStringLiteral("021-pdfa/crazyones-pdfa.pdf")),
      testsupport::corpus_path(QStringLiteral("008-reportlab-inline-image/inline-image.pdf")),
      damaged,
  };
  for (const QString& path : files) {
    // The smallest blocks as well, so that most reads cross from one block into the next.
    for (const int block_bytes : {BlockDigests::DEFAULT_BLOCK_BYTES, 512}) {
      SCOPED_TRACE(path.toStdString() + " in blocks of " + std::to_string(block_bytes));
      const QByteArray bytes = read_all(path);
      const std::shared_ptr<CheckedFile> file = CheckedFile::open(path, BlockDigests::of(bytes, block_bytes));
      MinerSession from_bytes(bytes);
      MinerSession from_file(file->input_source(MinerSession::SOURCE_NAME));
      for (int n = 0;; ++n) {
        SCOPED_TRACE(n);
        const bool in_document = from_bytes.read_parsed_page(n, [](QPDFObjectHandle) { return true; });
        EXPECT_EQ(from_file.read_parsed_page(n, [](QPDFObjectHandle) { return true; }), in_document);
        EXPECT_EQ(*from_file.page_result(n), *from_bytes.page_result(n));
        if (!in_document) break;
      }
      EXPECT_FALSE(file->changed());
    }
  }
}

TEST(CheckedFile, GivesNoneOfWhatTheFileNoLongerHolds) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("file.pdf"));
  QByteArray bytes(3 * 4096 + 100, 'a');
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const BlockDigests digests = BlockDigests::of(bytes);
  char buffer[8192];

  // The file as it was read: every byte comes back, across the blocks and at the end.
  write_all(path, bytes);
  {
    const std::shared_ptr<CheckedFile> file = CheckedFile::open(path, digests);
    EXPECT_EQ(file->read_at(4000, buffer, 200), 200u);
    EXPECT_EQ(QByteArray(buffer, 200), bytes.mid(4000, 200));
    EXPECT_EQ(file->read_at(bytes.size() - 50, buffer, sizeof buffer), 50u);
    EXPECT_EQ(file->read_at(bytes.size(), buffer, sizeof buffer), 0u);
    EXPECT_FALSE(file->changed());
  }

  // One byte written over in the third block: the first blocks still read, that one does
  // not, nor anything after it.
  {
    const std::shared_ptr<CheckedFile> file = CheckedFile::open(path, digests);
    ASSERT_EQ(file->read_at(0, buffer, 100), 100u);
    QByteArray edited = bytes;
    edited[2 * 4096 + 7] = 'Z';
    write_all(path, edited);
    EXPECT_EQ(file->read_at(4096, buffer, 100), 100u);  // the second block, unchanged
    EXPECT_EQ(file->read_at(2 * 4096, buffer, 100), 0u);
    EXPECT_TRUE(file->changed());
    EXPECT_EQ(file->read_at(0, buffer, 100), 0u);
  }

  // Files that cannot be what was read: another size, none, a folder, a FIFO (which must
  // not hold the reader up).
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
  };
  const Case cases[] = {
      {"shorter", [&](const QString& p) { write_all(p, bytes.left(bytes.size() - 1)); }},
      {"longer", [&](const QString& p) { write_all(p, bytes + 'x'); }},
      {"missing", [](const QString&) {}},
      {"a folder", [](const QString& p) { QDir().mkdir(p); }},
#ifndef Q_OS_WIN
      {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString other = dir.filePath(QString::fromLatin1(c.name));
    c.make(other);
    const std::shared_ptr<CheckedFile> file = CheckedFile::open(other, digests);
    EXPECT_TRUE(file->changed());
    EXPECT_EQ(file->read_at(0, buffer, 100), 0u);
  }
}

TEST(CheckedFile, DigestRecordsRoundTripAndInconsistentOnesAreRefused) {
  const BlockDigests digests = BlockDigests::of(QByteArray(10'000, 'x'), 1024);
  EXPECT_EQ(digests.digests.size(), 10 * BlockDigests::DIGEST_BYTES);
  EXPECT_EQ(BlockDigests::from_cbor(digests.to_cbor()), digests);

  struct Case {
    const char* name;
    qint64 size;
    qint64 block;
    qsizetype digest_bytes;
  };
  const Case cases[] = {
      {"a digest missing", 10'000, 1024, 9 * BlockDigests::DIGEST_BYTES},
      {"a digest too many", 10'000, 1024, 11 * BlockDigests::DIGEST_BYTES},
      {"blocks of no power of two", 10'000, 1000, 10 * BlockDigests::DIGEST_BYTES},
      {"blocks too small", 10'000, 16, 625 * BlockDigests::DIGEST_BYTES},
      {"a negative size", -1, 1024, 0},
      {"a size whose blocks overflow", std::numeric_limits<qint64>::max(), 512, BlockDigests::DIGEST_BYTES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QCborMap record = digests.to_cbor().toMap();
    record.insert(QStringLiteral("size"), c.size);
    record.insert(QStringLiteral("block"), c.block);
    record.insert(QStringLiteral("digests"), QByteArray(c.digest_bytes, '\0'));
    EXPECT_FALSE(BlockDigests::from_cbor(record));
  }
  EXPECT_FALSE(BlockDigests::from_cbor(QCborValue(QStringLiteral("digests"))));
}

}  // namespace
