#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "gui/widgets/native_dialog.h"

namespace testsupport_gui {

// A dialog seam that answers from its fields at once and records what was asked, installed
// for its lifetime, so that no test waits on a modal dialog.
class FakeDialogs : public gui::DialogSeam {
 public:
  FakeDialogs() : scope_(this) {}

  // Answers.
  QStringList files;
  QString folder;
  QString save_path;
  std::optional<QColor> chosen_color;
  int menu_choice = -1;

  // Records: one entry per call, "kind|title|start" (the start folder, proposed name or
  // colour as given).
  QStringList calls;
  QStringList menus;      // the items of each menu, joined by "|"
  QStringList messages;   // "title|text" of each message box
  QStringList opened;     // folders handed to the desktop

  QStringList open_file_names(QWidget*, const QString& title, const QString& dir, const QString& filter) override {
    calls << QStringLiteral("files|") + title + u'|' + dir + u'|' + filter;
    return files;
  }
  QString existing_directory(QWidget*, const QString& title, const QString& dir) override {
    calls << QStringLiteral("folder|") + title + u'|' + dir;
    return folder;
  }
  QString save_file_name(QWidget*, const QString& title, const QString& proposed, const QString& filter) override {
    calls << QStringLiteral("save|") + title + u'|' + proposed + u'|' + filter;
    return save_path;
  }
  std::optional<QColor> color(QWidget*, const QColor& initial, const QString& title) override {
    calls << QStringLiteral("color|") + title + u'|' + initial.name();
    return chosen_color;
  }
  int menu(QWidget*, const QStringList& items) override {
    menus << items.join(u'|');
    return menu_choice;
  }
  QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons, QMessageBox::StandardButton fallback) override {
    messages << title + u'|' + text;
    return fallback;
  }
  bool open_folder(const QString& folder_path) override {
    opened << folder_path;
    return true;
  }

 private:
  gui::ScopedDialogSeam scope_;
};

}  // namespace testsupport_gui
