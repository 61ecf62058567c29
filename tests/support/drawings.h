#pragma once

#include <QString>

namespace testsupport {

// Writes a set of technical drawings to `path` and returns it: `pages` Letter pages, each a
// grid of `lines` stroked lines (every line a path of its own, as drawing programs write
// them, with a few widths and greys) under a title block in Helvetica that names the
// draftsman "Jane Roe", an SSN "123-45-6789" and the sheet number. Pages that are slow to
// draw and quick to read: the text is one block, the lines are most of the content.
QString write_drawing_pdf(const QString& path, int pages, int lines);

}  // namespace testsupport
