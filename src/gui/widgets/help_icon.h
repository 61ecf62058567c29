#pragma once

#include <QLabel>
#include <QString>
#include <QSvgRenderer>
#include <QTimer>
#include <memory>

#include "gui/widgets/help_tooltip.h"
#include "gui/style/theme.h"

class QEnterEvent;
class QEvent;
class QPaintEvent;

namespace gui {

// A 16-pixel circled question mark for section headers that shows a HelpTooltip while the
// pointer rests on it.
//
// The tooltip goes 4 pixels below the icon, or 4 pixels above it when it would pass the
// bottom of the icon's window, and is then kept inside that window's left, right and top
// edges (left and top win); the screen is not consulted. It is placed anew on every entry.
// 300 ms after the pointer leaves the icon the tooltip hides, unless the pointer is on the
// tooltip by then (it then hides itself once the pointer leaves it) or has come back to the
// icon. The drawing takes the theme's text_secondary colour; refresh_styles() recolours the
// icon and the tooltip after a light/dark change.
class HelpIcon : public QLabel, public Themed {
  Q_OBJECT

 public:
  explicit HelpIcon(const QString& tooltip_text, QWidget* parent = nullptr);
  ~HelpIcon() override;

  // The icon's tooltip window; it lives as long as the icon.
  HelpTooltip* tooltip() const { return tooltip_.get(); }

  void refresh_styles() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  static constexpr int SIZE = 16;  // fixed width and height
  static constexpr int HIDE_DELAY_MS = 300;

  void build_renderer();
  void show_tooltip();
  void on_hide_timeout();

  QSvgRenderer renderer_;
  std::unique_ptr<HelpTooltip> tooltip_;
  QTimer hide_timer_;
};

}  // namespace gui
