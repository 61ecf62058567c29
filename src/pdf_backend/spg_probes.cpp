#include "pdf_backend/internal/spg_readers.h"

#include "sablepage/_core/failure_text.h"
#include "sablepage/_core/objects.h"
#include "sablepage/_core/page.h"
#include "sablepage/content/graphics_state.h"
#include "sablepage/content/instructions.h"
#include "sablepage/images/codec.h"
#include "sablepage/redaction/image_audit.h"
#include "sablepage/redaction/redactor.h"
#include "sablepage/text/extraction/hidden_content.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pdf_backend::spg {

using sablepage::ContentInstruction;
using sablepage::Matrix6;
using sablepage::WalkNumbers;

namespace {

// The dictionary of a dictionary or stream; anything else is a damaged entry.
QPDFObjectHandle dict_of(QPDFObjectHandle obj) {
  if (obj.isStream()) return obj.getDict();
  if (obj.isDictionary()) return obj;
  throw std::runtime_error("expected a dictionary");
}

bool is_name(QPDFObjectHandle obj, const char* name) { return obj.isName() && obj.getName() == name; }

double number_of(QPDFObjectHandle obj) {
  if (!obj.isNumber()) throw std::runtime_error("expected a number");
  return obj.getNumericValue();
}

template <std::size_t N>
std::array<double, N> numbers_of(const std::vector<QPDFObjectHandle>& operands) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = number_of(operands[i]);
  return out;
}

// The XObject `name` of `resources`, or null when there is none. A resource dictionary
// without a readable /XObject dictionary is an error; a bad entry in it is not.
QPDFObjectHandle resources_get_xobject(QPDFObjectHandle resources, QPDFObjectHandle name) {
  if (resources.isNull()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle xobjects = dict_of(resources).getKey("/XObject");
  if (xobjects.isNull()) return xobjects;
  QPDFObjectHandle xobjects_dict = dict_of(xobjects);
  try {
    if (!name.isName()) return QPDFObjectHandle::newNull();
    return xobjects_dict.getKey(name.getName());
  } catch (const std::exception&) {
    return QPDFObjectHandle::newNull();
  }
}

bool covers(const std::array<double, 4>& bbox, double page_area, double threshold) {
  const auto [x0, y0, x1, y1] = bbox;
  return std::abs((x1 - x0) * (y1 - y0)) / page_area >= threshold;
}

// Scans drawn as inline images count like image XObjects.
bool stream_has_large_image(QPDFObjectHandle stream, QPDFObjectHandle resources, double page_area,
                            const Matrix6& ctm, double threshold, int depth) {
  if (stream.isNull() || depth > MAX_PROBE_DEPTH) return false;
  sablepage::GraphicsStateWalker walker(ctm, WalkNumbers::Strict);
  for (const ContentInstruction& ins : sablepage::parse_content(stream)) {
    if (ins.is_inline_image()) {
      if (sablepage::out_of_range_decode_parms(sablepage::inline_image_entries(ins))) continue;
      if (covers(sablepage::ctm_to_page_bbox(walker.ctm()), page_area, threshold)) return true;
      continue;
    }
    if (walker.follow(ins) || ins.op != "Do" || ins.operands.empty()) continue;
    QPDFObjectHandle xobj = resources_get_xobject(resources, ins.operands.front());
    if (xobj.isNull()) continue;
    QPDFObjectHandle subtype = dict_of(xobj).getKey("/Subtype");
    if (is_name(subtype, "/Image")) {
      // No reader can show an image whose decoding parameters are out of range: it is no
      // scan to read, and is blanked wherever a redaction covers it.
      if (sablepage::out_of_range_decode_parms(dict_of(xobj))) continue;
      if (covers(sablepage::ctm_to_page_bbox(walker.ctm()), page_area, threshold)) return true;
    } else if (is_name(subtype, "/Form")) {
      QPDFObjectHandle own = dict_of(xobj).getKey("/Resources");
      const bool has_own = own.isDictionary() && !own.getKeys().empty();
      if (stream_has_large_image(xobj, has_own ? own : resources, page_area, walker.form_ctm(xobj), threshold,
                                 depth + 1)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

Rect to_page_rect(const sablepage::Rect& media_box, double x0, double y0, double x1, double y1) {
  const double left = media_box.x0();
  const double top = media_box.y1();
  return Rect(std::min(x0, x1) - left, top - std::max(y0, y1), std::max(x0, x1) - left, top - std::min(y0, y1));
}

QPDFObjectHandle page_resources(const sablepage::Page& page) {
  return sablepage::inherited_page_attribute(page.pikepdf_page(), "/Resources").value_or(QPDFObjectHandle::newNull());
}

bool resources_have_image(QPDFObjectHandle resources, int depth) {
  if (resources.isNull() || depth > MAX_PROBE_DEPTH) return false;
  QPDFObjectHandle xobjects = dict_of(resources).getKey("/XObject");
  if (xobjects.isNull()) return false;
  QPDFObjectHandle entries = dict_of(xobjects);
  for (const std::string& key : entries.getKeys()) {
    QPDFObjectHandle xobj = entries.getKey(key);
    QPDFObjectHandle subtype = dict_of(xobj).getKey("/Subtype");
    if (is_name(subtype, "/Image")) return true;
    if (!is_name(subtype, "/Form")) continue;
    if (sablepage::draws_inline_image(xobj) || resources_have_image(dict_of(xobj).getKey("/Resources"), depth + 1)) {
      return true;
    }
  }
  return false;
}

bool page_has_image(const sablepage::Page& page) {
  return resources_have_image(page_resources(page)) || sablepage::draws_inline_image(page.pikepdf_page());
}

bool page_has_large_image(const sablepage::Page& page, double threshold) {
  const sablepage::Rect media_box = page.rect();
  const double page_area = std::max(1.0, std::abs(media_box.width() * media_box.height()));
  return stream_has_large_image(page.pikepdf_page(), page_resources(page), page_area, sablepage::IDENTITY_CTM,
                                threshold, 0);
}

QList<Drawing> parse_filled_rects(const sablepage::Page& page) {
  const sablepage::ContentInstructions instructions = sablepage::parse_content(page.pikepdf_page());
  const sablepage::Rect media_box = page.rect();

  // The fill colour is saved and restored with the matrix.
  using Fill = std::array<double, 3>;
  sablepage::GraphicsStateWalker<Fill> walker(sablepage::IDENTITY_CTM, WalkNumbers::Strict, Fill{0.0, 0.0, 0.0});
  Fill& fill = walker.state();
  std::vector<std::array<double, 4>> pending;  // x, y, w, h of the path's rectangles
  QList<Drawing> out;

  for (const ContentInstruction& ins : instructions) {
    const std::string& op = ins.op;
    const std::size_t n = ins.operands.size();
    if (walker.follow(ins)) {
      // q, Q and cm: the walker keeps the matrix and the fill colour.
    } else if (op == "rg" && n == 3) {
      fill = numbers_of<3>(ins.operands);
    } else if (op == "g" && n == 1) {
      const double v = number_of(ins.operands[0]);
      fill = {v, v, v};
    } else if ((op == "sc" || op == "scn") && n == 3) {
      // A colour given by a pattern name or in another colour space keeps the fill.
      if (std::all_of(ins.operands.begin(), ins.operands.end(), [](QPDFObjectHandle o) { return o.isNumber(); })) {
        fill = numbers_of<3>(ins.operands);
      }
    } else if (op == "re" && n == 4) {
      pending.push_back(numbers_of<4>(ins.operands));
    } else if (op == "f" || op == "F" || op == "f*" || op == "b" || op == "b*" || op == "B" || op == "B*") {
      for (const auto& [x, y, w, h] : pending) {
        // The bounding box of the four corners, whatever the signs of w and h.
        std::array<double, 4> xs{}, ys{};
        const std::array<std::pair<double, double>, 4> corners{{{x, y}, {x, y + h}, {x + w, y}, {x + w, y + h}}};
        const Matrix6& ctm = walker.ctm();
        for (std::size_t i = 0; i < 4; ++i) {
          const auto [cx, cy] = corners[i];
          xs[i] = ctm[0] * cx + ctm[2] * cy + ctm[4];
          ys[i] = ctm[1] * cx + ctm[3] * cy + ctm[5];
        }
        const auto [min_x, max_x] = std::minmax_element(xs.begin(), xs.end());
        const auto [min_y, max_y] = std::minmax_element(ys.begin(), ys.end());
        out.append(Drawing{QStringLiteral("f"), fill, to_page_rect(media_box, *min_x, *min_y, *max_x, *max_y)});
      }
      pending.clear();
    } else if (op == "n" || op == "s" || op == "S" || op == "m" || op == "l" || op == "c" || op == "v" ||
               op == "y" || op == "h") {
      pending.clear();
    }
  }
  return out;
}

namespace {

// Whether a Form listed by `resources` (or by the Forms it lists) lies deeper than the
// readers enter.
bool forms_nested_too_deep(QPDFObjectHandle resources, std::set<QPDFObjGen>& path, int depth) {
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (!xobjects.isDictionary()) return false;
  for (auto [name, xobject] : xobjects.ditems()) {
    if (!xobject.isStream() || !is_name(xobject.getDict().getKey("/Subtype"), "/Form")) continue;
    if (depth >= sablepage::MAX_FORM_DEPTH) return true;
    if (!path.insert(xobject.getObjGen()).second) continue;  // a Form drawing itself ends there
    const bool deep = forms_nested_too_deep(sablepage::form_resources(xobject, resources), path, depth + 1);
    path.erase(xobject.getObjGen());
    if (deep) return true;
  }
  return false;
}

// The characters of a page's text that no font mapping, nor the font's program, gave
// any text: the text engine writes each as "(cid:N)".
int unmapped_characters(const QString& text) {
  static constexpr QLatin1String MARK("(cid:");
  int count = 0;
  // Found by its first character, which the search of one character finds fastest.
  for (qsizetype at = text.indexOf(u'('); at >= 0; at = text.indexOf(u'(', at + 1)) {
    if (!QStringView(text).sliced(at).startsWith(MARK)) continue;
    qsizetype end = at + MARK.size();
    while (end < text.size() && text[end].unicode() >= '0' && text[end].unicode() <= '9') ++end;
    if (end > at + MARK.size() && end < text.size() && text[end] == u')') ++count;
  }
  return count;
}

}  // namespace

QStringList unread_content(const sablepage::Page& page, const ImagesReading& images,
                           sablepage::HiddenContentCache* hidden, bool drawn_images_absent) {
  QStringList unread;
  try {
    const QPDFObjectHandle resources = page_resources(page);
    std::set<QPDFObjGen> path;
    if (forms_nested_too_deep(resources, path, 0)) {
      unread << QStringLiteral("Form XObjects nested deeper than %1 levels").arg(sablepage::MAX_FORM_DEPTH);
    }
    if ((!images.done || images.failure) && !drawn_images_absent && page_has_image(page)) {
      if (const int undecodable = page.embedded_images().undecodable; undecodable > 0) {
        QString phrase = QStringLiteral("%1 image(s) that could not be decoded").arg(undecodable);
        if (images.failure) phrase += QStringLiteral(" nor recognised on the rendered page (%1)").arg(*images.failure);
        unread << phrase;
      }
    }
    unread << (hidden ? sablepage::hidden_page_content(page.pikepdf_page(), *hidden)
                      : sablepage::hidden_page_content(page.pikepdf_page()));
    if (const int unmapped = unmapped_characters(page.extract_text()); unmapped > 0) {
      unread << QStringLiteral("%1 character(s) whose font maps them to no text").arg(unmapped);
    }
  } catch (const std::exception& e) {
    unread << QStringLiteral("content that could not be inspected (%1)").arg(sablepage::plain_reason(e));
  }
  return unread;
}

}  // namespace pdf_backend::spg
