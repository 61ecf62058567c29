// Text in every orientation: the same personal data drawn upright, on turned pages, as
// turned blocks and at an angle must be found with the same labels and texts as on an
// upright page, and must leave the file, checked from outside with pdftotext and qpdf.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "pdf_backend/backend.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

using redactor::AuditResult;
using redactor::RedactionEngine;
using testsupport::PdfBuilder;

namespace {

redactor::RedactionConfig defaults() { return redactor::load_config_from(QString(), QString()); }

// The personal data of every fixture, a line each, and what must be gone afterwards.
const QStringList PII_LINES = {
    QStringLiteral("SSN 123-45-6789"),
    QStringLiteral("Mail jane.doe@example.com"),
    QStringLiteral("Phone (555) 123-4567"),
    QStringLiteral("Card 4111 1111 1111 1111"),
    QStringLiteral("Account Number 12345678"),
    QStringLiteral("Date of Birth: 03/14/1985"),
    QStringLiteral("Signed by Dr. Margaret Holloway"),
};
const QStringList VALUES = {"123-45-6789", "jane.doe@example.com", "123-4567", "4111 1111 1111 1111",
                            "12345678",    "03/14/1985",           "Holloway"};
const QStringList PLAIN_LINES = {QStringLiteral("The quarterly meeting is on Tuesday"),
                                 QStringLiteral("Please bring the printed agenda")};

QByteArray pdf_string(const QString& text) {
  QByteArray out = text.toLatin1();
  out.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
  return '(' + out + ')';
}

QByteArray number(double v) { return QByteArray::number(v, 'f', 4); }

// Lines drawn with the text matrix (a b c d) from (x, y) on, each next line `step` further
// along the matrix's own down direction; with `one_line` all of them on one line.
void draw_lines(PdfBuilder& b, int page, const QStringList& lines, std::array<double, 4> m, double x, double y,
                double size = 11, bool one_line = false) {
  const auto [a, bb, c, d] = m;
  QByteArray ops = "BT " + b.font_resource(page) + ' ' + number(size) + " Tf " + number(a) + ' ' + number(bb) + ' ' +
                   number(c) + ' ' + number(d) + ' ' + number(x) + ' ' + number(y) + " Tm ";
  if (one_line) {
    ops += pdf_string(lines.join(QStringLiteral("   "))) + " Tj ";
  } else {
    for (const QString& line : lines) ops += pdf_string(line) + " Tj 0 " + number(-1.6 * size) + " Td ";
  }
  b.add_raw_content(page, ops + "ET\n");
}

constexpr std::array<double, 4> UPRIGHT{1, 0, 0, 1};
constexpr std::array<double, 4> UPWARDS{0, 1, -1, 0};    // reads bottom to top
constexpr std::array<double, 4> DOWNWARDS{0, -1, 1, 0};  // reads top to bottom

struct Fixture {
  const char* name;
  std::function<void(PdfBuilder&)> build;
  bool one_line = false;  // compared with the data drawn upright on one line
};

void plain_lines(PdfBuilder& b, int p, std::array<double, 4> m = UPRIGHT, double x = 72, double y = 740) {
  draw_lines(b, p, PLAIN_LINES, m, x, y);
}

void upright_page(PdfBuilder& b, std::optional<int> rotate) {
  const int p = b.add_page({.rotate = rotate});
  plain_lines(b, p);
  draw_lines(b, p, PII_LINES, UPRIGHT, 72, 600);
}

void rotate_as(PdfBuilder& b, const char* value) {
  const int p = b.add_page();
  b.page_dict(p).replaceKey("/Rotate", QPDFObjectHandle::parse(value));
  plain_lines(b, p);
  draw_lines(b, p, PII_LINES, UPRIGHT, 72, 600);
}

const Fixture FIXTURES[] = {
    {"rotate 0", [](PdfBuilder& b) { upright_page(b, 0); }},
    {"rotate 90", [](PdfBuilder& b) { upright_page(b, 90); }},
    {"rotate 180", [](PdfBuilder& b) { upright_page(b, 180); }},
    {"rotate 270", [](PdfBuilder& b) { upright_page(b, 270); }},
    // What a viewer saves after turning a page: the content turned back so that it reads upright.
    {"rotate 90, content turned to read upright",
     [](PdfBuilder& b) {
       const int p = b.add_page({.rotate = 90});
       plain_lines(b, p, UPWARDS, 60, 72);
       draw_lines(b, p, PII_LINES, UPWARDS, 160, 72);
     }},
    {"block turned 90 beside upright text",
     [](PdfBuilder& b) {
       const int p = b.add_page();
       plain_lines(b, p);
       draw_lines(b, p, PII_LINES, UPWARDS, 200, 120);
     }},
    {"block turned 270 beside upright text",
     [](PdfBuilder& b) {
       const int p = b.add_page();
       plain_lines(b, p);
       draw_lines(b, p, PII_LINES, DOWNWARDS, 400, 650);
     }},
    {"one line at 45 degrees",
     [](PdfBuilder& b) {
       const int p = b.add_page();
       plain_lines(b, p);
       draw_lines(b, p, PII_LINES, {0.7071068, 0.7071068, -0.7071068, 0.7071068}, 60, 60, 8, true);
     },
     true},
    {"rotate written as 90.0", [](PdfBuilder& b) { rotate_as(b, "90.0"); }},
    {"rotate written as -270", [](PdfBuilder& b) { rotate_as(b, "-270"); }},
};

// Label and text of every match, sorted.
QStringList found(const AuditResult& result) {
  QStringList out;
  for (const redactor::RedactionMatch& m : result.matches) out << m.label + u'=' + m.matched_text;
  out.sort();
  return out;
}

class EngineOrientation : public ::testing::Test {
 protected:
  AuditResult run(const QString& name, const std::function<void(PdfBuilder&)>& build) {
    PdfBuilder b;
    build(b);
    return engine_.process_pdf(b.save(dir_.filePath(name + QStringLiteral(".pdf"))));
  }

  QTemporaryDir dir_;
  RedactionEngine engine_{defaults()};
};

TEST_F(EngineOrientation, EveryOrientationFindsAndRemovesWhatAnUprightPageDoes) {
  const QStringList upright = found(run(QStringLiteral("upright"), [](PdfBuilder& b) { upright_page(b, {}); }));
  const QStringList upright_line = found(run(QStringLiteral("upright-line"), [](PdfBuilder& b) {
    const int p = b.add_page();
    plain_lines(b, p);
    draw_lines(b, p, PII_LINES, UPRIGHT, 60, 60, 8, true);
  }));
  // The upright page itself finds every value.
  for (const QString& value : VALUES) {
    EXPECT_TRUE(std::any_of(upright.begin(), upright.end(), [&](const QString& m) { return m.contains(value); }))
        << value.toStdString() << " in " << upright.join(u' ').toStdString();
  }

  int n = 0;
  for (const Fixture& fixture : FIXTURES) {
    SCOPED_TRACE(fixture.name);
    const AuditResult result = run(QStringLiteral("f%1").arg(n++), fixture.build);
    const QStringList& expected = fixture.one_line ? upright_line : upright;
    EXPECT_EQ(found(result), expected);

    const QString text = enginetest::pdftotext(result.output_file);
    const QByteArray raw = enginetest::decompressed(result.output_file);
    const QString squeezed_text = enginetest::squeezed(text);
    for (const QString& value : VALUES) {
      // On one line "Account Number" reads the rest of the line as its value, which is no
      // account number: upright or not, that value is not found.
      if (std::none_of(expected.begin(), expected.end(), [&](const QString& m) { return m.contains(value); }))
        continue;
      EXPECT_FALSE(squeezed_text.contains(enginetest::squeezed(value))) << value.toStdString();
      EXPECT_FALSE(raw.contains(value.toLatin1())) << value.toStdString();
    }
    for (const QString& line : PLAIN_LINES)
      EXPECT_TRUE(squeezed_text.contains(enginetest::squeezed(line))) << line.toStdString() << " in:\n"
                                                                       << text.toStdString();
  }
}

}  // namespace

namespace {

// A text field whose type only its printed label tells, beside that label, on a page turned
// by /Rotate 90 whose content is turned back to read upright.
TEST_F(EngineOrientation, ALabelledFieldOnATurnedPageIsFoundAndCleared) {
  const AuditResult result = run(QStringLiteral("field"), [](PdfBuilder& b) {
    const int p = b.add_page({.rotate = 90});
    plain_lines(b, p, UPWARDS, 60, 72);
    draw_lines(b, p, {QStringLiteral("Last Name:")}, UPWARDS, 100, 72);
    // Shown right of the label: the displayed point (x, y) is the page's (y, x) here.
    b.add_field(p, testsupport::FieldOptions{.name = QStringLiteral("surname"), .value = QStringLiteral("Holloway"),
                                             .rect = QRectF(88, 135, 16, 140)});
  });

  EXPECT_EQ(found(result), QStringList{"Name=Holloway"});
  pdf_backend::Document out = pdf_backend::Document::open(result.output_file);
  ASSERT_EQ(out[0].widgets().size(), 1);
  EXPECT_EQ(out[0].widgets()[0].field_value, std::nullopt);
  EXPECT_FALSE(enginetest::decompressed(result.output_file).contains("Holloway"));
  EXPECT_TRUE(enginetest::squeezed(enginetest::pdftotext(result.output_file)).contains(QStringLiteral("LastName")));
}

// De-duplication must not let a note and the page's text stand for each other: deleting a
// note leaves the text under it, boxing the text leaves the note.
TEST_F(EngineOrientation, ANoteAndTheTextUnderItBothLoseTheirValues) {
  struct Probe {
    const char* name;
    const char* line;
    const char* note;
    QStringList values;
  };
  const Probe probes[] = {
      {"a note holding an SSN over an account number", "Account Number 12345678", "SSN 123-45-6789",
       {"12345678", "123-45-6789"}},
      {"a pattern match under a note holding the same SSN", "SSN 123-45-6789", "123-45-6789", {"123-45-6789"}},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    PdfBuilder b;
    const int p = b.add_page({.rotate = 90});
    plain_lines(b, p, UPWARDS, 60, 72);
    draw_lines(b, p, {QString::fromLatin1(probe.line)}, UPWARDS, 160, 72);
    // The note lies exactly over the line's value as displayed; on this page the displayed
    // point (x, y) is the page's (y, x).
    const QString value = QString::fromLatin1(probe.line).section(u' ', -1);
    const QList<pdf_backend::Rect> hits =
        pdf_backend::Document::open(b.save(dir_.filePath(QStringLiteral("base.pdf"))))[0].search_for(value);
    ASSERT_EQ(hits.size(), 1);
    const pdf_backend::Rect at = hits[0];
    b.add_annotation(p, QStringLiteral("/Text"), QRectF(at.y0(), at.x0(), at.height(), at.width()),
                     QString::fromLatin1(probe.note));
    const AuditResult result = engine_.process_pdf(b.save(dir_.filePath(QStringLiteral("probe.pdf"))));
    const QString text = enginetest::squeezed(enginetest::pdftotext(result.output_file));
    const QByteArray raw = enginetest::decompressed(result.output_file);
    for (const QString& value : probe.values) {
      EXPECT_FALSE(text.contains(enginetest::squeezed(value))) << value.toStdString();
      EXPECT_FALSE(raw.contains(value.toLatin1())) << value.toStdString();
    }
    EXPECT_TRUE(text.contains(enginetest::squeezed(PLAIN_LINES[0])));
  }
}

}  // namespace

namespace {

// Two "Also Redact" texts whose boxes meet on a line of an address: on upright text and on
// text turned by /Rotate or by its matrix alike, no glyph under or between them survives,
// and the start of the line beside them does. The narrow "I" at the seam is the glyph that
// boxes trimmed along turned text used to leave.
TEST_F(EngineOrientation, TwoBoxesThatMeetOnTurnedTextLeaveNoGlyphBetween) {
  const QString line = QStringLiteral("4567 Elm Ave, Springfield, IL 62704");
  const QStringList boxes = {QStringLiteral("Springfield,"), QStringLiteral("IL 62704")};
  const QString kept = QStringLiteral("4567 Elm Ave,");
  const QString other = QStringLiteral("Dear neighbour");
  auto draw = [&](PdfBuilder& b, int p, std::array<double, 4> m, double x, double y) {
    draw_lines(b, p, {line, other}, m, x, y);
  };
  const Fixture fixtures[] = {
      {"upright", [&](PdfBuilder& b) { draw(b, b.add_page(), UPRIGHT, 72, 700); }},
      {"rotate 90", [&](PdfBuilder& b) { draw(b, b.add_page({.rotate = 90}), UPRIGHT, 72, 700); }},
      {"rotate 270", [&](PdfBuilder& b) { draw(b, b.add_page({.rotate = 270}), UPRIGHT, 72, 700); }},
      {"turned upwards by its matrix", [&](PdfBuilder& b) { draw(b, b.add_page(), UPWARDS, 200, 120); }},
      {"turned downwards by its matrix", [&](PdfBuilder& b) { draw(b, b.add_page(), DOWNWARDS, 400, 650); }},
      {"rotate 90, turned back by its matrix", [&](PdfBuilder& b) { draw(b, b.add_page({.rotate = 90}), UPWARDS, 160, 72); }},
  };
  redactor::RedactionConfig config = defaults();
  config.regex_detection = false;  // the two boxes alone
  RedactionEngine engine(config);
  int n = 0;
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    PdfBuilder b;
    fixture.build(b);
    const QString input = b.save(dir_.filePath(QStringLiteral("seam%1.pdf").arg(n)));
    const AuditResult result =
        engine.process_pdf(input, {.output_path = dir_.filePath(QStringLiteral("seam%1-out.pdf").arg(n++)),
                                   .manual_texts = boxes});
    // Nothing of the two texts is left: the page's text is the kept part of the line and the other line.
    QString left = enginetest::squeezed(enginetest::pdftotext(result.output_file));
    EXPECT_EQ(left.remove(enginetest::squeezed(kept)).remove(enginetest::squeezed(other)), QString());
    const QByteArray raw = enginetest::decompressed(result.output_file);
    for (const char* shown : {"(I)", "(IL)", "(L)", "Springfield", "62704"}) EXPECT_FALSE(raw.contains(shown)) << shown;
  }
}

}  // namespace
