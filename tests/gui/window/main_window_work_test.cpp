// The main window at work, on a temporary home with the real detection helper and worker:
// files added, removed and selected; Redact All from the export dialog to the summary, the
// warnings and the report; a batch stopped midway.

#include <QApplication>
#include "support/processes.h"
#include <QCheckBox>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "gui/support/fake_dialogs.h"
#include "gui/batch/redact_all.h"
#include "gui/detection/background_detection.h"
#include "gui/batch/completion_dialog.h"
#include "gui/batch/export_preview_dialog.h"
#include "gui/files/file_row.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/files/left_sidebar.h"
#include "gui/window/main_window.h"
#include "gui/widgets/marquee_progress_bar.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_label.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/redaction_lists.h"
#include "gui/batch/results_panel.h"
#include "gui/review/right_tool_panel.h"
#include "gui/preview/search_bar.h"
#include "gui/style/theme.h"
#include "gui/preview/thumbnail_strip.h"
#include "gui/batch/worker.h"
#include "support/corpus.h"
#include "support/drawings.h"
#include "support/pdf_builder.h"
#include "main_window_fixture.h"
#include "settings/settings_file.h"
#include "sablepage/text/ocr/ocr_fixtures.h"

#include <QSet>

namespace {

using gui::MainWindow;
using testsupport_gui::on_modal;

// Drives a complete main window through key presses, clicks and direct calls, then checks what it
// shows and which files it writes. A test opens the window through the fixture, adds PDFs and
// usually starts a batch with redact_into, which prepares the answers to the dialogs before it
// sends Ctrl+R. Detection, rendering and redaction finish later, so the tests wait for a badge, a
// status text or redaction_active before they assert. The output folder is a fresh temporary one
// for each test, which lets the tests list it to prove that nothing was written. The last two
// tests need no window and check text-building functions on plain values.
const QString FOUR_PAGES = QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf");
const QString ROTATED = QStringLiteral("015-arabic/habibi-rotated.pdf");
const QString GEOTOPO = QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf");

// Every label text of a widget, joined by "|".
QString label_texts(const QWidget* widget) {
  // findChildren searches the whole tree below the widget, so labels in nested layouts count too.
  // The bar marks where a label begins: a row with the labels "a.pdf" and "4p · x" reads "a.pdf|4p
  // · x", and a test that looks for "|4p ·" cannot be satisfied by "14p ·". A null widget gives an
  // empty string, so a row without a widget fails a comparison and does not crash.
  QStringList out;
  if (widget == nullptr) return {};
  for (const QLabel* label : widget->findChildren<QLabel*>()) out.append(label->text());
  return out.join(u'|');
}


// The handlers that redact_into prepares run later, from inside the dialogs, so they leave their
// findings in the fields below and the tests read them from there.
class MainWindowWorkTest : public testsupport_gui::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // output folder.
    ASSERT_TRUE(out_.isValid());
  }

  QTreeWidgetItem* row(int index) const { return window_->file_list()->topLevelItem(index); }
  // The state of a file is read from the tooltip of the dot in column 1. A missing cell or dot
  // gives an empty string, so the function can be polled while rows are still being built.
  QString badge(int index) const {
    QWidget* cell = window_->file_list()->itemWidget(row(index), 1);
    auto* dot = cell != nullptr ? cell->findChild<gui::StatusDot*>() : nullptr;
    return dot != nullptr ? dot->toolTip() : QString();
  }
  QString row_text(int index) const { return label_texts(window_->file_list()->itemWidget(row(index), 0)); }
  // Runs the event loop while it waits, which the batch needs to deliver its signals to the
  // window. The condition is tested first, so a batch that never started also returns true at
  // once; callers therefore check the outputs or the status as well.
  bool wait_idle(int ms = 120000) {
    return QTest::qWaitFor([this] { return !window_->redaction_active(); }, ms);
  }
  // Ctrl+R with the export dialog answered: `folder` and `suffix` typed, Export clicked.
  // Records what the dialog offered first.
  void redact_into(const QString& folder, const QString& suffix, bool close_completion = true) {
    // The handler has to be in place before the key press, because the dialog is answered while
    // that key press is still being handled: callers read offered_dir_ directly after this
    // function returns. The two offered values are read before they are overwritten. Folder and
    // suffix are captured by value, so the handler does not depend on the caller's strings.
    on_modal<gui::ExportPreviewDialog>([this, folder, suffix](gui::ExportPreviewDialog* dialog) {
      offered_dir_ = dialog->dir_edit()->text();
      offered_suffix_ = dialog->suffix_edit()->text();
      dialog->dir_edit()->setText(folder);
      dialog->suffix_edit()->setText(suffix);
      dialog->export_button()->click();
    });
    // Pass false when the batch is expected not to start; otherwise a handler would be left
    // waiting for a dialog that does not come.
    if (close_completion) {
      // Cleared on each run, so that a second batch in the same test cannot pass on the flag set
      // by the first.
      completion_shown_ = false;
      on_modal<gui::RedactionCompleteDialog>([this](gui::RedactionCompleteDialog* dialog) {
        completion_shown_ = true;
        dialog->reject();
      });
    }
    window_->activateWindow();
    // A window shortcut fires only in the active window, so the key press has to wait until the
    // activation has taken place.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);
  }

  // Collects the texts of every page the background scan finishes.
  static void connect_found(MainWindow& w, QSet<QString>* found) {
    // The results go into a set, so a value reported more than once is held once and the test can
    // simply ask whether it is there.
    QObject::connect(w.bg_detect(), &gui::BackgroundDetectionCoordinator::matches_found,
                     [found](const QString&, const ocr_helper::DetectedMatches& matches) {
                       for (const ocr_helper::DetectedMatch& match : matches) found->insert(match.text);
                     });
  }

  // Deletes itself and its contents when the fixture is destroyed, so outputs of one test cannot
  // collide with names in the next.
  QTemporaryDir out_;
  QString offered_dir_, offered_suffix_;
  bool completion_shown_ = false;
};

TEST_F(MainWindowWorkTest, FilesAreAddedOnceShownAndRemoved) {
  const QString bad = out_.filePath(QStringLiteral("random.pdf"));
  {
    // The inner scope closes the file, so its bytes are on disk before the window looks at it.
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    static const char bytes[] = "\x13\x87garbage\x00\xff not a pdf at all";
    // The length is given explicitly because the data holds a zero byte, at which a plain C string
    // would end. Subtracting 1 leaves out the terminating zero that the compiler adds to the
    // literal.
    f.write(QByteArray(bytes, sizeof bytes - 1));
  }
  MainWindow& w = open_shown();
  const QString first = testsupport::corpus_path(FOUR_PAGES);
  // Four paths with one repeated make three rows: 0 is the four-page file, 1 the rotated one and 2
  // the file that is not a PDF. The unreadable file still gets a row, so that its error has
  // somewhere to appear.
  w.add_files({first, testsupport::corpus_path(ROTATED), first, bad});

  ASSERT_EQ(w.file_list()->topLevelItemCount(), 3);
  EXPECT_EQ(w.file_paths().size(), 3);
  EXPECT_TRUE(w.redact_btn()->isEnabled());
  // Page counts come as the scan has counted each file, away from the window's thread.
  EXPECT_TRUE(testsupport::wait_until([&] { return row_text(1).contains(QStringLiteral("|4p \u00B7")); }, std::chrono::milliseconds(10000)))
      << row_text(1).toStdString();
  EXPECT_TRUE(row_text(0).contains(QStringLiteral("|4p \u00B7"))) << row_text(0).toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return badge(2) == QStringLiteral("Error: random.pdf is not a PDF file."); }, 5000))
      << badge(2).toStdString();
  // A file that could not be opened has no page count, so the "p ·" part must be absent from its
  // row.
  EXPECT_FALSE(row_text(2).contains(QStringLiteral("p \u00B7"))) << row_text(2).toStdString();
  EXPECT_EQ(w.preview_panel()->preview_path(), first);

  // Adding known paths again changes nothing and leaves the selection.
  w.add_files({first});
  EXPECT_EQ(w.file_list()->topLevelItemCount(), 3);
  EXPECT_EQ(w.preview_panel()->preview_path(), first);

  // Selecting the unreadable file puts the error in the preview's placeholder; the placeholder has
  // to be empty again once a readable file is selected.
  w.navigate_to_file(bad);
  EXPECT_EQ(w.preview_panel()->placeholder_text(), QStringLiteral("Cannot open PDF: random.pdf is not a PDF file."));
  w.navigate_to_file(first);
  EXPECT_TRUE(w.preview_panel()->placeholder_text().isEmpty());

  // Removing another file keeps the preview; removing the shown one clears it.
  w.remove_file(bad);
  EXPECT_EQ(w.preview_panel()->preview_path(), first);
  w.remove_file(first);
  EXPECT_EQ(w.preview_panel()->placeholder_text(), QStringLiteral("Select a file to preview"));

  // The last file in the global scope empties the lists and their autosave slot.
  w.lists()->load_lists({QStringLiteral("Jane Doe")}, {QStringLiteral("ACME")});
  // Writes the saved copy directly, so the test need not wait for an autosave. The check that
  // follows proves a row exists; without it, the count of 0 at the end would show nothing.
  gui::save_lists({QStringLiteral("Jane Doe")}, {QStringLiteral("ACME")});
  ASSERT_FALSE(sqlite(QStringLiteral("SELECT count(*) FROM redaction_lists")).startsWith(u'0'));
  w.remove_file(testsupport::corpus_path(ROTATED));
  EXPECT_FALSE(w.redact_btn()->isEnabled());
  EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
  EXPECT_EQ(sqlite(QStringLiteral("SELECT count(*) FROM redaction_lists")), QStringLiteral("0"));
}

TEST_F(MainWindowWorkTest, PerDocumentListsComeBackWhenTheFileIsSelectedAgain) {
  {
    // The scope is saved before the window is opened, so the window works per document from its
    // first file on.
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");
    settings::save_settings(settings);
  }
  MainWindow& w = open_shown();
  const QString a = testsupport::corpus_path(FOUR_PAGES);
  const QString b = testsupport::corpus_path(ROTATED);
  w.add_files({a, b});
  // The first file added becomes the active document, so the lists loaded next belong to it and
  // not to the second file.
  ASSERT_EQ(w.per_doc_active_path(), a);
  w.lists()->load_lists({QStringLiteral("Alpha")}, {QStringLiteral("Beta")});
  // The second file has no lists of its own, so both must show empty here. A text left over from
  // the first file would mean that the two documents share their lists.
  w.navigate_to_file(b);
  EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
  EXPECT_TRUE(w.lists()->blocklist()->isEmpty());
  w.navigate_to_file(a);
  EXPECT_EQ(*w.lists()->manual_texts(), QStringList{QStringLiteral("Alpha")});
  EXPECT_EQ(*w.lists()->blocklist(), QStringList{QStringLiteral("Beta")});
}

TEST_F(MainWindowWorkTest, RedactAllWritesEachFileReportsAndRenamesOnARerun) {
  testsupport_gui::FakeDialogs dialogs;
  MainWindow& w = open_shown();
  const QString first = testsupport::corpus_path(FOUR_PAGES);
  w.add_files({first, testsupport::corpus_path(ROTATED)});
  w.lists()->load_lists({QStringLiteral("Lorem")}, {});

  redact_into(out_.path(), QStringLiteral("_r"));
  // The dialog proposes the folder of the first file in the list, even when the files come from
  // different folders.
  EXPECT_EQ(offered_dir_, QFileInfo(first).path());
  EXPECT_EQ(offered_suffix_, QStringLiteral("_redacted"));
  // The export dialog was answered inside the key press, so the batch is already running when
  // redact_into returns.
  ASSERT_TRUE(w.redaction_active());
  EXPECT_EQ(w.redact_btn()->text(), QStringLiteral("Cancel"));
  ASSERT_TRUE(wait_idle());
  // The suffix goes between the base name and the extension: "pdflatex-4-pages.pdf" with "_r"
  // becomes "pdflatex-4-pages_r.pdf".
  EXPECT_TRUE(QFileInfo::exists(out_.filePath(QStringLiteral("pdflatex-4-pages_r.pdf"))));
  EXPECT_TRUE(QFileInfo::exists(out_.filePath(QStringLiteral("habibi-rotated_r.pdf"))));
  // The badge names only the last folder of the output path, followed by a slash. For an output
  // folder /tmp/abc it ends in " → abc/".
  const QString folder = QDir(out_.path()).dirName();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(badge(i).endsWith(QStringLiteral(" \u2192 ") + folder + u'/')) << badge(i).toStdString();
  }
  // Start and end are checked apart because the number of redactions between them is not fixed by
  // this test.
  EXPECT_TRUE(status().startsWith(QStringLiteral("Done \u2014 2 file(s), "))) << status().toStdString();
  EXPECT_TRUE(status().endsWith(QStringLiteral(" redaction(s)."))) << status().toStdString();
  // The completion dialog may open after the batch has stopped counting as active, so its flag
  // needs a wait of its own.
  EXPECT_TRUE(QTest::qWaitFor([this] { return completion_shown_; }, 5000));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
  EXPECT_EQ(w.redact_btn()->text(), QStringLiteral("Redact All"));
  EXPECT_TRUE(w.view_report_action()->isVisible());
  // The shown file now shows its output.
  EXPECT_TRUE(w.preview_panel()->viewing_redacted());
  // The path stays that of the source while the output is displayed, so the preview still matches
  // the row in the file list.
  EXPECT_EQ(w.preview_panel()->preview_path(), first);

  // One report window, shown again by each click.
  w.view_report_btn()->click();
  auto* report = w.findChild<gui::RedactionReportDialog*>();
  ASSERT_NE(report, nullptr);
  // Closing must only hide the report: the next click has to show the same object again, which the
  // child count of 1 and the old pointer confirm.
  report->close();
  w.view_report_btn()->click();
  EXPECT_EQ(w.findChildren<gui::RedactionReportDialog*>().size(), 1);
  EXPECT_TRUE(report->isVisible());

  // The same folder and suffix again, so both names are already taken. The outputs of this run get
  // "(1)" after the suffix.
  redact_into(out_.path(), QStringLiteral("_r"));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(QFileInfo::exists(out_.filePath(QStringLiteral("pdflatex-4-pages_r(1).pdf"))));
  EXPECT_TRUE(QFileInfo::exists(out_.filePath(QStringLiteral("habibi-rotated_r(1).pdf"))));
}

// The output folder is made ready when the export is confirmed, before any file is read: a
// folder that is not there yet is made with its parents; one that cannot be made stops the
// batch before it starts, and says why.
TEST_F(MainWindowWorkTest, TheOutputFolderIsMadeOrTheBatchDoesNotStart) {
  testsupport_gui::FakeDialogs dialogs;
  MainWindow& w = open_shown();
  w.add_files({testsupport::corpus_path(FOUR_PAGES), testsupport::corpus_path(ROTATED)});
  // None of the three levels exists yet, so making the last folder alone would not be enough.
  const QString missing = out_.filePath(QStringLiteral("no/such/folder"));
  redact_into(missing, QStringLiteral("_r"));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(QTest::qWaitFor([this] { return completion_shown_; }, 5000));
  EXPECT_TRUE(QFileInfo::exists(QDir(missing).filePath(QStringLiteral("pdflatex-4-pages_r.pdf"))));
  EXPECT_TRUE(QFileInfo::exists(QDir(missing).filePath(QStringLiteral("habibi-rotated_r.pdf"))));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();

  // Root may write anywhere, so "cannot be made" is a path under a regular file.
  QFile blocker(out_.filePath(QStringLiteral("a-file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString impossible = out_.filePath(QStringLiteral("a-file/outputs"));
  // The badge and the worker are noted before the attempt, so that the checks below can show that
  // a refused export changed neither of them.
  const QString before = badge(0);
  const gui::RedactionWorker* previous = w.worker();
  // No completion dialog is expected, so no handler for it is prepared.
  redact_into(impossible, QStringLiteral("_r"), false);
  EXPECT_FALSE(w.redaction_active());
  EXPECT_EQ(w.worker(), previous);
  ASSERT_EQ(dialogs.messages.size(), 1);
  // A message is recorded as title, bar and text. The check stops after "cannot be created: "
  // because the reason that follows may differ between systems.
  EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Output Folder|The output folder ") +
                                             QDir::toNativeSeparators(impossible) + QStringLiteral(" cannot be created: ")))
      << dialogs.messages[0].toStdString();
  EXPECT_TRUE(status().startsWith(QStringLiteral("The output folder "))) << status().toStdString();
  EXPECT_EQ(badge(0), before);
  EXPECT_FALSE(QFileInfo::exists(impossible));
}

TEST_F(MainWindowWorkTest, AStoppedBatchLeavesNoOutputAndTheNextClickStartsAgain) {
  testsupport_gui::FakeDialogs dialogs;
  {
    // Per document: no detection pass over all files before the first page.
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");
    settings::save_settings(settings);
  }
  MainWindow& w = open_shown();
  // The longest file, with 117 pages, goes first, so that the batch is still well inside it when
  // the test presses Cancel.
  w.add_files({testsupport::corpus_path(GEOTOPO), testsupport::corpus_path(FOUR_PAGES),
               testsupport::corpus_path(ROTATED)});
  redact_into(out_.path(), QStringLiteral("_r"));
  // Waiting for a page message makes sure that the stop arrives while a file is being redacted,
  // not before the batch has reached its first page.
  ASSERT_TRUE(testsupport::wait_until(
      [this] { return status().startsWith(QStringLiteral("Redacting GeoTopo-komprimiert.pdf  \u2014  page ")); }, std::chrono::milliseconds(60000)))
      << status().toStdString();
  EXPECT_TRUE(status().contains(QStringLiteral("/117  "))) << status().toStdString();
  EXPECT_TRUE(w.ocr_progress()->isVisible());
  EXPECT_EQ(w.redact_btn()->text(), QStringLiteral("Cancel"));
  // The same button starts and stops: it reads "Cancel" while a batch runs, so this click asks for
  // a stop.
  w.redact_btn()->click();
  // Stopping is a request that the batch answers later. The button is disabled until then, so it
  // cannot be clicked a second time while the batch winds down.
  EXPECT_EQ(status(), QStringLiteral("Cancelling\u2026"));
  EXPECT_FALSE(w.redact_btn()->isEnabled());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status(), QStringLiteral("Redaction cancelled \u2014 0 of 3 file(s) completed."));
  EXPECT_FALSE(completion_shown_);
  // The last two files were never begun, so they must be back at "Pending" and not keep any mark
  // of the batch.
  EXPECT_EQ(badge(1), QStringLiteral("Pending"));
  EXPECT_EQ(badge(2), QStringLiteral("Pending"));
  // Hidden entries are listed too, so a temporary file whose name starts with a dot would also be
  // noticed.
  EXPECT_TRUE(QDir(out_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
  EXPECT_TRUE(w.redact_btn()->isEnabled());

  bool offered = false;
  // Rejecting the dialog ends the attempt before any batch exists. The flag can be captured by
  // reference because the dialog is answered before click() returns.
  on_modal<gui::ExportPreviewDialog>([&offered](gui::ExportPreviewDialog* dialog) {
    offered = true;
    dialog->reject();
  });
  w.redact_btn()->click();
  EXPECT_TRUE(offered);
  EXPECT_FALSE(w.redaction_active());
  EXPECT_EQ(badge(1), QStringLiteral("Pending"));
}

// --- while pages render and batches run ---------------------------------------------------------

// A set of technical drawings at 400 %: an "Also Redact" edit, a category switched off and on
// and a switch to another file and back while the pages render. Everything the user did
// holds, and the drawing's pages come back with what detection finds on them then.
TEST_F(MainWindowWorkTest, ListEditsAndFileSwitchesWhileHeavyPagesRenderAllTakeEffect) {
  testsupport_gui::FakeDialogs dialogs;
  MainWindow& w = open_shown();
  const QString drawing = testsupport::write_drawing_pdf(out_.filePath(QStringLiteral("drawings.pdf")), 3, 20'000);
  const QString other = testsupport::corpus_path(FOUR_PAGES);
  w.add_files({drawing, other});
  gui::PreviewPanel* preview = w.preview_panel();
  ASSERT_EQ(preview->preview_path(), drawing);
  while (preview->zoom() < gui::PreviewPanel::ZOOM_MAX) preview->zoom_in();

  // Right away, while the first pages at 400 % are being drawn.
  w.remove_text_from_lists(QStringLiteral("Sheet"));
  QCheckBox* ssn = w.right_tool_panel()->type_check(QStringLiteral("ssn"));
  ASSERT_NE(ssn, nullptr);
  // Two clicks bring the category back to where it was, so the checkbox alone could not tell them
  // from two ignored clicks. The undo description below shows that they were taken as edits.
  ssn->click();
  ssn->click();
  EXPECT_EQ(*w.lists()->manual_texts(), QStringList{QStringLiteral("Sheet")});
  EXPECT_TRUE(ssn->isChecked());
  EXPECT_TRUE(w.settings().enabled_types->contains(QStringLiteral("ssn")));
  EXPECT_EQ(w.undo_stack().undo_description(), QStringLiteral("Toggle category"));

  w.navigate_to_file(other);
  EXPECT_EQ(preview->preview_path(), other);
  EXPECT_TRUE(preview->placeholder_text().isEmpty());
  // The label may not exist yet, hence the null check inside the condition. Words on the label
  // mean that the other file's page has really been loaded, not just its path set.
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->preview_label() && !preview->preview_label()->words().isEmpty(); }, std::chrono::milliseconds(60000)));
  // The zoom is raised to its maximum again afterwards, so the size check below holds whatever
  // zoom the switch of files left behind.
  w.navigate_to_file(drawing);
  while (preview->zoom() < gui::PreviewPanel::ZOOM_MAX) preview->zoom_in();

  // The first sheet, at 400 %, with its SSN detected and "Sheet" marked as asked.
  const auto page0 = [&] { return preview->page_container() ? preview->page_container()->label_for_page(0) : nullptr; };
  // The SSN comes from detection and "Sheet" from the user's list, so waiting for both shows that
  // the page was built with the list as it stands after the edits.
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        return page0() && page0()->engine_rect_texts().contains(QStringLiteral("123-45-6789")) &&
               page0()->manual_rect_texts().contains(QStringLiteral("Sheet"));
      }, std::chrono::milliseconds(120000)));
  // The page measures 612 by 792 points, and 400 % makes four pixels of each point: 2448 by 3168.
  EXPECT_EQ(page0()->size(), QSize(612 * 4, 792 * 4));
  // The scan of both files ends, the drawing's row saying what it found; its cards are drawn.
  EXPECT_TRUE(testsupport::wait_until([&] { return badge(0) == QStringLiteral("PII detected"); }, std::chrono::milliseconds(120000))) << badge(0).toStdString();
  EXPECT_TRUE(row_text(0).contains(QStringLiteral("|3p \u00B7"))) << row_text(0).toStdString();
  // Card 2 belongs to the third and last sheet, so its picture shows that drawing got as far as
  // the end of the file.
  EXPECT_TRUE(testsupport::wait_until([&] { return preview->thumbnail_strip()->card(2) &&
                                           preview->thumbnail_strip()->card(2)->has_pixmap(); }, std::chrono::milliseconds(120000)));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
}

// Redact All in the global scope reads every file for detections before the first file is
// redacted. Stop during that pass ends the batch at once, and so does closing the window:
// the pass goes no further, and nothing is written.
class CrossFilePassTest : public MainWindowWorkTest {
 protected:
  // The four-page file (shown) and five links to the corpus book, in the global scope.
  MainWindow& open_batch() {
    MainWindow& w = open_shown();
    // The small file comes first, so the pass counts it as 1 of 6 and the books as 2 to 6. That is
    // why the first book appears as "book1.pdf ... (2/6)".
    files_ = QStringList{testsupport::corpus_path(FOUR_PAGES)};
    for (int i = 1; i <= 5; ++i) {
      // The file list keeps each path once, so the same book needs five different names to count
      // as five files.
      files_.append(testsupport::link_into(links_, testsupport::corpus_path(GEOTOPO), QStringLiteral("book%1.pdf").arg(i)));
    }
    w.add_files(files_);
    return w;
  }
  // Starts Redact All into out_ and waits until the pass reads the first book; records every
  // status text of the batch from then on.
  bool start_and_reach_the_pass() {
    redact_into(out_.path(), QStringLiteral("_r"));
    // Without a worker the batch did not start; returning false fails the test instead of
    // connecting to a null sender.
    if (!window_->worker()) return false;
    // A direct connection runs the lambda on the thread that emits the signal, so each text is
    // recorded at once, even while the window's thread is busy. This is also why the list needs a
    // mutex. The guard object is there for its lifetime: the connection ends when it is destroyed.
    QObject::connect(
        window_->worker(), &gui::RedactionWorker::page_progress, &statuses_guard_,
        [this](const QString& name, int, int total) {
          std::lock_guard lock(statuses_mutex_);
          // A total of 0 marks a message that carries no page count; its name argument then holds
          // the complete status text, such as "Scanning book5.pdf for PII (6/6)". Page progress of
          // a file being redacted is left out.
          if (total == 0) statuses_.append(name);
        },
        Qt::DirectConnection);
    return testsupport::wait_until([this] { return status().startsWith(QStringLiteral("Scanning book1.pdf for PII (2/6)")); }, std::chrono::milliseconds(120000));
  }
  // The pass's status texts so far, joined by line feeds.
  QString statuses() const {
    // The batch may be adding a text at this moment, so the list is joined under the same lock.
    std::lock_guard lock(statuses_mutex_);
    return statuses_.join(u'\n');
  }
  bool pass_reached_the_end() const {
    // book5.pdf is the sixth and last file, so its text is recorded only if the pass was not
    // stopped before it.
    return statuses().contains(QStringLiteral("Scanning book5.pdf for PII (6/6)"));
  }

  QTemporaryDir links_;
  QStringList files_;
  QObject statuses_guard_;
  // Mutable, so that the const readers above can lock it.
  mutable std::mutex statuses_mutex_;
  QStringList statuses_;  // received on the batch's thread
};

TEST_F(CrossFilePassTest, StopDuringThePassEndsTheBatch) {
  testsupport_gui::FakeDialogs dialogs;
  MainWindow& w = open_batch();
  ASSERT_TRUE(start_and_reach_the_pass()) << status().toStdString();
  w.redact_btn()->click();
  EXPECT_EQ(status(), QStringLiteral("Cancelling\u2026"));
  ASSERT_TRUE(wait_idle());
  // No file is redacted before the pass is over, so a stop during the pass has to report 0 of 6.
  EXPECT_EQ(status(), QStringLiteral("Redaction cancelled \u2014 0 of 6 file(s) completed."));
  EXPECT_FALSE(pass_reached_the_end()) << statuses().toStdString();
  EXPECT_TRUE(w.worker()->was_cancelled());
  EXPECT_TRUE(QDir(out_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
  // The pass had already read at least one file, yet none of the badges may keep a trace of it.
  for (int i = 0; i < files_.size(); ++i) EXPECT_EQ(badge(i), QStringLiteral("Pending")) << i;
  // All the files count as not written, in the order in which they were added.
  EXPECT_EQ(w.redact_all()->reported_not_written(), files_);
  EXPECT_TRUE(w.redact_btn()->isEnabled());
}

TEST_F(CrossFilePassTest, ClosingDuringThePassEndsTheBatchAndTheWindow) {
  testsupport_gui::AnsweringDialogs dialogs;
  dialogs.answers = {QMessageBox::Close};  // "Stop and Close"
  MainWindow& w = open_batch();
  ASSERT_TRUE(start_and_reach_the_pass()) << status().toStdString();
  // QPointer turns null when the worker is deleted. Closing the window may delete it, so the wait
  // below accepts either a deleted worker or one that has ended, without touching freed memory.
  QPointer<gui::RedactionWorker> worker = w.worker();
  ASSERT_TRUE(worker);
  // close() returns true only if the window accepted the close, which here depends on the prepared
  // answer.
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(testsupport::wait_until([&] { return !worker || !worker->isRunning(); }, std::chrono::milliseconds(60000)));
  EXPECT_FALSE(pass_reached_the_end()) << statuses().toStdString();
  EXPECT_TRUE(QDir(out_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
  EXPECT_EQ(sqlite(QStringLiteral("SELECT count(*) FROM redaction_lists")), QStringLiteral("0"));
}

// The text pdftotext finds on `page` (from 1) of `pdf` inside a box given in points.
QString text_in_box(const QString& pdf, int page, double x, double y, double w, double h) {
  QProcess p;
  // pdftotext measures the box in pixels at its default of 72 per inch, so points can be passed
  // unchanged. int() drops fractions, and the final "-" sends the text to standard output.
  p.start(QStringLiteral("pdftotext"),
          {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
           QStringLiteral("-x"), QString::number(int(x)), QStringLiteral("-y"), QString::number(int(y)),
           QStringLiteral("-W"), QString::number(int(w)), QStringLiteral("-H"), QString::number(int(h)), pdf,
           QStringLiteral("-")});
  // The failure is returned as a text of its own. An empty string would look like a box whose text
  // has been redacted, and a check for that would pass without any result from the tool.
  if (!testsupport::wait_for_end(p, std::chrono::milliseconds(30000))) return QStringLiteral("<pdftotext did not finish>");
  // simplified() also removes the form feed that ends each page, so a box without text gives a
  // truly empty string.
  return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

TEST_F(MainWindowWorkTest, ADrawnRectangleIsAnUndoStepAndRedactedOnItsPage) {
  testsupport_gui::FakeDialogs dialogs;
  MainWindow& w = open_shown();
  const QString source = testsupport::corpus_path(FOUR_PAGES);
  w.add_files({source});
  ASSERT_NE(w.preview_panel()->current_doc(), nullptr);
  w.rect_tool_btn()->click();
  ASSERT_TRUE(w.rect_mode());
  EXPECT_EQ(w.mode_label()->text(), QStringLiteral("Mode: Draw rectangle"));

  // Over the first line of page 2, starting in the margin beside it.
  w.preview_panel()->next_page();
  gui::PreviewLabel* label = nullptr;
  // The label of a page may appear only after the page change, so the condition both waits for it
  // and keeps it. Labels and rectangle lists count pages from 0, so page 2 is index 1.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (label = w.preview_panel()->page_container()->label_for_page(1)); }, 5000));
  ASSERT_TRUE(label->rect_mode());
  const double zoom = label->zoom();
  // Page points times the zoom give positions on the label, cut to whole pixels. At a zoom of 1.5
  // the drag goes from (90, 126) to (772, 149).
  const QPoint from(int(60 * zoom), int(84 * zoom)), to(int(515 * zoom), int(99.5 * zoom));
  QTest::mousePress(label, Qt::LeftButton, {}, from);
  // The drag passes through a middle point before the end, so the label sees movement with the
  // button down, as with a real mouse.
  QTest::mouseMove(label, (from + to) / 2);
  QTest::mouseMove(label, to);
  QTest::mouseRelease(label, Qt::LeftButton, {}, to);
  EXPECT_EQ(status(), QStringLiteral("Rectangle redaction added on page 2"));
  // The rectangles are kept by file path, then by page index. value() gives an empty list for an
  // unknown key, so these checks neither crash nor add entries.
  ASSERT_EQ(w.rect_redactions().value(source).value(1).size(), 1);
  // Kept as a copy, so that the undo steps below can be compared with the exact coordinates first
  // drawn.
  const pdf_backend::Rect drawn = w.rect_redactions().value(source).value(1).first();
  EXPECT_EQ(w.undo_btn()->toolTip(), QStringLiteral("Undo: Add rectangle"));

  // Add, move and delete, each undone and redone.
  w.undo();
  EXPECT_TRUE(w.rect_redactions().value(source).value(1).isEmpty());
  w.redo();
  ASSERT_EQ(w.rect_redactions().value(source).value(1).size(), 1);
  // A marker text: a move must not announce anything, so this text has to be still there
  // afterwards.
  w.show_status(QStringLiteral("before the move"));
  // Calls the window's handler directly with page index 1, rectangle 0 and a shift of 5 points to
  // the right.
  w.on_rect_moved(1, 0, drawn.x0() + 5, drawn.y0(), drawn.x1() + 5, drawn.y1());
  EXPECT_EQ(status(), QStringLiteral("before the move"));
  EXPECT_EQ(w.rect_redactions().value(source).value(1).first().x0(), drawn.x0() + 5);
  w.undo();
  EXPECT_EQ(w.rect_redactions().value(source).value(1).first(), drawn);
  w.on_rect_deleted(1, 0);
  EXPECT_EQ(status(), QStringLiteral("Rectangle redaction removed from page 2"));
  // Deleting the last rectangle leaves the page's entry in place with an empty list, so whoever
  // reads this map must not take the presence of a page for the presence of rectangles.
  EXPECT_TRUE(w.rect_redactions().value(source).contains(1));
  EXPECT_TRUE(w.rect_redactions().value(source).value(1).isEmpty());
  w.undo();
  ASSERT_EQ(w.rect_redactions().value(source).value(1).size(), 1);
  EXPECT_EQ(w.rect_redactions().value(source).value(1).first(), drawn);
  w.on_rect_deleted(1, 5);  // beyond the list: ignored
  EXPECT_EQ(w.rect_redactions().value(source).value(1).size(), 1);

  redact_into(out_.path(), QStringLiteral("_r"));
  ASSERT_TRUE(wait_idle());
  // Starting the batch while the rectangle tool is on must leave the window in review mode
  // afterwards, with the tool button released to match.
  EXPECT_FALSE(w.rect_mode());
  EXPECT_FALSE(w.rect_tool_btn()->isChecked());
  EXPECT_EQ(w.mode_label()->text(), QStringLiteral("Mode: Review"));
  const QString output = out_.filePath(QStringLiteral("pdflatex-4-pages_r.pdf"));
  ASSERT_TRUE(QFileInfo::exists(output));
  // The source is read first: only if the box holds text there does an empty box in the output
  // prove anything. The box spans 86 to 98 points down the page and so lies inside the rectangle
  // drawn from 84 to 99.5.
  EXPECT_FALSE(text_in_box(source, 2, 60, 86, 450, 12).isEmpty());
  EXPECT_EQ(text_in_box(output, 2, 60, 86, 450, 12), QString());
  // The next line, read from 101 points down, lies just below the rectangle and must survive, so
  // the redaction may not spread beyond what was drawn.
  EXPECT_TRUE(text_in_box(output, 2, 60, 101, 450, 10).startsWith(QStringLiteral("some nonsense like")))
      << text_in_box(output, 2, 60, 101, 450, 10).toStdString();
}

// The background scan of a long file of text pages with a few scanned ones among them: the
// text pages are not held up by the recognitions, and every value on either kind is found.
TEST_F(MainWindowWorkTest, ABackgroundScanFindsEveryValueOnTextPagesAndScansAlike) {
  constexpr int PAGES = 500, EVERY = 50;
  const auto ssn = [](int page) { return QStringLiteral("5%1-%2-%3").arg(page / 100 + 10).arg(page % 100 + 10).arg(page + 1000); };
  testsupport::PdfBuilder builder;
  QSet<QString> expected;
  QList<int> scans;
  for (int p = 0; p < PAGES; ++p) {
    const QString text = QStringLiteral("Applicant SSN ") + ssn(p);
    // Picks the middle page of each block of 50: indexes 25, 75 and so on up to 475. That makes 10
    // scans among 490 text pages.
    if (p % EVERY == EVERY / 2) {
      // The text is turned into a picture first, so the page has no text of its own and its value
      // can be found only by recognition.
      const QImage scan = ocrtest::pdftoppm_gray(ocrtest::text_pdf(text, 72, 650, 20), 150);
      builder.add_image(builder.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(),
                        ocrtest::rgb_bytes(scan));
      scans.append(p);
    } else {
      builder.add_text(builder.add_page(), 72, 720, text);
    }
    expected.insert(ssn(p));
  }
  const QString path = builder.save(out_.filePath(QStringLiteral("statement-with-scans.pdf")));

  MainWindow& w = open_shown();
  QSet<QString> found;
  QSet<int> pages_with_text_results, scans_recognised;
  connect_found(w, &found);
  QObject::connect(w.preview_panel()->detection_provider(), &gui::DetectionProvider::detection_ready,
                   [&](const gui::DetectionResultPtr& r) {
                     if (!scans.contains(r->page_num)) {
                       pages_with_text_results.insert(r->page_num);
                     } else if (!r->ocr_words.isEmpty()) {
                       scans_recognised.insert(r->page_num);
                     }
                   });
  // Adding the file starts the scan, so the connections above have to be made before it or early
  // results would be missed.
  w.add_files({path});
  // Every text page is answered before the last scan is recognised.
  ASSERT_TRUE(testsupport::wait_until([&] { return pages_with_text_results.size() == PAGES - scans.size(); }, std::chrono::milliseconds(300'000)));
  // At the moment the 490th text page is answered, at least one of the 10 scans must still be
  // open. If text pages had to queue behind recognitions, all the scans would be done by now.
  EXPECT_LT(scans_recognised.size(), scans.size());
  ASSERT_TRUE(testsupport::wait_until([&] { return badge(0) == QStringLiteral("PII detected"); }, std::chrono::milliseconds(300'000))) << badge(0).toStdString();
  EXPECT_EQ(scans_recognised.size(), scans.size());
  for (const QString& value : expected) EXPECT_TRUE(found.contains(value)) << value.toStdString();
  const int count = w.bg_detect()->pii_count_for(path);
  // A lower bound, since detection may report more than one match on a page. The exact number
  // matters only in the row, which must show the same count as the coordinator.
  EXPECT_GE(count, PAGES);
  EXPECT_TRUE(row_text(0).contains(QString::number(count) + QStringLiteral(" PII"))) << row_text(0).toStdString();
}

TEST_F(MainWindowWorkTest, SearchStepsThroughEveryFileAndWraps) {
  MainWindow& w = open_shown();
  const QString first = testsupport::corpus_path(FOUR_PAGES);
  // A copy of the same file under another path has the same hits, so exactly half of the total
  // belongs to each file.
  const QString second = testsupport::copy_into(out_, first);
  w.add_files({first, second});
  ASSERT_EQ(w.preview_panel()->preview_path(), first);

  QTest::keyClicks(w.search_bar()->input(), QStringLiteral("nonsense"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  ASSERT_TRUE(w.search_state().has_value());
  const int total = w.search_state()->total();
  // More than 2 and even means at least two hits per file, so the step to the second hit below
  // still stays in the first file.
  ASSERT_GT(total, 2);
  ASSERT_EQ(total % 2, 0);
  // The search typed by the user and the one built directly have to agree, so the counts below do
  // not depend on which way it was started.
  EXPECT_EQ(*w.search_state(), w.build_global_search(QStringLiteral("nonsense")));
  const QString of_total = QStringLiteral(" of ") + QString::number(total);
  EXPECT_EQ(w.search_bar()->count_label()->text(), QStringLiteral("1") + of_total);
  // The first Return goes to the first hit, each later one to the next.
  QTest::keyClick(w.search_bar()->input(), Qt::Key_Return);
  EXPECT_EQ(w.search_bar()->count_label()->text(), QStringLiteral("1") + of_total);
  EXPECT_EQ(w.preview_panel()->search_state(), w.search_state());
  QTest::keyClick(w.search_bar()->input(), Qt::Key_Return);
  EXPECT_EQ(w.search_bar()->count_label()->text(), QStringLiteral("2") + of_total);
  // The counter stands at 2 here, and the loop presses Return total / 2 - 1 times. With 6 hits in
  // all that is two presses, from 2 to 4, the first hit of the second file.
  for (int i = 2; i <= total / 2; ++i) QTest::keyClick(w.search_bar()->input(), Qt::Key_Return);
  // The first match of the second file: the file is shown and the search stays.
  EXPECT_EQ(w.search_bar()->count_label()->text(), QString::number(total / 2 + 1) + of_total);
  EXPECT_EQ(w.preview_panel()->preview_path(), second);
  EXPECT_EQ(w.search_bar()->input()->text(), QStringLiteral("nonsense"));
  EXPECT_EQ(w.preview_panel()->search_state(), w.search_state());
  // Goes through the rest and one step beyond: with 6 hits, three presses lead from 4 over 5 and 6
  // back to 1, which lies in the first file again.
  for (int i = total / 2 + 1; i <= total; ++i) QTest::keyClick(w.search_bar()->input(), Qt::Key_Return);
  EXPECT_EQ(w.search_bar()->count_label()->text(), QStringLiteral("1") + of_total);
  EXPECT_EQ(w.preview_panel()->preview_path(), first);

  // A later keystroke searches again.
  QTest::keyClick(w.search_bar()->input(), Qt::Key_Backspace);
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  EXPECT_EQ(w.search_state()->query(), QStringLiteral("nonsens"));
  // Each place that holds "nonsense" also holds "nonsens", so the shorter query cannot have fewer
  // hits.
  EXPECT_GE(w.search_state()->total(), total);

  // A click on a row clears the search.
  w.navigate_to_file(second);
  EXPECT_FALSE(w.search_state().has_value());
  EXPECT_TRUE(w.search_bar()->input()->text().isEmpty());
  EXPECT_TRUE(w.search_bar()->count_label()->text().isEmpty());
}

// The hits of "habibi" on pages of habibi-rotated.pdf (turned 90, 180, 270 and 0 degrees)
// against the word boxes pdftotext reads there in the displayed frame.
void expect_habibi_hits_line_up(MainWindow& w, const QList<int>& pages) {
  const QString rotated = testsupport::corpus_path(ROTATED);
  w.add_files({rotated});
  const gui::SearchState state = w.build_global_search(QStringLiteral("habibi"));
  // One box per page, with the page index as position. Pages 0 and 2 are turned a quarter, so
  // their word stands upright, about 14 points wide and 38 high; on pages 1 and 3 it is 38 wide
  // and 14 high.
  const QList<pdf_backend::Rect> words{{765.68, 62.25, 779.64, 100.15}, {495.13, 765.68, 533.03, 779.64},
                                       {62.25, 495.13, 76.21, 533.03}, {62.25, 62.25, 100.15, 76.21}};
  for (int page : pages) {
    const QList<pdf_backend::Rect> hits = state.rects_for_file_page(rotated, page);
    // A fatal check leaves this function at once, so the first hit is not read from an empty list;
    // the remaining pages are then not looked at.
    ASSERT_EQ(hits.size(), 1) << "page " << page;
    const pdf_backend::Rect& hit = hits.first();
    const pdf_backend::Rect& word = words[page];
    // The hit has to lie inside the word's box widened by 2 points on each side. This allows for
    // small differences between the two ways of measuring glyphs but not for a box in the wrong
    // orientation.
    EXPECT_TRUE(hit.x0() >= word.x0() - 2 && hit.x1() <= word.x1() + 2 && hit.y0() >= word.y0() - 2 &&
                hit.y1() <= word.y1() + 2)
        << "page " << page << ": " << hit.x0() << "," << hit.y0() << "," << hit.x1() << "," << hit.y1();
  }
}

TEST_F(MainWindowWorkTest, HitsOnAnUpsideDownPageLineUpWithTheWords) { expect_habibi_hits_line_up(open_shown(), {1, 3}); }

// The text of pages turned a quarter is not found yet.
TEST_F(MainWindowWorkTest, HitsOnQuarterTurnedPagesLineUpWithTheWords) {
  expect_habibi_hits_line_up(open_shown(), {0, 2});
}

TEST_F(MainWindowWorkTest, AListTextJumpsToItsFirstPageOrSaysItIsNowhere) {
  MainWindow& w = open_shown();
  const QString first = testsupport::corpus_path(FOUR_PAGES);
  const QString rotated = testsupport::corpus_path(ROTATED);
  w.add_files({first, rotated});
  ASSERT_EQ(w.preview_panel()->preview_path(), first);

  // The blanks and the line feed around the text have to be trimmed, as the search field must show
  // plain "habibi".
  w.scroll_to_list_text(QStringLiteral("  habibi\n"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  EXPECT_EQ(w.preview_panel()->preview_path(), rotated);
  EXPECT_EQ(w.search_bar()->input()->text(), QStringLiteral("habibi"));
  EXPECT_EQ(w.search_bar()->count_label()->text(), QStringLiteral("1 of 1"));
  ASSERT_TRUE(w.search_state().has_value());
  // The first page holding the text, and only its hits.
  const gui::SearchState all = w.build_global_search(QStringLiteral("habibi"));
  ASSERT_GT(all.total(), 0);
  EXPECT_EQ(std::get<1>(*w.search_state()->current_location()), std::get<1>(all.matches().first()));
  EXPECT_EQ(w.search_state()->total(), 1);

  struct Case {
    QString text;
    QString shown;
  };
  const QString forty = QString(40, u'q');
  const QString forty_one = QString(41, u'q');
  // 40 characters is the longest text shown whole. One more and it is cut to 39 characters plus an
  // ellipsis, which makes 40 again.
  for (const Case& c : {Case{forty, forty}, Case{forty_one, QString(39, u'q') + QChar(0x2026)}}) {
    w.scroll_to_list_text(c.text);
    ASSERT_TRUE(testsupport_gui::wait_for_search(w));
    EXPECT_EQ(status(), QStringLiteral("\"") + c.shown + QStringLiteral("\" not found in any document."));
    // A text that is found nowhere must not disturb the earlier search, so the field still holds
    // the last successful one.
    EXPECT_EQ(w.search_bar()->input()->text(), QStringLiteral("habibi"));
  }
}

// The search hits of "habibi" on each page of habibi-rotated.pdf, light and dark.
TEST_F(MainWindowWorkTest, Screenshots) {
  // Makes pictures for people to look at, so it is skipped unless a folder for them is named in
  // the environment.
  if (qEnvironmentVariableIsEmpty("SORVANIX_SCREENSHOT_DIR")) GTEST_SKIP() << "SORVANIX_SCREENSHOT_DIR not set";
  const QDir out(qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR"));
  for (const bool dark : {false, true}) {
    // The palette is set before the window is opened, so the widgets are built under the colours
    // they are to be shown in.
    QApplication::setPalette(testsupport_gui::screenshot_palette(dark));
    MainWindow& w = open_shown();
    gui::apply_theme(qApp, &w);
    // In the corner of the screen the window is less likely to be cut off in the screen picture.
    w.move(0, 0);
    const QString rotated = testsupport::corpus_path(ROTATED);
    w.add_files({rotated});
    QTest::keyClicks(w.search_bar()->input(), QStringLiteral("habibi"));
    ASSERT_TRUE(testsupport_gui::wait_for_search(w));
    w.preview_panel()->fit_page_button()->click();
    for (int page = 0; page < 4; ++page) {
      const QList<pdf_backend::Rect> hits = w.search_state()->rects_for_file_page(rotated, page);
      const int bar_max = w.preview_panel()->scroll_area()->verticalScrollBar()->maximum();
      // The factor is 0 when the scroll bar has no range, so the position then stays at 0;
      // otherwise the view goes to the top of the page before the hit itself is brought in.
      w.preview_panel()->scroll_area()->verticalScrollBar()->setValue(
          w.preview_panel()->page_container()->page_y_offset(page) * (bar_max > 0 ? 1 : 0));
      if (!hits.isEmpty()) w.preview_panel()->scroll_to_rect(page, hits.first());
      // qWait keeps the event loop running, so rendering and repainting can go on before the
      // picture is taken.
      QTest::qWait(700);
      const QRect frame = w.frameGeometry();
      QPixmap picture = w.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
      // Some platforms give no picture of the screen, or only part of it. A picture narrower than
      // the window is replaced by one that the window paints itself, without its frame.
      if (picture.width() < w.width()) picture = w.grab();
      ASSERT_TRUE(picture.save(out.filePath(
          QStringLiteral("search-habibi-page%1-%2.png").arg(page + 1).arg(dark ? "dark" : "light"))));
    }
    // The window is destroyed before the other palette is set, so the second round starts with a
    // new one.
    window_.reset();
  }
  // The palette belongs to the whole application, so the standard one is put back for the tests
  // that run later in this process.
  QApplication::setPalette(QApplication::style()->standardPalette());
  gui::refresh_theme();
}

TEST(MainWindowTexts, BatchBadgesAndTimeLeft) {
  struct Case {
    double eta;
    const char* text;
  };
  // Minutes appear only above 60 seconds, and fractions are dropped: 125.7 becomes 125, which is 2
  // minutes and 5 seconds, while exactly 60.0 stays "~60s left". At 1 second or less the text is
  // empty.
  for (const Case& c : {Case{125.7, "~2m 5s left"}, Case{61.5, "~1m 1s left"}, Case{60.0, "~60s left"},
                        Case{1.5, "~1s left"}, Case{1.0, ""}, Case{0.0, ""}}) {
    EXPECT_EQ(gui::RedactAllController::time_left_text(c.eta), QString::fromUtf8(c.text)) << c.eta;
  }
  // Only a count of 1 takes the singular; 0 is plural like the rest. The folder shown is the last
  // one of the path, and for a file in the root directory it is a single slash, not two.
  EXPECT_EQ(gui::RedactAllController::done_badge_text(1, QStringLiteral("/home/u/Documents/a_r.pdf")),
            QStringLiteral("1 redaction \u2192 Documents/"));
  EXPECT_EQ(gui::RedactAllController::done_badge_text(0, QStringLiteral("/home/u/Documents/a_r.pdf")),
            QStringLiteral("0 redactions \u2192 Documents/"));
  EXPECT_EQ(gui::RedactAllController::done_badge_text(3, QStringLiteral("/a_r.pdf")), QStringLiteral("3 redactions \u2192 /"));
}

TEST(MainWindowTexts, VerificationWarning) {
  redactor::AuditResult a, b, c, clean;
  a.input_file = QStringLiteral("/x/a.pdf");
  // "Jane" and "JANE" differ only in case. Both count as items, so the file reports 3, but the
  // list below shows the text once, in the spelling that came first.
  a.verification_failures = {QStringLiteral("Jane"), QStringLiteral("JANE"), QStringLiteral("555-1234")};
  b.input_file = QStringLiteral("/x/b.pdf");
  b.verification_failures = {QStringLiteral("Doe")};
  c.input_file = QStringLiteral("/y/c.pdf");
  // The same error twice on purpose: errors are listed as they come, without merging repeats as is
  // done for leftover texts.
  c.verification_errors = {QStringLiteral("page 2: OCR failed"), QStringLiteral("page 2: OCR failed")};
  clean.input_file = QStringLiteral("/x/d.pdf");

  EXPECT_FALSE(gui::RedactAllController::verification_warning_texts({clean}).has_value());

  // The clean result sits between the other two to show that it is neither listed nor counted: 3
  // items and 1 item make 4 across 2 files.
  const auto leftovers = gui::RedactAllController::verification_warning_texts({a, clean, b});
  ASSERT_TRUE(leftovers.has_value());
  EXPECT_EQ(leftovers->first,
            QStringLiteral("The following text was still detected in the output PDF (4 item(s) across 2 file(s))."));
  EXPECT_TRUE(leftovers->second.startsWith(QStringLiteral("\u2022 a.pdf \u2014 3 item(s)\n    - Jane\n    - 555-1234\n"
                                                          "\u2022 b.pdf \u2014 1 item(s)\n    - Doe\n\n"
                                                          "If this text needs to be redacted, please try again by "
                                                          "manually adding it to the \"Also Redact\" list.")))
      << leftovers->second.toStdString();
  EXPECT_TRUE(leftovers->second.endsWith(
      QStringLiteral(" so we can investigate. Do not distribute the output file until the issue is resolved.")));

  // This file has errors but no leftover text, so the headline speaks of verification that could
  // not be completed and not of text that was found.
  const auto unverified = gui::RedactAllController::verification_warning_texts({c});
  ASSERT_TRUE(unverified.has_value());
  EXPECT_EQ(unverified->first, QStringLiteral("1 file(s) could not be fully verified after redaction."));
  EXPECT_TRUE(unverified->second.startsWith(QStringLiteral("\u2022 c.pdf \u2014 could not be fully verified:\n"
                                                           "    - page 2: OCR failed\n    - page 2: OCR failed\n\n"
                                                           "If this text")))
      << unverified->second.toStdString();
}

}  // namespace
