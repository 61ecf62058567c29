#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// CMaps: how a composite font's shown bytes split into CIDs, and how CIDs (or a simple
// font's codes) map to Unicode text.
namespace sablepage::miner {

// One code-space range of a CMap: codes of `length` bytes whose i-th byte lies in
// low[i]..high[i].
struct CodeSpaceRange {
  int length = 1;
  std::array<std::uint8_t, 4> low{}, high{};
  friend bool operator==(const CodeSpaceRange&, const CodeSpaceRange&) = default;
};

// One character code of a shown string: its bytes are [offset, offset + length) of the
// string, and `cid` the CID (or a simple font's code) they give; UNREAD for bytes that the
// font reads as no code at all (they show no glyph).
struct ShownCode {
  static constexpr int UNREAD = -1;
  qsizetype offset = 0;
  qsizetype length = 0;
  int cid = 0;
  bool is_read() const { return cid != UNREAD; }
  friend bool operator==(const ShownCode&, const ShownCode&) = default;
};

// Character codes to CIDs.
//
// A table CMap is a tree of bytes: reading a shown string, each byte either completes a
// code (its CID is emitted and reading starts again at the root), leads further into the
// tree, or is unknown, in which case the partial code and that byte are skipped. The two
// identity kinds read big-endian pairs (a trailing odd byte is dropped) or single bytes.
// This is the one rule by which shown bytes become codes, for the text engine and for
// glyph removal alike (for_each_code). The code-space ranges the CMap declares are kept
// beside the tree for what must know code lengths without the mappings.
// Tables are bounded (MAX_NODES, MAX_CODES, MAX_RANGES), so no CMap, however crafted, can
// take more than a few megabytes.
class CMap {
 public:
  enum class Kind { Table, Identity, OneByteIdentity };
  static constexpr std::size_t MAX_NODES = 4096;
  static constexpr std::size_t MAX_CODES = std::size_t{1} << 20;
  static constexpr std::size_t MAX_RANGES = 256;

  explicit CMap(Kind kind = Kind::Table, bool vertical = false) : kind_(kind), vertical_(vertical) {}

  Kind kind() const { return kind_; }
  bool is_vertical() const { return vertical_; }
  void set_vertical(bool vertical) { vertical_ = vertical; }

  // Calls on_code(offset, length, cid) for every code of `bytes`, in order, and with
  // ShownCode::UNREAD for the bytes skipped at an unknown byte (all of them, for a table
  // without mappings). A code that the string ends inside is reported as nothing.
  template <typename OnCode>
  void for_each_code(QByteArrayView bytes, OnCode&& on_code) const;
  // Appends the CIDs of `bytes` to `out`.
  void decode(QByteArrayView bytes, std::vector<int>& out) const {
    for_each_code(bytes, [&out](qsizetype, qsizetype, int cid) {
      if (cid != ShownCode::UNREAD) out.push_back(cid);
    });
  }

  // Maps a code of 1 to 4 bytes to a CID (>= 0), replacing what the code (or a shorter
  // code it starts with) had. False when the code is unusable or the table is full.
  bool add(QByteArrayView code, int cid);
  // Copies every mapping and code-space range of `base` (a table) into this one, over
  // what is already there.
  void use(const CMap& base);
  std::size_t node_count() const { return nodes_.size(); }

  // The declared code-space ranges (of the CMaps it uses too); for the identity kinds
  // one range of all two-byte (one-byte) codes. Beyond MAX_RANGES they are dropped.
  std::vector<CodeSpaceRange> code_space() const;
  void add_code_space(const CodeSpaceRange& range);

 private:
  using Node = std::array<std::int32_t, 256>;
  static constexpr std::int32_t EMPTY = INT32_MIN;
  int new_node();
  void copy_node(int dst, const CMap& base, int src);

  Kind kind_;
  bool vertical_;
  std::size_t added_ = 0;
  std::vector<Node> nodes_;  // [0] is the root once anything is added
  std::vector<CodeSpaceRange> ranges_;
};

template <typename OnCode>
void CMap::for_each_code(QByteArrayView bytes, OnCode&& on_code) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype n = bytes.size();
  switch (kind_) {
    case Kind::Identity:
      for (qsizetype i = 0; i + 1 < n; i += 2) on_code(i, qsizetype{2}, (p[i] << 8) | p[i + 1]);
      return;
    case Kind::OneByteIdentity:
      for (qsizetype i = 0; i < n; ++i) on_code(i, qsizetype{1}, int(p[i]));
      return;
    case Kind::Table:
      break;
  }
  if (nodes_.empty()) {
    if (n > 0) on_code(qsizetype{0}, n, int(ShownCode::UNREAD));
    return;
  }
  int node = 0;
  qsizetype start = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const std::int32_t v = nodes_[node][p[i]];
    if (v == EMPTY) {
      on_code(start, i + 1 - start, int(ShownCode::UNREAD));
      node = 0;
      start = i + 1;
    } else if (v >= 0) {
      on_code(start, i + 1 - start, int(v));
      node = 0;
      start = i + 1;
    } else {
      node = -v - 1;
    }
  }
}

// CIDs (or a simple font's codes) to Unicode text: a font's /ToUnicode map, a character
// collection's table, or the identity (the CID is the code point).
class UnicodeMap {
 public:
  static constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 17;

  static UnicodeMap identity();
  // A table indexed by CID; null entries have no text.
  static UnicodeMap collection(std::shared_ptr<const std::vector<QString>> table);

  // The text of a CID; absent when the map has none (a present text may be empty).
  std::optional<QString> get(int cid) const;
  // Sets a CID's text. New CIDs beyond MAX_ENTRIES are ignored.
  void set(std::int64_t cid, QString text);
  std::size_t size() const { return map_.size(); }

 private:
  bool identity_ = false;
  std::unordered_map<int, QString> map_;
  std::shared_ptr<const std::vector<QString>> table_;
};

// UTF-16BE to text, skipping what is not valid UTF-16 (lone surrogates, a trailing odd
// byte) rather than replacing it.
QString utf16be_lenient(QByteArrayView bytes);

// Reads a /ToUnicode CMap the way the reference text engine does, quirks included:
// bfchar and bfrange (with a string, whose last up-to-four bytes count up with carry, or
// with an array of strings, glyph names or numbers) set texts; a cidrange sets CID
// cid+i to the text of its i-th code's bytes read as UTF-16BE; a cidchar counts only
// when written "cid <code>". Malformed entries are skipped; huge ranges are cut off.
void parse_to_unicode(QByteArrayView data, UnicodeMap& map);

// Resolves a CMap name given to usecmap; null when unknown.
using CMapResolver = std::function<std::shared_ptr<const CMap>(const QByteArray& name)>;

// Reads an encoding CMap (cidrange, cidchar, /WMode, usecmap) into `cmap`. Returns the
// CMap's /CMapName when it defines one.
QByteArray parse_encoding_cmap(QByteArrayView data, CMap& cmap, const CMapResolver& resolve);

// A predefined CMap by name: Identity-H/V, OneByteIdentityH/V, or one of
// the Adobe CMaps installed with poppler-data (/usr/share/poppler/cMap), read once per
// process. Null when the name is unknown or its file is missing.
std::shared_ptr<const CMap> predefined_cmap(const QByteArray& name);

// The CID-to-Unicode table of an Adobe character collection ("Adobe-Japan1"), read once per
// process from poppler-data (/usr/share/poppler/cidToUnicode). Null when not installed.
std::shared_ptr<const std::vector<QString>> collection_to_unicode(const QByteArray& registry_ordering);

}  // namespace sablepage::miner
