#pragma once

#include "pdf_backend/forms.h"
#include "pdf_backend/page.h"
#include "sablepage/metadata/navigation.h"
#include "sablepage/metadata/stored_texts.h"
#include "sablepage/_core/ocr_language.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

namespace sablepage {
class Document;
class ImagesDecodedAhead;
class MinerSession;
}

// The one backend: the façade's documents and pages over the sablepage library.
namespace pdf_backend {

struct DocumentState;

// One text the file stores, in any of its objects (sablepage::StoredText).
using StoredText = sablepage::StoredText;

// The pages of a document as the file has them, whatever edits the document has had since
// it was opened: its cache of parsed pages, which guards itself, so that threads read pages
// here without the document's lock while the document's own thread edits it. What is read
// here is read on a parse of the file's bytes that each read has to itself
// (MinerSession::page_result_apart, read_page_apart), so that readers on several threads do
// not wait for one another. A page's turn takes the same text with Page::keep_opened_text.
// Lives on after the document closes.
class OpenedPages {
 public:
  // Reads the file's page tree into the cache, which every read of a page needs first: for
  // a caller that has it read on a thread of its own, while the document's own page tree is
  // read on the document's thread. Best-effort: a failure is met again by the first read.
  void read_page_tree() const;
  // Starts the worker processes of a text prefetch with `max_workers` that is about to
  // come (prefetch_text), so that they start while the page trees are read; none for a
  // document too short to be prefetched (sablepage::start_prefetch_workers).
  void start_prefetch_workers(int max_workers) const;
  // Waits up to `wait` for page `page` to be parsed (by a prefetch, or a read); whether it
  // is. Parses nothing.
  bool wait_for(int page, std::chrono::milliseconds wait) const;
  // The page's native text and words, as the page's get_text and get_text_words give them
  // after keep_opened_text: as a prefetch running meanwhile seeds it, or parsed here if it
  // is not in yet. Errors of its interpretation propagate.
  OpenedText read(int page) const;
  // The page as the file has it, for detecting it on any thread ahead of its turn: its
  // number, its native text and words (read()) and the search of that text, each as the
  // document's page gives them after keep_opened_text. Its other operations are not
  // available (Page's base answers). Errors of its interpretation propagate.
  std::unique_ptr<const Page> page(int page) const;
  // Page::has_images and Page::has_large_image of the page as the file has it (true when
  // the probe fails): what the file had decides which pages are scans, whatever the run has
  // edited since. has_images reads the page's content for it, which the cache keeps for
  // parse_content_ahead.
  bool has_images(int page) const;
  // Whether the page as the file has it names an image among its resources, its content
  // unread (so an inline image of the page's own content is not seen); absent past the last
  // page and where the page cannot be read.
  std::optional<bool> lists_images(int page) const;
  bool has_large_image(int page, double threshold = LARGE_IMAGE_SHARE) const;
  // Parses the page's content as the file has it and keeps the parse for the page's
  // redaction, which takes it if the page's content is still the same; let_go lets it go
  // when the page was not redacted. Best-effort: a failure keeps nothing.
  void parse_content_ahead(int page) const;
  // What the cache keeps of the page (its text, capture and parse), no longer kept there,
  // for the caller to let go of where it likes, on any thread: for a run whose turn of the
  // page is over. A later read parses the page again; a prefetch no longer seeds it.
  std::shared_ptr<const void> let_go(int page) const;

 private:
  friend class Document;
  explicit OpenedPages(std::shared_ptr<sablepage::MinerSession> session);
  std::shared_ptr<sablepage::MinerSession> session_;
};

// The images of a document's pages decoded ahead of their turns, on threads of its own
// (sablepage::ImagesDecodedAhead): a page's turn (its check of what could not be read, the
// redaction that burns boxes into its images) takes the pixels ready. Made by
// Document::decode_images_ahead and used on the thread that edits the document, which
// destroys it before the document.
class ImagesAhead {
 public:
  ~ImagesAhead();
  ImagesAhead(const ImagesAhead&) = delete;
  ImagesAhead& operator=(const ImagesAhead&) = delete;

  // Has the image XObjects that page `page` stores (those Page::embedded_images decodes)
  // decoded, behind the pages asked for before. Best-effort: a page that cannot be read is
  // decoded at its turn.
  void decode(int page);
  // What was decoded for page `page` and not used is let go of.
  void let_go(int page);

 private:
  friend class Document;
  ImagesAhead(std::shared_ptr<DocumentState> state, std::unique_ptr<sablepage::ImagesDecodedAhead> decoding);
  std::shared_ptr<DocumentState> state_;
  std::unique_ptr<sablepage::ImagesDecodedAhead> decoding_;
};

// One open PDF document of the backend.
//
// Every operation on a document or its pages holds the document's own re-entrant lock, so
// its PDF objects are never touched by two threads at once; documents never wait for each
// other, whatever thread reads, renders or recognises them. Opening takes no lock. The
// prefetch holds the lock only while it sets up, never while pages are computed. Two
// documents opened from the same bytes share one cache of parsed pages, whose own lock lets
// one page be parsed at a time.
//
// A Document is a handle: moving it moves the handle, and the pages it hands out live as
// long as it does. A running prefetch owns a share of the parsed pages it fills, so the
// document may be closed meanwhile. After close() every operation except close() and
// is_closed() throws SablepageError ("Document is closed"); pages looked up before keep
// existing and throw likewise (number() excepted).
class Document {
 public:
  // Opens `path`. A password that is rejected, or missing where the file needs one, is
  // answered with one more attempt without a password, so a file that opens without one
  // opens whatever password is given. Throws the library's DocumentOpenError ("File not
  // found: <path>", or qpdf's text for a file it cannot read) or EncryptionError (from the
  // second attempt).
  static Document open(const QString& path, const std::optional<QString>& password = std::nullopt);

  // Opens a document from bytes in memory, such as another document's source_bytes() sent
  // to a worker process. Throws the library's DocumentOpenError.
  static Document from_bytes(const QByteArray& bytes);

  // Wraps an open library document.
  explicit Document(sablepage::Document spg_doc);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The page at `index` (negative counts from the end): the same Page for every lookup of
  // one page, for the document's life. Throws std::out_of_range "Page index <i> out of
  // range for <n>-page document" (i adjusted for a negative index).
  Page& operator[](int index) const;
  int size() const;

  // Every page in order; the page count is taken when iteration begins.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Page;
    using difference_type = std::ptrdiff_t;
    using pointer = Page*;
    using reference = Page&;

    iterator() = default;
    Page& operator*() const { return (*doc_)[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    friend class Document;
    iterator(const Document* doc, int index) : doc_(doc), index_(index) {}
    const Document* doc_ = nullptr;
    int index_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

  // Computes the text, glyphs and placed-image text of every page not parsed yet with
  // `max_workers` worker processes (the calling thread takes a share), and returns the
  // number of pages computed. 0, at once and without parsing anything, for a document of
  // fewer than 8 pages or fewer than 2 workers. Failures inside the parallel work are
  // logged and leave their pages to be read one by one later, with the same result.
  // `stop`, when given, is asked now and then while the work runs; once it answers true the
  // workers are stopped and the call returns.
  // Placed images are recognised ahead only on pages with at least `image_ocr_min_words`
  // words of native text (see sablepage::prefetch_into_session).
  //
  // Pages come in about in order while it runs; a caller that reads them in order on
  // other threads meanwhile (opened_pages()) passes `in_order`: the workers take every
  // page, and a reader that gets ahead of them parses its page itself. With `reach` as
  // well, the workers parse no page past what it answers (the reader's page plus what it
  // may hold ahead), so that the parsed pages kept ahead of the reader stay bounded.
  int prefetch_text(int max_workers = 4, const QString& ocr_language = QString(sablepage::DEFAULT_OCR_LANGUAGE),
                    const std::function<bool()>& stop = {}, int image_ocr_min_words = 0, bool in_order = false,
                    const std::function<int()>& reach = {});
  // The pages as the file has them, read from the document's cache of parsed pages. Reads
  // nothing of the document's own page tree.
  OpenedPages opened_pages() const;
  // Decodes the images of the pages it is told of on `threads` threads of its own, each
  // from its own parse of the bytes the document was opened from; null for a document
  // whose objects were not parsed from bytes it keeps.
  std::unique_ptr<ImagesAhead> decode_images_ahead(int threads) const;

  // The bytes that the document's pages are read from, unchanged since it was opened: the
  // file as read, or for an encrypted file its decrypted copy, which exists only in memory
  // and must not be written to a file. Worker processes open these (from_bytes) instead
  // of the file, so that they need no password.
  QByteArray source_bytes() const;
  // The number of pages the renderer reads in `bytes` (a document's source_bytes()); absent
  // when it cannot open them. A damaged page tree may give it another count than size().
  // It reads a document of its own: any thread may ask, beside the document's own work.
  static std::optional<int> renderer_page_count(const QByteArray& bytes);

  // Whether the PDF reports itself encrypted (false for an opened file: it is decrypted in
  // memory when it is opened).
  bool needs_pass() const;
  // Whether the file was encrypted and decrypted on opening (the saved copy is not).
  bool was_encrypted() const;
  // How many images the redactions applied so far replaced whole by a solid image, because
  // their pixels could not be edited (images that cannot be decoded, images of a Form
  // XObject whose content cannot be read), each image once.
  int images_blanked() const;
  // Reopens the source file with `password`; false for a document decrypted in memory or a
  // rejected password. On success unsaved edits are dropped, and every page, those looked
  // up before included, answers from the reopened file.
  bool authenticate(const QString& password);

  // Writes the whole document to `path` by full rewrite into a temporary file beside it,
  // then renames it over `path` (which may be the source file). Throws SaveError; the
  // target is then unchanged. The three tuning arguments are accepted and have no effect.
  void save(const QString& path, int garbage = 4, bool deflate = true, bool clean = true);
  // Begins compressing the content of the page `page` (of every page where none is given)
  // as it is now for save_and_close, on threads of its own, while the document is edited
  // further: the saved file is the same with it or without, and the streams edited since are
  // compressed by the save. A page's turn adds its content as soon as it is done, so that the
  // compressing goes on beside the later pages' turns. What an earlier call copied is not
  // copied again.
  void compress_content_ahead(std::optional<int> page = std::nullopt);
  // save(path), then close(): the document is closed while the saved file is read back
  // and goes to the disk, and closed too when the save fails. The caches of its parsed
  // pages are destroyed with this handle (and its pages), not during the save.
  void save_and_close(const QString& path);
  // Closes the document; a second call does nothing.
  void close();
  bool is_closed() const;

  // Removes the document information, every XMP stream and the segments of JPEG images that
  // their decoding does not need, wherever they are stored. Returns the JPEGs that could
  // not be read ("image object 12", "an inline image on page 3"), which keep what they store.
  QStringList strip_metadata();
  // Empties the form field whose widget has object number `xref` and its ancestors' values,
  // with their appearances and rich-text and default values, and drops the XFA packet; the
  // tooltips, export names and options of those fields that hold one of `values` go too.
  void clear_form_field(int xref, const QStringList& values = {});
  // Asks `match` about the texts the form's field tree stores outside the pages' widgets:
  // every field's tooltip and export name, and the value, default and rich-text values and
  // options of a field that no page shows. With `clear` each text holding a hit is removed
  // (a value empties its field) and the parts of the tree past the walk's depth bound are
  // cut off. Never throws for a damaged tree.
  StoredFieldsReading read_stored_field_texts(const StoredTextMatcher& match, bool clear);
  // Removes the thumbnails and private application data of the listed pages (numbers out
  // of range are skipped) and the catalog's private application data.
  void strip_redaction_residue(const QList<int>& page_numbers);
  QStringList attachment_names() const;
  QStringList outline_titles() const;
  bool has_javascript() const;
  // Page label prefixes and destination names: texts outside the pages that the viewer
  // shows or links use (sablepage/metadata/navigation.h). Reading changes nothing.
  sablepage::NavigationTexts navigation_texts() const;
  // Removes the listed prefixes from the page labels; returns how many labels lost one.
  int remove_page_label_prefixes(const QStringList& prefixes);
  // Renames the listed destinations and every link to them; returns how many were renamed.
  int rename_destinations(const QStringList& names);
  // The names and texts the document stores for its own use outside its pages: keys of its
  // other name trees, the names actions lead to, the texts of structure elements
  // (sablepage::stored_names). Reading changes nothing.
  sablepage::StoredNames stored_names() const;
  // Removes the listed texts from where stored_names() found them; returns how many entries
  // changed.
  int remove_stored_names(const QStringList& texts);
  // Hands `sink` every text the file stores, object by object, unreferenced objects
  // included (sablepage::for_each_stored_text). Failures of reading the file propagate.
  void stored_texts(const std::function<void(const StoredText&)>& sink) const;

 private:
  // close(), keeping the caches it lets go of in the state (DocumentState::closed_caches).
  void close_keeping_caches();

  std::shared_ptr<DocumentState> state_;
};

// How many documents of the process are open now: opened (from a file or from bytes) and
// neither closed nor destroyed. For checks that a part of the program lets go of what it
// opens.
int open_document_count();

}  // namespace pdf_backend
