/*
 * Supplies tests with PDF parts built through qpdf, a text comparison that allows for unmapped
 * characters, and a driver that runs a file through the interpreter. The font builders write into
 * the page's own /Font dictionary, so content streams can then select the font by name.
 * interpret_file takes each page through interpreter and device to a callback, where the layout
 * tests turn it into JSON. Strings of that JSON that differ may then go through
 * same_or_improved_text.
 */
#include "interp_fixtures.h"

#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/font.h"
#include "sablepage/text/miner/interpreter.h"
#include "sablepage/text/miner/page_setup.h"

#include <QRegularExpression>

#include <qpdf/QPDF.hh>

namespace miner_fixtures {

using QOH = QPDFObjectHandle;

namespace {

// The returned handle shares the page's dictionary, so a key set through it lands on the page.
QOH page_fonts(testsupport::PdfBuilder& builder, int page) {
  QOH resources = builder.page_resources(page);
  if (!resources.getKey("/Font").isDictionary()) resources.replaceKey("/Font", QOH::newDictionary());
  return resources.getKey("/Font");
}

}  // namespace

QOH font_resources(testsupport::PdfBuilder& builder, int page, const QString& font) {
  const QByteArray name = builder.font_resource(page, font);
  QOH fonts = QOH::newDictionary();
  fonts.replaceKey(name.toStdString(), builder.page_resources(page).getKey("/Font").getKey(name.toStdString()));
  QOH resources = QOH::newDictionary();
  resources.replaceKey("/Font", fonts);
  return resources;
}

QOH new_image(testsupport::PdfBuilder& builder) {
  // The length is explicit because the data starts with a zero byte, which would end a plain C
  // string at once.
  return testsupport::new_image_stream(builder.qpdf(), "<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                                       std::string("\x00\x80\xc0\xff", 4));
}

void add_identity_font(testsupport::PdfBuilder& builder, int page, const QByteArray& name, const char* encoding) {
  QOH descriptor = QOH::parse(
      "<< /Type /FontDescriptor /FontName /FixtureCID /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0"
      " /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>");
  QOH cid_font = QOH::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /FixtureCID"
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
      " /W [1 [500 600]] /DW 1000 >>");
  cid_font.replaceKey("/FontDescriptor", builder.qpdf().makeIndirectObject(descriptor));
  QOH font = QOH::parse("<< /Type /Font /Subtype /Type0 /BaseFont /FixtureCID >>");
  // `encoding` brings its own slash, while `name` comes without one and gets it below.
  font.replaceKey("/Encoding", QOH::newName(encoding));
  font.replaceKey("/DescendantFonts", QOH::newArray({builder.qpdf().makeIndirectObject(cid_font)}));
  page_fonts(builder, page).replaceKey("/" + name.toStdString(), builder.qpdf().makeIndirectObject(font));
}

void add_type3_font(testsupport::PdfBuilder& builder, int page, const QByteArray& name) {
  QOH font = QOH::parse(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 -100 500 400] /FontMatrix [0.002 0 0 0.002 0 0]"
      " /Encoding << /Type /Encoding /Differences [65 /A /B] >> /FirstChar 65 /LastChar 66 /Widths [500 700] >>");
  QOH procs = QOH::newDictionary();
  // Code 65 reaches this stream through /Differences as /A. Its d1 width repeats the 500 of
  // /Widths, which /FontMatrix scales to 500 * 0.002 = 1 text unit, or 12 pt at size 12.
  procs.replaceKey("/A", builder.qpdf().newStream("500 0 0 0 400 400 d1 0 0 400 400 re f"));
  procs.replaceKey("/B", builder.qpdf().newStream("700 0 0 0 600 400 d1 0 0 600 400 re f"));
  font.replaceKey("/CharProcs", procs);
  font.replaceKey("/Resources", QOH::newDictionary());
  page_fonts(builder, page).replaceKey("/" + name.toStdString(), builder.qpdf().makeIndirectObject(font));
}

const std::map<QString, const char*>& reference_improvements() {
  // compare_files looks up the path relative to the corpus root, so a key must match it exactly;
  // the value just records the reason.
  static const std::map<QString, const char*> improvements = {
      {"009-pdflatex-geotopo/GeoTopo-komprimiert.pdf",
       "mathematical symbols of Type 1C fonts with a built-in or custom encoding and no /ToUnicode, "
       "read through the glyph names of their programs"},
  };
  return improvements;
}

bool same_or_improved_text(const QString& ours, const QString& reference, bool* improved) {
  static const QRegularExpression unmapped(QStringLiteral("\\(cid:\\d+\\)"));
  if (improved) *improved = false;
  if (ours == reference) return true;
  // The reference's text as a pattern: its "(cid:N)" pieces become a choice, the rest is literal.
  QString pattern = QStringLiteral("\\A");
  // End of the last piece handled. It stays 0 only when nothing matched, since a match is never
  // empty.
  qsizetype at = 0;
  for (QRegularExpressionMatchIterator it = unmapped.globalMatch(reference); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    pattern += QRegularExpression::escape(reference.mid(at, m.capturedStart() - at));
    // For "a(cid:3)b" the middle accepts "(cid:3)" or one to four characters not starting with
    // white space, so "axb" matches and "a b" does not.
    pattern += QStringLiteral("(?:") + QRegularExpression::escape(m.captured()) + QStringLiteral("|(?!\\s)(.{1,4}?))");
    at = m.capturedEnd();
  }
  if (at == 0) return false;  // no "(cid:N)" to stand for anything
  pattern += QRegularExpression::escape(reference.mid(at)) + QStringLiteral("\\z");
  const QRegularExpressionMatch m = QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(ours);
  if (!m.hasMatch()) return false;
  // Equal texts returned earlier, so a match here means at least one piece was read as something
  // else.
  if (improved) *improved = true;
  return true;
}

void interpret_file(const QString& path, const char* password,
                    const std::function<void(const sablepage::miner::LTPage&)>& each_page, int max_pages) {
  using namespace sablepage::miner;
  QPDF qpdf;
  qpdf.setSuppressWarnings(true);
  // Throws when the file cannot be read; compare_files reports that as a test failure.
  qpdf.processFile(path.toLocal8Bit().constData(), password);
  ResourceManager rsrcmgr;
  LayoutDevice device;
  device.set_reference_reading(true);
  PageInterpreter interpreter(rsrcmgr, device);
  int done = 0;
  for (const QPDFObjectHandle& page : qpdf.getAllPages()) {
    // Checked before interpreting: with `max_pages` 2 the third page stops the loop, and 0 reads
    // none.
    if (done++ >= max_pages) break;
    interpreter.process_page(PageSetup::read(page));
    // The device is reused for the next page and ends with this function, so the callback must
    // take what it needs before returning.
    each_page(device.page());
  }
}

}  // namespace miner_fixtures
