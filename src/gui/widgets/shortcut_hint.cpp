/*
 * Adds a shortcut to a widget's tool tip without changing the tool tip property. An event filter,
 * owned by the widget as its child, answers the tool tip event with text composed at that moment.
 * shown_tooltip() finds the same child and so returns the same composed text.
 */
#include "gui/widgets/shortcut_hint.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include <utility>

namespace gui {
namespace {

// Shows the tool tip of the widget it watches with the shortcut after it.
class ShortcutHint : public QObject {
 public:
  ShortcutHint(QWidget* widget, QKeySequence key, QString fallback)
      : QObject(widget), widget_(widget), key_(std::move(key)), fallback_(std::move(fallback)) {
    widget->installEventFilter(this);
  }

  // Takes the first non-empty of tool tip, fallback and button text; with none of them the
  // shortcut stands alone, without parentheses.
  QString text() const {
    QString base = widget_->toolTip();
    if (base.isEmpty()) base = fallback_;
    if (base.isEmpty()) {
      if (const auto* button = qobject_cast<const QAbstractButton*>(widget_)) base = button->text();
    }
    const QString key = shortcut_text(key_);
    return base.isEmpty() ? key : base + QStringLiteral(" (") + key + QStringLiteral(")");
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::ToolTip) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), widget_);
      // Consuming the event keeps the widget from showing its plain tool tip over this one.
      return true;
    }
    return false;
  }

 private:
  QWidget* const widget_;
  const QKeySequence key_;
  const QString fallback_;
};

}  // namespace

QString shortcut_text(const QKeySequence& key) { return key.toString(QKeySequence::NativeText); }

void show_shortcut_in_tooltip(QWidget* widget, const QKeySequence& key, const QString& fallback) {
  new ShortcutHint(widget, key, fallback);
}

QString shown_tooltip(const QWidget* widget) {
  for (const QObject* child : widget->children()) {
    // ShortcutHint has no Q_OBJECT macro, so qobject_cast cannot be used on it.
    if (const auto* hint = dynamic_cast<const ShortcutHint*>(child)) return hint->text();
  }
  return widget->toolTip();
}

}  // namespace gui
