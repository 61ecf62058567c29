#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QListWidget;
class QPushButton;

namespace gui {

// "Load List": picks a saved profile by name, or deletes profiles after a confirmation. It
// loads nothing itself: after an accepted run selected_name() holds the profile to load.
// With no saved profile it is a bare window with nothing in it (is_empty()); deleting the last
// profile rejects it. Building it reads the store and throws what the store throws; a failing
// deletion is logged and leaves its entry in the list.
class LoadProfileDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LoadProfileDialog(QWidget* parent = nullptr);
  bool is_empty() const { return empty_; }
  // Set when the dialog is accepted with a current entry.
  const std::optional<QString>& selected_name() const { return selected_name_; }
  QListWidget* list_widget() const { return list_widget_; }
  QPushButton* delete_button() const { return delete_btn_; }

 private:
  void on_accept();
  void delete_selected();

  std::optional<QString> selected_name_;
  bool empty_ = true;
  QListWidget* list_widget_ = nullptr;
  QPushButton* delete_btn_ = nullptr;
};

}  // namespace gui
