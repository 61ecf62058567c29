#pragma once

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "gui/widgets/flow_layout.h"

// Helpers for the review column's chip tests.
namespace testsupport_gui {

// The widgets in `container`'s flow layout (the chips still shown), in layout order.
inline QList<QWidget*> flow_widgets(const QWidget* container) {
  QList<QWidget*> out;
  const auto* flow = container->findChild<gui::FlowLayout*>();
  for (int i = 0; flow != nullptr && i < flow->count(); ++i) {
    if (QWidget* w = flow->itemAt(i)->widget()) out.append(w);
  }
  return out;
}

// The tool button of `chip` showing `text` ("×", "✎"), or null.
inline QToolButton* chip_button(const QWidget* chip, const QString& text) {
  for (QToolButton* b : chip->findChildren<QToolButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// The texts of the chip's labels, in layout order.
inline QStringList chip_labels(const QWidget* chip) {
  QStringList out;
  for (const QLabel* l : chip->findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) out.append(l->text());
  }
  return out;
}

// Opens `chip`'s context menu by a context-menu event, runs `in_menu` with the open menu
// (inside the menu's event loop) and returns the menu's entries. The menu is closed after.
inline QStringList with_chip_menu(QWidget* chip, const std::function<void(QMenu*)>& in_menu = {}) {
  QStringList entries;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (const QAction* a : menu->actions()) entries.append(a->text());
    if (in_menu) in_menu(menu);
    menu->close();
  });
  // Never hang on a menu that did not open as expected.
  QTimer::singleShot(3000, [] {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), chip->mapToGlobal(QPoint(4, 4)));
  QApplication::sendEvent(chip, &event);
  return entries;
}

// Triggers the entry `text` of an open menu.
inline void trigger_entry(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) a->trigger();
  }
}

// The text a tooltip shows: Qt renders a tooltip as rich text when it looks like markup.
inline QString shown_tooltip(const QString& tooltip) {
  QTextDocument document;
  if (Qt::mightBeRichText(tooltip)) {
    document.setHtml(tooltip);
  } else {
    document.setPlainText(tooltip);
  }
  return document.toPlainText();
}

// Texts from documents that look like markup, each with an image or a link in it.
inline QStringList markup_texts() {
  return {QStringLiteral("<h1>John</h1> Smith"), QStringLiteral("<img src=\"file:///etc/hostname\"> Doe"),
          QStringLiteral("<b>A&amp;B</b> & <a href=\"x\">C</a>")};
}

// Deletes what was scheduled for deletion.
inline void delete_later_now() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace testsupport_gui
