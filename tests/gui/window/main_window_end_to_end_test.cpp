// The whole review loop on the real window, from the first file to checked outputs: files
// dropped in, the background scan, a profile saved and loaded, a category switched off, a
// selection, a drawn box, a killed detection helper, undo and redo, Redact All, and closing.
// With SORVANIX_SCREENSHOT_DIR set, a screenshot is written after each step.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <signal.h>

#include <deque>
#include <memory>

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "gui/support/fake_dialogs.h"
#include "gui/detection/background_detection.h"
#include "gui/review/category_row.h"
#include "gui/batch/completion_dialog.h"
#include "gui/review/detected_items.h"
#include "gui/batch/export_preview_dialog.h"
#include "gui/profiles/list_store.h"
#include "gui/window/main_window.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_label.h"
#include "gui/preview/preview_panel.h"
#include "gui/profiles/profile_dialog.h"
#include "gui/review/redaction_lists.h"
#include "gui/review/right_tool_panel.h"
#include "gui/style/theme.h"
#include "support/corpus.h"
#include "support/processes.h"
#include "main_window_fixture.h"

namespace {

using gui::MainWindow;
using testsupport_gui::on_modal;



// Gives back what `program` wrote to standard output, read as UTF-8. Standard error and the exit
// code are not looked at, so a caller judges by the text or by the file the tool should have
// written. After two minutes without an end a marker text comes back instead.
QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!testsupport::wait_for_end(p, std::chrono::milliseconds(120000))) {
    // The killed process is waited for, so that `p` is not destroyed while its child still runs.
    p.kill();
    p.waitForFinished();
    return QStringLiteral("<%1 did not finish>").arg(program);
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// `extra` goes before the file name, as page and area options must. The closing "-" sends the text
// to standard output, where `run` picks it up.
QString pdftotext(const QString& pdf, const QStringList& extra = {}) {
  return run(QStringLiteral("pdftotext"), extra + QStringList{pdf, QStringLiteral("-")});
}

// The search goes through the whole object tree under the window. Helpers without a running
// process report no positive pid and are left out, so an empty list means that none is up.
QList<qint64> helper_pids(const MainWindow& w) {
  QList<qint64> out;
  for (const auto* helper : w.findChildren<gui::OCRSubprocess*>()) {
    if (helper->helper_pid() > 0) out.append(helper->helper_pid());
  }
  return out;
}

class EndToEndTest : public testsupport_gui::MainWindowFixture {
 protected:
  void SetUp() override {
    // The base comes first: it sets up the temporary home and the helper program, which must stand
    // before a test makes its window.
    MainWindowFixture::SetUp();
    shots_ = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
  }
  // Does nothing without a target directory or a window. The counter rises only when a picture is
  // taken and is padded to two digits, so the files sort in the order of the steps: the first is
  // "01-start.png".
  void shot(const QString& name) {
    if (shots_.isEmpty() || !window_) return;
    // Events run for a moment, so that pending layout and painting are done before the grab.
    QTest::qWait(300);
    window_->grab().save(QDir(shots_).filePath(QStringLiteral("%1-%2.png").arg(++shot_no_, 2, 10, QChar(u'0')).arg(name)));
  }
  // Word boxes are in page units and mouse events in widget pixels, hence the zoom. A word from x
  // 100 to 140 at zoom 1.5 has its centre at pixel 180.
  QPoint centre(const gui::PreviewLabel* label, const pdf_backend::Word& w) const {
    return QPoint(int((w.x0 + w.x1) / 2 * label->zoom()), int((w.y0 + w.y1) / 2 * label->zoom()));
  }

  QString shots_;
  int shot_no_ = 0;
};

// All steps share one window and one undo history. The category, the list edit and the rectangle
// must be made in this order, because the undo part expects them back in reverse.
TEST_F(EndToEndTest, FromTheFirstFileToCheckedOutputs) {
  testsupport_gui::AnsweringDialogs dialogs;
  QTemporaryDir work, out;
  ASSERT_TRUE(work.isValid() && out.isValid());
  // An image-only page reading "Jane Doe 123-45-6789", rendered at 300 dpi.
  const QImage scan = ocrtest::pdftoppm_gray(ocrtest::text_pdf(QStringLiteral("Jane Doe 123-45-6789"), 72, 650, 24), 300);
  testsupport::PdfBuilder scan_pdf = ocrtest::scan_builder(scan);
  const QString scan_path = scan_pdf.save(work.filePath(QStringLiteral("scan.pdf")));
  const QString four = testsupport::corpus_path(QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
  const QString doc = testsupport::corpus_path(QStringLiteral("011-google-doc-document/google-doc-document.pdf"));
  const QString form = testsupport::corpus_path(QStringLiteral("012-libreoffice-form/libreoffice-form.pdf"));

  // Screenshots may be taken in a dark palette.
  const QPalette previous_palette = QApplication::palette();
  if (qEnvironmentVariable("SORVANIX_SCREENSHOT_THEME") == "dark") {
    QApplication::setPalette(testsupport_gui::screenshot_palette(true));
  }
  window_ = std::make_unique<MainWindow>();
  MainWindow& w = *window_;
  gui::apply_theme(qApp, &w);
  w.resize(1400, 900);
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  shot("start");

  // Dropped in; the background scan goes over all four.
  w.add_files({four, doc, form, scan_path});
  ASSERT_EQ(w.file_paths().size(), 4);
  // Being idle could also be true before the scan has begun, so a first match is asked for as
  // well.
  ASSERT_TRUE(testsupport::wait_until([&] { return w.bg_detect()->is_idle() && !w.global_detected_matches().isEmpty(); }, std::chrono::milliseconds(180000)));
  QTest::qWait(500);
  shot("scanned");
  // In the scan the number exists only as pixels, so it has to come from text recognition.
  EXPECT_TRUE(w.global_detected_files().contains("123-45-6789")) << "the scan's number was not detected";

  // A profile without the detected section, loaded from the menu.
  w.lists()->load_lists({QStringLiteral("Extra Term")}, {});
  // The watcher is set before the call that opens the dialog, since a modal dialog holds that call
  // until it is closed. The watcher's timer keeps firing meanwhile and answers it.
  on_modal<gui::ProfileSaveDialog>([](gui::ProfileSaveDialog* dialog) {
    dialog->name_edit()->setText(QStringLiteral("Client A"));
    const auto sections = dialog->findChildren<gui::ProfileSectionWidget*>();
    // Unchecking the first section is what makes the message below count 0 detected items. The one
    // item left is "Extra Term".
    if (!sections.isEmpty()) {
      for (QCheckBox* check : sections.first()->checks()) check->setChecked(false);
    }
    dialog->accept();
  });
  w.save_lists_to_db();
  EXPECT_EQ(status(), "Saved profile \"Client A\" (1 items: 0 detected, 1 also-redact, 0 don't-redact).");
  QMenu* menu = w.build_profiles_menu();
  for (QAction* action : menu->actions()) {
    if (action->text() == "Client A") action->trigger();
  }
  delete menu;
  EXPECT_EQ(status(), "Loaded \"Client A\" \u2014 1 also-redact, 0 don't-redact.");
  shot("profile-loaded");

  // "Contact Info" off.
  QCheckBox* contact = nullptr;
  // The checkbox is kept in `contact`, because its state is looked at again after the redos.
  for (const auto& [key, row] : w.right_tool_panel()->category_rows()) {
    if (key == "contact") contact = row->findChild<gui::GroupCheckBox*>();
  }
  ASSERT_NE(contact, nullptr);
  contact->click();
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Toggle category");
  shot("contact-off");

  // "Readability counts" selected in the document.
  w.navigate_to_file(doc);
  gui::PreviewLabel* label = nullptr;
  int word = -1;
  // Labels and their words arrive with a delay, so a missing label or an empty word list just
  // means another round. The page loop ends at the first hit, which leaves `label` on the page
  // that `word` indexes.
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        for (int page = 0; page < 3 && word < 0; ++page) {
          label = w.preview_panel()->page_container()->label_for_page(page);
          if (label == nullptr) continue;
          const auto& words = label->words();
          for (int i = 0; i + 1 < words.size(); ++i) {
            // Only the start of the second word is compared, so punctuation attached to it does
            // not matter.
            if (words[i].text == "Readability" && words[i + 1].text.startsWith("counts")) word = i;
          }
        }
        return word >= 0;
      }, std::chrono::milliseconds(30000)));
  // The rectangle runs from the top left of the first word to the bottom right of the second,
  // which spans both as they stand on one line.
  w.preview_panel()->scroll_to_rect(label->page_number(), pdf_backend::Rect(label->words()[word].x0, label->words()[word].y0,
                                                                            label->words()[word + 1].x1, label->words()[word + 1].y1));
  QTest::mousePress(label, Qt::LeftButton, {}, centre(label, label->words()[word]));
  QTest::mouseMove(label, centre(label, label->words()[word + 1]));
  QTest::mouseRelease(label, Qt::LeftButton, {}, centre(label, label->words()[word + 1]));
  EXPECT_TRUE(w.lists()->manual_texts()->contains("Readability counts")) << w.lists()->manual_texts()->join('|').toStdString();
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Edit redaction list");
  shot("selected");

  // A box over the first line of page 2 of the four-page file.
  w.navigate_to_file(four);
  w.rect_tool_btn()->click();
  w.preview_panel()->go_to_page(1);
  gui::PreviewLabel* page2 = nullptr;
  // Page numbers count from 0 here, so 1 is the second page.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (page2 = w.preview_panel()->page_container()->label_for_page(1)); }, 5000));
  const double zoom = page2->zoom();
  // The box covers x 60 to 515 and y 84 to 99.5 in page units. The two areas read from the output
  // later depend on these numbers; change them together.
  const QPoint from(int(60 * zoom), int(84 * zoom)), to(int(515 * zoom), int(99.5 * zoom));
  QTest::mousePress(page2, Qt::LeftButton, {}, from);
  QTest::mouseMove(page2, (from + to) / 2);
  QTest::mouseMove(page2, to);
  QTest::mouseRelease(page2, Qt::LeftButton, {}, to);
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Add rectangle");
  w.rect_tool_btn()->click();
  shot("box-drawn");

  // The detection helper killed once: the window stays and detection comes back.
  const QList<qint64> killed = helper_pids(w);
  // Without a running helper the kill would test nothing.
  ASSERT_FALSE(killed.isEmpty());
  // SIGKILL cannot be caught, so the helper gets no chance to clean up or say goodbye.
  for (const qint64 pid : killed) ::kill(pid_t(pid), SIGKILL);
  QTest::qWait(500);
  w.preview_panel()->refresh_detection();
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        const QList<qint64> now = helper_pids(w);
        // Between the death and the restart the list can be empty, which also differs from
        // `killed`; only a non-empty, different list shows a new process.
        return !now.isEmpty() && now != killed;
      }, std::chrono::milliseconds(30000)));
  gui::PreviewLabel* first = nullptr;
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        // The label is looked up anew in each round and not carried over from before the kill.
        first = w.preview_panel()->page_container()->label_for_page(1);
        return first != nullptr && !first->words().isEmpty();
      }, std::chrono::milliseconds(30000)));
  EXPECT_TRUE(w.isVisible());
  shot("helper-back");

  // Three undos and three redos.
  const QStringList expected = {"Undo: Add rectangle", "Undo: Edit redaction list", "Undo: Toggle category"};
  // The tooltip names the step that is next to be undone, and the status repeats it once done. The
  // loaded profile lies deeper in the history and is not reached.
  for (const QString& text : expected) {
    EXPECT_EQ(w.undo_btn()->toolTip(), text);
    w.undo();
    EXPECT_EQ(status(), text);
  }
  shot("undone");
  // Redo replays the oldest undone step first, so the rectangle comes last and its name stays in
  // the status.
  for (int i = 0; i < 3; ++i) w.redo();
  EXPECT_EQ(status(), "Redo: Add rectangle");
  EXPECT_FALSE(contact->isChecked());
  EXPECT_TRUE(w.lists()->manual_texts()->contains("Readability counts"));
  shot("redone");

  // The chip texts shown before Redact All, with their files.
  QList<std::pair<QString, QSet<QString>>> shown;
  // Copied now, so that the check of the outputs does not depend on what the window holds after
  // the batch. The file table is keyed by lower-case text.
  for (const ocr_helper::DetectedMatch& match : w.detected_items()->current_matches()) {
    shown.append({match.text, w.global_detected_files().value(match.text.toLower())});
  }
  ASSERT_FALSE(shown.isEmpty());

  // Both watchers are set before the click. Each waits for its own dialog type, so the first
  // cannot take the completion dialog.
  on_modal<gui::ExportPreviewDialog>([&out](gui::ExportPreviewDialog* dialog) {
    dialog->dir_edit()->setText(out.path());
    dialog->export_button()->click();
  });
  on_modal<gui::RedactionCompleteDialog>([this](gui::RedactionCompleteDialog* dialog) {
    shot("completed");
    dialog->reject();
  });
  w.redact_btn()->click();
  ASSERT_TRUE(testsupport::wait_until([&] { return !w.redaction_active(); }, std::chrono::milliseconds(300000)));
  shot("redacted");

  // A source without an output gives an empty path, which the existence check below turns into a
  // failure.
  auto output_of = [&](const QString& source) { return w.output_paths().value(source); };
  const QString doc_out = output_of(doc), four_out = output_of(four), scan_out = output_of(scan_path),
                form_out = output_of(form);
  ASSERT_TRUE(QFile::exists(doc_out) && QFile::exists(four_out) && QFile::exists(scan_out) && QFile::exists(form_out));
  // Runs of white space, line breaks included, become one space, so a phrase broken over two lines
  // is still found.
  const QString doc_text = pdftotext(doc_out).simplified();
  EXPECT_FALSE(doc_text.contains("Readability counts"));
  // A neighbouring sentence must survive, which also shows that text was read from the output at
  // all.
  EXPECT_TRUE(doc_text.contains("Beautiful is better than ugly."));
  const QString qdf = work.filePath(QStringLiteral("doc.qdf"));
  // The QDF form has its streams uncompressed and no object streams, so a plain byte search also
  // reaches text that pdftotext would not print.
  run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), doc_out, qdf});
  QFile qdf_file(qdf);
  ASSERT_TRUE(qdf_file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(qdf_file.readAll().contains("Readability counts"));
  // Without a resolution option pdftotext counts in points. This area, x 60 to 510 and y 86 to 98,
  // lies wholly inside the drawn box.
  const QStringList box = {"-f", "2", "-l", "2", "-x", "60", "-y", "86", "-W", "450", "-H", "12"};
  EXPECT_EQ(pdftotext(four_out, box).simplified(), QString());
  // This strip runs from y 101 to 111 and starts 1.5 points under the box. Text must remain here,
  // or the box removed more than it covered.
  const QStringList below = {"-f", "2", "-l", "2", "-x", "60", "-y", "101", "-W", "450", "-H", "10"};
  EXPECT_FALSE(pdftotext(four_out, below).simplified().isEmpty());
  // With -singlefile the picture is named exactly "scan-out.png", without a page number.
  run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                   QStringLiteral("-singlefile"), scan_out, work.filePath(QStringLiteral("scan-out"))});
  const QString read = run(QStringLiteral("tesseract"), {work.filePath(QStringLiteral("scan-out.png")), QStringLiteral("-")});
  EXPECT_FALSE(read.contains("123-45-6789")) << read.toStdString();
  // Keyed by bare file name, as the detection table names its files. The scan is left out: its
  // page is a picture, and tesseract has read it above.
  const QHash<QString, QString> outputs = {{QFileInfo(doc).fileName(), doc_out}, {QFileInfo(four).fileName(), four_out},
                                           {QFileInfo(form).fileName(), form_out}};
  for (const auto& [text, files] : shown) {
    for (const QString& file : files) {
      if (!outputs.contains(file)) continue;
      EXPECT_FALSE(pdftotext(outputs.value(file)).simplified().contains(text))
          << text.toStdString() << " in " << file.toStdString();
    }
  }

  // Closing: asked, cancelled, asked again and updated; the slot emptied, the helper gone.
  const QList<qint64> helpers = helper_pids(w);
  // Answers are used from the front: Cancel for the first close, Yes for the second.
  dialogs.answers = {QMessageBox::Cancel, QMessageBox::Yes};
  EXPECT_FALSE(w.close());
  ASSERT_FALSE(dialogs.messages.isEmpty());
  EXPECT_TRUE(dialogs.messages.last().startsWith("Unsaved Changes|You loaded the list \"Client A\" and made changes."));
  shot("close-cancelled");
  EXPECT_TRUE(w.close());
  // The stored profile now holds the text selected by mouse after it was loaded, so Yes saved the
  // current lists.
  EXPECT_TRUE(sqlite("SELECT value FROM redaction_lists WHERE name='Client A'").contains("Readability counts"));
  EXPECT_EQ(sqlite("SELECT count(*) FROM redaction_lists WHERE name='__autosave__'"), "0");
  for (const qint64 pid : helpers) {
    // A process may end a little after the window has closed, so each gets up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([pid] { return !testsupport::is_alive(int(pid)); }, 5000)) << pid;
  }
  // The palette belongs to the whole application and would otherwise carry over into later tests.
  QApplication::setPalette(previous_palette);
}

}  // namespace
