#include "sablepage/redaction/internal/glyph_index.h"

#include "sablepage/_core/objects.h"
#include "sablepage/content/graphics_state.h"
#include "sablepage/text/miner/font.h"
#include "textutil/text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace sablepage {

namespace {

// Graphics-state saves beyond this many are not tracked (the interpreter that captures
// glyphs keeps no more either).
constexpr std::size_t MAX_SAVED_STATES = 4096;

// What one open document has done to a Form XObject that a removal plan touched. The
// Form is rebuilt from `pristine` with all of it on every later plan, so that each plan
// sees the numbering its capture was made with and nothing done before is undone.
struct FormEdits {
  std::string pristine;                    // decoded data when a plan first touched it
  std::map<GlyphKey, double> removals;     // union of the removed glyphs
  std::set<int> marks;                     // union of the Forms whose Do marked its sequences
  InlineImageEdits inline_images;          // by ordinal among the pristine inline images
};
using FormRegistry = std::map<int, FormEdits>;

struct DocumentForms {
  std::weak_ptr<Pdf> owner;
  FormRegistry forms;
  // The fonts of the document's streams, read once for all its pages.
  std::shared_ptr<miner::ResourceManager> fonts = std::make_shared<miner::ResourceManager>();
};

std::mutex registry_mutex;

// Entries live as long as their document: an entry whose document has gone is dropped
// at the next lookup, before a new document can reuse its address.
std::map<const Pdf*, DocumentForms>& registries() {
  static std::map<const Pdf*, DocumentForms> map;
  return map;
}

// Caller holds registry_mutex.
DocumentForms& document_entry(const PdfPtr& pdf) {
  auto& map = registries();
  for (auto it = map.begin(); it != map.end();) {
    it = it->second.owner.expired() ? map.erase(it) : std::next(it);
  }
  DocumentForms& entry = map[pdf.get()];
  if (entry.owner.expired()) entry.owner = pdf;
  return entry;
}

// Caller holds registry_mutex.
FormRegistry& xobj_removal_registry(const PdfPtr& pdf) { return document_entry(pdf).forms; }

// The removal widths of one stream, by local index.
std::vector<std::optional<double>> widths_by_index(const std::map<GlyphKey, double>& remove, std::optional<int> objid) {
  std::vector<std::optional<double>> widths;
  const auto first = remove.lower_bound({objid, INT_MIN});
  auto end = first;
  while (end != remove.end() && end->first.first == objid) ++end;
  // The keys run in ascending index: the last gives the length, made at once.
  if (first != end && std::prev(end)->first.second >= 0) {
    widths.resize(static_cast<std::size_t>(std::prev(end)->first.second) + 1);
  }
  for (auto it = first; it != end; ++it) {
    const int index = it->first.second;
    if (index >= 0) widths[static_cast<std::size_t>(index)] = it->second;
  }
  return widths;
}

std::string_view view(const std::string& s) { return {s.data(), s.size()}; }

// Calls on_code(bytes, read) with every whole code of a text-showing instruction's
// strings, in order, and with the bytes between them that the font reads as no code
// (read false).
template <typename OnCode>
void for_each_code(const std::vector<QPDFObjectHandle>& operands, const CodeSpace& codes, OnCode on_code) {
  for_each_shown(
      operands,
      [&](const std::string& bytes) {
        for (const miner::ShownCode& code : codes.split(bytes)) {
          on_code(view(bytes).substr(static_cast<std::size_t>(code.offset), static_cast<std::size_t>(code.length)),
                  code.is_read());
        }
      },
      [](double) {});
}

// A number operand, or absent.
std::optional<double> number(QPDFObjectHandle operand) {
  if (!operand.isNumber()) return std::nullopt;
  return operand.getNumericValue();
}

// What the walk follows of the graphics state: the code space of the current font (one of
// the walk's fonts, which outlive it; null before any), and the size and spacing that set
// how far a removed glyph advanced.
struct TextState {
  const CodeSpace* codes = nullptr;
  double font_size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
};

// The operators that glyph removal follows, told apart once per instruction.
enum class WalkOp { Other, Tf, Tc, Tw, GraphicsState, BeginMarked, EndMarked, Do, Show };

WalkOp walk_op(const std::string& op) {
  switch (op.size()) {
    case 1:
      if (op[0] == 'q' || op[0] == 'Q') return WalkOp::GraphicsState;
      if (op[0] == '\'' || op[0] == '"') return WalkOp::Show;
      return WalkOp::Other;
    case 2:
      if (op[0] == 'T') {
        switch (op[1]) {
          case 'f': return WalkOp::Tf;
          case 'c': return WalkOp::Tc;
          case 'w': return WalkOp::Tw;
          case 'j':
          case 'J': return WalkOp::Show;
          default: return WalkOp::Other;
        }
      }
      if (op == "cm") return WalkOp::GraphicsState;
      if (op == "Do") return WalkOp::Do;
      return WalkOp::Other;
    case 3:
      if (op == "BDC" || op == "BMC") return WalkOp::BeginMarked;
      if (op == "EMC") return WalkOp::EndMarked;
      return WalkOp::Other;
    default: return WalkOp::Other;
  }
}

// The graphics-state walk of glyph removal: q and Q save and restore the text state with
// the matrix, no more deeply than the text engine that captured the glyphs.
using TextStateWalker = GraphicsStateWalker<TextState>;

// The font that a Tf operand names in a stream's /Font dictionary, as the text engine
// selects it (miner::PageInterpreter::set_font).
std::shared_ptr<const miner::Font> selected_font(miner::ResourceManager& manager, QPDFObjectHandle fonts,
                                                 const std::string& name) {
  if (!name.empty() && fonts.isDictionary() && fonts.hasKey(name)) {
    QPDFObjectHandle font = fonts.getKey(name);
    return manager.get_font(font.isDictionary() ? font : QPDFObjectHandle::newDictionary());
  }
  return manager.get_font(QPDFObjectHandle::newDictionary());
}

// The font name and size of a Tf instruction where it selects a font, as the text engine
// reads it: a Tf whose size is not a number selects nothing. The name is empty for an
// operand that is no name.
std::optional<std::pair<std::string, double>> font_selection(const ContentInstruction& instruction) {
  const std::vector<QPDFObjectHandle>& operands = instruction.operands;
  const std::size_t n = operands.size();
  if (instruction.op != "Tf" || n < 2) return std::nullopt;
  const std::optional<double> size = number(operands[n - 1]);
  if (!size) return std::nullopt;
  QPDFObjectHandle name = operands[n - 2];
  return std::pair{name.isName() ? name.getName() : std::string(), *size};
}

std::string mismatch_counts(int walked, int expected) {
  return "qpdf=" + std::to_string(walked) + " pdfminer=" + std::to_string(expected);
}

// A Form XObject that a page draws, as found at its first drawing: the stream itself
// (whatever its generation) and the resources its content resolves names through.
struct DrawnForm {
  QPDFObjectHandle stream;
  QPDFObjectHandle resources;
};

// Finds the Forms numbered in `wanted` among those that `instructions` (resolving through
// `resources`) draw, directly or nested, the way glyph capture enters them: a Form without
// resources of its own resolves through those of the stream that draws it.
void find_drawn_forms(const ContentInstructions& instructions, QPDFObjectHandle resources, const std::set<int>& wanted,
                      std::map<int, DrawnForm>& found, std::set<QPDFObjGen>& path, int depth) {
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (!xobjects.isDictionary()) return;
  for (const ContentInstruction& instruction : instructions) {
    if (found.size() == wanted.size()) return;
    if (instruction.op != "Do" || instruction.operands.empty() || !QPDFObjectHandle(instruction.operands[0]).isName()) continue;
    QPDFObjectHandle form = xobjects.getKey(QPDFObjectHandle(instruction.operands[0]).getName());
    if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
    const QPDFObjectHandle inner_resources = form_resources(form, resources);
    const int objid = form.getObjectID();
    if (objid != 0 && wanted.count(objid) && !found.count(objid)) found.emplace(objid, DrawnForm{form, inner_resources});
    if (depth >= MAX_FORM_DEPTH || !path.insert(form.getObjGen()).second) continue;
    try {
      find_drawn_forms(parse_content(form), inner_resources, wanted, found, path, depth + 1);
    } catch (const std::exception&) {
      // Content that cannot be parsed draws nothing that the capture could have seen.
    }
    path.erase(form.getObjGen());
  }
}

}  // namespace

// ---- the plan ----------------------------------------------------------------------

std::set<int> RemovalPlan::affected_objids() const {
  std::set<int> objids;
  for (const auto& [key, width] : remove) {
    if (key.first) objids.insert(*key.first);
  }
  return objids;
}

bool center_in_rect(const std::array<double, 4>& bbox, const std::array<double, 4>& rect) {
  const double cx = (bbox[0] + bbox[2]) / 2.0;
  const double cy = (bbox[1] + bbox[3]) / 2.0;
  return rect[0] <= cx && cx <= rect[2] && rect[1] <= cy && cy <= rect[3];
}

namespace {

// The rectangles of a plan sorted into horizontal bands of the page, so that a glyph is
// compared only with the rectangles that reach the band of its centre instead of with
// every rectangle: a dense page has thousands of glyphs and dozens of rectangles. A
// rectangle that holds a centre reaches its band, so the answer is center_in_rect's.
class RectBands {
 public:
  explicit RectBands(const std::vector<std::array<double, 4>>& rects) : rects_(rects) {
    std::vector<int> kept;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const auto& r = rects[i];
      // One with x0 > x1 or y0 > y1 (or a NaN) holds nothing.
      if (!(r[0] <= r[2] && r[1] <= r[3])) continue;
      kept.push_back(static_cast<int>(i));
      low_ = std::min(low_, r[1]);
      high_ = std::max(high_, r[3]);
    }
    if (kept.empty()) return;
    const double span = high_ - low_;
    const int count = std::isfinite(span) && span > 0 ? static_cast<int>(std::min<std::size_t>(2 * kept.size(), 1024)) : 1;
    height_ = count > 1 ? span / count : 0.0;
    bands_.resize(static_cast<std::size_t>(count));
    for (const int i : kept) {
      const auto& r = rects[static_cast<std::size_t>(i)];
      for (std::size_t b = band(r[1]); b <= band(r[3]); ++b) bands_[b].push_back(i);
    }
  }

  bool any_holds_center(const std::array<double, 4>& bbox) const {
    const double cy = (bbox[1] + bbox[3]) / 2.0;
    if (bands_.empty() || !(low_ <= cy && cy <= high_)) return false;
    for (const int i : bands_[band(cy)]) {
      if (center_in_rect(bbox, rects_[static_cast<std::size_t>(i)])) return true;
    }
    return false;
  }

 private:
  // Monotonic in y, so a rectangle's bands run from that of its y0 to that of its y1. The
  // whole part of a fraction that is not negative is its floor.
  std::size_t band(double y) const {
    if (bands_.size() == 1) return 0;
    const double at = (y - low_) / height_;
    if (!(at > 0)) return 0;
    const auto last = static_cast<double>(bands_.size() - 1);
    return at >= last ? bands_.size() - 1 : static_cast<std::size_t>(at);
  }

  const std::vector<std::array<double, 4>>& rects_;
  double low_ = std::numeric_limits<double>::infinity();
  double high_ = -std::numeric_limits<double>::infinity();
  double height_ = 0.0;
  std::vector<std::vector<int>> bands_;
};

}  // namespace

RemovalPlan build_removal_plan(const QList<CapturedGlyph>& captured, const std::vector<std::array<double, 4>>& rects,
                               const std::set<int>& scrub_objids) {
  RemovalPlan plan;
  const bool page_has_rects = !rects.empty();
  const RectBands bands(rects);
  // A capture runs through one stream's glyphs at a time, in ascending index: the count of
  // the stream in hand is kept at hand, and keys are added at the end where they can be.
  auto count = plan.counts.end();
  for (const CapturedGlyph& glyph : captured) {
    if (count == plan.counts.end() || count->first != glyph.stream_objid) {
      count = plan.counts.try_emplace(glyph.stream_objid, 0).first;
    }
    count->second = std::max(count->second, glyph.local_index + 1);
    bool selected = page_has_rects && glyph.stream_objid && scrub_objids.count(*glyph.stream_objid) > 0;
    if (!selected) {
      selected = bands.any_holds_center({glyph.bbox.x0(), glyph.bbox.y0(), glyph.bbox.x1(), glyph.bbox.y1()});
    }
    if (!selected) continue;
    const GlyphKey key{glyph.stream_objid, glyph.local_index};
    if (plan.remove.empty() || plan.remove.rbegin()->first < key) {
      plan.remove.emplace_hint(plan.remove.end(), key, glyph.width_1k);
    } else {
      plan.remove[key] = glyph.width_1k;
    }
  }
  return plan;
}

// ---- one text-showing instruction --------------------------------------------------

RebuiltTextOp rebuild_text_op(const std::vector<QPDFObjectHandle>& operands,
                              const std::vector<std::optional<double>>& glyph_widths, const CodeSpace& codes) {
  bool any_removed = false, all_removed = !glyph_widths.empty();
  for (const auto& width : glyph_widths) {
    if (width) any_removed = true;
    else all_removed = false;
  }
  if (!any_removed) return {operands, false, false};

  std::vector<QPDFObjectHandle> items;
  std::string current;
  double pending_kern_1k = 0.0;
  std::size_t gi = 0;

  auto flush_text = [&] {
    if (current.empty()) return;
    items.push_back(QPDFObjectHandle::newString(current));
    current.clear();
  };
  auto flush_kern = [&] {
    if (std::abs(pending_kern_1k) <= 0.5) return;
    flush_text();
    items.push_back(real_operand(textutil::round_half_even(pending_kern_1k, 1)));
    pending_kern_1k = 0.0;
  };
  // Bytes in no whole code (a partial code, or bytes the font reads as no code) show no
  // glyph; they are dropped.
  auto glyphs = [&](const std::string& bytes) {
    for (const miner::ShownCode& code : codes.split(bytes)) {
      if (!code.is_read()) continue;
      const bool removed = gi < glyph_widths.size() && glyph_widths[gi];
      if (removed) {
        pending_kern_1k -= *glyph_widths[gi];
      } else {
        flush_kern();
        current.append(bytes, static_cast<std::size_t>(code.offset), static_cast<std::size_t>(code.length));
      }
      ++gi;
    }
  };
  for_each_shown(operands, glyphs, [&](double number) { pending_kern_1k += number; });
  flush_text();
  if (std::abs(pending_kern_1k) > 0.5) items.push_back(real_operand(textutil::round_half_even(pending_kern_1k, 1)));
  // With every glyph removed, what is left is the advance they made: text that the same text
  // object shows after them, without moving first, stays where it was.
  if (items.empty()) return {{}, true, all_removed};
  return {{QPDFObjectHandle::newArray(items)}, true, all_removed};
}

int count_glyphs(const std::vector<QPDFObjectHandle>& operands, const CodeSpace& codes) {
  int n = 0;
  for_each_shown(operands, [&](const std::string& bytes) { n += codes.count(view(bytes)); }, [](double) {});
  return n;
}

// ---- streams -----------------------------------------------------------------------

QPDFObjectHandle page_resources(QPDFObjectHandle page) {
  // Inherited resources count: the fonts that the page's text uses may live on the page tree.
  if (auto resources = inherited_page_attribute(page, "/Resources"); resources && resources->isDictionary()) {
    return *resources;
  }
  return QPDFObjectHandle::newDictionary();
}

std::set<std::string> selected_font_names(const ContentInstructions& instructions) {
  std::set<std::string> names;
  for (const ContentInstruction& instruction : instructions) {
    if (auto selection = font_selection(instruction)) names.insert(std::move(selection->first));
  }
  return names;
}

StreamFonts resolve_stream_fonts(const std::set<std::string>& names, QPDFObjectHandle resources,
                                 miner::ResourceManager& fonts) {
  const QPDFObjectHandle font_dict =
      resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
  StreamFonts resolved;
  for (const std::string& name : names) {
    resolved.emplace_hint(resolved.end(), name, CodeSpace::of_font(selected_font(fonts, font_dict, name)));
  }
  return resolved;
}

std::optional<ContentInstruction> sanitize_bdc_instruction(const ContentInstruction& instruction,
                                                           QPDFObjectHandle resources) {
  if (instruction.operands.size() < 2) return std::nullopt;
  QPDFObjectHandle properties = instruction.operands[1];
  if (properties.isDictionary()) {
    bool sensitive = false;
    for (const char* key : SENSITIVE_MC_KEYS) sensitive = sensitive || properties.hasKey(key);
    if (!sensitive) return std::nullopt;
    QPDFObjectHandle cleaned = properties.shallowCopy();
    for (const char* key : SENSITIVE_MC_KEYS) cleaned.removeKey(key);
    return ContentInstruction("BDC", {instruction.operands[0], cleaned});
  }
  if (properties.isName() && resources.isDictionary()) {
    // A named property list is shared: it loses its alternate texts for every stream
    // and page that names it, while the instruction stays as it is.
    try {
      QPDFObjectHandle named = resources.getKey("/Properties");
      if (named.isDictionary()) named = named.getKey(properties.getName());
      if (named.isDictionary()) {
        for (const char* key : SENSITIVE_MC_KEYS) {
          if (named.hasKey(key)) named.removeKey(key);
        }
      }
    } catch (const std::exception&) {
      // Unreadable property lists stay as they are.
    }
  }
  return std::nullopt;
}

std::optional<int> resolve_do_objid(QPDFObjectHandle resources, const std::string& name) {
  try {
    if (!resources.isDictionary()) return std::nullopt;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary() || !xobjects.hasKey(name)) return std::nullopt;
    const int objid = xobjects.getKey(name).getObjectID();
    if (objid == 0) return std::nullopt;
    return objid;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::pair<bool, int> redact_instructions(ContentInstructions& instructions, std::optional<int> objid,
                                         const std::map<GlyphKey, double>& remove, QPDFObjectHandle resources,
                                         const std::set<int>& mark_objids, miner::ResourceManager* fonts) {
  std::optional<miner::ResourceManager> own_fonts;
  if (!fonts) fonts = &own_fonts.emplace();
  const StreamFonts resolved = resolve_stream_fonts(selected_font_names(instructions), resources, *fonts);
  return redact_instructions(instructions, objid, remove, resources, mark_objids, resolved);
}

std::pair<bool, int> redact_instructions(ContentInstructions& instructions, std::optional<int> objid,
                                         const std::map<GlyphKey, double>& remove, QPDFObjectHandle resources,
                                         const std::set<int>& mark_objids, const StreamFonts& fonts) {
  const std::vector<std::optional<double>> widths = widths_by_index(remove, objid);

  struct Frame {
    std::size_t position;
    bool touched;
  };
  // The walk rewrites the list in place while each instruction stays one or goes (the
  // instructions kept so far are [0, written)); from the first that becomes several, it
  // goes on in a list of its own. Positions of the output are the same in either.
  std::size_t written = 0;
  std::optional<ContentInstructions> grown;
  auto output = [&](std::size_t position) -> ContentInstruction& {
    return grown ? (*grown)[position] : instructions[position];
  };
  auto output_size = [&] { return grown ? grown->size() : written; };
  auto keep = [&](ContentInstruction& instruction) {
    if (grown) {
      grown->push_back(std::move(instruction));
    } else {
      if (&instructions[written] != &instruction) instructions[written] = std::move(instruction);
      ++written;
    }
  };
  auto grow = [&] {
    if (grown) return;
    grown.emplace();
    grown->reserve(instructions.size() + 8);
    std::move(instructions.begin(), instructions.begin() + static_cast<std::ptrdiff_t>(written),
              std::back_inserter(*grown));
  };

  int glyph_i = 0;
  int unread_bytes = 0;
  bool changed = false;
  TextStateWalker walker(MATRIX_IDENTITY, WalkNumbers::Lenient, TextState{}, MAX_SAVED_STATES);
  TextState& state = walker.state();
  std::vector<Frame> frames;
  std::vector<std::optional<double>> glyph_widths;  // of the text operator in hand; reused
  std::vector<miner::ShownCode> codes_shown;          // of the string in hand; reused
  // The first index at or after glyph_i that the plan removes; past the end when none is left.
  std::size_t next_removed = 0;
  auto find_next_removed = [&](std::size_t from) {
    while (from < widths.size() && !widths[from]) ++from;
    return from;
  };
  next_removed = find_next_removed(0);

  auto mark_open_frames = [&] {
    for (Frame& frame : frames) frame.touched = true;
  };
  auto sanitize_frame = [&](const Frame& frame) {
    if (!frame.touched) return;
    if (auto replacement = sanitize_bdc_instruction(output(frame.position), resources)) {
      output(frame.position) = std::move(*replacement);
      changed = true;
    }
  };

  for (std::size_t read = 0; read < instructions.size(); ++read) {
    ContentInstruction& instruction = instructions[read];
    if (instruction.is_inline_image()) {
      keep(instruction);
      continue;
    }
    switch (walk_op(instruction.op)) {
      case WalkOp::Tf:
        if (const auto selection = font_selection(instruction)) {
          const auto font = fonts.find(selection->first);
          if (font == fonts.end()) throw std::logic_error("the walk was given no font for " + selection->first);
          state.codes = &font->second;
          state.font_size = selection->second;
        }
        keep(instruction);
        break;
      case WalkOp::Tc:
      case WalkOp::Tw:
        if (auto value = instruction.operands.empty() ? std::nullopt : number(instruction.operands.back())) {
          (instruction.op == "Tc" ? state.char_spacing : state.word_spacing) = *value;
        }
        keep(instruction);
        break;
      case WalkOp::GraphicsState:
        // q, Q and cm: the walker saves and restores the text state with the matrix.
        walker.follow(instruction);
        keep(instruction);
        break;
      case WalkOp::BeginMarked:
        keep(instruction);
        frames.push_back({output_size() - 1, false});
        break;
      case WalkOp::EndMarked:
        keep(instruction);
        if (!frames.empty()) {
          const Frame frame = frames.back();
          frames.pop_back();
          sanitize_frame(frame);
        }
        break;
      case WalkOp::Do:
        if (!instruction.operands.empty() && !mark_objids.empty() && !frames.empty()) {
          QPDFObjectHandle name = instruction.operands[0];
          if (name.isName()) {
            const std::optional<int> target = resolve_do_objid(resources, name.getName());
            if (target && mark_objids.count(*target)) mark_open_frames();
          }
        }
        keep(instruction);
        break;
      case WalkOp::Show: {
        const std::string& op = instruction.op;
        const std::vector<QPDFObjectHandle>& operands = instruction.operands;
        if (op == "\"" && operands.size() >= 3) {
          if (auto aw = number(operands[0])) state.word_spacing = *aw;
          if (auto ac = number(operands[1])) state.char_spacing = *ac;
        }
        // Without a font the text engine shows nothing, while a viewer may draw the strings
        // with a font the invoking stream left in force: they are counted by their bytes, so
        // that any text there fails the glyph-count check instead of staying unseen.
        const bool resolved = state.codes && state.codes->is_resolved();
        const CodeSpace detected = resolved ? CodeSpace() : detect_encoding(operands);
        const CodeSpace& codes = resolved ? *state.codes : detected;
        // The glyphs shown, and the bytes read as no code; the widths are only looked at
        // where the plan removes one of these glyphs.
        int n = 0;
        for_each_shown(
            operands,
            [&](const std::string& bytes) {
              codes.split(view(bytes), codes_shown);
              for (const miner::ShownCode& code : codes_shown) {
                if (code.is_read()) ++n;
                else unread_bytes += static_cast<int>(code.length);
              }
            },
            [](double) {});
        const std::size_t first = static_cast<std::size_t>(glyph_i);
        const std::size_t end = first + static_cast<std::size_t>(n);
        if (next_removed < first) next_removed = find_next_removed(first);
        if (next_removed >= end) {
          // Most text operators lose nothing: they stay as they are, without being rebuilt.
          keep(instruction);
          glyph_i += n;
          break;
        }
        // A removed glyph also took its character spacing with it (and its word spacing,
        // for the one-byte code 32): the kerning gives those back too, so that nothing
        // after it moves.
        glyph_widths.clear();
        for_each_code(operands, codes, [&](std::string_view code, bool is_read) {
          if (!is_read) return;
          const std::size_t index = first + glyph_widths.size();
          std::optional<double> width;
          if (index < widths.size() && widths[index]) {
            width = *widths[index];
            if (state.font_size != 0) {
              const bool space = code.size() == 1 && code[0] == ' ';
              *width += 1000.0 * (state.char_spacing + (space ? state.word_spacing : 0.0)) / state.font_size;
            }
          }
          glyph_widths.push_back(width);
        });
        RebuiltTextOp rebuilt = rebuild_text_op(operands, glyph_widths, codes);
        if (rebuilt.any_removed) {
          // The quote operators also move to the next line, and the double quote sets the
          // word and character spacing first: those effects stay, as instructions of their own.
          if (op == "\"" || op == "'") {
            grow();
            if (op == "\"" && operands.size() >= 3) {
              grown->emplace_back("Tw", std::vector<QPDFObjectHandle>{operands[0]});
              grown->emplace_back("Tc", std::vector<QPDFObjectHandle>{operands[1]});
            }
            grown->emplace_back("T*");
          }
          if (!rebuilt.operands.empty()) {
            ContentInstruction shown("TJ", std::move(rebuilt.operands));
            keep(shown);
          }
          changed = true;
          mark_open_frames();
        } else {
          keep(instruction);
        }
        glyph_i += n;
        break;
      }
      case WalkOp::Other: keep(instruction); break;
    }
  }
  while (!frames.empty()) {
    const Frame frame = frames.back();
    frames.pop_back();
    sanitize_frame(frame);
  }
  if (grown) {
    instructions = std::move(*grown);
  } else {
    instructions.erase(instructions.begin() + static_cast<std::ptrdiff_t>(written), instructions.end());
  }
  if (unread_bytes > 0) {
    // A viewer may well draw what the text engine could not read: glyphs there could be
    // neither found nor removed.
    throw GlyphAlignmentError((objid ? "XObject " + std::to_string(*objid) : std::string("page stream")) + " shows " +
                              std::to_string(unread_bytes) + " byte(s) that its font maps to no character");
  }
  return {changed, glyph_i};
}

bool redact_page_instructions(ContentInstructions& content, const RemovalPlan& plan, QPDFObjectHandle resources,
                              const StreamFonts& fonts) {
  const auto [page_changed, page_count] =
      redact_instructions(content, std::nullopt, plan.remove, resources, plan.affected_objids(), fonts);
  const auto expected_page = plan.counts.find(std::nullopt);
  const int expected = expected_page == plan.counts.end() ? 0 : expected_page->second;
  if (page_count != expected) {
    throw GlyphAlignmentError("page stream glyph count mismatch: " + mismatch_counts(page_count, expected));
  }
  return page_changed;
}

void apply_removal_plan(const PdfPtr& edit_pdf, QPDFObjectHandle page, const RemovalPlan& plan) {
  ContentInstructions content = parse_content(page);
  if (apply_removal_plan(edit_pdf, page, plan, content)) {
    replace_page_content(edit_pdf->qpdf(), page, unparse_content(content));
  }
}

bool apply_removal_plan(const PdfPtr& edit_pdf, QPDFObjectHandle page, const RemovalPlan& plan,
                        ContentInstructions& content) {
  const QPDFObjectHandle resources = page_resources(page);
  const std::set<int> mark_objids = plan.affected_objids();

  std::shared_ptr<miner::ResourceManager> fonts;
  {
    std::lock_guard lock(registry_mutex);
    fonts = document_entry(edit_pdf).fonts;
  }
  std::map<int, DrawnForm> drawn;
  if (!mark_objids.empty()) {
    std::set<QPDFObjGen> path;
    find_drawn_forms(content, resources, mark_objids, drawn, path, 0);
  }
  const bool page_changed = redact_page_instructions(
      content, plan, resources, resolve_stream_fonts(selected_font_names(content), resources, *fonts));
  std::lock_guard lock(registry_mutex);
  FormRegistry& registry = xobj_removal_registry(edit_pdf);
  for (const int objid : mark_objids) {  // ascending
    const auto at = drawn.find(objid);
    if (at == drawn.end()) throw std::runtime_error("XObject " + std::to_string(objid) + " is not a stream");
    QPDFObjectHandle stream = at->second.stream;
    const QPDFObjectHandle stream_resources = at->second.resources;

    auto [it, created] = registry.try_emplace(objid);
    FormEdits& edits = it->second;
    if (created) edits.pristine = content_bytes(stream);
    for (auto r = plan.remove.lower_bound({objid, INT_MIN}); r != plan.remove.end() && r->first.first == objid; ++r) {
      edits.removals[r->first] = r->second;
    }
    edits.marks.insert(mark_objids.begin(), mark_objids.end());

    ContentInstructions form = parse_content_bytes(edits.pristine);
    bool form_changed = false;
    if (!edits.inline_images.empty()) {
      ContentInstructions kept;
      kept.reserve(form.size());
      int ordinal = 0;
      for (ContentInstruction& instruction : form) {
        const auto edit = instruction.is_inline_image() ? edits.inline_images.find(ordinal++) : edits.inline_images.end();
        if (edit != edits.inline_images.end()) {
          form_changed = true;
          if (!edit->second) continue;
          instruction = *edit->second;
        }
        kept.push_back(std::move(instruction));
      }
      form = std::move(kept);
    }
    const auto [walk_changed, form_count] =
        redact_instructions(form, objid, edits.removals, stream_resources, edits.marks, fonts.get());
    const auto expected_form = plan.counts.find(objid);
    const int expected_count = expected_form == plan.counts.end() ? 0 : expected_form->second;
    if (form_count != expected_count) {
      throw GlyphAlignmentError("XObject " + std::to_string(objid) +
                                " glyph count mismatch: " + mismatch_counts(form_count, expected_count));
    }
    // A Form met before is rewritten even when this walk changed nothing: its current data
    // may hold edits that the rebuild has just made again from the pristine bytes.
    if (!created || walk_changed || form_changed) replace_stream_content(stream, unparse_content(form));
  }
  return page_changed;
}

void record_inline_image_edits(const PdfPtr& edit_pdf, int objid, const InlineImageEdits& edits) {
  std::lock_guard lock(registry_mutex);
  FormRegistry& registry = xobj_removal_registry(edit_pdf);
  auto it = registry.find(objid);
  if (it == registry.end() || edits.empty()) return;
  // The Form's current inline images are its pristine ones less those dropped before.
  InlineImageEdits& recorded = it->second.inline_images;
  for (int pristine = 0, current = 0; current <= edits.rbegin()->first; ++pristine) {
    if (const auto before = recorded.find(pristine); before != recorded.end() && !before->second) continue;
    if (const auto edit = edits.find(current++); edit != edits.end()) recorded[pristine] = edit->second;
  }
}

}  // namespace sablepage
