#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <optional>
#include <stdexcept>

// The wire format between a worker pool and its worker processes.
//
// Both directions carry frames on the worker's standard input and output. A frame is a
// 16-byte head, a CBOR record, then an optional raw payload:
//
//   "SVNW"            4 bytes, marks every frame so that stray output is caught at once
//   record length     4 bytes, big-endian, at most MAX_RECORD_BYTES
//   payload length    8 bytes, big-endian, at most MAX_PAYLOAD_BYTES
//
// The payload carries bulk bytes (a whole document) that would otherwise be copied into
// the record once per task; the parent writes it straight from its own buffer.
//
// Records:
//   worker -> pool, once after start:  {"hello": "sorvanix-worker", "protocol": 1}
//   pool -> worker, one per task:      {"id": n, "task": name, "args": value}  + payload
//                                      with "payload_key": bytes, the worker keeps the
//                                      payload under that key (only the last one);
//                                      with "payload_key" and "payload_kept": true, there
//                                      is no payload and the task gets the kept one
//   pool -> worker, between pools:     {"id": 0, "task": "sorvanix.workers.release"},
//                                      answered like a task (serve.h, RELEASE_TASK)
//   worker -> pool, any number:        {"id": n, "part": value}   (ahead of the result)
//   worker -> pool, one per task:      {"id": n, "ok": true, "result": value}
//                                      {"id": n, "ok": false, "error": message}
// A worker serves one task at a time, in order, and ends when its input ends. Nothing
// else may appear on its standard output; its log goes to standard error.
namespace sablepage::workers {

inline constexpr char FRAME_MAGIC[4] = {'S', 'V', 'N', 'W'};
inline constexpr int FRAME_HEAD_BYTES = 16;
inline constexpr qint64 MAX_RECORD_BYTES = qint64(1) << 30;
inline constexpr qint64 MAX_PAYLOAD_BYTES = qint64(1) << 34;
inline constexpr int PROTOCOL_VERSION = 1;
inline constexpr char HELLO_NAME[] = "sorvanix-worker";

// A frame that breaks the format: wrong marker, a length over its limit, a record that
// is not CBOR or not the record expected. The stream cannot be trusted after it.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading or writing the pipe itself failed (the other side is gone).
class PipeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Frame {
  QCborValue record;
  QByteArray payload;
};

struct FrameHead {
  qint64 record_bytes = 0;
  qint64 payload_bytes = 0;
};

// The head of a frame of `record_bytes` CBOR followed by `payload_bytes` of payload.
QByteArray encode_head(qint64 record_bytes, qint64 payload_bytes);
// Reads a head from FRAME_HEAD_BYTES bytes; throws ProtocolError.
FrameHead decode_head(const char* head);
// Head and record of a frame; the payload, if any, is written after them.
QByteArray encode_frame_start(const QCborValue& record, qint64 payload_bytes = 0);
// The record of a frame; throws ProtocolError for bytes that are not one whole CBOR item.
QCborValue decode_record(QByteArrayView bytes);

// Collects frames from a byte stream that arrives in arbitrary pieces. The head is
// checked as soon as it is complete, so garbage fails before any large buffer is kept.
class FrameReader {
 public:
  // Adds bytes; throws ProtocolError as soon as they cannot start a valid frame.
  void feed(const QByteArray& bytes);
  // The next complete frame, if one has arrived.
  std::optional<Frame> next();
  // True when bytes of an incomplete frame are waiting.
  bool has_partial() const { return !buffer_.isEmpty(); }

 private:
  QByteArray buffer_;
  std::optional<FrameHead> head_;
};

// Records of the protocol, and their checks (each throws ProtocolError).
QCborMap hello_record();
void check_hello(const QCborValue& record);

// Blocking I/O on a file descriptor, for the worker's side of the pipe.
// Reads exactly `size` bytes; false at end of input before the first byte. Throws
// ProtocolError when the input ends inside the block, PipeError on a read error.
bool read_exact(int fd, char* data, qint64 size);
// Writes all bytes; throws PipeError on a write error.
void write_all(int fd, const char* data, qint64 size);
// One whole frame from `fd`, or absent at end of input between frames.
std::optional<Frame> read_frame(int fd);
void write_frame(int fd, const QCborValue& record, const QByteArray& payload = {});
// Writes the frame of the part record {"id": id, "part": ...} whose part is given encoded
// (one CBOR item, not checked here): the same bytes as write_frame of that record.
void write_part_frame(int fd, const QCborValue& id, QByteArrayView part_cbor);

}  // namespace sablepage::workers
