// Naming the output of each file of a batch: never an existing entry, never an input.

#include "worker_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using gui::RedactionWorker;
using gui::RedactionWorkerOptions;

// The ASSERT leaves only this helper, not the calling test. The default content is what the naming
// test later expects to read back from entries it must not have changed.
void touch(const QString& path, const QByteArray& content = "kept") {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

struct NamingCase {
  // Serves as failure message and, through test_name, as the test's name, so two cases must still
  // differ once punctuation and spaces have become "_".
  const char* what;
  QStringList existing;  // names in the output folder; a trailing "/" makes a folder
  QString suffix;
  QString input_name;
  QString expected;
};

class OutputNaming : public ::testing::TestWithParam<NamingCase> {};

// Fills the output folder, asks for one name without starting the worker, then compares the folder
// with its earlier state.
TEST_P(OutputNaming, TakesTheFirstFreeNameAndLeavesExistingEntriesAlone) {
  const NamingCase& c = GetParam();
  QTemporaryDir in, out;
  const QString input = in.filePath(c.input_name);
  touch(input, "input");
  for (const QString& name : c.existing) {
    if (name.endsWith(u'/')) {
      ASSERT_TRUE(QDir(out.path()).mkdir(name.chopped(1)));
    } else {
      touch(out.filePath(name));
    }
  }
  // Taken before the worker exists, so whatever differs later was added by the worker or by
  // resolve_output.
  const QStringList before = workertest::entries(out.path());

  RedactionWorker worker({input}, workertest::config(),
                         RedactionWorkerOptions{.output_mode = QStringLiteral("custom"),
                                                .output_folder = out.path(),
                                                .output_suffix = c.suffix});
  const QString resolved = worker.resolve_output(input);

  EXPECT_EQ(resolved, out.filePath(c.expected)) << c.what;
  // The name is reserved: an empty file of ours; every other entry is as it was.
  EXPECT_EQ(QFileInfo(resolved).size(), 0) << c.what;
  // Both lists are sorted by name, so once the reserved name is taken out they must match entry
  // for entry. A changed or additional name would show as a difference.
  QStringList after = workertest::entries(out.path());
  after.removeOne(c.expected);
  EXPECT_EQ(after, before) << c.what;
  for (const QString& name : c.existing) {
    // Folders have no content to read back; the comparison of names above covers them.
    if (name.endsWith(u'/')) continue;
    QFile kept(out.filePath(name));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept") << c.what;
  }
}

// The counter takes the first gap instead of following the highest number: with
// report_redacted.pdf and report_redacted(2).pdf present, (1) is free and is chosen. Only the last
// extension is cut, so report.final.PDF with "_x" gives report.final_x.pdf.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNaming,
    ::testing::Values(
        NamingCase{"free", {}, "_redacted", "report.pdf", "report_redacted.pdf"},
        NamingCase{"taken once", {"report_redacted.pdf"}, "_redacted", "report.pdf", "report_redacted(1).pdf"},
        NamingCase{"taken twice", {"report_redacted.pdf", "report_redacted(1).pdf"}, "_redacted", "report.pdf",
                   "report_redacted(2).pdf"},
        NamingCase{"the counter starts at 1", {"report_redacted.pdf", "report_redacted(2).pdf"}, "_redacted",
                   "report.pdf", "report_redacted(1).pdf"},
        NamingCase{"all three taken", {"report_redacted.pdf", "report_redacted(1).pdf", "report_redacted(2).pdf"},
                   "_redacted", "report.pdf", "report_redacted(3).pdf"},
        NamingCase{"a folder takes the name", {"report_redacted.pdf/"}, "_redacted", "report.pdf",
                   "report_redacted(1).pdf"},
        NamingCase{"last extension only, always .pdf", {}, "_x", "report.final.PDF", "report.final_x.pdf"},
        NamingCase{"a dot file is its own stem", {}, "_r", ".hidden", ".hidden_r.pdf"}),
    [](const auto& info) { return workertest::test_name(info.param.what); });

// With nothing appended, scan.pdf would be written as scan.pdf, which is the input. Since that
// entry exists it counts as taken, and another name in the same folder must come back.
TEST(OutputNamingBesideInput, AnEmptySuffixNeverNamesTheInputItself) {
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("scan.pdf"));
  touch(input, "input");
  const QByteArray hash = workertest::sha256(input);
  for (const QString& mode : {QStringLiteral("same_folder"), QStringLiteral("custom")}) {
    // "custom" without a folder also writes beside the input.
    RedactionWorker worker({input}, workertest::config(),
                           RedactionWorkerOptions{.output_mode = mode, .output_folder = QString(), .output_suffix = QString()});
    const QString resolved = worker.resolve_output(input);
    EXPECT_EQ(QFileInfo(resolved).dir(), QFileInfo(input).dir());
    EXPECT_NE(resolved, input);
    // Removes the reserved file so that the second mode meets the same folder as the first.
    QFile::remove(resolved);
  }
  // A different name alone would not show that the input was left untouched, so its content is
  // compared too.
  EXPECT_EQ(workertest::sha256(input), hash);
}

// The link's target does not exist, so an existence check that follows links would call
// a_redacted.pdf free, and opening it for writing would create elsewhere.pdf. The link itself has
// to count as taken, which moves the output on to (1).
TEST(OutputNamingBesideInput, ABrokenLinkIsTakenAndNeverWrittenThrough) {
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("a.pdf"));
  touch(input);
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.pdf"));
  ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(QStringLiteral("a_redacted.pdf"))));
  RedactionWorker worker({input}, workertest::config());
  EXPECT_EQ(worker.resolve_output(input), dir.filePath(QStringLiteral("a_redacted(1).pdf")));
  EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

// A name that cannot be used is reported by an exception, not repaired: no character is stripped
// from the suffix and no folder is made.
TEST(OutputNamingBesideInput, UnusableSuffixesAndFoldersFailWithoutCreatingAnything) {
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("a.pdf"));
  touch(input);
  const QStringList before = workertest::entries(dir.path());
  // The first suffix would lead out of the folder through its separators; the other two hold
  // control characters, a newline and a tab.
  for (const QString& suffix : {QStringLiteral("/../b"), QStringLiteral("_x\n"), QStringLiteral("_\t")}) {
    RedactionWorker worker({input}, workertest::config(), RedactionWorkerOptions{.output_suffix = suffix});
    EXPECT_THROW(worker.resolve_output(input), std::runtime_error) << suffix.toStdString();
  }
  RedactionWorker missing({input}, workertest::config(),
                          RedactionWorkerOptions{.output_mode = QStringLiteral("custom"),
                                                 .output_folder = dir.filePath(QStringLiteral("no/such/folder"))});
  EXPECT_THROW(missing.resolve_output(input), std::runtime_error);
  // Compared once after all four failed calls, so an output reserved before any of the throws
  // would show up here.
  EXPECT_EQ(workertest::entries(dir.path()), before);
}

}  // namespace
