/*
 * Turns the dictionary of a PDF CID font into what text extraction needs: a CMap that splits shown
 * bytes into CIDs, widths and vertical displacements by CID, and a map from CID to text. The
 * CIDFont constructor does this reading, and later calls work from its results, apart from
 * read_program_text(), which opens the embedded program when called. The CMap has to be resolved
 * first, because its writing direction decides whether /W2 or /W is read. Tables are read as far
 * as their data and fixed budgets allow, so a damaged font can still yield part of its text.
 */
#include "sablepage/text/miner/internal/font_cid.h"

#include "sablepage/text/miner/internal/font_objects.h"

#include <QLoggingCategory>

#include <cmath>
#include <functional>

namespace sablepage::miner {

using namespace fontobj;

namespace {

Q_LOGGING_CATEGORY(lc, "sablepage.text.miner.font_cid")

constexpr std::size_t MAX_CMAP_BYTES = 16u << 20;
constexpr std::size_t MAX_TRUETYPE_BYTES = 64u << 20;
// A CMap stream may build on another (/UseCMap); chains deeper than this are cut.
constexpr int MAX_USECMAP_DEPTH = 8;
// /W and /W2 ranges name at most this many CIDs each, and all of them together at most
// MAX_WIDTH_ASSIGNMENTS: beyond that a width table is hostile and the rest is ignored.
constexpr std::int64_t MAX_WIDTH_RANGE = 0x10000;
constexpr std::int64_t MAX_WIDTH_ASSIGNMENTS = std::int64_t{1} << 18;

// A top-level /W item as a number: indirect items do not count, and a code is usable only
// when it is a whole number.
std::optional<double> direct_number(QPDFObjectHandle item) {
  if (item.isIndirect() || !item.isNumber()) return std::nullopt;
  return item.getNumericValue();
}

// NaN fails the comparison with its own floor, and infinities fail the range test, so the cast
// sees only values that an int can hold.
std::optional<int> whole(double v) {
  if (v != std::floor(v) || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// Walks a /W (n = 1) or /W2 (n = 3) array: "c [v...]" gives c, c+1, ... one group of n
// numbers each; "c1 c2 v..." gives every CID from c1 to c2 the same group. As the
// reference engine reads it, the code before an array is the last number seen, and an
// item that is neither a number nor an array is skipped.
void walk_widths(QPDFObjectHandle array, int n, const std::function<void(int cid, const double* group)>& set) {
  if (!array.isArray()) return;
  // One budget covers the whole array, so many ranges that are each within MAX_WIDTH_RANGE still
  // cannot add up to unlimited work.
  std::int64_t budget = MAX_WIDTH_ASSIGNMENTS;
  std::vector<double> pending;
  for (QPDFObjectHandle item : array.getArrayAsVector()) {
    if (item.isArray() && !item.isIndirect()) {
      if (pending.empty()) continue;
      // Only the last pending number counts as the code: in "5 10 [500]" the 5 is dropped and CID
      // 10 gets 500.
      const auto first = whole(pending.back());
      pending.clear();
      if (!first) continue;
      // Integer division drops an incomplete group at the end: seven numbers in a /W2 array make
      // two groups of three.
      const int count = item.getArrayNItems() / n;
      for (int i = 0; i < count && budget > 0 && i < MAX_WIDTH_RANGE; ++i, --budget) {
        double group[3] = {0, 0, 0};
        bool ok = true;
        for (int k = 0; k < n; ++k) {
          QPDFObjectHandle v = item.getArrayItem(i * n + k);
          // One item that is not a number voids its whole group, but the CID still advances, so
          // the groups after it keep their places.
          ok = ok && v.isNumber();
          if (ok) group[k] = v.getNumericValue();
        }
        // The sum is formed in 64 bits because a first code near INT32_MAX would overflow an int.
        if (ok && std::int64_t(*first) + i <= INT32_MAX) set(*first + i, group);
      }
    } else if (auto v = direct_number(item)) {
      pending.push_back(*v);
      // Two codes and one group make 2 + n numbers, 3 for /W and 5 for /W2. With /W, "10 [500 600]
      // 20 22 700" gives CID 10 width 500, CID 11 width 600, and CIDs 20 to 22 width 700.
      if (pending.size() == std::size_t(2 + n)) {
        const auto c1 = whole(pending[0]), c2 = whole(pending[1]);
        // The loop counts in 64 bits so that a range ending at INT32_MAX can step past its end and
        // stop. A range whose c2 is below c1 sets nothing.
        if (c1 && c2)
          for (std::int64_t cid = *c1; cid <= *c2 && cid - *c1 < MAX_WIDTH_RANGE && budget > 0; ++cid, --budget)
            set(int(cid), pending.data() + 2);
        pending.clear();
      }
    }
  }
}

// ---- the 'cmap' table of an embedded TrueType program ----

class Reader {
 public:
  explicit Reader(const QByteArray& data) : data_(data) {}
  // The position moves even when it lies past the end; reads from there fail, so a caller may test
  // either the seek or the next read.
  bool seek(std::uint64_t pos) {
    pos_ = pos;
    return pos <= std::uint64_t(data_.size());
  }
  std::uint64_t tell() const { return pos_; }
  bool u16(std::uint32_t& v) { return read(2, v); }
  bool u32(std::uint32_t& v) { return read(4, v); }
  bool u8(std::uint32_t& v) { return read(1, v); }

 private:
  // Reads n bytes, high byte first, so 01 02 gives 258. A read that would cross the end changes
  // neither v nor the position.
  bool read(int n, std::uint32_t& v) {
    if (pos_ + n > std::uint64_t(data_.size())) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(data_[qsizetype(pos_ + i)]);
    pos_ += n;
    return true;
  }
  // Held by reference, so the font data must outlive the reader.
  const QByteArray& data_;
  std::uint64_t pos_ = 0;
};

// Character -> glyph assignments in the order the reference engine makes them (a
// character keeps the place of its first assignment and the value of its last).
class CharToGlyph {
 public:
  // Repeated characters spend budget too, so overlapping segments cannot prolong the work without
  // end. Once 2^21 calls are used up, the next one is ignored and exhausted() becomes true.
  void set(int ch, int gid) {
    if (--budget_ < 0) return;
    auto [it, inserted] = map_.try_emplace(ch, gid);
    if (inserted) {
      order_.push_back(ch);
    } else {
      it->second = gid;
    }
  }
  bool exhausted() const { return budget_ < 0; }
  // glyph -> text; for a glyph several characters reach, the last in order wins.
  UnicodeMap to_unicode_map() const {
    UnicodeMap map;
    for (int ch : order_) {
      const char32_t c = static_cast<char32_t>(ch);
      // A surrogate is no character by itself, so it is stored as a single UTF-16 unit instead of
      // going through the UCS-4 conversion.
      map.set(map_.at(ch), c >= 0xd800 && c <= 0xdfff ? QString(QChar(char16_t(c))) : QString::fromUcs4(&c, 1));
    }
    return map;
  }

 private:
  std::int64_t budget_ = std::int64_t{1} << 21;
  std::unordered_map<int, int> map_;
  std::vector<int> order_;
};

// Reads subtables of formats 0, 2 and 4 (others are skipped) into glyph -> character.
// Absent when the program has no 'cmap' table.
std::optional<UnicodeMap> truetype_unicode_map(const QByteArray& font) {
  Reader r(font);
  std::uint32_t ntables = 0, skip = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> cmap_table;
  // Position 4 is just after the sfnt version. The three skipped fields are search hints, and
  // reading them leaves the reader at the first 16-byte table record.
  if (!r.seek(4) || !r.u16(ntables) || !r.u16(skip) || !r.u16(skip) || !r.u16(skip)) return std::nullopt;
  for (std::uint32_t i = 0; i < ntables; ++i) {
    std::uint32_t tag = 0, sum = 0, offset = 0, length = 0;
    if (!r.u32(tag) || !r.u32(sum) || !r.u32(offset) || !r.u32(length)) break;
    if (tag == 0x636d6170) cmap_table = {offset, length};  // 'cmap', the last one counts
  }
  if (!cmap_table) return std::nullopt;
  const std::uint64_t base = cmap_table->first;
  std::uint32_t version = 0, nsubtables = 0;
  // From here on the table is known to exist, so a failure gives an empty map and not an absent
  // one.
  if (!r.seek(base) || !r.u16(version) || !r.u16(nsubtables)) return UnicodeMap();
  // All offsets are gathered before any subtable is read, because reading a subtable moves the
  // reader away from this list.
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < nsubtables; ++i) {
    std::uint32_t platform = 0, encoding = 0, offset = 0;
    if (!r.u16(platform) || !r.u16(encoding) || !r.u32(offset)) break;
    offsets.push_back(offset);
  }
  CharToGlyph char2gid;
  for (std::uint32_t st_offset : offsets) {
    if (char2gid.exhausted()) break;
    std::uint32_t format = 0, length = 0, language = 0;
    // Length and language are read only to bring the reader to the body of the subtable; a
    // subtable cut short here does not stop the ones after it.
    if (!r.seek(base + st_offset) || !r.u16(format) || !r.u16(length) || !r.u16(language)) continue;
    if (format == 0) {
      for (int c = 0; c < 256; ++c) {
        std::uint32_t gid = 0;
        if (!r.u8(gid)) break;
        char2gid.set(c, int(gid));
      }
    } else if (format == 2) {
      std::uint32_t keys[256];
      bool ok = true;
      for (auto& k : keys) ok = ok && r.u16(k);
      if (!ok) continue;
      // A key is eight times the number of its sub-header, since a sub-header takes eight bytes. A
      // 16-bit key divided by 8 is at most 8191, so 8192 slots hold every index.
      std::vector<int> first_bytes(8192, 0);
      std::uint32_t max_key = 0;
      for (int i = 0; i < 256; ++i) {
        first_bytes[keys[i] / 8] = i;
        max_key = std::max(max_key, keys[i]);
      }
      struct Header {
        int index;
        std::uint32_t first_code, count;
        std::int32_t delta;
        std::uint64_t pos;
      };
      std::vector<Header> headers;
      for (std::uint32_t i = 0; i < max_key / 8 + 1; ++i) {
        std::uint32_t first_code = 0, count = 0, delta = 0, offset = 0;
        if (!r.u16(first_code) || !r.u16(count) || !r.u16(delta) || !r.u16(offset)) break;
        // The range offset counts from its own field, and the reader already stands two bytes past
        // the start of that field, hence the - 2.
        headers.push_back({int(i), first_code, count, std::int16_t(delta), r.tell() - 2 + offset});
      }
      for (const Header& h : headers) {
        if (!h.count) continue;
        // Joins the lead byte to the trail byte: if keys[0x81] is 8, sub-header 1 has lead byte
        // 0x81, and a first_code of 0x40 starts its range at character 0x8140.
        const int first = int(h.first_code) + (first_bytes[h.index] << 8);
        if (!r.seek(h.pos)) continue;
        for (std::uint32_t c = 0; c < h.count; ++c) {
          std::uint32_t gid = 0;
          if (!r.u16(gid)) break;
          char2gid.set(first + int(c), gid ? int(gid) + h.delta : 0);
        }
      }
    } else if (format == 4) {
      std::uint32_t seg_x2 = 0;
      if (!r.u16(seg_x2) || !r.u16(skip) || !r.u16(skip) || !r.u16(skip)) continue;
      // The table stores twice the number of segments. The four arrays that follow have one entry
      // per segment, with a padding word between the ends and the starts.
      const std::uint32_t segments = seg_x2 / 2;
      std::vector<std::uint32_t> ends(segments), starts(segments), deltas(segments), range_offsets(segments);
      bool ok = true;
      for (auto& v : ends) ok = ok && r.u16(v);
      ok = ok && r.u16(skip);
      for (auto& v : starts) ok = ok && r.u16(v);
      for (auto& v : deltas) ok = ok && r.u16(v);
      const std::uint64_t pos = r.tell();
      for (auto& v : range_offsets) ok = ok && r.u16(v);
      if (!ok) continue;
      for (std::uint32_t s = 0; s < segments && !char2gid.exhausted(); ++s) {
        const int delta = std::int16_t(deltas[s]);
        if (range_offsets[s]) {
          // Offsets are taken from the start of the offsets array, as the reference engine does.
          if (!r.seek(pos + range_offsets[s])) continue;
          // c is wider than the 16-bit end code, so a segment ending at 0xffff still lets the loop
          // finish. Glyph entries lie in character order, so one seek serves the whole segment.
          for (std::uint32_t c = starts[s]; c <= ends[s]; ++c) {
            std::uint32_t b = 0;
            if (!r.u16(b)) break;
            char2gid.set(int(c), (int(b) + delta) & 0xffff);
          }
        } else {
          // Glyph numbers wrap at 16 bits: a stored delta of 0xffe3 is -29, which takes character
          // 65 to glyph 36.
          for (std::uint32_t c = starts[s]; c <= ends[s]; ++c) char2gid.set(int(c), (int(c) + delta) & 0xffff);
        }
      }
    }
  }
  return char2gid.to_unicode_map();
}

// ---- encoding CMaps ----

std::shared_ptr<const CMap> embedded_cmap(QPDFObjectHandle stream, int depth, bool to_end) {
  auto cmap = std::make_shared<CMap>();
  QPDFObjectHandle dict = stream.getDict();
  if (depth < MAX_USECMAP_DEPTH) {
    QPDFObjectHandle use = get(dict, "/UseCMap");
    std::shared_ptr<const CMap> base;
    if (auto name = name_value(use)) {
      base = predefined_cmap(QByteArray::fromStdString(*name));
    } else if (use.isStream()) {
      base = embedded_cmap(use, depth + 1, to_end);
    }
    if (base) {
      cmap->use(*base);
      cmap->set_vertical(base->is_vertical());
    }
  }
  if (has(dict, "/WMode")) cmap->set_vertical(int_value(get(dict, "/WMode")) != 0);
  QByteArray data = stream_data(stream, MAX_CMAP_BYTES);
  if (to_end) data += '\n';
  parse_encoding_cmap(data, *cmap, [](const QByteArray& name) { return predefined_cmap(name); });
  return cmap;
}

// The two DLIdent names are treated as the Identity CMaps. The result can be null, which
// encoding_cmap() tests for.
std::shared_ptr<const CMap> cmap_by_name(QByteArray name) {
  if (name == "DLIdent-H") name = "Identity-H";
  if (name == "DLIdent-V") name = "Identity-V";
  return predefined_cmap(name);
}

QByteArray latin1_text(QPDFObjectHandle obj, const char* fallback) {
  if (auto text = name_or_string(obj)) return *text;
  return fallback;
}

}  // namespace

// A predefined CMap wins over an embedded one: the stream is parsed only when its /CMapName leads
// to none. The result is not null, and the CIDFont constructor relies on that when it asks for the
// writing direction at once.
std::shared_ptr<const CMap> encoding_cmap(QPDFObjectHandle spec, bool to_end) {
  QPDFObjectHandle encoding = get(spec, "/Encoding");
  std::shared_ptr<const CMap> cmap;
  if (auto name = name_value(encoding)) {
    cmap = cmap_by_name(QByteArray::fromStdString(*name));
  } else if (encoding.isStream() || encoding.isDictionary()) {
    QPDFObjectHandle dict = encoding.isStream() ? encoding.getDict() : encoding;
    if (auto name = name_value(get(dict, "/CMapName"))) cmap = cmap_by_name(QByteArray::fromStdString(*name));
    if (!cmap && encoding.isStream()) cmap = embedded_cmap(encoding, 0, to_end);
  }
  if (!cmap) cmap = std::make_shared<const CMap>();  // decodes nothing
  return cmap;
}

CIDFont::CIDFont(QPDFObjectHandle spec) {
  QPDFObjectHandle info = get(spec, "/CIDSystemInfo");
  const QByteArray registry = latin1_text(get(info, "/Registry"), "unknown");
  const QByteArray ordering = latin1_text(get(info, "/Ordering"), "unknown");
  // The key for the character collection, such as "Adobe-Identity"; a missing part becomes
  // "unknown".
  const QByteArray cidcoding = registry + '-' + ordering;
  cmap_ = encoding_cmap(spec);
  vertical_ = cmap_->is_vertical();

  QPDFObjectHandle descriptor = get(spec, "/FontDescriptor");
  read_unicode_map(spec, descriptor, ordering, cidcoding);
  spec_ = spec;
  descriptor_ = descriptor;

  std::optional<double> default_width;
  if (vertical_) {
    // Each /W2 group holds the vertical advance and then the two parts of the displacement, which
    // char_disp() returns for that CID.
    walk_widths(get(spec, "/W2"), 3, [this](int cid, const double* g) {
      widths_[cid] = g[0];
      disps_[cid] = {g[1], g[2]};
    });
    // These defaults stand unless /DW2 has at least two items, the displacement first and the
    // advance second. The advance is negative because vertical text runs down the page.
    double vy = 880, w = -1000;
    if (QPDFObjectHandle dw2 = get(spec, "/DW2"); dw2.isArray() && dw2.getArrayNItems() >= 2) {
      vy = num_value(dw2.getArrayItem(0));
      w = num_value(dw2.getArrayItem(1));
    }
    default_vy_ = vy;
    default_width = w;
  } else {
    walk_widths(get(spec, "/W"), 1, [this](int cid, const double* g) { widths_[cid] = g[0]; });
    QPDFObjectHandle dw = get(spec, "/DW");
    default_width = has(spec, "/DW") && dw.isNumber() ? dw.getNumericValue() : 1000.0;
  }
  read_descriptor(descriptor, default_width);
}

// Picks one source of text and does not fall back: a /ToUnicode entry rules out the others even
// when it yields nothing. If no source applies, unicode_map_ stays unset and to_unichr() answers
// nothing for every CID.
void CIDFont::read_unicode_map(QPDFObjectHandle spec, QPDFObjectHandle descriptor, const QByteArray& ordering,
                               const QByteArray& cidcoding) {
  if (has(spec, "/ToUnicode")) {
    QPDFObjectHandle to_unicode = get(spec, "/ToUnicode");
    if (to_unicode.isStream()) {
      unicode_map_.emplace();
      parse_to_unicode(stream_data(to_unicode, MAX_CMAP_BYTES), *unicode_map_);
    } else {
      const QByteArray name = QByteArray::fromStdString(name_value(to_unicode).value_or(std::string()));
      const QByteArray encoding = QByteArray::fromStdString(name_value(get(spec, "/Encoding")).value_or(std::string()));
      // A /ToUnicode that is no stream carries no mapping of its own. It counts as the identity if
      // the ordering, its name or the /Encoding name contains "Identity".
      if (ordering.contains("Identity") || name.contains("Identity") || encoding.contains("Identity"))
        unicode_map_ = UnicodeMap::identity();
    }
  } else if (cidcoding == "Adobe-Identity" || cidcoding == "Adobe-UCS") {
    if (has(descriptor, "/FontFile2")) unicode_map_ = truetype_unicode_map(stream_data(get(descriptor, "/FontFile2"), MAX_TRUETYPE_BYTES));
  } else if (auto table = collection_to_unicode(cidcoding)) {
    unicode_map_ = UnicodeMap::collection(std::move(table));
  } else {
    qCDebug(lc) << "no Unicode for the CIDs of" << cidcoding;
  }
}

ProgramText CIDFont::read_program_text() const {
  QPDFObjectHandle descriptor = descriptor_;  // qpdf's readers are not const
  if (!descriptor.isDictionary()) return {};
  return cid_font_program_text(spec_, descriptor);
}

void CIDFont::decode_into(QByteArrayView bytes, std::vector<int>& codes) const {
  codes.reserve(codes.size() + static_cast<std::size_t>(bytes.size()));
  cmap_->decode(bytes, codes);
}

// Unlike decode_into(), keeps the offset and length of each code, so a CID can be traced back to
// the bytes that showed it.
std::vector<ShownCode> CIDFont::split(QByteArrayView bytes) const {
  std::vector<ShownCode> codes;
  cmap_->for_each_code(bytes, [&codes](qsizetype offset, qsizetype length, int cid) {
    codes.push_back({offset, length, cid});
  });
  return codes;
}

// An absent first part means that no horizontal displacement is given. Horizontal fonts return
// that with 0; a vertical font does so with default_vy_ for a CID that /W2 does not list.
std::pair<std::optional<double>, double> CIDFont::char_disp(int cid) const {
  if (!vertical_) return {std::nullopt, 0.0};
  if (auto it = disps_.find(cid); it != disps_.end()) return {it->second.first, it->second.second};
  return {std::nullopt, default_vy_};
}

std::optional<QString> CIDFont::to_unichr(int cid) const {
  if (!unicode_map_) return std::nullopt;
  return unicode_map_->get(cid);
}

}  // namespace sablepage::miner
