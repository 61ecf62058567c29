/*
 * Turns CMap programs into lookup structures: byte trees that take character codes to CIDs, and
 * maps that take CIDs to Unicode text. Both parsers run through run_cmap_program, which hands them
 * one keyword at a time with the operands gathered so far; the end... keywords then write those
 * operands into a CMap or a UnicodeMap. Predefined CMaps go the same way: a name leads to a file,
 * the file to parse_encoding_cmap, and a usecmap in it back to the loader for the base. Loaded
 * CMaps and collection tables are kept in process-wide caches behind one mutex.
 */
#include "sablepage/text/miner/cmap.h"

#include "sablepage/text/miner/internal/encoding.h"
#include "sablepage/text/miner/internal/ps_parser.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <map>
#include <mutex>
#include <set>

namespace sablepage::miner {
namespace {

Q_LOGGING_CATEGORY(lc, "sablepage.text.miner.cmap")

const char* const RESOURCE_DIR = "/usr/share/poppler";

// One range of a CMap may name at most this many codes (a full two-byte range); the rest
// of a larger range is ignored.
constexpr std::int64_t MAX_RANGE = 0x10000;
// usecmap chains deeper than this are broken off.
constexpr int MAX_USECMAP_DEPTH = 8;

// Big-endian unsigned value of 1 to 4 or 8 bytes (0 for none); absent for other lengths.
std::optional<std::uint64_t> unpack(QByteArrayView bytes) {
  const qsizetype n = bytes.size();
  // Lengths 5 to 7 are refused, so callers that cut their input to at most four bytes may
  // dereference the result unchecked; the others must test it.
  if (n > 4 && n != 8) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// The last `width` bytes of a 32-bit big-endian value (all four when width is 0).
QByteArray tail_bytes(std::uint32_t value, qsizetype width) {
  // The array holds the value high byte first, so the wanted bytes are its end: 0x00010203 with
  // width 2 gives 02 03. A carry beyond `width` is lost.
  char full[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  if (width <= 0 || width > 4) width = 4;
  return QByteArray(full + 4 - width, width);
}

// Text of one element of a bfrange array: a string is read as UTF-16BE, a name as a glyph name, a
// number as a code point. Other types, and numbers outside 0 to 0x10ffff, give no text.
std::optional<QString> text_of(const PsObject& obj) {
  if (obj.is_string()) return utf16be_lenient(obj.bytes);
  if (obj.is_name()) return name2unicode(std::string_view(obj.bytes.constData(), obj.bytes.size()));
  if (obj.type == PsObject::Type::Int) {
    if (obj.integer < 0 || obj.integer > 0x10ffff) return std::nullopt;
    const char32_t c = static_cast<char32_t>(obj.integer);
    if (c <= 0xffff) return unit_text(char16_t(c));  // a lone surrogate too
    return QString::fromUcs4(&c, 1);
  }
  return std::nullopt;
}

// Consumes `stack` in groups of `n`, a trailing incomplete group being dropped.
template <typename F>
void in_groups(PsStack& stack, std::size_t n, F f) {
  // `f` gets a pointer into the stack, valid for `n` objects, and so must not grow or shrink the
  // stack itself. Seven operands in groups of three make two calls.
  for (std::size_t i = 0; i + n <= stack.size(); i += n) f(&stack[i]);
  stack.clear();
}

// Runs the PostScript parser over a CMap program and hands `on_keyword` every keyword
// between begincmap and endcmap (from the start when the program has no begincmap), with
// the operand stack. A keyword that `on_keyword` does not use (it returns false) becomes
// an operand itself, as the reference engine keeps it.
template <typename OnKeyword>
void run_cmap_program(QByteArrayView data, OnKeyword on_keyword) {
  bool in_cmap = true;
  run_ps_parser(data, [&](const QByteArray& kw, PsStack& stack) {
    if (kw == "begincmap") {
      in_cmap = true;
      // Operands left by the prologue before begincmap would otherwise shift the grouping of the
      // first operands inside the CMap.
      stack.clear();
      return;
    }
    if (kw == "endcmap") {
      in_cmap = false;
      return;
    }
    if (!in_cmap || on_keyword(kw, stack)) return;
    PsObject keyword;
    keyword.type = PsObject::Type::Keyword;
    keyword.bytes = kw;
    stack.push_back(std::move(keyword));
  });
}

// The name becomes part of a file path. With no slash and no leading dot allowed, it stays a
// single entry within the resource folder: "UniJIS-UTF16-H" passes, "../x" does not.
bool valid_resource_name(const QByteArray& name) {
  if (name.isEmpty() || name.size() > 128 || name.startsWith('.')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '+'))
      return false;
  return true;
}

// Reads at most 64 MiB. A file that cannot be opened gives the same empty array as an empty file,
// so callers cannot tell the two apart.
QByteArray read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(64 << 20);
}

// Guards the caches of load_predefined and collection_to_unicode. It is not recursive:
// load_predefined calls itself through usecmap while the lock is held, so the lock is taken in the
// public functions and not there.
std::mutex resource_mutex;

std::shared_ptr<const CMap> load_predefined(const QByteArray& name, int depth);

// Path of the poppler-data CMap file of a name, searching the collection folders.
QString predefined_path(const QByteArray& name) {
  const QDir dir(QString::fromLatin1(RESOURCE_DIR) + QStringLiteral("/cMap"));
  // Sorting by name fixes which folder wins when several collections hold a CMap of the same name.
  for (const QString& collection : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString path = dir.filePath(collection + QLatin1Char('/') + QString::fromLatin1(name));
    if (QFile::exists(path)) return path;
  }
  return {};
}

// Caller holds resource_mutex.
std::shared_ptr<const CMap> load_predefined(const QByteArray& name, int depth) {
  static std::map<QByteArray, std::shared_ptr<const CMap>> cache;
  // The identity CMaps need no file and are built anew for each call, outside the cache; the last
  // letter of the name gives the writing mode.
  if (name == "Identity-H" || name == "Identity-V")
    return std::make_shared<const CMap>(CMap::Kind::Identity, name.endsWith('V'));
  if (name == "OneByteIdentityH" || name == "OneByteIdentityV")
    return std::make_shared<const CMap>(CMap::Kind::OneByteIdentity, name.endsWith('V'));
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<const CMap> result;
  QString path = valid_resource_name(name) && depth < MAX_USECMAP_DEPTH ? predefined_path(name) : QString();
  if (path.isEmpty() && name.startsWith("Uni") && name.contains("-UCS2-")) {
    // The UCS-2 CMaps ("UniJIS-UCS2-H") are retired in favour of their UTF-16 successors,
    // which map every BMP code the same way; only the successors may be installed.
    QByteArray successor = name;
    // The longer pattern must go first: "UniJIS-UCS2-HW-H" becomes "UniJIS-UTF16-H", while the
    // second replacement alone would make it "UniJIS-UTF16-HW-H".
    successor.replace("-UCS2-HW-", "-UTF16-").replace("-UCS2-", "-UTF16-");
    if (valid_resource_name(successor) && depth < MAX_USECMAP_DEPTH) path = predefined_path(successor);
  }
  if (path.isEmpty()) {
    qCWarning(lc) << "no CMap named" << name << "is installed; its codes give no characters";
  } else {
    auto cmap = std::make_shared<CMap>();
    // The resolver runs during the parse, with the mutex still held. A CMap enters the cache after
    // its parse, so a usecmap cycle is not caught there; the growing depth is what ends it.
    parse_encoding_cmap(read_resource(path), *cmap, [depth](const QByteArray& base) { return load_predefined(base, depth + 1); });
    result = std::move(cmap);
  }
  // Null results are stored too, so a missing CMap is searched for and warned about once. At the
  // depth limit the null says nothing about whether the file exists, so it is not kept.
  if (depth < MAX_USECMAP_DEPTH) cache[name] = result;
  return result;
}

}  // namespace

// ---- CMap ----

int CMap::new_node() {
  // Returns the new node's index, or -1 when the table is full. Growing the vector may move the
  // nodes, so callers index nodes_ again afterwards rather than hold a reference.
  if (nodes_.size() >= MAX_NODES) return -1;
  nodes_.emplace_back();
  // Zero is a valid CID, so a free cell needs a mark of its own.
  nodes_.back().fill(EMPTY);
  return static_cast<int>(nodes_.size() - 1);
}

// A cell holds a CID (zero or above), EMPTY, or a link to node k written as -(k + 1). Adding code
// 81 40 with CID 633 to an empty table makes root 0 and node 1, sets root[0x81] to -2 and
// node1[0x40] to 633.
bool CMap::add(QByteArrayView code, int cid) {
  if (kind_ != Kind::Table || code.isEmpty() || code.size() > 4 || cid < 0 || added_ >= MAX_CODES) return false;
  if (nodes_.empty() && new_node() < 0) return false;
  // Counts calls rather than distinct codes: replacing a code uses up the allowance as well, which
  // bounds the work as much as the size.
  ++added_;
  int node = 0;
  for (qsizetype i = 0; i + 1 < code.size(); ++i) {
    const auto b = static_cast<unsigned char>(code[i]);
    const std::int32_t v = nodes_[node][b];
    if (v < 0 && v != EMPTY) {
      node = -v - 1;
      continue;
    }
    // Reached for an empty cell and also for one holding a CID; the link then replaces that
    // shorter code.
    const int child = new_node();
    if (child < 0) return false;
    nodes_[node][b] = -(child + 1);
    node = child;
  }
  // If the cell held a link, the longer codes beneath it are no longer reached, but their nodes
  // still count towards MAX_NODES.
  nodes_[node][static_cast<unsigned char>(code[code.size() - 1])] = cid;
  return true;
}

// Copies the subtree at `src` into node `dst`; empty cells of the base leave the cell here as it
// is. add() takes at most four bytes, so the recursion goes no deeper than four nodes.
void CMap::copy_node(int dst, const CMap& base, int src) {
  for (int b = 0; b < 256; ++b) {
    const std::int32_t v = base.nodes_[src][b];
    if (v == EMPTY) continue;
    if (v >= 0) {
      nodes_[dst][b] = v;
      continue;
    }
    const int child = new_node();
    // With the node table full, the copy keeps what it has written so far.
    if (child < 0) return;
    nodes_[dst][b] = -(child + 1);
    // Undoes the link encoding: -2 leads to node 1.
    copy_node(child, base, -v - 1);
  }
}

void CMap::use(const CMap& base) {
  if (kind_ != Kind::Table || &base == this) return;
  for (const CodeSpaceRange& range : base.code_space()) add_code_space(range);
  // An identity base has no tree to copy, so it contributes its code-space range alone. The
  // writing mode of a base is not taken over.
  if (base.kind_ != Kind::Table || base.nodes_.empty()) return;
  if (nodes_.empty() && new_node() < 0) return;
  copy_node(0, base, 0);
}

std::vector<CodeSpaceRange> CMap::code_space() const {
  if (kind_ == Kind::Table) return ranges_;
  CodeSpaceRange all;
  all.length = kind_ == Kind::Identity ? 2 : 1;
  // The lows stay zero and all four highs are set; `length` says how many of them count.
  all.high.fill(0xff);
  return {all};
}

void CMap::add_code_space(const CodeSpaceRange& range) {
  if (kind_ == Kind::Table && ranges_.size() < MAX_RANGES) ranges_.push_back(range);
}

// ---- UnicodeMap ----

UnicodeMap UnicodeMap::identity() {
  UnicodeMap map;
  map.identity_ = true;
  return map;
}

UnicodeMap UnicodeMap::collection(std::shared_ptr<const std::vector<QString>> table) {
  UnicodeMap map;
  map.table_ = std::move(table);
  return map;
}

// The identity and the collection table each answer before map_ is looked at, so texts given to
// set() on such a map are not seen here.
std::optional<QString> UnicodeMap::get(int cid) const {
  if (identity_) {
    if (cid < 0 || cid > 0x10ffff) return std::nullopt;
    const char32_t c = static_cast<char32_t>(cid);
    if (c >= 0xd800 && c <= 0xdfff) return QString(QChar(char16_t(c)));
    return QString::fromUcs4(&c, 1);
  }
  if (table_) {
    if (cid < 0 || static_cast<std::size_t>(cid) >= table_->size() || (*table_)[cid].isNull()) return std::nullopt;
    return (*table_)[cid];
  }
  if (auto it = map_.find(cid); it != map_.end()) return it->second;
  return std::nullopt;
}

// Takes 64 bits so that parsers can pass range sums unchecked; values that do not fit a CID are
// dropped here. A known CID is replaced even when the map is full.
void UnicodeMap::set(std::int64_t cid, QString text) {
  if (cid < 0 || cid > INT32_MAX) return;
  const int key = static_cast<int>(cid);
  if (auto it = map_.find(key); it != map_.end()) {
    it->second = shared_text(std::move(text));
  } else if (map_.size() < MAX_ENTRIES) {
    map_.emplace(key, shared_text(std::move(text)));
  }
}

QString utf16be_lenient(QByteArrayView bytes) {
  QString text;
  text.reserve(bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype units = bytes.size() / 2;
  for (qsizetype i = 0; i < units; ++i) {
    const char16_t u = char16_t((p[2 * i] << 8) | p[2 * i + 1]);
    if (u >= 0xd800 && u <= 0xdbff) {
      if (i + 1 < units) {
        const char16_t next = char16_t((p[2 * i + 2] << 8) | p[2 * i + 3]);
        if (next >= 0xdc00 && next <= 0xdfff) {
          text += QChar(u);
          text += QChar(next);
          ++i;
        }
      }
      // The unit after it is not consumed and is judged on its own turn: D83D 0041 gives "A",
      // whereas D83D DE00 is kept as a pair.
      continue;  // a high surrogate without its pair is dropped
    }
    if (u >= 0xdc00 && u <= 0xdfff) continue;
    text += QChar(u);
  }
  // QString() would read as "no text"; an empty mapping is still a mapping.
  if (text.isNull()) text = QStringLiteral("");
  return text;
}

// ---- ToUnicode ----

void parse_to_unicode(QByteArrayView data, UnicodeMap& map) {
  // MAX_RANGE bounds one range and this bounds their sum, since many ranges may rewrite the same
  // CIDs without the map growing. Thirty-two full ranges use it up.
  std::int64_t budget = std::int64_t{1} << 21;  // mappings written, all ranges together
  run_cmap_program(data, [&](const QByteArray& kw, PsStack& stack) {
    if (kw == "def") {
      stack.resize(stack.size() >= 2 ? stack.size() - 2 : 0);
      return true;
    }
    // The base name is discarded; a ToUnicode map takes nothing from another CMap.
    if (kw == "usecmap") {
      if (!stack.empty()) stack.pop_back();
      return true;
    }
    if (kw == "begincodespacerange" || kw == "endcodespacerange" || kw == "begincidrange" || kw == "begincidchar" ||
        kw == "beginbfrange" || kw == "beginbfchar" || kw == "beginnotdefrange" || kw == "endnotdefrange") {
      // Drops the entry count written before a begin... keyword, which would otherwise shift every
      // group by one.
      stack.clear();
      return true;
    }
    if (kw == "endcidrange") {
      in_groups(stack, 3, [&](const PsObject* g) {
        if (!g[0].is_string() || !g[1].is_string() || !g[2].is_int()) return;
        const QByteArray& lo = g[0].bytes;
        const QByteArray& hi = g[1].bytes;
        // Just the last four bytes count up, so any bytes before them must be equal at both ends.
        if (lo.size() != hi.size() || lo.chopped(std::min<qsizetype>(4, lo.size())) != hi.chopped(std::min<qsizetype>(4, hi.size())))
          return;
        const qsizetype width = std::min<qsizetype>(4, lo.size());
        const QByteArray prefix = lo.first(lo.size() - width);
        // Sums are made in 64 bits, so a range ending at 0xffffffff does not wrap round.
        const std::uint64_t start = *unpack(lo.last(width)), end = *unpack(hi.last(width));
        for (std::uint64_t i = 0; start + i <= end && std::int64_t(i) < MAX_RANGE && budget > 0; ++i, --budget)
          map.set(g[2].integer + std::int64_t(i), utf16be_lenient(prefix + tail_bytes(std::uint32_t(start + i), width)));
      });
      return true;
    }
    if (kw == "endcidchar") {
      in_groups(stack, 2, [&](const PsObject* g) {
        if (g[0].is_int() && g[1].is_string()) map.set(g[0].integer, utf16be_lenient(g[1].bytes));
      });
      return true;
    }
    if (kw == "endbfrange") {
      in_groups(stack, 3, [&](const PsObject* g) {
        if (!g[0].is_string() || !g[1].is_string() || g[0].bytes.size() != g[1].bytes.size()) return;
        const auto start = unpack(g[0].bytes), end = unpack(g[1].bytes);
        if (!start || !end) return;
        if (g[2].type == PsObject::Type::Array) {
          const std::vector<PsObject>& values = g[2].items;
          // An element without text leaves its CID unset but still uses up its place, so later
          // elements keep their CIDs.
          for (std::uint64_t i = 0; *start + i <= *end && i < values.size() && budget > 0; ++i, --budget)
            if (auto text = text_of(values[i])) map.set(std::int64_t(*start + i), *text);
        } else if (g[2].is_string()) {
          // For <0005> <0007> <00FF> the counter starts at 255, and CIDs 5, 6 and 7 get U+00FF,
          // U+0100 and U+0101. In a longer string the bytes before the last four are repeated
          // unchanged.
          const QByteArray& code = g[2].bytes;
          const qsizetype width = std::min<qsizetype>(4, code.size());
          const QByteArray prefix = code.first(code.size() - width);
          const std::uint64_t base = *unpack(code.last(width));
          for (std::uint64_t i = 0; *start + i <= *end && std::int64_t(i) < MAX_RANGE && budget > 0; ++i, --budget) {
            // Past 32 bits the cast would start again from zero.
            if (base + i > 0xffffffffu) break;
            map.set(std::int64_t(*start + i), utf16be_lenient(prefix + tail_bytes(std::uint32_t(base + i), width)));
          }
        }
      });
      return true;
    }
    if (kw == "endbfchar") {
      in_groups(stack, 2, [&](const PsObject* g) {
        if (!g[0].is_string() || !g[1].is_string()) return;
        // An eight-byte code may exceed the signed range; clamped, it stays positive and set()
        // ignores it as too large, instead of seeing a negative number.
        if (auto cid = unpack(g[0].bytes)) map.set(std::int64_t(std::min<std::uint64_t>(*cid, INT64_MAX)), utf16be_lenient(g[1].bytes));
      });
      return true;
    }
    return false;
  });
}

// ---- encoding CMaps ----

QByteArray parse_encoding_cmap(QByteArrayView data, CMap& cmap, const CMapResolver& resolve) {
  QByteArray name;
  run_cmap_program(data, [&](const QByteArray& kw, PsStack& stack) {
    if (kw == "def") {
      if (stack.size() >= 2) {
        const PsObject& key = stack[stack.size() - 2];
        const PsObject& value = stack.back();
        if (key.is_name() && key.bytes == "WMode" && value.is_int()) cmap.set_vertical(value.integer != 0);
        if (key.is_name() && key.bytes == "CMapName" && value.is_name()) name = value.bytes;
      }
      stack.resize(stack.size() >= 2 ? stack.size() - 2 : 0);
      return true;
    }
    if (kw == "usecmap") {
      if (!stack.empty()) {
        if (stack.back().is_name() && resolve) {
          // Copied at the point where usecmap stands, so mappings read later in the program
          // overwrite those of the base.
          if (auto base = resolve(stack.back().bytes)) cmap.use(*base);
        }
        stack.pop_back();
      }
      return true;
    }
    if (kw == "endcodespacerange") {
      in_groups(stack, 2, [&](const PsObject* g) {
        const QByteArray& lo = g[0].bytes;
        const QByteArray& hi = g[1].bytes;
        // The length check also keeps the byte loop below within the four-element arrays.
        if (!g[0].is_string() || !g[1].is_string() || lo.size() != hi.size() || lo.isEmpty() || lo.size() > 4) return;
        CodeSpaceRange range;
        range.length = int(lo.size());
        for (qsizetype b = 0; b < lo.size(); ++b) {
          range.low[std::size_t(b)] = static_cast<std::uint8_t>(lo[b]);
          range.high[std::size_t(b)] = static_cast<std::uint8_t>(hi[b]);
        }
        cmap.add_code_space(range);
      });
      return true;
    }
    if (kw == "endcidrange") {
      in_groups(stack, 3, [&](const PsObject* g) {
        if (!g[0].is_string() || !g[1].is_string() || !g[2].is_int() || g[0].bytes.size() != g[1].bytes.size()) return;
        // The byte count is part of the code: <20> and <0020> have the same value but are
        // different codes. The range <20> <7e> with CID 1 gives 0x20 CID 1 and 0x7e CID 95.
        const qsizetype width = g[0].bytes.size();
        if (width < 1 || width > 4 || g[2].integer < 0) return;
        const std::uint64_t lo = *unpack(g[0].bytes), hi = *unpack(g[1].bytes);
        for (std::uint64_t i = 0; lo + i <= hi && std::int64_t(i) < MAX_RANGE; ++i) {
          const std::int64_t cid = g[2].integer + std::int64_t(i);
          // CIDs rise through the range and a full table stays full, so after the first refusal
          // the rest would fail too.
          if (cid > INT32_MAX || !cmap.add(tail_bytes(std::uint32_t(lo + i), width), int(cid))) break;
        }
      });
      return true;
    }
    if (kw == "endcidchar") {
      in_groups(stack, 2, [&](const PsObject* g) {
        // Here the code comes first and the CID second, the reverse of what parse_to_unicode
        // accepts. add() checks the code's length.
        if (g[0].is_string() && g[1].is_int() && g[1].integer >= 0 && g[1].integer <= INT32_MAX)
          cmap.add(g[0].bytes, int(g[1].integer));
      });
      return true;
    }
    if (kw.startsWith("begin") || kw.startsWith("end")) {
      // Clears entry counts and the operands of sections not read here, such as notdef ranges.
      // Plain `begin` and `end` match as well.
      stack.clear();
      return true;
    }
    return false;
  });
  return name;
}

// ---- predefined data ----

std::shared_ptr<const CMap> predefined_cmap(const QByteArray& name) {
  QByteArray clean = name;
  // Zero bytes are removed first, so that a name padded with them still matches and shares one
  // cache entry.
  clean.replace('\0', QByteArray());
  std::lock_guard lock(resource_mutex);
  return load_predefined(clean, 0);
}

std::shared_ptr<const std::vector<QString>> collection_to_unicode(const QByteArray& registry_ordering) {
  static std::map<QByteArray, std::shared_ptr<const std::vector<QString>>> cache;
  std::lock_guard lock(resource_mutex);
  // A stored null is returned as well, so a missing table is looked up and logged once per name.
  if (auto it = cache.find(registry_ordering); it != cache.end()) return it->second;
  std::shared_ptr<const std::vector<QString>> result;
  const QByteArray data = valid_resource_name(registry_ordering)
                              ? read_resource(QString::fromLatin1(RESOURCE_DIR) + QStringLiteral("/cidToUnicode/") +
                                              QString::fromLatin1(registry_ordering))
                              : QByteArray();
  if (data.isEmpty()) {
    if (registry_ordering.startsWith("Adobe-")) {
      qCWarning(lc) << "no Unicode table for the character collection" << registry_ordering
                    << "is installed; its characters have no text";
    } else {
      qCDebug(lc) << "no Unicode table for the character collection" << registry_ordering;
    }
  } else {
    // One line per CID: the hex code point(s) of its text, 0 for none.
    auto table = std::make_shared<std::vector<QString>>();
    // The line number is the CID, so a blank line must still add an entry or all later CIDs would
    // shift.
    for (const QByteArray& line : data.split('\n')) {
      QString text;
      for (const QByteArray& field : line.simplified().split(' ')) {
        bool ok = false;
        const uint cp = field.toUInt(&ok, 16);
        if (ok && cp != 0 && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff)) {
          const char32_t c = cp;
          // Several code points on a line join into one text: "0066 0069" gives "fi".
          text += QString::fromUcs4(&c, 1);
        }
      }
      table->push_back(shared_text(std::move(text)));  // null when the line gave nothing
    }
    result = std::move(table);
  }
  cache[registry_ordering] = result;
  return result;
}

}  // namespace sablepage::miner
