#pragma once

#include <QByteArray>
#include <QString>

#include <qpdf/QPDF.hh>

class QPDFWriter;

#include <atomic>
#include <memory>
#include <optional>
#include <set>

namespace sablepage {

// One open qpdf document: the object that a Document, every Page made from it, its
// cache of parsed pages and every caller of Document::pikepdf_obj() share. It is never
// copied. close() closes it for all of them at once; from then on qpdf() throws a
// SablepageError instead of handing out a document whose input is gone, so a Page or
// cache that outlives its Document's close fails cleanly.
//
// A document opened from memory keeps the bytes it reads from here, so they live as long
// as anyone holds the document.
class Pdf {
 public:
  // Takes ownership of an opened qpdf document. `file_path` is the file it reads from, or
  // absent for a document read from memory or built in memory; `backing` holds the bytes
  // that an in-memory document reads.
  static std::shared_ptr<Pdf> adopt(std::shared_ptr<QPDF> qpdf, std::optional<QString> file_path = std::nullopt,
                                    QByteArray backing = {});

  // The qpdf document; throws SablepageError("Document is closed") after close().
  QPDF& qpdf();
  const QPDF& qpdf() const;

  bool is_closed() const { return closed_.load(); }
  // Closes the input source; later calls do nothing.
  void close();

  // The file this document reads from, if any.
  const std::optional<QString>& file_path() const { return file_path_; }

  // Objects that a redaction took off the document (an annotation taken off its page, a
  // page's thumbnail): a save lets no other reference carry them into the file
  // (release_dropped_objects). Direct objects are not recorded: nothing else can reach them.
  void drop_object(QPDFObjectHandle object);
  const std::set<QPDFObjGen>& dropped_objects() const { return dropped_; }

  // Drops whatever the text caches still hold for this document.
  ~Pdf();

  Pdf(const Pdf&) = delete;
  Pdf& operator=(const Pdf&) = delete;

 private:
  Pdf(std::shared_ptr<QPDF> qpdf, std::optional<QString> file_path, QByteArray backing);

  std::shared_ptr<QPDF> qpdf_;
  std::optional<QString> file_path_;
  QByteArray backing_;
  std::set<QPDFObjGen> dropped_;
  std::atomic<bool> closed_{false};
};

using PdfPtr = std::shared_ptr<Pdf>;

// The whole document written to memory by full rewrite, without encryption.
QByteArray serialise_pdf(QPDF& qpdf);
// The same write done by `writer` (made on the document), for callers that then ask the
// writer how it renumbered the objects.
QByteArray serialise_pdf(QPDFWriter& writer);

// A document read from `bytes`, which it keeps alive. Failures of qpdf propagate.
PdfPtr open_pdf_memory(QByteArray bytes);

// --- the text caches' hold on a document -------------------------------------------
//
// Defined with the cache of parsed pages (text/extraction/miner_session.cpp), release_pdf
// with the renderer (text/ocr/render.cpp); declared here so that the Pdf and the Document
// can drop their caches.

// Records that the document's content in memory is about to change, or has changed, and
// no longer matches the bytes of its cache; every operation that edits content calls it
// before its first change. The mark lasts until release_pdf. A null document does nothing.
void mark_dirty(const Pdf* pdf);
bool is_dirty(const Pdf* pdf);

// Forgets the cache, the dirty mark, the live parse and the renderer's Poppler document of a
// document (open or just closed), on the calling thread. A cache shared with another open
// document stays that document's.
void release_pdf(const Pdf* pdf);
// The same, except that the caches of parsed pages it forgets are handed back, for the
// caller to destroy where it likes (on any thread): a long document's take some milliseconds.
std::shared_ptr<void> release_pdf_keeping_caches(const Pdf* pdf);

}  // namespace sablepage
