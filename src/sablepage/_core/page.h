#pragma once

#include "sablepage/_core/pdf.h"
#include "sablepage/_core/rect.h"
#include "sablepage/text/extraction.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <optional>

namespace sablepage {

class MinerSession;

// A rendered page's raw pixels: rows from top to bottom, `stride` bytes each.
struct PixmapData {
  QByteArray samples;
  int width;
  int height;
  int stride;
  bool alpha;

  friend bool operator==(const PixmapData&, const PixmapData&) = default;
};

// One form-field widget of a page.
struct FormWidget {
  // The code under which the backend reports text fields.
  static constexpr int BACKEND_TYPE_TEXT = 7;

  int xref;                      // object number of the field dictionary, 0 for a direct one
  int field_type;                // 1 text, 2 button, 3 choice, 4 signature, 0 other
  std::optional<QString> value;  // absent when the field's value is empty
  Rect rect;                     // top-down, in the unrotated page box

  friend bool operator==(const FormWidget&, const FormWidget&) = default;
};

// The OCR text-page marker: carries a page's OCR text and the settings it was made with.
struct OCRTextPage {
  explicit OCRTextPage(TextBox text_box, QString language = QStringLiteral("eng"), int dpi = 300)
      : text_box(std::move(text_box)), language(std::move(language)), dpi(dpi) {}
  TextBox text_box;
  QString language;
  int dpi;
};

// One page of an open document: its page object, zero-based number and (when it
// belongs to a Document) the shared PDF and the document's pristine source.
//
// A Document makes a new Page on every index access; a Page's text caches and pending
// redactions belong to that object alone, while the parsed-page cache is shared by all
// pages of the document. A Page must not be used from two threads at once.
class Page {
 public:
  explicit Page(QPDFObjectHandle page, int page_num, PdfPtr pdf = nullptr,
                std::optional<QString> source_path = std::nullopt,
                std::optional<QByteArray> source_bytes = std::nullopt);

  int number() const { return page_num_; }

  // The page's /MediaBox in PDF user space (bottom-up), inherited from the page tree
  // when the page has none; read afresh on every call.
  Rect rect() const;

  // The page's rotation in degrees, inherited from the page tree, reduced modulo 360
  // (-90 gives 270). Values that are not multiples of 90 are returned as they are.
  int rotation() const;

  QPDFObjectHandle pikepdf_page() const { return page_; }
  const PdfPtr& pikepdf_pdf() const { return pdf_; }

  // The document's cache of parsed pages. Throws std::runtime_error
  // "Page has no parent PDF reference" for a page built without a document.
  std::shared_ptr<MinerSession> miner_session() const;

  // "Page(n, rect=Rect(...))".
  QString to_string() const;

 private:
  // Throws SablepageError when the document was closed.
  void check_open() const;

  QPDFObjectHandle page_;
  int page_num_;
  PdfPtr pdf_;
  std::optional<QString> source_path_;
  std::optional<QByteArray> source_bytes_;
  std::optional<TextBox> text_box_cache_;
  QHash<QPair<QString, int>, TextBox> ocr_text_box_cache_;
};

}  // namespace sablepage
