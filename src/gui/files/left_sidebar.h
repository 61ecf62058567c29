#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>  // complete for the meta-type of file_selected's arguments
#include <QWidget>
#include <optional>

#include "gui/style/theme.h"

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace gui {

class FileTreeWidget;

// The main window's start width for the sidebar, and the sidebar's minimum width (pixels).
inline constexpr int LEFT_SIDEBAR_WIDTH = 240;
inline constexpr int LEFT_SIDEBAR_MIN_WIDTH = 120;

// The left pane: the files the user added, one row each (file row, status dot, remove
// button) in the order they were added, a Clear button, an empty state while there is no
// row, and a drop target for PDF files and folders.
//
// The rows are the list: the pane keeps nothing else and never changes its rows on its own.
// It reports what the user does by signals, and the owner adds, removes and clears rows and
// sets their counts and status. Rows are not de-duplicated; paths are compared exactly.
// Window thread only; every signal is emitted synchronously.
class LeftSidebar : public QWidget, public Themed {
  Q_OBJECT
 public:
  explicit LeftSidebar(QWidget* parent = nullptr);

  FileTreeWidget* file_tree() const { return file_tree_; }
  QPushButton* clear_button() const { return clear_btn_; }

  // The row last reported by file_selected, or set by the owner when it selects a row
  // itself, so that a later click on that row is not reported again.
  QTreeWidgetItem* last_selected_item() const { return last_selected_item_; }
  void set_last_selected_item(QTreeWidgetItem* item) { last_selected_item_ = item; }

  // Appends a row for `path` with the status "pending". No signal, no selection.
  void add_file(const QString& path);
  // Sets the page count and then the PII count of the row of `path`, each only when given.
  void update_file_stats(const QString& path, std::optional<int> pii_count = std::nullopt,
                         std::optional<int> pages = std::nullopt);
  // The row's warning mark: shown with `warnings` as its tooltip, hidden for an empty list.
  void set_file_warnings(const QString& path, const QStringList& warnings);
  // When no row is current and there is one, makes the first row current and reports it
  // with file_selected(first, nullptr).
  void select_first();
  // The first row whose path is `path`, or null.
  QTreeWidgetItem* item_for_path(const QString& path) const;
  // The path stored in `item`.
  static QString path_of(const QTreeWidgetItem* item);
  void remove_item(const QString& path);
  void clear();
  // The row's status dot: colour of `status`, tooltip `text`.
  void set_item_badge(QTreeWidgetItem* item, const QString& text, const QString& status);

  // While a batch runs the owner addresses rows by position, so no row may go: false
  // disables the Clear button and every remove button, those of rows added meanwhile too.
  void set_removal_enabled(bool enabled);

  void refresh_styles() override;

 signals:
  // A mouse click on a row other than the remembered one, or select_first(). Never on
  // keyboard navigation.
  void file_selected(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void file_remove_requested(const QString& path);
  void clear_all_requested();
  void files_dropped(const QStringList& paths);

 private:
  void on_item_clicked(QTreeWidgetItem* item, int column);
  void update_empty_state();
  void apply_panel_style();
  void set_drop_highlight(bool active);
  void load_empty_icon();
  void apply_empty_state_styles();
  QToolButton* remove_button(const QTreeWidgetItem* item) const;

  QTreeWidgetItem* last_selected_item_ = nullptr;
  bool removal_enabled_ = true;
  QPushButton* clear_btn_;
  QStackedWidget* content_stack_;
  FileTreeWidget* file_tree_;
  QWidget* empty_state_;
  QLabel* empty_icon_label_;
  QLabel* no_files_label_;
  QLabel* hint_label_;
};

// The sidebar's style sheets, from the current theme.
QString sidebar_panel_style();
QString sidebar_drop_highlight_style();
QString sidebar_tree_style();
QString sidebar_clear_btn_style();

}  // namespace gui
