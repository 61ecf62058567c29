// One Redact All batch over real files of other programs and a scanned page: every output
// is checked from outside (pdftotext, the decompressed streams, OCR of a rendering) for the
// texts that had to go and the texts that had to stay.

#include "worker_fixtures.h"

#include "pdf_backend/backend.h"
#include "redactor/engine_fixtures.h"
#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using gui::PageRects;
using gui::RedactionWorker;
using gui::RedactionWorkerOptions;
using pdf_backend::Rect;

struct CorpusFile {
  QString path;      // the copy in the input folder
  QString redacted;  // "Also Redact"
  QString kept;      // a text beside it that must stay
  bool latin = true;  // whether the kept text can be read by OCR and in the raw streams
  QStringList stored{};  // what the check of the output still finds in the file, off the pages
};

QString folded(const QString& text) { return enginetest::squeezed(text).toCaseFolded(); }

// Checks one output from outside: the redacted text is nowhere, the kept one everywhere.
void check_output(const CorpusFile& file, const QString& output) {
  SCOPED_TRACE(output.toStdString());
  const QString text = enginetest::pdftotext(output);
  const QByteArray raw = enginetest::decompressed(output);
  const QString seen = enginetest::ocr(enginetest::render(output, 200, 1));
  EXPECT_FALSE(text.contains(file.redacted, Qt::CaseInsensitive));
  EXPECT_FALSE(raw.contains(file.redacted.toUtf8()));
  EXPECT_FALSE(folded(seen).contains(folded(file.redacted))) << seen.toStdString();
  if (file.kept.isEmpty()) return;
  if (!enginetest::squeezed(text).isEmpty()) {  // a scanned page has no text layer
    EXPECT_TRUE(text.contains(file.kept)) << text.toStdString();
  }
  if (!file.latin) return;
  EXPECT_TRUE(folded(seen).contains(folded(file.kept))) << seen.toStdString();
}

TEST(CorpusBatch, EveryOutputLosesItsTargetsKeepsItsTextAndVerifiesClean) {
  QTemporaryDir in, out;
  QList<CorpusFile> files{
      {testsupport::copy_into(in, testsupport::corpus_path("002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf")),
       "gubergren", "takimata"},
      // The check box is named "Check" (its /T), which no page shows but the file keeps.
      {testsupport::copy_into(in, testsupport::corpus_path("010-pdflatex-forms/pdflatex-forms.pdf")), "Check", "Name",
       true, {"Check"}},
      {testsupport::copy_into(in, testsupport::corpus_path("003-pdflatex-image/pdflatex-image.pdf")), "Chapter", "sanctus"},
      {testsupport::copy_into(in, testsupport::corpus_path("024-annotations/annotated_pdf.pdf")), "Hello world", "Some text"},
  };
  // A scanned page: page 1 of a corpus file rendered to pixels, as an image-only PDF.
  {
    const QImage scan = enginetest::render(testsupport::corpus_path("001-trivial/minimal-document.pdf"), 150, 1);
    testsupport::PdfBuilder b;
    const int p = b.add_page(testsupport::PageOptions{.width = 595.276, .height = 841.89});
    b.add_image(p, QRectF(0, 0, 595.276, 841.89), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
    files.append({b.save(in.filePath(QStringLiteral("scanned.pdf"))), "sadipscing", "voluptua"});
  }
  for (const CorpusFile& f : files) ASSERT_FALSE(f.path.isEmpty());

  QStringList paths;
  QHash<QString, QStringList> manual;
  QHash<QString, QByteArray> hashes;
  for (const CorpusFile& f : files) {
    paths.append(f.path);
    manual.insert(f.path, {f.redacted});
    hashes.insert(f.path, workertest::sha256(f.path));
  }
  // A rectangle over the first "invidunt ut labore" of the text file.
  Rect drawn(0, 0, 0, 0);
  {
    pdf_backend::Document doc = pdf_backend::Document::open(files[0].path);
    const QList<Rect> hits = doc[0].search_for(QStringLiteral("invidunt ut labore"));
    ASSERT_FALSE(hits.isEmpty());
    drawn = hits[0];
    doc.close();
  }
  const int invidunt_before = enginetest::pdftotext(files[0].path).count(QStringLiteral("invidunt"));

  redactor::RedactionConfig config = workertest::config();
  config.ocr_dpi = 200;
  RedactionWorker worker(paths, config,
                         RedactionWorkerOptions{.output_mode = QStringLiteral("custom"),
                                                .output_folder = out.path(),
                                                .manual_texts = manual,
                                                .rect_redactions = {{files[0].path, PageRects{{0, {drawn}}}}},
                                                .cross_file_detection = false});
  const workertest::BatchLog log = workertest::run_batch(worker);

  EXPECT_TRUE(log.errors.isEmpty()) << (log.errors.isEmpty() ? "" : log.errors[0].second.toStdString());
  ASSERT_EQ(log.done.size(), files.size());
  for (qsizetype i = 0; i < files.size(); ++i) {
    const auto& [input, output, result] = log.done[i];
    EXPECT_EQ(input, files[i].path);
    EXPECT_EQ(result.verification_failures, files[i].stored) << output.toStdString();
    EXPECT_TRUE(result.verification_errors.isEmpty()) << result.verification_errors.join(u'\n').toStdString();
    check_output(files[i], output);
    EXPECT_EQ(workertest::sha256(files[i].path), hashes[files[i].path]);
  }
  EXPECT_EQ(enginetest::pdftotext(std::get<1>(log.done[0])).count(QStringLiteral("invidunt")), invidunt_before - 1);
}

// The rotated page of a right-to-left document: its words run down the unrotated page and
// are shown upright. Needs the library to find text laid out in any direction.
TEST(CorpusBatch, TheRotatedPageLosesItsTargetAndWhatWasDrawnOnIt) {
  QTemporaryDir in, out;
  const QString input = testsupport::copy_into(in, testsupport::corpus_path("015-arabic/habibi-rotated.pdf"));
  const QByteArray hash = workertest::sha256(input);
  const QChar beh(0x0628);  // twice in each Arabic word, however pdftotext orders them
  // The lone word of page 1 as its unrotated twin, page 4, places it; drawn where page 1 shows it.
  Rect drawn(0, 0, 0, 0);
  {
    pdf_backend::Document doc = pdf_backend::Document::open(input);
    drawn = workertest::shown_on_page(doc[0], Rect(117.5, 61.5, 127, 77.5));
    doc.close();
  }
  const int on_page_1 = enginetest::pdftotext(input).section(u'\f', 0, 0).count(beh);

  RedactionWorker worker({input}, workertest::config(),
                         RedactionWorkerOptions{.output_mode = QStringLiteral("custom"),
                                                .output_folder = out.path(),
                                                .manual_texts = {{input, {QStringLiteral("habibi")}}},
                                                .rect_redactions = {{input, PageRects{{0, {drawn}}}}},
                                                .cross_file_detection = false});
  const workertest::BatchLog log = workertest::run_batch(worker);
  ASSERT_EQ(log.done.size(), 1);
  const auto& [in_path, output, result] = log.done[0];
  EXPECT_TRUE(result.verification_failures.isEmpty());
  EXPECT_TRUE(result.verification_errors.isEmpty());
  const QString text = enginetest::pdftotext(output);
  EXPECT_FALSE(text.contains(QStringLiteral("habibi")));
  // The page's two readings of the word go: the text of the "habibi" glyphs holds it as well,
  // and the lone word is drawn over where it stands (the words after "habibi" are not moved
  // back under its box).
  EXPECT_EQ(text.section(u'\f', 0, 0).count(beh), on_page_1 - 4);
  EXPECT_FALSE(enginetest::ocr(enginetest::render(output, 200, 1)).contains(QStringLiteral("habibi"), Qt::CaseInsensitive));
  EXPECT_EQ(workertest::sha256(input), hash);
}

}  // namespace
