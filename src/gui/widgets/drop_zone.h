#pragma once

#include <QLabel>
#include <QStringList>
#include <functional>
#include <optional>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMouseEvent;

namespace gui {

// A dashed area that takes PDF files and folders dropped on it, and a click to browse.
//
// A drop hands the owner's callback one list: for each dropped item in the drag's order,
// for a folder every PDF below it (collect_pdfs), or else a path ending in ".pdf" in any
// letter case as it stands (it need not exist; checking is the owner's business). Nothing is
// de-duplicated, and anything else (web addresses, other files) is skipped; a drop that
// yields no path does not call back. Any mouse press calls back with std::nullopt: the owner
// then opens its file picker. Exceptions of the callback reach the caller of the event.
//
// The zone lights up (drop_bg_hover) while a drag that holds a PDF or a folder is over it.
// It reads the theme when it restyles itself on those drags and has no refresh_styles().
class DropZone : public QLabel {
  Q_OBJECT

 public:
  using DropCallback = std::function<void(const std::optional<QStringList>& paths)>;

  explicit DropZone(DropCallback on_drop, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void set_style(bool hover);

  DropCallback on_drop_;
};

}  // namespace gui
