// What the window shows is true, on the real window with the real helper and worker: a file
// whose detection failed never reads as clean, a batch's failures and warnings are named
// where the person looks, and nothing the person did not ask for is redacted or left.

#include <QApplication>
#include "support/processes.h"
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "gui/support/fake_dialogs.h"
#include "gui/detection/background_detection.h"
#include "gui/review/category_row.h"
#include "gui/batch/completion_dialog.h"
#include "gui/batch/export_preview_dialog.h"
#include "gui/files/file_row.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/profiles/list_store.h"
#include "gui/files/left_sidebar.h"
#include "gui/window/main_window.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_label.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/redaction_lists.h"
#include "gui/batch/results_panel.h"
#include "gui/review/right_tool_panel.h"
#include "gui/style/theme.h"
#include "main_window_fixture.h"
#include "settings/settings_file.h"
#include "redactor/tracing.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

namespace {

using gui::MainWindow;
using testsupport_gui::on_modal;
using testsupport_gui::pdftotext;

const QString SSN = QStringLiteral("123-45-6789");
const QString EMAIL = QStringLiteral("jane.roe@example.com");

class TruthTest : public testsupport_gui::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(work_.isValid());
  }

  // A scanned letter (an image-only page) holding an SSN and an e-mail address.
  QString scanned_letter() const {
    const QImage scan = ocrtest::pdftoppm_gray(
        ocrtest::text_pdf(QStringLiteral("Jane Roe SSN ") + SSN + QStringLiteral(" ") + EMAIL, 72, 650, 20), 300);
    return ocrtest::scan_builder(scan).save(work_.filePath(QStringLiteral("scanned-letter.pdf")));
  }
  // A text file with nothing personal in it.
  QString clean_text(const QString& name = QStringLiteral("clean.pdf")) const {
    testsupport::PdfBuilder b;
    b.add_text(b.add_page(), 72, 700, QStringLiteral("The weather was mild all week."));
    return b.save(work_.filePath(name));
  }

  // With SORVANIX_SCREENSHOT_DIR set, a picture of `widget` for a person to look at.
  static void shot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
    if (dir.isEmpty() || widget == nullptr) return;
    QTest::qWait(300);
    const QString theme = qEnvironmentVariable("SORVANIX_SCREENSHOT_THEME", QStringLiteral("light"));
    widget->grab().save(QDir(dir).filePath(name + u'-' + theme + QStringLiteral(".png")));
  }

  QTemporaryDir work_;
};

// Each way detection can fail: an OCR language that does not exist, no OCR program on PATH,
// no detection helper at all. The scanned letter never reads "No PII found", its dot says
// why; a text file that was read says "No PII found" whenever the helper could read it.
TEST_F(TruthTest, AFileWhoseDetectionFailedNeverReadsAsClean) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
    bool helper_runs;
    const char* reason;  // a part of the scanned letter's reason
  };
  const QByteArray path_before = qgetenv("PATH");
  const std::vector<Case> cases{
      {"unknown OCR language",
       [] {
         settings::Settings settings = settings::load_settings();
         settings.ocr_language = QStringLiteral("zzz");
         settings::save_settings(settings);
       },
       true, "Detection failed on page 1: "},
      {"no tesseract on PATH", [this] { qputenv("PATH", QFile::encodeName(work_.filePath(QStringLiteral("empty-bin")))); },
       true, "Detection failed on page 1: "},
      {"no helper program",
       [] { gui::OCRSubprocess::set_helper_program(gui::HelperProgram{QStringLiteral("/nonexistent/sorvanix"), {}}); },
       false, "Detection failed on page 1: The detection helper is not running"},
  };
  const QString scan = scanned_letter();
  const QString clean = clean_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set_up();
    MainWindow& w = open_shown();
    w.add_files({scan, clean});
    ASSERT_TRUE(wait_scanned());
    const QString said = badge(scan);
    EXPECT_TRUE(said.startsWith(QStringLiteral("Error: ") + QString::fromUtf8(c.reason))) << said.toStdString();
    EXPECT_NE(said, QStringLiteral("No PII found"));
    EXPECT_TRUE(dot(scan)->styleSheet().contains(QStringLiteral("border: 2px solid")));
    EXPECT_EQ(w.bg_detect()->error_for(scan), said.mid(7));
    if (c.helper_runs) {
      EXPECT_EQ(badge(clean), QStringLiteral("No PII found"));
    } else {
      EXPECT_TRUE(badge(clean).startsWith(QStringLiteral("Error: Detection failed on page 1: "))) << badge(clean).toStdString();
    }
    window_.reset();
    qputenv("PATH", path_before);
    gui::OCRSubprocess::set_helper_program(gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {"--ocr-helper"}});
    QFile::remove(settings::SETTINGS_PATH());
  }
}

// Five files, two of which cannot be read and one carrying an attachment: the dialog at the
// end names both failed files, the report's warnings name the attachment, and the rows show
// an error on the failed files and a warning mark on the one with the attachment.
TEST_F(TruthTest, ABatchNamesItsFailedFilesAndItsWarnings) {
  testsupport_gui::FakeDialogs dialogs;
  const QString clean = clean_text(QStringLiteral("a-clean.pdf"));
  testsupport::PdfBuilder letter;
  letter.add_text(letter.add_page(), 72, 700, QStringLiteral("Client SSN ") + SSN);
  const QString with_ssn = letter.save(work_.filePath(QStringLiteral("b-letter.pdf")));
  testsupport::PdfBuilder attached;
  attached.add_text(attached.add_page(), 72, 700, QStringLiteral("See the notes attached."));
  // The notes hold nothing the batch redacts: a redacted value that an attachment kept would
  // be found by the check of the output, whose warning takes the completion's place.
  attached.add_attachment(QStringLiteral("notes.txt"), QByteArray("Jane Roe, notes of the meeting"));
  const QString with_attachment = attached.save(work_.filePath(QStringLiteral("c-attached.pdf")));
  const QString damaged = ocrtest::write_file(work_, QStringLiteral("d-damaged.pdf"), "%PDF-1.7\nthis is no PDF at all\n");
  testsupport::PdfBuilder locked;
  locked.add_text(locked.add_page(), 72, 700, QStringLiteral("Secret"));
  const QString encrypted =
      locked.save(work_.filePath(QStringLiteral("e-locked.pdf")), testsupport::PdfBuilder::Encryption::UserPassword);

  const QPalette previous_palette = QApplication::palette();
  if (qEnvironmentVariable("SORVANIX_SCREENSHOT_THEME") == QLatin1String("dark")) {
    QApplication::setPalette(testsupport_gui::screenshot_palette(true));
  }
  MainWindow& w = open_shown();
  gui::apply_theme(qApp, &w);
  w.add_files({clean, with_ssn, with_attachment, damaged, encrypted});
  ASSERT_TRUE(wait_scanned());
  EXPECT_EQ(badge(encrypted), QStringLiteral("Error: e-locked.pdf is password-protected; Sorvanix cannot open it."));
  EXPECT_TRUE(badge(damaged).startsWith(QStringLiteral("Error: d-damaged.pdf is a damaged PDF and cannot be opened (")))
      << badge(damaged).toStdString();

  QString problems, headline;
  on_modal<gui::RedactionCompleteDialog>([&](gui::RedactionCompleteDialog* dialog) {
    problems = dialog->problems_text();
    headline = dialog->headline();
    dialog->reject();
  });
  QTemporaryDir out;
  redact_into(out.path());
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(testsupport::wait_until([&] { return !headline.isEmpty(); }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(headline, QStringLiteral("3 of 5 files redacted, 2 failed \u2014 1 redaction."));
  EXPECT_TRUE(problems.contains(QStringLiteral("\u2022 d-damaged.pdf \u2014 d-damaged.pdf is damaged: ")))
      << problems.toStdString();
  EXPECT_TRUE(problems.contains(QStringLiteral("\u2022 e-locked.pdf \u2014 e-locked.pdf is password-protected")));
  EXPECT_TRUE(problems.contains(QStringLiteral("\u2022 c-attached.pdf:\n    Embedded file attachment 'notes.txt'")));
  shot(&w, QStringLiteral("batch-rows"));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();

  EXPECT_TRUE(badge(damaged).startsWith(QStringLiteral("Error: "))) << badge(damaged).toStdString();
  EXPECT_TRUE(badge(encrypted).startsWith(QStringLiteral("Error: ")));
  EXPECT_TRUE(file_row(with_attachment)->warning_label()->isVisible());
  EXPECT_TRUE(file_row(with_attachment)->warning_label()->toolTip().contains(QStringLiteral("notes.txt")));
  EXPECT_FALSE(file_row(clean)->warning_label()->isVisible());

  w.view_report_btn()->click();
  auto* report = w.findChild<gui::RedactionReportDialog*>();
  ASSERT_NE(report, nullptr);
  shot(report, QStringLiteral("batch-report"));
  QApplication::setPalette(previous_palette);
  QStringList tops;
  QTreeWidgetItem* warnings = nullptr;
  for (int i = 0; i < report->tree()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = report->tree()->topLevelItem(i);
    tops << item->text(0);
    if (item->text(0).startsWith(QStringLiteral("Warnings"))) warnings = item;
  }
  EXPECT_TRUE(tops.contains(QStringLiteral("Errors (2)"))) << tops.join(u'|').toStdString();
  ASSERT_NE(warnings, nullptr) << tops.join(u'|').toStdString();
  ASSERT_EQ(warnings->childCount(), 1);
  EXPECT_EQ(warnings->child(0)->text(0), QStringLiteral("c-attached.pdf"));
  EXPECT_TRUE(warnings->child(0)->child(0)->text(0).startsWith(QStringLiteral("Embedded file attachment 'notes.txt'")));
  EXPECT_FALSE(pdftotext(out.filePath(QStringLiteral("b-letter_r.pdf"))).contains(SSN));
}

// Per document: "John Roe" kept readable in file A, then Undo and Redo while file B is on
// show. Each shows A before it changes A's lists and names it; B's lists stay as they were,
// and B's output has the name removed.
TEST_F(TruthTest, UndoAndRedoChangeTheListsOfTheDocumentThatWasEdited) {
  testsupport_gui::FakeDialogs dialogs;
  {
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");
    settings.spatial_detection = true;  // names are found beside their labels
    settings::save_settings(settings);
  }
  const auto letter = [this](const QString& name) {
    testsupport::PdfBuilder b;
    const int page = b.add_page();
    b.add_text(page, 72, 700, QStringLiteral("Patient Name: John Roe"));
    b.add_text(page, 72, 660, QStringLiteral("Visit on Monday."));
    return b.save(work_.filePath(name));
  };
  const QString a = letter(QStringLiteral("a.pdf"));
  const QString b = letter(QStringLiteral("b.pdf"));
  MainWindow& w = open_shown();
  w.add_files({a, b});
  ASSERT_TRUE(wait_scanned());
  w.navigate_to_file(a);
  w.lists()->handle_blocklist_add(QStringLiteral("John Roe"));
  ASSERT_EQ(*w.lists()->blocklist(), QStringList{QStringLiteral("John Roe")});

  // Each of them shows A first, where the change is made.
  w.navigate_to_file(b);
  ASSERT_TRUE(w.lists()->blocklist()->isEmpty());
  w.undo();
  EXPECT_EQ(w.preview_panel()->preview_path(), a);
  EXPECT_EQ(status(), QStringLiteral("Undo: Edit redaction list in a.pdf"));
  EXPECT_TRUE(w.lists()->blocklist()->isEmpty());
  w.navigate_to_file(b);
  EXPECT_TRUE(w.per_doc_lists().value(a).second.isEmpty());
  w.redo();
  EXPECT_EQ(w.preview_panel()->preview_path(), a);
  EXPECT_EQ(status(), QStringLiteral("Redo: Edit redaction list in a.pdf"));
  EXPECT_EQ(*w.lists()->blocklist(), QStringList{QStringLiteral("John Roe")});
  EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
  w.navigate_to_file(b);
  EXPECT_EQ(w.per_doc_lists().value(a).second, QStringList{QStringLiteral("John Roe")});
  EXPECT_TRUE(w.lists()->blocklist()->isEmpty());

  QTemporaryDir out;
  on_modal<gui::RedactionCompleteDialog>([](gui::RedactionCompleteDialog* dialog) { dialog->reject(); });
  redact_into(out.path());
  ASSERT_TRUE(wait_idle());
  const QString a_text = pdftotext(out.filePath(QStringLiteral("a_r.pdf")));
  const QString b_text = pdftotext(out.filePath(QStringLiteral("b_r.pdf")));
  EXPECT_TRUE(a_text.contains(QStringLiteral("John Roe"))) << a_text.toStdString();
  EXPECT_FALSE(b_text.contains(QStringLiteral("John Roe"))) << b_text.toStdString();
  EXPECT_TRUE(b_text.contains(QStringLiteral("Visit on Monday."))) << b_text.toStdString();
}

// While Redact All runs the preview is locked, whatever it shows: a rectangle drawn on the
// file on show is refused before its output is loaded into the preview, and after.
TEST_F(TruthTest, ARectangleDrawnWhileABatchRunsIsRefused) {
  testsupport_gui::FakeDialogs dialogs;
  {
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");  // no pass over every file first
    settings::save_settings(settings);
  }
  const QString shown = testsupport::corpus_path(QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
  const QString long_file = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  MainWindow& w = open_shown();
  w.add_files({shown, long_file});
  ASSERT_NE(w.preview_panel()->current_doc(), nullptr);
  w.rect_tool_btn()->click();
  ASSERT_TRUE(w.rect_mode());

  const auto draw = [&] {
    gui::PreviewLabel* label = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (label = w.preview_panel()->page_container()->label_for_page(0)); }, 5000));
    if (label == nullptr) return;
    const double zoom = label->zoom();
    const QPoint from(int(60 * zoom), int(84 * zoom)), to(int(300 * zoom), int(120 * zoom));
    QTest::mousePress(label, Qt::LeftButton, {}, from);
    QTest::mouseMove(label, to);
    QTest::mouseRelease(label, Qt::LeftButton, {}, to);
    // The window's own handler, as a page would call it, refuses too.
    w.on_rect_drawn(0, 60, 84, 300, 120);
  };

  QTemporaryDir out;
  redact_into(out.path());
  ASSERT_TRUE(w.redaction_active());
  EXPECT_FALSE(w.preview_panel()->page_container()->isEnabled());
  draw();
  EXPECT_TRUE(w.rect_redactions().value(shown).value(0).isEmpty());
  EXPECT_EQ(status(), QStringLiteral("Rectangles cannot be changed while Redact All runs."));

  // The shown file's output comes into the preview while the long file is still redacted.
  ASSERT_TRUE(testsupport::wait_until([&] { return w.preview_panel()->viewing_redacted(); }, std::chrono::milliseconds(120000)));
  ASSERT_TRUE(w.redaction_active());
  EXPECT_FALSE(w.preview_panel()->page_container()->isEnabled());
  draw();
  EXPECT_TRUE(w.rect_redactions().value(shown).value(0).isEmpty());

  w.redact_btn()->click();  // stop the long file
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(w.preview_panel()->page_container()->isEnabled());
}

// Undo and Redo of a rectangle are refused like drawing while the batch runs: the box drawn
// before it stays, as it is in the outputs.
TEST_F(TruthTest, UndoingARectangleWhileABatchRunsIsRefused) {
  testsupport_gui::FakeDialogs dialogs;
  {
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");
    settings::save_settings(settings);
  }
  const QString shown = testsupport::corpus_path(QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
  const QString long_file = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  MainWindow& w = open_shown();
  w.add_files({shown, long_file});
  ASSERT_NE(w.preview_panel()->current_doc(), nullptr);
  w.on_rect_drawn(0, 60, 84, 300, 120);
  ASSERT_EQ(w.rect_redactions().value(shown).value(0).size(), 1);

  QTemporaryDir out;
  redact_into(out.path());
  ASSERT_TRUE(w.redaction_active());
  w.undo();
  EXPECT_EQ(w.rect_redactions().value(shown).value(0).size(), 1);
  EXPECT_EQ(status(), QStringLiteral("Rectangles cannot be changed while Redact All runs."));

  w.redact_btn()->click();
  ASSERT_TRUE(wait_idle());
  w.undo();
  EXPECT_TRUE(w.rect_redactions().value(shown).value(0).isEmpty());
}

// With eight letters loaded, switching "Personal IDs" off takes the SSN boxes off every page
// shown, in every file, and switching it on brings them back.
TEST_F(TruthTest, ACategorySwitchReachesEveryLoadedPage) {
  QStringList letters;
  for (int i = 0; i < 8; ++i) {
    testsupport::PdfBuilder b;
    const int page = b.add_page();
    b.add_text(page, 72, 700, QStringLiteral("Client SSN 123-45-67%1").arg(10 + i));
    b.add_text(page, 72, 660, QStringLiteral("Spouse SSN ") + SSN);
    letters << b.save(work_.filePath(QStringLiteral("letter-%1.pdf").arg(i)));
  }
  letters[5] = scanned_letter();
  MainWindow& w = open_shown();
  w.add_files(letters);
  ASSERT_TRUE(wait_scanned());
  gui::GroupCheckBox* personal = nullptr;
  for (const auto& [key, row] : w.right_tool_panel()->category_rows()) {
    if (key == QLatin1String("personal")) personal = row->findChild<gui::GroupCheckBox*>();
  }
  ASSERT_NE(personal, nullptr);

  const auto boxes_on = [&](const QString& path) {
    w.navigate_to_file(path);
    gui::PreviewLabel* label = nullptr;
    if (!QTest::qWaitFor([&] { return (label = w.preview_panel()->page_container()->label_for_page(0)); }, 5000)) return -1;
    QTest::qWait(1500);  // the page's detection
    // Boxes of an SSN: detected as one, or an "Also Redact" hit of one found elsewhere.
    static const QRegularExpression ssn(QStringLiteral("\\d{3}-\\d{2}-\\d{4}"));
    int boxes = 0;
    for (const QString& type : label->engine_detection_types()) boxes += type == QLatin1String("ssn");
    for (const QString& text : label->manual_rect_texts()) boxes += ssn.match(text).hasMatch();
    return boxes;
  };
  EXPECT_GE(boxes_on(letters[3]), 2);
  personal->click();
  ASSERT_FALSE(personal->isChecked());
  for (const QString& path : letters) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes_on(path) == 0; }, 5000)) << path.toStdString();
  }
  personal->click();
  for (const QString& path : {letters[0], letters[7]}) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes_on(path) >= 2; }, 5000)) << path.toStdString();
  }
}

// The "Running OCR..." hint belongs to the pages on show: a text page stays free of it while
// the background scan recognises another file's scan, and a scanned page's hint ends with
// its detection.
TEST_F(TruthTest, TheOcrHintFollowsThePagesOnShow) {
  const QString text = clean_text();
  const QString scan = scanned_letter();
  MainWindow& w = open_shown();
  QStringList hints;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const QString hint = w.preview_panel()->ocr_hint_text();
    if (!hint.isEmpty() && (hints.isEmpty() || hints.last() != hint)) hints.append(hint);
  });
  watch.start(10);
  w.add_files({text, scan});
  ASSERT_EQ(w.preview_panel()->preview_path(), text);
  ASSERT_TRUE(wait_scanned());
  QTest::qWait(200);
  EXPECT_TRUE(hints.isEmpty()) << hints.join(u'|').toStdString();
  EXPECT_TRUE(w.preview_panel()->ocr_hint_text().isEmpty());

  w.navigate_to_file(scan);
  EXPECT_TRUE(testsupport::wait_until([&] { return w.preview_panel()->ocr_pending_pages().isEmpty(); }, std::chrono::milliseconds(60000)));
  QTest::qWait(200);
  EXPECT_TRUE(w.preview_panel()->ocr_hint_text().isEmpty()) << w.preview_panel()->ocr_hint_text().toStdString();
}

// The user's lists and settings are personal data: both files are made readable by the user
// alone. A trace written to disk while text is selected holds none of that text.
TEST_F(TruthTest, ListsAndSettingsArePrivateAndATraceHoldsNoDocumentText) {
  const QString text = clean_text();
  const QFileDevice::Permissions folder_mode = QFileInfo(home_.path()).permissions();
  redactor::tracer().reset();
  redactor::tracer().enable();
  MainWindow& w = open_shown();
  w.add_files({text});
  const QString selected = QStringLiteral("Quixotic zebra 987-65-4321");
  w.on_text_selected(0, selected);
  w.on_category_toggled();  // writes the settings
  redactor::tracer().disable();
  const QString trace = home_.filePath(QStringLiteral("run.trace.json"));
  redactor::tracer().save(trace);
  redactor::tracer().reset();
  QFile file(trace);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray recorded = file.readAll();
  EXPECT_TRUE(recorded.contains("on_text_selected"));
  for (const QString& word : selected.split(u' ')) EXPECT_FALSE(recorded.contains(word.toUtf8())) << word.toStdString();

  for (const QString& path : {gui::list_store_path(), settings::SETTINGS_PATH()}) {
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
        << path.toStdString();
  }
  EXPECT_EQ(QFileInfo(home_.path()).permissions(), folder_mode);  // the folder is left as it is
}

// Redact All with nothing loaded says why it does nothing.
TEST_F(TruthTest, RedactAllWithNoFilesSaysWhy) {
  testsupport_gui::FakeDialogs dialogs;
  MainWindow& w = open_shown();
  QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
  EXPECT_FALSE(w.redaction_active());
  EXPECT_EQ(status(), QStringLiteral("No files to redact \u2014 add PDF files first."));
  EXPECT_TRUE(dialogs.messages.isEmpty());
}

// A file taken off the list while a batch runs and added again is the background scan's
// file: its row follows the scan to its end instead of staying "pending".
TEST_F(TruthTest, AFileRemovedDuringABatchAndAddedAgainIsScanned) {
  testsupport_gui::FakeDialogs dialogs;
  {
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");
    settings::save_settings(settings);
  }
  const QString long_file = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  const QString clean = clean_text();
  MainWindow& w = open_shown();
  w.add_files({long_file, clean});
  ASSERT_TRUE(wait_scanned(300000));
  QTemporaryDir out;
  redact_into(out.path());
  ASSERT_TRUE(w.redaction_active());
  w.remove_file(clean);
  w.add_files({clean});
  EXPECT_TRUE(testsupport::wait_until([&] { return badge(clean) == QLatin1String("No PII found"); }, std::chrono::milliseconds(60000)))
      << badge(clean).toStdString();
  EXPECT_TRUE(w.redaction_active());
  w.redact_btn()->click();
  ASSERT_TRUE(wait_idle());
}

}  // namespace
