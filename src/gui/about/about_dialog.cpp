/*
 * Shows the program's name, version and legal links, and drives an update in two steps: a check,
 * then an install of what the check found. The slow work runs in an UpdateWorker thread, one at a
 * time, and its signals are queued to the dialog, so widgets are touched only on the window
 * thread. worker_ holds the current or last thread, and available_update_ carries the result of a
 * successful check to the install. Starting a step disables the buttons; the thread's finished
 * signal enables them again.
 */
#include "gui/about/about_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/style/constants.h"
#include "gui/style/theme.h"
#include "gui/widgets/native_dialog.h"
#include "textutil/text.h"

namespace gui {

// Has no QObject parent, so the dialog's unique_ptr is the sole owner and the destructor can let a
// running thread outlive the dialog.
UpdateWorker::UpdateWorker(QString action, QString current_version, std::optional<UpdateInfo> update)
    : QThread(nullptr), action_(std::move(action)), current_version_(std::move(current_version)), update_(std::move(update)) {}

// Runs in the thread that reports the download, so it only emits and leaves the label to the
// dialog's slot.
void UpdateWorker::on_progress(qint64 downloaded, std::optional<qint64> total) { emit progress(downloaded, total); }

void UpdateWorker::run() {
  // No exception may leave run(), as that would terminate the program; failures become the failed
  // signal, whose text the dialog shows as it is.
  try {
    if (action_ == QLatin1String("check")) {
      emit checked(check_for_update(current_version_));
      return;
    }
    if (action_ == QLatin1String("install") && update_) {
      const QString path =
          install_update(*update_, std::nullopt, [this](qint64 downloaded, std::optional<qint64> total) { on_progress(downloaded, total); });
      emit installed(path);
      return;
    }
    // Also reached by "install" without an update; the handler below turns it into a failed
    // signal.
    throw UpdateError("Unknown update action.");
  } catch (const std::exception& error) {
    emit failed(QString::fromStdString(error.what()));
  } catch (...) {
    emit failed(QStringLiteral("Unknown error."));
  }
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), meta_(load_metadata()) {
  setWindowTitle(QStringLiteral("About ") + meta_.name);
  setFixedWidth(380);
  build_ui();
}

AboutDialog::~AboutDialog() {
  // A worker still running (the parent window closing) finishes on its own and deletes itself;
  // its signals no longer reach this dialog.
  if (worker_ && worker_->isRunning()) {
    // Ownership leaves the unique_ptr first, because destroying a QThread that still runs ends the
    // program. A worker that has finished stays in worker_ and is destroyed with the dialog.
    UpdateWorker* running = worker_.release();
    running->disconnect(this);
    connect(running, &QThread::finished, running, &QObject::deleteLater);
  }
}

std::function<void()> AboutDialog::make_open_url(const QString& url) {
  // The lambda holds its own copy of the address, so it stays valid after the caller's string is
  // gone.
  return [url] { QDesktopServices::openUrl(QUrl(url)); };
}

void AboutDialog::build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->setContentsMargins(24, 24, 24, 24);

  auto* name = new QLabel(meta_.name + QStringLiteral("  v") + meta_.version, this);
  // Plain text keeps characters such as "<" in the metadata from being read as markup; the other
  // text labels do the same.
  name->setTextFormat(Qt::PlainText);
  name->setAlignment(Qt::AlignCenter);
  name->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: ") + c(QStringLiteral("text_primary")) + QStringLiteral(";"));
  layout->addWidget(name);

  auto* description = new QLabel(meta_.description, this);
  description->setTextFormat(Qt::PlainText);
  description->setAlignment(Qt::AlignCenter);
  description->setWordWrap(true);
  description->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("text_secondary")) + QStringLiteral("; font-size: ") + FONT_HEADER +
                             QStringLiteral(";"));
  layout->addWidget(description);

  auto* copyright = new QLabel(meta_.copyright, this);
  copyright->setTextFormat(Qt::PlainText);
  copyright->setAlignment(Qt::AlignCenter);
  copyright->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("text_muted")) + QStringLiteral("; font-size: ") + FONT_SMALL +
                           QStringLiteral(";"));
  layout->addWidget(copyright);
  layout->addSpacing(8);

  // Created without a parent: addLayout() below hands it to the main layout. The buttons in it
  // belong to the dialog.
  auto* links = new QHBoxLayout();
  const std::pair<QString, QString> link_buttons[] = {{QStringLiteral("Privacy Policy"), meta_.privacy_url},
                                                      {QStringLiteral("Terms of Service"), meta_.terms_url},
                                                      {QStringLiteral("EULA"), meta_.eula_url}};
  for (const auto& [label, url] : link_buttons) {
    auto* button = new QPushButton(label, this);
    button->setStyleSheet(secondary_btn_style());
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [open = make_open_url(url)] { open(); });
    links->addWidget(button);
  }
  layout->addLayout(links);
  layout->addSpacing(4);

  // Starts empty and serves as the one place for progress, results and errors of both update
  // steps.
  update_status_label_ = new QLabel(this);
  update_status_label_->setTextFormat(Qt::PlainText);
  update_status_label_->setAlignment(Qt::AlignCenter);
  update_status_label_->setWordWrap(true);
  update_status_label_->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("text_secondary")) + QStringLiteral("; font-size: ") +
                                      FONT_SMALL + QStringLiteral(";"));
  layout->addWidget(update_status_label_);

  auto* updates = new QHBoxLayout();
  check_updates_btn_ = new QPushButton(QStringLiteral("Check for Updates"), this);
  check_updates_btn_->setStyleSheet(secondary_btn_style());
  check_updates_btn_->setCursor(Qt::PointingHandCursor);
  connect(check_updates_btn_, &QPushButton::clicked, this, &AboutDialog::check_for_updates);
  updates->addWidget(check_updates_btn_);
  install_update_btn_ = new QPushButton(QStringLiteral("Install Update"), this);
  install_update_btn_->setStyleSheet(primary_btn_style());
  install_update_btn_->setCursor(Qt::PointingHandCursor);
  // Stays hidden until on_update_checked() has an update to offer.
  install_update_btn_->hide();
  connect(install_update_btn_, &QPushButton::clicked, this, &AboutDialog::install_update);
  updates->addWidget(install_update_btn_);
  layout->addLayout(updates);
  layout->addSpacing(4);

  close_btn_ = new QPushButton(QStringLiteral("Close"), this);
  close_btn_->setStyleSheet(primary_btn_style());
  connect(close_btn_, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close_btn_);
}

bool AboutDialog::worker_running() const { return worker_ && worker_->isRunning(); }

void AboutDialog::start_worker(std::unique_ptr<UpdateWorker> worker) {
  // Destroys the previous worker, so callers must have made sure through worker_running() that it
  // has ended.
  worker_ = std::move(worker);
  // Connected before start() so that even a very short run cannot finish unnoticed. The result
  // signal is emitted earlier by the same thread and so is handled first; set_busy(false) then
  // leaves its status text in place.
  connect(worker_.get(), &QThread::finished, this, [this] { set_busy(false); });
  worker_->start();
}

void AboutDialog::check_for_updates() {
  if (worker_running()) return;
  // Forgets the earlier result at once, so an old offer cannot be installed while the new check
  // runs or after it fails.
  available_update_.reset();
  install_update_btn_->hide();
  set_busy(true, QStringLiteral("Checking for updates..."));
  auto worker = std::make_unique<UpdateWorker>(QStringLiteral("check"), meta_.version);
  connect(worker.get(), &UpdateWorker::checked, this, &AboutDialog::on_update_checked);
  connect(worker.get(), &UpdateWorker::failed, this, &AboutDialog::on_update_failed);
  start_worker(std::move(worker));
}

void AboutDialog::install_update() {
  if (worker_running() || !available_update_) return;
  set_busy(true, QStringLiteral("Downloading update..."));
  // The worker gets its own copy of the update, so resetting available_update_ later does not
  // affect a running install.
  auto worker = std::make_unique<UpdateWorker>(QStringLiteral("install"), meta_.version, available_update_);
  connect(worker.get(), &UpdateWorker::progress, this, &AboutDialog::on_update_progress);
  connect(worker.get(), &UpdateWorker::installed, this, &AboutDialog::on_update_installed);
  connect(worker.get(), &UpdateWorker::failed, this, &AboutDialog::on_update_failed);
  start_worker(std::move(worker));
}

void AboutDialog::on_update_checked(const UpdateCheckResult& result) {
  // Both conditions are needed: the install step hands the update itself to the worker, so the
  // flag alone is not enough to offer one.
  if (result.update_available && result.update) {
    available_update_ = result.update;
    install_update_btn_->show();
    update_status_label_->setText(QStringLiteral("Version ") + result.latest_version + QStringLiteral(" is available. You have v") +
                                  result.current_version + QStringLiteral("."));
  } else {
    available_update_.reset();
    install_update_btn_->hide();
    update_status_label_->setText(QStringLiteral("You are up to date on v") + result.current_version + QStringLiteral("."));
  }
}

void AboutDialog::on_update_progress(qint64 downloaded, std::optional<qint64> total) {
  // A missing or zero total allows no percentage and would mean dividing by zero; the amount
  // received is shown instead.
  if (total && *total != 0) {
    // The fraction is cut off, not rounded: 1536 of 4096 bytes is 37.5 and shows as 37%. The limit
    // of 100 covers a download that grows past the announced total.
    const qint64 percent = std::min<qint64>(100, static_cast<qint64>(static_cast<double>(downloaded) * 100.0 / static_cast<double>(*total)));
    update_status_label_->setText(QStringLiteral("Downloading update... ") + QString::number(percent) + QStringLiteral("%"));
  } else {
    update_status_label_->setText(QStringLiteral("Downloading update... ") +
                                  textutil::format_fixed(static_cast<double>(downloaded) / 1048576.0, 1) + QStringLiteral(" MB"));
  }
}

void AboutDialog::on_update_installed(const QString&) {
  update_status_label_->setText(QStringLiteral("Update installer launched. Sorvanix will close."));
  dialogs().message(this, QMessageBox::Information, QStringLiteral("Update Started"),
                    QStringLiteral("The update installer has been launched. Sorvanix will close so the app can be replaced."));
  // Not bound to the dialog: closing it meanwhile does not stop the quit.
  QTimer::singleShot(500, qApp, &QCoreApplication::quit);
}

void AboutDialog::on_update_failed(const QString& message) {
  // Applies to a failed install as well: the offer is withdrawn, and the user has to check again
  // before another attempt.
  available_update_.reset();
  install_update_btn_->hide();
  update_status_label_->setText(message);
}

// An empty message keeps the current status text, which is how the end of a run preserves the
// result already shown.
void AboutDialog::set_busy(bool busy, const QString& message) {
  check_updates_btn_->setEnabled(!busy);
  install_update_btn_->setEnabled(!busy);
  close_btn_->setEnabled(!busy);
  if (!message.isEmpty()) update_status_label_->setText(message);
}

void AboutDialog::reject() {
  // Escape and the window's close button arrive here, past the disabled Close button, so they are
  // ignored while a worker runs.
  if (worker_running()) return;
  QDialog::reject();
}

}  // namespace gui
