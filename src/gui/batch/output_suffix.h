#pragma once

#include <QString>

namespace gui {

// Why `suffix` cannot end output file names, or an empty text when it can. A suffix is
// refused when it holds "/" or "\" (either would place the output in another folder on some
// system) or a control character. The settings dialog refuses to save such a suffix, and the
// batch refuses to name an output with one that reached it some other way.
QString suffix_problem(const QString& suffix);

}  // namespace gui
