/*
 * Builds the fonts and text operators that redaction tests put on a page, and reads the results
 * back through command-line tools and the library. The TrueType reader runs once, and the parsed
 * font feeds the composite fonts with glyph numbers, widths and the embedded program. A ShownFont
 * carries closures that turn text into code bytes, which show() writes as a hex string. In the
 * other direction, glyph_rect() captures the glyphs of a PDF and maps their box back to the
 * unrotated page, the frame in which tests state a redaction. Page numbers count from 0 here and
 * are raised by one for the tools.
 */
#include "redaction_fixtures.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/redaction/redactor.h"
#include "sablepage/text/extraction/glyph_capture.h"
#include "support/corpus.h"
#include "textutil/regex.h"
#include "textutil/text.h"

#include <QDir>
#include <QFile>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace redaction_fixtures {

using QOH = QPDFObjectHandle;
using sablepage::Rect;

namespace {

const char* const DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// What the fixtures need of a TrueType program: its bytes, the glyph of a character
// (the Windows Unicode 'cmap', format 4) and the advance of a glyph.
struct TrueType {
  QByteArray data;
  int units_per_em = 1000;
  // Holds characters with a nonzero glyph, so a lookup that fails means the font cannot draw the
  // character.
  std::map<char32_t, int> glyphs;
  // One entry per full record of 'hmtx'; glyphs numbered past the end share the last advance.
  std::vector<int> advances;

  int glyph(char32_t c) const {
    auto it = glyphs.find(c);
    if (it == glyphs.end()) throw std::invalid_argument("character not in the test font");
    return it->second;
  }
  // The index is clamped to the last entry because the format leaves out repeated trailing
  // advances. An advance of 1024 in a font of 2048 units per em gives 500.
  double width_1k(int glyph) const {
    const int advance = advances.at(std::min<std::size_t>(static_cast<std::size_t>(glyph), advances.size() - 1));
    return advance * 1000.0 / units_per_em;
  }
};

// TrueType numbers are big-endian. The casts to unsigned char stop a byte of 0x80 or more from
// being sign-extended and spoiling the upper bits. The caller keeps at + 1 inside the data.
unsigned u16(const QByteArray& d, qsizetype at) {
  return (static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]);
}
unsigned u32(const QByteArray& d, qsizetype at) { return (u16(d, at) << 16) | u16(d, at + 2); }

// Reads just the tables the fixtures need: 'head' for the scale, 'hhea' and 'hmtx' for the
// advances, 'cmap' for the glyphs. A missing table makes tables.at() throw.
TrueType load_true_type(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("test font missing");
  TrueType font;
  font.data = file.readAll();
  const QByteArray& d = font.data;
  std::map<QByteArray, qsizetype> tables;
  // Directory records are 16 bytes long from offset 12, with the tag first and the table's offset
  // 8 bytes in: record 2 starts at 44 and its offset is read at 52.
  for (unsigned i = 0, n = u16(d, 4); i < n; ++i) tables[d.mid(12 + 16 * i, 4)] = u32(d, 12 + 16 * i + 8);
  font.units_per_em = static_cast<int>(u16(d, tables.at("head") + 18));
  const unsigned metrics = u16(d, tables.at("hhea") + 34);
  // Records of 'hmtx' are 4 bytes, the advance followed by the left side bearing, which is
  // skipped.
  for (unsigned i = 0; i < metrics; ++i) font.advances.push_back(static_cast<int>(u16(d, tables.at("hmtx") + 4 * i)));
  const qsizetype cmap = tables.at("cmap");
  for (unsigned i = 0, n = u16(d, cmap + 2); i < n; ++i) {
    const qsizetype record = cmap + 4 + 8 * i;
    if (u16(d, record) != 3 || u16(d, record + 2) != 1) continue;
    // Subtable offsets count from the start of 'cmap', not from the start of the file.
    const qsizetype sub = cmap + u32(d, record + 4);
    if (u16(d, sub) != 4) continue;
    const unsigned segments = u16(d, sub + 6) / 2;
    // Four parallel arrays of two-byte values follow one another, with two padding bytes after the
    // first. With 3 segments they start at sub + 14, + 22, + 28 and + 34.
    const qsizetype ends = sub + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                    offsets = deltas + 2 * segments;
    for (unsigned s = 0; s < segments; ++s) {
      const unsigned start = u16(d, starts + 2 * s), end = u16(d, ends + 2 * s);
      const unsigned delta = u16(d, deltas + 2 * s), offset = u16(d, offsets + 2 * s);
      // The format closes with a segment ending at 0xffff, which is a terminator and not a
      // character.
      for (unsigned c = start; c <= end && c != 0xffff; ++c) {
        unsigned g = 0;
        if (offset == 0) {
          // The delta is added modulo 65536, which lets it act as a negative number: 0x20 + 0xffe3
          // gives glyph 3.
          g = (c + delta) & 0xffff;
        } else {
          // A nonzero offset counts from the position of its own entry in the offsets array, hence
          // the address of that entry in the sum.
          g = u16(d, offsets + 2 * s + offset + 2 * (c - start));
          // Zero stands for a missing glyph and must stay zero; adding the delta would turn it
          // into some other glyph.
          if (g != 0) g = (g + delta) & 0xffff;
        }
        if (g != 0) font.glyphs[c] = static_cast<int>(g);
      }
    }
    break;
  }
  return font;
}

// Loaded on the first call and kept until the program ends, so closures may hold a reference to
// it. Throws when the font file is missing; tests ask composite_fonts_available() first.
const TrueType& dejavu() {
  static const TrueType font = load_true_type(DEJAVU_SANS);
  return font;
}

// Pads to two digits a byte but does not shorten: hex(0x2a, 2) is "002A", while a value too large
// for `bytes` comes out longer.
QByteArray hex(unsigned value, int bytes) {
  return QByteArray::number(value, 16).rightJustified(2 * bytes, '0').toUpper();
}

// Fixed notation, because PDF numbers have no exponent form.
QByteArray num(double v) { return QByteArray::number(v, 'f', 3); }

// A stream is an indirect object from the start, so the result can go straight into a dictionary
// without makeIndirectObject.
QOH stream(QPDF& pdf, const QByteArray& data) { return QOH::newStream(&pdf, data.toStdString()); }

// The characters a composite fixture font can show besides printable ASCII.
const QString EXTRA_CHARACTERS = QStringLiteral("éöüÄЖук");

// bfchar lines for (code, text) pairs, at most 100 to a block.
QByteArray to_unicode_cmap(const std::vector<std::pair<QByteArray, char32_t>>& entries) {
  QByteArray out =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Test-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <00> <FFFF> endcodespacerange\n";
  // The 102 characters of an Identity-H font make one block of 100 and one of 2.
  for (std::size_t i = 0; i < entries.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
    out += QByteArray::number(qulonglong(n)) + " beginbfchar\n";
    for (std::size_t k = i; k < i + n; ++k) {
      out += "<" + entries[k].first + "> <" + hex(entries[k].second, 2) + ">\n";
    }
    out += "endbfchar\n";
  }
  return out + "endcmap CMapName currentdict /CMap defineresource pop end end\n";
}

}  // namespace

bool composite_fonts_available() { return QFile::exists(QString::fromLatin1(DEJAVU_SANS)); }

ShownFont helvetica(PdfBuilder& builder, int page) {
  ShownFont font;
  font.resource = builder.font_resource(page, "Helvetica");
  // Latin-1 agrees with WinAnsi for printable ASCII; text beyond U+00FF does not survive the
  // conversion.
  font.encode = [](const QString& text) { return text.toLatin1(); };
  font.width_1k = [](char32_t c) {
    // Widths of 0x20 to 0x7e, indexed by c - 0x20: 'A' is entry 33, 667. Other characters report
    // 0, so width sums are good for printable ASCII only.
    static const std::array<int, 95> widths = {
        278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
        556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778,
        722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
        278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
        556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
    return c >= 0x20 && c <= 0x7e ? double(widths[c - 0x20]) : 0.0;
  };
  return font;
}

// First gives every character a code, a CID and a glyph, then derives /W, /ToUnicode and the
// CID-to-glyph map from that one table, so that they agree with what encode() writes.
ShownFont add_composite_font(PdfBuilder& builder, int page, CompositeKind kind) {
  QPDF& pdf = builder.qpdf();
  const TrueType& tt = dejavu();

  std::vector<char32_t> repertoire;
  for (char32_t c = 0x20; c <= 0x7e; ++c) repertoire.push_back(c);
  for (const char32_t c : EXTRA_CHARACTERS.toUcs4()) repertoire.push_back(c);

  // code bytes, CID and glyph of every character
  struct Code {
    QByteArray bytes;
    int cid;
  };
  std::map<char32_t, Code> codes;
  int next_wide = 0;
  for (const char32_t c : repertoire) {
    const int g = tt.glyph(c);
    switch (kind) {
      case CompositeKind::IdentityH:
        // The glyph number serves as code and CID alike: glyph 0x2a becomes the bytes 00 2A.
        codes[c] = {QByteArray::fromHex(hex(static_cast<unsigned>(g), 2)), g};
        break;
      case CompositeKind::OneByte:
        // Characters above U+00FF get no code here, so encoding one of them later throws.
        if (c <= 0xff) codes[c] = {QByteArray(1, static_cast<char>(c)), static_cast<int>(c)};
        break;
      case CompositeKind::MixedWidth:
        // ASCII keeps its one-byte code; the rest take 80 00, 80 01 and so on with CIDs from 256.
        // Braces evaluate left to right, so the code bytes use next_wide before the CID expression
        // increments it.
        if (c < 0x80) codes[c] = {QByteArray(1, static_cast<char>(c)), static_cast<int>(c)};
        else codes[c] = {QByteArray::fromHex("80" + hex(static_cast<unsigned>(next_wide), 1)), 0x100 + next_wide++};
        break;
    }
  }

  QOH widths = QOH::newArray();
  std::vector<std::pair<QByteArray, char32_t>> unicode;
  std::map<int, int> cid_to_gid;
  for (const auto& [c, code] : codes) {
    const int g = tt.glyph(c);
    widths.appendItem(QOH::newInteger(code.cid));
    // Written as a CID followed by an array of one width, a form of /W that needs no consecutive
    // CIDs.
    widths.appendItem(QOH::newArray({QOH::newReal(tt.width_1k(g), 3)}));
    unicode.emplace_back(code.bytes.toHex().toUpper(), c);
    cid_to_gid[code.cid] = g;
  }

  QOH program = stream(pdf, tt.data);
  // /Length1 is the size of the uncompressed font program.
  program.getDict().replaceKey("/Length1", QOH::newInteger(tt.data.size()));
  QOH descriptor = QOH::parse(
      "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
      "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 >>");
  descriptor.replaceKey("/FontFile2", program);
  QOH descendant = QOH::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
  descendant.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
  descendant.replaceKey("/W", widths);
  QOH font = QOH::parse("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans >>");
  // The descendant still lacks its /CIDToGIDMap. It is added below through the same handle, which
  // shares the dictionary with the indirect object made here.
  font.replaceKey("/DescendantFonts", QOH::newArray({pdf.makeIndirectObject(descendant)}));
  font.replaceKey("/ToUnicode", stream(pdf, to_unicode_cmap(unicode)));

  QByteArray name;
  if (kind == CompositeKind::IdentityH) {
    name = "/CI";
    descendant.replaceKey("/CIDToGIDMap", QOH::newName("/Identity"));
    font.replaceKey("/Encoding", QOH::newName("/Identity-H"));
  } else {
    const bool one_byte = kind == CompositeKind::OneByte;
    // Each kind has its own resource name, so different kinds can sit on one page; adding a kind
    // twice replaces the first.
    name = one_byte ? "/CO" : "/CM";
    // Two bytes for each CID up to the highest one, zero where no character was assigned. With
    // mixed widths the highest CID is 262, which makes 526 bytes.
    QByteArray map(2 * (cid_to_gid.rbegin()->first + 1), '\0');
    for (const auto& [cid, g] : cid_to_gid) {
      map[2 * cid] = static_cast<char>(g >> 8);
      map[2 * cid + 1] = static_cast<char>(g & 0xff);
    }
    descendant.replaceKey("/CIDToGIDMap", stream(pdf, map));
    QByteArray cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
        "/CMapName /Test-Codes def /CMapType 1 def\n";
    // These ranges must match the CIDs handed out above: <8000> maps to 256, so 80 03 gives CID
    // 259. The code spaces tell a reader the length of a code from its first byte.
    cmap += one_byte ? "1 begincodespacerange <00> <FF> endcodespacerange\n"
                       "1 begincidrange <00> <FF> 0 endcidrange\n"
                     : "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
                       "2 begincidrange <00> <7F> 0 <8000> <80FF> 256 endcidrange\n";
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    QOH encoding = stream(pdf, cmap);
    encoding.getDict().replaceKey("/Type", QOH::newName("/CMap"));
    encoding.getDict().replaceKey("/CMapName", QOH::newName("/Test-Codes"));
    encoding.getDict().replaceKey(
        "/CIDSystemInfo", QOH::parse("<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"));
    font.replaceKey("/Encoding", encoding);
  }

  QOH resources = builder.page_resources(page);
  // An existing /Font dictionary is kept, so fonts added to the page earlier stay usable.
  if (!resources.getKey("/Font").isDictionary()) resources.replaceKey("/Font", QOH::newDictionary());
  resources.getKey("/Font").replaceKey(name.toStdString(), pdf.makeIndirectObject(font));

  ShownFont shown;
  shown.resource = name;
  // Copies the table, since the closure outlives this function. at() throws for a character
  // without a code.
  shown.encode = [codes](const QString& text) {
    QByteArray out;
    for (const char32_t c : text.toUcs4()) out += codes.at(c).bytes;
    return out;
  };
  shown.width_1k = [&tt](char32_t c) { return tt.width_1k(tt.glyph(c)); };
  return shown;
}

// A hex string carries arbitrary code bytes without escaping. "Hi" in Helvetica is written as
// <4869>.
QByteArray show(const ShownFont& font, double x, double y, const QString& text, double size) {
  return "BT " + font.resource + " " + num(size) + " Tf " + num(x) + " " + num(y) + " Td <" +
         font.encode(text).toHex() + "> Tj ET\n";
}

Rect from_capture_frame(QPDFObjectHandle page, const Rect& rect) {
  // The capture frame is an affine image of the unrotated one; invert it from three points.
  auto to = [&](double x, double y) {
    // A rectangle of zero size stands for a point, so its first corner is the mapped point however
    // the page is turned.
    const Rect r = sablepage::to_capture_frame(page, Rect(x, y, x, y));
    return std::array<double, 2>{r.x0(), r.y0()};
  };
  const auto t = to(0, 0), ex = to(1, 0), ey = to(0, 1);
  // The columns of the matrix are the images of a unit step in x and in y. For a map (x, y) ->
  // (792 - y, x) they are (0, 1) and (-1, 0), det is 1, and (692, 72) goes back to (72, 100).
  const double a = ex[0] - t[0], b = ex[1] - t[1], c = ey[0] - t[0], d = ey[1] - t[1];
  const double det = a * d - b * c;
  auto back = [&](double x, double y) {
    const double u = x - t[0], v = y - t[1];
    return std::array<double, 2>{(d * u - c * v) / det, (a * v - b * u) / det};
  };
  const auto p = back(rect.x0(), rect.y0()), q = back(rect.x1(), rect.y1());
  return Rect(p[0], p[1], q[0], q[1]);
}

Rect glyph_rect(const QByteArray& pdf, int page, std::optional<int> objid, int first, int count) {
  const sablepage::CapturedPage captured = sablepage::capture_page_glyphs(pdf, page);
  std::optional<Rect> box;
  std::set<int> seen;
  for (const sablepage::CapturedGlyph& g : captured.glyphs) {
    // Indices count within one stream, so the stream has to match as well as the range.
    if (g.stream_objid != objid || g.local_index < first || g.local_index >= first + count) continue;
    // Without this, a Form drawn at two places would give one box stretching over both.
    if (!seen.insert(g.local_index).second) continue;  // a later drawing of the same Form
    box = box ? box->merge(g.bbox) : g.bbox;
  }
  // Thrown when nothing matched; a range that matches in part yields the box of the glyphs found.
  if (!box) throw std::invalid_argument("no such glyphs");
  sablepage::PdfPtr doc = sablepage::open_pdf_memory(pdf);
  return from_capture_frame(doc->qpdf().getAllPages().at(static_cast<std::size_t>(page)), *box);
}

QString pdftotext(const QString& path, std::optional<int> page) {
  QStringList args{"-q", "-enc", "UTF-8"};
  if (page) args << "-f" << QString::number(*page + 1) << "-l" << QString::number(*page + 1);
  args << path << "-";
  return QString::fromUtf8(testsupport::run_tool("pdftotext", args));
}

QList<PlacedWord> pdftotext_words(const QString& path, int page) {
  const QString html = QString::fromUtf8(testsupport::run_tool(
      "pdftotext", {"-q", "-bbox", "-enc", "UTF-8", "-f", QString::number(page + 1), "-l", QString::number(page + 1),
                    path, "-"}));
  static const textutil::Regex word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  QList<PlacedWord> out;
  for (const textutil::Regex::Match& m : word.find_all(html)) {
    out.append({m.group(5), m.group(1).toDouble(), m.group(2).toDouble(), m.group(3).toDouble(),
                m.group(4).toDouble()});
  }
  return out;
}

QString our_text(const QString& path, int page) {
  sablepage::Document doc = sablepage::Document::open(path);
  return doc[page].extract_text();
}

// With object streams disabled, objects stand as plain text, so a byte search can find strings in
// dictionaries too.
QByteArray qdf_dump(const QString& path) {
  return testsupport::run_tool("qpdf", {"--qdf", "--object-streams=disable", path, "-"});
}

std::array<int, 3> pixel_at_72dpi(const QString& path, int page, double x, double y) {
  // The folder is deleted on return, so the image has to be read before then.
  QTemporaryDir dir;
  const QString prefix = dir.filePath("page");
  // At 72 dpi one pixel is one point, so page coordinates serve as pixel coordinates. -singlefile
  // keeps the page number out of the output name.
  testsupport::run_tool("pdftoppm", {"-r", "72", "-f", QString::number(page + 1), "-l", QString::number(page + 1),
                                     "-singlefile", path, prefix});
  QFile file(prefix + ".ppm");
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("pdftoppm wrote nothing");
  const QByteArray data = file.readAll();
  // "P6\n<width> <height>\n255\n" then RGB rows.
  const QList<QByteArray> header = data.left(64).simplified().split(' ');
  const int width = header.at(1).toInt();
  qsizetype at = 0;
  // Leaves `at` on the byte after the third newline, the first byte of pixel data.
  for (int newlines = 0; newlines < 3; ++at) newlines += data[at] == '\n';
  // Rows are packed, three bytes a pixel, and fractions are cut off: at width 612, (100.7, 50.2)
  // lies 3 * (50 * 612 + 100) = 92100 bytes into the data. The point must lie on the page.
  const qsizetype pixel = at + 3 * (static_cast<qsizetype>(y) * width + static_cast<qsizetype>(x));
  return {static_cast<unsigned char>(data[pixel]), static_cast<unsigned char>(data[pixel + 1]),
          static_cast<unsigned char>(data[pixel + 2])};
}

QImage render_page(const QString& path, int page, int dpi) {
  QTemporaryDir dir;
  const QString prefix = dir.filePath("page");
  testsupport::run_tool("pdftoppm", {"-png", "-r", QString::number(dpi), "-f", QString::number(page + 1), "-l",
                                     QString::number(page + 1), "-singlefile", path, prefix});
  QImage image(prefix + ".png");
  if (image.isNull()) throw std::runtime_error("pdftoppm wrote nothing");
  // One fixed format, whatever colour type the PNG had.
  return image.convertToFormat(QImage::Format_RGB32);
}

QStringList words(const QString& text) { return textutil::split(text); }

}  // namespace redaction_fixtures
