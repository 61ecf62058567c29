#include "sablepage/text/miner/font.h"

#include "sablepage/text/miner/internal/font_cid.h"
#include "sablepage/text/miner/internal/font_objects.h"
#include "sablepage/text/miner/internal/font_simple.h"
#include "sablepage/text/miner/internal/shared_text.h"

#include <QLoggingCategory>

namespace sablepage::miner {

using namespace fontobj;

namespace {

Q_LOGGING_CATEGORY(lc, "sablepage.text.miner.font")

// A Type 0 font whose descendant is again a Type 0 font is followed this deep at most.
constexpr int MAX_TYPE0_DEPTH = 4;

std::shared_ptr<Font> create_font(QPDFObjectHandle spec, int depth) {
  if (!spec.isDictionary()) spec = QPDFObjectHandle::newDictionary();
  const std::string subtype = has(spec, "/Subtype") ? name_value(get(spec, "/Subtype")).value_or(std::string()) : "Type1";
  if (subtype == "TrueType") return std::make_shared<SimpleFont>(spec, SimpleFont::Kind::TrueType);
  if (subtype == "Type3") return std::make_shared<SimpleFont>(spec, SimpleFont::Kind::Type3);
  if (subtype == "CIDFontType0" || subtype == "CIDFontType2") return std::make_shared<CIDFont>(spec);
  if (subtype == "Type0") {
    // The descendant, with the Type 0 font's /Encoding and /ToUnicode put into it.
    QPDFObjectHandle descendants = get(spec, "/DescendantFonts");
    QPDFObjectHandle descendant = descendants.isArray() && descendants.getArrayNItems() > 0
                                      ? descendants.getArrayItem(0)
                                      : QPDFObjectHandle::newNull();
    QPDFObjectHandle subspec = descendant.isDictionary() ? descendant.shallowCopy() : QPDFObjectHandle::newDictionary();
    for (const char* key : {"/Encoding", "/ToUnicode"})
      if (has(spec, key)) subspec.replaceKey(key, get(spec, key));
    if (!descendant.isDictionary()) {
      // Without a descendant the codes are still those of the font's CMap (two bytes for
      // Identity-H), as viewers read them and as glyph removal counts them.
      qCDebug(lc) << "Type 0 font without a descendant font; reading its codes through its CMap";
      return std::make_shared<CIDFont>(subspec);
    }
    if (depth >= MAX_TYPE0_DEPTH) {
      qCWarning(lc) << "Type 0 fonts nested too deeply; reading the innermost as a CID font";
      return std::make_shared<CIDFont>(subspec);
    }
    return create_font(subspec, depth + 1);
  }
  // Type1, MMType1, and whatever else a file calls its font.
  return std::make_shared<SimpleFont>(spec, SimpleFont::Kind::Type1);
}

}  // namespace

double Font::looked_up_width(int cid) const {
  if (auto it = widths_.find(cid); it != widths_.end()) return it->second * hscale_;
  if (!str_widths_.empty()) {
    if (auto text = to_unichr(cid)) {
      if (auto it = str_widths_.find(*text); it != str_widths_.end()) return it->second * hscale_;
    }
  }
  return default_width_ * hscale_;
}

void Font::index_byte_codes() {
  // Filled from the maps: the tables are read only once they are complete.
  byte_codes_indexed_ = false;
  for (int cid = 0; cid < 256; ++cid) {
    const auto i = static_cast<std::size_t>(cid);
    byte_widths_[i] = char_width(cid);
    std::optional<QString> text = to_unichr(cid);
    byte_texts_defined_[i] = text.has_value();
    byte_texts_[i] = text ? std::move(*text) : QString();
  }
  byte_codes_indexed_ = true;
}

std::pair<std::optional<double>, double> Font::char_disp(int) const { return {std::nullopt, 0.0}; }

std::optional<QString> Font::program_text(int cid) const {
  std::call_once(program_once_, [this] {
    try {
      program_text_ = read_program_text();
    } catch (const std::exception& e) {
      // qpdf can throw on a damaged stream; the program then names nothing.
      qCWarning(lc) << "unreadable embedded font program:" << e.what();
    }
  });
  if (auto it = program_text_.find(cid); it != program_text_.end()) return it->second;
  return std::nullopt;
}

double Font::get_height() const {
  double h = bbox_[3] - bbox_[1];
  if (h == 0) h = ascent_ - descent_;
  return h * vscale_;
}

double Font::get_width() const {
  double w = bbox_[2] - bbox_[0];
  if (w == 0) w = -default_width_;
  return w * hscale_;
}

void Font::read_descriptor(QPDFObjectHandle descriptor, std::optional<double> default_width) {
  QPDFObjectHandle name = get(descriptor, "/FontName");
  if (name.isName()) {
    fontname_ = interned_name(QString::fromStdString(name.getName().substr(1)));
  } else if (name.isString()) {
    fontname_ = interned_name(QString::fromLatin1(name.getStringValue()));
  }
  ascent_ = num_value(get(descriptor, "/Ascent"));
  descent_ = num_value(get(descriptor, "/Descent"));
  // Some producers write a positive descent; below the baseline is what is meant.
  if (descent_ > 0) descent_ = -descent_;
  default_width_ = default_width ? *default_width : num_value(get(descriptor, "/MissingWidth"));
  bbox_ = {0, 0, 0, 0};
  QPDFObjectHandle bbox = get(descriptor, "/FontBBox");
  if (bbox.isArray()) {
    const int n = std::min(bbox.getArrayNItems(), 4);
    for (int i = 0; i < n; ++i) bbox_[i] = num_value(bbox.getArrayItem(i));
  }
}

ResourceManager::ResourceManager() = default;
ResourceManager::~ResourceManager() = default;

std::shared_ptr<Font> ResourceManager::get_font(QPDFObjectHandle spec) {
  std::lock_guard lock(mutex_);
  const bool indirect = spec.isIndirect();
  std::string content;
  if (indirect) {
    if (auto it = cache_.find(spec.getObjGen()); it != cache_.end()) return it->second;
  } else {
    try {
      content = spec.unparse();
    } catch (const std::exception&) {
    }
    if (auto it = direct_cache_.find(content); !content.empty() && it != direct_cache_.end()) return it->second;
  }
  std::shared_ptr<Font> font;
  try {
    font = create_font(spec, 0);
  } catch (const std::exception& e) {
    // qpdf can still throw on a damaged object; the font then knows nothing.
    qCWarning(lc) << "unreadable font dictionary:" << e.what();
    font = std::make_shared<SimpleFont>(QPDFObjectHandle::newDictionary(), SimpleFont::Kind::Type1);
  }
  if (indirect) {
    cache_[spec.getObjGen()] = font;
  } else if (!content.empty()) {
    direct_cache_[content] = font;
  }
  return font;
}

}  // namespace sablepage::miner
