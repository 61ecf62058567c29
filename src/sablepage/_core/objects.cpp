/*
 * Reads text, inherited entries and boxes out of PDF objects that may be malformed, damaged or
 * cyclic. The walks up /Parent links and the one that collects text share first_visit as their
 * guard against cycles, and each also stops at a fixed limit. Collected texts come with a flag
 * saying whether anything was left out, so a caller must check it before taking a missing text as
 * absent. The geometry and lookup helpers answer unusable input with an empty optional instead of
 * throwing for it.
 */
#include "sablepage/_core/objects.h"

#include <algorithm>
#include <vector>
#include <cmath>

#include <QStringList>

#include <qpdf/Pipeline.hh>

#include <stdexcept>
#include <string>

namespace sablepage {

// Strings come back decoded and names keep their slash, so [/A (b) 3] gives "/A, b, 3". Array
// items without a text form are left out, and an empty array gives an empty text, not nullopt.
std::optional<QString> object_text(QPDFObjectHandle obj) {
  if (obj.isString()) return QString::fromStdString(obj.getUTF8Value());
  if (obj.isName()) return QString::fromStdString(obj.getName());
  if (obj.isInteger()) return QString::number(obj.getIntValue());
  if (obj.isReal()) return QString::fromStdString(obj.getRealValue());
  if (obj.isBool()) return obj.getBoolValue() ? QStringLiteral("true") : QStringLiteral("false");
  if (obj.isArray()) {
    QStringList parts;
    for (int i = 0, n = obj.getArrayNItems(); i < n; ++i) {
      QPDFObjectHandle item = obj.getArrayItem(i);
      if (item.isArray()) continue;  // no nesting: a value array holds strings or names
      if (auto text = object_text(item)) parts << *text;
    }
    return parts.join(QStringLiteral(", "));
  }
  return std::nullopt;
}

// Direct objects all share object number 0, so they always count as new; recording them would make
// the second one look like a repeat. Loops through direct objects therefore need a limit of the
// caller's own.
bool first_visit(std::set<QPDFObjGen>& seen, QPDFObjectHandle obj) {
  const QPDFObjGen id = obj.getObjGen();
  if (id.getObj() == 0) return true;
  return seen.insert(id).second;
}

void for_each_dictionary(QPDF& pdf, const std::function<void(QPDFObjectHandle dict)>& visit) {
  std::vector<QPDFObjectHandle> stack;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    // Direct objects cannot refer back to what holds them, so this stack needs no guard;
    // indirect ones are visited from the list above, never through a reference.
    stack.push_back(object);
    while (!stack.empty()) {
      QPDFObjectHandle item = stack.back();
      stack.pop_back();
      if (item.isArray()) {
        for (QPDFObjectHandle child : item.getArrayAsVector()) {
          if (!child.isIndirect()) stack.push_back(child);
        }
        continue;
      }
      if (!item.isDictionary() && !item.isStream()) continue;
      QPDFObjectHandle dict = item.isStream() ? item.getDict() : item;
      visit(dict);
      // The entries are read after the visit, so direct values that the callback removed are not
      // walked and those it added are.
      for (const auto& [key, child] : dict.getDictAsMap()) {
        if (!child.isIndirect()) stack.push_back(child);
      }
    }
  }
}

namespace {

// A sink for stream data that refuses to hold more than MAX_HELD_STREAM_BYTES: a stream that
// inflates to gigabytes is named as unread instead of filling the memory.
class BoundedSink : public Pipeline {
 public:
  BoundedSink() : Pipeline("held text", nullptr) {}
  void write(unsigned char const* data, size_t len) override {
    // The check comes before the append, so even one oversized block cannot push the held bytes
    // past the limit.
    if (bytes.size() + len > static_cast<size_t>(MAX_HELD_STREAM_BYTES)) throw std::length_error("too long");
    bytes.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  std::string bytes;
};

struct HeldWalk {
  HeldTexts out;
  std::set<QPDFObjGen> seen;
  int items = 0;

  void add(const QString& text) { out.texts.append(text); }

  void walk(QPDFObjectHandle obj, int depth) {
    // Repeated objects count towards the item limit too, since the count rises before the check
    // for repeats.
    if (++items > MAX_HELD_ITEMS || depth > MAX_WALK_DEPTH) {
      out.complete = false;
      return;
    }
    if (!first_visit(seen, obj)) return;
    if (obj.isStream()) {
      BoundedSink sink;
      bool decoded = false;
      try {
        decoded = obj.pipeStreamData(&sink, 0, qpdf_dl_specialized, true);
      } catch (const std::exception&) {
        decoded = false;
      }
      if (!decoded) {
        out.complete = false;
        return;
      }
      // Wrapping the bytes in a string object borrows qpdf's text decoding: a byte order mark
      // selects the Unicode form, and anything else is read as PDFDocEncoding.
      add(QString::fromStdString(QPDFObjectHandle::newString(sink.bytes).getUTF8Value()));
    } else if (obj.isArray()) {
      for (QPDFObjectHandle item : obj.aitems()) walk(item, depth + 1);
    } else if (obj.isDictionary()) {
      for (const auto& [key, item] : obj.ditems()) walk(item, depth + 1);
    } else if (std::optional<QString> text = object_text(obj)) {
      add(*text);
    }
  }
};

}  // namespace

// An exception ends the walk but keeps the texts gathered until then, marked incomplete.
HeldTexts held_texts(QPDFObjectHandle obj) {
  HeldWalk walk;
  try {
    walk.walk(obj, 0);
  } catch (const std::exception&) {
    walk.out.complete = false;
  }
  return walk.out;
}

// Returns the dictionary that holds the key, not the value, so a caller can edit it there. The
// field itself is step 0: with a limit of 2, the field, its parent and its grandparent are
// examined, and a further ancestor sets `cut`.
InheritedEntry inherited_field_entry(QPDFObjectHandle field, const std::string& key) {
  InheritedEntry out;
  std::set<QPDFObjGen> seen;
  try {
    QPDFObjectHandle node = field;
    for (int up = 0; node.isDictionary() && first_visit(seen, node); ++up) {
      if (up > MAX_FIELD_ANCESTORS) {
        out.cut = true;
        break;
      }
      if (node.hasKey(key)) {
        out.holder = node;
        break;
      }
      if (!node.hasKey("/Parent")) break;
      node = node.getKey("/Parent");
    }
  } catch (const std::exception&) {
    // What lies beyond an unreadable link is not reached; no reader sees it either.
  }
  return out;
}

std::optional<QPDFObjectHandle> inherited_page_attribute(QPDFObjectHandle page, const std::string& key) {
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle node = page;
  for (int depth = 0; depth < MAX_WALK_DEPTH && node.isDictionary(); ++depth) {
    if (!first_visit(seen, node)) break;
    if (node.hasKey(key)) {
      QPDFObjectHandle value = node.getKey(key);
      // A null value counts as absent, so the search goes on to the parent.
      if (!value.isNull()) return value;
    }
    if (!node.hasKey("/Parent")) break;
    node = node.getKey("/Parent");
  }
  return std::nullopt;
}

// [300 700 100 50] becomes {100, 50, 300, 700}. Entries after the fourth are ignored.
std::optional<Box4> read_box(QPDFObjectHandle array) {
  if (!array.isArray() || array.getArrayNItems() < 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = array.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    v[i] = item.getNumericValue();
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  // Any two opposite corners make the rectangle; every reader of a box sees it the same way.
  return Box4{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

QPDFObjectHandle form_resources(QPDFObjectHandle form, QPDFObjectHandle invoking_resources) {
  QPDFObjectHandle dict = form.isStream() ? form.getDict() : form;
  QPDFObjectHandle resources = dict.isDictionary() ? dict.getKey("/Resources") : QPDFObjectHandle::newNull();
  // A missing, null or empty direct /Resources falls back to the invoker's. An indirect one counts
  // as the form's own even when empty, and an own value that is no dictionary gives null, not the
  // fallback.
  const bool own = resources.isIndirect() || (resources.isDictionary() && !resources.getKeys().empty()) ||
                   !(resources.isNull() || resources.isDictionary());
  if (!own) return invoking_resources;
  return resources.isDictionary() ? resources : QPDFObjectHandle::newNull();
}

// The corners of `box` may come in either order, but an inverted `rect` gives nullopt. Rect {50,
// 50, 150, 150} in box {100, 200, 0, 0} gives {50, 50, 100, 150}.
std::optional<Box4> clip_to_box(const Box4& rect, const Box4& box) {
  for (double v : {rect.x0, rect.y0, rect.x1, rect.y1, box.x0, box.y0, box.x1, box.y1}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  const Box4 clipped{std::max(rect.x0, std::min(box.x0, box.x1)), std::max(rect.y0, std::min(box.y0, box.y1)),
                     std::min(rect.x1, std::max(box.x0, box.x1)), std::min(rect.y1, std::max(box.y0, box.y1))};
  // Equality passes, so a rectangle that only touches the box survives with zero width or height.
  if (!(clipped.x0 <= clipped.x1 && clipped.y0 <= clipped.y1)) return std::nullopt;
  return clipped;
}

}  // namespace sablepage
