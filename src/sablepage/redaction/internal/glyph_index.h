#pragma once

#include "sablepage/_core/pdf.h"
#include "sablepage/_core/rect.h"
#include "sablepage/content/instructions.h"
#include "sablepage/redaction/redactor.h"
#include "sablepage/text/extraction/glyph_capture.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Glyph-index redaction: removing exactly the glyphs under redaction rectangles from the
// content streams that draw them.
//
// The glyph capture of the text extraction is the one authority on where glyphs lie. It
// names every glyph by a key (the stream whose own text operator draws it, and its index
// among that stream's own glyphs) and records, per stream, how many glyphs one drawing of
// it shows. Removal works in two halves: a plan of the keys to remove (build_removal_plan),
// then a walk of every affected stream that counts the glyphs of its text operators the
// same way, drops the planned ones and kerns the survivors back into place
// (apply_removal_plan). When a walked count disagrees with the captured one, the numbering
// cannot be trusted and the page fails with GlyphAlignmentError instead of producing
// content that might still hold redacted text.
namespace sablepage {

// (stream object number, local index): the object number of the Form XObject whose own
// text operator draws the glyph, absent for the page's own content (all of /Contents as
// one stream); the index counts that stream's glyphs from 0, restarting at every drawing.
using GlyphKey = std::pair<std::optional<int>, int>;

// The glyphs to remove from one page, with their advance widths in thousandths of an em
// (the unit of TJ numbers), and the number of glyphs one drawing of each captured stream
// shows. Made once by build_removal_plan and never changed.
struct RemovalPlan {
  std::map<GlyphKey, double> remove;
  std::map<std::optional<int>, int> counts;

  // The Form XObjects that lose at least one glyph (the page's own content left out).
  std::set<int> affected_objids() const;

  friend bool operator==(const RemovalPlan&, const RemovalPlan&) = default;
};

// A stream's walked glyph count disagrees with the capture: the page is not redacted.
class GlyphAlignmentError : public std::runtime_error {
 public:
  explicit GlyphAlignmentError(const std::string& message) : std::runtime_error(message) {}
};

// The text-showing operators whose glyphs are counted and removed.
inline const std::set<std::string> TEXT_SHOW_OPS{"Tj", "TJ", "'", "\""};
// Property-list keys that can repeat removed text, dropped from marked-content sequences
// that held a removed glyph.
inline constexpr std::array<const char*, 3> SENSITIVE_MC_KEYS{"/ActualText", "/Alt", "/E"};

// ---- the plan ----------------------------------------------------------------------

// Whether the centre of `bbox` lies in `rect`, edges and corners included. Both are
// (x0, y0, x1, y1) as stored; a rectangle with x0 > x1 or y0 > y1 contains nothing.
bool center_in_rect(const std::array<double, 4>& bbox, const std::array<double, 4>& rect);

// Selects every captured glyph whose box centre lies in one of `rects` (given in the frame
// of the capture's boxes), and, as soon as there is any rectangle, every glyph of a Form
// XObject in `scrub_objids` (text drawn with a singular matrix: invisible but extractable).
// `counts` covers every stream the capture saw, selected or not.
RemovalPlan build_removal_plan(const QList<CapturedGlyph>& captured, const std::vector<std::array<double, 4>>& rects,
                               const std::set<int>& scrub_objids = {});

// ---- one text-showing instruction --------------------------------------------------

// The result of rebuilding one text-showing instruction.
struct RebuiltTextOp {
  // Unchanged, or one TJ array; empty when every glyph went and they left no advance.
  std::vector<QPDFObjectHandle> operands;
  bool any_removed = false;
  bool all_removed = false;
};

// Rebuilds the operands of one Tj, TJ, ' or " without the glyphs whose entry in
// `glyph_widths` (one per code, in order) is a width. Removed glyphs become kerning (-w per
// glyph, merged with the array's own numbers and written with one decimal when above 0.5
// in size), so that every kept glyph is drawn where it was. Kept codes are copied whole;
// bytes after the last whole code of a string are dropped. With nothing removed the operands
// come back unchanged; with everything removed the array holds only the advance of what was
// shown (its widths and numbers together), so that what the text object shows next is not
// moved, or nothing when that advance is 0.5 or less.
RebuiltTextOp rebuild_text_op(const std::vector<QPDFObjectHandle>& operands,
                              const std::vector<std::optional<double>>& glyph_widths, const CodeSpace& codes);

// Calls `on_string` with the bytes of every string of a text-showing instruction, and
// `on_number` with every number of its arrays, in operand order.
template <typename OnString, typename OnNumber>
void for_each_shown(const std::vector<QPDFObjectHandle>& operands, OnString on_string, OnNumber on_number) {
  for (const QPDFObjectHandle& shown : operands) {
    // qpdf's accessors are not const; reading them changes nothing, and a reference spares
    // a count on the object's shared pointer.
    QPDFObjectHandle& operand = const_cast<QPDFObjectHandle&>(shown);
    if (operand.isString()) {
      on_string(operand.getStringValue());
    } else if (operand.isArray()) {
      for (QPDFObjectHandle element : operand.aitems()) {
        if (element.isString()) on_string(element.getStringValue());
        else if (element.isNumber()) on_number(element.getNumericValue());
      }
    }
  }
}

// The number of whole codes that one text-showing instruction's strings hold.
int count_glyphs(const std::vector<QPDFObjectHandle>& operands, const CodeSpace& codes);

// ---- streams -----------------------------------------------------------------------

// Strips SENSITIVE_MC_KEYS from a BDC's property list: an inline dictionary gives a new
// instruction (returned; the stream then changes), a named one in the resources'
// /Properties loses them in place (shared by every stream that names it; nothing returned).
std::optional<ContentInstruction> sanitize_bdc_instruction(const ContentInstruction& instruction,
                                                           QPDFObjectHandle resources);

// The object number of the XObject `name` (with its slash) in `resources`; absent when
// there is none or it is a direct object.
std::optional<int> resolve_do_objid(QPDFObjectHandle resources, const std::string& name);

// The fonts that a stream's Tf instructions select, by the name they give (with its slash;
// the empty name for an operand that is no name), as code spaces over the text engine's
// fonts (CodeSpace::of_font): all that a walk of the stream reads of its fonts. A code
// space holds its font read-only, and a font does not change once made, so a walk may
// read them on any thread while the manager that made them serves others.
using StreamFonts = std::map<std::string, CodeSpace>;

// The names that the Tf instructions of `instructions` select a font by, where the text
// engine selects one (a Tf whose size is a number).
std::set<std::string> selected_font_names(const ContentInstructions& instructions);

// The fonts of `names` (as selected_font_names gives them) as the text engine selects them
// in `resources`' /Font through `fonts` (miner::PageInterpreter::set_font): a name that
// the dictionary does not hold, or an entry that is no dictionary, gives a font that knows
// nothing, whose codes are single bytes. Reads `resources` and the font objects.
StreamFonts resolve_stream_fonts(const std::set<std::string>& names, QPDFObjectHandle resources,
                                 miner::ResourceManager& fonts);

// The resources of a page, inherited ones included; an empty dictionary when it has none.
QPDFObjectHandle page_resources(QPDFObjectHandle page);

// Walks one stream's parsed instructions without its planned glyphs, rewriting them in
// place; returns whether anything changed, and the stream's own glyph count (removed or
// not). `objid` is the stream part of its glyph keys (absent for a page's content),
// `resources` what its names resolve through. Marked-content sequences that enclose a
// removed glyph, or a Do of a Form in `mark_objids`, lose their alternate texts. Each
// removed glyph is kerned away by its width plus the character spacing in force (and the
// word spacing, for the one-byte code 32), so that nothing after it moves. The font, size
// and spacing follow Tf, Tc, Tw and the double quote through q/Q the way the graphics
// state does. A Tf selects its font from `fonts` (which holds every name that
// selected_font_names gives for `instructions`), and shown strings split into codes as
// that font splits them, so that the count is the capture's count. Bytes that the font
// reads as no code throw GlyphAlignmentError ("page stream shows <n> byte(s) that its
// font maps to no character", or "XObject <n> shows ..."): the capture saw nothing there,
// while a viewer may draw something.
//
// `resources` is read only for a BDC that names a property list and for a Do where
// `mark_objids` is not empty; the walk reads nothing else but the instructions and
// `fonts`, so for content that has neither it needs no object of the file.
std::pair<bool, int> redact_instructions(ContentInstructions& instructions, std::optional<int> objid,
                                         const std::map<GlyphKey, double>& remove, QPDFObjectHandle resources,
                                         const std::set<int>& mark_objids, const StreamFonts& fonts);
// The same, with the fonts resolved here through `resources` and `fonts` (a manager of
// this walk's own when null).
std::pair<bool, int> redact_instructions(ContentInstructions& instructions, std::optional<int> objid,
                                         const std::map<GlyphKey, double>& remove, QPDFObjectHandle resources,
                                         const std::set<int>& mark_objids, miner::ResourceManager* fonts = nullptr);

// Carries out `plan` on one page of `edit_pdf`: the page's own content (replaced by one
// new stream when it changes), then every affected Form XObject in ascending object
// number, each checked against the capture's count first.
//
// A Form XObject that several pages draw is always rebuilt from its bytes as they were
// when a plan first touched it, with every change that this open document has made to it
// so far: the union of all removed glyphs, the union of the Forms whose drawing marked
// its marked-content sequences, and the inline images that image redaction burnt or
// dropped in it. So each page's plan meets the numbering it was captured with, and nothing an
// earlier page removed comes back. Throws GlyphAlignmentError ("page stream glyph count
// mismatch: qpdf=<walked> pdfminer=<captured>", or "XObject <n> glyph count mismatch: ...");
// what was rewritten before the failure stays rewritten.
void apply_removal_plan(const PdfPtr& edit_pdf, QPDFObjectHandle page, const RemovalPlan& plan);

// The same, with the page's own content given as parsed (`content`, the instructions of
// its /Contents): they are rewritten in place and left for the caller to write, and the
// result says whether they changed. A caller that goes on working on the content so parses
// and writes it once. The Form XObjects are rewritten here as above.
bool apply_removal_plan(const PdfPtr& edit_pdf, QPDFObjectHandle page, const RemovalPlan& plan,
                        ContentInstructions& content);

// The page's own part of apply_removal_plan: walks `content` (the instructions of a
// page's /Contents) without the planned glyphs, with its names resolved through
// `resources` (the page's) and its fonts from `fonts` (resolved for `content`), checks its
// glyph count against the capture's (throwing GlyphAlignmentError "page stream glyph count
// mismatch: ..."), and returns whether it changed. Touches no Form XObject. What it reads
// of `resources` is as redact_instructions says: nothing, for content that names no
// property list and a plan that removes no glyph of a Form.
bool redact_page_instructions(ContentInstructions& content, const RemovalPlan& plan, QPDFObjectHandle resources,
                              const StreamFonts& fonts);

// What image redaction did to the inline images of one stream, by ordinal (counting the
// stream's current inline images from 0): each was replaced by the burnt image given, or
// dropped where none is given.
using InlineImageEdits = std::map<int, std::optional<ContentInstruction>>;

// Records `edits` of Form XObject `objid`, so that rebuilding the Form for a later plan
// makes them again. Does nothing for a Form that no plan has touched yet: its current
// bytes are what a later plan starts from.
void record_inline_image_edits(const PdfPtr& edit_pdf, int objid, const InlineImageEdits& edits);

}  // namespace sablepage
