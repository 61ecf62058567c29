/*
 * Writes PDF pages of made-up personal data through PdfBuilder. Each number is computed from its
 * index alone, so a test can work out what a page holds without reading the file back.
 */
#include "support/pii_pages.h"

#include "support/pdf_builder.h"

namespace testsupport {

// Area and group together differ for the first 566 * 89 = 50374 indexes. Index 0 gives 100-10-1000
// and index 566 gives 100-11-1566.
QString id_ssn(int index) {
  // Areas 100-665 and groups 10-98 keep clear of the numbers never issued.
  return QStringLiteral("%1-%2-%3")
      .arg(100 + index % 566)
      .arg(10 + (index / 566) % 89)
      .arg(1000 + index % 9000, 4, 10, QLatin1Char('0'));
}

QString id_phone(int index) {
  return QStringLiteral("(%1) %2-%3").arg(201 + index % 700).arg(200 + (index / 700) % 700).arg(1000 + index % 9000);
}

QString write_id_pages(const QString& path, int pages, int ssns, int phones) {
  PdfBuilder builder;
  // Both counters run on across pages: with 3 SSNs a page, the second page starts at index 3.
  // Restarting them per page would repeat values.
  int ssn = 0;
  int phone = 0;
  for (int p = 0; p < pages; ++p) {
    const int page = builder.add_page();
    double y = 740;
    builder.add_text(page, 72, y, QStringLiteral("Record sheet %1").arg(p + 1), 12);
    for (int i = 0; i < ssns; ++i) {
      // Lines are 24 points apart with no page break, so 30 lines bring y down to 20.
      y -= 24;
      builder.add_text(page, 72, y, QStringLiteral("Member SSN ") + id_ssn(ssn++), 10);
    }
    for (int i = 0; i < phones; ++i) {
      y -= 24;
      builder.add_text(page, 72, y, QStringLiteral("Member phone ") + id_phone(phone++), 10);
    }
  }
  return builder.save(path);
}

QString write_letter(const QString& path) {
  PdfBuilder builder;
  const int page = builder.add_page();
  const QStringList lines{
      QStringLiteral("Margaret Holloway"),
      QStringLiteral("1427 Birchwood Lane, Springfield, IL 62704"),
      QStringLiteral("Phone (217) 555-0148"),
      QStringLiteral("margaret.holloway@example.com"),
      QString(),
      QStringLiteral("Dear Sir or Madam,"),
      QStringLiteral("please find enclosed the documents you asked for in your letter of last month."),
      QStringLiteral("Yours faithfully,"),
      QStringLiteral("Margaret Holloway"),
  };
  double y = 740;
  for (const QString& line : lines) {
    // The empty entry draws nothing but still moves y, which leaves the gap above the salutation.
    if (!line.isEmpty()) builder.add_text(page, 72, y, line, 11);
    y -= 18;
  }
  return builder.save(path);
}

}  // namespace testsupport
