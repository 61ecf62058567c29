#include "sablepage/images/decoded_ahead.h"

#include "sablepage/images/codec.h"

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace sablepage {

namespace {

std::string stream_data(const std::shared_ptr<Buffer>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// One image decoded ahead, for the pages that asked for it.
struct Entry {
  enum class Stage { Waiting, Decoding, Done };

  QPDFObjGen id;
  std::set<int> pages;
  Stage stage = Stage::Waiting;
  // Set once Done: whether the image could be decoded ahead at all, and what it was
  // decoded from, against which the document's object is compared when it is used.
  bool usable = false;
  std::string raw;
  std::string dict;
  QImage image;
  std::exception_ptr failure;
};

}  // namespace

struct ImagesDecodedAhead::State {
  explicit State(QByteArray data) : bytes(std::move(data)) {}

  const QByteArray bytes;
  std::mutex mutex;
  std::condition_variable changed;  // an entry waits, one is done, or the threads stop
  bool stopping = false;
  std::map<QPDFObjGen, std::shared_ptr<Entry>> entries;
  std::deque<std::shared_ptr<Entry>> waiting;
  std::map<int, QList<QPDFObjGen>> by_page;
  std::vector<std::thread> threads;

  // Forgets the entry of `id`; a decoding under way ends unseen. Under `mutex`.
  void drop(QPDFObjGen id) {
    const auto it = entries.find(id);
    if (it == entries.end()) return;
    std::erase(waiting, it->second);
    entries.erase(it);
  }

  void work() {
    std::shared_ptr<QPDF> own;  // this thread's parse of the bytes, opened at its first image
    bool unreadable = false;
    for (;;) {
      std::shared_ptr<Entry> entry;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !waiting.empty(); });
        if (stopping) return;
        entry = std::move(waiting.front());
        waiting.pop_front();
        entry->stage = Entry::Stage::Decoding;
      }
      if (!own && !unreadable) {
        try {
          own = QPDF::create();
          own->setSuppressWarnings(true);
          own->processMemoryFile("<memory>", bytes.constData(), static_cast<size_t>(bytes.size()));
        } catch (const std::exception&) {
          own.reset();
          unreadable = true;  // the document's thread decodes what this thread would have
        }
      }
      if (own) decode(*own, *entry);
      {
        const std::lock_guard lock(mutex);
        entry->stage = Entry::Stage::Done;
      }
      changed.notify_all();
    }
  }

  // Decodes the entry's image as `own` has it; leaves it unusable where that is not what
  // the document's object would give.
  static void decode(QPDF& own, Entry& entry) {
    QPDFObjectHandle xobject;
    try {
      xobject = own.getObject(entry.id);
      if (!xobject.isStream()) return;
      QPDFObjectHandle dict = xobject.getDict();
      if (!dict.getKey("/Subtype").isNameAndEquals("/Image") || dict.getKey("/SMask").isStream() ||
          dict.getKey("/Mask").isStream()) {
        return;
      }
      entry.raw = stream_data(xobject.getRawStreamData());
      entry.dict = dict.unparse();
    } catch (const std::exception&) {
      return;
    }
    entry.usable = true;
    try {
      entry.image = decode_image_xobject(xobject);
    } catch (...) {
      entry.failure = std::current_exception();
    }
  }
};

namespace {

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The decodings ahead of each open document that has them.
std::map<const QPDF*, std::weak_ptr<ImagesDecodedAhead::State>>& registry() {
  static std::map<const QPDF*, std::weak_ptr<ImagesDecodedAhead::State>> documents;
  return documents;
}

}  // namespace

ImagesDecodedAhead::ImagesDecodedAhead(QPDF& pdf, QByteArray bytes, int threads)
    : state_(std::make_shared<State>(std::move(bytes))), pdf_(&pdf) {
  for (int i = 0; i < std::max(1, threads); ++i) {
    try {
      state_->threads.emplace_back([state = state_.get()] { state->work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: those started decode, and a turn whose image none has
      // started on decodes it itself.
      break;
    }
  }
  const std::lock_guard lock(registry_mutex());
  registry()[pdf_] = state_;
}

ImagesDecodedAhead::~ImagesDecodedAhead() {
  {
    const std::lock_guard lock(registry_mutex());
    const auto it = registry().find(pdf_);
    if (it != registry().end() && it->second.lock() == state_) registry().erase(it);
  }
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
}

void ImagesDecodedAhead::decode(const QList<QPDFObjectHandle>& xobjects, int page_number) {
  bool added = false;
  {
    const std::lock_guard lock(state_->mutex);
    for (QPDFObjectHandle xobject : xobjects) {
      if (!xobject.isIndirect()) continue;
      const QPDFObjGen id = xobject.getObjGen();
      std::shared_ptr<Entry>& entry = state_->entries[id];
      if (!entry) {
        entry = std::make_shared<Entry>();
        entry->id = id;
        state_->waiting.push_back(entry);
        added = true;
      }
      if (entry->pages.insert(page_number).second) state_->by_page[page_number].append(id);
    }
  }
  if (added) state_->changed.notify_all();
}

void ImagesDecodedAhead::wait_for(int page_number) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] {
    const auto listed = state_->by_page.find(page_number);
    if (listed == state_->by_page.end()) return true;
    return std::all_of(listed->second.cbegin(), listed->second.cend(), [&](const QPDFObjGen& id) {
      const auto it = state_->entries.find(id);
      return it == state_->entries.end() || it->second->stage == Entry::Stage::Done;
    });
  });
}

void ImagesDecodedAhead::let_go(int page_number) {
  const std::lock_guard lock(state_->mutex);
  const auto listed = state_->by_page.find(page_number);
  if (listed == state_->by_page.end()) return;
  for (const QPDFObjGen& id : listed->second) {
    const auto it = state_->entries.find(id);
    if (it == state_->entries.end()) continue;
    it->second->pages.erase(page_number);
    if (it->second->pages.empty()) state_->drop(id);
  }
  state_->by_page.erase(listed);
}

std::optional<QImage> ImagesDecodedAhead::find(QPDFObjectHandle xobject, bool take) {
  if (!xobject.isIndirect()) return std::nullopt;
  std::shared_ptr<State> state;
  {
    const std::lock_guard lock(registry_mutex());
    if (registry().empty()) return std::nullopt;
    const auto it = registry().find(xobject.getOwningQPDF());
    if (it == registry().end()) return std::nullopt;
    state = it->second.lock();
  }
  if (!state) return std::nullopt;

  const QPDFObjGen id = xobject.getObjGen();
  std::shared_ptr<Entry> entry;
  {
    std::unique_lock lock(state->mutex);
    const auto it = state->entries.find(id);
    if (it == state->entries.end()) return std::nullopt;
    entry = it->second;
    if (entry->stage == Entry::Stage::Waiting) {
      // Not started yet: the caller decodes it as soon as any thread here would.
      state->drop(id);
      return std::nullopt;
    }
    state->changed.wait(lock, [&] { return entry->stage == Entry::Stage::Done; });
    if (take || !entry->usable) state->drop(id);
  }
  if (!entry->usable) return std::nullopt;
  // The dictionary first: an image rewritten since has another, and its new stream data
  // need not be waited for.
  if (!xobject.isStream() || xobject.getDict().unparse() != entry->dict ||
      stream_data(xobject.getRawStreamData()) != entry->raw) {
    const std::lock_guard lock(state->mutex);
    const auto it = state->entries.find(id);
    if (it != state->entries.end() && it->second == entry) state->drop(id);
    return std::nullopt;
  }
  if (entry->failure) std::rethrow_exception(entry->failure);
  if (!take) return entry->image;
  return std::move(entry->image);
}

}  // namespace sablepage
