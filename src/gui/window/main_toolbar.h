#pragma once

#include <QList>
#include <QString>
#include <QToolBar>

#include <functional>

#include "gui/style/theme.h"

class QAction;
class QFrame;
class QToolButton;

namespace gui {

class SearchBar;

// The main window's toolbar: "Add Files...", "Add Folder", "Draw Redaction", "Undo", "Redo",
// "Profiles ▾", "Save Profile", then "Redact All" and "View Report" (hidden until a batch has
// ended), the search bar and "Settings". It owns its buttons and styles them; the window
// connects their clicks. Below a width the window gives it, the buttons with an icon show the
// icon alone (their text becomes their tool tip). Window thread only.
class MainToolbar : public QToolBar, public Themed {
  Q_OBJECT

 public:
  // One entry of the toolbar: the button, its icon file (empty without one) and its style.
  struct ToolbarButton {
    QToolButton* button;
    QString icon_name;
    std::function<QString()> style_fn;
  };

  explicit MainToolbar(QWidget* parent = nullptr);

  void refresh_styles() override;
  // Icons alone (true) or icons over their texts.
  void set_compact(bool compact);
  bool compact() const { return compact_; }

  const QList<ToolbarButton>& buttons() const { return buttons_; }
  QToolButton* add_files_btn() const { return buttons_.at(0).button; }
  QToolButton* add_folder_btn() const { return buttons_.at(1).button; }
  QToolButton* rect_tool_btn() const { return rect_tool_btn_; }
  QToolButton* undo_btn() const { return undo_btn_; }
  QToolButton* redo_btn() const { return redo_btn_; }
  QToolButton* profiles_btn() const { return profiles_btn_; }
  QToolButton* save_profile_btn() const { return save_profile_btn_; }
  QToolButton* redact_btn() const { return redact_btn_; }
  QToolButton* view_report_btn() const { return view_report_btn_; }
  // A widget in a toolbar is shown and hidden through its action.
  QAction* view_report_action() const { return view_report_action_; }
  QToolButton* settings_btn() const { return settings_btn_; }
  SearchBar* search_bar() const { return search_bar_; }

 private:
  QToolButton* make_button(const QString& text, const QString& icon_name, std::function<QString()> style_fn = {},
                           bool checkable = false);

  QList<ToolbarButton> buttons_;
  bool compact_ = false;
  QToolButton* rect_tool_btn_ = nullptr;
  QToolButton* undo_btn_ = nullptr;
  QToolButton* redo_btn_ = nullptr;
  QToolButton* profiles_btn_ = nullptr;
  QToolButton* save_profile_btn_ = nullptr;
  QToolButton* redact_btn_ = nullptr;
  QToolButton* view_report_btn_ = nullptr;
  QAction* view_report_action_ = nullptr;
  QToolButton* settings_btn_ = nullptr;
  SearchBar* search_bar_ = nullptr;
  QFrame* separator_ = nullptr;
};

}  // namespace gui
