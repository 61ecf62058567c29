#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

class QPaintEvent;

namespace gui {

// A one-line label that, when squeezed below the width of its text, shows the text cut on
// the right with "…" instead of clipping it: a clipped identification number could pass for
// a complete, different one. The text is plain text, never rich text, because labels like
// this show values taken from documents.
//
// The size hint stays the full text's width, so with room to spare it is sized like any
// label; the minimum width is only the ellipsis (plus 8 pixels), so a layout that clamps it,
// such as FlowLayout, can shrink it as far as it needs. The height is fixed.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

  // The smaller of the label's own minimum width and the ellipsis's advance + 8; the label's
  // own minimum height.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace gui
