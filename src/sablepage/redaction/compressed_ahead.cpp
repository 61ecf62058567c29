#include "sablepage/redaction/internal/compressed_ahead.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <set>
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
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isArray()) {
      for (QPDFObjectHandle item : contents.aitems()) add(item);
    } else {
      add(contents);
    }
  }
  return streams;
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

CompressedAhead::CompressedAhead(QPDF& pdf, int threads) {
  std::vector<Stream> candidates;
  for (QPDFObjectHandle stream : page_content_streams(pdf)) {
    if (!compressed_by_writer(stream)) continue;
    try {
      QPDFObjectHandle dict = stream.getDict();
      candidates.push_back({stream, dict.hasKey("/Length") ? dict.getKey("/Length") : QPDFObjectHandle(),
                            stream.getRawStreamData(), nullptr});
    } catch (const std::exception&) {
      // The writer reads it itself, and reports what fails there.
    }
  }
  // The threads see only the copies of the data, each its own entry; they are joined before
  // any entry is read here.
  run_beside(candidates.size(), threads, [&candidates](std::size_t i) {
    try {
      candidates[i].compressed = flate_compressed(*candidates[i].data);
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
  bool as_expected = true;
  std::string read;
  for (const WrittenDictionary& place : dictionaries) {
    read.resize(place.taken.size());
    if (::pread(fd, read.data(), read.size(), place.offset) != static_cast<ssize_t>(read.size()) ||
        read != place.taken) {
      as_expected = false;
      break;
    }
  }
  for (std::size_t i = 0; as_expected && i < dictionaries.size(); ++i) {
    const WrittenDictionary& place = dictionaries[i];
    as_expected = ::pwrite(fd, place.compressed.data(), place.compressed.size(), place.offset) ==
                  static_cast<ssize_t>(place.compressed.size());
  }
  ::close(fd);
  return as_expected;
}

}  // namespace sablepage
