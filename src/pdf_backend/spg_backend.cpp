#include "pdf_backend/spg_backend.h"

#include "pdf_backend/internal/spg_readers.h"
#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "sablepage/_core/page.h"
#include "sablepage/content/instructions.h"
#include "sablepage/forms/stored_texts.h"
#include "sablepage/images/decoded_ahead.h"
#include "sablepage/redaction/image_audit.h"
#include "sablepage/redaction/redactor.h"
#include "sablepage/text/extraction/hidden_content.h"
#include "sablepage/text/ocr/appearance.h"
#include "sablepage/text/ocr/image_ocr.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/extraction/search.h"
#include "sablepage/text/ocr/ocr.h"
#include "sablepage/text/parallel/parallel.h"
#include "sablepage/text/ocr/render.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdf_backend {

static_assert(MIN_OCR_DPI == sablepage::MIN_OCR_DPI && MAX_OCR_DPI == sablepage::MAX_OCR_DPI,
              "the OCR resolutions that callers are told must be those that OCR accepts");

namespace {

// Documents opened and not yet closed or destroyed, in the whole process.
std::atomic<int> OPEN_DOCUMENTS{0};

}  // namespace

int open_document_count() { return OPEN_DOCUMENTS.load(); }

// What a Document handle shares with the pages it hands out.
struct DocumentState {
  explicit DocumentState(sablepage::Document spg_doc) : doc(std::move(spg_doc)) { ++OPEN_DOCUMENTS; }
  ~DocumentState() {
    if (counted) --OPEN_DOCUMENTS;
  }
  DocumentState(const DocumentState&) = delete;
  DocumentState& operator=(const DocumentState&) = delete;

  // The document was closed: it no longer counts as open.
  void uncount() {
    if (counted) --OPEN_DOCUMENTS;
    counted = false;
  }
  bool counted = true;  // counted in OPEN_DOCUMENTS

  // Every use of `doc`, of its pages and of the page cache holds it.
  mutable std::recursive_mutex mutex;
  sablepage::Document doc;
  std::map<int, std::unique_ptr<Page>> pages;  // by page index, never replaced
  sablepage::BlankedImages blanked_images;      // by every application of redactions so far
  sablepage::HiddenContentCache hidden_content;  // what the pages' unread content walks learnt
  // The pages' content being compressed for the save since compress_content_ahead.
  std::shared_ptr<sablepage::ContentCompressing> compressing;
  // The caches of parsed pages that save_and_close let go of: destroyed with the handle's
  // state, which a run lets go of on a thread of its own, rather than during the save.
  std::shared_ptr<void> closed_caches;

  void check_open() const {
    if (doc.is_closed()) throw sablepage::SablepageError("Document is closed");
  }
};

namespace {

// Every operation on a document, its pages and its page cache: the document's own lock.
// Documents never wait for each other: what the library shares between them (the parsed-page
// caches of documents opened from the same bytes and the registry that makes them, the CMap
// and OCR caches, the kept Poppler documents, the worker processes) guards itself.
class DocumentLock {
 public:
  explicit DocumentLock(const DocumentState& state) : lock_(state.mutex) { state.check_open(); }

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

sablepage::TextSource text_source(const OCRTextPage* textpage) {
  if (!textpage) return {};
  return sablepage::TextSource{true, textpage->ocr_language, textpage->dpi};
}

QList<Word> to_words(const QList<sablepage::Word>& words) {
  QList<Word> out;
  out.reserve(words.size());
  for (const sablepage::Word& w : words) {
    out.append(Word{w.x0, w.y0, w.x1, w.y1, w.word, w.block_no, w.line_no, w.word_no, w.angle});
  }
  return out;
}

// Empties an annotation taken off its page of what it shows and says: the dictionary may
// still be reached from elsewhere (the structure tree, the form's fields) and be written.
void scrub_annotation(QPDFObjectHandle annotation) {
  if (!annotation.isDictionary()) return;
  try {
    for (const char* key : {"/AP", "/AS", "/Contents", "/RC", "/T", "/Subj", "/A", "/MK", "/TU", "/TM", "/V", "/DV", "/RV",
                            "/Opt"}) {
      if (annotation.hasKey(key)) annotation.removeKey(key);
    }
  } catch (const std::exception&) {
    // Taken off the page all the same.
  }
}

// The real page: every operation handed to the library page it wraps.
class SpgPage final : public Page {
 public:
  SpgPage(sablepage::Page page, DocumentState& parent) : page_(std::move(page)), parent_(parent) {}

  // Points this page at the same page of a reopened document.
  void rebind(sablepage::Page page) {
    page_ = std::move(page);
    images_read_ = {};
    appearances_ = std::make_unique<sablepage::AppearanceReader>();
  }

  int number() const override { return page_.number(); }

  Rect rect() const override {
    DocumentLock lock(parent_);
    return Rect::from_spg(page_.rect());
  }

  int rotation() const override {
    DocumentLock lock(parent_);
    return page_.rotation();
  }

  Matrix derotation_matrix() const override {
    DocumentLock lock(parent_);
    const auto [a, b, c, d, e, f] = page_.derotation_matrix();
    return Matrix::from_values(a, b, c, d, e, f);
  }

  Pixmap get_pixmap(const std::optional<Matrix>& matrix, const std::function<bool()>& abandoned) const override {
    const double sx = matrix ? matrix->a() : 1.0;
    const double sy = matrix ? matrix->d() : 1.0;
    DocumentLock lock(parent_);
    sablepage::PixmapData data = page_.render_pixmap(sx, sy, abandoned);
    return Pixmap{std::move(data.samples), data.width, data.height, data.stride, data.alpha};
  }

  QList<Rect> search_for(const QString& text, bool, const OCRTextPage* textpage) const override {
    QList<sablepage::Rect> hits;
    {
      DocumentLock lock(parent_);
      hits = page_.search_for(text, text_source(textpage), 0.0);
    }
    QList<Rect> out;
    out.reserve(hits.size());
    for (const sablepage::Rect& r : hits) out.append(Rect::from_spg(r));
    return out;
  }

  void release_search_index() const override {
    DocumentLock lock(parent_);
    page_.release_text_indexes();
  }

  QList<Word> get_text_words(const OCRTextPage* textpage) const override {
    QList<sablepage::Word> words;
    {
      DocumentLock lock(parent_);
      words = page_.get_words(text_source(textpage));
    }
    return to_words(words);
  }

  QString get_text(const OCRTextPage* textpage) const override {
    DocumentLock lock(parent_);
    return page_.extract_text(text_source(textpage));
  }

  void keep_opened_text(const std::optional<QString>& text) const override {
    DocumentLock lock(parent_);
    page_.keep_opened_text(text);
  }

  std::shared_ptr<const void> take_kept_text() const override {
    DocumentLock lock(parent_);
    return std::make_shared<const sablepage::Page::KeptText>(page_.take_kept_text());
  }

  QString get_textbox(const Rect& rect) const override {
    DocumentLock lock(parent_);
    return page_.get_textbox(rect.to_spg());
  }

  std::shared_ptr<const OCRTextPage> get_textpage_ocr(int dpi, const QString& ocr_language, bool full) const override {
    DocumentLock lock(parent_);
    return std::make_shared<const OCRTextPage>(page_.get_textpage_ocr(dpi, ocr_language, full));
  }

  std::shared_ptr<const OCRTextPage> adopt_textpage_ocr(const OCRTextPage& reading) const override {
    DocumentLock lock(parent_);
    page_.keep_ocr_text_box(reading.ocr_language, reading.dpi, reading.text_box);
    return std::make_shared<const OCRTextPage>(reading);
  }

  QList<Drawing> get_drawings() const override {
    DocumentLock lock(parent_);
    try {
      QList<Drawing> drawings = spg::parse_filled_rects(page_);
      const Frame frame = this->frame();
      for (Drawing& d : drawings) d.rect = frame.to_display(d.rect);
      return drawings;
    } catch (const std::exception&) {
      return {};
    }
  }

  bool has_images() const override {
    DocumentLock lock(parent_);
    try {
      return spg::page_has_image(page_);
    } catch (const std::exception&) {
      return true;  // an inspection error must not keep a scan from OCR
    }
  }

  bool has_large_image(double threshold) const override {
    DocumentLock lock(parent_);
    try {
      return spg::page_has_large_image(page_, threshold);
    } catch (const std::exception&) {
      return true;
    }
  }

  EmbeddedImages embedded_images() const override {
    sablepage::PageImages found;
    {
      DocumentLock lock(parent_);
      found = page_.embedded_images();
    }
    return {std::move(found.images), found.undecodable};
  }

  QStringList unread_content(bool drawn_images_absent) const override {
    DocumentLock lock(parent_);
    return spg::unread_content(page_, images_read_, &parent_.hidden_content, drawn_images_absent);
  }

  QStringList unclosed_marked_content() const override {
    DocumentLock lock(parent_);
    try {
      return page_.unclosed_marked_content();
    } catch (const std::exception&) {
      // The page's text could not be read either; that failure is reported where it is read.
      return {};
    }
  }

  QList<PlacedImageText> ocr_placed_images(const QString& ocr_language, int render_dpi) const override {
    sablepage::PlacedImagesReading reading;
    {
      DocumentLock lock(parent_);
      reading = page_.read_placed_images(ocr_language, render_dpi);
      images_read_ = spg::ImagesReading{.done = true, .failure = reading.unread};
    }
    QList<PlacedImageText> out;
    out.reserve(reading.texts.size());
    const Frame frame = this->frame();
    for (const sablepage::PlacedImageText& p : reading.texts) {
      QList<Word> words = to_words(p.words);
      for (Word& w : words) {
        const Rect r = frame.to_display(Rect(w.x0, w.y0, w.x1, w.y1));
        w.x0 = r.x0(), w.y0 = r.y0(), w.x1 = r.x1(), w.y1 = r.y1();
      }
      out.append(PlacedImageText{p.text, std::move(words)});
    }
    return out;
  }

  QList<WidgetRecord> widgets() const override {
    DocumentLock lock(parent_);
    QList<WidgetRecord> widgets = spg::enumerate_page_widgets(page_, *appearances_);
    if (widgets.isEmpty()) return widgets;
    const Frame frame = this->frame();
    for (WidgetRecord& w : widgets) w.rect = frame.to_display(w.rect);
    return widgets;
  }

  QList<TextAnnotation> text_annotations() const override {
    DocumentLock lock(parent_);
    QList<TextAnnotation> annotations = spg::enumerate_text_annotations(page_, *appearances_);
    if (annotations.isEmpty()) return annotations;
    const Frame frame = this->frame();
    for (TextAnnotation& a : annotations) {
      if (a.rect != Rect(0, 0, 0, 0)) a.rect = frame.to_display(a.rect);  // all zero: no usable /Rect
    }
    return annotations;
  }

  int delete_annotations(const QSet<int>& xrefs) override {
    if (xrefs.isEmpty()) return 0;
    DocumentLock lock(parent_);
    QPDFObjectHandle page_dict = page_.pikepdf_page();
    if (!page_dict.hasKey("/Annots")) return 0;
    QPDFObjectHandle annots = page_dict.getKey("/Annots");
    if (!annots.isArray()) return 0;

    // A popup left behind would still point at its note through /Parent and carry the
    // note's text into the saved file.
    QSet<int> doomed = xrefs;
    for (const TextAnnotation& annotation : spg::enumerate_text_annotations(page_, *appearances_)) {
      if (xrefs.contains(annotation.xref) && annotation.popup_xref != 0) doomed.insert(annotation.popup_xref);
    }
    std::vector<QPDFObjectHandle> kept, taken;
    for (int i = 0, n = annots.getArrayNItems(); i < n; ++i) {
      QPDFObjectHandle entry = annots.getArrayItem(i);
      const int ref = entry.isIndirect() ? entry.getObjectID() : annotation_ref_of_position(i);
      if (doomed.contains(ref)) {
        scrub_annotation(entry);
        taken.push_back(entry);
      } else {
        kept.push_back(entry);
      }
    }
    if (taken.empty()) return 0;
    const sablepage::PdfPtr& pdf = page_.pikepdf_pdf();
    sablepage::mark_dirty(pdf.get());
    page_dict.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
    // The structure tree of a tagged file, and any other reference, would still write them.
    for (const QPDFObjectHandle& entry : taken) pdf->drop_object(entry);
    return static_cast<int>(taken.size());
  }

  void add_redact_annot(const Rect& rect, const Color& fill) override {
    DocumentLock lock(parent_);
    page_.add_redaction(frame().to_page(rect).to_spg(), fill);
  }

  void add_redact_annots(const QList<QueuedRedaction>& boxes) override {
    DocumentLock lock(parent_);
    const Frame frame = this->frame();
    for (const QueuedRedaction& box : boxes) page_.add_redaction(frame.to_page(box.rect).to_spg(), box.fill);
  }

  void apply_redactions(int images, int) override {
    DocumentLock lock(parent_);
    parent_.blanked_images.merge(page_.apply_redactions(images == REDACT_IMAGE_PIXELS));
  }

  std::shared_ptr<PendingContent> apply_redactions_later(int images) override {
    DocumentLock lock(parent_);
    std::shared_ptr<sablepage::ContentRewrite> rewrite =
        page_.apply_redactions_later(images == REDACT_IMAGE_PIXELS, parent_.blanked_images);
    return rewrite ? std::make_shared<PendingContent>(std::move(rewrite)) : nullptr;
  }

  void finish_redactions() override {
    DocumentLock lock(parent_);
    parent_.blanked_images.merge(page_.finish_redactions());
  }

  void draw_rect_overlay(const Rect& rect, const Color& color) override {
    DocumentLock lock(parent_);
    page_.draw_rect_overlay(frame().to_page(rect).to_spg(), color);
  }

  void draw_rects_overlay(const QList<Rect>& rects, const Color& color) override {
    DocumentLock lock(parent_);
    const Frame frame = this->frame();
    QList<sablepage::Rect> boxes;
    boxes.reserve(rects.size());
    for (const Rect& r : rects) boxes.append(frame.to_page(r).to_spg());
    page_.draw_rects_overlay(boxes, color);
  }

  void draw_replacement_text(const Rect& rect, const QString& text, const Color& color) override {
    DocumentLock lock(parent_);
    page_.draw_text_fitted(frame().to_page(rect).to_spg(), text, color);
  }

 private:
  // The one place where rectangles change frame: the PDF library keeps widgets,
  // annotations, drawings, placed images and redaction boxes in the unrotated page, and
  // every rectangle crossing this interface is in the page as displayed.
  class Frame {
   public:
    explicit Frame(const sablepage::Page& page) : turned_(false) {
      std::array<double, 6> m{};
      try {
        if (page.rotation() == 0) return;
        m = page.derotation_matrix();
      } catch (const std::runtime_error&) {
        return;  // an unreadable /Rotate turns nothing, as the text layer reads it
      }
      const auto [a, b, c, d, e, f] = m;
      to_page_ = Matrix::from_values(a, b, c, d, e, f);
      turned_ = !(to_page_ == Matrix(1, 1));  // a turn other than a quarter turn changes nothing
      if (turned_) to_display_ = ~to_page_;
    }
    Rect to_page(const Rect& displayed) const { return turned_ ? displayed * to_page_ : displayed; }
    Rect to_display(const Rect& unrotated) const { return turned_ ? unrotated * to_display_ : unrotated; }

   private:
    bool turned_;
    Matrix to_page_{1, 1}, to_display_{1, 1};
  };
  Frame frame() const { return Frame(page_); }

  // Not thread-safe itself: every use holds the document's lock.
  sablepage::Page page_;
  // How the last ocr_placed_images read the drawings of images that cannot be decoded;
  // guarded by the document's lock.
  mutable spg::ImagesReading images_read_;
  // The readings of this page's appearance streams; guarded by the document's lock.
  mutable std::unique_ptr<sablepage::AppearanceReader> appearances_ = std::make_unique<sablepage::AppearanceReader>();
  DocumentState& parent_;
};

// A page of the file as it was opened, over its pass in the cache of parsed pages: only
// what detecting its text needs.
class OpenedPage final : public Page {
 public:
  OpenedPage(int number, std::shared_ptr<const sablepage::PageResult> result)
      : number_(number), result_(std::move(result)) {}

  int number() const override { return number_; }
  QString get_text(const OCRTextPage* textpage) const override {
    if (textpage) return Page::get_text(textpage);
    return sablepage::text_as_read(result_->text_box);
  }
  QList<Word> get_text_words(const OCRTextPage* textpage) const override {
    if (textpage) return Page::get_text_words(textpage);
    return to_words(sablepage::words_in(result_->text_box));
  }
  // As SpgPage::search_for: the page's text index, without shrinking.
  QList<Rect> search_for(const QString& text, bool quads, const OCRTextPage* textpage) const override {
    if (textpage) return Page::search_for(text, quads, textpage);
    if (!index_) index_.emplace(result_->text_box);
    QList<Rect> out;
    for (const sablepage::Rect& r : sablepage::occurrence_rects(index_->find(
             text, sablepage::MatchOptions{.page_num = number_, .case_sensitive = false, .confidence = 1.0,
                                           .shrink_ratio = 0.0}))) {
      out.append(Rect::from_spg(r));
    }
    return out;
  }

 private:
  const int number_;
  const std::shared_ptr<const sablepage::PageResult> result_;
  mutable std::optional<sablepage::TextIndex> index_;
};

}  // namespace

void PendingContent::run() { rewrite_->run(); }

Document Document::open(const QString& path, const std::optional<QString>& password) {
  try {
    return Document(sablepage::Document::open(path, password));
  } catch (const sablepage::EncryptionError&) {
    return Document(sablepage::Document::open(path));
  }
}

Document Document::from_bytes(const QByteArray& bytes) { return Document(sablepage::Document::from_bytes(bytes)); }

QByteArray Document::source_bytes() const { return opened_pages().session_->data(); }

std::optional<int> Document::renderer_page_count(const QByteArray& bytes) {
  return sablepage::renderer_page_count(bytes);
}

Document::Document(sablepage::Document spg_doc) : state_(std::make_shared<DocumentState>(std::move(spg_doc))) {}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Page& Document::operator[](int index) const {
  DocumentLock lock(*state_);
  const int count = state_->doc.size();
  const int key = index >= 0 ? index : index + count;
  if (const auto it = state_->pages.find(key); it != state_->pages.end()) return *it->second;
  sablepage::Page page = state_->doc[index];  // throws for an index outside the document
  auto [it, inserted] = state_->pages.emplace(key, std::make_unique<SpgPage>(std::move(page), *state_));
  return *it->second;
}

int Document::size() const {
  DocumentLock lock(*state_);
  return state_->doc.size();
}

int Document::prefetch_text(int max_workers, const QString& ocr_language, const std::function<bool()>& stop,
                            int image_ocr_min_words, bool in_order, const std::function<int()>& reach) {
  // Only finding the cache and the pending pages needs the document, and so the locks.
  return state_->doc.prefetch_pages(max_workers, ocr_language, stop,
                                    [this] { return std::make_shared<DocumentLock>(*state_); }, image_ocr_min_words,
                                    in_order, reach);
}

OpenedPages Document::opened_pages() const {
  DocumentLock lock(*state_);
  // The cache as the document's pages find it (Page::miner_session), without the document's
  // page tree, which the cache does not need.
  return OpenedPages(sablepage::session_for(state_->doc.pikepdf_obj(), state_->doc.parsed_bytes()));
}

OpenedPages::OpenedPages(std::shared_ptr<sablepage::MinerSession> session) : session_(std::move(session)) {}

std::unique_ptr<ImagesAhead> Document::decode_images_ahead(int threads) const {
  DocumentLock lock(*state_);
  const std::optional<QByteArray>& bytes = state_->doc.parsed_bytes();
  if (!bytes) return nullptr;
  auto decoding =
      std::make_unique<sablepage::ImagesDecodedAhead>(state_->doc.pikepdf_obj()->qpdf(), *bytes, threads);
  return std::unique_ptr<ImagesAhead>(new ImagesAhead(state_, std::move(decoding)));
}

ImagesAhead::ImagesAhead(std::shared_ptr<DocumentState> state, std::unique_ptr<sablepage::ImagesDecodedAhead> decoding)
    : state_(std::move(state)), decoding_(std::move(decoding)) {}

ImagesAhead::~ImagesAhead() = default;

void ImagesAhead::decode(int page) {
  try {
    DocumentLock lock(*state_);
    decoding_->decode(sablepage::listed_page_images(state_->doc[page].pikepdf_page()), page);
  } catch (const std::exception&) {
    // Its turn decodes what it finds then.
  }
}

void ImagesAhead::let_go(int page) { decoding_->let_go(page); }

void OpenedPages::read_page_tree() const {
  try {
    session_->read_parsed_page(0, [](QPDFObjectHandle) { return true; });
  } catch (const std::exception&) {
    // The first read of a page meets the failure again and reports it.
  }
}

void OpenedPages::start_prefetch_workers(int max_workers) const {
  sablepage::start_prefetch_workers(*session_, max_workers);
}

bool OpenedPages::wait_for(int page, std::chrono::milliseconds wait) const { return session_->wait_for_page(page, wait); }

bool OpenedPages::has_images(int page) const {
  try {
    // The resources and the content's bytes are read on a parse apart, and the bytes kept
    // for the parse ahead; they are searched for an inline image after. Content that cannot
    // be decoded as a whole is probed on the parse as ever.
    std::optional<std::string> content;
    const bool listed = session_->read_page_apart(page, [&](QPDFObjectHandle object) {
      const sablepage::Page parsed(object, page);
      if (spg::resources_have_image(spg::page_resources(parsed))) return true;
      try {
        content = sablepage::content_bytes(object);
      } catch (const std::exception&) {
        return sablepage::draws_inline_image(object);
      }
      return false;
    });
    if (listed || !content) return listed;
    const bool drawn = sablepage::content_draws_inline_image(*content);
    session_->keep_content_bytes(page, std::move(*content));
    return drawn;
  } catch (const std::exception&) {
    return true;  // as for the document's own pages: an inspection error must not keep a scan from OCR
  }
}

std::optional<bool> OpenedPages::lists_images(int page) const {
  try {
    bool read = false;
    bool listed = false;
    session_->read_page_apart(page, [&](QPDFObjectHandle object) {
      read = true;
      listed = spg::resources_have_image(spg::page_resources(sablepage::Page(object, page)));
      return listed;
    });
    if (!read) return std::nullopt;
    return listed;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool OpenedPages::has_large_image(int page, double threshold) const {
  try {
    return session_->read_page_apart(page, [&](QPDFObjectHandle object) {
      return spg::page_has_large_image(sablepage::Page(object, page), threshold);
    });
  } catch (const std::exception&) {
    return true;  // as for the document's own pages: an inspection error must not keep a scan from OCR
  }
}

void OpenedPages::parse_content_ahead(int page) const {
  try {
    session_->parse_content_ahead(page);
  } catch (const std::exception&) {
    // The redaction parses the content itself.
  }
}

std::shared_ptr<const void> OpenedPages::let_go(int page) const { return session_->let_go_of_page(page); }

std::unique_ptr<const Page> OpenedPages::page(int page) const {
  return std::make_unique<const OpenedPage>(page, session_->page_result_apart(page));
}

OpenedText OpenedPages::read(int page) const {
  const std::shared_ptr<const sablepage::PageResult> result = session_->page_result_apart(page);
  return {sablepage::text_as_read(result->text_box), to_words(sablepage::words_in(result->text_box))};
}

bool Document::needs_pass() const {
  DocumentLock lock(*state_);
  return state_->doc.needs_pass();
}

bool Document::was_encrypted() const {
  DocumentLock lock(*state_);
  return state_->doc.was_encrypted();
}

int Document::images_blanked() const {
  DocumentLock lock(*state_);
  return static_cast<int>(state_->blanked_images.size());
}

bool Document::authenticate(const QString& password) {
  DocumentLock lock(*state_);
  if (!state_->doc.authenticate(password)) return false;
  state_->blanked_images.clear();  // the edits they were blanked by are gone
  // Pages handed out before answer from the reopened document too; one that it no longer
  // has stays on the old one (the caller holds a reference to it).
  const int count = state_->doc.size();
  for (auto& [index, page] : state_->pages) {
    if (index < count) static_cast<SpgPage&>(*page).rebind(state_->doc[index]);
  }
  return true;
}

void Document::save(const QString& path, int, bool, bool) {
  DocumentLock lock(*state_);
  state_->doc.save(path, sablepage::Document::SaveOptions{false, true, {}, std::move(state_->compressing)});
}

void Document::compress_content_ahead(std::optional<int> page) {
  DocumentLock lock(*state_);
  if (!state_->compressing) state_->compressing = state_->doc.content_compressing();
  state_->doc.compress_content_ahead(*state_->compressing, page);
}

void Document::save_and_close(const QString& path) {
  try {
    DocumentLock lock(*state_);
    state_->doc.save(path, sablepage::Document::SaveOptions{false, true, [this] { close_keeping_caches(); },
                                                            std::move(state_->compressing)});
  } catch (...) {
    close();
    throw;
  }
}

void Document::close() {
  std::lock_guard lock(state_->mutex);
  state_->compressing.reset();
  state_->doc.close();
  state_->uncount();
}

void Document::close_keeping_caches() {
  std::lock_guard lock(state_->mutex);
  state_->compressing.reset();
  state_->closed_caches = state_->doc.close_keeping_caches();
  state_->uncount();
}

bool Document::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->doc.is_closed();
}

QStringList Document::strip_metadata() {
  DocumentLock lock(*state_);
  return state_->doc.strip_metadata();
}

void Document::clear_form_field(int xref, const QStringList& values) {
  DocumentLock lock(*state_);
  state_->doc.clear_form_field(xref, values);
}

static_assert(MAX_FIELD_TREE_DEPTH == sablepage::MAX_WALK_DEPTH);
static_assert(MAX_FIELD_ANCESTORS == sablepage::MAX_FIELD_ANCESTORS);

StoredFieldsReading Document::read_stored_field_texts(const StoredTextMatcher& match, bool clear) {
  DocumentLock lock(*state_);
  sablepage::StoredFieldsReading reading =
      sablepage::read_stored_field_texts(state_->doc.pikepdf_obj()->qpdf(), match, clear);
  if (clear && (!reading.hits.isEmpty() || reading.cut_subtrees > 0)) sablepage::mark_dirty(state_->doc.pikepdf_obj().get());
  StoredFieldsReading out;
  out.cut_subtrees = reading.cut_subtrees;
  out.unread_entries = reading.unread_entries;
  for (const sablepage::StoredFieldHit& hit : reading.hits) {
    out.hits.append(StoredFieldHit{hit.kind, hit.type_key, hit.matched, hit.page});
  }
  return out;
}

void Document::strip_redaction_residue(const QList<int>& page_numbers) {
  DocumentLock lock(*state_);
  state_->doc.strip_redaction_residue(page_numbers);
}

QStringList Document::attachment_names() const {
  DocumentLock lock(*state_);
  return state_->doc.attachment_names();
}

QStringList Document::outline_titles() const {
  DocumentLock lock(*state_);
  return state_->doc.outline_titles();
}

bool Document::has_javascript() const {
  DocumentLock lock(*state_);
  return state_->doc.has_javascript();
}

sablepage::NavigationTexts Document::navigation_texts() const {
  DocumentLock lock(*state_);
  return sablepage::navigation_texts(state_->doc.pikepdf_obj()->qpdf());
}

int Document::remove_page_label_prefixes(const QStringList& prefixes) {
  DocumentLock lock(*state_);
  return sablepage::remove_page_label_prefixes(state_->doc.pikepdf_obj()->qpdf(), prefixes);
}

int Document::rename_destinations(const QStringList& names) {
  DocumentLock lock(*state_);
  return sablepage::rename_destinations(state_->doc.pikepdf_obj()->qpdf(), names);
}

sablepage::StoredNames Document::stored_names() const {
  DocumentLock lock(*state_);
  return sablepage::stored_names(state_->doc.pikepdf_obj()->qpdf());
}

int Document::remove_stored_names(const QStringList& texts) {
  DocumentLock lock(*state_);
  return sablepage::remove_stored_names(state_->doc.pikepdf_obj()->qpdf(), texts);
}

void Document::stored_texts(const std::function<void(const StoredText&)>& sink) const {
  DocumentLock lock(*state_);
  sablepage::for_each_stored_text(state_->doc.pikepdf_obj()->qpdf(), sink);
}

}  // namespace pdf_backend
