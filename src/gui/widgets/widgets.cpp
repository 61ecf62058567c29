/*
 * Loads the PDF file icon through the shared icon loader.
 */
#include "gui/widgets/widgets.h"

#include "gui/style/icon_loader.h"

namespace gui {

QIcon get_pdf_icon() { return load_icon(QStringLiteral("pdf-file-icon.svg"), 32); }

}  // namespace gui
