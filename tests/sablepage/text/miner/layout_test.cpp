// Layout analysis and its conversion to positioned text, against the reference engine
// (Debian's python3-pdfminer, run through layout_reference.py):
//   - every page of the corpus files and of the fixtures below, interpreted by our engine,
//     analysed and converted by textbox_from_layout, must give the words, white-space spans
//     and lines that the same conversion gives over the reference engine's layout: same
//     texts, block and line numbers, rectangles within 0.01 pt;
//   - the page's own characters are laid out apart by writing direction, which the
//     reference script does over the reference engine's own analysis too (turned text
//     laid out in the frame where it runs left to right);
//   - the analysed layout tree itself (boxes, lines with their inserted spaces, order, and
//     the analysed figures) must match with vertical detection and figure analysis on too,
//     settings the program does not use but the analysis offers.
//
// On the files of reference_improvements() we read as text characters that the reference
// prints as "(cid:N)"; texts may differ there and only there.
//
// Known differences, not compared:
//   - 017-unreadable-meta-data: its page tree is broken (the /Pages object is missing);
//     qpdf lists no page, while the reference falls back to every /Type /Page object in
//     the file. We number pages as the rest of the program does, by qpdf's list.
//   - 023-cmyk-image, in the trees only: its content ends with "/I Do" and no white space
//     after it. The reference's tokenizer never finishes that last token and so draws no
//     image; we draw it. The page has no text, so its positioned text is compared.
// The reference also draws vector graphics (curves, rectangles) as layout items; we do
// not, and nothing that reads the layout looks at them, so the trees leave them out.
//
// The remaining tests pin down what the corpus cannot show: the conversion on hand-built
// layouts (space advances by font, figure lines and gaps, block numbering) and the
// neighbour search on pages too large for its grid.

#include "interp_fixtures.h"
#include "sablepage/text/extraction/extraction.h"
#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/internal/layout.h"
#include "sablepage/text/miner/interpreter.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>

namespace {

using namespace sablepage;
using namespace sablepage::miner;
using testsupport::PdfBuilder;

constexpr double TOLERANCE = 0.01;
const char* const PASSWORD = "openpassword";  // the corpus's encrypted file; ignored by the others

// Files left out (see the top of the file), by path in the corpus.
using Known = std::map<QString, const char*>;
const Known KNOWN_DIFFERENCES = {
    {"017-unreadable-meta-data/unreadablemetadata.pdf", "broken page tree, read differently"},
};
Known tree_known_differences() {
  Known known = KNOWN_DIFFERENCES;
  known.emplace("023-cmyk-image/cmyk-image.pdf", "the content's last operator, dropped by the reference");
  return known;
}

// ---- both sides as JSON of the same shape

QJsonArray box_json(const LTBox& b) { return {b.x0, b.y0, b.x1, b.y1}; }

QJsonArray spans_json(const TextBox& box) {
  QJsonArray lines;
  for (const TextLine& line : box.lines) {
    QJsonArray spans;
    for (const TextSpan& s : line.spans)
      spans.append(QJsonArray{s.text, s.rect.x0(), s.rect.y0(), s.rect.x1(), s.rect.y1(), s.block_id, s.line_id});
    lines.append(spans);
  }
  return lines;
}

QJsonArray line_json(const LTPage& page, const LTTextLine& line) {
  QJsonArray out{"line", line.vertical ? "V" : "H"};
  for (const QJsonValue& v : box_json(line)) out.append(v);
  out.append(line.get_text(page));
  return out;
}

QJsonArray tree_json(const LTPage& page, const LTLayout& layout, const LTContainerLayout& c);

QJsonArray raw_json(const LTPage& page, const LTLayout& layout, const std::vector<LTItem>& items) {
  QJsonArray out;
  for (const LTItem& item : items) {
    if (item.kind == LTItem::Kind::Char) {
      out.append(QJsonArray{"char", page.char_at(item).text});
    } else if (item.kind == LTItem::Kind::Image) {
      out.append(QJsonArray{"image"});
    } else {
      const QJsonArray inner = layout.figures.empty() ? raw_json(page, layout, page.figure_at(item).children)
                                                      : tree_json(page, layout, layout.figures[item.index]);
      out.append(QJsonArray{"figure", inner});
    }
  }
  return out;
}

QJsonArray tree_json(const LTPage& page, const LTLayout& layout, const LTContainerLayout& c) {
  QJsonArray out;
  for (const LTTextBox& box : c.textboxes) {
    QJsonArray item{"box", box.vertical ? "V" : "H"};
    for (const QJsonValue& v : box_json(box)) item.append(v);
    QJsonArray lines;
    for (const LTTextLine& line : box.lines) lines.append(line_json(page, line));
    item.append(lines);
    out.append(item);
  }
  for (const QJsonValue& v : raw_json(page, layout, c.others)) out.append(v);
  for (const LTTextLine& line : c.empties) out.append(line_json(page, line));
  return out;
}

// Our pages of a file, converted by `convert`.
using Convert = std::function<QJsonArray(const LTPage&)>;

QJsonArray our_pages(const QString& path, const Convert& convert) {
  QJsonArray pages;
  miner_fixtures::interpret_file(path, PASSWORD, [&](const LTPage& page) { pages.append(convert(page)); });
  return pages;
}

// The reference's records by file path; one process per file, all running at once.
std::map<QString, QJsonObject> reference_pages(const QStringList& options, const QStringList& files) {
  std::vector<std::unique_ptr<QProcess>> runs;
  for (const QString& file : files) {
    auto& run = runs.emplace_back(std::make_unique<QProcess>());
    run->start("/usr/bin/python3", QStringList{LAYOUT_REFERENCE_SCRIPT, "--password", PASSWORD} + options + QStringList{file});
  }
  std::map<QString, QJsonObject> records;
  for (auto& run : runs) {
    run->waitForFinished(-1);
    EXPECT_EQ(run->exitCode(), 0) << "the reference script failed: " << run->readAllStandardError().toStdString();
    const QJsonObject record = QJsonDocument::fromJson(run->readAllStandardOutput()).object();
    records[record.value("file").toString()] = record;
  }
  return records;
}

QString compact(const QJsonValue& v) {
  const QString s = QString::fromUtf8(QJsonDocument(v.isArray() ? v.toArray() : QJsonArray{v}).toJson(QJsonDocument::Compact));
  return s.size() > 400 ? s.left(400) + "..." : s;
}

// The first difference between two JSON values, numbers within TOLERANCE, and texts equal
// or, with `may_improve`, read by us where the reference prints "(cid:N)"; empty when
// none. It is shown with both sides of the innermost array that holds it (a span, a line).
QString first_difference(const QJsonValue& ours, const QJsonValue& theirs, const QString& path,
                         bool may_improve = false) {
  if (ours.isArray() && theirs.isArray()) {
    const QJsonArray a = ours.toArray(), b = theirs.toArray();
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
      const QString sub = path + "/" + QString::number(i);
      const bool scalars = !a[i].isArray() && !b[i].isArray();
      if (scalars) {
        bool same = a[i].isDouble() && b[i].isDouble() ? std::abs(a[i].toDouble() - b[i].toDouble()) <= TOLERANCE
                                                       : a[i] == b[i];
        if (!same && may_improve && a[i].isString() && b[i].isString())
          same = miner_fixtures::same_or_improved_text(a[i].toString(), b[i].toString());
        if (!same) return sub + "\n  ours:      " + compact(a) + "\n  reference: " + compact(b);
      } else if (QString d = first_difference(a[i], b[i], sub, may_improve); !d.isEmpty()) {
        return d;
      }
    }
    if (a.size() != b.size())
      return path + QString(": %1 items against %2").arg(a.size()).arg(b.size()) +
             "\n  ours:      " + compact(a) + "\n  reference: " + compact(b);
    return {};
  }
  if (ours == theirs) return {};
  return path + "\n  ours:      " + compact(ours) + "\n  reference: " + compact(theirs);
}

// Compares every file page by page; returns how many files were compared.
int compare_files(const QStringList& files, const QStringList& options, const Convert& convert,
                  const Known& known = KNOWN_DIFFERENCES) {
  const std::map<QString, QJsonObject> reference = reference_pages(options, files);
  int compared = 0;
  for (const QString& file : files) {
    const QString label = QDir(testsupport::corpus_path("")).relativeFilePath(file);
    if (known.count(label)) continue;
    const QJsonObject& record = reference.at(file);
    if (record.contains("error")) {
      ADD_FAILURE() << label.toStdString() << ": the reference cannot read it: "
                    << record.value("error").toString().toStdString();
      continue;
    }
    QJsonArray ours;
    try {
      ours = our_pages(file, convert);
    } catch (const std::exception& e) {
      ADD_FAILURE() << label.toStdString() << ": " << e.what();
      continue;
    }
    const QJsonArray theirs = record.value("pages").toArray();
    EXPECT_EQ(ours.size(), theirs.size()) << label.toStdString() << ": page count";
    for (qsizetype p = 0; p < std::min(ours.size(), theirs.size()); ++p) {
      const QString d = first_difference(ours[p], theirs[p], label + " page " + QString::number(p),
                                         miner_fixtures::reference_improvements().count(label) > 0);
      EXPECT_TRUE(d.isEmpty()) << d.toStdString();
    }
    ++compared;
  }
  return compared;
}

QStringList corpus_files() {
  QStringList files;
  QDirIterator it(testsupport::corpus_path(""), {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

// ---- fixtures: layouts that the corpus shows rarely or not at all

QString build_fixtures(const QTemporaryDir& dir) {
  using namespace miner_fixtures;
  PdfBuilder b;

  // Paragraphs in two columns, a heading, right-aligned and centred lines, lines of other
  // sizes close by, a paragraph drawn bottom-up, white-space-only text, and text that
  // leaves the page.
  int p = b.add_page();
  b.add_text(p, 72, 740, "Layout analysis fixture", 18);
  const QStringList para = {"The quick brown fox jumps", "over the lazy dog and", "keeps running until the",
                            "end of the column."};
  for (int i = 0; i < para.size(); ++i) {
    b.add_text(p, 72, 700 - 14 * i, para[i], 11);
    b.add_text(p, 320, 700 - 14 * i, para[i], 11, "Times-Roman");
    b.add_text(p, 540 - 5.5 * para[i].size(), 600 - 13 * i, para[i], 10);  // about right-aligned
    b.add_text(p, 200 - 2.5 * para[i].size(), 500 - 12 * i, para[i], 9);    // about centred
  }
  for (int i = para.size() - 1; i >= 0; --i) b.add_text(p, 320, 560 - 14 * i, para[i], 11);
  b.add_text(p, 72, 420, "big line", 24);
  b.add_text(p, 72, 400, "small line under it", 6);
  b.add_text(p, 72, 380, "     ", 12);
  b.add_text(p, 150, 380, "a  b   c", 12, "Courier");
  b.add_text(p, -100, 300, "starts left of the page", 12);
  b.add_text(p, -300, 280, "entirely left", 12);
  b.add_text(p, 560, 260, "runs off the right edge", 12);
  b.add_text(p, 72, 790, "crosses the top", 12);
  b.add_text(p, 72, 800, "above the page", 12);
  QByteArray f = b.font_resource(p, "Helvetica");
  b.add_raw_content(p, "BT " + f + " 12 Tf 72 200 Td [(Kerned) -300 (words) -60 (tight) 200 (back)] TJ ET\n"
                       "BT " + f + " 12 Tf 400 200 Td (c) Tj -10 0 Td (b) Tj -10 0 Td (a) Tj ET\n"
                       "BT " + f + " 12 Tf 72 170 Td (base) Tj 5 Ts 7 Tf (sup) Tj 0 Ts 12 Tf ( after) Tj ET\n"
                       "BT " + f + " 12 Tf 72 140 Td (twice) Tj ET BT " + f + " 12 Tf 72 140 Td (twice) Tj ET\n"
                       "BT " + f + " 0 Tf 300 140 Td (zero size) Tj ET\n"
                       "BT " + f + " 12 Tf 3 Tr 72 110 Td (invisible) Tj ET\n");

  // A dense page: two columns of small lines.
  p = b.add_page();
  for (int i = 0; i < 90; ++i) {
    b.add_text(p, 40, 770 - 8 * i, "dense line " + QString::number(i) + " with several words in it", 6);
    b.add_text(p, 320, 770 - 8 * i, QString("column two, row %1: %2").arg(i).arg(QString(i % 7 + 1, 'x')), 6);
  }

  // Forms: baselines close together and apart, nested forms, gaps, space glyphs, characters
  // drawn right to left, a zero font size, and a form drawn twice.
  p = b.add_page();
  f = b.font_resource(p, "Helvetica");
  QPDFObjectHandle inner = b.new_form("BT " + f + " 8 Tf 0 0 Td (nested) Tj 40 1 Td (beside) Tj ET\n",
                                    font_resources(b, p), std::array<double, 6>{1, 0, 0, 1, 10, 10});
  QPDFObjectHandle res = font_resources(b, p);
  testsupport::put_xobject(res, "Inner", inner);
  testsupport::put_xobject(b.page_resources(p), "Fig",
              b.new_form("BT " + f + " 10 Tf 0 100 Td (first line) Tj 0 1.5 Td (raised) Tj 0 5.5 Td (higher) Tj ET\n"
                          "BT " + f + " 10 Tf 0 60 Td (gap) Tj 20 0 Td (wide apart) Tj ET\n"
                          "BT " + f + " 10 Tf 0 40 Td (with space) Tj 100 0 Td ( after) Tj ET\n"
                          "BT " + f + " 10 Tf 200 20 Td (R) Tj -20 0 Td (Q) Tj -20 0 Td (P) Tj ET\n"
                          "BT " + f + " 0 Tf 0 0 Td (sizeless) Tj ET /Inner Do\n",
                       res, std::array<double, 6>{1, 0, 0, 1, 72, 500}));
  testsupport::put_xobject(b.page_resources(p), "Empty", b.new_form("0 0 10 10 re f\n", QPDFObjectHandle::newNull()));
  testsupport::put_xobject(b.page_resources(p), "Im", new_image(b));
  b.add_text(p, 72, 700, "page text before the figures");
  b.add_raw_content(p, "/Fig Do /Empty Do q 1 0 0 1 0 -300 cm /Fig Do Q q 50 0 0 50 300 300 cm /Im Do Q\n");
  b.add_text(p, 72, 100, "page text after the figures");

  // Scattered words of two sizes at even heights: lines of one box often share their top
  // edge, and then only the order of the neighbour search decides theirs.
  p = b.add_page();
  std::mt19937 random(7);
  for (int word = 0; word < 400; ++word) {
    const double x = std::uniform_int_distribution<int>(0, 100)(random) * 5.0;
    const double y = std::uniform_int_distribution<int>(20, 380)(random) * 2.0;
    const double size = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? 14 : 10;
    b.add_text(p, x, y, QString(std::uniform_int_distribution<int>(1, 6)(random), QChar('a' + word % 26)), size,
               "Courier");
  }

  // Core fonts for the width of line ends.
  p = b.add_page();
  const char* fonts[] = {"Courier", "Times-Bold", "Symbol", "ZapfDingbats", "Helvetica-Oblique"};
  for (int i = 0; i < 5; ++i) b.add_text(p, 72, 700 - 30 * i, "abc def", 10, fonts[i]);

  // Turned pages and a MediaBox away from the origin.
  for (int rotate : {90, 180, 270}) {
    p = b.add_page({.rotate = rotate});
    b.add_text(p, 100, 700, "Rotated " + QString::number(rotate) + " first line");
    b.add_text(p, 100, 686, "and its second line");
  }
  p = b.add_page({.width = 500, .height = 300, .origin_x = -50, .origin_y = 40, .rotate = 90});
  b.add_text(p, 0, 100, "Shifted and turned");

  // Turned text beside upright text: blocks written upwards and downwards, upside down and
  // one line at 45 degrees, each direction laid out apart.
  p = b.add_page();
  b.add_text(p, 72, 720, "Upright heading above the turned blocks");
  const QByteArray tf = b.font_resource(p) + " 11 Tf ";
  b.add_raw_content(p, "BT " + tf + "0 1 -1 0 120 200 Tm (Written upwards) Tj 0 -13 Td (its second line) Tj ET\n"
                       "BT " + tf + "0 -1 1 0 400 600 Tm (Written downwards) Tj ET\n"
                       "BT " + tf + "-1 0 0 -1 500 150 Tm (Upside down) Tj ET\n"
                       "BT " + tf + "0.7071 0.7071 -0.7071 0.7071 200 300 Tm (At forty-five degrees) Tj ET\n");
  b.add_text(p, 72, 60, "Upright footer below them");
  // A form holding upright and turned lines, drawn turned once more.
  testsupport::put_xobject(b.page_resources(p), "Turned",
              b.new_form("BT " + tf + "0 1 -1 0 20 0 Tm (form upwards) Tj 0 -12 Td (and on) Tj ET\n"
                          "BT " + tf + "40 0 Td (form upright) Tj ET\n",
                       font_resources(b, p), std::array<double, 6>{1, 0, 0, 1, 300, 350}));
  b.add_raw_content(p, "/Turned Do q 0 -1 1 0 100 560 cm /Turned Do Q\n");

  // Vertical writing: columns of a vertical composite font next to each other.
  p = b.add_page();
  add_identity_font(b, p, "CV", "/Identity-V");
  b.add_raw_content(p, "BT /CV 12 Tf 300 700 Td <000100020003> Tj ET BT /CV 12 Tf 286 700 Td <00030002> Tj ET\n"
                       "BT /CV 12 Tf 272 650 Td <0001> Tj 0 -40 Td <0002> Tj ET\n");

  // No text at all.
  b.add_page();
  return b.save(dir.filePath("layout_fixtures.pdf"));
}

Convert positioned_text() {
  return [](const LTPage& page) { return spans_json(textbox_from_layout(page)); };
}

Convert layout_tree(const LAParams& params) {
  return [params](const LTPage& page) {
    const LTLayout layout = analyze(page, params);
    QJsonArray out = tree_json(page, layout, layout);
    for (const LTTurnedText& group : layout.turned)
      out.append(QJsonArray{"turned", group.angle, tree_json(group.page, layout, group.layout)});
    return out;
  };
}

// ---- against the reference

TEST(LayoutReference, CorpusPositionedTextMatches) {
  const QStringList files = corpus_files();
  ASSERT_FALSE(files.isEmpty()) << "corpus not found";
  EXPECT_EQ(compare_files(files, {}, positioned_text()), files.size() - std::ssize(KNOWN_DIFFERENCES));
}

TEST(LayoutReference, FixturePositionedTextMatches) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_EQ(compare_files({build_fixtures(dir)}, {}, positioned_text()), 1);
}

TEST(LayoutReference, TreesWithVerticalTextAndFiguresMatch) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList files = corpus_files();
  files.removeIf([](const QString& f) { return f.contains("geotopo"); });  // the other test covers it
  files << build_fixtures(dir);
  LAParams params;
  params.detect_vertical = true;
  params.all_texts = true;
  const Known known = tree_known_differences();
  EXPECT_EQ(compare_files(files, {"--tree", "--detect-vertical", "--all-texts"}, layout_tree(params), known),
            files.size() - std::ssize(known));
}

// ---- hand-built layouts

constexpr double H = 792;  // page height of the hand-built pages

LTChar glyph(const QString& text, double x0, double x1, double y0 = 700, double y1 = 710,
             const QString& fontname = "Helvetica", double size = 10) {
  LTChar c;
  c.x0 = x0, c.y0 = y0, c.x1 = x1, c.y1 = y1;
  c.text = text;
  c.fontname = fontname;
  c.size = size;
  return c;
}

LTPage page_of(const std::vector<LTChar>& chars, double width = 612, double height = H) {
  LTPage page(1, LTBox{0, 0, width, height});
  for (const LTChar& c : chars) page.add_char(-1, c);
  return page;
}

struct Span {
  QString text;
  double x0, y0, x1, y1;
};

void expect_spans(const TextLine& line, const std::vector<Span>& want) {
  ASSERT_EQ(line.spans.size(), std::ssize(want)) << line.text().toStdString();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const TextSpan& got = line.spans[static_cast<qsizetype>(i)];
    EXPECT_EQ(got.text, want[i].text) << "span " << i;
    EXPECT_NEAR(got.rect.x0(), want[i].x0, 1e-9) << "span " << i;
    EXPECT_NEAR(got.rect.y0(), want[i].y0, 1e-9) << "span " << i;
    EXPECT_NEAR(got.rect.x1(), want[i].x1, 1e-9) << "span " << i;
    EXPECT_NEAR(got.rect.y1(), want[i].y1, 1e-9) << "span " << i;
  }
}

TEST(TextboxFromLayout, LineSpansWordsAndWhiteSpace) {
  struct Case {
    const char* what;
    std::vector<LTChar> chars;
    std::vector<Span> spans;
  };
  const std::vector<Case> cases = {
      {"a word gap becomes a space filling the gap; the line end is one space advance wide",
       {glyph("a", 100, 105), glyph("b", 105, 110), glyph("c", 114, 119)},
       {{"ab", 100, 82, 110, 92}, {" ", 110, 82, 114, 92}, {"c", 114, 82, 119, 92}, {"\n", 119, 82, 121.78, 92}}},
      {"a drawn space is a span of its own, the inserted one beside it another",
       {glyph("a", 100, 105), glyph(" ", 105, 108), glyph("b", 112, 117)},
       {{"a", 100, 82, 105, 92}, {" ", 105, 82, 108, 92}, {" ", 108, 82, 112, 92}, {"b", 112, 82, 117, 92},
        {"\n", 117, 82, 119.78, 92}}},
      {"a gap of exactly the word margin inserts no space",
       {glyph("a", 100, 105), glyph("b", 106, 111)},
       {{"ab", 100, 82, 111, 92}, {"\n", 111, 82, 113.78, 92}}},
      {"an empty text ends the word and stays as an empty span",
       {glyph("a", 100, 105), glyph("", 105, 110), glyph("b", 110, 115)},
       {{"a", 100, 82, 105, 92}, {"", 105, 82, 110, 92}, {"b", 110, 82, 115, 92}, {"\n", 115, 82, 117.78, 92}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextBox box = textbox_from_layout(page_of(c.chars));
    ASSERT_EQ(box.lines.size(), 1);
    expect_spans(box.lines[0], c.spans);
  }
}

TEST(TextboxFromLayout, LineEndWidthFollowsFontName) {
  const std::vector<std::pair<QString, double>> cases = {
      {"ABCDEF+Courier-Bold", 6.0}, {"DejaVuSansMONO", 6.0},  {"Times-Roman", 2.5},  {"Symbol", 2.5},
      {"NotoSerif", 2.5},           {"DejaVuSans", 2.78},     {"Helvetica", 2.78}, {"ZapfDingbats", 2.78},
      {"", 2.78},
  };
  for (const auto& [font, width] : cases) {
    const TextBox box = textbox_from_layout(page_of({glyph("a", 100, 105, 700, 710, font, 10)}));
    ASSERT_EQ(box.lines.size(), 1);
    const TextSpan& end = box.lines[0].spans.back();
    EXPECT_EQ(end.text, "\n");
    EXPECT_NEAR(end.rect.width(), width, 1e-9) << font.toStdString();
  }
}

// A figure drawn on an otherwise empty page with these characters.
LTPage figure_page(const std::vector<LTChar>& chars) {
  LTPage page(1, LTBox{0, 0, 612, H});
  const std::uint32_t figure = page.new_figure(LTFigure{});
  for (const LTChar& c : chars) page.add_char(static_cast<int>(figure), c);
  page.attach_figure(-1, figure);
  return page;
}

TEST(TextboxFromLayout, FigureCharactersFormLinesByBaseline) {
  struct Case {
    const char* what;
    std::vector<LTChar> chars;
    QStringList lines;
  };
  // Baselines are given top-down: a glyph with bottom edge b sits at y0 = H - b.
  const std::vector<Case> cases = {
      {"baselines 100 and 101.5 share a line, 107 opens another (tolerance 5 from the first)",
       {glyph("a", 0, 5, H - 100, H - 90), glyph("b", 5, 10, H - 101.5, H - 91.5), glyph("c", 10, 15, H - 107, H - 97)},
       {"ab", "c"}},
      {"a line reads left to right whatever the drawing order",
       {glyph("b", 10, 15, H - 100, H - 90), glyph("a", 0, 5, H - 100, H - 90)},
       {"ab"}},
      {"a gap of exactly twice the width keeps the word",
       {glyph("a", 0, 5, H - 100, H - 90), glyph("b", 15, 20, H - 100, H - 90)},
       {"ab"}},
      {"a wider gap inserts a space",
       {glyph("a", 0, 5, H - 100, H - 90), glyph("b", 15.5, 20.5, H - 100, H - 90)},
       {"a b"}},
      {"no space before white space, nor after it without a pending word",
       {glyph("a", 0, 5, H - 100, H - 90), glyph(" ", 50, 55, H - 100, H - 90), glyph("b", 100, 105, H - 100, H - 90)},
       {"a b"}},
      {"a size of 0 groups by the glyph's height",
       {glyph("a", 0, 5, H - 100, H - 90, "Helvetica", 0), glyph("b", 5, 10, H - 104, H - 102, "Helvetica", 2)},
       {"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextBox box = textbox_from_layout(figure_page(c.chars));
    QStringList texts;
    for (const TextLine& line : box.lines) texts << line.text();
    EXPECT_EQ(texts, c.lines);
  }
  // The inserted space fills the gap, with the vertical extent of the glyph after it.
  const TextBox spaced = textbox_from_layout(figure_page(
      {glyph("a", 0, 5, H - 100, H - 90), glyph("b", 15.5, 20.5, H - 101, H - 89)}));
  ASSERT_EQ(spaced.lines.size(), 1);
  expect_spans(spaced.lines[0], {{"a", 0, 90, 5, 100}, {" ", 5, 89, 15.5, 101}, {"b", 15.5, 89, 20.5, 101}});
}

TEST(TextboxFromLayout, BlocksAndLinesAreNumberedPerPage) {
  LTPage page(1, LTBox{0, 0, 612, H});
  const auto add_figure = [&page](const std::vector<LTChar>& chars) {
    const std::uint32_t figure = page.new_figure(LTFigure{});
    for (const LTChar& c : chars) page.add_char(static_cast<int>(figure), c);
    page.attach_figure(-1, figure);
    return LTItem{LTItem::Kind::Figure, figure};
  };
  const std::uint32_t x = page.add_char(-1, glyph("x", 100, 105));
  LTLayout layout;
  LTTextLine no_spans, with_x;
  with_x.children = {{x, 0}};
  layout.textboxes.resize(2);
  layout.textboxes[0].lines = {no_spans};          // block 0, yields nothing
  layout.textboxes[1].lines = {no_spans, with_x};  // block 1, its line 1
  layout.others = {add_figure({}),                 // block 2
                   add_figure({glyph("a", 0, 5, 600, 610), glyph("b", 0, 5, 500, 510), glyph("c", 0, 5, 400, 410)}),
                   add_figure({glyph("d", 0, 5, 300, 310)})};  // 3, 4, 5, then 7
  const TextBox box = textbox_from_layout(page, layout);
  std::vector<std::tuple<QString, int, int>> got;
  for (const TextSpan& s : box.all_spans()) got.emplace_back(s.text, s.block_id, s.line_id);
  const std::vector<std::tuple<QString, int, int>> want = {{"x", 1, 1}, {"a", 3, 0}, {"b", 4, 0}, {"c", 5, 0}, {"d", 7, 0}};
  EXPECT_EQ(got, want);
}

TEST(LayoutAnalysis, RejectsBoxFlow) {
  LAParams params;
  params.boxes_flow = 0.5;
  EXPECT_THROW(analyze(page_of({glyph("a", 0, 5)}), params), std::invalid_argument);
}

// A page too large for the grid of the neighbour search is searched by a scan that must
// give the same boxes, lines and order.
TEST(LayoutAnalysis, HugePageGroupsLikeANormalOne) {
  // Words of two sizes at even heights, so that lines of one box often share their top
  // edge and only the search's order decides theirs.
  std::mt19937 random(4);
  std::vector<LTChar> chars;
  for (int word = 0; word < 1500; ++word) {
    double x = std::uniform_int_distribution<int>(0, 110)(random) * 5.0;
    const double y = std::uniform_int_distribution<int>(0, 385)(random) * 2.0;
    const double size = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? 14 : 10;
    for (int n = std::uniform_int_distribution<int>(1, 6)(random); n > 0; --n, x += size / 2)
      chars.push_back(glyph(QString(QChar('a' + word % 26)), x, x + size / 2, y, y + size));
  }
  const LTPage normal = page_of(chars);
  const LTPage huge = page_of(chars, 1e9, 1e9);
  const LTLayout a = analyze(normal), b = analyze(huge);
  ASSERT_GT(a.textboxes.size(), 50u);
  EXPECT_EQ(tree_json(normal, a, a), tree_json(huge, b, b));
}

}  // namespace
