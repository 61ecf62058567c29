#include "sablepage/_core/document.h"
#include "sablepage/_core/writing.h"
#include "sablepage/content/instructions.h"
#include "sablepage/_core/errors.h"
#include "sablepage/metadata/inspector.h"
#include "sablepage/redaction/writer.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDFWriter.hh>

using namespace sablepage;
using testsupport::PdfBuilder;
using testsupport::run_tool;

namespace {

QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QTemporaryDir& dir) {
  return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString qpdf_check(const QString& path) {
  int code = 0;
  const QByteArray out = run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &code);
  EXPECT_EQ(code, 0) << out.constData();
  return QString::fromUtf8(out);
}

// A stream whose data cannot be produced: qpdf's writer fails on it part-way through.
class FailingProvider : public QPDFObjectHandle::StreamDataProvider {
 public:
  void provideStreamData(QPDFObjGen const&, Pipeline*) override { throw std::runtime_error("stream went away"); }
};

void break_a_stream(QPDF& qpdf) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&qpdf);
  stream.replaceStreamData(std::make_shared<FailingProvider>(), QPDFObjectHandle::newNull(),
                           QPDFObjectHandle::newNull());
  qpdf.getRoot().replaceKey("/Broken", qpdf.makeIndirectObject(stream));
}

QString simple_pdf(const QTemporaryDir& dir, const QString& name = QStringLiteral("in.pdf")) {
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_text(page, 72, 700, QStringLiteral("Hello"));
  builder.set_info(QStringLiteral("/Title"), QStringLiteral("Secret title"));
  builder.set_xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'>Secret XMP</x:xmpmeta>");
  return builder.save(dir.filePath(name));
}

}  // namespace

TEST(Save, FullRewriteWithObjectStreamsNotLinearised) {
  QTemporaryDir dir;
  Document doc = Document::open(simple_pdf(dir));
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  const QString check = qpdf_check(out);
  EXPECT_TRUE(check.contains(QStringLiteral("File is not linearized"))) << check.toStdString();
  const QByteArray bytes = read_file(out);
  EXPECT_TRUE(bytes.contains("/ObjStm"));
  EXPECT_TRUE(bytes.startsWith("%PDF-1.5") || bytes.startsWith("%PDF-1.6") || bytes.startsWith("%PDF-1.7"));
  EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("in.pdf"), QStringLiteral("out.pdf")}));
}

TEST(Save, OverTheSourceFileAtomically) {
  QTemporaryDir dir;
  const QString path = simple_pdf(dir);
  Document doc = Document::open(path);
  doc.strip_metadata();
  doc.save(path);
  qpdf_check(path);
  EXPECT_EQ(entries(dir), QStringList{QStringLiteral("in.pdf")});
  Document reread = Document::open(path);
  EXPECT_FALSE(MetadataInspector(reread).title().has_value());
  // The document in memory still works after its file was replaced.
  EXPECT_EQ(doc[0].rect(), Rect(0, 0, 612, 792));
}

TEST(Save, IntoAMissingFolderFailsAndLeavesNothing) {
  QTemporaryDir dir;
  Document doc = Document::open(simple_pdf(dir));
  const QString target = dir.filePath(QStringLiteral("missing/out.pdf"));
  EXPECT_THROW(doc.save(target), SaveError);
  EXPECT_THROW(doc.save(target, {.atomic = false}), SaveError);
  EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("missing"))).exists());
  EXPECT_EQ(entries(dir), QStringList{QStringLiteral("in.pdf")});
}

TEST(Save, FailedWriteKeepsTheOldTargetAndNoTemporaryFile) {
  QTemporaryDir dir;
  Document doc = Document::open(simple_pdf(dir));
  const QString target = dir.filePath(QStringLiteral("target.pdf"));
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old contents");
  }
  break_a_stream(doc.pikepdf_obj()->qpdf());
  for (bool atomic : {true, false}) {
    try {
      doc.save(target, {.atomic = atomic});
      FAIL() << "save succeeded with a broken stream";
    } catch (const SaveError& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("stream went away"))) << e.what();
    }
    EXPECT_EQ(read_file(target), QByteArray("old contents"));
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("in.pdf"), QStringLiteral("target.pdf")}));
  }
  // A new target is not left half-written either.
  EXPECT_THROW(doc.save(dir.filePath(QStringLiteral("new.pdf")), {.atomic = false}), SaveError);
  EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("in.pdf"), QStringLiteral("target.pdf")}));
}

TEST(Save, NonAtomicSaveRefusesTheSourceFile) {
  QTemporaryDir dir;
  const QString path = simple_pdf(dir);
  const QByteArray before = read_file(path);
  Document doc = Document::open(path);
  EXPECT_THROW(doc.save(path, {.atomic = false}), std::invalid_argument);
  EXPECT_EQ(read_file(path), before);
  const QString other = dir.filePath(QStringLiteral("other.pdf"));
  doc.save(other, {.atomic = false});
  qpdf_check(other);
}

TEST(Save, RelativePathWritesInTheCurrentDirectory) {
  QTemporaryDir dir;
  Document doc = Document::open(simple_pdf(dir));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  EXPECT_NO_THROW(doc.save(QStringLiteral("relative.pdf")));
  QDir::setCurrent(previous);
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("relative.pdf"))));
  EXPECT_EQ(entries(dir).size(), 2);
}

TEST(Save, StripMetadataOptionChangesTheDocumentToo) {
  QTemporaryDir dir;
  Document doc = Document::open(simple_pdf(dir));
  const QString first = dir.filePath(QStringLiteral("a.pdf"));
  const QString second = dir.filePath(QStringLiteral("b.pdf"));
  doc.save(first, {.strip_metadata = true});
  doc.save(second);
  for (const QString& path : {first, second}) {
    Document saved = Document::open(path);
    MetadataInspector inspector(saved);
    EXPECT_FALSE(inspector.title().has_value());
    EXPECT_FALSE(inspector.has_xmp());
    EXPECT_FALSE(read_file(path).contains("Secret"));
  }
}

TEST(Save, CorpusEncryptedFileIsSavedDecrypted) {
  QTemporaryDir dir;
  Document doc = Document::open(
      testsupport::corpus_path(QStringLiteral("005-libreoffice-writer-password/libreoffice-writer-password.pdf")),
      QStringLiteral("openpassword"));
  const QString out = dir.filePath(QStringLiteral("plain.pdf"));
  doc.save(out);
  qpdf_check(out);
  const QString encryption =
      QString::fromUtf8(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), out}));
  EXPECT_TRUE(encryption.contains(QStringLiteral("File is not encrypted"))) << encryption.toStdString();
  Document reread = Document::open(out);
  EXPECT_FALSE(reread.was_encrypted());
  EXPECT_EQ(reread.size(), doc.size());
}

TEST(Save, RemovedAnnotationDoesNotSurvive) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_annotation(page, QStringLiteral("/Text"), QRectF(100, 100, 20, 20), QStringLiteral("Private note"));
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("a.pdf"))));
  doc[0].pikepdf_page().removeKey("/Annots");
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  const QByteArray qdf = run_tool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), out, QStringLiteral("-")});
  EXPECT_FALSE(qdf.contains("Private note"));
}

TEST(SafeWriterTest, WritesABareDocument) {
  QTemporaryDir dir;
  Document doc = Document::open(simple_pdf(dir));
  const QString out = dir.filePath(QStringLiteral("bare.pdf"));
  SafeWriter::write(*doc.pikepdf_obj(), out);
  qpdf_check(out);
  EXPECT_THROW(SafeWriter::write(*doc.pikepdf_obj(), dir.filePath(QStringLiteral("in.pdf")), false),
               std::invalid_argument);
}

TEST(Copy, KeepsPagesAndInfoOnly) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_text(page, 72, 700, QStringLiteral("Copied"));
  builder.add_page();
  builder.set_info(QStringLiteral("/Title"), QStringLiteral("Kept title"));
  builder.add_outline({{QStringLiteral("Chapter"), 0}});
  testsupport::FieldOptions field;
  field.name = QStringLiteral("name");
  field.value = QStringLiteral("Jane");
  field.rect = QRectF(100, 100, 200, 20);
  builder.add_field(page, field);
  const QString path = builder.save(dir.filePath(QStringLiteral("c.pdf")));
  Document doc = Document::open(path);
  Document copy = doc.copy();
  EXPECT_EQ(copy.size(), 2);
  EXPECT_EQ(copy.source_path(), path);
  EXPECT_EQ(MetadataInspector(copy).title(), QStringLiteral("Kept title"));
  QPDFObjectHandle root = copy.pikepdf_obj()->qpdf().getRoot();
  EXPECT_FALSE(root.hasKey("/Outlines"));
  EXPECT_FALSE(root.hasKey("/AcroForm"));
  EXPECT_TRUE(copy.outline_titles().isEmpty());
  // The copy is independent: closing the original leaves it usable.
  doc.close();
  EXPECT_EQ(copy[0].rect(), Rect(0, 0, 612, 792));

  Document decrypted = Document::open(
      testsupport::corpus_path(QStringLiteral("005-libreoffice-writer-password/libreoffice-writer-password.pdf")),
      QStringLiteral("openpassword"));
  Document decrypted_copy = decrypted.copy();
  EXPECT_FALSE(decrypted_copy.source_path().has_value());
  EXPECT_FALSE(decrypted_copy.source_bytes().has_value());
  EXPECT_FALSE(decrypted_copy.was_encrypted());
}

TEST(Save, DamagedTrailerOrIdGetsAFreshTrailerThatReadersAccept) {
  const QByteArray trailers[] = {
      "<< /Root 1 0 R < /Size 6 >>",
      "<< /Root 1 0 R /Size 6 /ID [(only one)] >>",
      "<< /Root 1 0 R /Size 6 /ID 5 >>",
      "<< /Root 1 0 R /Size 6 /ID [<00> 7] /Info 3 >>",
  };
  for (const QByteArray& trailer : trailers) {
    SCOPED_TRACE(trailer.toStdString());
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf")), out = dir.filePath(QStringLiteral("out.pdf"));
    {
      QFile file(in);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(testsupport::raw_pdf(
          testsupport::one_page_objects("BT /F1 12 Tf 20 100 Td (Hello trailer) Tj ET", "/Font << /F1 5 0 R >>",
                                        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}),
          trailer));
    }
    Document doc = Document::open(in);
    doc.save(out);
    qpdf_check(out);
    QPDF reread;
    reread.processFile(out.toLocal8Bit().constData());
    QPDFObjectHandle id = reread.getTrailer().getKey("/ID");
    ASSERT_TRUE(id.isArray() && id.getArrayNItems() == 2);
    EXPECT_TRUE(id.getArrayItem(0).isString() && id.getArrayItem(1).isString());
    EXPECT_TRUE(reread.getTrailer().getKey("/Size").isInteger());
    EXPECT_TRUE(QString::fromUtf8(run_tool(QStringLiteral("pdftotext"), {out, QStringLiteral("-")}))
                    .contains(QStringLiteral("Hello trailer")));
  }
}

namespace {

// A written file with its /ID (random for every write) taken out.
QByteArray without_id(QByteArray bytes) {
  static const QRegularExpression id(QStringLiteral("/ID \\[<[0-9a-f]*><[0-9a-f]*>\\]"));
  const QRegularExpressionMatch m = id.match(QString::fromLatin1(bytes));
  if (m.hasMatch()) bytes.remove(m.capturedStart(), m.capturedLength());
  return bytes;
}

// A document of `pages` pages of 40 lines of text each, saved in `dir` and opened.
Document text_pages(const QTemporaryDir& dir, int pages) {
  PdfBuilder builder;
  for (int p = 0; p < pages; ++p) {
    const int page = builder.add_page();
    for (int line = 0; line < 40; ++line) {
      builder.add_text(page, 72, 740 - 16 * line, QStringLiteral("Line %1 of page %2").arg(line).arg(p));
    }
  }
  return Document::open(builder.save(dir.filePath(QStringLiteral("in.pdf"))));
}

// 300 lines of content, as a redaction writes a page's new content.
QByteArray new_content() {
  QByteArray text;
  for (int i = 0; i < 300; ++i) {
    text += "BT /F1 12 Tf 72 " + QByteArray::number(700 - i) + " Td (Redacted copy " + QByteArray::number(i) + ") Tj ET\n";
  }
  return text;
}

// The file qpdf's writer makes of `qpdf` by itself, as a save writes it, at `path`.
void write_plain(QPDF& qpdf, const QString& path) {
  QPDFWriter writer(qpdf, QFile::encodeName(path).constData());
  writer.setObjectStreamMode(qpdf_o_generate);
  writer.setLinearization(false);
  write_pdf(qpdf, writer);
}

// Saves `doc` with what `compressing` compressed ahead, after qpdf's writer wrote the same
// document by itself (first: a save that took what was compressed of a stream edited since
// would also leave the document with the stream's old data); the two files, /ID left out.
std::pair<QByteArray, QByteArray> saved_and_plain(Document& doc, const std::shared_ptr<ContentCompressing>& compressing,
                                                  const QTemporaryDir& dir) {
  const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
  write_plain(doc.pikepdf_obj()->qpdf(), plain);
  const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
  doc.save(saved, Document::SaveOptions{.compressing = compressing});
  qpdf_check(saved);
  return {without_id(read_file(saved)), without_id(read_file(plain))};
}

// The data of the content stream of `page`.
QByteArray content_data(Document& doc, int page) {
  const std::shared_ptr<Buffer> data = doc[page].pikepdf_page().getKey("/Contents").getRawStreamData();
  return QByteArray(reinterpret_cast<const char*>(data->getBuffer()), static_cast<qsizetype>(data->getSize()));
}

}  // namespace

// The pages' content is compressed for the writer on several threads, and the file is still
// byte for byte the one qpdf's writer makes by itself: new content, content the producer left
// uncompressed, a stream that two pages share, a page whose /Contents is an array, a content
// stream with more than /Length in its dictionary; and the document is as it was after the save.
TEST(Save, ContentCompressedAheadGivesTheWritersOwnFile) {
  QTemporaryDir dir;
  Document doc = text_pages(dir, 7);
  QPDF& qpdf = doc.pikepdf_obj()->qpdf();
  const QByteArray text = new_content();
  replace_page_content(qpdf, doc[0].pikepdf_page(), text);
  replace_page_content(qpdf, doc[1].pikepdf_page(), text + "0 0 m\n");
  doc[2].pikepdf_page().replaceKey("/Contents", doc[1].pikepdf_page().getKey("/Contents"));
  QPDFObjectHandle parts = QPDFObjectHandle::newArray();
  parts.appendItem(QPDFObjectHandle::newStream(&qpdf, text.toStdString()));
  parts.appendItem(QPDFObjectHandle::newStream(&qpdf, "q Q\n"));
  doc[3].pikepdf_page().replaceKey("/Contents", parts);
  QPDFObjectHandle labelled = QPDFObjectHandle::newStream(&qpdf, text.toStdString());
  labelled.getDict().replaceKey("/Producer", QPDFObjectHandle::newString("test"));
  doc[4].pikepdf_page().replaceKey("/Contents", labelled);

  const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
  doc.save(saved);
  qpdf_check(saved);
  for (int p = 0; p < 7; ++p) {
    QPDFObjectHandle contents = doc[p].pikepdf_page().getKey("/Contents");
    for (QPDFObjectHandle stream : contents.isArray() ? contents.getArrayAsVector() : std::vector{contents}) {
      EXPECT_FALSE(stream.getDict().hasKey("/Filter")) << "page " << p;
    }
  }
  EXPECT_EQ(content_data(doc, 0), text);

  const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
  write_plain(qpdf, plain);
  const QString again = dir.filePath(QStringLiteral("again.pdf"));
  doc.save(again);
  const QByteArray written = without_id(read_file(saved));
  EXPECT_TRUE(written.contains("<< /Length "));
  EXPECT_EQ(written, without_id(read_file(plain)));
  EXPECT_EQ(written, without_id(read_file(again)));
}

// The pages' content compressed while the document is still edited: the streams edited after
// it began (new content, new data in a stream, a new stream, a dictionary that gained an
// entry, a page that takes another page's stream) are compressed by the save itself, the others are taken as they
// were compressed, and the file is byte for byte the one the writer makes by itself.
// Compressing that is begun and never saved ends without harm.
TEST(Save, ContentCompressedBesideLaterEditsGivesTheWritersOwnFile) {
  QTemporaryDir dir;
  Document doc = text_pages(dir, 6);
  QPDF& qpdf = doc.pikepdf_obj()->qpdf();
  const QByteArray text = new_content();
  for (int p = 0; p < 6; ++p) replace_page_content(qpdf, doc[p].pikepdf_page(), text + QByteArray::number(p) + " 0 m\n");
  doc.compress_content_ahead(*doc.content_compressing());  // never saved

  const std::shared_ptr<ContentCompressing> compressing = doc.content_compressing();
  doc.compress_content_ahead(*compressing);
  replace_page_content(qpdf, doc[0].pikepdf_page(), text + "edited since\n");
  QPDFObjectHandle parts = QPDFObjectHandle::newArray();
  parts.appendItem(doc[1].pikepdf_page().getKey("/Contents"));
  parts.appendItem(QPDFObjectHandle::newStream(&qpdf, text.toStdString()));
  doc[1].pikepdf_page().replaceKey("/Contents", parts);
  doc[2].pikepdf_page().getKey("/Contents").getDict().replaceKey("/Producer", QPDFObjectHandle::newString("test"));
  doc[3].pikepdf_page().replaceKey("/Contents", doc[4].pikepdf_page().getKey("/Contents"));
  doc[5].pikepdf_page().getKey("/Contents").replaceStreamData((text + "5 1 m\n").toStdString(),
                                                             QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());

  const auto [written, plain] = saved_and_plain(doc, compressing, dir);
  EXPECT_EQ(content_data(doc, 0), text + "edited since\n");
  EXPECT_EQ(content_data(doc, 5), text + "5 1 m\n");
  const QString again = dir.filePath(QStringLiteral("again.pdf"));
  doc.save(again);
  EXPECT_EQ(written, plain);
  EXPECT_EQ(written, without_id(read_file(again)));
}

// The pages' content added one page at a time as each is edited, as a run adds each page
// once its turn is over: a stream that a later page shares and edits after it was added,
// and one added twice, are caught as edited since; a page never added is compressed by the
// save. The file is byte for byte the one the writer makes by itself.
TEST(Save, ContentCompressedPageByPageGivesTheWritersOwnFile) {
  QTemporaryDir dir;
  Document doc = text_pages(dir, 5);
  QPDF& qpdf = doc.pikepdf_obj()->qpdf();
  const QByteArray text = new_content();
  const std::shared_ptr<ContentCompressing> compressing = doc.content_compressing();
  for (int p = 0; p < 4; ++p) {
    replace_page_content(qpdf, doc[p].pikepdf_page(), text + QByteArray::number(p) + " 0 m\n");
    doc.compress_content_ahead(*compressing, p);
  }
  // Page 3 takes page 0's stream and edits it, after page 0's turn added it.
  doc[3].pikepdf_page().replaceKey("/Contents", doc[0].pikepdf_page().getKey("/Contents"));
  doc[3].pikepdf_page().getKey("/Contents").replaceStreamData((text + "3 1 m\n").toStdString(),
                                                             QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  doc.compress_content_ahead(*compressing, 3);
  replace_page_content(qpdf, doc[4].pikepdf_page(), text + "4 0 m\n");
  doc.compress_content_ahead(*compressing, 7);  // no such page: nothing is added

  const auto [written, plain] = saved_and_plain(doc, compressing, dir);
  EXPECT_EQ(content_data(doc, 0), text + "3 1 m\n");
  EXPECT_EQ(content_data(doc, 4), text + "4 0 m\n");
  EXPECT_EQ(written, plain);
}
