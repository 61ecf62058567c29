#pragma once

#include <QStatusBar>
#include <QString>

class QLabel;
class QTimer;

namespace gui {

class MarqueeProgressBar;

// The style sheet of the window's status bar ("appStatusBar"), from the current theme.
QString status_bar_style();

// The main window's status bar: the message line (shown until replaced, or for a timeout),
// the busy indicator with the OCR status, the background scan's progress, and the mode on the
// right ("Mode: Review" or "Mode: Draw rectangle"). Window thread only.
class MainStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit MainStatusBar(QWidget* parent = nullptr);

  void refresh_styles();

  // Shows `message`; with a timeout (ms) it is cleared then unless replaced first.
  void show_status(const QString& message, int timeout = 0);
  void clear_status();
  void refresh_mode_label(bool rect_mode);
  void on_ocr_status(const QString& message);
  void set_ocr_active(bool active) { ocr_active_ = active; }
  // Runs the busy indicator while OCR or a batch (`batch_running`) works or an OCR status is
  // on show.
  void refresh_ocr_indicator(bool batch_running);
  // How far the batch's current step (a file's pages, or the check of its output) has come:
  // the busy indicator fills to done/total while the batch runs; a total of 0 (a step of
  // unknown length) lets it sweep again.
  void set_batch_step(int done, int total);
  // "Scanning PII — 2/5 files done" while the background scan runs; hidden otherwise.
  void on_bg_progress(int done, int total);

  QLabel* msg_label() const { return msg_label_; }
  QLabel* ocr_status_label() const { return ocr_status_label_; }
  QLabel* bg_detect_label() const { return bg_detect_label_; }
  QLabel* mode_label() const { return mode_label_; }
  MarqueeProgressBar* ocr_progress() const { return ocr_progress_; }

 private:
  bool ocr_active_ = false;
  QLabel* msg_label_ = nullptr;
  QTimer* msg_timer_ = nullptr;
  MarqueeProgressBar* ocr_progress_ = nullptr;
  QLabel* ocr_status_label_ = nullptr;
  QLabel* bg_detect_label_ = nullptr;
  QLabel* mode_label_ = nullptr;
};

}  // namespace gui
