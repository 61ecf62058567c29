/*
 * Builds the window's status bar and keeps its parts up to date: a timed message, an OCR progress
 * bar with its text, a background scan counter and the permanent mode label. Each part is hidden
 * while it has nothing to say, except the mode label. The OCR text also counts as a sign of work,
 * so refresh_ocr_indicator() has to run after on_ocr_status() for the bar to follow it.
 */
#include "gui/window/main_status_bar.h"

#include <QLabel>
#include <QTimer>

#include "gui/style/constants.h"
#include "gui/style/theme.h"
#include "gui/widgets/marquee_progress_bar.h"

namespace gui {
namespace {

// Each optional piece ends in "; ", so the pieces can be joined in any combination before the
// padding.
QString label_sheet(const QString& color, bool mono, bool bold = false) {
  QString sheet = QStringLiteral("color: ") + color + QStringLiteral("; ");
  if (mono) sheet += QStringLiteral("font-family: ") + FONT_FAMILY_MONO + QStringLiteral("; font-size: 10px; ");
  if (bold) sheet += QStringLiteral("font-weight: 700; ");
  return sheet + QStringLiteral("padding: 0 ") + QString::number(SP_8) + QStringLiteral("px; background: transparent;");
}

}  // namespace

QString status_bar_style() {
  return QStringLiteral("QStatusBar#appStatusBar { background: ") + c("surface_primary") +
         QStringLiteral("; border-top: 1px solid ") + c("border_hairline") +
         QStringLiteral("; }QStatusBar#appStatusBar::item { border: none; }");
}

MainStatusBar::MainStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("appStatusBar"));
  setSizeGripEnabled(false);
  setStyleSheet(status_bar_style());

  const QString secondary = c("text_secondary");
  setContentsMargins(SP_8, 0, SP_8, 0);

  msg_label_ = new QLabel;
  msg_label_->setStyleSheet(label_sheet(secondary, false));
  msg_label_->hide();
  addWidget(msg_label_);

  msg_timer_ = new QTimer(this);
  msg_timer_->setSingleShot(true);
  connect(msg_timer_, &QTimer::timeout, this, [this] { clear_status(); });

  // Created without a parent; addWidget() below reparents it to the status bar, which then owns
  // it, as with the labels.
  ocr_progress_ = new MarqueeProgressBar(nullptr, c("accent"));
  ocr_progress_->setFixedSize(110, 10);
  addWidget(ocr_progress_);
  ocr_progress_->hide();

  ocr_status_label_ = new QLabel;
  ocr_status_label_->setStyleSheet(label_sheet(secondary, true));
  ocr_status_label_->hide();
  addWidget(ocr_status_label_);

  bg_detect_label_ = new QLabel;
  bg_detect_label_->setStyleSheet(label_sheet(secondary, true));
  bg_detect_label_->hide();
  addWidget(bg_detect_label_);

  mode_label_ = new QLabel;
  mode_label_->setStyleSheet(label_sheet(c("text_muted"), true));
  addPermanentWidget(mode_label_);
  refresh_mode_label(false);
}

void MainStatusBar::refresh_styles() { setStyleSheet(status_bar_style()); }

void MainStatusBar::show_status(const QString& message, int timeout) {
  msg_label_->setText(message);
  msg_label_->setVisible(!message.isEmpty());
  // Stopping the timer first keeps an earlier message's timeout from clearing this one. A timeout
  // of 0 leaves the message until it is replaced or cleared.
  msg_timer_->stop();
  if (!message.isEmpty() && timeout > 0) msg_timer_->start(timeout);
}

void MainStatusBar::clear_status() {
  msg_timer_->stop();
  msg_label_->setText(QString());
  msg_label_->hide();
}

void MainStatusBar::refresh_mode_label(bool rect_mode) {
  mode_label_->setText(QStringLiteral("Mode: ") +
                       (rect_mode ? QStringLiteral("Draw rectangle") : QStringLiteral("Review")));
  // The sheet is rebuilt on every call, so the label takes the theme colours in force at that
  // time.
  mode_label_->setStyleSheet(rect_mode ? label_sheet(c("brand_red"), true, true) : label_sheet(c("text_muted"), true));
}

void MainStatusBar::on_ocr_status(const QString& message) {
  ocr_status_label_->setText(message);
  ocr_status_label_->setVisible(!message.isEmpty());
}

void MainStatusBar::refresh_ocr_indicator(bool batch_running) {
  const bool busy = ocr_active_ || batch_running || !ocr_status_label_->text().isEmpty();
  // A fraction belongs to a batch. It is dropped before start(), which would otherwise show the
  // bar standing at the old share instead of sweeping.
  if (!batch_running) ocr_progress_->set_fraction(std::nullopt);
  if (busy) {
    ocr_progress_->start();
  } else {
    ocr_progress_->stop();
  }
}

// Sets only the share, such as 3 of 12 as 0.25; showing the bar is left to
// refresh_ocr_indicator(). A total of 0 or less brings back the sweep.
void MainStatusBar::set_batch_step(int done, int total) {
  ocr_progress_->set_fraction(total > 0 ? std::optional<double>(static_cast<double>(done) / total) : std::nullopt);
}

void MainStatusBar::on_bg_progress(int done, int total) {
  // A finished or empty scan removes the counter, so 4 of 4 is never shown; 2 of 5 reads "2/5
  // files done".
  if (total <= 0 || done >= total) {
    bg_detect_label_->hide();
    bg_detect_label_->setText(QString());
    return;
  }
  const QString noun = total == 1 ? QStringLiteral("file") : QStringLiteral("files");
  bg_detect_label_->setText(QStringLiteral("Scanning PII \u2014 ") + QString::number(done) + QStringLiteral("/") +
                            QString::number(total) + QStringLiteral(" ") + noun + QStringLiteral(" done"));
  bg_detect_label_->show();
}

}  // namespace gui
