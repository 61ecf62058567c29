/*
 * Draws the filled-in look of a page's form widgets as ordinary page content. For one page it
 * finds each widget's appearance stream, scales it from its box to the widget's rectangle and
 * collects the resources it needs under names that do not collide. This gathering fills two local
 * stores, the pending resources and the overlay instructions, and nothing is written to the page
 * meanwhile. Only when at least one widget was drawn do both go into the page together. Whether a
 * document has fields at all is a separate question, answered from /AcroForm alone.
 */
#include "sablepage/forms/internal/flattener.h"

#include "sablepage/_core/objects.h"
#include "sablepage/content/instructions.h"

#include <QLoggingCategory>

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sablepage {

namespace {

Q_LOGGING_CATEGORY(lcFlattener, "sablepage.forms.flattener")

// The resource categories that an appearance brings to the page.
constexpr const char* MERGED_CATEGORIES[] = {"/Font", "/ColorSpace", "/ExtGState"};

using Renames = std::map<std::string, std::map<std::string, std::string>>;  // category -> old -> new
using Pending = std::map<std::string, std::map<std::string, QPDFObjectHandle>>;  // category -> name -> object

bool only_ascii_white_space(const std::string& data) {
  return std::all_of(data.begin(), data.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  });
}

// Indirect objects are compared by identity, so two equal fonts stored as separate objects count
// as different and lead to a rename. Only when both are direct does their written form decide. A
// direct object has the id 0 0, so it does not equal an indirect one.
bool same_object(QPDFObjectHandle a, QPDFObjectHandle b) {
  if (a.isIndirect() || b.isIndirect()) return a.getObjGen() == b.getObjGen();
  return a.unparse() == b.unparse();
}

// The object that `name` of `category` stands for on the page once the widgets so far are
// merged; null when the name is free.
QPDFObjectHandle bound_object(QPDFObjectHandle page_resources, const Pending& pending, const std::string& category,
                              const std::string& name) {
  // Pending entries are looked up first, because a name taken for an earlier widget is not yet in
  // the page's own dictionary.
  if (const auto it = pending.find(category); it != pending.end()) {
    if (const auto hit = it->second.find(name); hit != it->second.end()) return hit->second;
  }
  QPDFObjectHandle existing = page_resources.getKey(category);
  if (existing.isDictionary() && existing.hasKey(name)) return existing.getKey(name);
  return QPDFObjectHandle::newNull();
}

// Takes one appearance's resources into `pending`, renaming what would overwrite a name
// that is already bound to another object; returns the renames.
std::map<std::string, std::map<std::string, std::string>> collect_resources(QPDFObjectHandle ap_resources,
                                                                            QPDFObjectHandle page_resources,
                                                                            Pending& pending) {
  Renames renames;
  for (const char* category : MERGED_CATEGORIES) {
    QPDFObjectHandle entries = ap_resources.getKey(category);
    if (!entries.isDictionary()) continue;
    for (const auto& entry : entries.ditems()) {
      const std::string& name = entry.first;
      QPDFObjectHandle bound = bound_object(page_resources, pending, category, name);
      // Two cases keep the name: nothing holds it yet, or it already stands for this same object,
      // in which case entering it again does not change what the name means.
      if (bound.isNull() || same_object(bound, entry.second)) {
        pending[category][name] = entry.second;
        continue;
      }
      std::string fresh;
      // Tries numbered suffixes until a name is free or already bound to the same object. If the
      // page uses /Helv for another font, this one becomes /Helv.1; a later widget whose /Helv is
      // that same font object stops at /Helv.1 again instead of adding /Helv.2.
      for (int n = 1;; ++n) {
        fresh = name + "." + std::to_string(n);
        QPDFObjectHandle taken = bound_object(page_resources, pending, category, fresh);
        if (taken.isNull() || same_object(taken, entry.second)) break;
      }
      pending[category][fresh] = entry.second;
      renames[category][name] = fresh;
    }
  }
  return renames;
}

// Renames the resources that an appearance's content uses by `renames`.
void rename_resources(ContentInstructions& content, const Renames& renames) {
  // Replaces an operand only if its category has a rename for that name. Each operand is looked up
  // once, by its old name: with /F1 renamed to /F1.1 and /F1.1 to /F1.1.1, an /F1 ends as /F1.1
  // and is not carried on.
  auto renamed = [&](const char* category, QPDFObjectHandle& operand) {
    const auto it = renames.find(category);
    if (it == renames.end() || !operand.isName()) return;
    if (const auto hit = it->second.find(operand.getName()); hit != it->second.end()) {
      operand = QPDFObjectHandle::newName(hit->second);
    }
  };
  for (ContentInstruction& instruction : content) {
    std::vector<QPDFObjectHandle>& operands = instruction.operands;
    if (instruction.is_inline_image()) {
      // An inline image keeps its dictionary as a flat list of key, value, key, value, so the
      // operand after a colour space key is the one to rename. A last key without a value is left
      // alone.
      for (std::size_t i = 0; i + 1 < operands.size(); i += 2) {
        if (operands[i].isNameAndEquals("/CS") || operands[i].isNameAndEquals("/ColorSpace")) {
          renamed("/ColorSpace", operands[i + 1]);
        }
      }
    } else if (instruction.op == "Tf" && !operands.empty()) {
      renamed("/Font", operands[0]);
    } else if ((instruction.op == "cs" || instruction.op == "CS") && !operands.empty()) {
      renamed("/ColorSpace", operands[0]);
    } else if (instruction.op == "gs" && !operands.empty()) {
      renamed("/ExtGState", operands[0]);
    }
  }
}

}  // namespace

bool pdf_needs_form_flatten(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  if (!root.hasKey("/AcroForm")) return false;
  QPDFObjectHandle acroform = root.getKey("/AcroForm");
  if (!acroform.isDictionary()) throw std::runtime_error("/AcroForm is not a dictionary");
  QPDFObjectHandle fields = acroform.getKey("/Fields");
  if (fields.isNumber() || fields.isBool()) throw std::runtime_error("/AcroForm /Fields is not an array");
  if (fields.isArray()) return fields.getArrayNItems() > 0;
  if (fields.isDictionary()) return !fields.getKeys().empty();
  if (fields.isString()) return !fields.getStringValue().empty();
  // A missing /Fields reads as null and ends here, as does a name or another type not handled
  // above.
  return false;
}

std::optional<QPDFObjectHandle> resolve_ap_stream(QPDFObjectHandle annot, QPDFObjectHandle ap) {
  if (!ap.isDictionary() || !ap.hasKey("/N")) return std::nullopt;
  QPDFObjectHandle normal = ap.getKey("/N");
  if (normal.isStream()) return normal;
  if (!normal.isDictionary()) return std::nullopt;
  // From here on /N offers several states, and the widget's own /V picks the one to draw. A kid
  // that leaves /V to its parent field yields nothing.
  if (!annot.hasKey("/V")) return std::nullopt;
  QPDFObjectHandle v = annot.getKey("/V");
  std::string state;
  if (v.isName()) {
    state = v.getName();  // by its bytes: a state name need not be UTF-8
  } else {
    std::optional<QString> value = object_text(v);
    if (!value) return std::nullopt;
    // The keys of /N are names with a leading slash, so the text Yes is looked up as /Yes, while a
    // text that already starts with a slash is used as it stands.
    state = value->startsWith(QLatin1Char('/')) ? value->toStdString() : "/" + value->toStdString();
  }
  if (!normal.hasKey(state)) return std::nullopt;
  QPDFObjectHandle stream = normal.getKey(state);
  if (!stream.isStream()) return std::nullopt;
  return stream;
}

std::optional<std::array<double, 6>> bbox_to_rect_transform(QPDFObjectHandle bbox, QPDFObjectHandle rect) {
  if (!bbox.isArray() || bbox.getArrayNItems() != 4 || !rect.isArray() || rect.getArrayNItems() != 4) return std::nullopt;
  double b[4], r[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle bi = bbox.getArrayItem(i), ri = rect.getArrayItem(i);
    if (!bi.isNumber() || !ri.isNumber()) return std::nullopt;
    b[i] = bi.getNumericValue();
    r[i] = ri.getNumericValue();
  }
  const double bw = b[2] - b[0], bh = b[3] - b[1];
  if (bw == 0.0 || bh == 0.0) return std::nullopt;
  // Scales first, then shifts so that the box's first corner lands on the rectangle's. For a box
  // 10 10 110 30 and a rectangle 50 700 250 720, sx is 200 / 100 = 2 and sy is 20 / 20 = 1. The
  // shift is 50 - 10 * 2 = 30 and 700 - 10 * 1 = 690, so the corner 110, 30 goes to 250, 720.
  const double sx = (r[2] - r[0]) / bw, sy = (r[3] - r[1]) / bh;
  return std::array<double, 6>{sx, 0.0, 0.0, sy, r[0] - b[0] * sx, r[1] - b[1] * sy};
}

bool flatten_page_forms(QPDF& pdf, int page_num) {
  const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
  if (page_num < 0 || page_num >= static_cast<int>(pages.size())) {
    throw std::out_of_range("Page index " + std::to_string(page_num) + " out of range");
  }
  QPDFObjectHandle page = pages[static_cast<std::size_t>(page_num)];
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return false;

  // The page's resources are read here but made the page's own only when something is drawn.
  std::optional<QPDFObjectHandle> inherited = inherited_page_attribute(page, "/Resources");
  const QPDFObjectHandle page_resources =
      inherited && inherited->isDictionary() ? *inherited : QPDFObjectHandle::newDictionary();
  Pending pending;
  ContentInstructions overlays;
  int drawn = 0;
  for (int i = 0, n = annots.getArrayNItems(); i < n; ++i) {
    QPDFObjectHandle annot = annots.getArrayItem(i);
    if (!annot.isDictionary() || object_text(annot.getKey("/Subtype")) != QStringLiteral("/Widget")) continue;
    QPDFObjectHandle ap = annot.getKey("/AP");
    if (!ap.isDictionary() || ap.getKeys().empty()) continue;
    std::optional<QPDFObjectHandle> appearance = resolve_ap_stream(annot, ap);
    if (!appearance) continue;
    // An appearance under a filter that cannot be undone draws nothing in any viewer; the
    // reader of appearances names it, and the page's other widgets are drawn all the same.
    std::shared_ptr<Buffer> buffer;
    try {
      buffer = appearance->getStreamData(qpdf_dl_specialized);
    } catch (const std::exception&) {
      qCDebug(lcFlattener, "Page %d: a widget appearance that cannot be decoded is not drawn", page_num);
      continue;
    }
    std::string data(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    if (only_ascii_white_space(data)) continue;
    QPDFObjectHandle dict = appearance->getDict();
    if (!annot.hasKey("/Rect") || !dict.hasKey("/BBox")) continue;
    const std::optional<std::array<double, 6>> transform = bbox_to_rect_transform(dict.getKey("/BBox"), annot.getKey("/Rect"));
    if (!transform) continue;
    ContentInstructions appearance_content = parse_content_bytes(data);
    QPDFObjectHandle ap_resources = dict.getKey("/Resources");
    if (ap_resources.isDictionary() && !ap_resources.getKeys().empty()) {
      // The checks that can pass a widget over all come before this point, so pending receives
      // names only from appearances that are drawn.
      const Renames renames = collect_resources(ap_resources, page_resources, pending);
      if (!renames.empty()) rename_resources(appearance_content, renames);
    }
    std::vector<QPDFObjectHandle> matrix;
    for (double v : *transform) matrix.push_back(real_operand(v));
    // The q and Q around each appearance keep the transform set for it from carrying over to the
    // next widget.
    overlays.emplace_back("q");
    overlays.emplace_back("cm", std::move(matrix));
    overlays.insert(overlays.end(), std::make_move_iterator(appearance_content.begin()),
                    std::make_move_iterator(appearance_content.end()));
    overlays.emplace_back("Q");
    ++drawn;
  }
  if (drawn == 0) return false;

  // The page gets resources of its own before they are changed, because an inherited dictionary
  // may serve other pages, too.
  QPDFObjectHandle resources = own_page_resources(page);
  for (const auto& [category, entries] : pending) {
    QPDFObjectHandle target = resources.getKey(category);
    if (!target.isDictionary()) {
      target = QPDFObjectHandle::newDictionary();
      resources.replaceKey(category, target);
    }
    // No name in use on the page loses its object here, since collect_resources gave each clashing
    // entry a fresh name.
    for (const auto& [name, object] : entries) target.replaceKey(name, object);
  }

  ContentInstructions content = parse_content(page);
  // The overlays go behind the existing instructions, so they paint on top of the page.
  content.insert(content.end(), std::make_move_iterator(overlays.begin()), std::make_move_iterator(overlays.end()));
  replace_page_content(pdf, page, unparse_content(content));
  qCDebug(lcFlattener, "Flattened %d widget appearances into page %d", drawn, page_num);
  return true;
}

}  // namespace sablepage
