#pragma once

#include "sablepage/_core/page.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/_core/ocr_language.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace sablepage {

class ContentCompressing;
class MinerSession;

// The library's handle on one open PDF file.
//
// It wraps one shared PDF object (see Pdf): every Page made from it and every caller of
// pikepdf_obj() see the same object, and editing operations change it in place. Edits
// reach a file only through save(), which always rewrites the whole file.
//
// A document opened from an encrypted file is decrypted into memory at open and never
// touches the file again; it keeps its decrypted bytes, has no source path and is saved
// without encryption. Every use after close() throws SablepageError.
class Document {
 public:
  // Wraps an open PDF object; stores the values unchecked. The document owns the PDF
  // object's cache entries and releases them when it ends.
  explicit Document(PdfPtr pdf, std::optional<QString> source_path = std::nullopt,
                    std::optional<QByteArray> source_bytes = std::nullopt, bool was_encrypted = false);
  ~Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Opens a file. Throws DocumentOpenError ("File not found: <path>" for a missing file
  // or a directory, qpdf's text for a file it cannot parse) or EncryptionError (password
  // missing or wrong). An empty password is a given password.
  static Document open(const QString& path, const std::optional<QString>& password = std::nullopt);

  // A document parsed from `bytes` in memory (another document's source bytes, sent to a
  // worker process), whose cache of parsed pages and renders read those same bytes instead
  // of a new serialisation. No source path, not encrypted. Throws DocumentOpenError.
  static Document from_bytes(QByteArray bytes);

  // A document over a PDF object opened elsewhere: no source path, no bytes, not encrypted.
  static Document from_pikepdf(PdfPtr pdf);

  // A document that only lends another document's PDF object to one operation: when it
  // ends it releases nothing of that document's caches.
  static Document borrowing(PdfPtr pdf);

  QList<Page> pages() const;
  // Negative indexes count from the end; throws std::out_of_range
  // "Page index <i> out of range for <n>-page document".
  Page operator[](int index) const;
  Page page(int index) const { return (*this)[index]; }
  int size() const;

  std::shared_ptr<MinerSession> miner_session() const;
  // Page indexes not yet in the cache of parsed pages and not let go of, ascending.
  QList<int> pending_prefetch_pages() const;
  // Parses the pending pages into the cache in worker processes (prefetch_into_session)
  // and returns how many it put there: 0 at once, without creating the cache, below
  // MIN_PAGES_FOR_PARALLEL pages or with fewer than two workers, and 0 when nothing is
  // pending. Best-effort: failures of pages or workers are logged, not thrown.
  //
  // The document is used only to find the cache and the pending pages; a caller that
  // guards it with a lock of its own passes `hold_lock`, which is called first and whose
  // result is kept exactly as long as those two steps, so the parsing runs outside the
  // lock. `stop`, `image_ocr_min_words`, `in_order` and `reach` are handed on to the prefetch.
  int prefetch_pages(int max_workers = 4, const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE),
                     const std::function<bool()>& stop = {},
                     const std::function<std::shared_ptr<void>()>& hold_lock = {},
                     int image_ocr_min_words = 0, bool in_order = false,
                     const std::function<int()>& reach = {}) const;

  const PdfPtr& pikepdf_obj() const;
  const std::optional<QString>& source_path() const { return source_path_; }
  const std::optional<QByteArray>& source_bytes() const { return source_bytes_; }
  // The bytes the PDF object was parsed from, when the document keeps them: the file as
  // read, or source_bytes().
  const std::optional<QByteArray>& parsed_bytes() const { return read_bytes_ ? read_bytes_ : source_bytes_; }
  bool needs_pass() const;
  bool was_encrypted() const { return was_encrypted_; }
  bool is_closed() const;

  // Reopens the source file with `password`; false without a source path or on a wrong
  // password. On success unsaved edits are dropped.
  bool authenticate(const QString& password);

  void close();
  // close(), handing back the caches of parsed pages it forgets (release_pdf_keeping_caches),
  // for the caller to destroy where it likes.
  std::shared_ptr<void> close_keeping_caches();

  // "Document('<path>', pages=<n>)", "<memory>" in place of a missing path.
  QString to_string() const;

  // Writes the whole document to `path` (never incrementally). Atomic mode writes a
  // temporary file beside the target, flushes it to disk and renames it over the target,
  // which may be the source file itself. Throws SaveError; a failed save leaves the target
  // as it was and no temporary file behind.
  // `while_read_back` runs once the document is written, while the file is read back
  // (SafeWriter::write). `compressing` is what content_compressing began, for a document
  // edited since or not: the file is the same with it or without.
  struct SaveOptions {
    bool strip_metadata = false;
    bool atomic = true;
    std::function<void()> while_read_back{};
    std::shared_ptr<ContentCompressing> compressing{};
  };
  void save(const QString& path, const SaveOptions& options) const;
  void save(const QString& path) const { save(path, SaveOptions{}); }

  // Compressing of the pages' content for a later save, on threads of its own, beside the
  // edits that the document's thread makes meanwhile; it begins with nothing, and its
  // threads wait for the content that compress_content_ahead adds. The save takes what was
  // compressed for the streams still as they were copied.
  std::shared_ptr<ContentCompressing> content_compressing() const;
  // Adds the content of the page `page` as it is now to `compressing`, or of every page where
  // none is given; what was added before is not copied again.
  void compress_content_ahead(ContentCompressing& compressing, std::optional<int> page = std::nullopt) const;

  // A new document holding copies of this document's pages and /Info entries, nothing
  // else of the catalog. It keeps the source path.
  Document copy() const;

  // --- sanitation ---

  // Removes the trailer's /Info, every XMP /Metadata stream (the catalog's, and those of
  // pages, images, forms and fonts) and every segment of a JPEG image that its decoding
  // does not need (see MetadataStripper). Does not mark the document dirty: no page's text
  // changes. Returns the JPEGs that could not be read and keep what they store
  // ("image object 12", "an inline image on page 3").
  QStringList strip_metadata();
  // Removes /Thumb and /PieceInfo of the listed pages, and the catalog's /PieceInfo.
  // Numbers out of range are skipped. Marks the document dirty.
  void strip_redaction_residue(const QList<int>& page_numbers);
  QStringList attachment_names() const;
  // Outline titles in expanded order, at most MAX_OUTLINE_TITLES.
  QStringList outline_titles() const;
  bool has_javascript() const;
  // Empties the value of the form field whose widget has object number `xref`, on the
  // widget, on every ancestor field (MAX_FIELD_ANCESTORS up, as far as its value is read)
  // and on every widget of those fields, removes their appearances, button icons and
  // rich-text and default values, and drops the XFA packet; the tooltips, export names,
  // captions and options of those fields that hold one of `values` go too (see
  // remove_stored_texts), and state names that hold one are renamed (rename_state_names).
  // Marks the document dirty.
  void clear_form_field(int xref, const QStringList& values = {});

  static constexpr int MAX_OUTLINE_TITLES = 512;

 private:
  QPDF& qpdf() const;
  void release() noexcept;

  PdfPtr pdf_;
  std::optional<QString> source_path_;
  std::optional<QByteArray> source_bytes_;
  // The bytes the PDF object was parsed from, when open() read them from an unencrypted
  // file: the cache of parsed pages is made from exactly these (from source_bytes_ for a
  // decrypted document). Absent for documents built or reopened otherwise.
  std::optional<QByteArray> read_bytes_;
  bool was_encrypted_ = false;
  bool owns_pdf_ = true;
};

// Removes the XFA packet (/AcroForm /XFA), which stores every field value again.
void strip_xfa_packet(QPDF& pdf);

// Empties one field dictionary's value (/V becomes the empty text) and drops its
// appearances, button icons, rich-text and default values, and those of its widget kids
// (kids without /T).
void clear_field_values(QPDFObjectHandle field);

// Removes from one field dictionary the tooltip (/TU), export name (/TM), button captions
// (/MK /CA, /RC, /AC) and /Opt entries that hold one of `values` (a case-folded substring,
// in whatever type the file stored them; both parts of an [export, shown] pair count). A
// choice field's options go, with its selection indexes; a button's are replaced where they
// stand by "Option <n>", since their places name its widgets. True when something went.
bool remove_stored_texts(QPDFObjectHandle field, const QStringList& values);

// Renames the appearance states of check boxes and radio buttons whose name holds one of
// `values` (compared without the slash, as remove_stored_texts compares): in /V, /DV and /AS
// and among the keys of every /AP /N, /D and /R of `fields` and their widget kids, all
// together and each old name to one fresh name (/On, /On2, ...) that none of them uses, so
// that the field keeps working. /Off is never renamed. True when something was renamed.
bool rename_state_names(const std::vector<QPDFObjectHandle>& fields, const QStringList& values);

}  // namespace sablepage
