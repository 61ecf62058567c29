// Damaged inputs are told to a person in plain words: what is damaged and what became of the
// file. Neither the error of a file that cannot be redacted nor the warnings of one that
// can quote the PDF library (its function names, its own wording of the damage).

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "support/raw_pdf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using redactor::AuditResult;
using redactor::ProcessOptions;
using redactor::RedactionEngine;
using testsupport::one_page_objects;
using testsupport::raw_pdf;
using testsupport::raw_stream;

namespace {

QList<QByteArray> text_page(const QByteArray& more_content = {}, const QList<QByteArray>& more = {}) {
  return one_page_objects("BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\n" + more_content,
                          "/Font << /F1 5 0 R >>" + QByteArray(more.isEmpty() ? "" : " /XObject << /X1 6 0 R >>"),
                          QList<QByteArray>{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"} + more);
}

// Words of the library that must never reach a message or a warning.
const char* const LIBRARY_WORDS[] = {"qpdf", "QPDF", "getStreamData", "unfilterable", "dictionary", "xref",
                                     "std::", "offset", "trailer dictionary", "/Root"};

void expect_plain(const QString& text) {
  for (const char* word : LIBRARY_WORDS) {
    EXPECT_FALSE(text.contains(QLatin1String(word))) << word << " in: " << text.toStdString();
  }
}

class DamagedMessages : public enginetest::EngineFiles {};

TEST_F(DamagedMessages, AFileThatCannotBeReadIsNamedAsDamagedInPlainWords) {
  const QByteArray whole = raw_pdf(text_page());
  QByteArray no_root = raw_pdf(text_page(), "<< /Size %1 >>");
  QByteArray no_pages = whole;
  no_pages.replace("/Type /Catalog /Pages 2 0 R", "/Type /Catalog /Pages 9 0 R");
  struct Case {
    const char* name;
    QByteArray bytes;
    QString message;  // after "'<path>' "
  };
  const QList<Case> cases{
      {"no catalogue", no_root, "is damaged: its document catalogue cannot be found; it was not redacted."},
      {"cut short", whole.left(whole.size() / 3),
       "is damaged: the part that says where its contents begin (its trailer) cannot be found; it was not redacted."},
      {"not a PDF", QByteArray("<html><body>not a document</body></html>\n").repeated(20),
       "is damaged: the part that says where its contents begin (its trailer) cannot be found; it was not redacted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString input = write(QString::fromLatin1(c.name) + QStringLiteral(".pdf"), c.bytes);
    const QString output = dir_.filePath(QStringLiteral("out.pdf"));
    try {
      engine_.process_pdf(input, ProcessOptions{.output_path = output});
      ADD_FAILURE() << "redacted";
    } catch (const std::exception& e) {
      const QString message = QString::fromUtf8(e.what());
      EXPECT_EQ(message, QLatin1Char('\'') + input + QStringLiteral("' ") + c.message);
      expect_plain(message);
    }
    EXPECT_FALSE(QFile::exists(output));
  }
  // A page tree that points nowhere: no page is found, said in the program's own words.
  try {
    engine_.process_pdf(write(QStringLiteral("no pages.pdf"), no_pages));
    ADD_FAILURE() << "redacted";
  } catch (const std::exception& e) {
    expect_plain(QString::fromUtf8(e.what()));
  }
}

// Content that the library cannot decode is named on its page in words of the program.
TEST_F(DamagedMessages, WarningsOfAReadableFileDoNotQuoteTheLibrary) {
  const QByteArray form = raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Filter /NoSuchDecode",
                                     "BT /F1 12 Tf (hidden) Tj ET");
  const QByteArray broken_flate = raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode",
                                             "this is not deflated data at all");
  for (const QByteArray& stream : {form, broken_flate}) {
    const QString input = write(QStringLiteral("unread.pdf"), raw_pdf(text_page("q /X1 Do Q\n", {stream})));
    const QString output = dir_.filePath(QStringLiteral("unread_redacted.pdf"));
    QFile::remove(output);
    try {
      const AuditResult result = engine_.process_pdf(input, ProcessOptions{.output_path = output});
      EXPECT_FALSE(result.warnings.isEmpty());
      for (const QString& warning : result.warnings) expect_plain(warning);
    } catch (const std::exception& e) {
      expect_plain(QString::fromUtf8(e.what()));
    }
  }
}

}  // namespace
