// Pictures of the settings dialog, the completion dialog, the report and the sidebar in the
// light and the dark theme, for a person to look at. Runs only when SORVANIX_SCREENSHOT_DIR
// names a folder, on a real display with a window manager (for example Xvfb with openbox
// and QT_QPA_PLATFORM=xcb); every other run skips it.

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QFile>
#include <QPalette>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "gui/support/fake_dialogs.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/batch/completion_dialog.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/files/left_sidebar.h"
#include "gui/widgets/native_dialog.h"
#include "gui/batch/results_panel.h"
#include "gui/settings/settings_dialog.h"
#include "gui/style/theme.h"

namespace {

using redactor::AuditResult;
using redactor::RedactionMatch;

// The key stays empty for entries such as _rect and _custom, which belong to no detected type.
RedactionMatch match(const QString& label, const QString& text, int page, const QString& type_key = {}) {
  RedactionMatch m;
  m.label = label;
  m.matched_text = text;
  m.page = page;
  m.type_key = type_key;
  return m;
}

// Two results that together cover the cases to look at: a value repeated on two pages, a
// rectangle, a custom text, a warning and a verification failure.
QList<AuditResult> sample_results() {
  AuditResult a;
  a.input_file = QStringLiteral("/cases/intake/client-letter.pdf");
  a.output_file = QStringLiteral("/cases/out/client-letter_redacted.pdf");
  a.matches = {match("SSN", "123-45-6789", 0, "ssn"), match("SSN", "123-45-6789", 2, "ssn"),
               match("Phone", "(555) 123-4567", 2, "phone"), match("Email", "jane.doe@example.com", 1, "email"),
               match("_rect", "[rectangle]", 1)};
  // Derived from the list, so the totals cannot drift from the rows: 5 here and 4 for the second
  // result.
  a.total_redactions = static_cast<int>(a.matches.size());
  a.warnings = {QStringLiteral("Embedded file attachment 'notes.txt' is carried over unmodified \u2014 attachments are "
                               "not redacted.")};
  AuditResult b;
  b.input_file = QStringLiteral("/cases/intake/tax-return.pdf");
  b.output_file = QStringLiteral("/cases/out/tax-return_redacted.pdf");
  b.matches = {match("Credit Card", "4111 1111 1111 1111", 0, "credit_card"), match("Name", "Jane Doe", 0, "name"),
               match("Name", "John Doe", 1, "name"), match("_custom", "Case 42-B", 3)};
  b.total_redactions = static_cast<int>(b.matches.size());
  b.verification_failures = {QStringLiteral("John Doe")};
  return {a, b};
}

void use_theme(bool dark) {
  // Starting from the style's standard palette, not the current one, is what lets the light pass
  // undo the colours of a dark one.
  QPalette palette = QApplication::style()->standardPalette();
  if (dark) {
    // The window colour has lightness 30, well below the 128 at which the theme turns dark.
    const QColor window(0x1e, 0x1e, 0x1e), base(0x26, 0x26, 0x26), text(0xe8, 0xe8, 0xe8);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, base);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
  }
  QApplication::setPalette(palette);
  // Comes after setPalette because the theme is worked out from the application's palette.
  gui::refresh_theme();
}

// The window as the screen shows it, frame included.
void shoot(QWidget& widget, const QString& name) {
  widget.move(40, 40);
  widget.show();
  // A failed ASSERT leaves only this helper; the test goes on with the next picture.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  // Runs the event loop a little longer, so that painting finishes and the window manager can put
  // its frame around the window.
  QTest::qWait(400);
  // Read after the wait, since the frame's size is unknown until the window manager has added it.
  const QRect frame = widget.frameGeometry();
  // Window id 0 stands for the whole screen, cut here to the frame. Whatever covers the window is
  // in the picture too, so the window being shot has to be on top.
  QPixmap picture = widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  // A window manager that has not placed the frame yet gives nothing to grab.
  if (picture.width() < widget.width()) picture = widget.grab();
  // The suffix also selects the image format, and save fails if the folder does not exist.
  const QString path = QDir(qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR")).filePath(name + QStringLiteral(".png"));
  ASSERT_TRUE(picture.save(path)) << path.toStdString();
}

TEST(PanelScreenshots, LightAndDark) {
  // Checked before anything else, so an ordinary run opens no window and leaves HOME alone.
  if (qEnvironmentVariableIsEmpty("SORVANIX_SCREENSHOT_DIR")) GTEST_SKIP() << "SORVANIX_SCREENSHOT_DIR not set";
  QTemporaryDir home;
  const QByteArray old_home = qgetenv("HOME");
  // Must be set before the first dialog is built, so that paths resolved through HOME end up in
  // the temporary folder.
  qputenv("HOME", home.path().toUtf8());
  testsupport_gui::FakeDialogs dialogs;
  const QString files = home.filePath(QStringLiteral("files"));
  QDir().mkpath(files);
  // The angle brackets in the fourth name show whether a file name is displayed as plain text or
  // taken for markup.
  const QStringList names{"client-letter.pdf", "tax-return.pdf", "scan-0042.pdf", "notes <draft>.pdf",
                          "lease.pdf", "passport copy.pdf", "bank statement.pdf"};
  for (int i = 0; i < names.size(); ++i) {
    QFile file(QDir(files).filePath(names[i]));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Gives the files different sizes without writing content: 180000 bytes for the first, 1260000
    // for the seventh. They are not real PDF documents.
    ASSERT_TRUE(file.resize(static_cast<qint64>(i + 1) * 180000));
  }

  for (const bool dark : {false, true}) {
    // Set before the widgets of this pass are created, so they are built with the right colours
    // from the start.
    use_theme(dark);
    const QString mode = dark ? QStringLiteral("-dark") : QStringLiteral("-light");

    gui::SettingsDialog settings;
    shoot(settings, QStringLiteral("settings") + mode);

    gui::RedactionCompleteDialog complete(sample_results(), {}, QStringLiteral("/cases/out"));
    // Opened by hand so that the picture shows the content of both sections.
    complete.sections()[0]->set_expanded(true);
    complete.sections()[1]->set_expanded(true);
    shoot(complete, QStringLiteral("completion") + mode);

    // A batch in which many files failed: the lists scroll inside the dialog.
    QList<gui::RedactionCompleteDialog::FileError> failed{
        {QStringLiteral("/cases/intake/locked.pdf"),
         QStringLiteral("locked.pdf is password-protected; Sorvanix cannot open it.")}};
    // The number is padded with zeros to four digits, from scan-0001 to scan-0040. With locked.pdf
    // that makes 41 failures.
    for (int i = 1; i <= 40; ++i) {
      failed.append({QStringLiteral("/cases/intake/scan-%1.pdf").arg(i, 4, 10, QChar(u'0')),
                     QStringLiteral("scan-%1.pdf is damaged: the part that says where its contents begin (its "
                                    "trailer) cannot be found; it was not redacted.")
                         .arg(i, 4, 10, QChar(u'0'))});
    }
    gui::RedactionCompleteDialog partial(sample_results(), failed, QStringLiteral("/cases/out"));
    shoot(partial, QStringLiteral("completion-failures") + mode);

    // The same list in a message box keeps its buttons on the screen.
    QStringList lines;
    for (const auto& [path, message] : failed) {
      lines << QStringLiteral("\u2022 ") + QFileInfo(path).fileName() + QStringLiteral(" \u2014 ") + message;
    }
    // Divides the message into the part the box shows at once and the part that goes behind its
    // details button, which keeps the box from growing with the number of lines.
    const auto [shown, details] =
        gui::split_long_message(QStringLiteral("No redacted file was written.\n\n") + lines.join(u'\n'));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Redaction Failed"), shown, QMessageBox::Ok);
    // Without this Qt guesses the format from the text, and a file name with angle brackets could
    // be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(details);
    shoot(box, QStringLiteral("failure-box") + mode);
    box.hide();

    gui::RedactionReportDialog report;
    // The figures match the data passed to populate: 2 results, 5 + 4 = 9 redactions and 1 failed
    // file.
    gui::BatchStats stats{2, 9, 1, QStringLiteral("/cases/out")};
    report.populate(sample_results(),
                    {{QStringLiteral("/cases/intake/locked.pdf"),
                      QStringLiteral("locked.pdf is password-protected; Sorvanix cannot open it.")}},
                    stats, {});
    // Collapsed rows would hide the individual matches from the picture.
    report.tree()->expandAll();
    shoot(report, QStringLiteral("report") + mode);

    gui::LeftSidebar empty;
    empty.resize(gui::LEFT_SIDEBAR_WIDTH, 420);
    shoot(empty, QStringLiteral("sidebar-empty") + mode);
    QMimeData drag;
    drag.setUrls({QUrl::fromLocalFile(QDir(files).filePath(names[0]))});
    // Sent straight to the widget, so no real mouse drag is needed. No leave or drop event
    // follows, and the sidebar therefore still shows its drop state when the picture is taken.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&empty, &enter);
    shoot(empty, QStringLiteral("sidebar-drop") + mode);

    gui::LeftSidebar sidebar;
    sidebar.resize(gui::LEFT_SIDEBAR_WIDTH, 520);
    // One status per file name. The loop indexes both lists with the same i, so a new name needs a
    // new status as well.
    const QStringList statuses{"pending", "scanning", "processing", "done", "detected", "redacted", "error"};
    for (int i = 0; i < names.size(); ++i) {
      const QString path = QDir(files).filePath(names[i]);
      sidebar.add_file(path);
      // Every third file gets a count above zero: 1, 13 and 25 for i = 0, 3 and 6, and zero for
      // the others. The last argument runs from 1 to 19 in steps of 3.
      sidebar.update_file_stats(path, i % 3 == 0 ? std::optional<int>(i * 4 + 1) : std::optional<int>(0), i * 3 + 1);
      // Relies on the tree keeping the order of the add_file calls, so that item i is the file
      // just added.
      sidebar.set_item_badge(sidebar.file_tree()->topLevelItem(i), QString(), statuses[i]);
    }
    // This is the file with angle brackets in its name, so one row shows both the odd name and a
    // warning.
    sidebar.set_file_warnings(QDir(files).filePath(names[3]), {QStringLiteral("The document holds JavaScript.")});
    // Selects the second row, to show a selected item next to unselected ones.
    sidebar.file_tree()->setCurrentItem(sidebar.file_tree()->topLevelItem(1));
    sidebar.refresh_styles();
    shoot(sidebar, QStringLiteral("sidebar") + mode);
  }
  // The palette belongs to the whole application, so tests that run later in this process would
  // otherwise start dark.
  use_theme(false);
  qputenv("HOME", old_home);
}

}  // namespace
