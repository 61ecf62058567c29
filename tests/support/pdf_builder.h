#pragma once

// Small PDF files built in code for the tests.
//
// A test describes the file it needs at the call site (a page, a line of text at a known
// position, a form field, an attachment, ...) and gets bytes or a file back. The files are
// meant to be read by qpdf, by our own content-stream interpreter and by reference tools
// (pdftotext, pdfminer), so everything is written the plain way:
//   - content streams are left uncompressed and hold one `BT /Fn size Tf x y Td (text) Tj ET`
//     per line of text, and `q w 0 0 h x y cm /Imn Do Q` per image;
//   - fonts are the standard 14 by name, not embedded, one font object per name per
//     document, WinAnsiEncoding (Symbol and ZapfDingbats keep their built-in encoding);
//   - text strings in dictionaries are PDFDocEncoding, or UTF-16BE with a byte-order mark
//     when they need it;
//   - output is deterministic: no dates are taken from the clock and an unencrypted file
//     always gets the same /ID, so two builds of the same description give the same bytes.
// Every file passes `qpdf --check` unless the test breaks it on purpose through qpdf().
//
// Coordinates are PDF user space: y grows upwards, and a QRectF (x, y, w, h) means the
// rectangle [x y x+w y+h]. Page indices are the values add_page returned; a bad index
// throws std::out_of_range.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct PageOptions {
  double width = 612, height = 792;          // MediaBox is [origin_x origin_y origin_x+width origin_y+height]
  double origin_x = 0, origin_y = 0;         // MediaBox not at the origin
  std::optional<int> rotate{};               // /Rotate on the page itself
  std::optional<QRectF> crop_box{};          // /CropBox in user space (x, y, w, h)
  // Puts the /MediaBox on a page-tree node of its own between the root and this page, so
  // that the page inherits it and other pages are not affected.
  bool media_box_on_parent = false;
};

// An AcroForm field with its widget(s). Every widget carries /F 4 (print) and sits in the
// page's /Annots.
struct FieldOptions {
  QString name{};                             // /T
  QString type = "/Tx";                       // /FT as a name: /Tx /Btn /Ch /Sig
  // /V. A text string, except: for /Btn a value starting with "/" becomes a name (a check
  // box then also gets /AS and on/off appearances); for /Sig any value makes /V a signature
  // dictionary (/Type /Sig) whose /Name is the value, i.e. a field that has been signed.
  std::optional<QString> value{};
  std::optional<QString> tooltip{};           // /TU
  QRectF rect{};                              // /Rect in user space (x, y, w, h)
  // 0: field and widget are one dictionary. n > 0: the field has no /Rect but n widget kids
  // with /Parent and /Rect and without /FT, /V or /T; kid i's /Rect is `rect` moved down by
  // i * (rect height + 4).
  int widget_kids = 0;
  bool with_appearance = true;                // each widget gets an /AP /N that shows the value
  bool with_page_ref = true;                  // /P on the widget(s)
  std::optional<QString> rich_value{}, default_value{};  // /RV, /DV (/DV follows the /V rules)
};

class PdfBuilder {
 public:
  PdfBuilder();
  PdfBuilder(PdfBuilder&&) noexcept;
  PdfBuilder& operator=(PdfBuilder&&) noexcept;
  ~PdfBuilder();

  int add_page(const PageOptions& opts = {});            // returns the page index

  // One `BT /Fn size Tf x y Td (text) Tj ET` with the baseline origin at (x, y). The text is
  // encoded as WinAnsi (Latin-1 plus the typographic quotes, dashes, euro sign, ... of
  // 0x80-0x9F); a character outside it throws std::invalid_argument.
  void add_text(int page, double x, double y, const QString& text, double size = 12,
                const QString& font = "Helvetica");
  // Appended verbatim to the page's content stream; a newline is put between it and what
  // came before if that did not end in white space, so operators never run together.
  void add_raw_content(int page, const QByteArray& ops);
  // Makes `font` available in the page's /Resources and returns its resource name (e.g.
  // "/F1"), for content written with add_raw_content.
  QByteArray font_resource(int page, const QString& font = "Helvetica");
  void set_inherited_rotate(int degrees);                 // /Rotate on the root page-tree node

  int add_field(int page, const FieldOptions& f);        // returns the object number of the field dictionary
  // A /Btn field with the radio and no-toggle-to-off flags and one widget kid per rectangle.
  // Kid i's on state is /Choice<i+1> ("Choice1", "Choice2", ...); `value` (with or without
  // the slash) selects the kid of that name and becomes /V; an empty value or "Off" selects
  // none. Returns the object number of the field dictionary.
  int add_radio_group(int page, const QString& name, const QString& value, const QList<QRectF>& buttons);
  // A markup annotation such as "/Text" or "/FreeText" (the slash may be left out) with
  // /Contents and the author /T "Author"; a /FreeText also gets a /DA.
  void add_annotation(int page, const QString& subtype, const QRectF& rect, const QString& contents);

  void set_info(const QString& key, const QString& value); // trailer /Info entry, key like "/Title"
  // Catalog /Metadata stream (/Type /Metadata /Subtype /XML), uncompressed.
  void set_xmp(const QByteArray& xml);
  void add_thumbnail(int page);                           // page /Thumb: a 4x4 RGB image
  // /PieceInfo << /TestProducer << /LastModified (date) /Private << /Data (...) >> >> >>, on the
  // page (which also gets /LastModified) or on the catalog. The dates are fixed.
  void add_piece_info(int page);
  void add_catalog_piece_info();
  void add_attachment(const QString& name, const QByteArray& data);  // /Names /EmbeddedFiles, data uncompressed
  // Outline: each entry is (title, depth) in expanded order; depth 0 = top level, and each
  // depth is at most one more than the previous one (else std::invalid_argument). Builds
  // /First /Last /Next /Prev /Parent and /Count with every item open; each item points at
  // the first page when there is one. A second call replaces the outline.
  void add_outline(const QList<QPair<QString, int>>& items);
  void add_javascript(const QString& name, const QString& script);  // /Names /JavaScript name tree
  void set_open_action_javascript(const QString& script);           // /OpenAction << /S /JavaScript /JS ... >>
  // Image XObject (DeviceRGB, 8 bits, FlateDecode) drawn into `placement`; `rgb` holds
  // px_w * px_h * 3 bytes, rows top to bottom (else std::invalid_argument).
  void add_image(int page, const QRectF& placement, int px_w, int px_h, const QByteArray& rgb);
  // The same in DeviceGray: `gray` holds px_w * px_h bytes, as a grey scan stores its pixels.
  void add_gray_image(int page, const QRectF& placement, int px_w, int px_h, const QByteArray& gray);
  // A JPEG photo drawn into `placement`: its bytes as they are under /DCTDecode (DeviceRGB,
  // or DeviceGray with `gray`), or deflated under [/FlateDecode /DCTDecode] with `deflated`.
  // Returns the image XObject.
  QPDFObjectHandle add_jpeg_image(int page, const QRectF& placement, int px_w, int px_h, const QByteArray& jpeg,
                                  bool gray = false, bool deflated = false);
  void add_xfa(const QByteArray& xml);                    // /AcroForm /XFA stream

  // Escape hatch for odd structures (loops, broken entries). Changes made here are written
  // as they are; the builder keeps its own handles to the pages it made.
  QPDF& qpdf();
  QPDFObjectHandle page_dict(int page);                   // the page's dictionary in qpdf()
  QPDFObjectHandle page_resources(int page);              // the page's /Resources (every page has one)
  // A new Form XObject with /BBox `bbox` (x, y, w, h; whole numbers are written as integers)
  // drawing `content`. `resources` becomes its /Resources unless it is null (then the form
  // has none and uses its invoker's); `matrix` becomes its /Matrix, with enough places for
  // the tiny factors of degenerate matrices.
  QPDFObjectHandle new_form(const QByteArray& content, QPDFObjectHandle resources = QPDFObjectHandle::newNull(),
                            std::optional<std::array<double, 6>> matrix = std::nullopt,
                            const QRectF& bbox = QRectF(0, 0, 1000, 1000));
  // new_form(content, resources, no matrix, bbox), listed as /`name` in `owner_resources`' /XObject.
  QPDFObjectHandle add_form(QPDFObjectHandle owner_resources, const QByteArray& name, const QByteArray& content,
                            QPDFObjectHandle resources = QPDFObjectHandle::newNull(),
                            const QRectF& bbox = QRectF(0, 0, 1000, 1000));

  enum class Encryption { None, UserPassword, OwnerOnly };
  // Serialises the document: not linearised, streams written as built, object streams only
  // when asked (so that tests can look for strings in the bytes). Every object keeps its
  // number, so the numbers that add_field and add_radio_group returned are those of the
  // file; in exchange, objects that nothing refers to any more (a replaced outline, whatever
  // a test unlinked through qpdf()) are written too. Only with object streams does qpdf
  // number the objects afresh.
  // UserPassword: user "user", owner "owner". OwnerOnly: empty user password, owner "owner",
  // and changing or assembling the document not permitted. Both AES-256 (R6); an encrypted
  // file gets a fresh /ID each time.
  QByteArray bytes(Encryption enc = Encryption::None, bool object_streams = false);
  // Writes bytes(enc, object_streams) to `path` and returns it; throws std::runtime_error
  // when the file cannot be written.
  QString save(const QString& path, Encryption enc = Encryption::None, bool object_streams = false);

 private:
  struct Page {
    QPDFObjectHandle dict;
    QPDFObjectHandle contents;
    QByteArray ops;
  };

  Page& page_at(int page);
  void append_ops(Page& p, const QByteArray& ops);
  QPDFObjectHandle font_object(const QString& font);
  QPDFObjectHandle acro_form();
  QPDFObjectHandle names_dict();
  QPDFObjectHandle make_widget_appearance(const QRectF& rect, const QString& field_type,
                                          const std::optional<QString>& value);
  // 8-bit samples, three per pixel (DeviceRGB) or one (DeviceGray).
  QPDFObjectHandle make_image(int px_w, int px_h, const QByteArray& rgb, bool gray = false);
  void place_image(int page, const QRectF& placement, QPDFObjectHandle image);
  void add_annot(Page& p, QPDFObjectHandle annot);
  void pages_changed();

  std::unique_ptr<QPDF> pdf_;
  QPDFObjectHandle root_pages_;
  std::vector<Page> pages_;
  // Standard font by base name, with its resource name (/F1, /F2, ...) used on every page.
  std::map<QString, std::pair<QPDFObjectHandle, QByteArray>> fonts_;
  int image_count_ = 0;
};

// An image XObject with `dict` (PDF syntax, may refer to objects of `pdf`; /Type /XObject and
// /Subtype /Image are added) and `data` stored as it is (already encoded as the
// dictionary's /Filter says).
QPDFObjectHandle new_image_stream(QPDF& pdf, const std::string& dict, const std::string& data);

// Adds /XObject /`name` -> `xobject` to a resources dictionary (a page's, or a form's /Resources).
void put_xobject(QPDFObjectHandle resources, const QByteArray& name, QPDFObjectHandle xobject);

// The pixels of `image` as add_image takes them: RGB rows top to bottom, three bytes a pixel.
QByteArray rgb_bytes(const QImage& image);

}  // namespace testsupport
