#include "sablepage/text/extraction/miner_session.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/writing.h"
#include "sablepage/text/miner/font.h"
#include "sablepage/text/miner/internal/layout.h"
#include "sablepage/text/miner/page_setup.h"

#include <QFileInfo>
#include <QHashFunctions>

#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace sablepage {

namespace {

// How long a request for a page waits at most, while another page is interpreted, before it
// looks again: every pass and every seed wakes it sooner.
constexpr std::chrono::milliseconds PASS_POLL{50};

// The reads made on a parse apart before it is dropped for a fresh one: a parse keeps every
// object it has resolved and its fonts every font, which would otherwise grow with the pages
// read, once over for every reader. Opening one reads only the cross-reference table.
constexpr int READS_PER_PARSE_APART = 256;

}  // namespace

// A parse of data() of one reader's own, with its own fonts.
struct MinerSession::ParseApart {
  std::shared_ptr<QPDF> qpdf;
  std::unique_ptr<miner::ResourceManager> fonts;  // after qpdf: destroyed before it
  std::size_t last_page_chars = 0;
  int reads = 0;
};

// --- MinerSession -------------------------------------------------------------------------

MinerSession::MinerSession(QByteArray data, Renumbering renumbering, std::optional<QString> origin)
    : data_(std::move(data)),
      renumbering_(std::move(renumbering)),
      origin_(std::move(origin)),
      rsrcmgr_(std::make_unique<miner::ResourceManager>()) {
  qpdf_ = QPDF::create();
  qpdf_->processMemoryFile(SOURCE_NAME, data_.constData(), static_cast<size_t>(data_.size()));
}

MinerSession::MinerSession(const std::shared_ptr<InputSource>& source)
    : rsrcmgr_(std::make_unique<miner::ResourceManager>()) {
  qpdf_ = QPDF::create();
  qpdf_->processInputSource(source);
}

const BlockDigests& MinerSession::digests() {
  std::call_once(digests_once_, [this] { digests_ = BlockDigests::of(data_); });
  return digests_;
}

MinerSession::~MinerSession() = default;

const std::vector<QPDFObjectHandle>& MinerSession::page_list() {
  if (!pages_) {
    // Every change that the walk makes to a damaged tree comes with a warning.
    const std::size_t warnings = qpdf_->numWarnings();
    pages_ = qpdf_->getAllPages();
    std::vector<QPDFObjGen> objects;
    if (qpdf_->numWarnings() == warnings) {
      objects.reserve(pages_->size());
      for (const QPDFObjectHandle& page : *pages_) objects.push_back(page.getObjGen());
    }
    const std::lock_guard lock(cache_mutex_);
    walked_page_objects_ = std::move(objects);
  }
  return *pages_;
}

std::optional<QPDFObjectHandle> MinerSession::page_at(QPDF& pdf, QPDFObjGen object) {
  try {
    QPDFObjectHandle page = pdf.getObject(object);
    if (page.isDictionaryOfType("/Page") && !page.hasKey("/Kids")) return page;
  } catch (const std::exception&) {
    // The walk meets what cannot be read here and reports it.
  }
  return std::nullopt;
}

std::optional<QPDFObjectHandle> MinerSession::page_object(int page_number) {
  if (!pages_) {
    if (const auto given = given_page_objects_.find(page_number); given != given_page_objects_.end()) {
      if (std::optional<QPDFObjectHandle> page = page_at(*qpdf_, given->second)) return page;
    }
  }
  const std::vector<QPDFObjectHandle>& pages = page_list();
  if (page_number < 0 || static_cast<std::size_t>(page_number) >= pages.size()) return std::nullopt;
  return pages[static_cast<std::size_t>(page_number)];
}

std::vector<QPDFObjGen> MinerSession::page_objects() {
  {
    const std::lock_guard lock(cache_mutex_);
    if (walked_page_objects_) return *walked_page_objects_;
  }
  try {
    const std::lock_guard pass(pass_mutex_);
    page_list();
  } catch (const std::exception&) {
    return {};  // a tree that cannot be walked: each reader meets the failure again
  }
  const std::lock_guard lock(cache_mutex_);
  return walked_page_objects_.value_or(std::vector<QPDFObjGen>());
}

int MinerSession::declared_page_count() {
  const std::lock_guard pass(pass_mutex_);
  try {
    QPDFObjectHandle count = qpdf_->getRoot().getKey("/Pages").getKey("/Count");
    if (count.isInteger()) return static_cast<int>(std::clamp<long long>(count.getIntValue(), 0, INT_MAX));
  } catch (const std::exception&) {
    // No hint: the walk tells.
  }
  return 0;
}

void MinerSession::reach_pages_at(const std::map<int, QPDFObjGen>& objects) {
  const std::lock_guard pass(pass_mutex_);
  for (const auto& [page_number, object] : objects) given_page_objects_.insert_or_assign(page_number, object);
}

PageResult PageResult::of_pass(TextBox text_box, CapturedPage captured) {
  const bool own = glyphs_in_own_content(captured);
  return PageResult{std::move(text_box), std::move(captured), own};
}

CapturedPage MinerSession::renumbered(CapturedPage captured) const {
  if (renumbering_.empty()) return captured;
  auto live = [this](int objid) {
    const auto it = renumbering_.find(objid);
    return it == renumbering_.end() ? objid : it->second;
  };
  for (CapturedGlyph& glyph : captured.glyphs) {
    if (glyph.stream_objid) glyph.stream_objid = live(*glyph.stream_objid);
  }
  std::set<int> scrub;
  for (int objid : captured.scrub_objids) scrub.insert(live(objid));
  captured.scrub_objids = std::move(scrub);
  return captured;
}

PageResult MinerSession::interpret(const QPDFObjectHandle& page, miner::ResourceManager& fonts,
                                   std::size_t& last_page_chars) const {
  // One pass: the capture device records every glyph while the page is drawn; the
  // layout analysis then works on the finished page, so it cannot change the capture.
  GlyphCaptureDevice device;
  device.expect_chars(last_page_chars);  // pages of one document are much alike
  StreamTrackingInterpreter interpreter(fonts, device);
  interpreter.process_page(miner::PageSetup::read(page));
  last_page_chars = device.page().chars().size();
  const miner::LTLayout layout = miner::analyze(device.page());
  return PageResult::of_pass(textbox_from_layout(device.page(), layout), renumbered(device.captured_page()));
}

std::shared_ptr<const PageResult> MinerSession::find(int page_number) const {
  const std::lock_guard lock(cache_mutex_);
  const auto it = cache_.find(page_number);
  return it == cache_.end() ? nullptr : it->second;
}

std::shared_ptr<const PageResult> MinerSession::keep(int page_number, std::shared_ptr<const PageResult> result) {
  bool passes_wait = false;
  {
    const std::lock_guard lock(cache_mutex_);
    const auto [it, inserted] = cache_.emplace(page_number, std::move(result));
    if (!inserted) return it->second;  // the first result for a page stays
    result = it->second;
    ++kept_count_;
    passes_wait = pass_waiters_ > 0;
    // Under the lock: a waiter leaves the list, and its condition, only while holding it.
    for (PageWaiter* waiter : page_waiters_) {
      if (waiter->page_number == page_number) waiter->kept.notify_one();
    }
  }
  if (passes_wait) kept_.notify_all();
  return result;
}

std::shared_ptr<const PageResult> MinerSession::page_result(int page_number) {
  for (;;) {
    if (std::shared_ptr<const PageResult> found = find(page_number)) return found;
    std::unique_lock pass(pass_mutex_, std::try_to_lock);
    if (pass.owns_lock()) {
      // A seed may have come in since the look above.
      if (std::shared_ptr<const PageResult> found = find(page_number)) return found;
      auto result = std::make_shared<const PageResult>();
      if (const std::optional<QPDFObjectHandle> page = page_object(page_number)) {
        result = std::make_shared<const PageResult>(interpret(*page, *rsrcmgr_, last_page_chars_));
      }
      pass.unlock();  // before the result is kept, so that whoever it wakes can start a pass
      return keep(page_number, std::move(result));
    }
    // Another page is being interpreted: this one may be seeded meanwhile, or be the next
    // to be interpreted once that pass ends (each pass ends by keeping its result).
    std::unique_lock lock(cache_mutex_);
    const std::uint64_t seen = kept_count_;
    ++pass_waiters_;
    kept_.wait_for(lock, PASS_POLL, [&] { return kept_count_ != seen; });
    --pass_waiters_;
  }
}

std::optional<QPDFObjGen> MinerSession::walked_page_object(int page_number) {
  const auto walked = [&]() -> std::optional<std::optional<QPDFObjGen>> {
    const std::lock_guard lock(cache_mutex_);
    if (!walked_page_objects_) return std::nullopt;
    if (page_number < 0 || static_cast<std::size_t>(page_number) >= walked_page_objects_->size()) {
      return std::optional<QPDFObjGen>();
    }
    return (*walked_page_objects_)[static_cast<std::size_t>(page_number)];
  };
  if (std::optional<std::optional<QPDFObjGen>> object = walked()) return *object;
  page_objects();
  return walked().value_or(std::nullopt);
}

std::unique_ptr<MinerSession::ParseApart> MinerSession::take_parse_apart() {
  {
    const std::lock_guard lock(apart_mutex_);
    if (!idle_apart_.empty()) {
      std::unique_ptr<ParseApart> parse = std::move(idle_apart_.back());
      idle_apart_.pop_back();
      return parse;
    }
  }
  auto parse = std::make_unique<ParseApart>();
  parse->qpdf = QPDF::create();
  parse->qpdf->setSuppressWarnings(true);  // the cache's own parse reports them
  parse->qpdf->processMemoryFile(SOURCE_NAME, data_.constData(), static_cast<size_t>(data_.size()));
  parse->fonts = std::make_unique<miner::ResourceManager>();
  return parse;
}

void MinerSession::return_parse_apart(std::unique_ptr<ParseApart> parse) {
  if (++parse->reads >= READS_PER_PARSE_APART) return;  // dropped here, outside the lock
  const std::lock_guard lock(apart_mutex_);
  idle_apart_.push_back(std::move(parse));
}

template <typename Use>
auto MinerSession::on_page_apart(int page_number, Use use)
    -> std::optional<decltype(use(std::declval<ParseApart&>(), QPDFObjectHandle()))> {
  if (data_.isEmpty()) return std::nullopt;
  try {
    const std::optional<QPDFObjGen> object = walked_page_object(page_number);
    if (!object) return std::nullopt;
    std::unique_ptr<ParseApart> parse = take_parse_apart();
    std::optional<decltype(use(std::declval<ParseApart&>(), QPDFObjectHandle()))> answer;
    {
      // The page's handle goes before the parse is handed back, which another thread may
      // then take, or which may be dropped.
      const std::optional<QPDFObjectHandle> page = page_at(*parse->qpdf, *object);
      if (page) answer = use(*parse, *page);
    }
    return_parse_apart(std::move(parse));
    return answer;
  } catch (const std::exception&) {
    // The parse goes with the failure; the cache's own parse meets it again and reports it.
    return std::nullopt;
  }
}

std::shared_ptr<const PageResult> MinerSession::page_result_apart(int page_number) {
  if (std::shared_ptr<const PageResult> found = find(page_number)) return found;
  std::optional<PageResult> result = on_page_apart(page_number, [this](ParseApart& parse, const QPDFObjectHandle& page) {
    return interpret(page, *parse.fonts, parse.last_page_chars);
  });
  if (!result) return page_result(page_number);
  return keep(page_number, std::make_shared<const PageResult>(std::move(*result)));
}

bool MinerSession::has_page(int page_number) const { return find(page_number) != nullptr; }

bool MinerSession::wait_for_page(int page_number, std::chrono::milliseconds wait) const {
  std::unique_lock lock(cache_mutex_);
  if (cache_.count(page_number) > 0) return true;
  PageWaiter waiter{page_number, {}};
  page_waiters_.push_back(&waiter);
  const bool kept = waiter.kept.wait_for(lock, wait, [&] { return cache_.count(page_number) > 0; });
  page_waiters_.erase(std::find(page_waiters_.begin(), page_waiters_.end(), &waiter));
  return kept;
}

void MinerSession::seed(int page_number, TextBox text_box, CapturedPage captured) {
  {
    const std::lock_guard lock(cache_mutex_);
    if (cache_.count(page_number) > 0 || let_go_.count(page_number) > 0) return;
  }
  keep(page_number,
       std::make_shared<const PageResult>(PageResult::of_pass(std::move(text_box), renumbered(std::move(captured)))));
}

void MinerSession::seed_image_ocr(int page_number, const QString& ocr_language, QList<PlacedImageText> placed) {
  {
    const std::lock_guard lock(cache_mutex_);
    image_ocr_.try_emplace({page_number, ocr_language}, std::move(placed));
  }
  kept_.notify_all();
}

void MinerSession::expect_image_ocr(const QList<int>& pages, const QString& ocr_language) {
  const std::lock_guard lock(cache_mutex_);
  for (int n : pages) ++expected_image_ocr_[{n, ocr_language}];
}

void MinerSession::end_expected_image_ocr(const QList<int>& pages, const QString& ocr_language) {
  {
    const std::lock_guard lock(cache_mutex_);
    for (int n : pages) {
      const auto it = expected_image_ocr_.find({n, ocr_language});
      if (it != expected_image_ocr_.end() && --it->second <= 0) expected_image_ocr_.erase(it);
    }
  }
  kept_.notify_all();
}

std::optional<QList<PlacedImageText>> MinerSession::await_image_ocr(int page_number, const QString& ocr_language) const {
  const std::pair<int, QString> key{page_number, ocr_language};
  std::unique_lock lock(cache_mutex_);
  kept_.wait(lock, [&] { return image_ocr_.count(key) > 0 || expected_image_ocr_.count(key) == 0; });
  const auto it = image_ocr_.find(key);
  if (it == image_ocr_.end()) return std::nullopt;
  return it->second;
}

std::optional<QList<PlacedImageText>> MinerSession::get_image_ocr(int page_number, const QString& ocr_language) const {
  const std::lock_guard lock(cache_mutex_);
  const auto it = image_ocr_.find({page_number, ocr_language});
  if (it == image_ocr_.end()) return std::nullopt;
  return it->second;
}

bool MinerSession::read_parsed_page(int page_number, const std::function<bool(QPDFObjectHandle page)>& read) {
  const std::lock_guard pass(pass_mutex_);
  const std::optional<QPDFObjectHandle> page = page_object(page_number);
  return page && read(*page);
}

bool MinerSession::read_page_apart(int page_number, const std::function<bool(QPDFObjectHandle page)>& read) {
  if (const std::optional<bool> answer =
          on_page_apart(page_number, [&](ParseApart&, const QPDFObjectHandle& page) { return read(page); })) {
    return *answer;
  }
  return read_parsed_page(page_number, read);
}

bool MinerSession::read_parsed_page_with_fonts(
    int page_number, const std::function<bool(QPDFObjectHandle page, miner::ResourceManager& fonts)>& read) {
  const std::lock_guard pass(pass_mutex_);
  return read_parsed_page(page_number, [&](QPDFObjectHandle page) { return read(page, *rsrcmgr_); });
}

void MinerSession::keep_content_bytes(int page_number, std::string bytes) {
  const std::lock_guard lock(cache_mutex_);
  if (let_go_.count(page_number) == 0) content_bytes_.insert_or_assign(page_number, std::move(bytes));
}

void MinerSession::parse_content_ahead(int page_number) {
  std::string bytes;
  bool kept = false;
  {
    const std::lock_guard lock(cache_mutex_);
    if (const auto it = content_bytes_.find(page_number); it != content_bytes_.end()) {
      bytes = std::move(it->second);
      content_bytes_.erase(it);
      kept = true;
    }
  }
  if (!kept) {
    try {
      const bool read = read_page_apart(page_number, [&](QPDFObjectHandle page) {
        bytes = content_bytes(page);
        return true;
      });
      if (!read) return;
    } catch (const std::exception&) {
      return;  // the redaction reads it again and reports what fails
    }
  }
  ContentInstructions instructions = parse_content_bytes(bytes);
  // What the page's redaction asks of its content first, answered here with the parse.
  const bool own_content_only = draws_own_content_only(instructions);
  const std::lock_guard lock(cache_mutex_);
  parsed_content_.insert_or_assign(page_number,
                                   ParsedContent{std::move(bytes), std::move(instructions), own_content_only});
}

std::optional<ParsedContent> MinerSession::take_parsed_content(int page_number) {
  const std::lock_guard lock(cache_mutex_);
  const auto it = parsed_content_.find(page_number);
  if (it == parsed_content_.end()) return std::nullopt;
  std::optional<ParsedContent> taken = std::move(it->second);
  parsed_content_.erase(it);
  return taken;
}

std::shared_ptr<const PageResult> MinerSession::let_go_of_page(int page_number) {
  const std::lock_guard lock(cache_mutex_);
  let_go_.insert(page_number);
  content_bytes_.erase(page_number);
  parsed_content_.erase(page_number);
  const auto it = cache_.find(page_number);
  if (it == cache_.end()) return nullptr;
  std::shared_ptr<const PageResult> taken = std::move(it->second);
  cache_.erase(it);
  return taken;
}

bool MinerSession::was_let_go(int page_number) const {
  const std::lock_guard lock(cache_mutex_);
  return let_go_.count(page_number) > 0;
}

// --- registry -------------------------------------------------------------------------------

namespace {

struct LiveParse {
  std::uint64_t generation;
  std::shared_ptr<MinerSession> session;
};

// Two locks, never one inside a cache's own: `create` serialises registering and releasing
// caches (so a document gets one cache even when threads ask at once), `maps` guards
// each single lookup or change of the maps, so that lookups need not wait for a
// registration in progress. Neither is held while a cache is made (a parse, a
// serialisation): documents never wait for each other's.
struct Registry {
  std::recursive_mutex create;
  std::mutex maps;
  std::unordered_map<const Pdf*, std::shared_ptr<MinerSession>> sessions;
  // Caches made from bytes a document was read from, by a hash of those bytes, for
  // documents opened from identical bytes. Held weakly: an entry lives as long as some
  // document (or caller) holds its cache.
  std::unordered_multimap<std::size_t, std::weak_ptr<MinerSession>> by_content;
  // Dirty documents, with the number of mark_dirty calls so far: the edit generation.
  std::unordered_map<const Pdf*, std::uint64_t> dirty;
  std::unordered_map<const Pdf*, LiveParse> live;
};

Registry& registry() {
  // Never destroyed: Pdf objects released during static destruction still find it.
  static Registry* r = new Registry;
  return *r;
}

std::shared_ptr<MinerSession> registered(Registry& r, const Pdf* pdf) {
  std::lock_guard lock(r.maps);
  const auto it = r.sessions.find(pdf);
  return it == r.sessions.end() ? nullptr : it->second;
}

// An open document's cache made from exactly these bytes, if any.
std::shared_ptr<MinerSession> shared_by_content(Registry& r, std::size_t key, const QByteArray& bytes) {
  std::lock_guard lock(r.maps);
  const auto [first, last] = r.by_content.equal_range(key);
  for (auto it = first; it != last; ++it) {
    std::shared_ptr<MinerSession> session = it->second.lock();
    if (session && session->data() == bytes) return session;
  }
  return nullptr;
}

void remember_content(Registry& r, std::size_t key, const std::shared_ptr<MinerSession>& session) {
  std::lock_guard lock(r.maps);
  for (auto it = r.by_content.begin(); it != r.by_content.end();) {
    it = it->second.expired() ? r.by_content.erase(it) : std::next(it);
  }
  r.by_content.emplace(key, session);
}

// The document written whole into memory, and for every stream the writer kept, its
// number in the written bytes mapped to its number in the document.
std::pair<QByteArray, MinerSession::Renumbering> serialise_with_numbers(QPDF& qpdf) {
  QPDFWriter writer(qpdf);
  QByteArray bytes;
  {
    const NamesWrittenEscaped names(qpdf);
    bytes = serialise_pdf(writer);
  }

  MinerSession::Renumbering renumbering;
  for (QPDFObjectHandle& object : qpdf.getAllObjects()) {
    if (!object.isStream()) continue;
    const int written = writer.getRenumberedObjGen(object.getObjGen()).getObj();
    if (written > 0) renumbering.emplace(written, object.getObjectID());
  }
  return {std::move(bytes), std::move(renumbering)};
}

}  // namespace

std::shared_ptr<MinerSession> session_for(const PdfPtr& pdf, const std::optional<QByteArray>& source_bytes) {
  Registry& r = registry();
  if (std::shared_ptr<MinerSession> found = registered(r, pdf.get())) return found;

  const std::size_t key = source_bytes ? qHash(*source_bytes) : 0;
  std::shared_ptr<MinerSession> shared = source_bytes ? shared_by_content(r, key, *source_bytes) : nullptr;
  std::shared_ptr<MinerSession> made;  // a cache that lost a race is destroyed after the lock
  if (!shared) {
    if (source_bytes) {
      // The bytes a document was read from: a worker may read them from its file, checked.
      std::optional<QString> origin;
      if (pdf->file_path()) origin = QFileInfo(*pdf->file_path()).absoluteFilePath();
      made = std::make_shared<MinerSession>(*source_bytes, MinerSession::Renumbering{}, std::move(origin));
    } else {
      auto [bytes, renumbering] = serialise_with_numbers(pdf->qpdf());
      made = std::make_shared<MinerSession>(std::move(bytes), std::move(renumbering));
    }
  }

  std::lock_guard create(r.create);
  if (std::shared_ptr<MinerSession> found = registered(r, pdf.get())) return found;
  if (made && source_bytes) {
    // Another document of the same bytes may have made its cache meanwhile.
    shared = shared_by_content(r, key, *source_bytes);
    if (!shared) remember_content(r, key, made);
  }
  std::shared_ptr<MinerSession> session = shared ? shared : made;
  std::lock_guard lock(r.maps);
  r.sessions[pdf.get()] = session;
  return session;
}

std::shared_ptr<MinerSession> live_session_for(const PdfPtr& pdf) {
  Registry& r = registry();
  QPDF& qpdf = pdf->qpdf();  // throws once the document is closed
  const auto current = [&r, &pdf](std::uint64_t& generation) -> std::shared_ptr<MinerSession> {
    std::lock_guard lock(r.maps);
    const auto dirty = r.dirty.find(pdf.get());
    generation = dirty == r.dirty.end() ? 0 : dirty->second;
    const auto it = r.live.find(pdf.get());
    return it != r.live.end() && it->second.generation == generation ? it->second.session : nullptr;
  };
  std::uint64_t generation = 0;
  if (std::shared_ptr<MinerSession> found = current(generation)) return found;
  auto session = std::make_shared<MinerSession>(serialise_pdf(qpdf));
  LiveParse replaced{generation, session};  // then the older parse, dropped after the locks
  {
    std::lock_guard create(r.create);
    std::uint64_t now = 0;
    if (std::shared_ptr<MinerSession> found = current(now); found && now == generation) return found;
    std::lock_guard lock(r.maps);
    std::swap(r.live[pdf.get()], replaced);
  }
  return session;
}

void mark_dirty(const Pdf* pdf) {
  if (!pdf) return;
  Registry& r = registry();
  std::lock_guard lock(r.maps);
  ++r.dirty[pdf];
}

bool is_dirty(const Pdf* pdf) {
  Registry& r = registry();
  std::lock_guard lock(r.maps);
  return r.dirty.count(pdf) > 0;
}

std::optional<QList<PlacedImageText>> peek_image_ocr(const Pdf* pdf, int page_number, const QString& ocr_language) {
  if (!pdf) return std::nullopt;
  const std::shared_ptr<MinerSession> session = registered(registry(), pdf);
  return session ? session->await_image_ocr(page_number, ocr_language) : std::nullopt;
}

std::shared_ptr<void> release_sessions(const Pdf* pdf) {
  Registry& r = registry();
  auto forgotten = std::make_shared<std::pair<std::shared_ptr<MinerSession>, LiveParse>>();
  {
    std::lock_guard create(r.create);
    std::lock_guard lock(r.maps);
    if (const auto it = r.sessions.find(pdf); it != r.sessions.end()) {
      forgotten->first = std::move(it->second);
      r.sessions.erase(it);
    }
    if (const auto it = r.live.find(pdf); it != r.live.end()) {
      forgotten->second = std::move(it->second);
      r.live.erase(it);
    }
    r.dirty.erase(pdf);
  }
  return forgotten;
}

// --- Document members: the cache of parsed pages ---

std::shared_ptr<MinerSession> Document::miner_session() const { return (*this)[0].miner_session(); }

}  // namespace sablepage
