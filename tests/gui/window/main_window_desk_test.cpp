// What a person at a desk of many files meets, on the real window with the real helper and
// worker: a file that cannot be read is never shown as clean, warnings quote no value whole,
// a row's reason can be read, an output folder that cannot take a file stops the batch before
// it reads anything, and a drawn rectangle stays as the batch was given it.

#include <QApplication>
#include "support/processes.h"
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QScreen>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "gui/batch/completion_dialog.h"
#include "gui/batch/redact_all.h"
#include "gui/widgets/marquee_progress_bar.h"
#include "gui/batch/worker.h"
#include "gui/batch/results_panel.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/redaction_lists.h"
#include "gui/review/right_tool_panel.h"
#include "main_window_fixture.h"
#include "settings/settings_file.h"
#include "support/corpus.h"
#include "support/leaks.h"
#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"
#include "support/pdf_builder.h"

namespace {

using gui::MainWindow;
using testsupport_gui::on_modal;
using testsupport_gui::pdftotext;

// The batch's recognitions run in worker processes of the built program, as in the program,
// for the life of the object.
class ProgramWorkers {
 public:
  ProgramWorkers() : previous_(sablepage::workers::default_worker_program()) {
    sablepage::workers::set_default_worker_program(sablepage::workers::WorkerProgram{
        QStringLiteral(SORVANIX_PROGRAM), {QString::fromLatin1(sablepage::workers::WORKER_SWITCH)}});
  }
  ~ProgramWorkers() { sablepage::workers::set_default_worker_program(previous_); }

 private:
  std::optional<sablepage::workers::WorkerProgram> previous_;
};

class DeskTest : public testsupport_gui::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(work_.isValid());
  }

  QString letter(const QString& name, const QString& line) const {
    testsupport::PdfBuilder b;
    const int page = b.add_page();
    b.add_text(page, 72, 700, line);
    b.add_text(page, 72, 660, QStringLiteral("Kind regards, the office."));
    return b.save(work_.filePath(name));
  }

  // `pages` scanned pages, each a picture of "Jane Roe SSN 123-45-6789" and nothing else.
  QString scans(const QString& name, int pages) const {
    const QImage scan = ocrtest::pdftoppm_gray(ocrtest::text_pdf(QStringLiteral("Jane Roe SSN 123-45-6789"), 72, 650, 20), 150);
    testsupport::PdfBuilder b;
    for (int i = 0; i < pages; ++i) {
      b.add_image(b.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
    }
    return b.save(work_.filePath(name));
  }

  static void use_per_document_scope() {
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");
    settings::save_settings(settings);
  }

  // Runs a batch into `folder` and returns what its completion dialog listed as problems;
  // `started`, when given, is called once the batch has begun.
  QString redact_and_read_problems(const QString& folder, const std::function<void()>& started = {}) {
    QString problems;
    bool shown = false;
    on_modal<gui::RedactionCompleteDialog>([&](gui::RedactionCompleteDialog* dialog) {
      problems = dialog->problems_text();
      shown = true;
      dialog->reject();
    });
    redact_into(folder);
    if (started) started();
    EXPECT_TRUE(wait_idle());
    EXPECT_TRUE(testsupport::wait_until([&] { return shown; }, std::chrono::milliseconds(10000)));
    return problems;
  }

  // With SORVANIX_SCREENSHOT_DIR set, a picture of `widget` for a person to look at.
  static void shot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
    if (dir.isEmpty() || widget == nullptr) return;
    QTest::qWait(300);
    widget->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
  }

  QTemporaryDir work_;
};

// The corpus's file whose page tree cannot be found: from its count on its row is in error
// with the reason Redact All gives, never the green dot or "No PII found"; a clean file
// beside it still reads as clean.
TEST_F(DeskTest, AFileWithNoPageIsAnErrorFromItsCount) {
  const QString no_page = testsupport::corpus_path(QStringLiteral("017-unreadable-meta-data/unreadablemetadata.pdf"));
  const QString clean = letter(QStringLiteral("clean.pdf"), QStringLiteral("The weather was mild all week."));
  MainWindow& w = open_shown();
  QStringList said;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const QString now = badge(no_page);
    if (!now.isEmpty() && (said.isEmpty() || said.last() != now)) said << now;
  });
  watch.start(2);
  w.add_files({no_page, clean});
  ASSERT_TRUE(wait_scanned());
  watch.stop();
  EXPECT_FALSE(said.contains(QStringLiteral("No PII found"))) << said.join(u'|').toStdString();
  const QString reason = badge(no_page);
  EXPECT_TRUE(reason.startsWith(QStringLiteral("Error: "))) << reason.toStdString();
  EXPECT_TRUE(reason.contains(QStringLiteral("no page could be found in it"))) << reason.toStdString();
  EXPECT_TRUE(dot(no_page)->styleSheet().contains(QStringLiteral("border: 2px solid")));
  EXPECT_FALSE(file_row(no_page)->submeta_label()->text().startsWith(QStringLiteral("0p")));
  EXPECT_EQ(badge(clean), QStringLiteral("No PII found"));

  testsupport_gui::FakeDialogs dialogs;
  QTemporaryDir out;
  const QString problems = redact_and_read_problems(out.path());
  EXPECT_TRUE(problems.contains(QStringLiteral("no page could be found in it"))) << problems.toStdString();
  EXPECT_TRUE(badge(no_page).contains(QStringLiteral("no page could be found in it")));
}

// An outline title holding an SSN: the completion dialog, the report's Warnings, the row's
// warning mark and Copy Summary name the warning with the SSN masked as every section masks
// it; the output's text keeps the letter and loses nothing else.
TEST_F(DeskTest, WarningsQuoteDetectedValuesMasked) {
  testsupport_gui::FakeDialogs dialogs;
  const QString ssn = QStringLiteral("457-55-5462");
  testsupport::PdfBuilder b;
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Your case is filed under the number given."));
  b.add_outline({{QStringLiteral("SSN ") + ssn + QStringLiteral(" on file"), 0}});
  const QString outlined = b.save(work_.filePath(QStringLiteral("outlined.pdf")));
  MainWindow& w = open_shown();
  w.add_files({outlined});
  ASSERT_TRUE(wait_scanned());
  QTemporaryDir out;
  const QString problems = redact_and_read_problems(out.path());

  QStringList said{QStringLiteral("dialog: ") + problems,
                   QStringLiteral("row: ") + file_row(outlined)->warning_label()->toolTip()};
  w.view_report_btn()->click();
  auto* report = w.findChild<gui::RedactionReportDialog*>();
  ASSERT_NE(report, nullptr);
  for (int i = 0; i < report->tree()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = report->tree()->topLevelItem(i);
    if (!top->text(0).startsWith(QStringLiteral("Warnings"))) continue;
    for (int f = 0; f < top->childCount(); ++f) {
      for (int m = 0; m < top->child(f)->childCount(); ++m) {
        said << QStringLiteral("report: ") + top->child(f)->child(m)->text(0);
      }
    }
  }
  report->copy_summary_button()->click();
  said << QStringLiteral("summary: ") + QApplication::clipboard()->text();
  ASSERT_EQ(said.size(), 4) << said.join(u'\n').toStdString();
  for (const QString& text : said) {
    EXPECT_TRUE(text.contains(QStringLiteral("Outline/bookmark title"))) << text.toStdString();
    EXPECT_FALSE(text.contains(ssn)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("***-**-5462"))) << text.toStdString();
  }
  EXPECT_TRUE(pdftotext(out.filePath(QStringLiteral("outlined_r.pdf"))).contains(QStringLiteral("Your case is filed")));
}

// Hovering a row's status dot, or its name, shows the tooltip a person can read: its pixels
// hold text that stands out from its background, which is not the dot's colour.
TEST_F(DeskTest, ARowsTooltipsCanBeRead) {
  const QString clean = letter(QStringLiteral("clean.pdf"), QStringLiteral("The weather was mild all week."));
  MainWindow& w = open_shown();
  w.add_files({clean});
  ASSERT_TRUE(wait_scanned());
  ASSERT_EQ(badge(clean), QStringLiteral("No PII found"));
  const auto shown_tip = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->inherits("QTipLabel") && widget->isVisible()) return qobject_cast<QLabel*>(widget);
    }
    return static_cast<QLabel*>(nullptr);
  };
  struct Hovered {
    const char* name;
    QWidget* widget;
    QString tip;
  };
  for (const Hovered& hovered : {Hovered{"status dot", dot(clean), QStringLiteral("No PII found")},
                                 Hovered{"file name", file_row(clean)->name_label(), clean}}) {
    SCOPED_TRACE(hovered.name);
    ASSERT_TRUE(hovered.widget != nullptr && hovered.widget->isVisible());
    QToolTip::hideText();
    QTest::mouseMove(hovered.widget, QPoint(4, 4));
    QLabel* tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (tip = shown_tip()) != nullptr && tip->text() == hovered.tip; }, 5000));
    QTest::qWait(100);
    const QImage image = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    // The background is the colour at the middle of the tip's top edge, inside its border.
    const QColor background = image.pixelColor(image.width() / 2, 2);
    EXPECT_NE(background, QColor(gui::status_dot_color(QStringLiteral("done"))));
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (std::abs(qGray(image.pixel(x, y)) - qGray(background.rgb())) > 100) ++ink;
      }
    }
    EXPECT_GT(ink, 40) << "tip " << image.width() << "x" << image.height();
    if (const QString dir = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR"); !dir.isEmpty()) {
      image.save(QDir(dir).filePath(QStringLiteral("row-tooltip-%1.png").arg(hovered.name)));
    }
  }
}

// After a batch whose SSN stands on 150 pages, the report at its opening size shows the texts
// whole: the text column has room for them, the long page list is elided with the whole list
// in its tooltip, and the divider between the columns can be dragged.
TEST_F(DeskTest, TheReportCanBeReadAtItsOpeningSizeAfterALargeBatch) {
  testsupport_gui::FakeDialogs dialogs;
  testsupport::PdfBuilder statement;
  for (int i = 0; i < 150; ++i) {
    statement.add_text(statement.add_page(), 72, 700, QStringLiteral("Account holder SSN 123-45-6789, sheet %1").arg(i + 1));
  }
  QStringList files{statement.save(work_.filePath(QStringLiteral("yearly-account-statement-with-every-sheet.pdf")))};
  for (int i = 0; i < 3; ++i) {
    files << letter(QStringLiteral("letter-%1.pdf").arg(i), QStringLiteral("Write to jane.roe%1@example.com today").arg(i));
  }
  MainWindow& w = open_shown();
  w.add_files(files);
  ASSERT_TRUE(wait_scanned());
  QTemporaryDir out;
  redact_and_read_problems(out.path());
  w.view_report_btn()->click();
  auto* report = w.findChild<gui::RedactionReportDialog*>();
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(report));
  EXPECT_EQ(report->size(), QSize(800, 600));
  QTreeWidget* tree = report->tree();
  tree->expandAll();
  QTreeWidgetItem* ssn = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
    if ((*it)->text(0) == QLatin1String("***-**-6789") && (*it)->text(1).startsWith(QStringLiteral("pg 1, 2, 3"))) ssn = *it;
  }
  ASSERT_NE(ssn, nullptr);
  const int viewport = tree->viewport()->width();
  const int text_room = tree->columnWidth(0) - tree->visualItemRect(ssn).left();
  EXPECT_GE(text_room, tree->fontMetrics().horizontalAdvance(ssn->text(0))) << tree->columnWidth(0);
  EXPECT_GE(tree->columnWidth(0), viewport * 2 / 5);
  EXPECT_LE(tree->columnWidth(0), viewport * 7 / 10 + 1);
  EXPECT_TRUE(ssn->toolTip(1).contains(QStringLiteral(", 150"))) << ssn->toolTip(1).toStdString();

  QHeaderView* header = tree->header();
  const int before = tree->columnWidth(0);
  const int divider = header->sectionViewportPosition(1);
  const int y = header->height() / 2;
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(divider - 1, y));
  QTest::mouseMove(header->viewport(), QPoint(divider + 40, y));
  QTest::mouseMove(header->viewport(), QPoint(divider + 80, y));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(divider + 80, y));
  EXPECT_GE(tree->columnWidth(0), before + 60) << before;
  shot(report, QStringLiteral("report-opening-size"));
}

// A form whose SSN and EIN are split over rows of small fields ("457" "55" "5462"), beside a
// letter in which the same digits stand in other words. The form's values are detected whole
// as the person reads them, only whole values are carried to the letter, and the letter keeps
// every word that is not one of them.
TEST_F(DeskTest, AValueSplitOverFormFieldsIsDetectedAndCarriedWhole) {
  testsupport_gui::FakeDialogs dialogs;
  testsupport::PdfBuilder form;
  const int page = form.add_page();
  const auto row = [&](const QString& label, double y, const QStringList& parts) {
    form.add_text(page, 72, y + 26, label, 10);
    double x = 72;
    for (qsizetype i = 0; i < parts.size(); ++i) {
      testsupport::FieldOptions field;
      field.name = label.left(3) + QString::number(i);
      field.value = parts[i];
      const double width = 12.0 * double(parts[i].size()) + 8;
      field.rect = QRectF(x, y, width, 18);
      form.add_field(page, field);
      x += width + 10;
    }
  };
  row(QStringLiteral("Social security number"), 600, {QStringLiteral("457"), QStringLiteral("55"), QStringLiteral("5462")});
  row(QStringLiteral("Employer identification number"), 520, {QStringLiteral("12"), QStringLiteral("3456789")});
  const QString form_path = form.save(work_.filePath(QStringLiteral("w9.pdf")));
  testsupport::PdfBuilder other;
  const int other_page = other.add_page();
  other.add_text(other_page, 72, 700, QStringLiteral("Line 55 of page 3"));
  other.add_text(other_page, 72, 680, QStringLiteral("Room 457 and shelf 5462"));
  other.add_text(other_page, 72, 660, QStringLiteral("Social club meets on Friday"));
  const QString letter_path = other.save(work_.filePath(QStringLiteral("letter.pdf")));

  MainWindow& w = open_shown();
  w.add_files({form_path, letter_path});
  ASSERT_TRUE(wait_scanned());
  QStringList detected;
  for (const auto& [key, match] : w.global_detected_matches()) detected << match.text;
  EXPECT_TRUE(detected.contains(QStringLiteral("457-55-5462"))) << detected.join(u'|').toStdString();
  EXPECT_TRUE(detected.contains(QStringLiteral("12-3456789"))) << detected.join(u'|').toStdString();
  for (const char* fragment_text : {"457", "55", "5462", "12", "3456789"}) {
    const QString fragment = QString::fromLatin1(fragment_text);
    EXPECT_FALSE(detected.contains(fragment)) << fragment.toStdString();
    EXPECT_FALSE(w.current_redaction_targets().contains(fragment)) << fragment.toStdString();
  }

  QTemporaryDir out;
  redact_and_read_problems(out.path());
  const QString letter_text = pdftotext(out.filePath(QStringLiteral("letter_r.pdf")));
  for (const char* kept : {"Line 55 of page 3", "Room 457 and shelf 5462", "Social club meets on Friday"}) {
    EXPECT_TRUE(letter_text.contains(QString::fromLatin1(kept))) << letter_text.toStdString();
  }
  const QString form_out = out.filePath(QStringLiteral("w9_r.pdf"));
  EXPECT_TRUE(testsupport::planted_values_found(form_out, {QStringLiteral("5462"), QStringLiteral("3456789")}).isEmpty())
      << testsupport::planted_values_found(form_out, {QStringLiteral("5462"), QStringLiteral("3456789")})
             .join(u'\n')
             .toStdString();
  EXPECT_TRUE(pdftotext(form_out).contains(QStringLiteral("Social security number")));
}

// A letter whose date stands above the address block ("March 3, 2025", the name, "905 Clifton
// Avenue"), so that the address pattern takes the year with the address; a second letter of
// the same office with the same block under a date ending in a full stop, which its own
// detection does not take; a form whose labels stand over one another, read with Aggressive
// Detection, and a title pair before a name; a statement that prints the same labels and
// titles. Redact All in the global scope carries
// none of the finds that are no value of their own: the second letter keeps its date and the
// statement its labels, as pdftotext reads the outputs.
TEST_F(DeskTest, FindsThatAreNoValueOfTheirOwnAreNotCarriedToOtherFiles) {
  testsupport_gui::FakeDialogs dialogs;
  const auto write = [&](const QString& name, const QList<std::pair<double, QString>>& lines) {
    testsupport::PdfBuilder b;
    const int page = b.add_page();
    for (const auto& [y, line] : lines) b.add_text(page, 72, y, line, 11);
    return b.save(work_.filePath(name));
  };
  const QString first = write(QStringLiteral("first.pdf"), {{720, QStringLiteral("March 3, 2025")},
                                                            {684, QStringLiteral("EFRAIN DUFFIELD")},
                                                            {670, QStringLiteral("905 Clifton Avenue")},
                                                            {630, QStringLiteral("Dear Mr. Duffield, we write about your claim.")}});
  const QString second = write(QStringLiteral("second.pdf"), {{720, QStringLiteral("Issued on March 3, 2025.")},
                                                              {684, QStringLiteral("EFRAIN DUFFIELD")},
                                                              {670, QStringLiteral("905 Clifton Avenue")},
                                                              {630, QStringLiteral("Your hearing is set for the spring.")}});
  testsupport::PdfBuilder form;
  const int form_page = form.add_page();
  form.add_text(form_page, 72, 700, QStringLiteral("Last Name"), 10);
  form.add_text(form_page, 72, 686, QStringLiteral("Social Security Number"), 10);
  form.add_text(form_page, 72, 650, QStringLiteral("Prof. Dr. Ada Quillfeather signs for the board."), 10);
  const QString form_path = form.save(work_.filePath(QStringLiteral("form.pdf")));
  const QString statement = write(QStringLiteral("statement.pdf"),
                                  {{720, QStringLiteral("Social Security Number: on file")},
                                   {700, QStringLiteral("Last Name: as printed on the card")},
                                   {660, QStringLiteral("Titles such as prof. dr. are written out in full.")}});

  MainWindow& w = open_shown();
  w.right_tool_panel()->aggressive_toggle()->setChecked(true);
  w.add_files({first, second, form_path, statement});
  ASSERT_TRUE(wait_scanned());
  QStringList detected;
  for (const auto& [key, match] : w.global_detected_matches()) detected << match.text;
  QTemporaryDir out;
  redact_and_read_problems(out.path());
  const QString second_text = pdftotext(out.filePath(QStringLiteral("second_r.pdf")));
  EXPECT_TRUE(second_text.contains(QStringLiteral("Issued on March 3, 2025."))) << second_text.toStdString() << "\n"
                                                                              << detected.join(u'|').toStdString();
  EXPECT_FALSE(second_text.contains(QStringLiteral("905 Clifton Avenue"))) << second_text.toStdString();
  const QString statement_text = pdftotext(out.filePath(QStringLiteral("statement_r.pdf")));
  for (const char* kept : {"Social Security Number: on file", "Last Name: as printed on the card",
                           "Titles such as prof. dr. are written out in full."}) {
    EXPECT_TRUE(statement_text.contains(QString::fromLatin1(kept))) << statement_text.toStdString() << "\n"
                                                                    << detected.join(u'|').toStdString();
  }
}

// What Tesseract reads on page 1 of `pdf` drawn by pdftoppm: a reading from outside.
QString tesseract_reading(const QString& pdf, const QTemporaryDir& dir) {
  const QString prefix = dir.filePath(QStringLiteral("reading"));
  QProcess render;
  render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-gray"),
                                            QStringLiteral("-singlefile"), QStringLiteral("-png"), pdf, prefix});
  if (!testsupport::wait_for_end(render, std::chrono::milliseconds(60000))) return QStringLiteral("<pdftoppm did not finish>");
  QProcess read;
  read.start(QStringLiteral("tesseract"), {prefix + QStringLiteral(".png"), QStringLiteral("-")});
  if (!testsupport::wait_for_end(read, std::chrono::milliseconds(60000))) return QStringLiteral("<tesseract did not finish>");
  return QString::fromUtf8(read.readAllStandardOutput());
}

// A passport number detected in a letter is carried to a file where it is printed only in a
// photo of an identity card: the batch burns it out of the photo, so the output check has
// nothing to warn of, and the page's own text stays.
TEST_F(DeskTest, ACarriedTextPrintedInAPhotoIsRemovedFromIt) {
  testsupport_gui::FakeDialogs dialogs;
  // The photo of a card holding the number; the first number of a few that Tesseract reads
  // whole in it (it may read a letter and digits apart).
  QTemporaryDir reading;
  QString number, card_path;
  for (const char* candidate : {"X12345678", "C12345678", "K12345678", "M12345678", "E12345678"}) {
    number = QString::fromLatin1(candidate);
    QImage card = ocrtest::pdftoppm_gray(
        ocrtest::text_pdf(QStringLiteral("Holder ") + number + QStringLiteral(" Roe"), 20, 40, 28, 420, 80), 150);
    card = card.convertToFormat(QImage::Format_Grayscale8);
    QByteArray gray;
    for (int y = 0; y < card.height(); ++y) {
      gray.append(reinterpret_cast<const char*>(card.constScanLine(y)), card.width());
    }
    testsupport::PdfBuilder file;
    const int page = file.add_page();
    file.add_text(page, 72, 700, QStringLiteral("Identity card on file, copy below."));
    file.add_gray_image(page, QRectF(72, 420, 420, 80), card.width(), card.height(), gray);
    card_path = file.save(work_.filePath(QStringLiteral("card.pdf")));
    if (tesseract_reading(card_path, reading).contains(number)) break;
    card_path.clear();
  }
  ASSERT_FALSE(card_path.isEmpty()) << "no number of the photo is read whole";
  const QString letter_path = letter(QStringLiteral("letter.pdf"), QStringLiteral("Passport: ") + number);

  MainWindow& w = open_shown();
  w.add_files({letter_path, card_path});
  ASSERT_TRUE(wait_scanned());
  ASSERT_TRUE(w.current_redaction_targets().contains(number)) << w.current_redaction_targets().join(u'|').toStdString();
  QTemporaryDir out;
  redact_and_read_problems(out.path());
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
  const QString card_out = out.filePath(QStringLiteral("card_r.pdf"));
  const QString read = tesseract_reading(card_out, reading);
  EXPECT_FALSE(read.contains(number)) << read.toStdString();
  EXPECT_FALSE(read.contains(QStringLiteral("12345678"))) << read.toStdString();
  EXPECT_TRUE(pdftotext(card_out).contains(QStringLiteral("Identity card on file"))) << pdftotext(card_out).toStdString();
  EXPECT_FALSE(pdftotext(out.filePath(QStringLiteral("letter_r.pdf"))).contains(number));
}

// A text that runs over two lines (a saved list's entry, a detected address) is one chip on
// one line: it shows where the line breaks, is as tall as its neighbour holding the first
// line alone and reads differently from it, and its tooltip holds the whole text.
TEST_F(DeskTest, AChipForATextOverTwoLinesIsOneLineAndToldApart) {
  const QString clean = letter(QStringLiteral("clean.pdf"), QStringLiteral("The weather was mild all week."));
  MainWindow& w = open_shown();
  w.add_files({clean});
  const QString spanning = QStringLiteral("Jane Roe\n42 Elm Street");
  w.lists()->load_lists({QStringLiteral("Jane Roe"), spanning}, {});
  w.accumulate_global_detections({{QStringLiteral("address"), QStringLiteral("Address"), QStringLiteral("42 Elm Street")},
                                  {QStringLiteral("address"), QStringLiteral("Address"),
                                   QStringLiteral("42 Elm Street\nSpringfield")}},
                                 clean);
  // The label of the visible chip whose own tooltip ends with `text`.
  const auto chip_label = [&](const QString& text) -> QLabel* {
    QLabel* found = nullptr;
    (void)QTest::qWaitFor([&] {
      for (QWidget* chip : w.findChildren<QWidget*>(QStringLiteral("chip"))) {
        if (!chip->isVisible()) continue;
        for (QLabel* label : chip->findChildren<QLabel*>()) {
          if (label->toolTip() == text || label->toolTip() == QStringLiteral("Address: ") + text) found = label;
        }
      }
      return found != nullptr;
    }, 5000);
    return found;
  };
  const std::pair<QString, QString> neighbours[] = {{QStringLiteral("Jane Roe"), spanning},
                                                    {QStringLiteral("42 Elm Street"), QStringLiteral("42 Elm Street\nSpringfield")}};
  for (const auto& [first_line, both_lines] : neighbours) {
    SCOPED_TRACE(first_line.toStdString());
    QLabel* alone = chip_label(first_line);
    QLabel* both = chip_label(both_lines);
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(both, nullptr);
    EXPECT_FALSE(both->text().contains(u'\n')) << both->text().toStdString();
    EXPECT_TRUE(both->text().contains(QStringLiteral(" \u23CE "))) << both->text().toStdString();
    EXPECT_NE(both->text(), alone->text());
    EXPECT_EQ(both->sizeHint().height(), alone->sizeHint().height());
  }
}

// The preview's progress over a scanned file lists the pages it is recognising in page
// order, whichever page the person went to first.
TEST_F(DeskTest, RecognitionProgressListsPagesInOrder) {
  const QString scanned = scans(QStringLiteral("scans.pdf"), 6);
  const QString clean = letter(QStringLiteral("clean.pdf"), QStringLiteral("The weather was mild all week."));
  MainWindow& w = open_shown();
  QStringList said;
  QObject::connect(w.preview_panel(), &gui::PreviewPanel::ocr_status, &w, [&](const QString& text) {
    if (!text.isEmpty()) said << text;
  });
  w.add_files({clean, scanned});
  w.navigate_to_file(scanned);
  w.preview_panel()->go_to_page(5);
  w.preview_panel()->go_to_page(3);
  ASSERT_TRUE(wait_scanned(300000));
  ASSERT_FALSE(said.isEmpty());
  bool several = false;
  for (const QString& text : said) {
    static const QRegularExpression number(QStringLiteral("\\d+"));
    QList<int> pages;
    for (auto it = number.globalMatch(text); it.hasNext();) pages << it.next().captured().toInt();
    several = several || pages.size() > 1;
    EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end())) << text.toStdString();
  }
  EXPECT_TRUE(several) << said.join(u'|').toStdString();
}

// The check of a scanned file's output is a step of its own on the status bar: it names the
// output and counts its pages, and the busy bar shows how far it has come instead of sweeping.
// Its recognitions run side by side in the program's worker processes; the time it takes
// beside the redaction is printed.
TEST_F(DeskTest, TheCheckOfAnOutputNamesItsStepAndCountsItsPages) {
  testsupport_gui::FakeDialogs dialogs;
  use_per_document_scope();
  constexpr int PAGES = 6;
  const QString scanned = scans(QStringLiteral("scans.pdf"), PAGES);
  const ProgramWorkers workers;

  MainWindow& w = open_shown();
  w.add_files({scanned});
  ASSERT_TRUE(wait_scanned(300000));
  QStringList said;
  QStringList checks;    // the status right after each step of the check was shown
  QList<double> filled;  // the bar's share while a check was on show
  QElapsedTimer clock;
  qint64 redaction_began = -1, check_began = -1, check_ended = -1;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const QString now = status();
    if (now.startsWith(QStringLiteral("Checking ")) && w.ocr_progress()->fraction()) filled << *w.ocr_progress()->fraction();
    if (said.isEmpty() || said.last() != now) {
      said << now;
      if (redaction_began < 0 && now.startsWith(QStringLiteral("Redacting"))) redaction_began = clock.elapsed();
      if (check_began < 0 && now.startsWith(QStringLiteral("Checking "))) check_began = clock.elapsed();
      if (check_began >= 0 && check_ended < 0 && !now.startsWith(QStringLiteral("Checking "))) check_ended = clock.elapsed();
    }
  });
  clock.start();
  watch.start(2);
  QTemporaryDir out;
  redact_and_read_problems(out.path(), [&] {
    ASSERT_NE(w.worker(), nullptr);
    // Queued after the window's own handler of the same signal: what it has just shown,
    // however long the window's thread waited for its turn.
    QObject::connect(w.worker(), &gui::RedactionWorker::check_progress, &w, [&] { checks << status(); });
  });
  watch.stop();
  const QString dash = QStringLiteral("  \u2014  ");
  ASSERT_FALSE(checks.isEmpty()) << said.join(u'|').toStdString();
  for (const QString& text : checks) {
    EXPECT_TRUE(text.startsWith(QStringLiteral("Checking scans_r.pdf") + dash + QStringLiteral("page "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("/%1").arg(PAGES))) << text.toStdString();
  }
  EXPECT_EQ(checks.last(), QStringLiteral("Checking scans_r.pdf") + dash + QStringLiteral("page %1/%1").arg(PAGES));
  EXPECT_FALSE(filled.isEmpty()) << "the bar showed how far the check had come";
  EXPECT_TRUE(std::is_sorted(filled.begin(), filled.end()));
  EXPECT_FALSE(w.ocr_progress()->fraction().has_value()) << "an idle bar sweeps again when next busy";
  std::printf("Redaction of %d scanned pages: %lld ms; its check: %lld ms\n", PAGES,
              static_cast<long long>(check_began - redaction_began), static_cast<long long>(check_ended - check_began));
  EXPECT_FALSE(tesseract_reading(out.filePath(QStringLiteral("scans_r.pdf")), work_).contains(QStringLiteral("123-45-6789")));
}

// An output folder that exists but takes no file stops Redact All before it reads anything:
// the person is told why, no row leaves its state, nothing is left in the folder.
TEST_F(DeskTest, AnOutputFolderThatTakesNoFileStopsTheBatchAtOnce) {
  testsupport_gui::FakeDialogs dialogs;
  const QString with_ssn = letter(QStringLiteral("letter.pdf"), QStringLiteral("Client SSN 123-45-6789"));
  MainWindow& w = open_shown();
  w.add_files({with_ssn});
  ASSERT_TRUE(wait_scanned());
  const QString before = badge(with_ssn);
  // Root writes into any folder whose mode forbids it; /proc refuses a new file to anyone.
  QTemporaryDir locked;
  QString folder = locked.path();
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  if (QFile probe(QDir(folder).filePath(QStringLiteral("probe"))); probe.open(QIODevice::WriteOnly)) {
    probe.remove();
    folder = QStringLiteral("/proc");
  }
  redact_into(folder);
  EXPECT_FALSE(w.redaction_active());
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_TRUE(dialogs.messages.first().contains(QStringLiteral("cannot take the redacted files")))
      << dialogs.messages.first().toStdString();
  EXPECT_TRUE(status().contains(QStringLiteral("cannot take the redacted files"))) << status().toStdString();
  EXPECT_EQ(badge(with_ssn), before);
  EXPECT_TRUE(QDir(folder).entryList(QStringList{QStringLiteral(".sorvanix*")}, QDir::Files | QDir::Hidden).isEmpty());
  QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A batch's warning marks belong to its outputs: the next batch starts with none of them on
// its rows, and gives them back when the file is written again.
TEST_F(DeskTest, ABatchStartsWithoutThePreviousBatchsWarningMarks) {
  testsupport_gui::FakeDialogs dialogs;
  use_per_document_scope();  // no pass over every file first
  const QString long_file = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  testsupport::PdfBuilder attached;
  attached.add_text(attached.add_page(), 72, 700, QStringLiteral("See the notes attached."));
  attached.add_attachment(QStringLiteral("notes.txt"), QByteArray("Jane Roe"));
  const QString with_attachment = attached.save(work_.filePath(QStringLiteral("attached.pdf")));
  MainWindow& w = open_shown();
  w.add_files({with_attachment});
  QTemporaryDir out;
  redact_and_read_problems(out.path());
  ASSERT_TRUE(file_row(with_attachment)->warning_label()->isVisible());

  w.add_files({long_file});
  w.navigate_to_file(long_file);
  on_modal<gui::RedactionCompleteDialog>([](gui::RedactionCompleteDialog* dialog) { dialog->reject(); });
  redact_into(out.path());
  ASSERT_TRUE(w.redaction_active());
  EXPECT_FALSE(file_row(with_attachment)->warning_label()->isVisible());
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(file_row(with_attachment)->warning_label()->isVisible());
}

// Closing the window during a batch, and choosing to stop it, takes away the output folder
// the batch made while it is still empty; a folder that was there before stays.
TEST_F(DeskTest, ClosingDuringABatchRemovesTheEmptyFolderItMade) {
  testsupport_gui::AnsweringDialogs dialogs;
  use_per_document_scope();
  const QString long_file = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  QTemporaryDir out;
  for (const bool made : {true, false}) {
    SCOPED_TRACE(made ? "made by the batch" : "there before");
    const QString folder = out.filePath(made ? QStringLiteral("new/redacted") : QStringLiteral("kept"));
    if (!made) {
      ASSERT_TRUE(QDir().mkpath(folder));
    }
    MainWindow& w = open_shown();
    w.add_files({long_file});
    redact_into(folder);
    ASSERT_TRUE(w.redaction_active());
    ASSERT_TRUE(QFileInfo(folder).isDir());
    // Taken before the close: a batch that does not stop within the close's wait ends in the
    // background, and the window no longer names it.
    QPointer<gui::RedactionWorker> worker = w.worker();
    ASSERT_TRUE(worker);
    dialogs.answers = {QMessageBox::Close};  // "Stop and Close"
    ASSERT_TRUE(w.close());
    EXPECT_TRUE(testsupport::wait_until([&] { return !worker || !worker->isRunning(); }, std::chrono::milliseconds(60000)));
    EXPECT_EQ(QFileInfo::exists(folder), !made);
    window_.reset();
  }
}

// Closing while Redact All runs asks about the batch first, with the number of its files not
// written yet. "Keep Working" keeps the window and the batch; "Stop and Close" closes, leaves
// the files written so far whole and nothing else in the output folder (no reserved name, no
// temporary file), and the batch's report names each file it did not write.
TEST_F(DeskTest, ClosingDuringABatchAsksAboutTheFilesNotWrittenYet) {
  testsupport_gui::AnsweringDialogs dialogs;
  use_per_document_scope();
  QStringList files;
  for (int i = 0; i < 2; ++i) {
    files << letter(QStringLiteral("letter-%1.pdf").arg(i), QStringLiteral("Client SSN 123-45-678%1").arg(i));
  }
  files << testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  for (int i = 3; i < 5; ++i) {
    files << letter(QStringLiteral("letter-%1.pdf").arg(i), QStringLiteral("Client SSN 123-45-678%1").arg(i));
  }
  MainWindow& w = open_shown();
  w.add_files(files);
  ASSERT_TRUE(wait_scanned());
  QTemporaryDir out;
  redact_into(out.path());
  ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith(QStringLiteral("Redacting GeoTopo")); }, 120000))
      << status().toStdString();
  ASSERT_EQ(w.batch_stats().files, 2);
  QPointer<gui::RedactionWorker> worker = w.worker();
  ASSERT_TRUE(worker);

  dialogs.answers = {QMessageBox::Cancel};  // "Keep Working"
  EXPECT_FALSE(w.close());
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_EQ(dialogs.messages.first(),
            QStringLiteral("Redaction Running|Redact All is still running: 3 of 5 file(s) are not written yet.\n\n"
                           "Stop the batch and close the window? Those files are then not redacted; nothing "
                           "half-written is left in the output folder."));
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.redaction_active());
  const QString before = status();
  ASSERT_TRUE(QTest::qWaitFor([&] { return status() != before; }, 60000)) << "the batch went on";
  EXPECT_TRUE(worker && worker->isRunning());

  dialogs.answers = {QMessageBox::Close};  // "Stop and Close"
  const double slowdown = testsupport::machine_slowdown();
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(w.close());
  EXPECT_LT(clock.elapsed(), 5000 * slowdown) << "closing waits for no long step";
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !worker || worker->isFinished(); }, 60000));
  const QStringList left = QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
  EXPECT_EQ(left, (QStringList{"letter-0_r.pdf", "letter-1_r.pdf"}));
  for (const QString& name : left) {
    const QString text = pdftotext(out.filePath(name));
    EXPECT_TRUE(text.contains(QStringLiteral("Kind regards"))) << name.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("123-45-678"))) << name.toStdString();
  }
  EXPECT_EQ(w.redact_all()->reported_not_written(), files.mid(2));
}

// Redo, move and delete of a drawn rectangle are refused while Redact All runs, as drawing
// and undo are: the rectangles stay as the batch was given them.
TEST_F(DeskTest, RectangleRedoMoveAndDeleteAreRefusedDuringABatch) {
  testsupport_gui::FakeDialogs dialogs;
  use_per_document_scope();
  const QString shown = testsupport::corpus_path(QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
  const QString long_file = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  MainWindow& w = open_shown();
  w.add_files({shown, long_file});
  ASSERT_NE(w.preview_panel()->current_doc(), nullptr);
  w.on_rect_drawn(0, 60, 84, 300, 120);
  w.on_rect_drawn(0, 60, 200, 300, 240);
  w.undo();  // the second one can be redone
  const auto rects = [&] { return w.rect_redactions().value(shown).value(0); };
  ASSERT_EQ(rects().size(), 1);
  const pdf_backend::Rect first = rects().first();

  QTemporaryDir out;
  redact_into(out.path());
  ASSERT_TRUE(w.redaction_active());
  const QString refused = QStringLiteral("Rectangles cannot be changed while Redact All runs.");
  w.redo();
  EXPECT_EQ(rects().size(), 1);
  EXPECT_EQ(status(), refused);
  w.clear_status();
  w.on_rect_moved(0, 0, 10, 10, 50, 50);
  EXPECT_EQ(rects().first(), first);
  EXPECT_EQ(status(), refused);
  w.clear_status();
  w.on_rect_deleted(0, 0);
  EXPECT_EQ(rects().size(), 1);
  EXPECT_EQ(status(), refused);

  w.redact_btn()->click();
  ASSERT_TRUE(wait_idle());
  w.redo();
  EXPECT_EQ(rects().size(), 2);
}

// A batch in which every file fails writes nothing and says so, in place of a completion.
TEST_F(DeskTest, ABatchInWhichEveryFileFailsSaysNothingWasWritten) {
  testsupport_gui::FakeDialogs dialogs;
  const QString damaged = ocrtest::write_file(work_, QStringLiteral("damaged.pdf"), "%PDF-1.7\nthis is no PDF at all\n");
  const QString text = ocrtest::write_file(work_, QStringLiteral("notes.pdf"), "Just a few notes, no PDF.\n");
  MainWindow& w = open_shown();
  w.add_files({damaged, text});
  ASSERT_TRUE(wait_scanned());
  bool completion = false;
  on_modal<gui::RedactionCompleteDialog>([&](gui::RedactionCompleteDialog* dialog) {
    completion = true;
    dialog->reject();
  });
  QTemporaryDir out;
  redact_into(out.path());
  ASSERT_TRUE(wait_idle());
  QTest::qWait(300);
  EXPECT_FALSE(completion);
  ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join(u'\n').toStdString();
  const QString said = dialogs.messages.first();
  EXPECT_TRUE(said.contains(QStringLiteral("No redacted file was written."))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("\u2022 damaged.pdf \u2014 "))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("\u2022 notes.pdf \u2014 "))) << said.toStdString();
  EXPECT_TRUE(QDir(out.path()).isEmpty());
}

}  // namespace

namespace {

// With SORVANIX_SCREENSHOT_DIR set (scripts/desk_screenshots.sh runs it on a real display):
// a desk of more than forty files of every kind, two Redact All batches, and pictures of the
// rows, the completion dialogs, the report at its opening size and a row's tooltip.
TEST_F(DeskTest, ScreenshotsOfABusyDesk) {
  const QString dir = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "SORVANIX_SCREENSHOT_DIR not set";
  testsupport_gui::FakeDialogs dialogs;
  const auto save = [&](const QImage& image, const QString& name) { image.save(QDir(dir).filePath(name + ".png")); };
  const auto screen = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };

  QStringList files;
  const QStringList people{"Jane Roe", "John Smith", "Maria Garcia", "David Lee", "Linda Park", "Omar Haddad"};
  for (int i = 0; i < 30; ++i) {
    testsupport::PdfBuilder b;
    const int page = b.add_page();
    const QString ssn = QStringLiteral("%1-%2-%3").arg(401 + i).arg(10 + i).arg(6000 + 37 * i);
    b.add_text(page, 72, 720, QStringLiteral("Dear %1,").arg(people[i % people.size()]));
    b.add_text(page, 72, 690, QStringLiteral("Your Social Security number %1 is on file.").arg(ssn));
    b.add_text(page, 72, 670, QStringLiteral("Write to client%1@example.com or call (555) 201-%2.").arg(i).arg(4400 + i));
    b.add_text(page, 72, 650, QStringLiteral("Passport: C%1").arg(10000000 + 7919 * i));
    b.add_text(page, 72, 630, QStringLiteral("We will reply within ten working days."));
    if (i % 10 == 3) b.add_outline({{QStringLiteral("SSN %1 on file").arg(ssn), 0}});
    if (i % 10 == 7) b.add_attachment(QStringLiteral("notes-%1.txt").arg(i), QByteArray("call back"));
    files << b.save(work_.filePath(QStringLiteral("letter-%1.pdf").arg(i, 2, 10, QLatin1Char('0'))));
  }
  for (QDirIterator it(testsupport::corpus_path(QString()), {QStringLiteral("*.pdf")}, QDir::Files,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    files << it.next();
  }
  files << ocrtest::write_file(work_, QStringLiteral("damaged.pdf"), "%PDF-1.7\nthis is no PDF at all\n");
  files << ocrtest::write_file(work_, QStringLiteral("notes.pdf"), "Meeting notes, nothing more.\n");
  ASSERT_GE(files.size(), 40);

  const ProgramWorkers workers;

  MainWindow& w = open_shown();
  gui::apply_theme(qApp, &w);
  w.add_files(files);
  ASSERT_TRUE(wait_scanned(900000));
  save(w.grab().toImage(), QStringLiteral("desk-rows-scanned"));
  const QString damaged = files.at(files.size() - 2);
  w.file_list()->scrollToItem(row(damaged));
  QTest::qWait(300);
  save(w.grab().toImage(), QStringLiteral("desk-rows-scanned-end"));

  // A row's reason, hovered: the damaged file's dot.
  QToolTip::hideText();
  QTest::mouseMove(dot(damaged), QPoint(4, 4));
  QTest::qWait(1500);
  save(screen(), QStringLiteral("row-tooltip-screen"));
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible()) save(widget->grab().toImage(), QStringLiteral("row-tooltip"));
  }

  const auto batch = [&](const QString& folder, const QString& name) {
    bool shown = false;
    on_modal<gui::RedactionCompleteDialog>([&](gui::RedactionCompleteDialog* dialog) {
      QTest::qWait(500);
      save(dialog->grab().toImage(), name);
      save(screen(), name + QStringLiteral("-screen"));
      shown = true;
      dialog->reject();
    });
    const qsizetype said_before = dialogs.messages.size();
    redact_into(folder);
    EXPECT_TRUE(wait_idle(1800000));
    // A batch whose outputs still hold a value, or that wrote nothing, ends in a message box
    // in the dialog's place: that is what a person would read, so it is kept with the pictures.
    (void)testsupport::wait_until([&] { return shown || dialogs.messages.size() > said_before; }, std::chrono::milliseconds(10000));
    const QStringList said = dialogs.messages.mid(said_before);
    for (qsizetype i = 0; i < said.size(); ++i) {
      const qsizetype bar = said[i].indexOf(u'|');
      const auto [text, details] = gui::split_long_message(said[i].mid(bar + 1));
      QMessageBox box(QMessageBox::Warning, said[i].left(bar), text, QMessageBox::Ok, &w);
      box.setTextFormat(Qt::PlainText);
      box.setDetailedText(details);
      box.show();
      QTest::qWait(300);
      save(box.grab().toImage(), name + QStringLiteral("-message-%1").arg(i + 1));
    }
    EXPECT_TRUE(shown || !said.isEmpty());
    // A watcher whose dialog never came (the batch ended in a message box) would otherwise
    // take the next batch's dialog as well.
    testsupport_gui::stop_modal_watchers();
  };
  QTemporaryDir out;
  batch(out.filePath(QStringLiteral("first")), QStringLiteral("completion-first"));
  save(w.grab().toImage(), QStringLiteral("desk-rows-first-batch"));
  w.file_list()->scrollToItem(row(damaged));
  QTest::qWait(300);
  save(w.grab().toImage(), QStringLiteral("desk-rows-first-batch-end"));
  w.view_report_btn()->click();
  auto* report = w.findChild<gui::RedactionReportDialog*>();
  ASSERT_NE(report, nullptr);
  QTest::qWait(800);
  save(report->grab().toImage(), QStringLiteral("report-opening-size"));
  report->close();

  // The letters whose outline keeps their SSN are taken off the desk, as a person would
  // after that warning; the next batch ends in the completion dialog.
  for (const QString& file : files) {
    if (file.endsWith(QStringLiteral("3.pdf")) && file.contains(QStringLiteral("/letter-"))) w.remove_file(file);
  }
  testsupport::PdfBuilder late;
  late.add_text(late.add_page(), 72, 700, QStringLiteral("Late letter for Jane Roe, SSN 401-10-6000."));
  w.add_files({late.save(work_.filePath(QStringLiteral("late-letter.pdf")))});
  ASSERT_TRUE(wait_scanned(900000));
  batch(out.filePath(QStringLiteral("second")), QStringLiteral("completion-second"));
  save(w.grab().toImage(), QStringLiteral("desk-rows-second-batch"));
  EXPECT_FALSE(pdftotext(out.filePath(QStringLiteral("second/letter-00_r.pdf"))).contains(QStringLiteral("401-10-6000")));
}

}  // namespace

namespace {

// With SORVANIX_SCREENSHOT_DIR set (scripts/desk_screenshots.sh): the status bar while an
// output is checked, and the question a person meets when closing during Redact All, answered
// "Stop and Close" on the real message box.
TEST_F(DeskTest, ScreenshotsOfClosingDuringABatch) {
  const QString dir = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "SORVANIX_SCREENSHOT_DIR not set";
  const auto save = [&](const QImage& image, const QString& name) { image.save(QDir(dir).filePath(name + ".png")); };
  const auto screen = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
  use_per_document_scope();
  const ProgramWorkers workers;

  QStringList files{scans(QStringLiteral("scans.pdf"), 12)};
  for (int i = 0; i < 2; ++i) {
    files << letter(QStringLiteral("letter-%1.pdf").arg(i), QStringLiteral("Client SSN 123-45-678%1").arg(i));
  }
  files << testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  MainWindow& w = open_shown();
  gui::apply_theme(qApp, &w);
  w.add_files(files);
  ASSERT_TRUE(wait_scanned(300000));
  QTemporaryDir out;
  redact_into(out.path());
  // The window at the first page the check has read.
  bool checking_shown = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (checking_shown || !status().startsWith(QStringLiteral("Checking scans_r.pdf")) || status().endsWith(QStringLiteral(" 0/12"))) {
      return;
    }
    checking_shown = true;
    save(w.grab().toImage(), QStringLiteral("batch-checking"));
  });
  watch.start(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return checking_shown; }, 600000));
  watch.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith(QStringLiteral("Redacting GeoTopo")); }, 600000));
  bool answered = false;
  on_modal<QMessageBox>([&](QMessageBox* box) {
    QTest::qWait(500);
    save(box->grab().toImage(), QStringLiteral("close-during-batch-question"));
    save(screen(), QStringLiteral("close-during-batch-question-screen"));
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QStringLiteral("&Stop and Close")) {
        answered = true;
        button->click();
      }
    }
  });
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(answered);
  QTest::qWait(500);
  save(screen(), QStringLiteral("close-during-batch-after"));
  EXPECT_EQ(w.redact_all()->reported_not_written(), files.mid(3));
}

}  // namespace
