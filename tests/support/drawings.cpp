/*
 * Builds each page in two steps: one content string with all the line paths, then two lines of
 * text through the builder. Position, width, grey and length of a line follow from its index
 * alone, so equal arguments give equal drawings.
 */
#include "support/drawings.h"

#include "support/pdf_builder.h"

#include <QByteArray>

namespace testsupport {

QString write_drawing_pdf(const QString& path, int pages, int lines) {
  PdfBuilder builder;
  for (int p = 0; p < pages; ++p) {
    const int page = builder.add_page();
    QByteArray ops;
    ops.reserve(qsizetype(lines) * 40);
    // Half the lines run across the sheet, half down it, each set spread over the drawing area.
    const int across = lines / 2;
    // An odd count gives the extra line to this half: 5 lines are 2 across and 3 down.
    const int down = lines - across;
    for (int i = 0; i < lines; ++i) {
      const bool horizontal = i < across;
      const int k = horizontal ? i : i - across;
      const int n = horizontal ? across : down;
      // The half step centres each line in its band: with n = 4, k = 0 gives 103.5 and k = 3 gives
      // 508.5.
      const double t = 36 + 540.0 * (k + 0.5) / n;
      // Shortens both ends by 0 to 50 points; k = 3 gives 111 % 101 = 10, so 5 points.
      const double jitter = (k * 37 % 101) * 0.5;
      ops += QByteArray::number(0.1 + (k % 4) * 0.15, 'f', 2) + " w " + QByteArray::number((k % 5) * 0.15, 'f', 2) +
             " G ";
      if (horizontal) {
        const double y = 120 + 620.0 * (k + 0.5) / n;
        ops += QByteArray::number(36 + jitter, 'f', 1) + ' ' + QByteArray::number(y, 'f', 2) + " m " +
               QByteArray::number(576 - jitter, 'f', 1) + ' ' + QByteArray::number(y, 'f', 2) + " l S\n";
      } else {
        ops += QByteArray::number(t, 'f', 2) + ' ' + QByteArray::number(120 + jitter, 'f', 1) + " m " +
               QByteArray::number(t, 'f', 2) + ' ' + QByteArray::number(740 - jitter, 'f', 1) + " l S\n";
      }
    }
    builder.add_raw_content(page, ops);
    builder.add_text(page, 40, 90, QStringLiteral("Drawn by Jane Roe, SSN 123-45-6789"), 10);
    builder.add_text(page, 40, 74, QStringLiteral("Sheet %1 of %2").arg(p + 1).arg(pages), 10);
  }
  return builder.save(path);
}

}  // namespace testsupport
