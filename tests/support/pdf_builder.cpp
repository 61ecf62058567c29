/*
 * Builds a PDF document in memory through qpdf, one piece at a time, and serialises it to bytes or
 * a file. Dictionaries and streams are edited through shared QPDFObjectHandle values, so a change
 * made through any handle shows up in the document. Page content is kept twice: as accumulated
 * operators in the Page record and as the stream they are copied into by append_ops. Pages must
 * exist before anything is put on them, while the AcroForm, fonts and name trees are created on
 * first use. bytes() runs write_pdf over the result, and save() stores those bytes.
 */
#include "support/pdf_builder.h"

#include <QFile>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

using QOH = QPDFObjectHandle;

// Fixed, so that two builds of the same description give the same bytes.
constexpr char FIXED_DATE[] = "D:20240102030405Z";

// Radio flag and no-toggle-to-off flag of /Ff.
constexpr int RADIO_FLAGS = (1 << 15) | (1 << 14);

// Numbers in content streams and arrays: plain decimal, never exponent notation.
QByteArray num(double v) {
  // Anything smaller would print as 0.000000 at six places, and a tiny negative value would end up
  // as "-0" after trimming.
  if (std::abs(v) < 5e-7) return "0";
  // Whole numbers skip the fractional formatting below. The 1e15 limit keeps the cast well inside
  // the range of qint64.
  if (v == std::round(v) && std::abs(v) < 1e15) return QByteArray::number(static_cast<qint64>(v));
  // Six decimals, then the trailing zeros are trimmed: 12.5 becomes "12.500000" and then "12.5".
  QByteArray s = QByteArray::number(v, 'f', 6);
  while (s.endsWith('0')) s.chop(1);
  // Reached when the fraction rounds away: 2.0000001 gives "2.000000", then "2.", then "2".
  if (s.endsWith('.')) s.chop(1);
  return s;
}

// Whole values become PDF integers, so 612 is written as 612. Others go through num as text, which
// gives object values and content streams the same spelling.
QOH real(double v) {
  if (v == std::round(v) && std::abs(v) < 1e9) return QOH::newInteger(static_cast<long long>(v));
  return QOH::newReal(num(v).toStdString());
}

QOH rect_array(double x0, double y0, double x1, double y1) {
  return QOH::newArray({real(x0), real(y0), real(x1), real(y1)});
}

// Turns width and height into the opposite corner: (10, 20, 100, 50) becomes [10 20 110 70].
QOH rect_array(const QRectF& r) { return rect_array(r.x(), r.y(), r.x() + r.width(), r.y() + r.height()); }

// toStdString yields UTF-8, which is what newUnicodeString expects before it picks the PDF string
// encoding.
QOH text(const QString& s) { return QOH::newUnicodeString(s.toStdString()); }

// Accepts the name with or without its slash, so "Btn" and "/Btn" give the same object.
QOH name(const QString& n) { return QOH::newName(n.startsWith('/') ? n.toStdString() : "/" + n.toStdString()); }

QString with_slash(const QString& n) { return n.startsWith('/') ? n : "/" + n; }

// WinAnsiEncoding is Latin-1 except for 0x80-0x9F, where it has typographic characters.
constexpr char16_t WIN_ANSI_80_9F[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Encodes `s` as WinAnsi; an unencodable character throws, or becomes '?' when `lenient`.
QByteArray win_ansi(const QString& s, bool lenient) {
  QByteArray out;
  out.reserve(s.size());
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    // These ranges have the same code in Unicode and WinAnsi. U+0080 to U+009F are left out on
    // purpose, since those byte values mean other characters here.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out.append(static_cast<char>(u));
      continue;
    }
    int code = -1;
    // The table index is the offset from 0x80: U+2019 sits at index 18 and so becomes byte 0x92.
    // Zero entries mark codes without a character.
    for (int i = 0; i < 32; ++i) {
      if (WIN_ANSI_80_9F[i] != 0 && WIN_ANSI_80_9F[i] == u) code = 0x80 + i;
    }
    if (code >= 0) {
      out.append(static_cast<char>(code));
    } else if (lenient) {
      out.append('?');
    } else {
      throw std::invalid_argument("PdfBuilder: character U+" + QString::number(u, 16).toUpper().toStdString() +
                                  " has no WinAnsi code");
    }
  }
  return out;
}

// A PDF literal string: ( ) \ escaped, control bytes as octal so that line ends survive.
QByteArray literal(const QByteArray& bytes) {
  QByteArray out = "(";
  for (const char ch : bytes) {
    // char may be signed; without the cast a byte such as 0xE9 would be negative, pass the test
    // below 0x20 and be escaped as a control byte.
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '(' || ch == ')' || ch == '\\') {
      out.append('\\').append(ch);
    } else if (b < 0x20 || b == 0x7F) {
      // Always three octal digits: a line feed becomes \012. A shorter \12 followed by the digit 3
      // in the text would be read as \123.
      out.append(QByteArray("\\") + QByteArray::number(b, 8).rightJustified(3, '0'));
    } else {
      out.append(ch);
    }
  }
  return out.append(')');
}

QOH new_stream(QPDF& pdf, const QByteArray& data) { return pdf.newStream(data.toStdString()); }

QByteArray flate(const QByteArray& data) {
  // The pipeline runs from deflate into buffer, so buffer is declared first and outlives the stage
  // that writes to it.
  Pl_Buffer buffer("flate");
  Pl_Flate deflate("deflate", &buffer, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()));
  // Flushes what zlib still holds and closes the buffer stage; the buffer cannot be fetched before
  // this.
  deflate.finish();
  auto result = buffer.getBufferSharedPointer();
  return QByteArray(reinterpret_cast<const char*>(result->getBuffer()), static_cast<qsizetype>(result->getSize()));
}

// These two fonts have their own character sets, so font_object gives them no /Encoding.
bool is_builtin_encoding_font(const QString& font) { return font == "Symbol" || font == "ZapfDingbats"; }

QOH piece_info() {
  QOH data = QOH::newDictionary();
  data.replaceKey("/LastModified", QOH::newString(FIXED_DATE));
  QOH priv = QOH::newDictionary();
  priv.replaceKey("/Data", QOH::newString("private application data"));
  data.replaceKey("/Private", priv);
  QOH info = QOH::newDictionary();
  info.replaceKey("/TestProducer", data);
  return info;
}

// A box; the "on" state adds a filled square inside it.
QByteArray button_ops(double w, double h, bool on) {
  // The rectangle is inset by half the line width so that the stroke stays inside the box: with w
  // = 20 it runs from 0.5 to 19.5 and its ink from 0 to 20.
  QByteArray ops = "q 0 G 1 w 0.5 0.5 " + num(w - 1) + " " + num(h - 1) + " re S";
  // Half the size of the box and centred: for w = 20 the square spans 5 to 15.
  if (on) ops += " 0 g " + num(w * 0.25) + " " + num(h * 0.25) + " " + num(w * 0.5) + " " + num(h * 0.5) + " re f";
  return ops + " Q\n";
}

}  // namespace

PdfBuilder::PdfBuilder() : pdf_(std::make_unique<QPDF>()) {
  // Creates the catalog and an empty page tree. root_pages_ must be fetched after this, and it
  // stays the handle through which pages are added.
  pdf_->emptyPDF();
  root_pages_ = pdf_->getRoot().getKey("/Pages");
}

// Moving leaves pdf_ null in the source, so methods that use the document must not be called on it
// until it has been assigned to again.
PdfBuilder::PdfBuilder(PdfBuilder&&) noexcept = default;
PdfBuilder& PdfBuilder::operator=(PdfBuilder&&) noexcept = default;
PdfBuilder::~PdfBuilder() = default;

QPDF& PdfBuilder::qpdf() { return *pdf_; }

QPDFObjectHandle PdfBuilder::page_dict(int page) { return page_at(page).dict; }

QPDFObjectHandle PdfBuilder::page_resources(int page) { return page_at(page).dict.getKey("/Resources"); }

QPDFObjectHandle PdfBuilder::new_form(const QByteArray& content, QPDFObjectHandle resources,
                                      std::optional<std::array<double, 6>> matrix, const QRectF& bbox) {
  QOH form = pdf_->newStream(content.toStdString());
  QOH dict = form.getDict();
  dict.replaceKey("/Type", QOH::newName("/XObject"));
  dict.replaceKey("/Subtype", QOH::newName("/Form"));
  dict.replaceKey("/BBox", QOH::parse(QStringLiteral("[%1 %2 %3 %4]")
                                          .arg(bbox.x())
                                          .arg(bbox.y())
                                          .arg(bbox.x() + bbox.width())
                                          .arg(bbox.y() + bbox.height())
                                          .toStdString()));
  if (!resources.isNull()) dict.replaceKey("/Resources", resources);
  if (matrix) {
    QOH numbers = QOH::newArray();
    // Twenty places instead of num's six: a factor such as 1e-9 would otherwise be written as 0.
    for (double v : *matrix) numbers.appendItem(QOH::newReal(v, 20));
    dict.replaceKey("/Matrix", numbers);
  }
  return form;
}

QPDFObjectHandle PdfBuilder::add_form(QPDFObjectHandle owner_resources, const QByteArray& name,
                                      const QByteArray& content, QPDFObjectHandle resources, const QRectF& bbox) {
  QOH form = new_form(content, resources, std::nullopt, bbox);
  put_xobject(owner_resources, name, form);
  return form;
}

QPDFObjectHandle new_image_stream(QPDF& pdf, const std::string& dict, const std::string& data) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
  // Parsing with the document as context lets the text hold references such as "5 0 R".
  QPDFObjectHandle parsed = QPDFObjectHandle::parse(&pdf, dict);
  parsed.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  parsed.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  // replaceStreamData sets /Filter and /DecodeParms from its arguments, so the values given in
  // `dict` are read here and handed back to it. An absent key reads as null and stays absent.
  QPDFObjectHandle filter = parsed.getKey("/Filter");
  QPDFObjectHandle parms = parsed.getKey("/DecodeParms");
  // Must come before the data is set, because replaceStreamData records the /Length in the
  // dictionary the stream has at that moment.
  stream.replaceDict(parsed);
  stream.replaceStreamData(data, filter, parms);
  return stream;
}

void put_xobject(QPDFObjectHandle resources, const QByteArray& name, QPDFObjectHandle xobject) {
  // A resources dictionary starts without /XObject, so it is created on first use; an entry that
  // already has the same name is replaced.
  if (!resources.getKey("/XObject").isDictionary()) resources.replaceKey("/XObject", QOH::newDictionary());
  resources.getKey("/XObject").replaceKey("/" + name.toStdString(), xobject);
}

QByteArray rgb_bytes(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  QByteArray out;
  out.reserve(rgb.width() * rgb.height() * 3);
  // Copied row by row because QImage pads scan lines to four bytes: a row 3 pixels wide has 9
  // bytes of samples but takes 12, and the padding must not reach the output.
  for (int y = 0; y < rgb.height(); ++y) out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
  return out;
}

// The reference points into pages_, so it must not be held across add_page, which can reallocate
// the vector.
PdfBuilder::Page& PdfBuilder::page_at(int page) {
  if (page < 0 || page >= static_cast<int>(pages_.size())) {
    throw std::out_of_range("PdfBuilder: no page " + std::to_string(page));
  }
  return pages_[static_cast<size_t>(page)];
}

void PdfBuilder::pages_changed() {
  // qpdf caches the page list once anyone has asked for it; the tree is edited by hand here.
  if (pdf_->everCalledGetAllPages()) pdf_->updateAllPagesCache();
}

int PdfBuilder::add_page(const PageOptions& opts) {
  QOH media_box = rect_array(opts.origin_x, opts.origin_y, opts.origin_x + opts.width, opts.origin_y + opts.height);

  Page p;
  // The stream starts empty, and its handle is kept in the Page so that append_ops can refill it
  // without looking it up again.
  p.contents = new_stream(*pdf_, {});
  QOH page = QOH::newDictionary();
  page.replaceKey("/Type", QOH::newName("/Page"));
  page.replaceKey("/Resources", QOH::newDictionary());
  page.replaceKey("/Contents", p.contents);
  // Written only on request; a page without its own /Rotate takes the value from
  // set_inherited_rotate.
  if (opts.rotate) page.replaceKey("/Rotate", QOH::newInteger(*opts.rotate));
  if (opts.crop_box) page.replaceKey("/CropBox", rect_array(*opts.crop_box));
  p.dict = pdf_->makeIndirectObject(page);

  QOH parent = root_pages_;
  // The extra node has this page as its only kid, hence /Count 1, and carries the /MediaBox in
  // place of the page.
  if (opts.media_box_on_parent) {
    QOH node = QOH::newDictionary();
    node.replaceKey("/Type", QOH::newName("/Pages"));
    node.replaceKey("/Parent", root_pages_);
    node.replaceKey("/Kids", QOH::newArray({p.dict}));
    node.replaceKey("/Count", QOH::newInteger(1));
    node.replaceKey("/MediaBox", media_box);
    parent = pdf_->makeIndirectObject(node);
    root_pages_.getKey("/Kids").appendItem(parent);
  } else {
    p.dict.replaceKey("/MediaBox", media_box);
    root_pages_.getKey("/Kids").appendItem(p.dict);
  }
  // Set last, once it is known whether the page hangs from the root or from its own node.
  p.dict.replaceKey("/Parent", parent);

  pages_.push_back(std::move(p));
  // The root's /Count is the number of leaf pages below it, not of its direct kids. Both agree
  // here since an intermediate node holds exactly one page.
  root_pages_.replaceKey("/Count", QOH::newInteger(static_cast<long long>(pages_.size())));
  pages_changed();
  return static_cast<int>(pages_.size()) - 1;
}

// Applies to pages added before and after the call, except those that have a /Rotate of their own.
void PdfBuilder::set_inherited_rotate(int degrees) {
  root_pages_.replaceKey("/Rotate", QOH::newInteger(degrees));
  pages_changed();
}

void PdfBuilder::append_ops(Page& p, const QByteArray& ops) {
  // Without the separator a chunk ending in "Q" followed by one starting with "BT" would read as
  // the unknown operator "QBT". The empty test also guards back().
  if (!p.ops.isEmpty() && !QChar(p.ops.back()).isSpace()) p.ops.append('\n');
  p.ops.append(ops);
  // The whole stream is rewritten from p.ops each time, so content put into it directly through
  // qpdf() is lost at the next append. The null filter marks the data as uncompressed.
  p.contents.replaceStreamData(p.ops.toStdString(), QOH::newNull(), QOH::newNull());
}

// Creates the font on first request and returns the cached object afterwards. Entries are never
// removed from fonts_, so numbering by its size gives unique resource names. The order of first
// use decides them: a field added before any text makes Helvetica /F1, and a Times-Roman line
// after it gets /F2.
QPDFObjectHandle PdfBuilder::font_object(const QString& font) {
  auto it = fonts_.find(font);
  if (it != fonts_.end()) return it->second.first;
  QOH dict = QOH::newDictionary();
  dict.replaceKey("/Type", QOH::newName("/Font"));
  dict.replaceKey("/Subtype", QOH::newName("/Type1"));
  dict.replaceKey("/BaseFont", name(font));
  if (!is_builtin_encoding_font(font)) dict.replaceKey("/Encoding", QOH::newName("/WinAnsiEncoding"));
  QOH obj = pdf_->makeIndirectObject(dict);
  const QByteArray resource_name = "/F" + QByteArray::number(static_cast<qsizetype>(fonts_.size()) + 1);
  fonts_.emplace(font, std::make_pair(obj, resource_name));
  return obj;
}

QByteArray PdfBuilder::font_resource(int page, const QString& font) {
  Page& p = page_at(page);
  // Has to run before the lookup below, since it is what puts the font into fonts_. The page has
  // been checked by then, so a bad index adds no font.
  QOH obj = font_object(font);
  const QByteArray& resource_name = fonts_.at(font).second;
  QOH resources = p.dict.getKey("/Resources");
  if (!resources.getKey("/Font").isDictionary()) resources.replaceKey("/Font", QOH::newDictionary());
  // Repeating the call for the same page and font just sets the same entry again.
  resources.getKey("/Font").replaceKey(resource_name.toStdString(), obj);
  return resource_name;
}

void PdfBuilder::add_text(int page, double x, double y, const QString& text, double size, const QString& font) {
  // Encoding comes first so that a character without a code throws before the font or the page
  // content is touched.
  const QByteArray encoded = win_ansi(text, false);
  const QByteArray resource_name = font_resource(page, font);
  append_ops(page_at(page), "BT " + resource_name + " " + num(size) + " Tf " + num(x) + " " + num(y) + " Td " +
                                literal(encoded) + " Tj ET\n");
}

void PdfBuilder::add_raw_content(int page, const QByteArray& ops) { append_ops(page_at(page), ops); }

void PdfBuilder::add_annot(Page& p, QPDFObjectHandle annot) {
  // A missing key reads as null, so the array is created with the first annotation on the page.
  if (!p.dict.getKey("/Annots").isArray()) p.dict.replaceKey("/Annots", QOH::newArray());
  p.dict.getKey("/Annots").appendItem(annot);
}

// Returns the document's one AcroForm, built when a field, radio group or XFA stream first needs
// it. /Fields is there from the start because the callers append to it unchecked, and /DR supplies
// the /Helv that the /DA string names.
QPDFObjectHandle PdfBuilder::acro_form() {
  QOH catalog = pdf_->getRoot();
  QOH form = catalog.getKey("/AcroForm");
  if (form.isDictionary()) return form;
  QOH fonts = QOH::newDictionary();
  fonts.replaceKey("/Helv", font_object("Helvetica"));
  QOH dr = QOH::newDictionary();
  dr.replaceKey("/Font", fonts);
  QOH dict = QOH::newDictionary();
  dict.replaceKey("/Fields", QOH::newArray());
  dict.replaceKey("/DA", QOH::newString("/Helv 0 Tf 0 g"));
  dict.replaceKey("/DR", dr);
  form = pdf_->makeIndirectObject(dict);
  catalog.replaceKey("/AcroForm", form);
  return form;
}

// The result goes under /AP /N, and its shape depends on the type: for /Btn a dictionary of state
// streams, for the other types a single stream.
QPDFObjectHandle PdfBuilder::make_widget_appearance(const QRectF& rect, const QString& field_type,
                                                    const std::optional<QString>& value) {
  const double w = rect.width(), h = rect.height();
  // The form is drawn in its own space with the origin at its lower left corner; viewers map this
  // box onto the widget's /Rect.
  QOH bbox = rect_array(0, 0, w, h);
  auto form_xobject = [&](const QByteArray& ops, bool with_font) {
    QOH stream = new_stream(*pdf_, ops);
    QOH dict = stream.getDict();
    dict.replaceKey("/Type", QOH::newName("/XObject"));
    dict.replaceKey("/Subtype", QOH::newName("/Form"));
    dict.replaceKey("/BBox", bbox);
    QOH resources = QOH::newDictionary();
    if (with_font) {
      QOH fonts = QOH::newDictionary();
      fonts.replaceKey("/Helv", font_object("Helvetica"));
      resources.replaceKey("/Font", fonts);
    }
    dict.replaceKey("/Resources", resources);
    return stream;
  };

  if (field_type == "/Btn") {
    // On/off states, as a check box needs them; /AS picks one.
    QString on = value && value->startsWith('/') && *value != "/Off" ? *value : QStringLiteral("/Yes");
    QOH states = QOH::newDictionary();
    states.replaceKey(on.toStdString(), form_xobject(button_ops(w, h, true), false));
    states.replaceKey("/Off", form_xobject(button_ops(w, h, false), false));
    return states;
  }
  // 70 percent of the height, held between 2 and 10: a height of 20 gives 10, a height of 10 gives
  // 7, a height of 1 gives 2.
  const double size = std::min(10.0, std::max(2.0, h * 0.7));
  // The /Tx marked section is written even without a value, which leaves an empty appearance.
  QByteArray ops = "/Tx BMC\n";
  if (value && !value->isEmpty()) {
    // The text starts 2 units from the left, with the baseline lifted by 0.22 of the size to leave
    // room for descenders: height 20 and size 10 give 5 + 2.2 = 7.2. Encoding is lenient, so a
    // character outside WinAnsi shows as "?" here while /V keeps the real one.
    ops += "q BT /Helv " + num(size) + " Tf 0 g 2 " + num((h - size) / 2 + size * 0.22) + " Td " +
           literal(win_ansi(*value, true)) + " Tj ET Q\n";
  }
  ops += "EMC\n";
  return form_xobject(ops, true);
}

int PdfBuilder::add_field(int page, const FieldOptions& f) {
  Page& p = page_at(page);
  QOH form = acro_form();
  const QString type = with_slash(f.type);

  // Shared by /V and /DV. For /Btn only a leading slash makes a name; "Yes" without one stays a
  // text string and leaves the box off.
  auto field_value = [&](const QString& v) {
    if (type == "/Btn" && v.startsWith('/')) return name(v);
    return text(v);
  };

  // Indirect from the beginning, because kids refer back to it through /Parent and its object
  // number is the return value.
  QOH field = pdf_->makeIndirectObject(QOH::newDictionary());
  field.replaceKey("/FT", name(type));
  field.replaceKey("/T", text(f.name));
  if (f.value) {
    if (type == "/Sig") {
      QOH sig = QOH::newDictionary();
      sig.replaceKey("/Type", QOH::newName("/Sig"));
      sig.replaceKey("/Filter", QOH::newName("/Adobe.PPKLite"));
      sig.replaceKey("/SubFilter", QOH::newName("/adbe.pkcs7.detached"));
      sig.replaceKey("/Name", text(*f.value));
      sig.replaceKey("/M", QOH::newString(FIXED_DATE));
      sig.replaceKey("/Contents", QOH::newString(std::string(64, '\0')));
      field.replaceKey("/V", pdf_->makeIndirectObject(sig));
    } else {
      field.replaceKey("/V", field_value(*f.value));
    }
  }
  if (f.tooltip) field.replaceKey("/TU", text(*f.tooltip));
  if (f.rich_value) field.replaceKey("/RV", text(*f.rich_value));
  if (f.default_value) field.replaceKey("/DV", field_value(*f.default_value));

  // Fills in the widget entries of whatever dictionary it gets, the field itself or a kid, and
  // lists it on the page.
  auto make_widget = [&](QOH widget, const QRectF& r) {
    widget.replaceKey("/Type", QOH::newName("/Annot"));
    widget.replaceKey("/Subtype", QOH::newName("/Widget"));
    widget.replaceKey("/Rect", rect_array(r));
    widget.replaceKey("/F", QOH::newInteger(4));
    if (f.with_page_ref) widget.replaceKey("/P", p.dict);
    if (f.with_appearance) {
      QOH ap = QOH::newDictionary();
      // A signature's value is the signer name for its dictionary, not text to show, so its
      // appearance is made without a value.
      ap.replaceKey("/N", make_widget_appearance(r, type, type == "/Sig" ? std::nullopt : f.value));
      widget.replaceKey("/AP", ap);
      if (type == "/Btn") {
        // The same test as in make_widget_appearance, so /AS names a state that exists in /N:
        // "/On" gives the states /On and /Off with /AS /On, and no value gives /Yes and /Off with
        // /AS /Off.
        const bool on = f.value && f.value->startsWith('/') && *f.value != "/Off";
        widget.replaceKey("/AS", on ? name(*f.value) : QOH::newName("/Off"));
      }
    }
    add_annot(p, widget);
  };

  // Zero and negative counts both mean the merged form, where the field dictionary is its own
  // widget.
  if (f.widget_kids <= 0) {
    make_widget(field, f.rect);
  } else {
    QOH kids = QOH::newArray();
    for (int i = 0; i < f.widget_kids; ++i) {
      QOH kid = pdf_->makeIndirectObject(QOH::newDictionary());
      kid.replaceKey("/Parent", field);
      // y grows upwards, so a negative offset moves down: with a height of 20, kids 0, 1 and 2 are
      // shifted by 0, -24 and -48.
      make_widget(kid, f.rect.translated(0, -i * (f.rect.height() + 4)));
      kids.appendItem(kid);
    }
    field.replaceKey("/Kids", kids);
  }
  // Only the field is listed here; its kids are reached through /Kids.
  form.getKey("/Fields").appendItem(field);
  return field.getObjectID();
}

int PdfBuilder::add_radio_group(int page, const QString& name_, const QString& value, const QList<QRectF>& buttons) {
  Page& p = page_at(page);
  QOH form = acro_form();
  // Normalised to a name with a slash so that it can be compared with the kid states below:
  // "Choice2" becomes "/Choice2".
  const QString selected = value.isEmpty() ? QStringLiteral("/Off") : with_slash(value);

  QOH field = pdf_->makeIndirectObject(QOH::newDictionary());
  field.replaceKey("/FT", QOH::newName("/Btn"));
  field.replaceKey("/Ff", QOH::newInteger(RADIO_FLAGS));
  field.replaceKey("/T", text(name_));
  field.replaceKey("/V", name(selected));
  QOH kids = QOH::newArray();
  for (qsizetype i = 0; i < buttons.size(); ++i) {
    const QRectF& r = buttons[i];
    const QString state = "/Choice" + QString::number(i + 1);
    QOH states = QOH::newDictionary();
    // Each button gets its own pair of streams, because the box is drawn to the size of its
    // rectangle.
    for (const bool on : {true, false}) {
      QOH stream = new_stream(*pdf_, button_ops(r.width(), r.height(), on));
      QOH dict = stream.getDict();
      dict.replaceKey("/Type", QOH::newName("/XObject"));
      dict.replaceKey("/Subtype", QOH::newName("/Form"));
      dict.replaceKey("/BBox", rect_array(0, 0, r.width(), r.height()));
      dict.replaceKey("/Resources", QOH::newDictionary());
      states.replaceKey(on ? state.toStdString() : "/Off", stream);
    }
    QOH ap = QOH::newDictionary();
    ap.replaceKey("/N", states);

    QOH kid = pdf_->makeIndirectObject(QOH::newDictionary());
    kid.replaceKey("/Type", QOH::newName("/Annot"));
    kid.replaceKey("/Subtype", QOH::newName("/Widget"));
    kid.replaceKey("/Rect", rect_array(r));
    kid.replaceKey("/F", QOH::newInteger(4));
    kid.replaceKey("/Parent", field);
    kid.replaceKey("/P", p.dict);
    kid.replaceKey("/AP", ap);
    // At most one kid matches. A value that names no kid leaves them all at /Off, while /V still
    // holds that value.
    kid.replaceKey("/AS", name(state == selected ? state : QStringLiteral("/Off")));
    add_annot(p, kid);
    kids.appendItem(kid);
  }
  field.replaceKey("/Kids", kids);
  form.getKey("/Fields").appendItem(field);
  return field.getObjectID();
}

void PdfBuilder::add_annotation(int page, const QString& subtype, const QRectF& rect, const QString& contents) {
  Page& p = page_at(page);
  QOH annot = QOH::newDictionary();
  annot.replaceKey("/Type", QOH::newName("/Annot"));
  annot.replaceKey("/Subtype", name(subtype));
  annot.replaceKey("/Rect", rect_array(rect));
  annot.replaceKey("/Contents", text(contents));
  annot.replaceKey("/T", text(QStringLiteral("Author")));
  annot.replaceKey("/F", QOH::newInteger(4));
  annot.replaceKey("/P", p.dict);
  // /FreeText draws its contents on the page itself and needs a /DA for font and colour.
  // with_slash makes the test work for both spellings of the subtype.
  if (with_slash(subtype) == "/FreeText") annot.replaceKey("/DA", QOH::newString("/Helv 12 Tf 0 g"));
  add_annot(p, pdf_->makeIndirectObject(annot));
}

void PdfBuilder::set_info(const QString& key, const QString& value) {
  QOH trailer = pdf_->getTrailer();
  // The trailer may have no /Info yet; it is made once, and later calls add keys or overwrite
  // equal ones.
  if (!trailer.getKey("/Info").isDictionary()) {
    trailer.replaceKey("/Info", pdf_->makeIndirectObject(QOH::newDictionary()));
  }
  trailer.getKey("/Info").replaceKey(with_slash(key).toStdString(), text(value));
}

void PdfBuilder::set_xmp(const QByteArray& xml) {
  QOH stream = new_stream(*pdf_, xml);
  stream.getDict().replaceKey("/Type", QOH::newName("/Metadata"));
  stream.getDict().replaceKey("/Subtype", QOH::newName("/XML"));
  // A second call links the new stream instead; the former one stays in the document as an
  // unreferenced object and is still written.
  pdf_->getRoot().replaceKey("/Metadata", stream);
}

namespace {

// The entries of an 8-bit image XObject of `px_w` x `px_h` pixels.
void set_image_entries(QPDFObjectHandle stream, int px_w, int px_h, bool gray) {
  // Only adds keys to the existing dictionary, so /Filter and /Length set along with the data
  // survive.
  QOH dict = stream.getDict();
  dict.replaceKey("/Type", QOH::newName("/XObject"));
  dict.replaceKey("/Subtype", QOH::newName("/Image"));
  dict.replaceKey("/Width", QOH::newInteger(px_w));
  dict.replaceKey("/Height", QOH::newInteger(px_h));
  dict.replaceKey("/ColorSpace", QOH::newName(gray ? "/DeviceGray" : "/DeviceRGB"));
  dict.replaceKey("/BitsPerComponent", QOH::newInteger(8));
}

}  // namespace

QPDFObjectHandle PdfBuilder::make_image(int px_w, int px_h, const QByteArray& rgb, bool gray) {
  // The cast comes before the multiplication, so large dimensions do not overflow int. A 4 x 4
  // image needs 48 bytes in RGB and 16 in gray.
  if (px_w <= 0 || px_h <= 0 || rgb.size() != static_cast<qsizetype>(px_w) * px_h * (gray ? 1 : 3)) {
    throw std::invalid_argument("PdfBuilder: image data does not match its size");
  }
  QOH stream = pdf_->newStream();
  QOH filter = QOH::newName("/FlateDecode");
  stream.replaceStreamData(flate(rgb).toStdString(), filter, QOH::newNull());
  set_image_entries(stream, px_w, px_h, gray);
  return stream;
}

void PdfBuilder::add_thumbnail(int page) {
  QByteArray pixels;
  // Sixteen pixels of three equal bytes, 48 in all. With an even width of 4, alternating by index
  // gives vertical dark and light stripes.
  for (int i = 0; i < 16; ++i) pixels += QByteArray::fromHex(i % 2 ? "c0c0c0" : "404040");
  page_at(page).dict.replaceKey("/Thumb", make_image(4, 4, pixels));
}

void PdfBuilder::add_piece_info(int page) {
  QOH dict = page_at(page).dict;
  dict.replaceKey("/PieceInfo", piece_info());
  dict.replaceKey("/LastModified", QOH::newString(FIXED_DATE));
}

void PdfBuilder::add_catalog_piece_info() { pdf_->getRoot().replaceKey("/PieceInfo", piece_info()); }

void PdfBuilder::add_attachment(const QString& name_, const QByteArray& data) {
  auto ef = QPDFEFStreamObjectHelper::createEFStream(*pdf_, data.toStdString());
  auto spec = QPDFFileSpecObjectHelper::createFileSpec(*pdf_, name_.toStdString(), ef);
  // The name is the key in the tree, so attaching under an existing name replaces that file.
  QPDFEmbeddedFileDocumentHelper(*pdf_).replaceEmbeddedFile(name_.toStdString(), spec);
}

QPDFObjectHandle PdfBuilder::names_dict() {
  QOH catalog = pdf_->getRoot();
  if (!catalog.getKey("/Names").isDictionary()) {
    catalog.replaceKey("/Names", pdf_->makeIndirectObject(QOH::newDictionary()));
  }
  return catalog.getKey("/Names");
}

void PdfBuilder::add_outline(const QList<QPair<QString, int>>& items) {
  QOH catalog = pdf_->getRoot();
  // An empty list removes the outline instead of writing one without items.
  if (items.isEmpty()) {
    catalog.removeKey("/Outlines");
    return;
  }
  QOH root = pdf_->makeIndirectObject(QOH::newDictionary());
  root.replaceKey("/Type", QOH::newName("/Outlines"));

  struct Node {
    QOH dict;
    int parent;  // -1: the outline root
    int descendants = 0;
  };
  std::vector<Node> nodes;
  // Holds indices into nodes. For the depths 0, 1, 2, 1 of items A, B, C, D it is [A, B, C] when D
  // arrives, is cut to [A], and so makes A the parent and B the previous sibling of D.
  std::vector<int> open_path;  // the latest item at each depth
  std::map<int, int> last_child;  // parent index (-1 = root) -> its latest child
  for (const auto& [title, depth] : items) {
    // Depth may grow by one at most, and the first item must have depth 0 since the path is still
    // empty. A throw here leaves the former outline in place, as the catalog is changed only at
    // the end.
    if (depth < 0 || depth > static_cast<int>(open_path.size())) {
      throw std::invalid_argument("PdfBuilder: outline depth " + std::to_string(depth) +
                                  " does not follow its predecessor");
    }
    open_path.resize(static_cast<size_t>(depth));
    const int parent = depth == 0 ? -1 : open_path.back();
    const int index = static_cast<int>(nodes.size());
    QOH dict = pdf_->makeIndirectObject(QOH::newDictionary());
    dict.replaceKey("/Title", text(title));
    dict.replaceKey("/Parent", parent < 0 ? root : nodes[static_cast<size_t>(parent)].dict);
    // Uses the first page that exists at the time of the call; an outline added before any page
    // gets no destinations, and later pages do not add them.
    if (!pages_.empty()) dict.replaceKey("/Dest", QOH::newArray({pages_.front().dict, QOH::newName("/Fit")}));

    QOH parent_dict = parent < 0 ? root : nodes[static_cast<size_t>(parent)].dict;
    // An earlier child of the same parent is linked both ways with this item; without one, this
    // item is the parent's /First. /Last moves on with each child.
    if (auto it = last_child.find(parent); it != last_child.end()) {
      QOH prev = nodes[static_cast<size_t>(it->second)].dict;
      prev.replaceKey("/Next", dict);
      dict.replaceKey("/Prev", prev);
    } else {
      parent_dict.replaceKey("/First", dict);
    }
    parent_dict.replaceKey("/Last", dict);
    last_child[parent] = index;

    // Runs before the item joins open_path, so it counts for its ancestors but not for itself. In
    // the A, B, C, D example A ends with 3 and B with 1.
    for (int a : open_path) ++nodes[static_cast<size_t>(a)].descendants;
    nodes.push_back({dict, parent});
    open_path.push_back(index);
  }
  // Every item is open, so an item's /Count is the number of all its descendants.
  for (Node& n : nodes) {
    if (n.descendants > 0) n.dict.replaceKey("/Count", QOH::newInteger(n.descendants));
  }
  // With everything open the root counts all items, 4 in that example.
  root.replaceKey("/Count", QOH::newInteger(static_cast<long long>(nodes.size())));
  catalog.replaceKey("/Outlines", root);
}

void PdfBuilder::add_javascript(const QString& name_, const QString& script) {
  QOH names = names_dict();
  QOH tree = names.getKey("/JavaScript");
  if (!tree.isDictionary()) {
    tree = QPDFNameTreeObjectHelper::newEmpty(*pdf_).getObjectHandle();
    names.replaceKey("/JavaScript", tree);
  }
  QOH action = QOH::newDictionary();
  action.replaceKey("/S", QOH::newName("/JavaScript"));
  action.replaceKey("/JS", text(script));
  // The helper is temporary but works on the shared tree handle, so the insertion lands in the
  // catalog's name tree.
  QPDFNameTreeObjectHelper(tree, *pdf_).insert(name_.toStdString(), pdf_->makeIndirectObject(action));
}

void PdfBuilder::set_open_action_javascript(const QString& script) {
  QOH action = QOH::newDictionary();
  action.replaceKey("/S", QOH::newName("/JavaScript"));
  action.replaceKey("/JS", text(script));
  pdf_->getRoot().replaceKey("/OpenAction", action);
}

void PdfBuilder::add_image(int page, const QRectF& placement, int px_w, int px_h, const QByteArray& rgb) {
  place_image(page, placement, make_image(px_w, px_h, rgb));
}

void PdfBuilder::add_gray_image(int page, const QRectF& placement, int px_w, int px_h, const QByteArray& gray) {
  place_image(page, placement, make_image(px_w, px_h, gray, true));
}

QPDFObjectHandle PdfBuilder::add_jpeg_image(int page, const QRectF& placement, int px_w, int px_h,
                                            const QByteArray& jpeg, bool gray, bool deflated) {
  QOH stream = pdf_->newStream();
  if (deflated) {
    // Filters are listed in decoding order: a reader inflates first and then decodes the JPEG, the
    // reverse of how the data was made.
    QOH filters = QOH::newArray();
    filters.appendItem(QOH::newName("/FlateDecode"));
    filters.appendItem(QOH::newName("/DCTDecode"));
    stream.replaceStreamData(flate(jpeg).toStdString(), filters, QOH::newNull());
  } else {
    stream.replaceStreamData(jpeg.toStdString(), QOH::newName("/DCTDecode"), QOH::newNull());
  }
  // The pixel size is taken from the arguments and not compared with the JPEG header, so the
  // caller must pass matching values.
  set_image_entries(stream, px_w, px_h, gray);
  place_image(page, placement, stream);
  return stream;
}

void PdfBuilder::place_image(int page, const QRectF& placement, QPDFObjectHandle image) {
  Page& p = page_at(page);
  // The counter runs over the whole document, so image names do not restart on a new page.
  const QByteArray resource_name = "/Im" + QByteArray::number(++image_count_);
  QOH resources = p.dict.getKey("/Resources");
  if (!resources.getKey("/XObject").isDictionary()) resources.replaceKey("/XObject", QOH::newDictionary());
  resources.getKey("/XObject").replaceKey(resource_name.toStdString(), image);
  // An image fills the unit square, and this matrix stretches it onto the placement: (10, 20, 100,
  // 50) gives "100 0 0 50 10 20 cm". q and Q keep the matrix from affecting later content.
  append_ops(p, "q " + num(placement.width()) + " 0 0 " + num(placement.height()) + " " + num(placement.x()) + " " +
                    num(placement.y()) + " cm " + resource_name + " Do Q\n");
}

void PdfBuilder::add_xfa(const QByteArray& xml) { acro_form().replaceKey("/XFA", new_stream(*pdf_, xml)); }

namespace {

QByteArray write_pdf(QPDF& source, PdfBuilder::Encryption enc, bool object_streams) {
  QPDFWriter writer(source);
  // Has to be chosen before write(); the buffer is fetched after it.
  writer.setOutputMemory();
  // Writing every object in number order keeps each object's number in the file (the
  // writer would otherwise renumber by traversal), so the numbers that add_field returned
  // still hold; the cost is that objects a test unlinked are written too.
  writer.setPreserveUnreferencedObjects(true);
  // Streams go out as built: content streams stay readable, images keep their Flate data.
  writer.setCompressStreams(false);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setObjectStreamMode(object_streams ? qpdf_o_generate : qpdf_o_disable);
  // Puts endstream on a line of its own even when the stream data does not end in a newline.
  writer.setNewlineBeforeEndstream(true);
  // /RV and /XFA belong to PDF 1.5 and later; say 1.7 like most files that carry them.
  writer.setMinimumPDFVersion("1.7");
  switch (enc) {
    case PdfBuilder::Encryption::None:
      // Makes the /ID constant, which byte-identical output depends on. It is set for unencrypted
      // files only.
      writer.setStaticID(true);
      break;
    case PdfBuilder::Encryption::UserPassword:
      writer.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
      break;
    case PdfBuilder::Encryption::OwnerOnly:
      // The two false flags deny assembling and other modification; extraction, annotating, form
      // filling and full printing stay allowed.
      writer.setR6EncryptionParameters("", "owner", true, true, false, true, true, false, qpdf_r3p_full, true);
      break;
  }
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
}

}  // namespace

QByteArray PdfBuilder::bytes(Encryption enc, bool object_streams) {
  if (!object_streams) return write_pdf(*pdf_, enc, false);
  // Generating object streams adds placeholder objects to the document being written; do it
  // on a copy so that this document, and what it writes next, stay as they are.
  const QByteArray plain = write_pdf(*pdf_, Encryption::None, false);
  // The input source below is created with ownership (its last argument), so it deletes this
  // buffer.
  auto buffer = new Buffer(static_cast<size_t>(plain.size()));
  std::memcpy(buffer->getBuffer(), plain.constData(), buffer->getSize());
  QPDF copy;
  // qpdf reads objects from the source on demand, so the source must live until the copy is
  // written; the copy holds it through the shared pointer.
  copy.processInputSource(std::make_shared<BufferInputSource>("builder copy", buffer, true));
  // Encryption is applied only here; the intermediate bytes are plain so that the copy opens
  // without a password.
  return write_pdf(copy, enc, true);
}

QString PdfBuilder::save(const QString& path, Encryption enc, bool object_streams) {
  // Serialised before the file is opened, so an exception from the writer does not leave an
  // existing file truncated.
  const QByteArray data = bytes(enc, object_streams);
  QFile file(path);
  // A short write counts as a failure too, not just a failed open.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
    throw std::runtime_error("PdfBuilder: cannot write " + path.toStdString());
  }
  return path;
}

}  // namespace testsupport
