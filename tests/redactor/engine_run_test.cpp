// Whole-file runs of the engine on PDFs built in code, checked from outside with pdftotext,
// qpdf and the page renderer.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "pdf_backend/backend.h"
#include "redactor/tracing.h"
#include "support/corpus.h"
#include "sablepage/workers/pool.h"
#include "support/pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using redactor::AuditResult;
using redactor::ProcessOptions;
using redactor::RedactionEngine;
using testsupport::PdfBuilder;

namespace {

// These values are both drawn into the inputs and searched for in the outputs. The engine must
// find each of them unaided, so a change to one has to keep the form its detector accepts, and
// PHONE has to keep its 555, which one test looks for alone.
const QString SSN = QStringLiteral("123-45-6789");
const QString EMAIL = QStringLiteral("jane.doe@example.com");
const QString PHONE = QStringLiteral("(555) 123-4567");

// Both paths are empty, so no test names a configuration file. The tests of work done ahead also
// need this configuration to have more than one worker, which one of them asserts.
redactor::RedactionConfig defaults() { return redactor::load_config_from(QString(), QString()); }

// GoogleTest builds a new fixture object for each test, so each has an empty folder of its own and
// may compare the whole folder listing. The engine lasts as long as the test, so in tests that run
// it several times, a run that follows a failed one also shows that the failure left nothing
// behind in the engine.
class EngineRun : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir_.filePath(name); }

  // An invoice page: the total, then a line each of SSN, e-mail and phone.
  QString invoice(const QString& name = QStringLiteral("x.pdf")) {
    PdfBuilder b;
    const int p = b.add_page();
    b.add_text(p, 72, 700, QStringLiteral("Invoice total 1,250.00"));
    b.add_text(p, 72, 660, QStringLiteral("Customer SSN ") + SSN);
    b.add_text(p, 72, 620, QStringLiteral("Reply to ") + EMAIL);
    b.add_text(p, 72, 580, QStringLiteral("Call ") + PHONE);
    // The author entry and the XMP packet are planted so that a run can be seen to drop them. No
    // page shows either, so only a look into the file's own objects can tell whether they are
    // gone.
    b.set_info(QStringLiteral("/Author"), QStringLiteral("Jane Doe"));
    b.set_xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>");
    return b.save(path(name));
  }

  // Hidden files are listed too, so a temporary file left under a dotted name makes a comparison
  // fail. Subfolders are not listed, and the order by name lets the expected lists be written out
  // plainly.
  QStringList folder() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  QTemporaryDir dir_;
  RedactionEngine engine_{defaults()};
};

TEST_F(EngineRun, RedactsTheValuesAndKeepsTheTextBesideThem) {
  const AuditResult result = engine_.process_pdf(invoice());

  // No output path was given, so the result goes beside the input under the default name.
  EXPECT_EQ(result.output_file, path(QStringLiteral("x_redacted.pdf")));
  EXPECT_EQ(result.total_redactions, 3);
  // Sorting keeps the check independent of the order in which by_type holds its labels.
  QStringList labels = result.by_type.keys();
  labels.sort();
  EXPECT_EQ(labels, (QStringList{"Email", "Phone", "SSN"}));
  // Pages are counted from zero here, while the preview listing prints them from one.
  EXPECT_EQ(result.pages_affected, QList<int>{0});
  EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();

  const QString text = enginetest::pdftotext(result.output_file);
  const QByteArray raw = enginetest::decompressed(result.output_file);
  // The area code is looked for on its own as well, which catches a phone number removed only in
  // part. The decompressed bytes are searched beside the extracted text because a value can remain
  // in an object that pdftotext does not print.
  for (const QString& value : {SSN, EMAIL, PHONE, QStringLiteral("555")}) {
    EXPECT_FALSE(text.contains(value)) << value.toStdString();
    EXPECT_FALSE(raw.contains(value.toUtf8())) << value.toStdString();
  }
  EXPECT_TRUE(text.contains(QStringLiteral("Invoice total")));
  EXPECT_FALSE(raw.contains("/Author"));
  EXPECT_FALSE(raw.contains("xmpmeta"));
  EXPECT_FALSE(raw.contains("/Metadata"));
}

// Annotations written into the page's /Annots directly have no object number of their
// own: the note whose text matched goes, found by its position; the others stay.
TEST_F(EngineRun, ANoteWrittenIntoThePageDirectlyLosesItsValue) {
  PdfBuilder b;
  const int p = b.add_page();
  b.add_text(p, 72, 700, QStringLiteral("Invoice total 12.00"));
  // The three dictionaries are written inline in the array, so nothing but their position tells
  // them apart. The note with the SSN stands between a link and a harmless note: a position wrong
  // by one in either direction would remove a neighbour and leave the SSN, and the checks below
  // would see both.
  b.page_dict(p).replaceKey(
      "/Annots", QPDFObjectHandle::parse("[<< /Type /Annot /Subtype /Link /Rect [72 500 200 520] "
                                         "/A << /S /URI /URI (https://example.com/terms) >> >>"
                                         " << /Type /Annot /Subtype /Text /Rect [100 600 120 620] /Contents (SSN " +
                                         SSN.toStdString() +
                                         ") >>"
                                         " << /Type /Annot /Subtype /Text /Rect [140 600 160 620] "
                                         "/Contents (Call back on Monday) >>]"));
  const AuditResult result = engine_.process_pdf(b.save(path(QStringLiteral("note.pdf"))));

  EXPECT_EQ(result.total_redactions, 1);
  const QByteArray out = enginetest::decompressed(result.output_file);
  EXPECT_FALSE(out.contains(SSN.toUtf8()));
  EXPECT_TRUE(out.contains("https://example.com/terms"));
  EXPECT_TRUE(out.contains("Call back on Monday"));
}

TEST_F(EngineRun, AlsoRedactDontRedactAndReplacementText) {
  PdfBuilder b;
  const int p = b.add_page();
  b.add_text(p, 72, 700, QStringLiteral("Client Acme Corp signed"), 14);
  b.add_text(p, 72, 660, QStringLiteral("Contact ") + EMAIL);
  b.add_text(p, 72, 620, QStringLiteral("SSN ") + SSN);
  const QString input = b.save(path(QStringLiteral("lists.pdf")));

  // The list entries differ from the page's text on purpose. The "Don't Redact" entry has outer
  // blanks and capitals yet must still protect the address, and the replacement is keyed in lower
  // case yet must apply to "Acme Corp".
  const AuditResult result =
      engine_.process_pdf(input, ProcessOptions{.blocklist = {QStringLiteral("  JANE.DOE@example.com ")},
                                                .manual_texts = {QStringLiteral("Acme Corp")},
                                                .replacements = {{QStringLiteral("acme corp"), QStringLiteral("[CLIENT]")}}});

  // One automatic match (the e-mail is on the "Don't Redact" list) and one "Also Redact" hit,
  // which by_type does not count.
  EXPECT_EQ(result.total_redactions, 2);
  EXPECT_EQ(result.by_type.keys(), QStringList{"SSN"});
  const QString text = enginetest::pdftotext(result.output_file);
  EXPECT_FALSE(text.contains(QStringLiteral("Acme")));
  EXPECT_FALSE(text.contains(SSN));
  EXPECT_TRUE(text.contains(EMAIL));
  EXPECT_TRUE(text.contains(QStringLiteral("[CLIENT]")));
  EXPECT_TRUE(text.contains(QStringLiteral("signed")));

  // The replacement is red on white where the company's name was.
  const redactor::RedactionMatch& custom = result.matches.last();
  // The "Also Redact" match is taken as the last one, after the automatic matches. The assertion
  // stops the test if that order changes, since the pixels below would otherwise be counted in the
  // box of the SSN.
  ASSERT_EQ(custom.label, QStringLiteral("_custom"));
  const pdf_backend::Rect box = redactor::shrink_rect(custom.rects.first());
  // At 144 dots per inch one point is two pixels, hence the factor 2 in the loops. The loops also
  // leave out the pixels at the rim of the box, where its edge may blend with the page: an upper
  // edge at 100.3 starts the rows at int(200.6) + 1 = 201.
  const QImage page = enginetest::render(result.output_file, 144);
  int red = 0, dark = 0;
  for (int y = int(box.y0() * 2) + 1; y < int(box.y1() * 2) - 1; ++y) {
    for (int x = int(box.x0() * 2) + 1; x < int(box.x1() * 2) - 1; ++x) {
      const QColor c = page.pixelColor(x, y);
      // Each comparison adds 0 or 1. The limits are wide apart, so the pale pixels at the smoothed
      // edges of red letters on white count as neither red nor dark.
      red += c.red() > 180 && c.green() < 100 && c.blue() < 100;
      dark += c.red() < 60 && c.green() < 60 && c.blue() < 60;
    }
  }
  EXPECT_GT(red, 20);
  // A single dark pixel would mean that a black box was drawn or that some of the old black text
  // still shows under the replacement.
  EXPECT_EQ(dark, 0);
}

TEST_F(EngineRun, EncryptedDamagedAndMissingInputs) {
  PdfBuilder b;
  b.add_text(b.add_page(), 72, 700, QStringLiteral("SSN ") + SSN);
  const QString locked = b.save(path(QStringLiteral("locked.pdf")), PdfBuilder::Encryption::UserPassword);
  const QString damaged = path(QStringLiteral("damaged.pdf"));
  QFile file(damaged);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file has a PDF header and nothing else of a PDF, so opening it gets as far as looking for
  // the trailer, which is what the expected message speaks of.
  file.write("%PDF-1.7\nthis is not a PDF at all\n");
  file.close();

  // With its password: a warning first, and an output that is not encrypted.
  const AuditResult opened = engine_.process_pdf(locked, ProcessOptions{.password = QStringLiteral("user")});
  ASSERT_FALSE(opened.warnings.isEmpty());
  EXPECT_EQ(opened.warnings.first(),
            QStringLiteral("Input PDF was encrypted; the redacted output is saved without encryption."));
  // It starts at -1 so that a status that was never set cannot pass for the 2 with which qpdf
  // reports a file that is not encrypted.
  int status = -1;
  testsupport::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--is-encrypted"), opened.output_file}, &status);
  EXPECT_EQ(status, 2);  // not encrypted
  EXPECT_FALSE(enginetest::pdftotext(opened.output_file).contains(SSN));
  // The output of the successful run is removed so that the folder listing at the end shows only
  // what the failing runs leave.
  QFile::remove(opened.output_file);

  struct Case {
    QString input;
    std::optional<QString> password;
    // Tells which kind of exception is due: std::invalid_argument for a missing or wrong password,
    // which the caller can put right, and std::runtime_error for a file that cannot be read.
    // Neither type derives from the other, so the order of the handlers below does not matter.
    bool value_error;
    QString message;
  };
  const QList<Case> cases = {
      {locked, std::nullopt, true, QLatin1Char('\'') + locked + QStringLiteral("' is encrypted. Provide --password.")},
      {locked, QStringLiteral("wrong"), true, QStringLiteral("Wrong password for '") + locked + QStringLiteral("'.")},
      {locked, QStringLiteral(""), true, QStringLiteral("Wrong password for '") + locked + QStringLiteral("'.")},
      {damaged, std::nullopt, false,
       QLatin1Char('\'') + damaged +
           QStringLiteral("' is damaged: the part that says where its contents begin (its trailer) cannot be found; "
                          "it was not redacted.")},
      {path(QStringLiteral("absent.pdf")), std::nullopt, false,
       QStringLiteral("Cannot open '") + path(QStringLiteral("absent.pdf")) + QStringLiteral("': File not found: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    try {
      engine_.process_pdf(c.input, ProcessOptions{.password = c.password});
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.value_error);
      EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.value_error);
      // Only the beginning is compared, because the message for the absent file goes on after
      // "File not found: ".
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(c.message)) << e.what();
    }
  }
  // None of the failed runs may leave an output or a partial file beside the two inputs.
  EXPECT_EQ(folder(), (QStringList{"damaged.pdf", "locked.pdf"}));
}

TEST_F(EngineRun, ResidualStoresGiveThreeWarningsInOrder) {
  PdfBuilder b;
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Nothing personal here"));
  b.add_attachment(QStringLiteral("notes.txt"), "attached");
  b.add_outline({{QStringLiteral("Introduction"), 0}, {QStringLiteral("Write to ") + EMAIL, 1}});
  b.set_open_action_javascript(QStringLiteral("app.alert('hi');"));

  // The page itself holds nothing to redact, so every warning comes from the attachment, the
  // outline or the script.
  const AuditResult result = engine_.process_pdf(b.save(path(QStringLiteral("stores.pdf"))));

  // Comparing the whole list fixes the number and the order of the warnings as well as their
  // wording. The outline warning names the kind as EMAIL, unlike the "Email" label in by_type, and
  // quotes the title in full, address included.
  EXPECT_EQ(result.warnings,
            (QStringList{
                QStringLiteral("Embedded file attachment 'notes.txt' is carried over unmodified \u2014 attachments "
                               "are not redacted."),
                QStringLiteral("Outline/bookmark title appears to contain EMAIL and is not redacted: 'Write to ") +
                    EMAIL + QStringLiteral("'"),
                QStringLiteral("Document contains JavaScript, which may embed or reveal data \u2014 review it before "
                               "distributing the output."),
            }));
}

// Text drawn upright on a page turned by /Rotate: the text, the boxes and the widgets are all
// in the page as displayed.
TEST_F(EngineRun, RotatedTextPageIsRedactedWhereTheTextIsAndClearsTheRightWidget) {
  PdfBuilder b;
  testsupport::PageOptions turned;
  turned.rotate = 90;
  const int p = b.add_page(turned);
  // The text matrix turns the line a quarter turn anticlockwise, so it starts at (300, 100) and
  // runs up the unrotated page. /Rotate 90 turns the page clockwise by as much, and the viewer
  // sees the line upright.
  b.add_raw_content(p, "BT " + b.font_resource(p) + " 12 Tf 0 1 -1 0 300 100 Tm (Customer 123-45-6789 here) Tj ET");
  // Over the SSN, and at the SSN's displayed coordinates read as unrotated page coordinates.
  b.add_field(p, testsupport::FieldOptions{.name = QStringLiteral("under"), .value = QStringLiteral("keepme"),
                                           .rect = QRectF(286, 130, 20, 60)});
  b.add_field(p, testsupport::FieldOptions{.name = QStringLiteral("elsewhere"), .value = QStringLiteral("keepme"),
                                           .rect = QRectF(130, 490, 60, 10)});

  const AuditResult result = engine_.process_pdf(b.save(path(QStringLiteral("turned.pdf"))));

  ASSERT_EQ(result.total_redactions, 1);
  const QString text = enginetest::pdftotext(result.output_file);
  EXPECT_FALSE(text.contains(SSN));
  EXPECT_TRUE(text.contains(QStringLiteral("here")));
  pdf_backend::Document out = pdf_backend::Document::open(result.output_file);
  QMap<double, std::optional<QString>> values;  // by the widget's displayed left edge
  // With /Rotate 90 a page point (x, y) is displayed y points from the left edge. The field
  // "under", whose lowest y is 130, is therefore found at 130, and "elsewhere", whose lowest y is
  // 490, at 490. Both are whole numbers, so they serve as exact keys.
  for (const pdf_backend::WidgetRecord& w : out[0].widgets()) values.insert(w.rect.x0(), w.field_value);
  EXPECT_EQ(values.size(), 2);
  // The fallback "absent" keeps two cases apart: a cleared field gives no value, while a widget
  // missing from the map would give "absent" and fail. The next line needs no fallback, since a
  // missing entry gives no value there and so differs from "keepme".
  EXPECT_EQ(values.value(130, QStringLiteral("absent")), std::nullopt);
  EXPECT_EQ(values.value(490), QStringLiteral("keepme"));
}

TEST_F(EngineRun, RefusesToWriteOverItsInput) {
  const QString input = invoice();
  QFile original(input);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray before = original.readAll();
  original.close();

  // The second path names the same file in another spelling, so comparing the two paths as plain
  // strings would not be enough to refuse it.
  for (const QString& output : {input, dir_.path() + QStringLiteral("/./x.pdf")}) {
    EXPECT_THROW(engine_.process_pdf(input, ProcessOptions{.output_path = output}), std::invalid_argument);
  }
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  EXPECT_EQ(original.readAll(), before);
  EXPECT_EQ(folder(), QStringList{"x.pdf"});
}

// It derives from nothing, so a handler for std::exception does not catch it. The test thus shows
// that whatever the progress callback throws leaves process_pdf with its own type.
struct Cancelled {};

TEST_F(EngineRun, ProgressAfterEveryPageAndACancelledOrFailedRunLeavesNoFile) {
  PdfBuilder b;
  for (int i = 0; i < 3; ++i) b.add_text(b.add_page(), 72, 700, QStringLiteral("Page SSN ") + SSN);
  const QString input = b.save(path(QStringLiteral("three.pdf")));

  QList<int> done;
  engine_.process_pdf(input, ProcessOptions{.on_page_progress = [&](int n, int total) {
                                              EXPECT_EQ(total, 3);
                                              // A call with 0, before any page is done, is allowed
                                              // and left out of the list. The numbers kept must
                                              // then be 1, 2, 3, without a gap or a repeat.
                                              if (n > 0) done.append(n);
                                            }});
  EXPECT_EQ(done, (QList<int>{1, 2, 3}));
  // The good run's output must go first, or the folder check at the end could not show that the
  // two failing runs left nothing.
  QFile::remove(path(QStringLiteral("three_redacted.pdf")));

  // Throws when two of the three pages are done, so the run is stopped in the midst of its work,
  // with redactions made and a page still to come.
  const auto cancel_at_two = [](int n, int) {
    if (n == 2) throw Cancelled{};
  };
  EXPECT_THROW(engine_.process_pdf(input, ProcessOptions{.on_page_progress = cancel_at_two}), Cancelled);
  // The folder "missing" does not exist. A single run must fail here, unlike process_batch, which
  // makes its output folder.
  EXPECT_THROW(engine_.process_pdf(input, ProcessOptions{.output_path = path(QStringLiteral("missing/out.pdf"))}),
               std::exception);
  EXPECT_EQ(folder(), QStringList{"three.pdf"});
}

// A run hands its result back before its document is destroyed; the next run of the same
// file, at once, reads the file afresh and writes what the first wrote (its random /ID
// apart), and no document of either is left open.
TEST_F(EngineRun, ARunRightAfterAnotherOfTheSameFileWritesTheSame) {
  PdfBuilder b;
  for (int i = 0; i < 24; ++i) {
    const int p = b.add_page();
    b.add_text(p, 72, 700, QStringLiteral("Page %1 SSN ").arg(i + 1) + SSN);
    b.add_text(p, 72, 660, QStringLiteral("Call ") + PHONE);
  }
  const QString input = b.save(path(QStringLiteral("pages.pdf")));
  // The count is compared with its value before the runs, not with zero, so a document held open
  // elsewhere in the test program does not matter.
  const int open_before = pdf_backend::open_document_count();
  const auto written = [](const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    // Latin-1 turns each byte into one character, so the binary file is compared exactly. The
    // pattern expects the /ID as this writer puts it, in lower-case hex with no blank between the
    // two strings; in another form the random values would stay in and the comparison would fail.
    return QString::fromLatin1(f.readAll()).replace(QRegularExpression(QStringLiteral("/ID \\[<[0-9a-f]+><[0-9a-f]+>\\]")),
                                                    QStringLiteral("/ID []"));
  };
  const AuditResult first = engine_.process_pdf(input, ProcessOptions{.output_path = path(QStringLiteral("1.pdf"))});
  EXPECT_EQ(pdf_backend::open_document_count(), open_before);
  const AuditResult second = engine_.process_pdf(input, ProcessOptions{.output_path = path(QStringLiteral("2.pdf"))});
  EXPECT_EQ(pdf_backend::open_document_count(), open_before);
  // 24 pages with an SSN and a phone number each give 48.
  EXPECT_EQ(first.total_redactions, 48);
  EXPECT_EQ(second.matches, first.matches);
  EXPECT_EQ(second.warnings, first.warnings);
  EXPECT_EQ(written(path(QStringLiteral("2.pdf"))), written(path(QStringLiteral("1.pdf"))));
  EXPECT_FALSE(enginetest::pdftotext(path(QStringLiteral("2.pdf"))).contains(SSN));
}

TEST_F(EngineRun, PreviewWritesNothingAndListsOnlyAutomaticMatches) {
  const QString input = invoice();
  ::testing::internal::CaptureStdout();
  // "Invoice" does stand on the page, so a preview that took in the "Also Redact" texts would
  // count four matches instead of three. The listing goes to standard output, which is why that is
  // captured around the call.
  const AuditResult result = engine_.process_pdf(
      input, ProcessOptions{.preview = true, .manual_texts = {QStringLiteral("Invoice")}});
  const QString listing = QString::fromStdString(::testing::internal::GetCapturedStdout());

  // A preview has no output file, so the result carries this fixed text where the path would be.
  EXPECT_EQ(result.output_file, QString::fromUtf8(redactor::PREVIEW_OUTPUT));
  EXPECT_EQ(result.total_redactions, 3);
  for (const redactor::RedactionMatch& m : result.matches) EXPECT_NE(m.label, QStringLiteral("_custom"));
  EXPECT_TRUE(listing.startsWith(QStringLiteral("\nPreview \u2014 matches in: ") + input + QLatin1Char('\n')));
  EXPECT_EQ(folder(), QStringList{"x.pdf"});
}

TEST_F(EngineRun, NothingFoundIsStillRewrittenWithMetadataAsConfigured) {
  // Both rounds use the same names, so the second run also has to replace the output of the first.
  for (const bool strip : {true, false}) {
    redactor::RedactionConfig config = defaults();
    config.strip_metadata = strip;
    PdfBuilder b;
    b.add_text(b.add_page(), 72, 700, QStringLiteral("Nothing to see"));
    b.set_info(QStringLiteral("/Author"), QStringLiteral("Someone"));
    const QString input = b.save(path(QStringLiteral("plain.pdf")));

    const AuditResult result = RedactionEngine(config).process_pdf(input);

    EXPECT_EQ(result.output_file, path(QStringLiteral("plain_redacted.pdf")));
    EXPECT_EQ(result.total_redactions, 0);
    EXPECT_TRUE(result.pages_affected.isEmpty());
    EXPECT_TRUE(result.by_type.empty());
    // The author's name must be gone when metadata is stripped and still be there when it is not.
    EXPECT_EQ(enginetest::decompressed(result.output_file).contains("Someone"), !strip);
  }
}

TEST(PreviewListing, OneLinePerMatchPaddedNeverCut) {
  using redactor::RedactionMatch;
  EXPECT_EQ(RedactionEngine::preview_text(QStringLiteral("f.pdf"), {}),
            QStringLiteral("\nPreview \u2014 matches in: f.pdf\n  (no PII detected)\n"));

  const QString long_label = QStringLiteral("Alien Registration Number X");  // 27 characters
  const QList<RedactionMatch> matches = {
      {.label = QStringLiteral("SSN"), .matched_text = SSN, .page = 0,
       .rects = {pdf_backend::Rect(72, 100.25, 150.04, 112), pdf_backend::Rect(1, 2, 3, 100.75)}},
      {.label = long_label, .matched_text = QStringLiteral("O'Brien"), .page = 4, .rects = {}},
  };
  // The listing begins and ends with a line break, so splitting gives five parts: an empty one,
  // the heading, the two matches and another empty one. The matches are therefore at 2 and 3.
  const QStringList lines = RedactionEngine::preview_text(QStringLiteral("f.pdf"), matches).split(u'\n');
  ASSERT_EQ(lines.size(), 5);
  // Page 0 is printed as 1. Coordinates have one decimal, and an exact half goes to the even
  // digit: 100.25 becomes 100.2, and 100.75 becomes 100.8.
  EXPECT_EQ(lines[2], QStringLiteral("  [Page 1] SSN                       '123-45-6789'                  @ "
                                     "(72.0,100.2,150.0,112.0); (1.0,2.0,3.0,100.8)"));
  // The label is longer than its column, so it is printed whole with one blank after it, and the
  // rest of the line moves right. A value with an apostrophe is put in double quotes, and a match
  // without rectangles ends after the "@ ".
  EXPECT_EQ(lines[3], QStringLiteral("  [Page 5] ") + long_label + QStringLiteral(" \"O'Brien\"                      @ "));
}

TEST(EngineOutputName, IsTheStemWithRedactedBesideTheInput) {
  const QList<std::pair<QString, QString>> cases = {
      {"report.pdf", "report_redacted.pdf"},
      {"/data/in/scan.PDF", "/data/in/scan_redacted.PDF"},
      {"dir/a.b.pdf", "dir/a.b_redacted.pdf"},
      {"dir/noext", "dir/noext_redacted"},
  };
  // Only the last extension is split off, so "a.b.pdf" keeps its first dot. The extension keeps
  // its capitals, a name without one just gets the suffix, and the folder part stays as given.
  for (const auto& [input, expected] : cases) EXPECT_EQ(RedactionEngine::default_output_path(input), expected);
}

TEST_F(EngineRun, BatchGoesOnAfterAFailedFile) {
  QDir(dir_.path()).mkdir(QStringLiteral("in"));
  invoice(QStringLiteral("in/a.pdf"));
  QFile bad(path(QStringLiteral("in/b.pdf")));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a pdf");
  bad.close();
  invoice(QStringLiteral("in/c.pdf"));
  // This is a proper PDF under another extension. It must be passed over, which shows that a batch
  // picks its files by name.
  invoice(QStringLiteral("in/d.txt"));
  // Neither "out" nor "deeper" exists yet, so the batch has to make both levels.
  const QString out = path(QStringLiteral("out/deeper"));

  ::testing::internal::CaptureStderr();
  const QList<AuditResult> results = engine_.process_batch(path(QStringLiteral("in")), out);
  const QStringList lines = QString::fromStdString(::testing::internal::GetCapturedStderr()).split(u'\n');

  // Only files that were redacted have a result, so positions do not follow the inputs: the second
  // result belongs to c.pdf, not to the failed b.pdf.
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0].output_file, QDir(out).filePath(QStringLiteral("a_redacted.pdf")));
  EXPECT_EQ(results[1].output_file, QDir(out).filePath(QStringLiteral("c_redacted.pdf")));
  // Other lines may reach standard error too, so only the progress and error lines are kept. Four
  // of them, three files begun and one error, also prove that d.txt was never begun.
  const QStringList progress = lines.filter(QRegularExpression(QStringLiteral("^(Processing|  ERROR)")));
  ASSERT_EQ(progress.size(), 4);
  EXPECT_EQ(progress[0], QStringLiteral("Processing: a.pdf ..."));
  EXPECT_EQ(progress[1], QStringLiteral("Processing: b.pdf ..."));
  EXPECT_TRUE(progress[2].startsWith(QStringLiteral("  ERROR: '"))) << progress[2].toStdString();
  EXPECT_TRUE(progress[2].endsWith(QStringLiteral("; it was not redacted."))) << progress[2].toStdString();
  EXPECT_EQ(progress[3], QStringLiteral("Processing: c.pdf ..."));
  EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"a_redacted.pdf", "c_redacted.pdf"}));

  const QString empty = path(QStringLiteral("out"));  // holds no PDF of its own
  ::testing::internal::CaptureStderr();
  // The PDFs written above are in the subfolder "deeper", so an empty result also shows that a
  // batch does not go down into subfolders.
  EXPECT_TRUE(engine_.process_batch(empty, path(QStringLiteral("made"))).isEmpty());
  EXPECT_EQ(QString::fromStdString(::testing::internal::GetCapturedStderr()),
            QStringLiteral("No PDF files found in '") + empty + QStringLiteral("'.\n"));
  // The output folder is made even when there is nothing to put in it.
  EXPECT_TRUE(QFileInfo(path(QStringLiteral("made"))).isDir());
}

TEST_F(EngineRun, BatchNeverWritesOverOneOfItsInputs) {
  const auto read_all = [](const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  invoice(QStringLiteral("a.pdf"));
  // This is the very name the output for a.pdf would get. With one folder for input and output,
  // a.pdf must be refused, while this file is redacted as an input of its own into
  // "a_redacted_redacted.pdf"; hence the single result.
  invoice(QStringLiteral("a_redacted.pdf"));
  const QByteArray before = read_all(path(QStringLiteral("a_redacted.pdf")));

  ::testing::internal::CaptureStderr();
  const QList<AuditResult> results = engine_.process_batch(dir_.path(), dir_.path());
  const QString log = QString::fromStdString(::testing::internal::GetCapturedStderr());

  EXPECT_EQ(read_all(path(QStringLiteral("a_redacted.pdf"))), before);
  EXPECT_TRUE(log.contains(QStringLiteral("is one of the input files")));
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(results[0].output_file, QDir(dir_.path()).filePath(QStringLiteral("a_redacted_redacted.pdf")));
}

}  // namespace

namespace {

// A run that works out the pattern and label detectors of every text page ahead of its turn
// (with worker processes) finds, warns and writes what a run page by page does, on files of
// the programs people use: tables, forms, labelled values, several columns.
TEST(EngineAhead, FindsWhatARunPageByPageFinds) {
  const QString files[] = {
      QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/producers/chromium_table.pdf"),
      QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/producers/chromium_justified.pdf"),
      QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/producers/tagged_link_writer.pdf"),
      testsupport::corpus_path(QStringLiteral("010-pdflatex-forms/pdflatex-forms.pdf")),
      testsupport::corpus_path(QStringLiteral("012-libreoffice-form/libreoffice-form.pdf")),
      testsupport::corpus_path(QStringLiteral("011-google-doc-document/google-doc-document.pdf")),
      testsupport::corpus_path(QStringLiteral("026-latex-multicolumn/multicolumn.pdf")),
  };
  redactor::RedactionConfig one_by_one = defaults();
  // With one worker the run takes the pages in turn, which gives the result the other engine is
  // measured against.
  one_by_one.ocr_workers = 1;
  RedactionEngine in_turn(one_by_one);
  RedactionEngine ahead(defaults());
  // With a single worker by default, both engines would work in the same way and the comparison
  // would prove nothing.
  ASSERT_GT(defaults().ocr_workers, 1);
  QTemporaryDir dir;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const QString turn_out = dir.filePath(QStringLiteral("turn.pdf"));
    const QString ahead_out = dir.filePath(QStringLiteral("ahead.pdf"));
    const AuditResult expected = in_turn.process_pdf(file, ProcessOptions{.output_path = turn_out});
    // Tracing starts after the run page by page, so the step looked for below can only come from
    // the run that works ahead.
    enginetest::Tracing tracing;
    const AuditResult got = ahead.process_pdf(file, ProcessOptions{.output_path = ahead_out});
    EXPECT_TRUE(tracing.began(QStringLiteral("find_ahead")));
    EXPECT_EQ(got.matches, expected.matches);
    EXPECT_EQ(got.by_type, expected.by_type);
    EXPECT_EQ(got.pages_affected, expected.pages_affected);
    EXPECT_EQ(got.warnings, expected.warnings);
    // The outputs are compared by their extracted text, since the random /ID makes the bytes of
    // any two files differ.
    EXPECT_EQ(testsupport::run_tool(QStringLiteral("pdftotext"), {ahead_out, QStringLiteral("-")}),
              testsupport::run_tool(QStringLiteral("pdftotext"), {turn_out, QStringLiteral("-")}));
  }
}

TEST(EngineAhead, ALongRunWorksOutPagesAndRewritesAsARunPageByPage) {
  // Far more pages than the threads read ahead at once, each redacted: its rewrite is worked
  // out on those threads among the pages they read, in the order the turns need them.
  const auto long_file = [](const QString& path, std::optional<int> image_page) {
    PdfBuilder builder;
    for (int n = 0; n < 120; ++n) {
      const int p = builder.add_page();
      builder.add_text(p, 72, 700, QStringLiteral("Statement page %1").arg(n + 1));
      builder.add_text(p, 72, 660, QStringLiteral("Customer SSN ") + SSN);
      builder.add_text(p, 72, 620, QStringLiteral("Call ") + PHONE + QStringLiteral(" about order %1").arg(n));
      // The page index counts from zero, so 40 puts the image on page 41. An empty optional is
      // equal to no number, so the documents of text alone get no image. The image is 16 by 16
      // white pixels of three bytes each.
      if (n == image_page) builder.add_image(p, QRectF(72, 400, 64, 64), 16, 16, QByteArray(16 * 16 * 3, '\xff'));
    }
    return builder.save(path);
  };
  QTemporaryDir dir;
  // The threads ahead read a document of text alone themselves, and no worker starts; from
  // the first page with images on, the prefetch's workers bring the pages not read yet, and
  // the threads leave the pages whose turns are some way off to them. Workers that never
  // answer are never asked for text alone.
  struct Case {
    const char* name;
    std::optional<int> image_page;
    std::optional<sablepage::workers::WorkerProgram> workers;  // the default when absent
    bool workers_start;
  };
  const Case cases[] = {
      {"text alone", std::nullopt, std::nullopt, false},
      {"text alone, with workers that never answer", std::nullopt,
       sablepage::workers::WorkerProgram{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 600")}},
       false},
      {"an image on page 41", 40, std::nullopt, true},
  };
  redactor::RedactionConfig one_by_one = defaults();
  one_by_one.ocr_workers = 1;
  // The worker program is a setting of the whole process. It is kept here and put back after the
  // loop, so that later tests do not start the shell that only sleeps.
  const std::optional<sablepage::workers::WorkerProgram> program = sablepage::workers::default_worker_program();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString input = long_file(dir.filePath(QStringLiteral("long.pdf")), c.image_page);
    const QString turn_out = dir.filePath(QStringLiteral("turn.pdf"));
    const AuditResult expected = RedactionEngine(one_by_one).process_pdf(input, ProcessOptions{.output_path = turn_out});
    const QByteArray expected_text = testsupport::run_tool(QStringLiteral("pdftotext"), {turn_out, QStringLiteral("-")});
    // A case without a program of its own gets the kept one back; otherwise the third case would
    // still have the sleeping shell from the second and wait for its answers.
    sablepage::workers::set_default_worker_program(c.workers ? c.workers : program);
    const QString ahead_out = dir.filePath(QStringLiteral("ahead.pdf"));
    enginetest::Tracing tracing;
    const AuditResult got = RedactionEngine(defaults()).process_pdf(input, ProcessOptions{.output_path = ahead_out});
    // Idle workers are ended here so that none started for this case is at hand in the next, which
    // may name another program.
    sablepage::workers::end_idle_workers();
    EXPECT_EQ(tracing.began(QStringLiteral("parallel_extract")), c.workers_start);
    EXPECT_TRUE(tracing.began(QStringLiteral("work_out_ahead")));
    // Every page carries an SSN and a phone number, so all 120 must be listed; a page lost between
    // the threads would show here.
    EXPECT_EQ(got.pages_affected.size(), 120);
    EXPECT_EQ(got.matches, expected.matches);
    EXPECT_EQ(got.warnings, expected.warnings);
    const QByteArray text = testsupport::run_tool(QStringLiteral("pdftotext"), {ahead_out, QStringLiteral("-")});
    EXPECT_EQ(text, expected_text);
    EXPECT_FALSE(text.contains(SSN.toUtf8()));
    // The text of the last page must have come through, so an output cut short would not pass.
    EXPECT_TRUE(text.contains("Statement page 120"));
  }
  sablepage::workers::set_default_worker_program(program);
}

}  // namespace
