/*
 * Makes a label a drop target and a browse button in one. Dropped paths and mouse presses both end
 * in on_drop_, and the optional argument tells them apart: a list for a drop, nullopt for a press.
 */
#include "gui/widgets/drop_zone.h"

#include <utility>

#include "gui/style/constants.h"
#include "gui/widgets/native_dialog.h"
#include "gui/style/theme.h"

namespace gui {

// `on_drop` must hold a function: it is called unchecked, and an empty std::function throws
// std::bad_function_call.
DropZone::DropZone(DropCallback on_drop, QWidget* parent) : QLabel(parent), on_drop_(std::move(on_drop)) {
  setText(QStringLiteral("Drop PDFs or folders here, or click to browse"));
  setAlignment(Qt::AlignCenter);
  setMinimumHeight(DROP_ZONE_MIN_H);
  setAcceptDrops(true);
  accept_pdf_drops(this, [this](bool hover) { set_style(hover); }, [this](const QStringList& paths) { on_drop_(paths); });
  setCursor(Qt::PointingHandCursor);
  set_style(false);
}

// Reads the colours anew on each call, so a changed theme shows from the next hover change on.
void DropZone::set_style(bool hover) {
  const QString background = c(hover ? QStringLiteral("drop_bg_hover") : QStringLiteral("drop_bg"));
  const QString accent = c(QStringLiteral("accent"));
  const QString sp8 = QString::number(SP_8);
  setStyleSheet(QStringLiteral("QLabel { background: ") + background + QStringLiteral("; border: 2px dashed ") +
                accent + QStringLiteral("; border-radius: ") + sp8 + QStringLiteral("px; color: ") + accent +
                QStringLiteral("; font-size: 14px; padding: ") + sp8 + QStringLiteral("px; }"));
}

void DropZone::mousePressEvent(QMouseEvent* /*event*/) { on_drop_(std::nullopt); }

}  // namespace gui
