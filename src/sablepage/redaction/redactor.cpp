#include "sablepage/redaction/redactor.h"

#include "sablepage/_core/objects.h"
#include "sablepage/content/graphics_state.h"
#include "sablepage/redaction/internal/glyph_index.h"
#include "sablepage/images/codec.h"
#include "sablepage/images/geometry.h"
#include "sablepage/redaction/internal/image_redaction.h"
#include "sablepage/text/miner/internal/font_cid.h"
#include "sablepage/text/miner/geometry.h"
#include "sablepage/text/miner/page_setup.h"
#include "sablepage/text/extraction/miner_session.h"

#include <QLoggingCategory>

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace sablepage {

namespace {

Q_LOGGING_CATEGORY(lcRedactor, "sablepage.redaction.redactor")

// Structure-element keys whose texts can repeat what the page shows (its alternate
// description, replacement text, expansion of an abbreviation, title and language):
// deleted from the elements of a redacted page.
constexpr std::array<const char*, 5> STRUCT_TEXT_KEYS{"/Alt", "/ActualText", "/E", "/T", "/Lang"};

// ---- code spaces ----

// The code space of a /Type0 font: its /Encoding CMap's code-space ranges, as the text
// engine reads the CMap; two bytes per code when the encoding is neither a name nor a stream.
CodeSpace composite_code_space(QPDFObjectHandle font) {
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  if (!encoding.isName() && !encoding.isStream()) return CodeSpace::fixed(2);
  return CodeSpace::from_ranges(miner::encoding_cmap(font, true)->code_space());
}

// ---- the frame of captured glyph boxes ----

// Maps rectangles from the unrotated top-down frame into the frame of the capture: the
// page laid out as turned by /Rotate, y flipped with that layout's height. The same
// transformation the text engine starts every page with.
class CaptureFrame {
 public:
  explicit CaptureFrame(QPDFObjectHandle page) : setup_(miner::PageSetup::read(page)), ctm_(setup_.initial_ctm()) {
    const auto [mx0, my0, mx1, my1] = setup_.mediabox;
    const auto [x0, y0] = miner::apply_matrix_pt(ctm_, {mx0, my0});
    const auto [x1, y1] = miner::apply_matrix_pt(ctm_, {mx1, my1});
    height_ = std::abs(y0 - y1);
  }

  Rect map(const Rect& rect) const {
    const auto [mx0, my0, mx1, my1] = setup_.mediabox;
    const double xs[2] = {rect.x0() + mx0, rect.x1() + mx0};
    const double ys[2] = {my1 - rect.y0(), my1 - rect.y1()};
    double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    for (double x : xs) {
      for (double y : ys) {
        const auto [lx, ly] = miner::apply_matrix_pt(ctm_, {x, y});
        const double top_down = height_ - ly;
        lo_x = std::min(lo_x, lx);
        hi_x = std::max(hi_x, lx);
        lo_y = std::min(lo_y, top_down);
        hi_y = std::max(hi_y, top_down);
      }
    }
    return Rect(lo_x, lo_y, hi_x, hi_y);
  }

 private:
  miner::PageSetup setup_;
  miner::Matrix ctm_;
  double height_ = 0;
};

// ---- the image pass ----

// The page-space box that a Form XObject's /BBox covers under `form_ctm` (its /Matrix
// already applied); the whole plane when the box cannot be read.
std::array<double, 4> form_placement(QPDFObjectHandle form, const Matrix6& form_ctm) {
  const std::optional<Box4> bbox = read_box(form.getDict().getKey("/BBox"));
  if (!bbox) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {-inf, -inf, inf, inf};
  }
  const Matrix6 box{bbox->x1 - bbox->x0, 0, 0, bbox->y1 - bbox->y0, bbox->x0, bbox->y0};
  return ctm_to_page_bbox(mult_matrix(box, form_ctm));
}

// Blanks every image XObject that `resources` list, and those of the Forms they list: what
// a Form whose content cannot be read draws under a rectangle is unknown, so none of its
// images keeps its pixels. Returns how many were blanked; adds them to `blanked`.
int blank_listed_images(QPDFObjectHandle resources, const RgbColor& color, std::set<QPDFObjGen>& seen, int depth,
                        BlankedImages& blanked) {
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (!xobjects.isDictionary()) return 0;
  int count = 0;
  for (auto [name, xobject] : xobjects.ditems()) {
    if (!xobject.isStream() || !first_visit(seen, xobject)) continue;
    QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
    if (subtype.isNameAndEquals("/Image")) {
      blank_image_xobject(xobject, color);
      blanked.insert(xobject.getObjGen());
      ++count;
    } else if (subtype.isNameAndEquals("/Form") && depth < MAX_FORM_DEPTH) {
      count += blank_listed_images(form_resources(xobject, resources), color, seen, depth + 1, blanked);
    }
  }
  return count;
}

// Walks one content stream for the image pass: burns the rectangles into every image
// XObject and inline image it draws under them, enters the Form XObjects it draws, and
// drops from `instructions` the inline images under a rectangle that cannot be decoded.
// With `unreadable_only`, only the images whose decoding parameters are out of range are
// touched (blanked whole, or dropped). Returns the inline images changed here, by ordinal
// among this stream's inline images; the images blanked whole are added to `blanked`.
InlineImageEdits redact_images_in_stream(const PdfPtr& pdf, QPDFObjectHandle resources,
                                         ContentInstructions& instructions, const Matrix6& base_ctm,
                                         const std::vector<std::array<double, 4>>& rects_pdf,
                                         const std::vector<RgbColor>& colors, int depth,
                                         const std::set<ObjectKey>& active, BlankedImages& blanked,
                                         bool unreadable_only) {
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (!xobjects.isDictionary()) xobjects = QPDFObjectHandle::newDictionary();

  GraphicsStateWalker walker(base_ctm);
  ContentInstructions kept;
  InlineImageEdits edits;
  int ordinal = 0;
  for (ContentInstruction& instruction : instructions) {
    if (instruction.is_inline_image()) {
      const auto [x0, y0, x1, y1] = ctm_to_page_bbox(walker.ctm());
      const bool under = std::any_of(rects_pdf.begin(), rects_pdf.end(), [&](const std::array<double, 4>& r) {
        return rects_overlap(x0, y0, x1, y1, r[0], r[1], r[2], r[3]);
      });
      const int this_ordinal = ordinal++;
      const bool unreadable = under && out_of_range_decode_parms(inline_image_entries(instruction));
      if (under && (unreadable || !unreadable_only)) {
        std::optional<ContentInstruction> burnt;
        if (!unreadable) burnt = redact_inline_image(instruction, resources, walker.ctm(), rects_pdf, colors);
        edits.emplace(this_ordinal, burnt);
        if (!burnt) {
          qCWarning(lcRedactor) << "Dropping inline image overlapping a redaction rect (it cannot be decoded, so its "
                                   "pixels cannot be burnt)";
          continue;
        }
        instruction = std::move(*burnt);
      }
    } else if (walker.follow(instruction)) {
      // q, Q and cm: the walker keeps the matrix.
    } else if (instruction.op == "Do" && !instruction.operands.empty() && instruction.operands[0].isName()) {
      QPDFObjectHandle xobject = xobjects.getKey(QPDFObjectHandle(instruction.operands[0]).getName());
      QPDFObjectHandle subtype =
          xobject.isStream() ? xobject.getDict().getKey("/Subtype") : QPDFObjectHandle::newNull();
      if (subtype.isNameAndEquals("/Image")) {
        if ((!unreadable_only || out_of_range_decode_parms(xobject.getDict())) &&
            redact_image_xobject(xobject, walker.ctm(), rects_pdf, colors)) {
          blanked.insert(xobject.getObjGen());
        }
      } else if (subtype.isNameAndEquals("/Form")) {
        const ObjectKey key = xobj_identity(xobject);
        if (!active.count(key) && depth < MAX_FORM_DEPTH) {
          const Matrix6 form_ctm = walker.form_ctm(xobject);
          QPDFObjectHandle inner_resources = form_resources(xobject, resources);
          std::optional<ContentInstructions> form;
          try {
            form = parse_content(xobject);
          } catch (const std::exception& e) {
            qCWarning(lcRedactor, "Could not parse Form XObject content for image redaction: %s", e.what());
            const auto [x0, y0, x1, y1] = form_placement(xobject, form_ctm);
            for (std::size_t r = 0; r < rects_pdf.size() && !unreadable_only; ++r) {
              if (!rects_overlap(x0, y0, x1, y1, rects_pdf[r][0], rects_pdf[r][1], rects_pdf[r][2], rects_pdf[r][3])) {
                continue;
              }
              std::set<QPDFObjGen> seen;
              const int count = blank_listed_images(inner_resources, colors.at(r), seen, depth + 1, blanked);
              if (count > 0) {
                qCWarning(lcRedactor) << "Blanked" << count
                                      << "images of that Form under a redaction rect: where they are drawn is unknown";
              }
              break;
            }
          }
          if (form) {
            std::set<ObjectKey> inner = active;
            inner.insert(key);
            const InlineImageEdits form_edits =
                redact_images_in_stream(pdf, inner_resources, *form, form_ctm, rects_pdf, colors, depth + 1, inner,
                                        blanked, unreadable_only);
            if (!form_edits.empty()) {
              record_inline_image_edits(pdf, xobject.getObjectID(), form_edits);
              replace_stream_content(xobject, unparse_content(*form));
            }
          }
        }
      }
    }
    kept.push_back(std::move(instruction));
  }
  instructions = std::move(kept);
  return edits;
}

// ---- the structure tree ----

// The elements that the parent tree gives for `page`: those of its marked content (the
// array under its /StructParents) and those of its annotations (their /StructParent).
std::set<QPDFObjGen> parent_tree_elements(QPDFObjectHandle root, QPDFObjectHandle page) {
  std::set<QPDFObjGen> elements;
  QPDFObjectHandle tree = root.getKey("/ParentTree");
  if (!tree.isDictionary()) return elements;
  QPDFNumberTreeObjectHelper parents(tree, *root.getOwningQPDF(), false);
  auto add = [&](QPDFObjectHandle key) {
    QPDFObjectHandle found;
    if (!key.isInteger() || !parents.findObject(key.getIntValue(), found)) return;
    if (found.isArray()) {
      for (QPDFObjectHandle element : found.aitems()) {
        if (element.isIndirect()) elements.insert(element.getObjGen());
      }
    } else if (found.isIndirect()) {
      elements.insert(found.getObjGen());
    }
  };
  add(page.getKey("/StructParents"));
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (annots.isArray()) {
    for (QPDFObjectHandle annot : annots.aitems()) {
      if (annot.isDictionary()) add(annot.getKey("/StructParent"));
    }
  }
  return elements;
}

// Removes from `attributes` (an element's /A: one attribute object, or an array of them,
// each perhaps followed by its revision number) the user properties, whose names and values
// the producer took from the document; null when nothing else is left.
QPDFObjectHandle without_user_properties(QPDFObjectHandle attributes) {
  auto is_user_properties = [](QPDFObjectHandle a) {
    return a.isDictionary() && a.getKey("/O").isNameAndEquals("/UserProperties");
  };
  if (!attributes.isArray()) return is_user_properties(attributes) ? QPDFObjectHandle::newNull() : attributes;
  QPDFObjectHandle kept = QPDFObjectHandle::newArray();
  bool dropping = false;
  for (QPDFObjectHandle item : attributes.aitems()) {
    if (item.isInteger()) {
      if (!dropping) kept.appendItem(item);
      continue;
    }
    dropping = is_user_properties(item);
    if (!dropping) kept.appendItem(item);
  }
  return kept.getArrayNItems() > 0 ? kept : QPDFObjectHandle::newNull();
}

}  // namespace

void scrub_struct_element(QPDF& pdf, QPDFObjectHandle root, QPDFObjectHandle element) {
  if (element.getKey("/Type").isNameAndEquals("/MCR") || element.getKey("/Type").isNameAndEquals("/OBJR")) return;
  for (const char* key : STRUCT_TEXT_KEYS) {
    if (element.hasKey(key)) element.removeKey(key);
  }
  if (element.hasKey("/A")) {
    QPDFObjectHandle attributes = without_user_properties(element.getKey("/A"));
    if (attributes.isNull()) {
      element.removeKey("/A");
    } else if (attributes.isArray() && attributes.getArrayNItems() != element.getKey("/A").getArrayNItems()) {
      element.replaceKey("/A", attributes);
    }
  }
  if (element.hasKey("/ID")) {
    QPDFObjectHandle id = element.getKey("/ID");
    element.removeKey("/ID");
    QPDFObjectHandle tree = root.getKey("/IDTree");
    if (id.isString() && tree.isDictionary()) QPDFNameTreeObjectHelper(tree, pdf, false).remove(id.getStringValue());
  }
}

namespace {

}  // namespace

// ---- CodeSpace ---------------------------------------------------------------------------

CodeSpace CodeSpace::fixed(int width) {
  CodeSpace codes;
  codes.width_ = width == 2 ? 2 : 1;
  return codes;
}

CodeSpace CodeSpace::from_ranges(std::vector<Range> ranges) {
  if (ranges.empty()) return fixed(2);
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.length < b.length; });
  const int first = ranges.front().length;
  if (ranges.back().length == first && first <= 2) return fixed(first);
  CodeSpace codes;
  codes.ranges_ = std::move(ranges);
  return codes;
}

CodeSpace CodeSpace::of_font(std::shared_ptr<const miner::Font> font) {
  CodeSpace codes;
  codes.font_ = std::move(font);
  return codes;
}

std::vector<miner::ShownCode> CodeSpace::split(std::string_view bytes) const {
  std::vector<miner::ShownCode> codes;
  split(bytes, codes);
  return codes;
}

void CodeSpace::split(std::string_view bytes, std::vector<miner::ShownCode>& out) const {
  if (font_) {
    out = font_->split(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return;
  }
  out.clear();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto length = static_cast<std::size_t>(code_length(bytes.substr(pos)));
    if (pos + length > bytes.size()) break;
    int cid = 0;
    for (std::size_t i = pos; i < pos + length; ++i) cid = (cid << 8) | static_cast<std::uint8_t>(bytes[i]);
    out.push_back({qsizetype(pos), qsizetype(length), cid});
    pos += length;
  }
}

int CodeSpace::code_length(std::string_view bytes) const {
  if (font_) {
    const std::vector<miner::ShownCode> codes = split(bytes);
    return !codes.empty() && codes.front().offset == 0 ? int(codes.front().length) : 1;
  }
  if (width_ != 0 || ranges_.empty()) return width_ != 0 ? width_ : 1;
  int truncated = 0;
  for (const Range& range : ranges_) {
    const auto available = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(range.length));
    bool match = true;
    for (std::size_t i = 0; i < available && match; ++i) {
      const auto b = static_cast<std::uint8_t>(bytes[i]);
      match = range.low[i] <= b && b <= range.high[i];
    }
    if (!match) continue;
    if (available == static_cast<std::size_t>(range.length)) return range.length;
    if (truncated == 0) truncated = range.length;
  }
  return truncated != 0 ? truncated : ranges_.front().length;
}

int CodeSpace::count(std::string_view bytes) const {
  if (width_ != 0) return static_cast<int>(bytes.size() / static_cast<std::size_t>(width_));
  if (font_) {
    const std::vector<miner::ShownCode> codes = split(bytes);
    return static_cast<int>(std::count_if(codes.begin(), codes.end(), [](const miner::ShownCode& code) {
      return code.is_read();
    }));
  }
  int n = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto length = static_cast<std::size_t>(code_length(bytes.substr(pos)));
    if (pos + length > bytes.size()) break;
    ++n;
    pos += length;
  }
  return n;
}

CodeSpace font_byte_step(QPDFObjectHandle resources, const std::optional<std::string>& font_name) {
  if (!font_name || !resources.isDictionary()) return {};
  QPDFObjectHandle fonts = resources.getKey("/Font");
  if (!fonts.isDictionary() || !fonts.hasKey(*font_name)) return {};
  QPDFObjectHandle font = fonts.getKey(*font_name);
  if (!font.isDictionary()) return {};
  if (font.getKey("/Subtype").isNameAndEquals("/Type0")) return composite_code_space(font);
  return CodeSpace::fixed(1);
}

CodeSpace detect_encoding(const std::vector<QPDFObjectHandle>& operands, const CodeSpace& hint) {
  if (hint.is_resolved()) return hint;
  int pairs = 0, zero_led = 0;
  auto look = [&](const std::string& bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      ++pairs;
      if (bytes[i] == '\0') ++zero_led;
    }
  };
  for_each_shown(operands, look, [](double) {});
  return CodeSpace::fixed(pairs >= 2 && zero_led == pairs ? 2 : 1);
}

// ---- page redaction ------------------------------------------------------------------------

Rect to_capture_frame(QPDFObjectHandle page, const Rect& rect) { return CaptureFrame(page).map(rect); }

namespace {

// The rectangles of a page's redactions in the two frames they are used in, with their
// colours, and the MediaBox they are clipped to.
struct RedactionBoxes {
  Box4 mbox;
  std::vector<std::array<double, 4>> capture;  // the frame of the captured glyph boxes
  std::vector<std::array<double, 4>> pdf;      // user space of the unrotated page
  std::vector<RgbColor> colors;
};

RedactionBoxes redaction_boxes(QPDFObjectHandle page, const QList<RedactionAnnotation>& annotations) {
  std::optional<QPDFObjectHandle> media = inherited_page_attribute(page, "/MediaBox");
  const std::optional<Box4> mbox = media ? read_box(*media) : std::nullopt;
  if (!mbox) throw std::runtime_error("Page has no usable /MediaBox");
  RedactionBoxes boxes{.mbox = *mbox, .capture = {}, .pdf = {}, .colors = {}};
  boxes.capture.reserve(static_cast<std::size_t>(annotations.size()));
  boxes.pdf.reserve(static_cast<std::size_t>(annotations.size()));
  boxes.colors.reserve(static_cast<std::size_t>(annotations.size()));
  const CaptureFrame frame(page);
  for (const RedactionAnnotation& annotation : annotations) {
    const Rect& r = annotation.rect;
    const Rect c = frame.map(r);
    boxes.capture.push_back({c.x0(), c.y0(), c.x1(), c.y1()});
    boxes.pdf.push_back({r.x0() + mbox->x0, mbox->y1 - r.y1(), r.x1() + mbox->x0, mbox->y1 - r.y0()});
    boxes.colors.push_back(annotation.color);
  }
  return boxes;
}

// The page's new content: "q", `content`, "Q", then one "q" ... "Q" block with a filled
// box per rectangle, written as unparse_content writes instructions.
QByteArray content_with_boxes(const ContentInstructions& content, const RedactionBoxes& boxes) {
  std::string out = "q\n";
  append_unparsed(out, content);
  out += "Q\nq\n";
  // The boxes' numbers are written as they are made, without objects for them.
  auto numbers = [&out](std::initializer_list<double> values, const char* op) {
    for (const double value : values) {
      append_real(out, value);
      out += ' ';
    }
    out += op;
    out += '\n';
  };
  for (std::size_t i = 0; i < boxes.pdf.size(); ++i) {
    const std::optional<Box4> painted =
        clip_to_box({boxes.pdf[i][0], boxes.pdf[i][1], boxes.pdf[i][2], boxes.pdf[i][3]}, boxes.mbox);
    if (!painted) continue;  // nothing of it on the page
    const auto [x0, y0, x1, y1] = *painted;
    const auto [r, g, b] = boxes.colors[i];
    numbers({r, g, b}, "rg");
    numbers({x0, y0, x1 - x0, y1 - y0}, "re");
    out += "f\n";
  }
  out += "Q\n";
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Whether the parsed content draws only itself (draws_own_content_only; no image pass has
// anything to do there), as worked out with the parse where it was.
bool draws_only_itself(const ParsedContent& parsed) {
  return parsed.own_content_only ? *parsed.own_content_only : draws_own_content_only(parsed.instructions);
}

// Whether the page's captured glyphs all stand in its own content: then no plan removes a
// glyph of a Form, and the plan may be made with the new content. The pass that captured
// them has mostly worked it out already, on the thread that made it.
bool captures_own_glyphs_only(const PageResult& result) {
  return result.own_glyphs_only ? *result.own_glyphs_only : glyphs_in_own_content(result.captured);
}

}  // namespace

struct ContentRewrite::Work {
  std::shared_ptr<MinerSession> session;
  int page_number = 0;
  ParsedContent parsed;  // the page's pristine content, as the cache of parsed pages parsed it
  std::optional<RemovalPlan> plan;  // made by run() where absent
  RedactionBoxes boxes;
  // For a page whose content is not what was parsed after all: applied as usual.
  QList<RedactionAnnotation> annotations;
  std::shared_ptr<const PageResult> captured;
  bool redact_images = false;

  QByteArray content;
  std::exception_ptr failure;
  bool ran = false;
};

ContentRewrite::ContentRewrite(std::unique_ptr<Work> work) : work_(std::move(work)) {}
ContentRewrite::~ContentRewrite() = default;

void ContentRewrite::run() {
  Work& w = *work_;
  if (std::exchange(w.ran, true)) return;
  try {
    if (!w.plan) {
      w.plan = build_removal_plan(w.captured->captured.glyphs, w.boxes.capture, w.captured->captured.scrub_objids);
    }
    ContentInstructions content = std::move(w.parsed.instructions);
    // The fonts are those of the file as it was opened, read from the cache's own parse
    // under its lock, which a thread holds for as long as that takes alone. The walk then
    // reads only the instructions this thread parsed and those fonts, which no longer
    // change, so the threads that work out pages walk them side by side: content that
    // draws only itself names no property list and draws no Form, and a plan that removes
    // no glyph of a Form reads no XObject, so the walk has no resources to read.
    const std::set<std::string> names = selected_font_names(content);
    StreamFonts fonts;
    const bool read = w.session->read_parsed_page_with_fonts(
        w.page_number, [&](QPDFObjectHandle page, miner::ResourceManager& manager) {
          fonts = resolve_stream_fonts(names, page_resources(page), manager);
          return true;
        });
    if (!read) throw std::runtime_error("Page " + std::to_string(w.page_number + 1) + " is not in the parsed file");
    redact_page_instructions(content, *w.plan, QPDFObjectHandle::newNull(), fonts);
    w.content = content_with_boxes(content, w.boxes);
  } catch (...) {
    w.failure = std::current_exception();
  }
}

std::shared_ptr<ContentRewrite> rewrite_content_later(const PdfPtr& pdf, QPDFObjectHandle page, int page_number,
                                                      const QList<RedactionAnnotation>& annotations,
                                                      std::shared_ptr<const PageResult> captured,
                                                      std::shared_ptr<MinerSession> session, ParsedContent& parsed,
                                                      bool redact_images) {
  RedactionBoxes boxes = redaction_boxes(page, annotations);
  // Where no glyph stands in a Form, the plan is made with the new content, off this thread.
  std::optional<RemovalPlan> plan;
  // Redacting the content changes the page's own content alone, and the same way whatever
  // else the document has been through, where it draws only itself and the plan removes no
  // glyph of a Form.
  if (captures_own_glyphs_only(*captured)) {
    if (!draws_only_itself(parsed)) return nullptr;
  } else {
    plan = build_removal_plan(captured->captured.glyphs, boxes.capture, captured->captured.scrub_objids);
    if (!plan->affected_objids().empty() || !draws_only_itself(parsed)) return nullptr;
  }
  // What the page's redaction does beside its content, in the order it does it.
  mark_dirty(pdf.get());
  scrub_struct_tree_for_page(pdf->qpdf(), page);
  auto work = std::make_unique<ContentRewrite::Work>(ContentRewrite::Work{.session = std::move(session),
                                                                         .page_number = page_number,
                                                                         .parsed = std::move(parsed),
                                                                         .plan = std::move(plan),
                                                                         .boxes = std::move(boxes),
                                                                         .annotations = annotations,
                                                                         .captured = std::move(captured),
                                                                         .redact_images = redact_images,
                                                                         .content = {},
                                                                         .failure = nullptr,
                                                                         .ran = false});
  return std::shared_ptr<ContentRewrite>(new ContentRewrite(std::move(work)));
}

BlankedImages finish_content_rewrite(const PdfPtr& pdf, QPDFObjectHandle page, ContentRewrite& rewrite) {
  ContentRewrite::Work& w = *rewrite.work_;
  if (!w.ran) rewrite.run();
  if (w.failure) std::rethrow_exception(w.failure);
  if (content_bytes(page) != w.parsed.bytes) {
    // The content changed since the file was opened (a stream it shares with a Form that
    // an earlier page's redaction rewrote): redacted as it is now.
    return apply_redactions_to_page(pdf, page, w.annotations, w.captured->captured, w.redact_images);
  }
  replace_page_content(pdf->qpdf(), page, w.content);
  return {};
}

BlankedImages apply_redactions_to_page(const PdfPtr& pdf, QPDFObjectHandle page,
                                       const QList<RedactionAnnotation>& annotations, const CapturedPage& captured,
                                       bool redact_images, ParsedContent* parsed_ahead) {
  mark_dirty(pdf.get());
  QPDF& qpdf = pdf->qpdf();

  const RedactionBoxes boxes = redaction_boxes(page, annotations);
  const RemovalPlan plan = build_removal_plan(captured.glyphs, boxes.capture, captured.scrub_objids);
  // The content is parsed once: glyph removal and the image pass work on the same
  // instructions, and the page gets them, boxes added, in one new stream at the end.
  std::string bytes = content_bytes(page);
  ContentInstructions content = parsed_ahead && parsed_ahead->bytes == bytes ? std::move(parsed_ahead->instructions)
                                                                             : parse_content_bytes(bytes);
  bytes = {};
  apply_removal_plan(pdf, page, plan, content);
  scrub_struct_tree_for_page(qpdf, page);

  // Images that no reader can show are blanked under a box whatever the mode: what they
  // hold cannot be checked, nor burnt away in part.
  const BlankedImages blanked = redact_images_on_page(pdf, page, boxes.pdf, boxes.colors, content, !redact_images);
  replace_page_content(qpdf, page, content_with_boxes(content, boxes));
  return blanked;
}

void scrub_struct_tree_for_page(QPDF& pdf, QPDFObjectHandle page_obj) {
  QPDFObjectHandle catalog = pdf.getRoot();
  QPDFObjectHandle root = catalog.getKey("/StructTreeRoot");
  if (!root.isDictionary()) return;

  const QPDFObjGen page_id = page_obj.getObjGen();
  std::set<QPDFObjGen> visited;
  std::map<QPDFObjGen, bool> touching;  // what each indirect node walked gave
  std::set<QPDFObjGen> listed;          // the elements the parent tree gives for the page
  // Where a node is on the page: its own /Pg, its object's /P (an annotation), else its parent's.
  auto page_of = [&](QPDFObjectHandle node, std::optional<QPDFObjGen> inherited) {
    if (node.hasKey("/Pg")) return std::optional<QPDFObjGen>(node.getKey("/Pg").getObjGen());
    QPDFObjectHandle object = node.getKey("/Obj");
    if (object.isDictionary() && object.hasKey("/P")) return std::optional<QPDFObjGen>(object.getKey("/P").getObjGen());
    return inherited;
  };
  // Whether `node` or anything under it is on the page; the elements that are lose their texts.
  auto walk = [&](auto& self, QPDFObjectHandle node, std::optional<QPDFObjGen> inherited, int depth) -> bool {
    if (!node.isDictionary()) return false;
    // What lies deeper is not read, so it cannot be left in place: the tree goes whole.
    if (depth > MAX_WALK_DEPTH) throw std::runtime_error("deeper than " + std::to_string(MAX_WALK_DEPTH) + " levels");
    if (node.isIndirect()) {
      if (!visited.insert(node.getObjGen()).second) return touching[node.getObjGen()];
    }
    const std::optional<QPDFObjGen> page = page_of(node, inherited);
    bool on_page = (page && *page == page_id) || (node.isIndirect() && listed.contains(node.getObjGen()));
    QPDFObjectHandle kids = node.getKey("/K");
    if (kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) on_page = self(self, kid, page, depth + 1) || on_page;
    } else if (!kids.isNull()) {
      on_page = self(self, kids, page, depth + 1) || on_page;
    }
    // An element whose content is partly on the page describes that part too.
    if (on_page && depth > 0) scrub_struct_element(pdf, root, node);
    if (node.isIndirect()) touching[node.getObjGen()] = on_page;
    return on_page;
  };
  try {
    listed = parent_tree_elements(root, page_obj);
    walk(walk, root, std::nullopt, 0);
  } catch (const std::exception& e) {
    qCWarning(lcRedactor,
              "Could not walk /StructTreeRoot (%s); removing it entirely so no uninspected alternate text survives "
              "redaction",
              e.what());
    catalog.removeKey("/StructTreeRoot");
  }
}

BlankedImages redact_images_on_page(const PdfPtr& pdf, QPDFObjectHandle page,
                                    const std::vector<std::array<double, 4>>& rects_pdf,
                                    const std::vector<RgbColor>& colors, ContentInstructions& instructions,
                                    bool unreadable_only) {
  BlankedImages blanked;
  if (rects_pdf.empty()) return blanked;
  std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources");
  if (!resources || !resources->isDictionary()) resources = QPDFObjectHandle::newDictionary();
  redact_images_in_stream(pdf, *resources, instructions, IDENTITY_CTM, rects_pdf, colors, 0, {}, blanked,
                          unreadable_only);
  return blanked;
}

}  // namespace sablepage
