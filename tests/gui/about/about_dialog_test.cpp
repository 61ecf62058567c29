/*
 * Drives the About dialog with real clicks and key presses while a local HTTPS server plays the
 * update feed and the download host. Checks and downloads run on a background worker, so a test
 * clicks, waits for the status line to show the outcome, and then waits for the worker to end
 * before it looks at the buttons or clicks again. Both waits are needed, because the text may be
 * there before the worker has finished. In the install test a recorder takes the place of the
 * system's installer launcher, so no script is started.
 */
#include "gui/about/about_dialog.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/support/https_server.h"
#include "gui/support/theme_mode.h"
#include "support/processes.h"

namespace {

using testsupport_gui::HttpsServer;
using namespace gui;

// Finds a button by its exact visible text and gives null when there is none. A changed caption
// therefore breaks the lookup, and callers that click the result directly depend on the caption
// being right.
QPushButton* button(QWidget& dialog, const QString& text) {
  for (auto* b : dialog.findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// The status line: the last label of the dialog (name, description, copyright, status).
QLabel* status_label(QWidget& dialog) { return dialog.findChildren<QLabel*>().last(); }

// Runs the event loop until the status line reads `text` or starts with it.
bool wait_for_status(QWidget& dialog, const QString& text, int timeout_ms = 10000) {
  // Matching only the start lets a test leave off the changing tail of a network error. An empty
  // text would match at once.
  return testsupport::wait_until([&] { return status_label(dialog)->text().startsWith(text); },
                                 std::chrono::milliseconds(timeout_ms));
}

// No worker counts as idle. The worker can report that it is finished before the dialog has
// handled that news, so pending events are delivered afterwards, which lets the dialog update its
// buttons. The worker is asked for anew each time and never kept in a variable, since the dialog
// may drop it meanwhile.
bool wait_until_idle(AboutDialog& dialog) {
  testsupport::wait_until([&] { return !dialog.worker() || dialog.worker()->isFinished(); }, std::chrono::milliseconds(10000));
  QCoreApplication::processEvents();
  return !dialog.worker() || dialog.worker()->isFinished();
}

class AboutDialogTest : public testsupport_gui::UpdaterServerTest {
 protected:
  // The answer stays in place until it is replaced, so one call can serve several checks.
  void feed(const QByteArray& body, int status = 200) { server.set(QStringLiteral("/latest/appcast.json"), HttpsServer::Response(status, body)); }
};

TEST_F(AboutDialogTest, CheckResultsAndFailures) {
  AboutDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "About Sorvanix");
  dialog.show();
  QPushButton* check = button(dialog, QStringLiteral("Check for Updates"));
  QPushButton* install = button(dialog, QStringLiteral("Install Update"));
  ASSERT_TRUE(check && install);
  EXPECT_TRUE(install->isHidden());

  feed(R"({"version":"0.2.0"})");
  QTest::mouseClick(check, Qt::LeftButton);
  // Looked at before any events are processed: the click itself must disable the button, or a
  // second click could start a second check.
  EXPECT_FALSE(check->isEnabled());
  ASSERT_TRUE(wait_for_status(dialog, QStringLiteral("Version 0.2.0 is available. You have v0.1.0.")));
  ASSERT_TRUE(wait_until_idle(dialog));
  EXPECT_FALSE(install->isHidden());
  EXPECT_TRUE(check->isEnabled());

  // These run after an offer was shown, so the first case also proves that the install button is
  // hidden again. 0.1 equals the installed 0.1.0, because missing parts count as zero, and the
  // message names the installed version, not the feed's spelling.
  const std::pair<QByteArray, QString> cases[] = {
      {R"({"version":"0.1"})", QStringLiteral("You are up to date on v0.1.0.")},
      {"[1]", QStringLiteral("Update manifest must be a JSON object.")},
      {"", QStringLiteral("Update manifest is not valid JSON.")},
  };
  // Each expected text differs from the one before it, so a leftover status cannot satisfy the
  // wait.
  for (const auto& [body, text] : cases) {
    feed(body);
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_TRUE(wait_for_status(dialog, text)) << text.toStdString();
    ASSERT_TRUE(wait_until_idle(dialog));
    EXPECT_TRUE(install->isHidden());
  }
  feed("nope", 404);
  QTest::mouseClick(check, Qt::LeftButton);
  EXPECT_TRUE(wait_for_status(dialog, QStringLiteral("Could not check for updates: ")));
  ASSERT_TRUE(wait_until_idle(dialog));
}

TEST_F(AboutDialogTest, StalledFeedKeepsTheDialogOpen) {
  // The server gives no useful answer here, so the check has to end by itself, as a failure,
  // within the ten seconds that wait_for_status allows.
  HttpsServer::Response stalled;
  stalled.stall = true;
  server.set(QStringLiteral("/latest/appcast.json"), stalled);
  AboutDialog dialog;
  dialog.show();
  QTest::mouseClick(button(dialog, QStringLiteral("Check for Updates")), Qt::LeftButton);
  // Escape and close() reach a QDialog by different routes, reject and the close event, and both
  // must be refused while the check runs.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(button(dialog, QStringLiteral("Close"))->isEnabled());
  EXPECT_TRUE(wait_for_status(dialog, QStringLiteral("Could not check for updates: ")));
  ASSERT_TRUE(wait_until_idle(dialog));
  // The same key works again once the worker is done, so the refusal lasts only as long as the
  // check.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(AboutDialogTest, ProgressTexts) {
  AboutDialog dialog;
  // The worker is never started; it only lends its signal, so no download takes place.
  UpdateWorker worker(QStringLiteral("none"), QStringLiteral("0.1.0"));
  // The dialog's progress slot, reached as the worker's signal reaches it.
  QObject::connect(&worker, &UpdateWorker::progress, &dialog, [&](qint64 done, std::optional<qint64> total) {
    // Everything lives in one thread, so both the signal and this call by name run directly, and
    // the label is already updated when emit returns.
    QMetaObject::invokeMethod(&dialog, "on_update_progress", Q_ARG(qint64, done), Q_ARG(std::optional<qint64>, total));
  });
  // Percentages are rounded down and capped: 999 of 1000 is 99.9 and shows 99, while 5000 of 1000
  // shows 100. Without a total the size is shown in units of 1048576 bytes, so 1572864 becomes
  // 1.5. A total of 0 counts as unknown, which also avoids dividing by it.
  const std::tuple<qint64, std::optional<qint64>, QString> cases[] = {
      {999, 1000, QStringLiteral("Downloading update... 99%")},
      {5000, 1000, QStringLiteral("Downloading update... 100%")},
      {1572864, std::nullopt, QStringLiteral("Downloading update... 1.5 MB")},
      {10, 0, QStringLiteral("Downloading update... 0.0 MB")},
  };
  for (const auto& [done, total, text] : cases) {
    emit worker.progress(done, total);
    EXPECT_EQ(status_label(dialog)->text(), text);
  }
}

TEST_F(AboutDialogTest, InstallDownloadsStartsAndQuits) {
  const QByteArray body(3 * 1024 * 1024, 'd');
  const QByteArray sha = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
  server.set(QStringLiteral("/latest/Sorvanix.dmg"), HttpsServer::Response::ok(body));
  // The entry has a checksum but no url, so the download goes to the default macOS address, which
  // the server answers under the path set above.
  feed(R"({"version":"0.2.0","platforms":{"macos":{"sha256":")" + sha + R"("}}})");
  struct Recorder : InstallerLauncher {
    QString script;
    void start_windows_installer(const QStringList&) override {}
    void start_shell_script(const QString& path) override { script = path; }
  };
  auto launcher = std::make_shared<Recorder>();
  // The test keeps its own reference so that it can read the recorded path after the update.
  set_installer_launcher(launcher);

  AboutDialog dialog;
  dialog.show();
  QTest::mouseClick(button(dialog, QStringLiteral("Check for Updates")), Qt::LeftButton);
  ASSERT_TRUE(wait_for_status(dialog, QStringLiteral("Version 0.2.0 is available.")));
  ASSERT_TRUE(wait_until_idle(dialog));

  // The information box is answered as soon as it shows; the application quits 500 ms later.
  QElapsedTimer dismissed;
  QTimer poll;
  QString box_text;
  // The message box runs a loop of its own until it is answered, so it has to be closed from a
  // timer that fires inside that loop. The clock starts just before accept, to measure the delay
  // up to the quit.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box_text = box->windowTitle() + "|" + box->text();
      dismissed.start();
      box->accept();
    }
  });
  poll.start(20);
  // Ends a run that hangs after 20 seconds. The code 99 keeps that apart from the dialog's own
  // quit, which gives 0.
  QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
  QTest::mouseClick(button(dialog, QStringLiteral("Install Update")), Qt::LeftButton);
  const int code = QCoreApplication::exec();
  EXPECT_EQ(code, 0) << "the quit came from the dialog";
  // A little under the 500 ms delay, to leave room for timer inaccuracy.
  EXPECT_GE(dismissed.elapsed(), 450);
  EXPECT_EQ(box_text, "Update Started|The update installer has been launched. Sorvanix will close so the app can be replaced.");
  EXPECT_EQ(status_label(dialog)->text(), "Update installer launched. Sorvanix will close.");
  ASSERT_FALSE(launcher->script.isEmpty());
  EXPECT_TRUE(QFileInfo::exists(launcher->script));
  // After a successful start the folder stays, because the installer still needs what is in it, so
  // the test clears it away.
  QDir(QFileInfo(launcher->script).absolutePath()).removeRecursively();
  wait_until_idle(dialog);
}

// Pictures of the dialog idle, offering a release and downloading, in light and dark mode,
// for a person to look at; written only when SORVANIX_SCREENSHOT_DIR names a folder.
TEST_F(AboutDialogTest, Screenshots) {
  const QString folder = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "SORVANIX_SCREENSHOT_DIR is not set";
  feed(R"({"version":"0.2.0"})");
  for (const bool dark : {false, true}) {
    // Set before the dialog is built, so that it is created in the mode being pictured.
    testsupport_gui::use_dark_mode(dark);
    const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
    AboutDialog dialog;
    dialog.show();
    QCoreApplication::processEvents();
    dialog.grab().save(folder + "/about-idle-" + mode + ".png");
    QTest::mouseClick(button(dialog, QStringLiteral("Check for Updates")), Qt::LeftButton);
    ASSERT_TRUE(wait_for_status(dialog, QStringLiteral("Version 0.2.0 is available.")));
    ASSERT_TRUE(wait_until_idle(dialog));
    dialog.grab().save(folder + "/about-offer-" + mode + ".png");
    // No download runs here. The progress slot is called by hand, 1300000 of 3000000 giving 43%,
    // and the buttons are disabled to match the look of a running download.
    QMetaObject::invokeMethod(&dialog, "on_update_progress", Q_ARG(qint64, 1300000), Q_ARG(std::optional<qint64>, 3000000));
    button(dialog, QStringLiteral("Check for Updates"))->setEnabled(false);
    button(dialog, QStringLiteral("Install Update"))->setEnabled(false);
    button(dialog, QStringLiteral("Close"))->setEnabled(false);
    dialog.grab().save(folder + "/about-downloading-" + mode + ".png");
  }
  testsupport_gui::use_dark_mode(false);
}

}  // namespace
