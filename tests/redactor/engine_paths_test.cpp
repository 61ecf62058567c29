// A run with parallel work (the text prefetch in worker processes, pages read ahead and their
// content worked out on threads of the run) and a run without (one worker) give the same
// result: the same matches in the same order, the same warnings and counts, and the same
// output file, byte for byte but for its random /ID. Both are checked against a reference
// stored beside the tests (tests/data/engine_paths/), made by the run before its pages were
// read ahead, so that moving work between threads cannot change what a run gives.
//
// SORVANIX_WRITE_ENGINE_REFERENCES=1 writes the references anew from the run without
// parallel work, for a change that means to change what runs give.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using redactor::AuditResult;
using redactor::ProcessOptions;
using redactor::RedactionEngine;

// Enough pages of dense text that the run prefetches them in worker processes.
QString dense_document(const QString& path) {
  testsupport::PdfBuilder builder;
  const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
  for (int p = 0; p < 12; ++p) {
    const int page = builder.add_page();
    for (int l = 0; l < 40; ++l) {
      QString text = QStringLiteral("Page %1 line %2: the ledger records each payment and its date.").arg(p).arg(l);
      if (l % 5 == 1) text = QStringLiteral("Member SSN %1-%2-%3 verified").arg(100 + p + l).arg(10 + l).arg(1000 + p);
      if (l % 5 == 3) text = QStringLiteral("Call (555) %1-%2 or mail m%3@example.com").arg(200 + l).arg(1000 + p).arg(l);
      builder.add_text(page, 60, 760 - 18 * l, text, 9, fonts[(p + l) % 3]);
    }
  }
  return builder.save(path);
}

struct Fixture {
  const char* name;
  const char* corpus;  // nullptr: the dense document above
  QStringList manual_texts;
  QStringList blocklist;
};

void PrintTo(const Fixture& fixture, std::ostream* os) { *os << fixture.name; }

const Fixture FIXTURES[] = {
    {"dense", nullptr, {QStringLiteral("ledger records")}, {QStringLiteral("m3@example.com")}},
    {"latex-book", "009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", {QStringLiteral("Topologie")}, {}},
    {"latex-4-pages", "004-pdflatex-4-pages/pdflatex-4-pages.pdf", {QStringLiteral("information")}, {}},
    {"multicolumn", "026-latex-multicolumn/multicolumn.pdf", {QStringLiteral("Lorem Ipsum"), QStringLiteral("Your Name")}, {}},
    {"annotations", "024-annotations/annotated_pdf.pdf", {QStringLiteral("Annotation")}, {}},
};

// The output file with the two strings of its /ID (fresh at every save) set to zeros.
QByteArray without_id(QByteArray bytes) {
  static const QRegularExpression id(QStringLiteral("/ID\\s*\\[\\s*<([0-9A-Fa-f]*)>\\s*<([0-9A-Fa-f]*)>"));
  QString text = QString::fromLatin1(bytes);
  for (QRegularExpressionMatchIterator it = id.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    for (int group : {1, 2}) text.replace(m.capturedStart(group), m.capturedLength(group), QString(m.capturedLength(group), u'0'));
  }
  return text.toLatin1();
}

// What a run gave, as text: its matches as the preview lists them, its warnings, counts and
// pages, and a digest of its output file.
QString reading(const QString& input, const AuditResult& result) {
  QFile output(result.output_file);
  EXPECT_TRUE(output.open(QIODevice::ReadOnly)) << result.output_file.toStdString();
  QString out = RedactionEngine::preview_text(QFileInfo(input).fileName(), result.matches);
  out += QStringLiteral("warnings:\n");
  for (const QString& warning : result.warnings) out += QStringLiteral("  ") + warning + QLatin1Char('\n');
  out += QStringLiteral("by type:");
  for (const QString& label : result.by_type.keys()) out += QStringLiteral(" %1=%2").arg(label).arg(*result.by_type.find(label));
  out += QStringLiteral("\npages affected:");
  for (int page : result.pages_affected) out += QStringLiteral(" %1").arg(page);
  out += QStringLiteral("\ntotal %1, images blanked %2\noutput sha256 %3\n")
             .arg(result.total_redactions)
             .arg(result.images_blanked)
             .arg(QString::fromLatin1(QCryptographicHash::hash(without_id(output.readAll()), QCryptographicHash::Sha256).toHex()));
  return out;
}

class EnginePaths : public ::testing::TestWithParam<Fixture> {
 protected:
  QString run(const QString& input, int ocr_workers, const QString& output_name) {
    redactor::RedactionConfig config = redactor::load_config_from(QString(), QString());
    config.ocr_workers = ocr_workers;
    RedactionEngine engine(config);
    const Fixture& fixture = GetParam();
    const AuditResult result = engine.process_pdf(input, ProcessOptions{.output_path = dir_.filePath(output_name),
                                                                        .blocklist = fixture.blocklist,
                                                                        .manual_texts = fixture.manual_texts});
    return reading(input, result);
  }

  QTemporaryDir dir_;
  enginetest::ProgramWorkers workers_;  // the prefetch's worker processes are the program's own
};

TEST_P(EnginePaths, ParallelAndSequentialRunsGiveTheStoredResult) {
  const Fixture& fixture = GetParam();
  const QString input = fixture.corpus ? testsupport::corpus_path(QString::fromLatin1(fixture.corpus))
                                       : dense_document(dir_.filePath(QStringLiteral("dense.pdf")));
  const QString sequential = run(input, 1, QStringLiteral("sequential.pdf"));
  const QString parallel = run(input, 4, QStringLiteral("parallel.pdf"));
  EXPECT_EQ(parallel.toStdString(), sequential.toStdString());

  QFile reference(QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/engine_paths/%1.txt").arg(QString::fromLatin1(fixture.name)));
  if (qEnvironmentVariableIntValue("SORVANIX_WRITE_ENGINE_REFERENCES") == 1) {
    ASSERT_TRUE(reference.open(QIODevice::WriteOnly | QIODevice::Truncate));
    reference.write(sequential.toUtf8());
    return;
  }
  ASSERT_TRUE(reference.open(QIODevice::ReadOnly)) << reference.fileName().toStdString();
  EXPECT_EQ(sequential.toStdString(), QString::fromUtf8(reference.readAll()).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EnginePaths, ::testing::ValuesIn(FIXTURES),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           return QString::fromLatin1(info.param.name).remove(u'-').toStdString();
                         });

}  // namespace
