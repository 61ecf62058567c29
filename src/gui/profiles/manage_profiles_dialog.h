#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace gui {

// "Manage Profiles": the saved profiles on the left, a read-only preview of the current one on
// the right (its detected texts, "Also Redact" and "Don't Redact" entries, never its replacement
// texts), and deletion after a confirmation, which takes effect in the list store at once.
// Every preview reads the store afresh. Building the dialog reads the store and throws what the
// store throws; a later failing read or deletion is logged and leaves the dialog as it was.
class ManageProfilesDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ManageProfilesDialog(QWidget* parent = nullptr);
  QListWidget* list_widget() const { return list_widget_; }
  QPushButton* delete_button() const { return delete_btn_; }
  QWidget* preview_container() const { return preview_container_; }

 private:
  void populate_list();
  void on_selection_changed(int row);
  void clear_preview();
  void empty_preview();
  void render_preview(const QStringList& also, const QStringList& dont, const QStringList& detected);
  void add_section(const QString& title, const QStringList& items);
  void delete_selected();

  QListWidget* list_widget_;
  QPushButton* delete_btn_;
  QWidget* preview_container_;
  QVBoxLayout* preview_layout_;
  QLabel* empty_label_ = nullptr;
};

}  // namespace gui
