#pragma once

#include "support/processes.h"

#include <QApplication>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QLineEdit>
#include <QTreeWidgetItem>
#include <QStyle>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "gui/support/fake_dialogs.h"
#include "gui/batch/export_preview_dialog.h"
#include "gui/detection/background_detection.h"
#include "gui/files/file_row.h"
#include "gui/files/left_sidebar.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/window/main_window.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/support/temp_home.h"

// What the main window's tests share: a temporary home, the built program as the detection
// helper, the window itself, and ways to answer its modal dialogs.
namespace testsupport_gui {

// The watchers on_modal starts; a test's watchers that saw no dialog end with the test, so
// none of them reaches into a later test's objects.
inline QObject& modal_watchers() {
  static QObject* const watchers = new QObject;
  return *watchers;
}
inline void stop_modal_watchers() {
  qDeleteAll(modal_watchers().findChildren<QTimer*>(Qt::FindDirectChildrenOnly));
}

// Runs `act` on the first modal dialog of type T once it is shown.
template <typename T>
void on_modal(std::function<void(T*)> act) {
  auto* timer = new QTimer(&modal_watchers());
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start();
}

// The palette screenshots are taken in: the style's own, or a dark one.
inline QPalette screenshot_palette(bool dark) {
  QPalette palette = QApplication::style()->standardPalette();
  if (!dark) return palette;
  const QColor window(0x1e, 0x1e, 0x1e), base(0x26, 0x26, 0x26), text(0xe8, 0xe8, 0xe8);
  for (auto role : {QPalette::Window, QPalette::AlternateBase}) palette.setColor(role, window);
  for (auto role : {QPalette::Base, QPalette::Button, QPalette::ToolTipBase}) palette.setColor(role, base);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
    palette.setColor(role, text);
  }
  return palette;
}

// Shows the window at a usual size, as a person sees it. The review column builds the chips
// in view, so a test that looks at chips shows the window first.
inline void show_window(QWidget& window) {
  window.resize(1400, 900);
  window.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// The text pdftotext reads from `pdf`, as a person copying it would get it.
inline QString pdftotext(const QString& pdf) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  if (!testsupport::wait_for_end(p, std::chrono::minutes(1))) return QStringLiteral("<pdftotext did not finish>");
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Waits until the window's searches across files have read everything they were asked to.
inline bool wait_for_search(const gui::MainWindow& window, int ms = 60000) {
  return testsupport::wait_until([&] { return !window.search_running(); }, std::chrono::milliseconds(ms));
}

// Message boxes answered from a queue (the fallback once it runs dry).
class AnsweringDialogs : public FakeDialogs {
 public:
  std::deque<QMessageBox::StandardButton> answers;
  QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton fallback) override {
    FakeDialogs::message(parent, icon, title, text, buttons, fallback);
    if (answers.empty()) return fallback;
    const auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A temporary home and the built program as the window's detection helper; the window made
// by a test goes before the home does, taking its helper and worker with it.
class MainWindowFixture : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    previous_helper_ = gui::OCRSubprocess::helper_program();
    gui::OCRSubprocess::set_helper_program(gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {"--ocr-helper"}});
  }
  void TearDown() override {
    stop_modal_watchers();
    window_.reset();
    gui::OCRSubprocess::set_helper_program(previous_helper_);
    TempHomeTest::TearDown();
  }

  QString status() const { return window_->msg_label()->text(); }

  QTreeWidgetItem* row(const QString& path) const { return window_->left_sidebar()->item_for_path(path); }
  gui::StatusDot* dot(const QString& path) const {
    QWidget* cell = window_->file_list()->itemWidget(row(path), 1);
    return cell != nullptr ? cell->findChild<gui::StatusDot*>() : nullptr;
  }
  QString badge(const QString& path) const {
    const gui::StatusDot* d = dot(path);
    return d != nullptr ? d->toolTip() : QString();
  }
  gui::FileRow* file_row(const QString& path) const {
    return qobject_cast<gui::FileRow*>(window_->file_list()->itemWidget(row(path), 0));
  }
  bool wait_scanned(int ms = 120000) const {
    return testsupport::wait_until([this] { return window_->bg_detect()->is_idle(); }, std::chrono::milliseconds(ms));
  }
  bool wait_idle(int ms = 180000) const {
    return testsupport::wait_until([this] { return !window_->redaction_active(); }, std::chrono::milliseconds(ms));
  }
  void redact_into(const QString& folder) {
    on_modal<gui::ExportPreviewDialog>([folder](gui::ExportPreviewDialog* dialog) {
      dialog->dir_edit()->setText(folder);
      dialog->suffix_edit()->setText(QStringLiteral("_r"));
      dialog->export_button()->click();
    });
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);
  }

  // The window made, shown at 1400 x 900 and active, as a person starts it.
  gui::MainWindow& open_shown() {
    window_ = std::make_unique<gui::MainWindow>();
    window_->resize(1400, 900);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }

  std::unique_ptr<gui::MainWindow> window_;
  std::optional<gui::HelperProgram> previous_helper_;
};

}  // namespace testsupport_gui
