#pragma once

#include <QString>
#include <QWidget>

#include "gui/style/theme.h"

class QEnterEvent;
class QEvent;

namespace gui {

// The floating window with a help text that a HelpIcon shows under its icon.
//
// It is a frameless tool-tip window of its own that never takes focus or activation. It
// notes whether the pointer is on it (is_hovered()), which is what lets the pointer travel
// from the icon onto the tooltip to read a long text; 200 ms after the pointer leaves it,
// it hides itself unless the pointer is back by then. The text wraps at 240 pixels and
// never changes after construction; the colours follow the theme through refresh_styles().
class HelpTooltip : public QWidget, public Themed {
  Q_OBJECT

 public:
  explicit HelpTooltip(const QString& text, QWidget* parent = nullptr);

  bool is_hovered() const { return hovered_; }

  // Re-applies the text label's and the window's style sheets from the current theme.
  void refresh_styles() override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  static constexpr int MAX_WIDTH = 240;  // of the text label

  void maybe_hide();

  bool hovered_ = false;
};

}  // namespace gui
