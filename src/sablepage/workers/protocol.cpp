/*
 * Packs a CBOR record and an optional payload into one length-prefixed frame and takes such frames
 * apart again. There are two ways in: read_frame() blocks on a descriptor until a whole frame has
 * come, while FrameReader collects chunks of any size through feed() and gives out finished frames
 * through next(). Both go through decode_head() and decode_record(), so the same marker and size
 * checks apply either way. Malformed bytes raise ProtocolError and a failed system call raises
 * PipeError.
 */
#include "sablepage/workers/internal/protocol.h"

#include <QCborStreamReader>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sablepage::workers {

namespace {
// The most that a frame's head makes the reader set aside before the bytes arrive.
constexpr qint64 RESERVE_LIMIT = qint64(256) << 20;
}  // namespace

QByteArray encode_head(qint64 record_bytes, qint64 payload_bytes) {
  QByteArray head(FRAME_HEAD_BYTES, '\0');
  std::memcpy(head.data(), FRAME_MAGIC, 4);
  // Bytes 0 to 3 hold the marker, 4 to 7 the record length and 8 to 15 the payload length,
  // big-endian: 300 is stored as 00 00 01 2c. The casts would hide a negative or oversized length,
  // so callers check the limits first.
  qToBigEndian<quint32>(static_cast<quint32>(record_bytes), head.data() + 4);
  qToBigEndian<quint64>(static_cast<quint64>(payload_bytes), head.data() + 8);
  return head;
}

FrameHead decode_head(const char* head) {
  if (std::memcmp(head, FRAME_MAGIC, 4) != 0) throw ProtocolError("frame without the worker protocol's marker");
  FrameHead result;
  result.record_bytes = qFromBigEndian<quint32>(head + 4);
  // Compared while still unsigned: a claim beyond the signed range would turn negative in a qint64
  // and slip under the limit.
  const quint64 payload = qFromBigEndian<quint64>(head + 8);
  if (result.record_bytes > MAX_RECORD_BYTES) throw ProtocolError("frame record over the size limit");
  if (payload > quint64(MAX_PAYLOAD_BYTES)) throw ProtocolError("frame payload over the size limit");
  result.payload_bytes = static_cast<qint64>(payload);
  return result;
}

QByteArray encode_frame_start(const QCborValue& record, qint64 payload_bytes) {
  const QByteArray cbor = record.toCbor();
  if (cbor.size() > MAX_RECORD_BYTES) throw ProtocolError("record over the size limit");
  if (payload_bytes < 0 || payload_bytes > MAX_PAYLOAD_BYTES) throw ProtocolError("payload over the size limit");
  return encode_head(cbor.size(), payload_bytes) + cbor;
}

QCborValue decode_record(QByteArrayView bytes) {
  QCborStreamReader reader(bytes.data(), bytes.size());
  const QCborValue value = QCborValue::fromCbor(reader);
  if (const QCborError error = reader.lastError(); error != QCborError::NoError) {
    throw ProtocolError("unreadable frame record: " + error.toString().toStdString());
  }
  // The reader stops after one item, so leftover bytes show as an offset short of the end: for 01
  // 02 it decodes 1, stands at offset 1 of 2, and the record is refused.
  if (reader.currentOffset() != bytes.size()) throw ProtocolError("frame record with trailing bytes");
  return value;
}

void FrameReader::feed(const QByteArray& bytes) {
  buffer_.append(bytes);
  if (!head_ && buffer_.size() >= FRAME_HEAD_BYTES) {
    head_ = decode_head(buffer_.constData());
    // Room for the whole frame at once, within reason: the lengths are only claims.
    buffer_.reserve(std::min(FRAME_HEAD_BYTES + head_->record_bytes + head_->payload_bytes, RESERVE_LIMIT));
  }
  // Even an incomplete head must start like one.
  if (!head_ && std::memcmp(buffer_.constData(), FRAME_MAGIC, std::min<size_t>(4, buffer_.size())) != 0) {
    // Compares as many marker bytes as have arrived, up to four, so a stream of something else
    // fails at its first wrong byte instead of waiting for a full head. An empty buffer compares
    // nothing and passes.
    throw ProtocolError("frame without the worker protocol's marker");
  }
}

std::optional<Frame> FrameReader::next() {
  if (!head_) return std::nullopt;
  const qint64 total = FRAME_HEAD_BYTES + head_->record_bytes + head_->payload_bytes;
  if (buffer_.size() < total) return std::nullopt;
  Frame frame;
  // Decoded before anything is removed: the view points into buffer_ and is valid only while the
  // buffer stays unchanged.
  frame.record = decode_record(QByteArrayView(buffer_).sliced(FRAME_HEAD_BYTES, head_->record_bytes));
  frame.payload = buffer_.mid(FRAME_HEAD_BYTES + head_->record_bytes, head_->payload_bytes);
  buffer_.remove(0, total);
  head_.reset();
  // One chunk may carry several frames. Without this call head_ would stay empty, and a second
  // frame already complete in the buffer would not come out until more bytes were fed.
  if (!buffer_.isEmpty()) feed({});  // checks the head of what follows
  return frame;
}

QCborMap hello_record() {
  QCborMap hello;
  hello.insert(QStringLiteral("hello"), QString::fromLatin1(HELLO_NAME));
  hello.insert(QStringLiteral("protocol"), PROTOCOL_VERSION);
  return hello;
}

void check_hello(const QCborValue& record) {
  if (record[QStringLiteral("hello")].toString() != QLatin1String(HELLO_NAME)) {
    throw ProtocolError("the worker program did not introduce itself");
  }
  if (record[QStringLiteral("protocol")].toInteger(-1) != PROTOCOL_VERSION) {
    throw ProtocolError("the worker program speaks another protocol version");
  }
}

namespace {

qint64 read_some(int fd, char* data, qint64 size) {
  for (;;) {
#ifdef Q_OS_WIN
    // The count parameter here is an unsigned int, so one call asks for at most 1 GiB;
    // read_exact() loops for the rest.
    const qint64 n = _read(fd, data, static_cast<unsigned>(std::min<qint64>(size, 1 << 30)));
#else
    const qint64 n = ::read(fd, data, static_cast<size_t>(size));
#endif
    if (n >= 0 || errno != EINTR) return n;
  }
}

qint64 write_some(int fd, const char* data, qint64 size) {
  for (;;) {
#ifdef Q_OS_WIN
    const qint64 n = _write(fd, data, static_cast<unsigned>(std::min<qint64>(size, 1 << 30)));
#else
    const qint64 n = ::write(fd, data, static_cast<size_t>(size));
#endif
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

// Returns false only when the input ends before the first byte, which lets read_frame() tell a
// clean end between frames from a broken one. Ending after 5 of 16 bytes throws, and a size of 0
// returns true without reading.
bool read_exact(int fd, char* data, qint64 size) {
  qint64 done = 0;
  while (done < size) {
    const qint64 n = read_some(fd, data + done, size - done);
    if (n < 0) throw PipeError(std::string("reading the worker pipe failed: ") + std::strerror(errno));
    if (n == 0) {
      if (done == 0) return false;
      throw ProtocolError("the input ended inside a frame");
    }
    done += n;
  }
  return true;
}

void write_all(int fd, const char* data, qint64 size) {
  qint64 done = 0;
  while (done < size) {
    const qint64 n = write_some(fd, data + done, size - done);
    // Zero counts as failure too, since a write that makes no progress would keep this loop going
    // forever.
    if (n <= 0) throw PipeError(std::string("writing the worker pipe failed: ") + std::strerror(errno));
    done += n;
  }
}

std::optional<Frame> read_frame(int fd) {
  char head_bytes[FRAME_HEAD_BYTES];
  if (!read_exact(fd, head_bytes, FRAME_HEAD_BYTES)) return std::nullopt;
  const FrameHead head = decode_head(head_bytes);
  QByteArray record(head.record_bytes, Qt::Uninitialized);
  // The head has already been consumed, so an end of input here, even before the record's first
  // byte, is a cut frame and not a clean end.
  if (head.record_bytes > 0 && !read_exact(fd, record.data(), head.record_bytes)) {
    throw ProtocolError("the input ended inside a frame");
  }
  Frame frame;
  frame.record = decode_record(record);
  if (head.payload_bytes > 0) {
    frame.payload = QByteArray(head.payload_bytes, Qt::Uninitialized);
    if (!read_exact(fd, frame.payload.data(), head.payload_bytes)) throw ProtocolError("the input ended inside a frame");
  }
  return frame;
}

// Head and record go out together, then the payload straight from its own buffer, which saves
// joining a large payload to them. A frame can therefore take several writes, so two threads must
// not write frames to the same descriptor at once.
void write_frame(int fd, const QCborValue& record, const QByteArray& payload) {
  const QByteArray start = encode_frame_start(record, payload.size());
  write_all(fd, start.constData(), start.size());
  if (!payload.isEmpty()) write_all(fd, payload.constData(), payload.size());
}

// Sends the record {id, part} without decoding the part. The bytes must be exactly one CBOR item,
// because they become the second value of a map whose entry count is already written.
void write_part_frame(int fd, const QCborValue& id, QByteArrayView part_cbor) {
  // The map's head and its first entry as Qt writes them, then the part's own bytes.
  QByteArray start(FRAME_HEAD_BYTES, Qt::Uninitialized);
  start += char(0xa2);  // a map of two entries
  start += QCborValue(QStringLiteral("id")).toCbor();
  start += id.toCbor();
  start += QCborValue(QStringLiteral("part")).toCbor();
  // With id 5 the map byte, "id", 5 and "part" take 1 + 3 + 1 + 5 = 10 bytes, so a part of 1000
  // bytes makes a record of 1010. The check precedes the first write, so a refused part leaves no
  // half frame in the pipe.
  const qint64 record_bytes = start.size() - FRAME_HEAD_BYTES + part_cbor.size();
  if (record_bytes > MAX_RECORD_BYTES) throw ProtocolError("record over the size limit");
  const QByteArray head = encode_head(record_bytes, 0);
  std::memcpy(start.data(), head.constData(), FRAME_HEAD_BYTES);
  write_all(fd, start.constData(), start.size());
  write_all(fd, part_cbor.data(), part_cbor.size());
}

}  // namespace sablepage::workers
