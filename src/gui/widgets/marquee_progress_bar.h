#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QPaintEvent;
class QVariantAnimation;

namespace gui {

// An indeterminate busy bar drawn the same on every platform: one rounded segment, 35 % of
// the bar's width, sweeping left to right across a rounded track once every 1100 ms (eased
// in and out) and re-entering at the left. While a fraction of the work is known
// (set_fraction), the bar stands still and fills the track from the left to that fraction.
//
// The bar is visible and animates only between start() and stop(), so an idle bar costs
// nothing. start() on a running bar leaves the sweep where it is; start() after stop()
// begins a new sweep with the segment outside the left end. The caller sizes the bar; the
// ends are semicircles of whatever height it gets. The colours are fixed at construction
// (any text QColor reads); there is no refresh_styles().
class MarqueeProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit MarqueeProgressBar(QWidget* parent = nullptr, const QString& color = QStringLiteral("#0A84FF"),
                              const QString& track = QStringLiteral("#D1D1D6"));

  void start();
  void stop();
  // The share of the work done, 0 to 1, shown in place of the sweep while the bar runs; none
  // goes back to the sweep.
  void set_fraction(std::optional<double> fraction);
  std::optional<double> fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr double SEGMENT_FRACTION = 0.35;  // of the bar's width
  static constexpr int CYCLE_MS = 1100;             // one sweep

  void set_pos(const QVariant& value);

  double pos_ = 0.0;
  std::optional<double> fraction_;
  QColor color_;
  QColor track_;
  QVariantAnimation* anim_;
};

}  // namespace gui
