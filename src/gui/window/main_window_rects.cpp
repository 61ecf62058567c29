// The main window's drawn rectangles: the drawing mode and the canvas's reports of a new,
// moved or deleted rectangle, each an undo step.

#include <QToolButton>
#include <memory>

#include "gui/window/main_window.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"

namespace gui {

void MainWindow::toggle_rect_mode() {
  rect_mode_ = rect_tool_btn()->isChecked();
  preview_panel_->toggle_rect_mode(rect_mode_);
  refresh_mode_label();
  if (rect_mode_) {
    show_status(QStringLiteral("Rectangle mode: click and drag to draw a redaction rectangle"));
  } else {
    clear_status();
  }
}

bool MainWindow::refuse_rect_edit_during_batch() {
  if (!redact_all_->redaction_active()) return false;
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
  workspace_->add_rect(*fpath, page_num, pdf_backend::Rect(x0, y0, x1, y1));
  show_status(QStringLiteral("Rectangle redaction added on page ") + QString::number(page_num + 1));
}

void MainWindow::on_rect_moved(int page_num, int index, double x0, double y0, double x1, double y1) {
  if (refuse_rect_edit_during_batch()) return;
  if (const std::optional<QString> shown = preview_path()) {
    workspace_->move_rect(*shown, page_num, index, pdf_backend::Rect(x0, y0, x1, y1));
  }
}

void MainWindow::on_rect_deleted(int page_num, int index) {
  if (refuse_rect_edit_during_batch()) return;
  const std::optional<QString> shown = preview_path();
  if (!shown || !workspace_->delete_rect(*shown, page_num, index)) return;
  show_status(QStringLiteral("Rectangle redaction removed from page ") + QString::number(page_num + 1));
}

}  // namespace gui
