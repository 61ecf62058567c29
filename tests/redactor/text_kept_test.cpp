// The check that a redacted copy kept every text that no box covers: a rewrite that drops
// text nobody meant to remove (a line whose font name was written wrongly draws nothing and
// copies as nothing) fails the file and names the page, while real redactions of the
// programs people use pass.

#include "redactor/engine.h"
#include "redactor/verification.h"

#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using redactor::OutputVerifier;
using redactor::ProcessOptions;
using redactor::RedactionConfig;
using testsupport::PdfBuilder;

namespace {

struct Line {
  double y;
  QString text;
};

// A two-page file; `lines2` are page 2's lines, `boxes2` filled rectangles drawn on page 2
// after its text (as a redaction paints them), `raw2` more content for it.
QString two_pages(const QTemporaryDir& dir, const QString& name, const QList<Line>& lines2,
                  const QByteArray& boxes2 = {}) {
  PdfBuilder b;
  const int first = b.add_page();
  b.add_text(first, 72, 700, QStringLiteral("Intake form for the case"));
  b.add_text(first, 72, 680, QStringLiteral("Reviewed by the clerk"));
  const int second = b.add_page();
  for (const Line& line : lines2) b.add_text(second, 72, line.y, line.text);
  if (!boxes2.isEmpty()) {
    QByteArray ops = boxes2;
    b.add_raw_content(second, ops.replace("/FONT", b.font_resource(second)));
  }
  return b.save(dir.filePath(name));
}

const QList<Line> PAGE2{{700, QStringLiteral("Applicant lives at the address below")},
                        {680, QStringLiteral("Account 555-01-2233 closed")},
                        {660, QStringLiteral("Signed and dated by hand")}};

TEST(TextKeptOutsideBoxes, ALineLostWithoutABoxFailsAndNamesItsPage) {
  QTemporaryDir dir;
  const QString input = two_pages(dir, QStringLiteral("in.pdf"), PAGE2);
  // A faulty rewrite: page 2's last line is gone, and a box was painted over another line.
  const QString faulty = two_pages(dir, QStringLiteral("faulty.pdf"), {PAGE2[0], PAGE2[1]},
                                   "q 0 0 0 rg 110 676 80 16 re f Q\n");
  const redactor::Verification v = OutputVerifier(RedactionConfig{}).text_lost_outside_boxes(input, faulty);
  ASSERT_EQ(v.failures.size(), 1) << v.failures.join(u'\n').toStdString();
  EXPECT_TRUE(v.failures[0].startsWith(QStringLiteral("Page 2 of the redacted copy lost text that no redaction box "
                                                      "covers (5 word(s), starting \u201cSigned and dated by")))
      << v.failures[0].toStdString();
  EXPECT_TRUE(v.errors.isEmpty()) << v.errors.join(u'\n').toStdString();
}

// The fault that brought the check: a writer that undid the escapes of a font's name, so
// that the line set in it draws and copies as nothing.
TEST(TextKeptOutsideBoxes, ALineWhoseFontNameWasWrittenWronglyFails) {
  QTemporaryDir dir;
  const auto file = [&](const QString& name, const QByteArray& font_name) {
    const QString path = dir.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(testsupport::raw_pdf(testsupport::one_page_objects(
        "BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\nBT " + font_name + " 12 Tf 20 100 Td (Paid in full) Tj ET",
        "/Font << /F1 5 0 R " + font_name + " 5 0 R >>", {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})));
    return path;
  };
  const QString input = file(QStringLiteral("in.pdf"), "/F#231");
  const QString faulty = file(QStringLiteral("faulty.pdf"), "/F#1");
  const redactor::Verification v = OutputVerifier(RedactionConfig{}).text_lost_outside_boxes(input, faulty);
  ASSERT_EQ(v.failures.size(), 1);
  EXPECT_TRUE(v.failures[0].startsWith(QStringLiteral("Page 1 of the redacted copy lost text"))) << v.failures[0].toStdString();
  EXPECT_TRUE(v.failures[0].contains(QStringLiteral("full\u201d"))) << v.failures[0].toStdString();
}

TEST(TextKeptOutsideBoxes, TextUnderABoxPartlyCoveredWordsAndTextsDrawnInBoxesPass) {
  QTemporaryDir dir;
  const QString input = two_pages(dir, QStringLiteral("in.pdf"), PAGE2);
  // "555-01-2233" is gone under its box, and so is "closed", which the box covers in part; a
  // replacement text is drawn in the box.
  const QString redacted = two_pages(
      dir, QStringLiteral("redacted.pdf"), {PAGE2[0], {680, QStringLiteral("Account")}, PAGE2[2]},
      "q 0 0 0 rg 118 676 92 16 re f 1 1 1 rg BT /FONT 8 Tf 120 680 Td (REDACTED) Tj ET Q\n");
  const redactor::Verification v = OutputVerifier(RedactionConfig{}).text_lost_outside_boxes(input, redacted);
  EXPECT_TRUE(v.failures.isEmpty()) << v.failures.join(u'\n').toStdString();
  EXPECT_TRUE(v.errors.isEmpty()) << v.errors.join(u'\n').toStdString();
}

// Real files redacted by the engine, with a word of each page's text to redact besides what
// it detects: every output keeps what no box covers.
TEST(TextKeptOutsideBoxes, RedactionsOfProducersFilesPass) {
  const QString files[] = {
      testsupport::corpus_path(QStringLiteral("002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf")),
      testsupport::corpus_path(QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf")),
      testsupport::corpus_path(QStringLiteral("011-google-doc-document/google-doc-document.pdf")),
      testsupport::corpus_path(QStringLiteral("015-arabic/habibi-rotated.pdf")),
      testsupport::corpus_path(QStringLiteral("022-pdfkit/pdfkit.pdf")),
      testsupport::corpus_path(QStringLiteral("024-annotations/annotated_pdf.pdf")),
      testsupport::corpus_path(QStringLiteral("026-latex-multicolumn/multicolumn.pdf")),
  };
  redactor::RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const OutputVerifier verifier(engine.config());
  QTemporaryDir dir;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const QStringList words =
        QString::fromUtf8(testsupport::run_tool(QStringLiteral("pdftotext"), {file, QStringLiteral("-")}))
            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList manual;
    for (const QString& word : words) {
      if (word.size() >= 5 && manual.size() < 2) manual << word;
    }
    const QString output = dir.filePath(QStringLiteral("out.pdf"));
    engine.process_pdf(file, ProcessOptions{.output_path = output, .manual_texts = manual});
    const redactor::Verification v = verifier.text_lost_outside_boxes(file, output);
    EXPECT_TRUE(v.failures.isEmpty()) << v.failures.join(u'\n').toStdString();
    EXPECT_TRUE(v.errors.isEmpty()) << v.errors.join(u'\n').toStdString();
  }
}

}  // namespace
