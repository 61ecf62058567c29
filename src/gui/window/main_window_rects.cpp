// The main window's drawn rectangles: the drawing mode and the canvas's reports of a new,
// moved or deleted rectangle, each an undo step.

#include <QToolButton>
#include <memory>

#include "gui/window/main_window.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"

namespace gui {

void MainWindow::toggle_rect_mode() {
  rect_mode_ = rect_tool_btn_->isChecked();
  preview_panel_->toggle_rect_mode(rect_mode_);
  refresh_mode_label();
  if (rect_mode_) {
    show_status(QStringLiteral("Rectangle mode: click and drag to draw a redaction rectangle"));
  } else {
    clear_status();
  }
}

bool MainWindow::refuse_rect_edit_during_batch() {
  if (!redaction_active_) return false;
  // The batch redacts the rectangles it was given; a change now would show a box that is
  // not in its outputs.
  preview_panel_->update_rect_overlays();
  show_status(QStringLiteral("Rectangles cannot be changed while Redact All runs."));
  return true;
}

void MainWindow::on_rect_drawn(int page_num, double x0, double y0, double x1, double y1) {
  if (refuse_rect_edit_during_batch()) return;
  const std::optional<QString> fpath = preview_path();
  if (!fpath || preview_panel_->current_doc() == nullptr) return;
  const pdf_backend::Rect rect(x0, y0, x1, y1);
  rect_redactions_[*fpath][page_num].append(rect);
  preview_panel_->update_rect_overlays();
  update_redact_btn();
  show_status(QStringLiteral("Rectangle redaction added on page ") + QString::number(page_num + 1));
  undo_stack_.push(std::make_shared<RectAddCmd>(QStringLiteral("Add rectangle"), *fpath, page_num, rect));
  update_undo_redo_buttons();
}

QList<pdf_backend::Rect>* MainWindow::drawn_rects_holding(int page_num, int index, QString& fpath) {
  const std::optional<QString> shown = preview_path();
  if (!shown) return nullptr;
  const auto file = rect_redactions_.find(*shown);
  if (file == rect_redactions_.end()) return nullptr;
  const auto page = file->find(page_num);
  if (page == file->end() || index < 0 || index >= page->size()) return nullptr;
  fpath = *shown;
  return &*page;
}

void MainWindow::on_rect_moved(int page_num, int index, double x0, double y0, double x1, double y1) {
  if (refuse_rect_edit_during_batch()) return;
  QString fpath;
  QList<pdf_backend::Rect>* const page = drawn_rects_holding(page_num, index, fpath);
  if (!page) return;
  const pdf_backend::Rect old_rect = (*page)[index];
  const pdf_backend::Rect new_rect(x0, y0, x1, y1);
  (*page)[index] = new_rect;
  preview_panel_->update_rect_overlays();
  undo_stack_.push(
      std::make_shared<RectMoveCmd>(QStringLiteral("Move rectangle"), fpath, page_num, index, old_rect, new_rect));
  update_undo_redo_buttons();
}

void MainWindow::on_rect_deleted(int page_num, int index) {
  if (refuse_rect_edit_during_batch()) return;
  QString fpath;
  QList<pdf_backend::Rect>* const page = drawn_rects_holding(page_num, index, fpath);
  if (!page) return;
  const pdf_backend::Rect rect = page->takeAt(index);
  preview_panel_->update_rect_overlays();
  update_redact_btn();
  show_status(QStringLiteral("Rectangle redaction removed from page ") + QString::number(page_num + 1));
  undo_stack_.push(std::make_shared<RectDeleteCmd>(QStringLiteral("Delete rectangle"), fpath, page_num, index, rect));
  update_undo_redo_buttons();
}

}  // namespace gui
