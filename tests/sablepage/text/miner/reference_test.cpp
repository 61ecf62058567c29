// Our interpreter against the reference engine (Debian's python3-pdfminer, run through
// pdfminer_chars.py): every page must give the same characters in the same order, with
// the same text, font name, size and advance, and boxes within 0.01 pt.
//
// Where we deliberately differ, the reference engine fails on the page altogether, so
// such inputs cannot be compared here and are checked in glyph_capture_test.cpp:
//   - a page without a usable /MediaBox: the reference raises; we lay it out on US Letter
//     (0 0 612 792);
//   - a form that draws itself, directly or through other forms: the reference recurses
//     until Python's stack runs out; we draw it once and refuse the circular invocation;
//   - forms nested deeper than 16 levels: we stop there.
// One more deliberate difference does not raise there: an operator that ends the content
// without any white space after it is dropped by the reference (its tokenizer never
// finishes the token) and executed by us. The fixtures below end their content with a
// line break so that both engines see the same operators.
//
// Corpus files on which the two differ by design are listed in KNOWN_DIFFERENCES with
// the reason, and are not compared. On the files of reference_improvements() we read as
// text characters that the reference prints as "(cid:N)"; everything else of theirs,
// boxes and widths of those characters included, must still be the same.

#include "interp_fixtures.h"
#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/interpreter.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>

namespace {

using namespace sablepage::miner;
using testsupport::PdfBuilder;

constexpr double TOLERANCE = 0.01;
// Enough pages of the 117-page book to meet every kind of page; the benchmark runs all.
constexpr int MAX_PAGES = 12;
const char* const PASSWORD = "openpassword";  // the corpus's encrypted file; ignored by the others

const std::map<QString, const char*> KNOWN_DIFFERENCES = {
    {"017-unreadable-meta-data/unreadablemetadata.pdf",
     "its page tree is broken (the /Pages object is missing): qpdf lists no page, while the reference falls back "
     "to every /Type /Page object in the file. We number pages as the rest of the program does, by qpdf's list."},
};

struct Char {
  QString text;
  double x0, y0, x1, y1;
  QString fontname;
  double size, adv;
};
using Pages = std::vector<std::vector<Char>>;

Pages our_pages(const QString& path) {
  Pages pages;
  miner_fixtures::interpret_file(
      path, PASSWORD,
      [&](const LTPage& page) {
        std::vector<Char>& chars = pages.emplace_back();
        page.for_each_char([&](const LTChar& c) {
          chars.push_back({c.text, c.x0, c.y0, c.x1, c.y1, c.fontname, c.size, c.adv});
        });
      },
      MAX_PAGES);
  return pages;
}

// The reference engine's records, by file path.
std::map<QString, QJsonObject> reference_pages(const QStringList& files) {
  int exit_code = -1;
  const QByteArray out = testsupport::run_tool(
      "/usr/bin/python3",
      QStringList{MINER_REFERENCE_SCRIPT, "--password", PASSWORD, "--max-pages", QString::number(MAX_PAGES)} + files,
      &exit_code);
  EXPECT_EQ(exit_code, 0) << "the reference script failed";
  std::map<QString, QJsonObject> records;
  for (const QByteArray& line : out.split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    records[record.value("file").toString()] = record;
  }
  return records;
}

bool near(double a, double b) { return std::abs(a - b) <= TOLERANCE; }

QString describe(const Char& c) {
  return QString("%1 (%2 %3 %4 %5) %6 size %7 adv %8")
      .arg(c.text)
      .arg(c.x0, 0, 'f', 3)
      .arg(c.y0, 0, 'f', 3)
      .arg(c.x1, 0, 'f', 3)
      .arg(c.y1, 0, 'f', 3)
      .arg(c.fontname)
      .arg(c.size, 0, 'f', 3)
      .arg(c.adv, 0, 'f', 3);
}

// Compares one file; reports the first difference of each page. Returns how many
// characters we read that the reference prints as "(cid:N)", which only an improved file
// may have.
int compare(const QString& label, const Pages& ours, const QJsonArray& theirs) {
  const bool may_improve = miner_fixtures::reference_improvements().count(label) > 0;
  int improved = 0;
  EXPECT_EQ(ours.size(), static_cast<std::size_t>(theirs.size())) << label.toStdString() << ": page count";
  if (ours.size() != static_cast<std::size_t>(theirs.size())) return improved;
  for (std::size_t p = 0; p < ours.size(); ++p) {
    const QJsonArray expected = theirs[static_cast<qsizetype>(p)].toArray();
    const std::vector<Char>& got = ours[p];
    const std::string where = label.toStdString() + " page " + std::to_string(p);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(expected.size())) << where << ": character count";
    const std::size_t n = std::min(got.size(), static_cast<std::size_t>(expected.size()));
    for (std::size_t i = 0; i < n; ++i) {
      const QJsonArray e = expected[static_cast<qsizetype>(i)].toArray();
      const Char want{e[0].toString(), e[1].toDouble(), e[2].toDouble(), e[3].toDouble(), e[4].toDouble(),
                      e[5].toString(), e[6].toDouble(), e[7].toDouble()};
      const Char& c = got[i];
      bool read = false;
      const bool same_text = c.text == want.text ||
                             (may_improve && miner_fixtures::same_or_improved_text(c.text, want.text, &read));
      improved += read ? 1 : 0;
      const bool same = same_text && c.fontname == want.fontname && near(c.x0, want.x0) &&
                        near(c.y0, want.y0) && near(c.x1, want.x1) && near(c.y1, want.y1) &&
                        near(c.size, want.size) && near(c.adv, want.adv);
      if (!same) {
        ADD_FAILURE() << where << " char " << i << "\n  ours:      " << describe(c).toStdString()
                      << "\n  reference: " << describe(want).toStdString();
        break;
      }
    }
  }
  return improved;
}

void compare_files(const QStringList& files, int* compared) {
  const std::map<QString, QJsonObject> reference = reference_pages(files);
  for (const QString& file : files) {
    const QString label = QDir(testsupport::corpus_path("")).relativeFilePath(file);
    if (const auto known = KNOWN_DIFFERENCES.find(label); known != KNOWN_DIFFERENCES.end()) {
      std::cout << "[ known difference ] " << label.toStdString() << ": " << known->second << "\n";
      continue;
    }
    const auto it = reference.find(file);
    ASSERT_NE(it, reference.end()) << "no reference record for " << file.toStdString();
    if (it->second.contains("error")) {
      // The reference cannot read it: nothing to compare with.
      std::cout << "[ reference cannot read ] " << file.toStdString() << ": "
                << it->second.value("error").toString().toStdString() << "\n";
      continue;
    }
    Pages ours;
    try {
      ours = our_pages(file);
    } catch (const std::exception& e) {
      ADD_FAILURE() << file.toStdString() << ": " << e.what();
      continue;
    }
    if (const int improved = compare(label, ours, it->second.value("pages").toArray())) {
      std::cout << "[ improvement ] " << label.toStdString() << ": " << improved
                << " characters read as text where the reference prints (cid:N)\n";
    } else {
      // A listed file that no longer improves anything is listed wrongly.
      EXPECT_EQ(miner_fixtures::reference_improvements().count(label), 0u) << label.toStdString();
    }
    ++*compared;
  }
}

// ---- fixtures: one page per feature, every content ending in a line break

QString build_fixtures(const QTemporaryDir& dir) {
  using namespace miner_fixtures;
  PdfBuilder b;

  // Core-14 fonts by name, with and without a built-in encoding.
  int p = b.add_page();
  b.add_text(p, 72, 700, "Helvetica: Hello, World!");
  b.add_text(p, 72, 680, "Times: quick brown fox", 14, "Times-Roman");
  b.add_text(p, 72, 660, "Courier-Bold 0123", 10, "Courier-Bold");
  b.add_text(p, 72, 640, "abgd", 12, "Symbol");
  b.add_text(p, 72, 620, "abc", 12, "ZapfDingbats");
  b.add_text(p, 72, 600, QStringLiteral("Oblique \u00e9\u00fc"), 9, "Helvetica-BoldOblique");

  // Turned pages and MediaBoxes away from the origin.
  for (int rotate : {90, 180, 270, -90, 450}) {
    p = b.add_page({.rotate = rotate});
    b.add_text(p, 100, 700, "Rotated " + QString::number(rotate));
  }
  p = b.add_page({.width = 612, .height = 792, .origin_x = 100, .origin_y = 200});
  b.add_text(p, 150, 970, "Shifted MediaBox");
  p = b.add_page({.width = 500, .height = 300, .origin_x = -50, .origin_y = 40, .rotate = 90});
  b.add_text(p, 0, 100, "Shifted and turned");
  p = b.add_page({.width = 400, .height = 400, .media_box_on_parent = true});
  b.add_text(p, 10, 10, "Inherited MediaBox");

  // Text state: TJ kerning, Tc, Tw (single-byte code 32), Tz, Ts, TL with T*, ' and ", TD, Tm.
  p = b.add_page();
  QByteArray f = b.font_resource(p, "Helvetica");
  b.add_raw_content(p, "BT " + f + " 12 Tf 72 700 Td [(W) 120 (A) -300 (V) 1000 (E)] TJ\n"
                       "0 -20 Td 2 Tc (spaced out) Tj 0 Tc\n"
                       "0 -20 Td 5 Tw (word spacing here) Tj 0 Tw\n"
                       "0 -20 Td 150 Tz (wide) Tj 50 Tz (narrow) Tj 100 Tz\n"
                       "0 -20 Td (base) Tj 4 Ts (up) Tj -3 Ts (down) Tj 0 Ts\n"
                       // " as Tw, Tc and ': the reference engine does not move to the next line
                       // on ", where every viewer does and so do we (text_access_test).
                       "14 TL T* (next line) Tj (quoted) ' 3 Tw 1 Tc (double) '\n"
                       "10 -30 TD (after TD) Tj T* (T* after TD) Tj\n"
                       "0.7071 0.7071 -0.7071 0.7071 300 300 Tm (slanted) Tj\n"
                       "1 0 0 -1 100 100 Tm (mirrored) Tj ET\n");

  // q/Q keep the text matrix; text outside BT; leftover operands; odd operand kinds;
  // a name that is not a font; a string before any font.
  p = b.add_page();
  f = b.font_resource(p, "Times-Roman");
  b.add_raw_content(p, "(nofont) Tj BT " + f + " 11 Tf 72 700 Td q 0 -40 Td (inside) Tj Q (restored) Tj ET\n"
                       "(no BT) Tj\n"
                       "BT 1 2 3 72 600 Td (extra operand) Tj 30 Tj (after number) Tj\n"
                       "(AB) TJ (after string TJ) Tj\n"
                       "/Missing 10 Tf 72 560 Td (missing font) Tj ET\n");

  // Forms: own resources with /Matrix, inherited resources, nesting, a form drawn twice, and
  // a form whose unbalanced cm stays in force for the page's text after it.
  p = b.add_page();
  f = b.font_resource(p, "Helvetica");
  QPDFObjectHandle inner = b.new_form("BT " + f + " 7 Tf 0 0 Td (Inner) Tj ET\n", font_resources(b, p),
                                    std::array<double, 6>{1, 0, 0, 1, 50, 50});
  QPDFObjectHandle outer_res = font_resources(b, p);
  testsupport::put_xobject(outer_res, "Inner", inner);
  testsupport::put_xobject(b.page_resources(p), "Own",
              b.new_form("BT " + f + " 10 Tf 5 5 Td (Form own) Tj ET\n", font_resources(b, p),
                       std::array<double, 6>{1, 0, 0, 1, 100, 500}));
  testsupport::put_xobject(b.page_resources(p), "Inh",
              b.new_form("BT " + f + " 8 Tf 0 0 Td (Form inherited) Tj ET\n", QPDFObjectHandle::newNull(),
                       std::array<double, 6>{0.5, 0, 0, 0.5, 300, 300}));
  testsupport::put_xobject(b.page_resources(p), "Outer",
              b.new_form("BT " + f + " 9 Tf 0 20 Td (Outer) Tj ET /Inner Do BT " + f + " 9 Tf 0 -20 Td (After) Tj ET\n",
                       outer_res, std::array<double, 6>{1, 0, 0, 1, 200, 200}));
  testsupport::put_xobject(b.page_resources(p), "Cm",
              b.new_form("2 0 0 2 0 0 cm BT " + f + " 6 Tf 0 0 Td (Scaled) Tj ET\n", font_resources(b, p)));
  b.add_raw_content(p, "q 1 0 0 1 0 0 cm /Own Do Q /Inh Do /Outer Do q 1 0 0 1 0 100 cm /Outer Do Q\n"
                       "/Cm Do BT " + f + " 10 Tf 50 50 Td (Stale) Tj ET\n");

  // Images between text: an image XObject, an inline image, a missing name.
  p = b.add_page();
  f = b.font_resource(p, "Helvetica");
  testsupport::put_xobject(b.page_resources(p), "Im", new_image(b));
  b.add_raw_content(p, "BT " + f + " 12 Tf 72 700 Td (before) Tj ET q 50 0 0 50 72 600 cm /Im Do Q\n"
                       "q 20 0 0 20 72 500 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI Q /Nothing Do\n"
                       "BT " + f + " 12 Tf 72 400 Td (after) Tj ET\n");

  // Two content streams as one sequence.
  p = b.add_page();
  b.add_text(p, 72, 700, "first stream");
  QPDFObjectHandle second = b.qpdf().newStream("BT " + b.font_resource(p).toStdString() + " 12 Tf 72 680 Td (second stream) Tj ET\n");
  b.page_dict(p).replaceKey("/Contents", QPDFObjectHandle::newArray({b.page_dict(p).getKey("/Contents"), second}));

  // Composite fonts, horizontal and vertical, and a Type3 font.
  p = b.add_page();
  add_identity_font(b, p, "CH", "/Identity-H");
  add_identity_font(b, p, "CV", "/Identity-V");
  add_type3_font(b, p, "T3");
  b.add_raw_content(p, "BT /CH 12 Tf 72 700 Td <000100020003> Tj 3 Tw 2 Tc <0020> Tj [<0001> -500 <0002>] TJ ET\n"
                       "BT /CV 12 Tf 300 700 Td <000100020003> Tj [<0001> 250 <0002>] TJ ET\n"
                       "BT /T3 10 Tf 72 500 Td (ABAB) Tj 2 Tc (AB) Tj ET\n");
  return b.save(dir.filePath("fixtures.pdf"));
}

// ---- tests

TEST(MinerReference, CorpusMatchesReferenceEngine) {
  QStringList files;
  QDirIterator it(testsupport::corpus_path(""), {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  ASSERT_FALSE(files.isEmpty()) << "corpus not found";
  int compared = 0;
  compare_files(files, &compared);
  // Every other file must be readable by both, or the comparison proves little.
  EXPECT_EQ(compared, files.size() - static_cast<qsizetype>(KNOWN_DIFFERENCES.size()));
}

TEST(MinerReference, FixturesMatchReferenceEngine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = build_fixtures(dir);
  int compared = 0;
  compare_files({path}, &compared);
  EXPECT_EQ(compared, 1);
  // Every fixture page shows text, so no page can agree by being empty on both sides.
  for (const std::vector<Char>& page : our_pages(path)) EXPECT_FALSE(page.empty());
}

}  // namespace
