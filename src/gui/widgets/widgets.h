#pragma once

#include <QIcon>

// The shared small widgets that window parts build on, in one include.
#include "gui/widgets/clickable_chip.h"
#include "gui/widgets/drop_zone.h"
#include "gui/widgets/elided_label.h"
#include "gui/widgets/file_tree_widget.h"

namespace gui {

// The PDF file icon at 32 x 32 pixels in the current theme's colour, from the icon loader
// (cached there; a missing file gives a null icon and a warning).
QIcon get_pdf_icon();

}  // namespace gui
