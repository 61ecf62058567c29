/*
 * Reads values out of qpdf objects without making the caller check types first: a missing key or a
 * wrong type gives null, zero, an empty optional or empty data. Stream contents pass through a
 * sink that ends decoding by an exception once the caller's limit is reached, which bounds the
 * memory a small compressed stream can claim.
 */
#include "sablepage/text/miner/internal/font_objects.h"

#include <qpdf/Pipeline.hh>

#include <algorithm>

namespace sablepage::miner::fontobj {
namespace {

// Collects a stream's decoded bytes and stops the decoding once it has enough.
class LimitedSink final : public Pipeline {
 public:
  struct Full {};

  LimitedSink(QByteArray& out, std::size_t limit) : Pipeline("font data", nullptr), out_(out), limit_(limit) {}

  // With a limit of 10 and 8 bytes held, a block of 5 adds 2 and throws, so out_ stays within the
  // limit.
  void write(unsigned char const* data, size_t len) override {
    const std::size_t room = limit_ - static_cast<std::size_t>(out_.size());
    out_.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(std::min(room, len)));
    if (len >= room) throw Full{};
  }
  void finish() override {}

 private:
  QByteArray& out_;
  std::size_t limit_;
};

}  // namespace

QPDFObjectHandle get(QPDFObjectHandle dict, const std::string& key) {
  if (!dict.isDictionary() || !dict.hasKey(key)) return QPDFObjectHandle::newNull();
  return dict.getKey(key);
}

bool has(QPDFObjectHandle dict, const std::string& key) { return dict.isDictionary() && dict.hasKey(key); }

double num_value(QPDFObjectHandle obj) { return obj.isNumber() ? obj.getNumericValue() : 0.0; }

std::int64_t int_value(QPDFObjectHandle obj) { return obj.isInteger() ? obj.getIntValue() : 0; }

// qpdf keeps the leading slash in a name; it is cut here, so callers compare with "CIDFontType2".
std::optional<std::string> name_value(QPDFObjectHandle obj) {
  if (!obj.isName()) return std::nullopt;
  return obj.getName().substr(1);
}

std::optional<QByteArray> name_or_string(QPDFObjectHandle obj) {
  if (obj.isName()) return QByteArray::fromStdString(obj.getName().substr(1));
  if (obj.isString()) return QByteArray::fromStdString(obj.getStringValue());
  return std::nullopt;
}

QByteArray stream_data(QPDFObjectHandle obj, std::size_t limit) {
  QByteArray out;
  if (!obj.isStream() || limit == 0) return out;
  LimitedSink sink(out, limit);
  // Bytes decoded before an error or the limit are kept.
  try {
    bool filtered = false;
    obj.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
    if (!filtered && obj.getDict().hasKey("/Filter")) out.clear();  // still encoded: useless
  } catch (const LimitedSink::Full&) {
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace sablepage::miner::fontobj
