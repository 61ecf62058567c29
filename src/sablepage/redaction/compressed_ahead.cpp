#include "sablepage/redaction/internal/compressed_ahead.h"

#include "sablepage/content/instructions.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace sablepage {
namespace {

// Whether the writer writes `stream` compressed by itself, with a dictionary it makes the
// same whatever else the document holds: no filter, nothing in the dictionary but a direct
// /Length, nothing that changes its data on writing.
bool compressed_by_writer(QPDFObjectHandle stream) {
  if (!stream.isStream() || !stream.getFilterOnWrite() || stream.isDataModified()) return false;
  QPDFObjectHandle dict = stream.getDict();
  for (const std::string& key : dict.getKeys()) {
    if (key != "/Length") return false;
  }
  return !dict.hasKey("/Length") || (!dict.getKey("/Length").isIndirect() && dict.getKey("/Length").isInteger());
}

// The content streams of every page, each once, in page order.
std::vector<QPDFObjectHandle> page_content_streams(QPDF& pdf) {
  std::vector<QPDFObjectHandle> streams;
  std::set<QPDFObjGen> seen;
  auto add = [&](QPDFObjectHandle stream) {
    if (stream.isStream() && stream.isIndirect() && seen.insert(stream.getObjGen()).second) streams.push_back(stream);
  };
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    for (QPDFObjectHandle stream : content_streams_of(page)) add(stream);
  }
  return streams;
}

// The content streams of every page that the writer would compress by itself, each once,
// in page order.
std::vector<QPDFObjectHandle> writer_compressed_content(QPDF& pdf) {
  std::vector<QPDFObjectHandle> streams = page_content_streams(pdf);
  std::erase_if(streams, [](QPDFObjectHandle stream) { return !compressed_by_writer(stream); });
  return streams;
}

// Tells whether the bytes written to it are `expected`, without keeping them.
class SameBytes : public Pipeline {
 public:
  explicit SameBytes(const Buffer& expected) : Pipeline("same bytes", nullptr), expected_(expected) {}
  void write(unsigned char const* data, size_t len) override {
    if (!same_) return;
    if (len > expected_.getSize() - at_ || std::memcmp(expected_.getBuffer() + at_, data, len) != 0) {
      same_ = false;
      return;
    }
    at_ += len;
  }
  void finish() override {}
  bool same() const { return same_ && at_ == expected_.getSize(); }

 private:
  const Buffer& expected_;
  std::size_t at_ = 0;
  bool same_ = true;
};

// Counts the bytes written to it, or copies them into `into` (of that many bytes).
class CopiedBytes : public Pipeline {
 public:
  explicit CopiedBytes(Buffer* into = nullptr) : Pipeline("copied bytes", nullptr), into_(into) {}
  void write(unsigned char const* data, size_t len) override {
    if (into_) {
      if (len > into_->getSize() - size_) throw std::length_error("stream data longer than counted");
      std::memcpy(into_->getBuffer() + size_, data, len);
    }
    size_ += len;
  }
  void finish() override {}
  std::size_t size() const { return size_; }

 private:
  Buffer* into_;
  std::size_t size_ = 0;
};

// `stream`'s data as getRawStreamData reads it, copied once where its /Length tells its
// size: counted first, then written straight into a buffer of that size. Where the count is
// not the /Length (data that cannot be read whole), getRawStreamData reads it, and fails as
// it does.
std::shared_ptr<Buffer> raw_data_copy(QPDFObjectHandle stream) {
  QPDFObjectHandle length = stream.getDict().getKey("/Length");
  if (!length.isInteger()) return stream.getRawStreamData();
  CopiedBytes counted;
  stream.pipeStreamData(&counted, 0, qpdf_dl_none, true);
  if (length.getIntValue() < 0 || counted.size() != static_cast<unsigned long long>(length.getIntValue())) {
    return stream.getRawStreamData();
  }
  auto data = std::make_shared<Buffer>(counted.size());
  CopiedBytes copied(data.get());
  stream.pipeStreamData(&copied, 0, qpdf_dl_none, true);
  if (copied.size() != counted.size()) return stream.getRawStreamData();
  return data;
}

// Whether `compressed` inflates to `expected`.
bool inflates_to(const Buffer& compressed, const Buffer& expected) {
  SameBytes same(expected);
  try {
    Pl_Flate inflate("check compressed", &same, Pl_Flate::a_inflate);
    inflate.write(compressed.getBuffer(), compressed.getSize());
    inflate.finish();
    return same.same();
  } catch (const std::exception&) {
    return false;
  }
}

// Runs `task(i)` for every i below `count` on up to `threads` threads, this one among them,
// and returns once all have ended. Where no thread can be had, this one does the rest.
template <typename Task>
void run_beside(std::size_t count, int threads, const Task& task) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) task(i);
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// The dictionary the writer writes for a compressed stream of `length` bytes that it took as
// it was (filter first) and that it compressed itself (length first).
std::string taken_dictionary(std::size_t length) {
  return "<< /Filter /FlateDecode /Length " + std::to_string(length) + " >>";
}
std::string compressed_dictionary(std::size_t length) {
  return "<< /Length " + std::to_string(length) + " /Filter /FlateDecode >>";
}

}  // namespace

std::shared_ptr<Buffer> flate_compressed(const Buffer& data) {
  Pl_Buffer out("compressed ahead");
  Pl_Flate flate("compress stream", &out, Pl_Flate::a_deflate);
  flate.write(data.getBuffer(), data.getSize());
  flate.finish();
  return out.getBufferSharedPointer();
}

ContentCompressing::ContentCompressing(int threads) : threads_at_end_(threads) { start_threads(std::min(threads, 1)); }

void ContentCompressing::start_threads(int count) {
  for (int t = 0; t < count; ++t) {
    try {
      threads_.emplace_back([this] { compress_queued(); });
    } catch (const std::system_error&) {
      break;  // finish() does the rest on the document's thread
    }
  }
}

ContentCompressing::~ContentCompressing() {
  // Nothing is left to take what is not compressed yet: the threads stop at their entry.
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ContentCompressing::add_stream(QPDFObjectHandle stream) {
  if (!stream.isStream() || !stream.isIndirect() || by_id_.contains(stream.getObjGen())) return;
  if (!compressed_by_writer(stream)) return;
  std::shared_ptr<Buffer> data;
  try {
    data = raw_data_copy(stream);
  } catch (const std::exception&) {
    return;  // the writer reads it itself, and reports what fails there
  }
  {
    const std::lock_guard lock(mutex_);
    copies_.push_back({std::move(data), nullptr});
  }
  by_id_.emplace(stream.getObjGen(), copies_.size() - 1);
  queued_.notify_one();
}

void ContentCompressing::add_page(QPDFObjectHandle page) {
  for (QPDFObjectHandle stream : content_streams_of(page)) add_stream(stream);
}

void ContentCompressing::add_pages(QPDF& pdf) {
  for (QPDFObjectHandle page : pdf.getAllPages()) add_page(page);
}

void ContentCompressing::compress_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || ending_ || next_ < copies_.size(); });
    if (stopping_ || next_ >= copies_.size()) return;
    // The entry is this thread's alone from here: the document's thread only appends
    // entries, and reads none before the threads are joined.
    Copy& copy = copies_[next_++];
    lock.unlock();
    try {
      copy.compressed = flate_compressed(*copy.data);
    } catch (const std::exception&) {
      // Left for the writer.
    }
    // What was compressed tells what it was compressed from: the copy goes, so that a long
    // document's content is not held twice while its later pages are edited.
    copy.data.reset();
    lock.lock();
  }
}

void ContentCompressing::finish() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  queued_.notify_all();
  // What is left is compressed side by side now that the edits are over.
  std::size_t left = 0;
  {
    const std::lock_guard lock(mutex_);
    left = copies_.size() - next_;
  }
  const int more = std::max(threads_at_end_ - static_cast<int>(threads_.size()), 0);
  start_threads(static_cast<int>(std::min<std::size_t>(left, static_cast<std::size_t>(more))));
  compress_queued();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

const ContentCompressing::Copy* ContentCompressing::copy_of(QPDFObjGen id) const {
  const auto found = by_id_.find(id);
  return found != by_id_.end() ? &copies_[found->second] : nullptr;
}

CompressedAhead::CompressedAhead(QPDF& pdf, int threads, ContentCompressing* earlier) {
  std::vector<Stream> candidates;
  // For each candidate, what was compressed of it earlier; null where nothing was.
  std::vector<const ContentCompressing::Copy*> copied;
  for (QPDFObjectHandle stream : writer_compressed_content(pdf)) {
    try {
      QPDFObjectHandle dict = stream.getDict();
      QPDFObjectHandle length = dict.hasKey("/Length") ? dict.getKey("/Length") : QPDFObjectHandle();
      candidates.push_back({stream, length, raw_data_copy(stream), nullptr});
      copied.push_back(earlier ? earlier->copy_of(stream.getObjGen()) : nullptr);
    } catch (const std::exception&) {
      // The writer reads it itself, and reports what fails there.
    }
  }
  if (earlier) earlier->finish();
  // What was compressed earlier is taken where it inflates to the stream's data now, byte for
  // byte; the rest is compressed here. The threads see only the copies of the data and what
  // was compressed of them, each its own entry, and are joined before any entry is read here;
  // the earlier compressing's threads are joined already.
  run_beside(candidates.size(), threads, [&candidates, &copied](std::size_t i) {
    try {
      const ContentCompressing::Copy* copy = copied[i];
      if (copy && copy->compressed && inflates_to(*copy->compressed, *candidates[i].data)) {
        candidates[i].compressed = copy->compressed;
      } else {
        candidates[i].compressed = flate_compressed(*candidates[i].data);
      }
    } catch (const std::exception&) {
      // Left for the writer.
    }
  });
  for (Stream& candidate : candidates) {
    if (!candidate.compressed) continue;
    streams_.push_back(std::move(candidate));
    Stream& taken = streams_.back();
    try {
      taken.stream.replaceStreamData(taken.compressed, QPDFObjectHandle::newName("/FlateDecode"),
                                     QPDFObjectHandle::newNull());
      taken.stream.setFilterOnWrite(false);
    } catch (...) {
      restore();
      throw;
    }
  }
}

CompressedAhead::~CompressedAhead() { restore(); }

void CompressedAhead::restore() {
  for (Stream& taken : streams_) {
    try {
      taken.stream.replaceStreamData(taken.data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      taken.stream.setFilterOnWrite(true);
      QPDFObjectHandle dict = taken.stream.getDict();
      if (taken.length.isInitialized()) {
        dict.replaceKey("/Length", taken.length);
      } else if (dict.hasKey("/Length")) {
        dict.removeKey("/Length");
      }
    } catch (...) {
      // Putting data back fails only on a document that is already unusable.
    }
  }
  streams_.clear();
}

std::optional<std::vector<CompressedAhead::WrittenDictionary>> CompressedAhead::written_by(QPDFWriter& writer) const {
  std::vector<WrittenDictionary> dictionaries;
  const std::map<QPDFObjGen, QPDFXRefEntry> written = writer.getWrittenXRefTable();
  for (const Stream& taken : streams_) {
    const QPDFObjGen og = writer.getRenumberedObjGen(taken.stream.getObjGen());
    const auto entry = written.find(og);
    if (og.getObj() == 0 || entry == written.end()) continue;  // not written: nothing reaches it
    if (entry->second.getType() != 1) return std::nullopt;
    const std::string header = std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n";
    const std::size_t length = taken.compressed->getSize();
    dictionaries.push_back({entry->second.getOffset(), header + taken_dictionary(length) + "\nstream\n",
                            header + compressed_dictionary(length) + "\nstream\n"});
  }
  return dictionaries;
}

bool CompressedAhead::put_back_dictionaries(const std::vector<WrittenDictionary>& dictionaries,
                                            const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // The dictionaries are read and written a stretch of the file at a time, several in one
  // call: one stretch holds the dictionaries from `first` on that end within WINDOW_BYTES of
  // its start (at least one).
  std::vector<const WrittenDictionary*> places;
  places.reserve(dictionaries.size());
  for (const WrittenDictionary& place : dictionaries) places.push_back(&place);
  std::sort(places.begin(), places.end(), [](const auto* a, const auto* b) { return a->offset < b->offset; });
  struct Stretch {
    std::size_t first, end;  // in places
    qpdf_offset_t from, to;  // in the file
  };
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i < places.size();) {
    Stretch stretch{i, i, places[i]->offset, places[i]->offset};
    for (; stretch.end < places.size(); ++stretch.end) {
      const WrittenDictionary& place = *places[stretch.end];
      const qpdf_offset_t to = place.offset + static_cast<qpdf_offset_t>(place.taken.size());
      if (stretch.end > i && to - stretch.from > WINDOW_BYTES) break;
      stretch.to = std::max(stretch.to, to);
    }
    stretches.push_back(stretch);
    i = stretch.end;
  }
  std::string bytes;
  const auto read_stretch = [&](const Stretch& stretch) {
    bytes.resize(static_cast<std::size_t>(stretch.to - stretch.from));
    return ::pread(fd, bytes.data(), bytes.size(), stretch.from) == static_cast<ssize_t>(bytes.size());
  };
  const auto at = [&](const Stretch& stretch, const WrittenDictionary& place) {
    return static_cast<std::size_t>(place.offset - stretch.from);
  };
  bool as_expected = true;
  for (const Stretch& stretch : stretches) {
    as_expected = read_stretch(stretch);
    for (std::size_t k = stretch.first; as_expected && k < stretch.end; ++k) {
      const WrittenDictionary& place = *places[k];
      as_expected = bytes.compare(at(stretch, place), place.taken.size(), place.taken) == 0;
    }
    if (!as_expected) break;
  }
  for (std::size_t s = 0; as_expected && s < stretches.size(); ++s) {
    const Stretch& stretch = stretches[s];
    if (stretches.size() > 1 && !read_stretch(stretch)) {
      as_expected = false;
      break;
    }
    for (std::size_t k = stretch.first; k < stretch.end; ++k) {
      const WrittenDictionary& place = *places[k];
      bytes.replace(at(stretch, place), place.compressed.size(), place.compressed);
    }
    as_expected = ::pwrite(fd, bytes.data(), bytes.size(), stretch.from) == static_cast<ssize_t>(bytes.size());
  }
  ::close(fd);
  return as_expected;
}

}  // namespace sablepage
