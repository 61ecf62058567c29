// Documents as the programs people use write them: a browser's print to PDF draws "fi" as one
// ligature glyph, sets small capitals as capital glyphs, justifies lines with gaps that the
// layout fills with extra blanks, and repeats texts in tables. Every value the detectors
// promise is found and removed, checked from outside, and the text beside it stays.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"
#include "redactor/verification.h"

#include "support/leaks.h"
#include "support/pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qpdf/QPDFObjectHandle.hh>

#include <gtest/gtest.h>

using redactor::AuditResult;
using redactor::RedactionEngine;

namespace {

QString producer_file(const char* name) {
  return QDir(QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/producers")).filePath(QString::fromLatin1(name));
}

struct ProducerCase {
  const char* file;
  QStringList values;  // every value the detectors promise to remove, as a viewer's copy gives it
  QStringList kept;    // text beside them that must stay, as pdftotext gives it
};

TEST(EngineProducers, EveryPromisedValueOfABrowserPrintIsRemovedAndTheTextBesideItStays) {
  const ProducerCase cases[] = {
      // Ligature glyphs inside e-mails, surnames and a city.
      {"chromium_ligatures.pdf",
       {QStringLiteral("efrain.duffield@example.org"), QStringLiteral("wilfred.scofield@example.com"),
        QStringLiteral("Flagstaff, AZ 86001"), QStringLiteral("Efrain Duffield"), QStringLiteral("Wilfred Scofield"),
        QStringLiteral("77 Waffle Street")},
       {QStringLiteral("Write to"), QStringLiteral("before Friday."), QStringLiteral("Signed by"),
        QStringLiteral("for the official file.")}},
      // "Ms. Fiona Blackwell" in small capitals reads "MS. FIONA BLACKWELL".
      {"chromium_small_caps.pdf", {QStringLiteral("Fiona Blackwell")}, {QStringLiteral("Copy kept by the clerk.")}},
      // A justified line: "(555)  017-6654" with the layout's extra blank.
      {"chromium_justified.pdf",
       {QStringLiteral("(555) 017-6654"), QStringLiteral("523 41 7782"), QStringLiteral("4012 8888 8888 1881")},
       {QStringLiteral("The caller gave the number"), QStringLiteral("for the record"),
        QStringLiteral("so that the charge could be reversed")}},
      // A table set tighter than its glyph boxes are tall, holding one card number twice, once
      // wrapped over two lines of a cell: each part is boxed on its own line, and the words
      // between its ends on those lines ("Kidd for card") stay.
      {"chromium_table.pdf",
       {QStringLiteral("4012 8888 8888 1881")},
       {QStringLiteral("Reviewed by Ann"), QStringLiteral("Kidd for card"), QStringLiteral("on Monday"),
        QStringLiteral("Clerk"), QStringLiteral("Approved by"), QStringLiteral("Manager")}},
      // A table whose last row holds the card number, followed at once by a paragraph at the
      // left margin: the layout reads the row and the paragraph as lines of one block, and the
      // number is boxed on its own line only.
      {"chromium_table_paragraph.pdf",
       {QStringLiteral("4012 8888 8888 1881")},
       {QStringLiteral("Reviewed by Ann Kidd on Monday"), QStringLiteral("Number"),
        QStringLiteral("Payment record for the refund desk.")}},
  };
  QTemporaryDir dir;
  RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  for (const ProducerCase& c : cases) {
    SCOPED_TRACE(c.file);
    const QString input = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(QFile::copy(producer_file(c.file), input));
    const QString before = enginetest::pdftotext(input);
    for (const QString& value : c.values) {
      ASSERT_TRUE(enginetest::squeezed(before).contains(enginetest::squeezed(value))) << value.toStdString();
    }

    const QString output = dir.filePath(QStringLiteral("out-") + QString::fromLatin1(c.file));
    const AuditResult result = engine.process_pdf(input, {.output_path = output});
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
    EXPECT_EQ(testsupport::planted_values_found(result.output_file, c.values), QStringList());
    const QString after = enginetest::pdftotext(result.output_file);
    for (const QString& kept : c.kept) {
      EXPECT_TRUE(after.contains(kept)) << kept.toStdString() << "\n" << after.toStdString();
    }
  }
}

// A Helvetica whose codes 1 and 2 draw the "fi" and "fl" ligature glyphs, as shaping
// producers write them; returns its resource name.
QByteArray ligature_font(testsupport::PdfBuilder& b, int page) {
  b.font_resource(page);  // the page's /Font dictionary
  QPDFObjectHandle font = b.qpdf().makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica"
      " /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [1 /fi 2 /fl] >> >>"));
  b.page_dict(page).getKey("/Resources").getKey("/Font").replaceKey("/Lig", font);
  return "/Lig";
}

// The text as read, row by row: each row is one page built in code (its line drawn with the
// ligature codes where it shows "\001" or "\002"), redacted with its own "Also Redact" and
// "Don't Redact" lists. The check of the written output reads the same way: it finds every
// value in the input, and none in the output.
TEST(EngineProducers, ValuesAreMatchedOnTheTextAsRead) {
  const struct Row {
    const char* what;
    QByteArray shown;        // the line's string as the content stream holds it
    QStringList values;      // to be removed, as pdftotext reads them
    QStringList kept;        // to stay, as pdftotext reads them
    QStringList also_redact{};
    QStringList dont_redact{};
  } rows[] = {
      {"a ligature inside an e-mail", "Write to wilfred.sco\001eld@example.com now",
       {"wilfred.scofield@example.com"}, {"Write to", "now"}},
      {"a ligature inside a titled name", "Signed by Mr. Wilfred Sco\001eld today", {"Scofield"},
       {"Signed by", "today"}},
      {"a ligature inside a city", "Ship to Fair\001eld, CA 94533 soon", {"Fairfield, CA 94533"}, {"soon"}},
      {"a ligature inside an \"Also Redact\" text", "Paid by Sco\001eld Holdings Inc", {"Scofield Holdings"},
       {"Paid by", "Inc"}, {"Scofield Holdings"}},
      {"an \"Also Redact\" text typed with a ligature", "Paid by Scofield Holdings Inc", {"Scofield Holdings"},
       {"Paid by", "Inc"}, {QString::fromUtf16(u"Sco\uFB01eld Holdings")}},
      {"a \"Don't Redact\" text met through a ligature", "Signed by Mr. Wilfred Sco\001eld today", {},
       {"Wilfred Scofield"}, {}, {"Wilfred Scofield"}},
      {"a \"Don't Redact\" text typed with a ligature", "Signed by Mr. Wilfred Scofield today", {},
       {"Wilfred Scofield"}, {}, {QString::fromUtf16(u"Sco\uFB01eld")}},
      {"a ligature inside a printed label", "Bene\001ciary: Ann Kidd", {"Ann Kidd"}, {}},
      {"a title in capitals", "Letter for MS. FIONA BLACKWELL today", {"FIONA BLACKWELL"}, {"Letter for", "today"}},
      {"a run of blanks inside a phone", "Call (555)   017-6654 today", {"(555) 017-6654"}, {"Call", "today"}},
      {"a run of blanks inside an SSN", "SSN 523  41  7782 given", {"523 41 7782"}, {"given"}},
      {"a run of blanks inside a card", "Card 4012  8888  8888  1881 used", {"4012 8888 8888 1881"}, {"used"}},
  };
  QTemporaryDir dir;
  RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const redactor::OutputVerifier verifier(redactor::load_config_from(QString(), QString()));
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::PdfBuilder b;
    const int page = b.add_page();
    const QByteArray font = ligature_font(b, page);
    b.add_raw_content(page, "BT " + font + " 12 Tf 72 700 Td (" + row.shown + ") Tj ET");
    b.add_text(page, 72, 600, QStringLiteral("Kept closing line"));
    const QString input = b.save(dir.filePath(QStringLiteral("row%1.pdf").arg(n)));
    const QString output = dir.filePath(QStringLiteral("row%1-out.pdf").arg(n++));

    const AuditResult result = engine.process_pdf(
        input, {.output_path = output, .blocklist = row.dont_redact, .manual_texts = row.also_redact});
    EXPECT_EQ(testsupport::planted_values_found(result.output_file, row.values), QStringList());
    const QString after = enginetest::pdftotext(result.output_file);
    for (const QString& kept : row.kept + QStringList{QStringLiteral("Kept closing line")}) {
      EXPECT_TRUE(after.contains(kept)) << kept.toStdString() << "\n" << after.toStdString();
    }
    // The output check reads as detection does: every value in the input, none in the output.
    EXPECT_EQ(verifier.verify(input, row.values).failures, row.values);
    EXPECT_EQ(verifier.verify(result.output_file, row.values).failures, QStringList());
  }
}

// Text shown with the double-quote operator starts a line of its own, as every viewer shows
// it: the value it shows is not glued to the number before it ("2024457523-41-7782") and
// missed.
TEST(EngineProducers, AValueShownWithTheDoubleQuoteOperatorIsReadOnItsOwnLine) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  const int page = b.add_page();
  const QByteArray font = b.font_resource(page);
  b.add_raw_content(page, "BT " + font + " 12 Tf 14 TL 72 700 Td (Order 2024457) Tj 0 0 (523-41-7782) \" ET");
  b.add_text(page, 72, 640, QStringLiteral("Kept line of the order"));
  const QString input = b.save(dir.filePath(QStringLiteral("quote.pdf")));
  RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const AuditResult result = engine.process_pdf(input, {.output_path = dir.filePath(QStringLiteral("out.pdf"))});
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {QStringLiteral("523-41-7782")}), QStringList());
  const QString after = enginetest::pdftotext(result.output_file);
  EXPECT_TRUE(after.contains(QStringLiteral("Order 2024457"))) << after.toStdString();
  EXPECT_TRUE(after.contains(QStringLiteral("Kept line of the order"))) << after.toStdString();
}

}  // namespace

