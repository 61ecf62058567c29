/*
 * Writes PDF objects and documents so that a '#' among a name's characters comes out as "#23"
 * where qpdf itself would leave it bare. A single object goes through unparse_object, which
 * unparses a renamed copy. A whole document is changed in place instead: NamesWrittenEscaped
 * records each name it swaps, the writer runs, and restore() plays the record backwards. On a qpdf
 * that escapes '#' itself, both paths leave the names alone.
 */
#include "sablepage/_core/writing.h"

#include "sablepage/_core/objects.h"

namespace sablepage {

namespace {

// Whether qpdf writes a '#' of a name's characters as "#23" itself.
bool qpdf_escapes_hash() {
  static const bool escapes = QPDFObjectHandle::newName("/#").unparse() == "/#23";
  return escapes;
}

bool needs_escape(const std::string& name) {
  // The search starts past the leading '/'. A written form holds a NUL and no '#', so a name
  // already converted is not converted again.
  return !qpdf_escapes_hash() && name.find('#', 1) != std::string::npos;
}

// The characters of `name` that qpdf writes as `name` with each '#' written "#23": qpdf
// writes a NUL (its mark of an invalid escape it read) as a bare '#', and the "23" after it
// as they are.
std::string written_form(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 8);
  out += name.front();
  for (std::size_t i = 1; i < name.size(); ++i) {
    // "/F#1" becomes "/F", a NUL and "231", which qpdf writes as "/F#231" and a reader takes back
    // as "/F#1".
    if (name[i] == '#') {
      out += '\0';
      out += "23";
    } else {
      out += name[i];
    }
  }
  return out;
}

bool holds_escaped_name(QPDFObjectHandle obj, int depth = 0) {
  if (obj.isName()) return needs_escape(obj.getName());
  // A reference is written as its object number, so the container it points to does not matter
  // here; not following it also keeps cycles out of the recursion.
  if (obj.isIndirect() || depth > MAX_WALK_DEPTH * 4) return false;
  if (obj.isArray()) {
    for (QPDFObjectHandle item : obj.aitems()) {
      if (holds_escaped_name(item, depth + 1)) return true;
    }
  } else if (obj.isDictionary()) {
    for (const auto& [key, item] : obj.ditems()) {
      if (needs_escape(key) || holds_escaped_name(item, depth + 1)) return true;
    }
  }
  return false;
}

// A copy of a direct object whose names are in their written form.
QPDFObjectHandle writable_copy(QPDFObjectHandle obj) {
  if (obj.isName()) return needs_escape(obj.getName()) ? QPDFObjectHandle::newName(written_form(obj.getName())) : obj;
  if (obj.isIndirect()) return obj;
  if (obj.isArray()) {
    QPDFObjectHandle out = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle item : obj.aitems()) out.appendItem(writable_copy(item));
    return out;
  }
  if (obj.isDictionary()) {
    QPDFObjectHandle out = QPDFObjectHandle::newDictionary();
    for (const auto& [key, item] : obj.ditems()) {
      out.replaceKey(needs_escape(key) ? written_form(key) : key, writable_copy(item));
    }
    return out;
  }
  return obj;
}

}  // namespace

std::string unparse_object(QPDFObjectHandle obj) {
  if (!qpdf_escapes_hash() && holds_escaped_name(obj)) return writable_copy(obj).unparse();
  return obj.unparse();
}

NamesWrittenEscaped::NamesWrittenEscaped(QPDF& pdf) : pdf_(pdf) {
  if (qpdf_escapes_hash()) return;
  std::vector<QPDFObjectHandle> stack;
  auto visit = [&](QPDFObjectHandle root) {
    stack.push_back(root);
    while (!stack.empty()) {
      QPDFObjectHandle item = stack.back();
      stack.pop_back();
      if (item.isArray()) {
        const int n = item.getArrayNItems();
        for (int i = 0; i < n; ++i) {
          QPDFObjectHandle child = item.getArrayItem(i);
          if (child.isIndirect()) continue;
          if (child.isName()) {
            if (!needs_escape(child.getName())) continue;
            // Recorded before the edit, so that restore() can undo it even when a later step
            // throws.
            changes_.push_back({item, i, {}, {}, child, {}});
            item.setArrayItem(i, QPDFObjectHandle::newName(written_form(child.getName())));
          } else if (child.isArray() || child.isDictionary()) {
            stack.push_back(child);
          }
        }
        continue;
      }
      if (!item.isDictionary() && !item.isStream()) continue;
      QPDFObjectHandle dict = item.isStream() ? item.getDict() : item;
      // getDictAsMap() returns a map of its own, so renaming keys in dict does not disturb this
      // loop.
      for (auto [key, child] : dict.getDictAsMap()) {
        if (child.isIndirect()) {
          if (!needs_escape(key)) continue;
        } else if (child.isArray() || child.isDictionary()) {
          // The container is queued and its key still checked below; handles share one object, so
          // later edits inside it show under a renamed key too.
          stack.push_back(child);
        }
        const bool escape_key = needs_escape(key);
        const bool escape_value = !child.isIndirect() && child.isName() && needs_escape(child.getName());
        if (!escape_key && !escape_value) continue;
        const std::string written_key = escape_key ? written_form(key) : std::string();
        // A key whose written form the dictionary holds already would put one entry over
        // another; it is left as qpdf writes it.
        if (escape_key && dict.hasKey(written_key)) continue;
        changes_.push_back({dict, -1, key, written_key, child, {}});
        QPDFObjectHandle value = escape_value ? QPDFObjectHandle::newName(written_form(child.getName())) : child;
        if (escape_key) dict.removeKey(key);
        dict.replaceKey(escape_key ? written_key : key, value);
      }
    }
  };
  try {
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
      if (object.isName()) {
        if (!needs_escape(object.getName())) continue;
        // A direct copy is saved because replaceObject() changes what the object number stands
        // for, and restore() must hand it a direct object.
        changes_.push_back({QPDFObjectHandle::newNull(), -1, {}, {}, object.shallowCopy(), object.getObjGen()});
        pdf.replaceObject(object.getObjGen(), QPDFObjectHandle::newName(written_form(object.getName())));
        continue;
      }
      visit(object);
    }
    visit(pdf.getTrailer());
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the names are put
    // back here.
    restore();
    throw;
  }
}

NamesWrittenEscaped::~NamesWrittenEscaped() { restore(); }

void NamesWrittenEscaped::restore() {
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    // One try per change lets the rest be restored after a failure, and no exception may leave
    // restore(), since the destructor calls it.
    try {
      if (it->indirect.getObj() != 0) {
        pdf_.replaceObject(it->indirect, it->value);
      } else if (it->index >= 0) {
        it->container.setArrayItem(it->index, it->value);
      } else {
        if (!it->written_key.empty()) it->container.removeKey(it->written_key);
        it->container.replaceKey(it->key, it->value);
      }
    } catch (...) {
      // Putting a name back only fails on a document that is already unusable.
    }
  }
  changes_.clear();
}

void write_pdf(QPDF& qpdf, QPDFWriter& writer) {
  // Built before the write and destroyed after it, also when write() throws.
  NamesWrittenEscaped names(qpdf);
  writer.write();
}

}  // namespace sablepage
