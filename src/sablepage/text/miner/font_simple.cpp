#include "sablepage/text/miner/internal/font_simple.h"

#include "sablepage/text/miner/internal/font_objects.h"
#include "sablepage/text/miner/internal/ps_parser.h"
#include "sablepage/text/miner/internal/standard_metrics.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace sablepage::miner {

using namespace fontobj;

namespace {

// ToUnicode CMaps and Type 1 headers larger than this are hostile; only this much is read.
constexpr std::size_t MAX_CMAP_BYTES = 16u << 20;

// The standard font nearest to a face that is not one of them: Courier for a fixed-pitch
// face, Times for a serif one, Helvetica otherwise, bold and italic as its name (subset
// prefix dropped) or its descriptor's /Flags say.
const StandardFontMetrics& nearest_standard_font_metrics(std::string_view base_font, int flags) {
  const std::size_t plus = base_font.find('+');
  std::string name(plus == std::string_view::npos ? base_font : base_font.substr(plus + 1));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto has = [&name](std::string_view part) { return name.find(part) != std::string::npos; };
  // Descriptor flags: FixedPitch 1, Serif 2, Italic 64, ForceBold 1 << 18.
  const bool fixed = (flags & 1) != 0 || has("courier") || has("mono");
  const bool serif = !fixed && !has("sans") && ((flags & 2) != 0 || has("times") || has("serif") || has("roman"));
  const bool bold = (flags & (1 << 18)) != 0 || has("bold") || has("black") || has("heavy");
  const bool italic = (flags & 64) != 0 || has("italic") || has("oblique");
  std::string standard = fixed ? "Courier" : serif ? "Times" : "Helvetica";
  if (serif) {
    standard += bold && italic ? "-BoldItalic" : bold ? "-Bold" : italic ? "-Italic" : "-Roman";
  } else {
    standard += bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "";
  }
  return *standard_font_metrics(standard);
}

}  // namespace

SimpleFont::SimpleFont(QPDFObjectHandle spec, Kind kind) {
  QPDFObjectHandle descriptor = QPDFObjectHandle::newNull();
  if (kind == Kind::Type3) {
    read_widths(spec);
    if (has(spec, "/FontDescriptor")) {
      descriptor = get(spec, "/FontDescriptor");
    } else {
      // No descriptor: ascent and descent 0 and the font's own /FontBBox.
      descriptor = QPDFObjectHandle::newDictionary();
      descriptor.replaceKey("/FontBBox", get(spec, "/FontBBox"));
    }
  } else {
    read_type1_widths(spec, descriptor);
  }
  read_encoding(spec);
  if (!descriptor.isNull()) read_descriptor(descriptor, std::nullopt);
  if (kind != Kind::Type3) descriptor_ = get(spec, "/FontDescriptor");

  if (kind != Kind::Type3 && !has(spec, "/Encoding") && has(descriptor, "/FontFile"))
    read_type1_header(get(descriptor, "/FontFile"));

  if (kind == Kind::Type3) {
    Matrix m{0.001, 0, 0, 0.001, 0, 0};
    QPDFObjectHandle matrix = get(spec, "/FontMatrix");
    if (matrix.isArray() && matrix.getArrayNItems() >= 6)
      for (int i = 0; i < 6; ++i) m[i] = num_value(matrix.getArrayItem(i));
    descent_ = bbox_[1];
    ascent_ = bbox_[3];
    hscale_ = m[0] + m[2];
    vscale_ = m[1] + m[3];
  }

  // Widths given per character (the standard metrics) are found through each code's
  // text; the font no longer changes, so every single-byte code is looked up once here
  // rather than at every glyph drawn. char_width() answers the same either way.
  if (!str_widths_.empty()) {
    for (int cid = 0; cid < 256; ++cid) {
      if (widths_.count(cid)) continue;
      if (auto text = to_unichr(cid))
        if (auto it = str_widths_.find(*text); it != str_widths_.end()) widths_.emplace(cid, it->second);
    }
  }
  index_byte_codes();
}

void SimpleFont::read_type1_widths(QPDFObjectHandle spec, QPDFObjectHandle& descriptor) {
  const auto base_font = name_value(get(spec, "/BaseFont"));
  const StandardFontMetrics* metrics = base_font ? standard_font_metrics(*base_font) : nullptr;
  if (metrics) {
    fontname_ = interned_name(QString::fromLatin1(metrics->font_name));
    read_standard_metrics(*metrics);
    return;
  }
  descriptor = get(spec, "/FontDescriptor");
  // A name that no font resource answers to gives an empty dictionary: nothing is drawn in
  // it, and it keeps its zero widths.
  if (has(spec, "/Widths") || !base_font) {
    if (!descriptor.isDictionary()) descriptor = QPDFObjectHandle::newDictionary();
    read_widths(spec);
    return;
  }
  // No widths and a face that is not one of the standard fonts: a viewer draws it with the
  // nearest standard font's widths, and so is it measured here. Read with no widths at all
  // its glyphs would have no area and lie piled on one another, where no box drawn over
  // the shown text would find them. The file's descriptor keeps its own say on height.
  const int flags = descriptor.isDictionary() ? static_cast<int>(int_value(get(descriptor, "/Flags"))) : 0;
  const StandardFontMetrics& nearest = nearest_standard_font_metrics(base_font.value_or(std::string()), flags);
  if (descriptor.isDictionary()) {
    for (std::size_t i = 0; i < nearest.width_count; ++i)
      str_widths_.emplace(QString(QChar(nearest.widths[i].ch)), nearest.widths[i].width);
  } else {
    descriptor = QPDFObjectHandle::newNull();
    read_standard_metrics(nearest);
  }
}

void SimpleFont::read_standard_metrics(const StandardFontMetrics& metrics) {
  ascent_ = metrics.ascent;
  descent_ = metrics.descent > 0 ? -metrics.descent : metrics.descent;
  for (int i = 0; i < 4; ++i) bbox_[i] = metrics.bbox[i];
  for (std::size_t i = 0; i < metrics.width_count; ++i)
    str_widths_.emplace(QString(QChar(metrics.widths[i].ch)), metrics.widths[i].width);
}

void SimpleFont::read_widths(QPDFObjectHandle spec) {
  const std::int64_t first_char = int_value(get(spec, "/FirstChar"));
  if (!has(spec, "/Widths")) {
    for (int i = 0; i < 256; ++i)
      if (first_char + i >= INT32_MIN && first_char + i <= INT32_MAX) widths_[int(first_char + i)] = 0;
    return;
  }
  QPDFObjectHandle widths = get(spec, "/Widths");
  if (!widths.isArray()) return;
  const int n = widths.getArrayNItems();
  for (int i = 0; i < n; ++i) {
    QPDFObjectHandle w = widths.getArrayItem(i);
    if (w.isNumber() && first_char + i >= INT32_MIN && first_char + i <= INT32_MAX)
      widths_[int(first_char + i)] = w.getNumericValue();
  }
}

void SimpleFont::read_encoding(QPDFObjectHandle spec) {
  if (!has(spec, "/Encoding")) {
    cid2unicode_ = base_encoding("StandardEncoding");
  } else if (QPDFObjectHandle encoding = get(spec, "/Encoding"); encoding.isDictionary()) {
    const auto base = has(encoding, "/BaseEncoding") ? name_value(get(encoding, "/BaseEncoding")).value_or(std::string())
                                                     : std::string("StandardEncoding");
    cid2unicode_ = encoding_with_differences(base, get(encoding, "/Differences"), &unread_names_);
  } else {
    cid2unicode_ = base_encoding(name_value(encoding).value_or(std::string()));
  }
  if (has(spec, "/ToUnicode")) {
    unicode_map_.emplace();
    parse_to_unicode(stream_data(get(spec, "/ToUnicode"), MAX_CMAP_BYTES), *unicode_map_);
  }
}

// The encoding an embedded Type 1 program declares in its clear-text part (the first
// /Length1 bytes): every "<code> /<name> put" whose name has text. It replaces the
// whole encoding, so a program declaring StandardEncoding leaves every code without text.
void SimpleFont::read_type1_header(QPDFObjectHandle font_file) {
  if (!font_file.isStream() || !font_file.getDict().hasKey("/Length1")) return;
  const std::int64_t length1 = int_value(font_file.getDict().getKey("/Length1"));
  QByteArray data;
  if (length1 >= 0) {
    data = stream_data(font_file, std::min<std::uint64_t>(length1, MAX_CMAP_BYTES));
  } else {
    data = stream_data(font_file, 64u << 20);
    data.chop(std::min<qsizetype>(-length1, data.size()));  // a negative length counts from the end
    data.truncate(MAX_CMAP_BYTES);
  }
  CodeTable table;
  run_ps_parser(data, [&](const QByteArray& kw, PsStack& stack) {
    if (kw != "put") return;
    if (stack.size() >= 2) {
      const PsObject& key = stack[stack.size() - 2];
      const PsObject& value = stack.back();
      if (key.is_int() && value.is_name() && key.integer >= 0 && key.integer <= 255) {
        if (auto text = name2unicode(std::string_view(value.bytes.constData(), value.bytes.size())))
          table.set(int(key.integer), *text);
      }
    }
    stack.resize(stack.size() >= 2 ? stack.size() - 2 : 0);
  });
  cid2unicode_ = std::move(table);
}

ProgramText SimpleFont::read_program_text() const {
  QPDFObjectHandle descriptor = descriptor_;  // qpdf's readers are not const
  if (!descriptor.isDictionary()) return {};
  return simple_font_program_text(descriptor, unread_names_);
}

void SimpleFont::decode_into(QByteArrayView bytes, std::vector<int>& codes) const {
  codes.reserve(codes.size() + static_cast<std::size_t>(bytes.size()));
  for (const char byte : bytes) codes.push_back(static_cast<unsigned char>(byte));
}

std::vector<ShownCode> SimpleFont::split(QByteArrayView bytes) const {
  std::vector<ShownCode> codes(static_cast<std::size_t>(bytes.size()));
  for (qsizetype i = 0; i < bytes.size(); ++i) codes[std::size_t(i)] = {i, 1, static_cast<unsigned char>(bytes[i])};
  return codes;
}

std::optional<QString> SimpleFont::to_unichr(int cid) const {
  if (unicode_map_)
    if (auto text = unicode_map_->get(cid)) return text;
  return cid2unicode_.get(cid);
}

}  // namespace sablepage::miner
