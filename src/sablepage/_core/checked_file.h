#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <qpdf/InputSource.hh>

// Reading a file that must hold exactly the bytes another process has in memory.
//
// A worker process parses a document that its caller has read already. Rather than
// receiving the whole document, it reads the file again, in blocks, and checks every block
// against the digest the caller computed from its own bytes: a block that the file no
// longer holds as the caller read it (the file was replaced, truncated, grown or written
// to since) is never handed on. From the first such block on, the file reads as empty and
// changed() answers true, so that whatever was parsed after it is known to be unsound and
// can be thrown away; what was read before it was exactly the caller's bytes.
namespace sablepage {

// The digests of a set of bytes, one per block of `block_bytes` (the last block may be
// shorter): what CheckedFile compares a file against.
struct BlockDigests {
  qint64 size = 0;
  int block_bytes = 0;
  QByteArray digests;  // DIGEST_BYTES per block, in block order

  static constexpr int DEFAULT_BLOCK_BYTES = 4096;
  static constexpr int DIGEST_BYTES = 32;

  // The digests of `bytes`, in blocks of `block_bytes`.
  static BlockDigests of(const QByteArray& bytes, int block_bytes = DEFAULT_BLOCK_BYTES);

  // As CBOR, and back; from_cbor answers absent for anything that is not a whole, consistent
  // record (a digest for each block, a block size in bounds).
  QCborValue to_cbor() const;
  static std::optional<BlockDigests> from_cbor(const QCborValue& value);

  friend bool operator==(const BlockDigests&, const BlockDigests&) = default;
};

// A file read in checked blocks, shared by the input sources over it; thread-safe. It keeps
// a few of the blocks it has read (MAX_KEPT_BYTES), not the file.
class CheckedFile : public std::enable_shared_from_this<CheckedFile> {
 public:
  // Opens `path` for reading: a regular file of `expected.size` bytes. A file that cannot
  // be opened, is not a regular file or has another size is changed() from the start.
  static std::shared_ptr<CheckedFile> open(const QString& path, BlockDigests expected);
  ~CheckedFile();

  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  qint64 size() const { return expected_.size; }
  // True once any block read differed from the expected bytes, or could not be read.
  bool changed() const;

  // Copies up to `length` bytes from `offset` into `buffer` and returns how many: fewer only
  // at the end of the file, none past it or once the file is found changed.
  size_t read_at(qint64 offset, char* buffer, size_t length);

  // A qpdf input source over the file, with its own position, under the given name (what
  // qpdf's messages call it). It reads as qpdf reads bytes in memory, so that a parse over
  // it goes exactly as one over the expected bytes, as far as they are unchanged.
  std::shared_ptr<InputSource> input_source(const std::string& name);

  // Bytes of blocks kept in memory at most (256 blocks of the default size; at least one
  // block of any size a record may name).
  static constexpr qint64 MAX_KEPT_BYTES = 256 * BlockDigests::DEFAULT_BLOCK_BYTES;

 private:
  struct Handle;
  explicit CheckedFile(BlockDigests expected);
  // The block's bytes, read and checked; null once the file is found changed.
  const QByteArray* block(qint64 index);  // under mutex_

  const BlockDigests expected_;
  std::unique_ptr<Handle> handle_;  // null: the file could not be opened as expected
  mutable std::mutex mutex_;
  bool changed_ = false;  // guarded by mutex_, like the blocks
  std::list<std::pair<qint64, QByteArray>> kept_;  // most recently used first
  std::unordered_map<qint64, std::list<std::pair<qint64, QByteArray>>::iterator> by_index_;
};

}  // namespace sablepage
