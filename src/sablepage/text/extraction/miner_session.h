#pragma once

#include "sablepage/_core/checked_file.h"
#include "sablepage/_core/page.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/content/instructions.h"
#include "sablepage/text/extraction/extraction.h"
#include "sablepage/text/extraction/glyph_capture.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace sablepage {

namespace miner {
class ResourceManager;
}

// The text recognised inside one raster image drawn on a page (text/ocr/image_ocr.h): its words
// in recognition order, with rectangles in top-down coordinates of the unrotated page from
// the MediaBox's top-left corner, numbered from 0 within the image, block and line numbers
// as the OCR program gave them for that image; and `text`, exactly those words, one line
// of the recognition per line (words joined by " ", lines by "\n").
struct PlacedImageText {
  QString text;
  QList<Word> words;

  friend bool operator==(const PlacedImageText&, const PlacedImageText&) = default;
};

// What one interpretation pass of a page yields: its positioned text and its glyph
// capture in content-stream order.
struct PageResult {
  TextBox text_box;
  CapturedPage captured;
  // Whether every captured glyph stands in the page's own content, none in a Form's
  // stream, as worked out on the thread that made the pass; absent where it was not.
  std::optional<bool> own_glyphs_only;

  // A pass's result, own_glyphs_only worked out.
  static PageResult of_pass(TextBox text_box, CapturedPage captured);

  friend bool operator==(const PageResult&, const PageResult&) = default;
};

// The cache of parsed pages of one document: one parse of one set of bytes, with one
// font cache for all its pages. Each page is interpreted once, in a single pass that
// gives both its text layout and its glyph capture, and the pair is kept for the life of
// the cache unless its caller lets go of it; nothing expires and nothing is refreshed when
// the open document changes.
//
// The object numbers in the captures are those of the open document the cache belongs
// to, so that the content redaction can find the streams a glyph came from. When the
// cache was built from a serialisation of the document (whose writer numbers objects
// afresh), they are translated back to the document's own numbers.
//
// Results are shared: callers get the stored records themselves, read-only. The cache
// guards itself with two locks: passes of one document run one at a time, under one, and
// the kept results are looked up and stored under the other, so that a lookup or a seed
// never waits for a page being interpreted.
//
// Readers of the pages ahead of a run, on several threads at once, read apart from those
// passes (page_result_apart, read_page_apart): each on a parse of data() of its own while
// it reads, with fonts of its own, which gives what the cache's own parse gives. The
// parses are kept between reads in a pool of their own, under a third lock.
class MinerSession {
 public:
  // Maps the object numbers of streams in the parsed bytes to those of the open document.
  using Renumbering = std::map<int, int>;

  // What qpdf's messages call the parsed bytes; a parse of the same bytes in another
  // process names them so too, so that its messages read the same.
  static constexpr char SOURCE_NAME[] = "<memory>";

  // Parses the structure of `data` (pages are interpreted on demand). An unreadable PDF
  // throws qpdf's error. `renumbering` is empty when `data` keeps the document's numbers.
  // `origin` is the file `data` was read from, if any (see origin()).
  explicit MinerSession(QByteArray data, Renumbering renumbering = {}, std::optional<QString> origin = std::nullopt);
  // Parses the structure read from `source`, for a process that reads a document another
  // process holds (a prefetch worker over a CheckedFile); data() is empty.
  explicit MinerSession(const std::shared_ptr<InputSource>& source);
  ~MinerSession();

  MinerSession(const MinerSession&) = delete;
  MinerSession& operator=(const MinerSession&) = delete;

  // The bytes parsed: the document as it was when the cache was made. A parse of these
  // bytes elsewhere (a worker process) gives results that seed() accepts.
  const QByteArray& data() const { return data_; }

  // The file that data() was read from, as an absolute path, if any. Only a hint: the file
  // may have changed since, so whoever reads it checks it against digests().
  const std::optional<QString>& origin() const { return origin_; }
  // The block digests of data(), computed at the first call.
  const BlockDigests& digests();

  // The page's pair, computed once. A page number outside the document gives an empty
  // text box and an empty capture, kept like any other result. Errors of the
  // interpretation reach the caller and leave the page uncomputed, so a later call tries again.
  // While another page is interpreted, the call waits for this page to be seeded or for that
  // pass to end, whichever comes first: readers on several threads take what a prefetch
  // seeds as it comes in, and interpret, one at a time, the pages it has not reached.
  std::shared_ptr<const PageResult> page_result(int page_number);

  // page_result for a reader of the pages ahead, one of several on threads of their own: a
  // page not kept yet is interpreted on a parse apart (see the class), without the lock of
  // the passes and without waiting for another page, and kept as a pass's result is. As
  // page_result without bytes of its own (a cache of another process's file), where the
  // walk of the page tree changed it, and where the page cannot be interpreted apart, so
  // that the page meets its failure as ever.
  std::shared_ptr<const PageResult> page_result_apart(int page_number);

  // True when the page's pair is already kept (computed, seeded or out of range).
  bool has_page(int page_number) const;

  // Waits up to `wait` for the page's pair to be kept (as has_page), without computing it;
  // whether it is. For a caller that wants a page as a prefetch seeds it.
  bool wait_for_page(int page_number, std::chrono::milliseconds wait) const;

  // Keeps a pair computed elsewhere from data() (with data()'s object numbers, which are
  // translated here like those of a pass), unless the page already has one: the first
  // result for a page stays.
  void seed(int page_number, TextBox text_box, CapturedPage captured);

  // Keeps the placed-image OCR of a page in `ocr_language` computed elsewhere (a prefetch
  // worker), unless the pair already has one: the first result stays. An empty list is a
  // result too (a page without recognisable images).
  void seed_image_ocr(int page_number, const QString& ocr_language, QList<PlacedImageText> placed);
  // The placed-image OCR kept for the pair, if any. Computes nothing.
  std::optional<QList<PlacedImageText>> get_image_ocr(int page_number, const QString& ocr_language) const;
  // Marks the placed-image OCR of `pages` in `ocr_language` as on its way (a prefetch has handed
  // it to a worker) until end_expected_image_ocr unmarks it; marks of several callers add up.
  void expect_image_ocr(const QList<int>& pages, const QString& ocr_language);
  void end_expected_image_ocr(const QList<int>& pages, const QString& ocr_language);
  // get_image_ocr, once the pair's OCR is no longer on its way: a reader waits for what a
  // worker is recognising instead of recognising it a second time.
  std::optional<QList<PlacedImageText>> await_image_ocr(int page_number, const QString& ocr_language) const;

  // What `read` answers of the page's object in the parsed bytes, the document as it was
  // when the cache was made; false for a page outside the document. The objects are read
  // under the lock of the passes, by one thread at a time; errors of `read` propagate.
  bool read_parsed_page(int page_number, const std::function<bool(QPDFObjectHandle page)>& read);
  // The same, with the fonts of the cache's passes: `read` may resolve the page's fonts
  // through them as a pass does.
  bool read_parsed_page_with_fonts(int page_number,
                                   const std::function<bool(QPDFObjectHandle page, miner::ResourceManager& fonts)>& read);

  // read_parsed_page for a reader of the pages ahead: `read` is called on a parse apart (see
  // page_result_apart), without the lock of the passes; with read_parsed_page where the page
  // cannot be read so, or `read` fails there, so that it meets its failure as ever.
  bool read_page_apart(int page_number, const std::function<bool(QPDFObjectHandle page)>& read);

  // Keeps the page's content bytes as the parsed bytes have them (content_bytes of its
  // object), read by a caller under the lock of the passes for a look of its own, so that
  // parse_content_ahead parses them without reading them again under that lock; until then
  // or until the page is let go of, after which nothing is kept.
  void keep_content_bytes(int page_number, std::string bytes);
  // Parses the page's content as the parsed bytes have it and keeps the parse until it is
  // taken or the page is let go of: for a caller that reads pages ahead of their redaction, which takes
  // the parse where the page's content is still the same (apply_redactions_to_page). Content
  // bytes not kept already are read as read_page_apart reads; the parse is made outside
  // every lock. Does nothing for a page outside the document or content that cannot be read.
  void parse_content_ahead(int page_number);
  // The parse kept for the page, if any, which is no longer kept.
  std::optional<ParsedContent> take_parsed_content(int page_number);

  // The page's kept pair, if any, and its kept parse, which are no longer kept: for a caller
  // that reads each page once and lets go of it where it likes (on any thread). A seed for
  // the page is refused from then on; a later page_result interprets it again.
  std::shared_ptr<const PageResult> let_go_of_page(int page_number);
  // Whether let_go_of_page was asked for the page: nothing is to be prefetched for it.
  bool was_let_go(int page_number) const;

  // The object of each page, in page order, as the walk of the page tree found it (the walk
  // is done now if it was not yet, under the lock of the passes); empty when the walk failed
  // or changed anything in the parse, of which qpdf warns (a page reached twice is copied
  // to a new object, a missing /Type or /Resources is added, ...). Another parse of the same
  // bytes finds the same pages at these objects, with the same inherited attributes through
  // their parents, so it may reach them without a walk of its own (reach_pages_at).
  std::vector<QPDFObjGen> page_objects();
  // The page count that the root of the page tree declares (/Count), read without a walk:
  // a hint only, which a damaged file may get wrong; 0 when it cannot be read.
  int declared_page_count();
  // For a parse that has not walked its page tree yet: page n is the page dictionary at
  // objects[n], as page_objects() of another parse of the same bytes gave it, so that a pass
  // over a few pages does not walk the whole tree first. A page not given, or whose object is
  // no page dictionary here, is reached through the walk, as before.
  void reach_pages_at(const std::map<int, QPDFObjGen>& objects);
  // The page dictionary at `object` of `pdf` (a leaf of the page tree, not one of its
  // nodes), as page_objects() names a page; none where the object is anything else or
  // cannot be read.
  static std::optional<QPDFObjectHandle> page_at(QPDF& pdf, QPDFObjGen object);

 private:
  const std::vector<QPDFObjectHandle>& page_list();
  // Page n's object, from the objects given to reach_pages_at or else from the walk; absent
  // for a page outside the document. Under the lock of the passes.
  std::optional<QPDFObjectHandle> page_object(int page_number);
  // One pass over `page` with `fonts`; `last_page_chars` is the characters of the page its
  // parse interpreted last, and becomes this one's.
  PageResult interpret(const QPDFObjectHandle& page, miner::ResourceManager& fonts,
                       std::size_t& last_page_chars) const;
  CapturedPage renumbered(CapturedPage captured) const;

  struct ParseApart;
  // `use`'s answer on page n of a parse apart; none where the page cannot be read so or `use`
  // fails.
  template <typename Use>
  auto on_page_apart(int page_number, Use use) -> std::optional<decltype(use(std::declval<ParseApart&>(), QPDFObjectHandle()))>;
  // The object of page n as the walk of the cache's page tree found it, the walk done now if
  // it was not yet; none outside the document, or where the walk failed or changed anything.
  std::optional<QPDFObjGen> walked_page_object(int page_number);
  std::unique_ptr<ParseApart> take_parse_apart();
  void return_parse_apart(std::unique_ptr<ParseApart> parse);

  // The page's kept result, or null.
  std::shared_ptr<const PageResult> find(int page_number) const;
  // Keeps `result` unless the page has one already; the one kept.
  std::shared_ptr<const PageResult> keep(int page_number, std::shared_ptr<const PageResult> result);

  const QByteArray data_;  // read by qpdf_ in place: never modified
  const Renumbering renumbering_;
  const std::optional<QString> origin_;
  std::once_flag digests_once_;
  BlockDigests digests_;

  // Guards the parse and the passes: qpdf_, rsrcmgr_, pages_ and what goes with them.
  std::recursive_mutex pass_mutex_;
  std::shared_ptr<QPDF> qpdf_;
  std::unique_ptr<miner::ResourceManager> rsrcmgr_;
  std::optional<std::vector<QPDFObjectHandle>> pages_;
  std::map<int, QPDFObjGen> given_page_objects_;  // reach_pages_at's
  std::size_t last_page_chars_ = 0;  // the characters of the page interpreted last

  // Guards the kept results; taken last, and never held while anything else is.
  mutable std::mutex cache_mutex_;
  // A page's result was kept while a pass waited (pass_waiters_), an OCR was kept, or an OCR
  // is no longer awaited.
  mutable std::condition_variable kept_;
  std::uint64_t kept_count_ = 0;  // results kept so far
  int pass_waiters_ = 0;          // page_result callers waiting for another thread's pass
  // A wait_for_page caller: woken only when its own page is kept, not by every page.
  struct PageWaiter {
    int page_number;
    std::condition_variable kept;
  };
  mutable std::vector<PageWaiter*> page_waiters_;
  std::map<int, std::shared_ptr<const PageResult>> cache_;
  std::map<std::pair<int, QString>, QList<PlacedImageText>> image_ocr_;
  std::map<std::pair<int, QString>, int> expected_image_ocr_;  // marks per pair
  std::map<int, std::string> content_bytes_;  // keep_content_bytes', until parse_content_ahead
  std::map<int, ParsedContent> parsed_content_;
  std::set<int> let_go_;  // pages let go of: their seeds are refused
  // page_objects() once the walk is done: set once, so that it is had without the passes' lock.
  std::optional<std::vector<QPDFObjGen>> walked_page_objects_;

  // The parses apart not in use. A parse is used by the one thread that took it out of here
  // until it puts it back: each hand-over goes through this lock, taken alone.
  std::mutex apart_mutex_;
  std::vector<std::unique_ptr<ParseApart>> idle_apart_;
};

// --- registry: one cache per open document ---------------------------------------------
//
// Entries are keyed by the shared Pdf object, so every Page of a document, however often
// it is recreated, reaches the same cache. They are dropped by release_pdf, which the
// Document calls when it closes or ends and the Pdf calls when it is destroyed.

// The cache of `pdf`, made on first use. Its bytes are `source_bytes`, the bytes the
// document was read from, when given; a document opened from the same bytes as another
// open document shares that document's cache. Without them the document is serialised
// once as it is now, and the object numbers of its captures are translated back to the
// document's own. A file path is never read here: the file may have changed since the
// document was opened; the file of a document read from one is only noted as the cache's
// origin(), for readers that check it against the bytes. Errors of serialising or parsing reach the caller and register nothing.
std::shared_ptr<MinerSession> session_for(const PdfPtr& pdf,
                                          const std::optional<QByteArray>& source_bytes = std::nullopt);

// A parse of the document's current content, for reading the text of a changed document
// (see mark_dirty). It is made at the first call after each mark_dirty and then reused, so
// reading every page of a changed document costs one serialisation, not one per page.
// Its captures are not for redaction: they keep the serialisation's object numbers.
std::shared_ptr<MinerSession> live_session_for(const PdfPtr& pdf);

// mark_dirty, is_dirty and release_pdf are declared with Pdf (_core/pdf.h).

// Forgets the cache, the dirty mark and the live parse of a document: release_pdf's part
// for the caches of parsed pages. A cache shared with another open document stays that
// document's. What it forgot is handed back, to be destroyed where the caller lets go of
// it, never under the registry's locks.
std::shared_ptr<void> release_sessions(const Pdf* pdf);

// The placed-image OCR that a prefetch stored for the page and language in the document's
// cache of parsed pages, once it is no longer on its way (MinerSession::await_image_ocr); absent without a document, without a cache (none is created) or
// without an entry. Stored entries are served also after the document was marked dirty:
// no edit of text or overlays touches image objects, and burning pixels only darkens
// regions that were already found.
std::optional<QList<PlacedImageText>> peek_image_ocr(const Pdf* pdf, int page_number, const QString& ocr_language);

}  // namespace sablepage
