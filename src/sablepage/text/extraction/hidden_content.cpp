#include "sablepage/text/extraction/hidden_content.h"

#include "sablepage/_core/objects.h"
#include "sablepage/content/instructions.h"
#include "sablepage/text/miner/content_parser.h"
#include "sablepage/text/miner/interpreter.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace sablepage {

namespace {

// A cell, a mask or a glyph procedure holding more than this is no ordinary drawing; what
// lies beyond is not looked at, and the stream is named when anything was cut off.
constexpr std::size_t MAX_STREAM_BYTES = std::size_t{8} << 20;
// Decoded bytes one page's walk reads in all; what lies beyond is named, not read.
constexpr std::size_t MAX_WALK_BYTES = std::size_t{64} << 20;

QString object_label(QPDFObjectHandle obj) {
  const QPDFObjGen id = obj.getObjGen();
  return id.isIndirect() ? QStringLiteral("%1 %2").arg(id.getObj()).arg(id.getGen()) : QStringLiteral("(direct)");
}

}  // namespace

// What one stream (with the Forms it draws) was found to hold.
// While a stream is being read its entry says "no text", so a stream drawing itself ends there.
struct HiddenContentCache::Entry {
  bool text = false;
  QStringList phrases;  // content under it that cannot be read
};

HiddenContentCache::HiddenContentCache() : entries_(std::make_unique<std::map<QPDFObjGen, Entry>>()) {}
HiddenContentCache::~HiddenContentCache() = default;
std::map<QPDFObjGen, HiddenContentCache::Entry>& HiddenContentCache::entries() { return *entries_; }

class HiddenContentWalk {
 public:
  explicit HiddenContentWalk(HiddenContentCache& cache) : cache_(cache.entries()) {}

  QStringList found;

  // The page's own streams and everything its resources list.
  void page(QPDFObjectHandle page_dict) {
    QPDFObjectHandle contents = page_dict.getKey("/Contents");
    if (contents.isStream()) {
      check_decodable(contents);
    } else if (contents.isArray()) {
      for (QPDFObjectHandle item : contents.aitems()) {
        if (item.isStream()) check_decodable(item);
      }
    }
    resources(inherited_page_attribute(page_dict, "/Resources").value_or(QPDFObjectHandle::newNull()), 0);
  }

 private:
  void add(const QString& phrase) {
    if (!found.contains(phrase)) found << phrase;
    for (QStringList* entry : collecting_) {
      if (!entry->contains(phrase)) *entry << phrase;
    }
  }

  bool check_decodable(QPDFObjectHandle stream) {
    if (content_filters_decodable(stream)) return true;
    add(QStringLiteral("content stream %1 under the filter %2").arg(object_label(stream), stream_filter_names(stream)));
    return false;
  }

  // Everything drawn through `res`: Forms (their streams and their own resources), the
  // cells of tiling patterns, soft-mask groups and Type 3 glyph procedures.
  void resources(QPDFObjectHandle res, int depth) {
    if (!res.isDictionary() || depth > MAX_WALK_DEPTH || !first_visit(resources_seen_, res)) return;

    if (QPDFObjectHandle xobjects = res.getKey("/XObject"); xobjects.isDictionary()) {
      for (auto [name, xobject] : xobjects.ditems()) {
        if (!xobject.isStream() || !xobject.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
        if (!first_visit(streams_seen_, xobject)) continue;
        check_decodable(xobject);
        resources(form_resources(xobject, res), depth + 1);
      }
    }
    if (QPDFObjectHandle patterns = res.getKey("/Pattern"); patterns.isDictionary()) {
      for (auto [name, pattern] : patterns.ditems()) {
        // Shading patterns (type 2) are dictionaries and draw no content.
        if (!pattern.isStream()) continue;
        const QPDFObjectHandle cell = form_resources(pattern, res);
        if (shows_text(pattern, cell, depth + 1)) {
          add(QStringLiteral("text in the tiling pattern %1").arg(QString::fromStdString(name)));
        }
        own_resources(pattern, depth + 1);
      }
    }
    if (QPDFObjectHandle states = res.getKey("/ExtGState"); states.isDictionary()) {
      for (auto [name, state] : states.ditems()) {
        QPDFObjectHandle mask = state.isDictionary() ? state.getKey("/SMask") : QPDFObjectHandle::newNull();
        QPDFObjectHandle group = mask.isDictionary() ? mask.getKey("/G") : QPDFObjectHandle::newNull();
        if (!group.isStream()) continue;
        const QPDFObjectHandle group_resources = form_resources(group, res);
        if (shows_text(group, group_resources, depth + 1)) {
          add(QStringLiteral("text in the soft mask of %1").arg(QString::fromStdString(name)));
        }
        own_resources(group, depth + 1);
      }
    }
    if (QPDFObjectHandle fonts = res.getKey("/Font"); fonts.isDictionary()) {
      for (auto [name, font] : fonts.ditems()) {
        if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) continue;
        QPDFObjectHandle procs = font.getKey("/CharProcs");
        if (!procs.isDictionary()) continue;
        QPDFObjectHandle own = font.getKey("/Resources");
        QPDFObjectHandle glyph_resources = own.isDictionary() ? own : res;
        for (auto [glyph, proc] : procs.ditems()) {
          if (!proc.isStream()) continue;
          if (shows_text(proc, glyph_resources, depth + 1)) {
            add(QStringLiteral("text in a Type 3 glyph procedure of the font %1").arg(QString::fromStdString(name)));
            break;
          }
        }
        if (own.isDictionary() && first_visit(streams_seen_, font)) resources(own, depth + 1);
      }
    }
  }

  // What a pattern's cell or a mask's group lists in resources of its own (those it
  // shares with the invoker are walked already), once per stream.
  void own_resources(QPDFObjectHandle stream, int depth) {
    QPDFObjectHandle own = stream.getDict().getKey("/Resources");
    if (own.isDictionary() && first_visit(streams_seen_, stream)) resources(own, depth);
  }

  // Whether the stream, or a Form it draws, shows text. A stream that cannot be decoded
  // is named and counts as showing none (it is named already).
  bool shows_text(QPDFObjectHandle stream, QPDFObjectHandle res, int depth) {
    if (depth > MAX_WALK_DEPTH) return false;
    const QPDFObjGen id = stream.getObjGen();
    QStringList phrases;
    if (id.isIndirect()) {
      if (auto it = cache_.find(id); it != cache_.end()) {
        for (const QString& phrase : it->second.phrases) add(phrase);
        return it->second.text;
      }
      cache_[id] = {};
    }
    collecting_.push_back(&phrases);
    struct Collected {
      std::vector<QStringList*>& stack;
      ~Collected() { stack.pop_back(); }
    } collected{collecting_};
    bool text = false;
    if (budget_ == 0) {
      add(QStringLiteral("patterns, soft masks and glyph procedures beyond %1 bytes of content").arg(MAX_WALK_BYTES));
    } else if (check_decodable(stream)) {
      const std::size_t limit = std::min(MAX_STREAM_BYTES, budget_);
      const std::string data = miner::decode_content(stream, limit);
      budget_ -= data.size();
      if (data.size() >= limit) {
        add(QStringLiteral("content stream %1 beyond its first %2 bytes").arg(object_label(stream)).arg(limit));
      }
      miner::ContentParser parser(data);
      miner::OperandStack args;
      miner::Op op;
      QPDFObjectHandle xobjects = res.isDictionary() ? res.getKey("/XObject") : QPDFObjectHandle::newNull();
      while (!text && parser.next(args, op)) {
        switch (op) {
          case miner::Op::Tj:
          case miner::Op::TJ:
          case miner::Op::quote:
          case miner::Op::double_quote:
            text = true;
            break;
          case miner::Op::Do:
            if (!args.empty() && args.top(1)[0].type == miner::Operand::Type::Name && xobjects.isDictionary()) {
              const QByteArrayView name = args.bytes(args.top(1)[0]);
              QPDFObjectHandle form = xobjects.getKey("/" + std::string(name.data(), std::size_t(name.size())));
              if (form.isStream() && form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
                text = shows_text(form, form_resources(form, res), depth + 1);
              }
            }
            break;
          default:
            break;
        }
        args.clear();
      }
    }
    if (id.isIndirect()) cache_[id] = {text, std::move(phrases)};
    return text;
  }

  std::map<QPDFObjGen, HiddenContentCache::Entry>& cache_;
  std::vector<QStringList*> collecting_;  // the phrases of the streams being read
  std::size_t budget_ = MAX_WALK_BYTES;
  std::set<QPDFObjGen> resources_seen_;
  std::set<QPDFObjGen> streams_seen_;
};

QStringList hidden_page_content(QPDFObjectHandle page, HiddenContentCache& cache) {
  HiddenContentWalk walk(cache);
  walk.page(page);
  return walk.found;
}

QStringList hidden_page_content(QPDFObjectHandle page) {
  HiddenContentCache cache;
  return hidden_page_content(page, cache);
}

}  // namespace sablepage
