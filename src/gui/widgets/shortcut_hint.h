#pragma once

#include <QKeySequence>
#include <QString>

class QWidget;

namespace gui {

// The key sequence as this platform writes it in menus ("Ctrl+Z").
QString shortcut_text(const QKeySequence& key);

// Has `widget` show its keyboard shortcut after its tool tip, as "Undo: Edit redaction list
// (Ctrl+Z)", whatever the tool tip is set to later; a widget without a tool tip shows
// `fallback` (its button text when `fallback` is empty) before the shortcut. The tool tip
// property itself is left as its owner sets it.
void show_shortcut_in_tooltip(QWidget* widget, const QKeySequence& key, const QString& fallback = {});

// The tool tip `widget` shows, with its shortcut when it has one.
QString shown_tooltip(const QWidget* widget);

}  // namespace gui
