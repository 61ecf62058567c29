/*
 * Checks what a user is told after a batch of redactions: the report tree, its copied summary and
 * exported log, the completion dialog, value masking and the splitting of long messages. Most
 * tests send real PDFs through the engine with run(), which sorts the outcomes into records,
 * errors and counts, and hand these to a dialog. Where the engine would not produce a case by
 * itself, such as a failed check of the output, the test edits the batch before the dialog is
 * filled. The input files are made once for the suite and shared, and each test runs its own batch
 * over them. Expected counts are either worked out from the built letter or taken from the
 * engine's own records.
 */
#include "gui/batch/results_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <algorithm>
#include <utility>
#include <vector>

#include "gui/support/fake_dialogs.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/batch/completion_dialog.h"
#include "gui/widgets/native_dialog.h"
#include "gui/batch/report_entries.h"
#include "gui/style/theme.h"
#include "redactor/config.h"
#include "redactor/engine.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

namespace {

using gui::BatchStats;
using gui::RedactionReportDialog;
using redactor::AuditResult;

const QString SSN = QStringLiteral("123-45-6789");

// The batch of a Redact All, run through the real engine and kept as the main window keeps
// it: one record per written file, one (path, message) pair per failed file, the counts.
struct Batch {
  QList<AuditResult> results;
  QList<RedactionReportDialog::FileError> errors;
  // Its file count covers written files only. A failure raises the error count instead, so after
  // run() the two add up to the number of paths.
  BatchStats stats;
  // The inputs in the order they were run, failed ones included.
  QStringList paths;
};

// The folder and its input files live as long as the suite, and the redacted copies are written
// beside them. An output name depends only on its input's name, so tests that run the same file
// use the same output path.
class Report : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    ASSERT_TRUE(dir_->isValid());
    // A built letter: the SSN on pages 1 and 3, a phone number on page 3.
    testsupport::PdfBuilder b;
    const int p1 = b.add_page();
    b.add_text(p1, 72, 700, QStringLiteral("Client SSN ") + SSN);
    const int p2 = b.add_page();
    b.add_text(p2, 72, 700, QStringLiteral("Nothing personal here"));
    const int p3 = b.add_page();
    b.add_text(p3, 72, 700, QStringLiteral("Again SSN ") + SSN);
    b.add_text(p3, 72, 660, QStringLiteral("Call (555) 123-4567"));
    letter_ = b.save(dir_->filePath(QStringLiteral("letter.pdf")));
    // Neither this file nor the next yields a detection, so their matches come only from the texts
    // a test asks for.
    four_pages_ = testsupport::copy_into(*dir_, testsupport::corpus_path("004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
    writer_ = testsupport::copy_into(
        *dir_, testsupport::corpus_path("002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf"));
    // Needs a password that run() does not supply, which makes it the file that fails.
    locked_ = testsupport::copy_into(
        *dir_, testsupport::corpus_path("005-libreoffice-writer-password/libreoffice-writer-password.pdf"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Runs every file as the worker would and keeps the batch as the main window does.
  static Batch run(const std::vector<std::pair<QString, QStringList>>& files) {
    Batch batch;
    redactor::RedactionEngine engine(redactor::load_config_from(QString(), QString()));
    for (const auto& [path, also_redact] : files) {
      batch.paths << path;
      redactor::ProcessOptions options;
      options.manual_texts = also_redact;
      // completeBaseName() drops only the last suffix, so letter.pdf becomes letter_redacted.pdf,
      // the name the summary tests expect.
      options.output_path = dir_->filePath(QFileInfo(path).completeBaseName() + QStringLiteral("_redacted.pdf"));
      try {
        const AuditResult result = engine.process_pdf(path, options);
        // Reached only when process_pdf() did not throw, so a failed file leaves no record and no
        // count of written files or redactions.
        batch.results << result;
        batch.stats.files += 1;
        batch.stats.redactions += result.total_redactions;
        // The last written file decides the folder. If every file fails, it keeps its initial
        // value.
        batch.stats.output_dir = QFileInfo(result.output_file).path();
      } catch (const std::exception& e) {
        batch.errors << RedactionReportDialog::FileError(path, QString::fromStdString(e.what()));
        batch.stats.errors += 1;
      }
    }
    return batch;
  }

  // Fills the dialog but does not show it. A test that asks a child for isVisible() has to call
  // show() first, because widgets in a hidden window count as not visible.
  static std::unique_ptr<RedactionReportDialog> report(const Batch& batch) {
    auto dialog = std::make_unique<RedactionReportDialog>();
    dialog->populate(batch.results, batch.errors, batch.stats, batch.paths);
    return dialog;
  }
  static QStringList top_texts(const QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(0);
    return out;
  }
  // Finds a row by the start of its title, since titles end in a count that varies, as in "SSN
  // (1)". Returns null when no row fits, which tests also use to prove that a group is absent.
  static QTreeWidgetItem* top(const QTreeWidget* tree, const QString& prefix) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      if (tree->topLevelItem(i)->text(0).startsWith(prefix)) return tree->topLevelItem(i);
    }
    return nullptr;
  }
  static void click(QTreeWidget* tree, QTreeWidgetItem* item) {
    // Scrolling also expands collapsed parents. Without it the row may have no rectangle inside
    // the viewport, and the click would miss it.
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
  }

  // Deleting the object removes the folder with all inputs and outputs, so TearDownTestSuite()
  // does it once the last test is over.
  static inline QTemporaryDir* dir_ = nullptr;
  static inline QString letter_;
  static inline QString four_pages_;
  static inline QString writer_;
  static inline QString locked_;
  // One text more than a group may hold and still start expanded.
  // FiveTextsAreExpandedAndSixCollapsed uses the first five for the other side of that limit.
  static inline const QStringList SIX{"Hello", "Kjift", "Huardest", "nonsense", "blind", "impression"};
};

TEST_F(Report, OneFileShowsItsLabelsTextsAndPages) {
  const Batch batch = run({{letter_, {}}});
  ASSERT_EQ(batch.results.size(), 1);
  auto dialog = report(batch);
  dialog->show();

  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Redaction Report"));
  // The headline counts occurrences: the SSN on two pages and one phone number make 3.
  EXPECT_EQ(dialog->headline()->text(), QStringLiteral("\u2713 1 file  \u00B7  3 redactions  \u00B7  0 errors"));
  QTreeWidget* tree = dialog->tree();
  EXPECT_TRUE(tree->isVisible());
  EXPECT_FALSE(dialog->no_pii_label()->isVisible());
  // The tree counts distinct texts, so the SSN found twice is still "SSN (1)". Phone stands first
  // although the letter has the SSN earlier and more often.
  EXPECT_EQ(top_texts(tree), (QStringList{"Phone (1)", "SSN (1)"}));
  QTreeWidgetItem* ssn = top(tree, QStringLiteral("SSN"));
  EXPECT_TRUE(ssn->isExpanded());
  EXPECT_TRUE(ssn->font(0).bold());
  ASSERT_EQ(ssn->childCount(), 1);
  EXPECT_EQ(ssn->child(0)->text(0), QStringLiteral("***-**-6789"));
  // Both occurrences share one row, with their pages joined in the second column.
  EXPECT_EQ(ssn->child(0)->text(1), QStringLiteral("pg 1, 3"));
  // The tooltip could give away the full value, so it has to be masked as well.
  EXPECT_EQ(ssn->child(0)->toolTip(0), QStringLiteral("***-**-6789"));
}

TEST_F(Report, ThreeFilesAndAFailureUseTheMultiFileLayoutAndErrorRows) {
  const Batch batch = run({{letter_, {}}, {four_pages_, SIX}, {writer_, {"Lorem", "Hello"}}, {locked_, {}}});
  ASSERT_EQ(batch.results.size(), 3);
  ASSERT_EQ(batch.errors.size(), 1);
  auto dialog = report(batch);
  QStringList clicked;
  // Collects the path the dialog passes on for each click, for the comparison at the end.
  dialog->set_callbacks([&](const QString& path) { clicked << path; });
  dialog->show();

  // Four files went in, but the locked one counts only as an error. That one error is enough to
  // turn the tick into a warning sign.
  EXPECT_EQ(dialog->headline()->text(),
            QStringLiteral("\u26A0 3 files  \u00B7  %1 redactions  \u00B7  1 error").arg(batch.stats.redactions));
  QTreeWidget* tree = dialog->tree();
  // "Hello" was asked for in two files: one text of the category, under both file rows.
  EXPECT_EQ(top_texts(tree), (QStringList{"Phone (1)", "SSN (1)", "Also Redact (7)", "Errors (1)"}));
  QTreeWidgetItem* custom = top(tree, QStringLiteral("Also Redact"));
  // Seven texts are over the limit of five, so the group starts collapsed.
  EXPECT_FALSE(custom->isExpanded());
  ASSERT_EQ(custom->childCount(), 2);
  // File rows are ordered by name, not by run: the writer file was processed after the four-page
  // one but comes first.
  EXPECT_EQ(custom->child(0)->text(0), QStringLiteral("002-trivial-libre-office-writer.pdf"));
  EXPECT_EQ(custom->child(1)->text(0), QStringLiteral("pdflatex-4-pages.pdf"));
  EXPECT_FALSE(custom->child(1)->isExpanded());
  QStringList texts;
  for (int i = 0; i < custom->child(1)->childCount(); ++i) texts << custom->child(1)->child(i)->text(0);
  // The order is case-sensitive, with capitals ahead of small letters, and not the order in which
  // the texts were asked for.
  EXPECT_EQ(texts, (QStringList{"Hello", "Huardest", "Kjift", "blind", "impression", "nonsense"}));
  EXPECT_EQ(custom->child(1)->child(0)->text(1), QStringLiteral("pg 1, 2, 3, 4"));

  QTreeWidgetItem* errors = top(tree, QStringLiteral("Errors"));
  ASSERT_EQ(errors->childCount(), 1);
  QTreeWidgetItem* error = errors->child(0);
  EXPECT_EQ(error->text(0), QFileInfo(locked_).fileName());
  // The text of the engine's exception reaches the second column by way of the error pair made in
  // run().
  EXPECT_TRUE(error->text(1).contains(QStringLiteral("is encrypted"))) << error->text(1).toStdString();
  EXPECT_EQ(error->foreground(1).color(), QColor(gui::c(QStringLiteral("error_text"))));

  click(tree, error);
  click(tree, custom->child(1));  // a collapsed file row is still visible
  // A label row belongs to no single file, so this third click must add nothing to the two
  // collected paths.
  click(tree, top(tree, QStringLiteral("SSN")));
  EXPECT_EQ(clicked, (QStringList{locked_, four_pages_}));
}

TEST_F(Report, FiveTextsAreExpandedAndSixCollapsed) {
  auto five = report(run({{four_pages_, SIX.mid(0, 5)}}));
  // The title also proves that nothing was detected in this file, as a detection would add a row
  // of its own.
  EXPECT_EQ(top_texts(five->tree()), QStringList{"Also Redact (5)"});
  EXPECT_TRUE(five->tree()->topLevelItem(0)->isExpanded());
  auto six = report(run({{four_pages_, SIX}}));
  EXPECT_FALSE(six->tree()->topLevelItem(0)->isExpanded());
}

TEST_F(Report, FailedAndUnverifiedFilesAreNeverShownAsSuccess) {
  Batch batch = run({{writer_, {}}, {locked_, {}}});
  ASSERT_EQ(batch.results.size(), 1);
  // The first part needs a written file without matches. Otherwise the "no PII" note would not
  // come up at all.
  ASSERT_TRUE(batch.results[0].matches.isEmpty());
  auto failed = report(batch);
  failed->show();
  EXPECT_TRUE(failed->headline()->text().startsWith(QStringLiteral("\u26A0 1 file  \u00B7  0 redactions")));
  EXPECT_TRUE(failed->no_pii_label()->isVisible());
  // The note speaks only of the redacted files, because nothing is known about the content of the
  // one that failed.
  EXPECT_EQ(failed->no_pii_label()->text(), QStringLiteral("No PII detected in the files that were redacted."));
  // The tree stays visible for its error row even though there are no matches to list.
  EXPECT_TRUE(failed->tree()->isVisible());
  EXPECT_EQ(top_texts(failed->tree()), QStringList{"Errors (1)"});

  // Nothing written at all is not "no PII".
  auto none = report(run({{locked_, {}}}));
  EXPECT_EQ(none->no_pii_label()->text(), QStringLiteral("No file was redacted."));

  // The engine's warnings and the check of the output, in words, per file.
  Batch unverified = run({{letter_, {}}});
  // These findings are put into a real record by hand, since the letter itself passes the engine's
  // checks. Each of the three lists feeds its own line under the file's row.
  unverified.results[0].verification_failures << SSN;
  unverified.results[0].verification_errors << QStringLiteral("Page 2: OCR check failed");
  unverified.results[0].warnings << QStringLiteral("Embedded file 'notes.txt' was carried over unredacted.");
  auto dialog = report(unverified);
  EXPECT_TRUE(dialog->headline()->text().startsWith(QStringLiteral("\u26A0 1 file")));
  // The file was written, so its problems are warnings and not errors.
  EXPECT_EQ(top(dialog->tree(), QStringLiteral("Errors")), nullptr);
  QTreeWidgetItem* warnings = top(dialog->tree(), QStringLiteral("Warnings"));
  ASSERT_NE(warnings, nullptr);
  // The number counts files, not messages: three messages about one letter give 1.
  EXPECT_EQ(warnings->text(0), QStringLiteral("Warnings (1 file)"));
  ASSERT_EQ(warnings->childCount(), 1);
  QTreeWidgetItem* file = warnings->child(0);
  EXPECT_EQ(file->text(0), QStringLiteral("letter.pdf"));
  QStringList said;
  for (int i = 0; i < file->childCount(); ++i) said << file->child(i)->text(0);
  EXPECT_EQ(said, (QStringList{"Embedded file 'notes.txt' was carried over unredacted.",
                               "1 redacted text could still be found in the output. Do not share it before "
                               "checking it.",
                               "The output could not be fully checked: Page 2: OCR check failed"}));
  // A text that survived is reported as a number. Quoting it would put the SSN on the screen in
  // full.
  EXPECT_FALSE(said.join(u' ').contains(SSN));
  EXPECT_TRUE(dialog->format_summary_text().contains(
      QStringLiteral("(output: letter_redacted.pdf) \u2014 Not verified: 1 redacted text still found in the output")));

  // The counterpart: one written file with no matches, errors or warnings gets the tick, and the
  // empty tree gives way to the note.
  const Batch clean = run({{writer_, {}}});
  auto nothing = report(clean);
  nothing->show();
  EXPECT_TRUE(nothing->headline()->text().startsWith(QStringLiteral("\u2713 1 file")));
  EXPECT_FALSE(nothing->tree()->isVisible());
  EXPECT_TRUE(nothing->no_pii_label()->isVisible());
}

// A stopped batch's report names each file it did not write, in the tree and the summary,
// and never reads as a clean batch.
TEST_F(Report, AStoppedBatchNamesTheFilesItDidNotWrite) {
  const Batch batch = run({{writer_, {}}});
  RedactionReportDialog dialog;
  // Filled directly because report() has no argument for files left unwritten. They are listed
  // among all paths as well as in the last argument.
  dialog.populate(batch.results, batch.errors, batch.stats, batch.paths + QStringList{four_pages_, letter_},
                  {four_pages_, letter_});
  dialog.show();
  // There are no errors here, so the warning sign comes from the unwritten files alone.
  EXPECT_TRUE(dialog.headline()->text().startsWith(QStringLiteral("\u26A0 1 file"))) << dialog.headline()->text().toStdString();
  EXPECT_TRUE(dialog.tree()->isVisible());
  QTreeWidgetItem* stopped = top(dialog.tree(), QStringLiteral("Not Written"));
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->text(0), QStringLiteral("Not Written (2)"));
  ASSERT_EQ(stopped->childCount(), 2);
  const QString reason = QStringLiteral("not redacted: the batch was stopped before it was written");
  // The rows keep the order they were passed in. Sorted by name, letter.pdf would come first.
  EXPECT_EQ(stopped->child(0)->text(0), QFileInfo(four_pages_).fileName());
  EXPECT_EQ(stopped->child(1)->text(0), QStringLiteral("letter.pdf"));
  EXPECT_EQ(stopped->child(1)->text(1), reason);
  // endsWith() also fixes the place of this part: nothing may follow it in the summary.
  EXPECT_TRUE(dialog.format_summary_text().endsWith(QStringLiteral("Not Written:\n  ") + QFileInfo(four_pages_).fileName() +
                                                     QStringLiteral(" \u2014 ") + reason + QStringLiteral("\n  letter.pdf \u2014 ") +
                                                     reason))
      << dialog.format_summary_text().toStdString();
}

TEST_F(Report, ExportWritesTheRecordsAndReportsAFailure) {
  const Batch batch = run({{letter_, {}}, {four_pages_, {"Kjift"}}});
  auto dialog = report(batch);
  QStringList status;
  // Only the status callback is set. It joins message and timeout with a bar so that one
  // comparison covers both.
  dialog->set_callbacks({}, [&](const QString& message, int timeout) {
    status << message + u'|' + QString::number(timeout);
  });
  // Answers the dialogs in the test's place: it returns save_path, and it records the calls,
  // messages and opened folders that are checked below.
  testsupport_gui::FakeDialogs dialogs;
  QTemporaryDir out;
  // The name has no suffix, and the log is then read from exactly this path, so the export must
  // not add ".json".
  dialogs.save_path = out.filePath(QStringLiteral("audit"));
  QTest::mouseClick(dialog->export_button(), Qt::LeftButton);

  EXPECT_EQ(dialogs.calls,
            QStringList{"save|Export Audit Log|redaction_audit.json|JSON Files (*.json);;All Files (*)"});
  QFile file(dialogs.save_path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const auto log = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
  // The expected records are built from the same results the dialog got. Ordered JSON also
  // compares the order of keys.
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const AuditResult& result : batch.results) records.push_back(result.to_dict());
  EXPECT_EQ(log.at("redaction_audit"), records);
  EXPECT_EQ(log.at("total_files"), 2);
  EXPECT_EQ(log.at("total_redactions"), batch.stats.redactions);
  EXPECT_EQ(status, QStringList{"Audit log saved to " + dialogs.save_path + "|5000"});

  // The parent folders do not exist, so the file cannot be created. The user gets a message, and
  // the status list stays at its one entry.
  dialogs.save_path = out.filePath(QStringLiteral("missing/folder/audit.json"));
  QTest::mouseClick(dialog->export_button(), Qt::LeftButton);
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("could not be saved")));
  EXPECT_EQ(status.size(), 1);

  // With no path chosen the export ends quietly: both lists keep the sizes they had after the
  // failure.
  dialogs.save_path.clear();
  QTest::mouseClick(dialog->export_button(), Qt::LeftButton);
  EXPECT_EQ(status.size(), 1);
  EXPECT_EQ(dialogs.messages.size(), 1);

  dialogs.opened.clear();
  QTest::mouseClick(dialog->open_folder_button(), Qt::LeftButton);
  EXPECT_EQ(dialogs.opened, QStringList{batch.stats.output_dir});
}

TEST_F(Report, TheCopiedSummaryHasThePartsLinesWithValuesMasked) {
  const Batch batch = run({{letter_, {}}, {four_pages_, {"Kjift", "Hello"}}, {locked_, {}}});
  auto dialog = report(batch);
  QTest::mouseClick(dialog->copy_summary_button(), Qt::LeftButton);
  EXPECT_EQ(dialog->copy_summary_button()->text(), QStringLiteral("Copied!"));
  QStringList lines = QApplication::clipboard()->text().split(u'\n');
  ASSERT_GT(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Date: ")));
  // The date changes from run to run, so its prefix is checked and the line is then replaced by a
  // fixed one.
  lines[1] = QStringLiteral("Date: -");
  const QStringList expected{
      "PDF REDACTION SUMMARY",
      "Date: -",
      lines[2],
      "",
      "Files Processed: 2",
      QStringLiteral("Total Redactions: %1").arg(batch.stats.redactions),
      "Errors: 1",
      "",
      "Phone (1 unique value, 1 occurrence):",
      "  (555) 123-4567    page 3",
      "",
      "SSN (1 unique value, 2 occurrences):",
      "  ***-**-6789    pages 1, 3",
      "",
      QStringLiteral("Also Redact (2 unique values, %1 occurrences):").arg(batch.results[1].matches.size()),
      "  Hello    pages 1, 2, 3, 4",
      "  Kjift    pages 1, 2, 3, 4",
      "",
      "File Details:",
      "  letter.pdf \u2014 3 redactions (output: letter_redacted.pdf)",
      QStringLiteral("  pdflatex-4-pages.pdf \u2014 %1 redactions (output: pdflatex-4-pages_redacted.pdf)")
          .arg(batch.results[1].total_redactions),
      "",
      "Failed Files:",
      "  libreoffice-writer-password.pdf \u2014 " + batch.errors[0].second,
  };
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Tool: Sorvanix v1.0")));
  EXPECT_FALSE(QApplication::clipboard()->text().contains(SSN));
  // Keeps the event loop running while it waits, so the timed change back from "Copied!" can
  // happen within 3 seconds.
  QTRY_COMPARE_WITH_TIMEOUT(dialog->copy_summary_button()->text(), QStringLiteral("Copy Summary"), 3000);

  // With no file written, the failed files follow the counts directly, with no label groups or
  // file details between them.
  const Batch none = run({{locked_, {}}});
  EXPECT_TRUE(report(none)->format_summary_text().endsWith(
      QStringLiteral("Errors: 1\n\nFailed Files:\n  libreoffice-writer-password.pdf \u2014 ") + none.errors[0].second));
}

// Masks have a fixed shape whatever separators the value used. With fewer than four digits nothing
// is kept: "12-3" has three and becomes all stars. Other keys, the empty one included, return the
// text unchanged.
TEST(MaskText, KeepsTheLastFourDigitsOfSsnAndCardNumbersOnly) {
  const std::vector<std::tuple<QString, QString, QString>> cases{
      {"ssn", "123-45-6789", "***-**-6789"},
      {"masked_ssn", "XXX-XX-1234", "***-**-1234"},
      {"ssn", "12-3", "***-**-****"},
      {"credit_card", "4111 1111 1111 1111", "****-****-****-1111"},
      {"credit_card", "4111-1111-1111-9876", "****-****-****-9876"},
      {"credit_card", "41", "****-****-****-****"},
      {"phone", "(555) 123-4567", "(555) 123-4567"},
      {"", "123-45-6789", "123-45-6789"},
  };
  for (const auto& [key, text, shown] : cases) EXPECT_EQ(gui::mask_text(key, text), shown) << text.toStdString();
}

TEST_F(Report, TheCompletionDialogCountsMatchesAndMasksValues) {
  Batch batch = run({{letter_, {}}, {four_pages_, {"Kjift"}}});
  redactor::RedactionMatch rect;
  rect.label = QStringLiteral("_rect");
  rect.matched_text = QStringLiteral("[rectangle]");
  rect.page = 1;
  // Adds a match but leaves total_redactions as it was, so the headline checked below has to be
  // counted from the matches.
  batch.results[0].matches << rect;
  qsizetype total = 0;
  for (const AuditResult& r : batch.results) total += r.matches.size();

  testsupport_gui::FakeDialogs dialogs;
  gui::RedactionCompleteDialog dialog(batch.results, {}, QStringLiteral("/out"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Redaction Complete"));
  EXPECT_EQ(dialog.headline(), QStringLiteral("Done \u2014 2 files, %1 redactions.").arg(total));
  QStringList titles;
  int rows = 0;
  for (gui::CollapsibleGroupBox* section : dialog.sections()) {
    titles << section->title();
    EXPECT_FALSE(section->is_expanded());
    // Looks at direct children only, so that each label in the content widget is one row.
    rows += static_cast<int>(section->content_widget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size());
  }
  // This dialog gives every match its own row, unlike the report, which joins equal texts.
  EXPECT_EQ(rows, total);
  // Titles count occurrences here. Taking two SSNs, one phone number and one rectangle off the
  // total leaves the matches for "Kjift", hence total - 4.
  EXPECT_EQ(titles, (QStringList{"SSN (2)", "Phone (1)", QStringLiteral("Also Redact (%1)").arg(total - 4),
                                 "Drawn rectangle (1)"}));
  EXPECT_TRUE(dialog.problems_text().isEmpty());
  QStringList ssn_rows;
  for (QLabel* label : dialog.sections()[0]->content_widget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    ssn_rows << label->text();
  }
  EXPECT_EQ(ssn_rows, (QStringList{"***-**-6789  \u2014 p.1, letter.pdf", "***-**-6789  \u2014 p.3, letter.pdf"}));

  QPushButton* open = nullptr;
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == QLatin1String("Open Output Folder")) open = button;
  }
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_EQ(dialogs.opened, QStringList{"/out"});

  // Without results there is nothing to scroll and no folder to open.
  gui::RedactionCompleteDialog empty({}, {}, QString());
  EXPECT_EQ(empty.headline(), QStringLiteral("Done \u2014 0 files, 0 redactions."));
  EXPECT_TRUE(empty.sections().isEmpty());
  EXPECT_EQ(empty.findChildren<QScrollArea*>().size(), 0);
  bool note = false;
  for (QLabel* label : empty.findChildren<QLabel*>()) note |= label->text() == QLatin1String("No redactions were applied.");
  EXPECT_TRUE(note);
  for (QPushButton* button : empty.findChildren<QPushButton*>()) {
    // A click on this button, if it is there at all, must open nothing: the one entry below is
    // from the first dialog.
    if (button->text() == QLatin1String("Open Output Folder")) QTest::mouseClick(button, Qt::LeftButton);
  }
  EXPECT_EQ(dialogs.opened.size(), 1);
}

// A detected SSN that is also an "Also Redact" text (as every detected text is, in a batch
// over all files) is one redaction, named and masked as a detection everywhere it is listed.
TEST_F(Report, AnAlsoRedactTextThatWasDetectedCountsOnceAndStaysMasked) {
  Batch batch = run({{letter_, {SSN, QStringLiteral("Nothing personal")}}});
  ASSERT_EQ(batch.results.size(), 1);
  const AuditResult& result = batch.results[0];
  // Counts the SSN matches that carry the "_custom" label, which marks "Also Redact" texts.
  const qsizetype custom_ssn = std::count_if(result.matches.begin(), result.matches.end(), [](const auto& m) {
    return m.label == QLatin1String("_custom") && m.matched_text == SSN;
  });
  // The whole test rests on this: unless the engine records the SSN twice over, there is no
  // duplicate to fold.
  ASSERT_EQ(custom_ssn, 2) << "the engine records the SSN under both labels";
  // An "Also Redact" value that was never detected is masked by its shape.
  redactor::RedactionMatch typed;
  typed.label = QStringLiteral("_custom");
  typed.matched_text = QStringLiteral("987-65-4320");
  typed.page = 1;
  // The engine did not find this value, so the match, the file's total and the batch count are all
  // brought up to date by hand.
  batch.results[0].matches << typed;
  batch.results[0].total_redactions += 1;
  batch.stats.redactions = gui::redaction_count(batch.results[0]);
  // The record now holds seven matches. The two "_custom" entries for the SSN repeat the detected
  // ones and are left out.
  EXPECT_EQ(batch.stats.redactions, 5);  // SSN twice, phone, "Nothing personal", the typed value

  auto dialog = report(batch);
  // The SSN appears under its detected label alone, which leaves two texts for "Also Redact".
  EXPECT_EQ(top_texts(dialog->tree()), (QStringList{"Phone (1)", "SSN (1)", "Also Redact (2)"}));
  QTreeWidgetItem* also = top(dialog->tree(), QStringLiteral("Also Redact"));
  QStringList also_texts;
  for (int i = 0; i < also->childCount(); ++i) also_texts << also->child(i)->text(0);
  EXPECT_EQ(also_texts, (QStringList{"***-**-4320", "Nothing personal"}));
  EXPECT_EQ(top(dialog->tree(), QStringLiteral("SSN"))->child(0)->text(0), QStringLiteral("***-**-6789"));

  const QString summary = dialog->format_summary_text();
  EXPECT_FALSE(summary.contains(SSN)) << summary.toStdString();
  EXPECT_FALSE(summary.contains(QStringLiteral("987-65-4320"))) << summary.toStdString();
  // The internal label must be shown under its readable title.
  EXPECT_FALSE(summary.contains(QStringLiteral("_custom")));
  EXPECT_TRUE(summary.contains(QStringLiteral("SSN (1 unique value, 2 occurrences):")));
  EXPECT_TRUE(summary.contains(QStringLiteral("Also Redact (2 unique values, 2 occurrences):")));
  EXPECT_TRUE(summary.contains(QStringLiteral("letter.pdf \u2014 5 redactions"))) << summary.toStdString();

  // The second dialog gets the same seven matches and has to arrive at 5 as well.
  gui::RedactionCompleteDialog complete(batch.results, {}, QString());
  EXPECT_EQ(complete.headline(), QStringLiteral("Done \u2014 1 file, 5 redactions."));
  QStringList shown;
  for (gui::CollapsibleGroupBox* section : complete.sections()) {
    shown << section->title();
    // Searches at any depth, so that a full value in a nested label would be caught too.
    for (QLabel* label : section->content_widget()->findChildren<QLabel*>()) shown << label->text();
  }
  EXPECT_FALSE(shown.join(u'|').contains(SSN)) << shown.join(u'|').toStdString();
  EXPECT_FALSE(shown.join(u'|').contains(QStringLiteral("987-65-4320")));
}

// The dialog at the batch's end names every failed file and every file with warnings, in a
// scrolling area, so that even a long list leaves the dialog on the screen.
TEST_F(Report, TheCompletionDialogNamesFailedFilesAndWarningsAndFitsTheScreen) {
  Batch batch = run({{letter_, {}}, {locked_, {}}});
  batch.results[0].warnings << QStringLiteral("Embedded file 'notes.txt' was carried over unredacted.");
  for (int i = 0; i < 60; ++i) {
    // Sixty made-up failures and the locked file give 61, and with the one written file 62 in all.
    batch.errors << RedactionReportDialog::FileError(QStringLiteral("/in/file%1.pdf").arg(i), QStringLiteral("damaged"));
  }
  gui::RedactionCompleteDialog dialog(batch.results, batch.errors, QString());
  EXPECT_EQ(dialog.headline(), QStringLiteral("1 of 62 files redacted, 61 failed \u2014 3 redactions."));
  const QString problems = dialog.problems_text();
  EXPECT_TRUE(problems.startsWith(QStringLiteral("61 files failed and were not redacted:\n")));
  EXPECT_TRUE(problems.contains(QStringLiteral("\u2022 libreoffice-writer-password.pdf \u2014 ")));
  // The last failure is named too, so the list is not cut short.
  EXPECT_TRUE(problems.contains(QStringLiteral("\u2022 file59.pdf \u2014 damaged")));
  EXPECT_TRUE(problems.contains(QStringLiteral("Check these files before sharing them:\n\u2022 letter.pdf:\n"
                                               "    Embedded file 'notes.txt' was carried over unredacted.")));
  dialog.show();
  // About sixty lines of problems must not stretch the dialog, so its preferred height has a
  // limit.
  EXPECT_LT(dialog.sizeHint().height(), 900);
}

TEST(LongMessages, KeepTheirOpeningAndPutTheRestInTheDetails) {
  // A short message comes back whole, with empty details.
  EXPECT_EQ(gui::split_long_message(QStringLiteral("one\ntwo")), std::make_pair(QStringLiteral("one\ntwo"), QString()));
  // The empty entry becomes a blank line when joined. It parts the opening from the list of files.
  QStringList lines{QStringLiteral("No redacted file was written."), QString()};
  for (int i = 0; i < 40; ++i) lines << QStringLiteral("\u2022 file%1.pdf").arg(i);
  const auto [shown, details] = gui::split_long_message(lines.join(u'\n'));
  // Only the opening stays in view, with a pointer to the details. The list moves there from its
  // first bullet to its last.
  EXPECT_EQ(shown, QStringLiteral("No redacted file was written.\n\nSee the details below."));
  EXPECT_TRUE(details.startsWith(QStringLiteral("\u2022 file0.pdf\n")));
  EXPECT_TRUE(details.endsWith(QStringLiteral("\u2022 file39.pdf")));

  // The real box with such a message stays on the screen, its buttons too.
  gui::QtDialogSeam seam;
  // Queued before the message is raised, because a modal box holds its caller until it closes. The
  // check runs inside the box's own event loop, and accept() ends that loop.
  QTimer::singleShot(0, [] {
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_LE(box->height(), 1080);
    // Shows that the real box splits long messages as well, and not just the function tested
    // above.
    EXPECT_FALSE(box->detailedText().isEmpty());
    box->accept();
  });
  QStringList many;
  for (int i = 0; i < 80; ++i) many << QStringLiteral("\u2022 file%1.pdf \u2014 could not be opened").arg(i);
  seam.message(nullptr, QMessageBox::Warning, QStringLiteral("Redaction Failed"),
               QStringLiteral("No redacted file was written.\n\n") + many.join(u'\n'), QMessageBox::Ok,
               QMessageBox::Ok);
}

}  // namespace
