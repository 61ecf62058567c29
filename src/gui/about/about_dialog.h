#pragma once

#include <QDialog>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "gui/about/app_metadata.h"
#include "gui/about/updater.h"

class QLabel;
class QPushButton;

namespace gui {

// Runs one update check, or one download and installer start, off the window's thread and
// reports by queued signals: progress during a download, then exactly one of checked,
// installed and failed. No failure leaves run().
class UpdateWorker : public QThread {
  Q_OBJECT

 public:
  UpdateWorker(QString action, QString current_version, std::optional<UpdateInfo> update = std::nullopt);

 signals:
  void checked(const gui::UpdateCheckResult& result);
  void installed(const QString& artifact_path);
  void failed(const QString& message);
  void progress(qint64 downloaded, std::optional<qint64> total);

 protected:
  void run() override;

 private:
  void on_progress(qint64 downloaded, std::optional<qint64> total);

  const QString action_;
  const QString current_version_;
  const std::optional<UpdateInfo> update_;
};

// Help › "About Sorvanix": the program's name, version, description and copyright, its legal
// links, and the update check, download and installer start on an UpdateWorker. While a
// worker runs the buttons are disabled and Escape and the close control are ignored.
class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  ~AboutDialog() override;

  void reject() override;

  // Returns a callable that opens url in the default browser.
  static std::function<void()> make_open_url(const QString& url);

  // For tests: the worker started last (null before the first action).
  UpdateWorker* worker() const { return worker_.get(); }

 private slots:
  void check_for_updates();
  void install_update();
  void on_update_checked(const gui::UpdateCheckResult& result);
  void on_update_progress(qint64 downloaded, std::optional<qint64> total);
  void on_update_installed(const QString& artifact_path);
  void on_update_failed(const QString& message);

 private:
  void build_ui();
  void set_busy(bool busy, const QString& message = {});
  bool worker_running() const;
  void start_worker(std::unique_ptr<UpdateWorker> worker);

  AppMetadata meta_;
  std::optional<UpdateInfo> available_update_;
  std::unique_ptr<UpdateWorker> worker_;
  QLabel* update_status_label_ = nullptr;
  QPushButton* check_updates_btn_ = nullptr;
  QPushButton* install_update_btn_ = nullptr;
  QPushButton* close_btn_ = nullptr;
};

}  // namespace gui

Q_DECLARE_METATYPE(gui::UpdateCheckResult)
