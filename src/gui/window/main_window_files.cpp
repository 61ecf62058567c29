// The main window's file list: adding files from the pickers and drops, removing one file or
// all of them, and showing the selected file with its own lists.

#include <QTreeWidgetItem>

#include "gui/detection/background_detection.h"
#include "gui/review/detected_items.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/files/left_sidebar.h"
#include "gui/profiles/list_store.h"
#include "gui/window/main_window.h"
#include "gui/widgets/native_dialog.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/redaction_lists.h"

namespace gui {

void MainWindow::browse_files() {
  const QStringList paths = gui::browse_files_and_folders(this);
  if (!paths.isEmpty()) add_files(paths);
}

void MainWindow::open_files() {
  const QStringList paths = gui::browse_files(this);
  if (!paths.isEmpty()) add_files(paths);
}

void MainWindow::browse_folder() {
  const QStringList paths = gui::browse_folder(this);
  if (!paths.isEmpty()) add_files(paths);
}

void MainWindow::add_files(const QStringList& paths) {
  const QStringList added = workspace_->add_files(paths);
  for (const QString& path : added) left_sidebar_->add_file(path);
  left_sidebar_->select_first();
  // Each row shows its page count once the scan has counted the file ("pending").
  if (!added.isEmpty()) bg_detect_->enqueue_files(added);
}

void MainWindow::remove_file(const QString& path) {
  bg_detect_->cancel_file(path);
  redact_all_->forget_file(path);
  // The last file takes the detections, the lists and the replacement texts with it.
  workspace_->remove_file(path);
  left_sidebar_->remove_item(path);
  if (workspace_->file_paths().isEmpty() && !is_per_document_scope()) {
    save_lists(QStringList(), QStringList(), workspace_->replacements());
  }
  if (preview_path() == path) preview_panel_->clear();
}

void MainWindow::clear_all() {
  bg_detect_->cancel_all();
  workspace_->clear();
  left_sidebar_->clear();
  redact_all_->forget_files();
  lists()->clear_all();
  detected_items()->clear();
  preview_panel_->clear();
  update_redact_btn();
  refresh_empty_state();
  clear_status();
}

void MainWindow::on_file_selected(QTreeWidgetItem* current, QTreeWidgetItem* /*previous*/) {
  if (current == nullptr) {
    stash_active_per_doc_lists();
    if (is_per_document_scope()) load_per_doc_lists(std::nullopt);
    preview_panel_->clear();
    return;
  }
  search_->on_file_shown();
  const QString path = LeftSidebar::path_of(current);
  if (is_per_document_scope() && workspace_->per_doc_active_path() != path) {
    stash_active_per_doc_lists();
    load_per_doc_lists(path);
  }
  const auto output = workspace_->output_paths().constFind(path);
  const bool redacted = output != workspace_->output_paths().constEnd();
  sync_preview_context();
  preview_panel_->load_file(redacted ? *output : path, path, false, redacted);
  refresh_empty_state();  // a redacted output on show says so
  // The drawing mode belongs to the window: a file shown while it is on opens in it.
  if (rect_mode_) preview_panel_->toggle_rect_mode(true);
}

void MainWindow::navigate_to_file(const QString& path) {
  QTreeWidgetItem* item = left_sidebar_->item_for_path(path);
  if (item == nullptr) return;
  file_list()->setCurrentItem(item);
  left_sidebar_->set_last_selected_item(item);
  on_file_selected(item, nullptr);
}

void MainWindow::set_item_badge(QTreeWidgetItem* item, const QString& text, const QString& status) {
  left_sidebar_->set_item_badge(item, text, status);
}

QTreeWidgetItem* MainWindow::item_for_path(const QString& path) const { return left_sidebar_->item_for_path(path); }

}  // namespace gui
