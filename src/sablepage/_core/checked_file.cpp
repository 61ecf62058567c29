/*
 * Compares a file with precomputed block digests as it is read, and serves it as a qpdf input
 * source. BlockDigests::of() hashes bytes in memory, and the CBOR pair carries the record.
 * CheckedFile::open() ties a record to a file handle, and input_source() wraps that CheckedFile in
 * a source with a position of its own. A read goes from the source through read_at(), which takes
 * the mutex, to block(), which loads, verifies and caches one block at a time. A failed open or
 * check sets changed_, which nothing resets.
 */
#include "sablepage/_core/checked_file.h"

#include <QCborMap>
#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <QFileInfo>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sablepage {

namespace {

// Must yield exactly DIGEST_BYTES (32) per block, since block() finds and compares digests by that
// constant.
constexpr QCryptographicHash::Algorithm DIGEST = QCryptographicHash::Blake2b_256;
// Block sizes a record may name: a power of two from 512 bytes to 16 MiB.
constexpr int MIN_BLOCK_BYTES = 512;
constexpr int MAX_BLOCK_BYTES = 1 << 24;

// Rounds up without first adding to size, which could overflow: 10000 bytes in blocks of 4096 give
// 2 + 1 = 3, and 0 bytes give 0.
qint64 block_count(qint64 size, int block_bytes) { return size / block_bytes + (size % block_bytes != 0); }

QByteArray digest(const char* data, qint64 size) {
  return QCryptographicHash::hash(QByteArrayView(data, size), DIGEST);
}

}  // namespace

// --- BlockDigests -------------------------------------------------------------------------

BlockDigests BlockDigests::of(const QByteArray& bytes, int block_bytes) {
  BlockDigests out{bytes.size(), block_bytes, {}};
  const qint64 blocks = block_count(bytes.size(), block_bytes);
  out.digests.reserve(blocks * DIGEST_BYTES);
  for (qint64 b = 0; b < blocks; ++b) {
    const qint64 at = b * block_bytes;
    // The last block is hashed at its real length, without padding: 10000 - 8192 = 1808 bytes.
    // block() cuts it the same way.
    out.digests += digest(bytes.constData() + at, std::min<qint64>(block_bytes, bytes.size() - at));
  }
  return out;
}

QCborValue BlockDigests::to_cbor() const {
  QCborMap map;
  map.insert(QStringLiteral("size"), size);
  map.insert(QStringLiteral("block"), block_bytes);
  map.insert(QStringLiteral("digests"), digests);
  return map;
}

std::optional<BlockDigests> BlockDigests::from_cbor(const QCborValue& value) {
  const QCborValue size = value[QStringLiteral("size")];
  const QCborValue block = value[QStringLiteral("block")];
  const QCborValue digests = value[QStringLiteral("digests")];
  // A missing key reads as undefined and so fails these type tests too.
  if (!size.isInteger() || !block.isInteger() || !digests.isByteArray()) return std::nullopt;
  const qint64 block_bytes = block.toInteger();
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143
  // leaves 4096.
  if (size.toInteger() < 0 || block_bytes < MIN_BLOCK_BYTES || block_bytes > MAX_BLOCK_BYTES ||
      (block_bytes & (block_bytes - 1)) != 0) {
    return std::nullopt;
  }
  BlockDigests out{size.toInteger(), static_cast<int>(block_bytes), digests.toByteArray()};
  // The remainder is tested first because the division would hide a partial digest: 100 bytes
  // divide to 3, just as 96 do.
  if (out.digests.size() % DIGEST_BYTES != 0 || out.digests.size() / DIGEST_BYTES != block_count(out.size, out.block_bytes)) {
    return std::nullopt;
  }
  return out;
}

// --- CheckedFile --------------------------------------------------------------------------

#ifdef Q_OS_WIN
struct CheckedFile::Handle {
  QFile file;

  static std::unique_ptr<Handle> open(const QString& path, qint64 size) {
    auto handle = std::make_unique<Handle>();
    handle->file.setFileName(path);
    if (!QFileInfo(path).isFile() || !handle->file.open(QIODevice::ReadOnly) || handle->file.size() != size) {
      return nullptr;
    }
    return handle;
  }
  // Reads `size` bytes at `offset`; false when the file gives fewer or fails.
  bool read(qint64 offset, char* data, qint64 size) { return file.seek(offset) && file.read(data, size) == size; }
};
#else
struct CheckedFile::Handle {
  int fd = -1;

  // Also closes the descriptor when open() rejects the file after ::open succeeded.
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
  static std::unique_ptr<Handle> open(const QString& path, qint64 size) {
    auto handle = std::make_unique<Handle>();
    // Not blocking: a FIFO put in the file's place must not hold the reader up.
    handle->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    // Type and size come from the open descriptor, not the path, so they describe the very file
    // that later reads use.
    if (handle->fd < 0 || ::fstat(handle->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != size) {
      return nullptr;
    }
    return handle;
  }
  // Reads `size` bytes at `offset`; false when the file gives fewer or fails.
  bool read(qint64 offset, char* data, qint64 size) const {
    // pread may deliver less than asked, so the rest is requested again; a result of 0 means the
    // file ended early.
    while (size > 0) {
      const ssize_t n = ::pread(fd, data, static_cast<size_t>(size), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      offset += n;
      size -= n;
    }
    return true;
  }
};
#endif

CheckedFile::CheckedFile(BlockDigests expected) : expected_(std::move(expected)) {}

CheckedFile::~CheckedFile() = default;

std::shared_ptr<CheckedFile> CheckedFile::open(const QString& path, BlockDigests expected) {
  // The constructor is private, which rules out make_shared; input_source() needs the object to be
  // owned by a shared_ptr.
  std::shared_ptr<CheckedFile> file(new CheckedFile(std::move(expected)));
  file->handle_ = Handle::open(path, file->expected_.size);
  file->changed_ = !file->handle_;
  return file;
}

bool CheckedFile::changed() const {
  const std::lock_guard lock(mutex_);
  return changed_;
}

// The pointer leads into kept_ and holds only until the next call, which may evict or clear
// entries.
const QByteArray* CheckedFile::block(qint64 index) {
  // This test also keeps a null handle_ from being used, as open() sets changed_ in that case.
  if (changed_) return nullptr;
  // Most reads are in the block read last.
  if (!kept_.empty() && kept_.front().first == index) return &kept_.front().second;
  if (const auto it = by_index_.find(index); it != by_index_.end()) {
    // Splicing relinks the node without copying it, so the iterator stored in by_index_ stays
    // valid.
    kept_.splice(kept_.begin(), kept_, it->second);
    return &it->second->second;
  }
  const qint64 at = index * expected_.block_bytes;
  const qint64 length = std::min<qint64>(expected_.block_bytes, expected_.size - at);
  QByteArray bytes(length, Qt::Uninitialized);
  const char* expected = expected_.digests.constData() + index * BlockDigests::DIGEST_BYTES;
  // A short read fails here before the partly uninitialised buffer is hashed.
  if (!handle_->read(at, bytes.data(), length) ||
      std::memcmp(digest(bytes.constData(), length).constData(), expected, BlockDigests::DIGEST_BYTES) != 0) {
    changed_ = true;
    kept_.clear();
    by_index_.clear();
    return nullptr;
  }
  // At 4096 bytes a block the limit is 256; at 16 MiB the division gives 0 and max() raises it to
  // 1. The map entry goes first because its key is read from the node being popped.
  if (std::ssize(kept_) >= std::max<qint64>(1, MAX_KEPT_BYTES / expected_.block_bytes)) {
    by_index_.erase(kept_.back().first);
    kept_.pop_back();
  }
  kept_.emplace_front(index, std::move(bytes));
  by_index_[index] = kept_.begin();
  return &kept_.front().second;
}

size_t CheckedFile::read_at(qint64 offset, char* buffer, size_t length) {
  const std::lock_guard lock(mutex_);
  size_t done = 0;
  while (done < length && offset < expected_.size) {
    const qint64 index = offset / expected_.block_bytes;
    const QByteArray* bytes = block(index);
    if (!bytes) return 0;  // nothing of a read that meets a changed block is handed on
    const qint64 within = offset - index * expected_.block_bytes;
    // Stops at the block's end. With 10000 bytes in blocks of 4096, reading 4000 at 5000 takes
    // 3192 from block 1, then 808 from block 2.
    const size_t n = std::min<size_t>(length - done, static_cast<size_t>(bytes->size() - within));
    std::memcpy(buffer + done, bytes->constData() + within, n);
    done += n;
    offset += static_cast<qint64>(n);
  }
  return done;
}

// --- the input source ---------------------------------------------------------------------

namespace {

// The file as qpdf's own source over a buffer in memory reads it: the same positions, the
// same answers at its ends and the same failures, so that a parse over it goes exactly as
// one over the bytes.
class CheckedFileSource : public InputSource {
 public:
  CheckedFileSource(std::shared_ptr<CheckedFile> file, std::string name)
      : file_(std::move(file)), name_(std::move(name)) {}

  // Returns where the line ends and leaves the position after the whole run of end-of-line
  // characters: over "ab\r\n\ncd" from 0 it returns 2 and stops at 5.
  qpdf_offset_t findAndSkipNextEOL() override {
    check_offset();
    const qpdf_offset_t end = file_->size();
    if (offset_ >= end) {
      last_offset = end;
      offset_ = end;
      return end;
    }
    // Up to the first end-of-line character, then past every one that follows it.
    char chunk[SCAN_BYTES];
    // Kept across chunks, so that a run of end-of-line characters split by a chunk border is still
    // skipped whole.
    bool found = false;
    qpdf_offset_t result = end;
    while (offset_ < end) {
      const size_t n = file_->read_at(offset_, chunk, sizeof chunk);
      if (n == 0) {
        offset_ = end;
        return end;  // the file changed under the read: it reads as if it ended here
      }
      size_t i = 0;
      if (!found) {
        while (i < n && chunk[i] != '\r' && chunk[i] != '\n') ++i;
        if (i == n) {
          offset_ += static_cast<qpdf_offset_t>(n);
          continue;
        }
        found = true;
        result = offset_ + static_cast<qpdf_offset_t>(i);
        ++i;
      }
      while (i < n && (chunk[i] == '\r' || chunk[i] == '\n')) ++i;
      offset_ += static_cast<qpdf_offset_t>(i);
      // A character other than CR or LF ended the run; with i == n the run may go on in the next
      // chunk.
      if (i < n) break;
    }
    return found ? result : end;
  }

  const std::string& getName() const override { return name_; }

  qpdf_offset_t tell() override { return offset_; }

  void seek(qpdf_offset_t offset, int whence) override {
    switch (whence) {
      case SEEK_SET:
        offset_ = offset;
        break;
      case SEEK_END:
        offset_ = added(file_->size(), offset);
        break;
      case SEEK_CUR:
        offset_ = added(offset_, offset);
        break;
      default:
        throw std::logic_error("invalid whence in a seek of a checked file");
    }
    // offset_ is already negative when this throws, and check_offset() then refuses reads until a
    // valid seek or rewind. A position past the end is allowed and reads as the end.
    if (offset_ < 0) throw std::runtime_error(name_ + ": seek before beginning of buffer");
  }

  void rewind() override { offset_ = 0; }

  size_t read(char* buffer, size_t length) override {
    check_offset();
    const qpdf_offset_t end = file_->size();
    if (offset_ >= end) {
      last_offset = end;
      return 0;
    }
    // Records where this read began, before offset_ moves on.
    last_offset = offset_;
    const size_t wanted = std::min(static_cast<size_t>(end - offset_), length);
    const size_t n = file_->read_at(offset_, buffer, wanted);
    offset_ += static_cast<qpdf_offset_t>(n);
    return n;
  }

  // Only steps back; the character passed in is ignored, since the file still holds it.
  void unreadCh(char) override {
    if (offset_ > 0) --offset_;
  }

 private:
  static constexpr size_t SCAN_BYTES = 512;

  void check_offset() const {
    if (offset_ < 0) throw std::logic_error("a checked file read before its start");
  }
  static qpdf_offset_t added(qpdf_offset_t a, qpdf_offset_t b) {
    // Tested before adding, because signed overflow is undefined: with b = 5, any a above max - 5
    // throws.
    if ((b > 0 && a > std::numeric_limits<qpdf_offset_t>::max() - b) ||
        (b < 0 && a < std::numeric_limits<qpdf_offset_t>::min() - b)) {
      throw std::range_error("integer out of range adding an offset");
    }
    return a + b;
  }

  // Shared ownership keeps the file open as long as a source uses it.
  const std::shared_ptr<CheckedFile> file_;
  const std::string name_;
  qpdf_offset_t offset_ = 0;
};

}  // namespace

std::shared_ptr<InputSource> CheckedFile::input_source(const std::string& name) {
  return std::make_shared<CheckedFileSource>(shared_from_this(), name);
}

}  // namespace sablepage
