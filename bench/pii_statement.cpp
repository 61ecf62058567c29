/*
 * Generates a repeatable PDF whose sensitive values derive from the page index, substituting them
 * for filler text on fixed lines.
 */
#include "pii_statement.h"

#include "support/pdf_builder.h"

namespace benchsupport {

QString write_pii_statement(const QString& path, int pages) {
  constexpr int LINES_PER_PAGE = 36;
  testsupport::PdfBuilder builder;
  const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
  for (int p = 0; p < pages; ++p) {
    const int page = builder.add_page();
    for (int l = 0; l < LINES_PER_PAGE; ++l) {
      QString text =
          QStringLiteral("Page %1 line %2: the quarterly statement lists the balance and the fees.").arg(p).arg(l);
      // The first group wraps after 599: page 500 gives 100-45-1500, still distinct from page 0's
      // 100-45-1000.
      if (l == 5) text = QStringLiteral("Taxpayer SSN %1-45-%2 on file").arg(100 + p % 500).arg(1000 + p);
      if (l == 12) text = QStringLiteral("Contact: client%1@example.com for questions").arg(p);
      if (l == 20) text = QStringLiteral("Phone (555) 201-%1 during office hours").arg(1000 + p);
      // Adding `p` rotates the fonts between pages, so the SSN line is Courier on page 0 and
      // Helvetica on page 1.
      builder.add_text(page, 72, 740 - 19 * l, text, 10, fonts[(p + l) % 3]);
    }
  }
  return builder.save(path);
}

}  // namespace benchsupport
