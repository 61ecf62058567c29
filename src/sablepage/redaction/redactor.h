#pragma once

#include "sablepage/_core/pdf.h"
#include "sablepage/_core/rect.h"
#include "sablepage/_core/annotation.h"
#include "sablepage/content/instructions.h"
#include "sablepage/geometry/matrix.h"
#include "sablepage/images/geometry.h"
#include "sablepage/text/extraction/glyph_capture.h"
#include "sablepage/text/miner/cmap.h"
#include "sablepage/text/miner/font.h"

#include <QList>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Content redaction of one page: the glyphs under the page's redaction rectangles leave its
// content and the Form XObjects it draws, the structure tree loses the page's alternate
// texts, on request the rectangles are burnt into the pixels of the images under them
// (inline images too; one that cannot be decoded is dropped), and one opaque box per
// rectangle is painted on top.
//
// Nothing here takes a lock: a document is redacted on one thread, and nothing else may
// use it meanwhile.
namespace sablepage {

// ---- character codes of shown strings ------------------------------------------------

// How the strings shown with one font split into character codes. Glyph removal splits
// with the font itself (of_font): the text engine's own rule (miner::Font::split), so
// that removal counts and cuts exactly the codes that glyph capture saw. The other forms
// describe a font by code lengths alone: one byte per code for simple fonts; for
// composite fonts as the code-space ranges of the font's CMap say, which may be one byte,
// two bytes, or a mix of lengths. A default-made CodeSpace is unresolved (the font could
// not be found).
class CodeSpace {
 public:
  // One code-space range: codes of `length` bytes whose i-th byte lies in low[i]..high[i].
  using Range = miner::CodeSpaceRange;

  CodeSpace() = default;
  // Every code `width` bytes long (1 or 2).
  static CodeSpace fixed(int width);
  // Codes as `ranges` decide; ranges that all have one length of 1 or 2 give fixed().
  // Without ranges, two bytes per code.
  static CodeSpace from_ranges(std::vector<Range> ranges);
  // Codes as `font` splits them.
  static CodeSpace of_font(std::shared_ptr<const miner::Font> font);

  bool is_resolved() const { return width_ != 0 || !ranges_.empty() || font_; }
  // 1 or 2 for fixed-width codes; 0 when lengths vary or the font decides (or unresolved).
  int fixed_width() const { return width_; }
  const std::vector<Range>& ranges() const { return ranges_; }

  // The whole codes of `bytes`, in order; with a font, between them the bytes that it
  // reads as no code (miner::ShownCode::UNREAD). The end of a string that stops inside a
  // code is in none. Neither shows a glyph.
  std::vector<miner::ShownCode> split(std::string_view bytes) const;
  // The same into `out` (replacing what it held), for a caller that splits many strings.
  void split(std::string_view bytes, std::vector<miner::ShownCode>& out) const;
  // The length in bytes (1 to 4) of the code that starts `bytes` (not empty). A result
  // beyond bytes.size() means the string ends inside a code. Bytes that start no code of
  // any range count as one code of the shortest range's length; with a font, a byte that
  // starts no code counts as one.
  int code_length(std::string_view bytes) const;
  // The number of whole codes in `bytes` (UNREAD bytes not counted).
  int count(std::string_view bytes) const;

  friend bool operator==(const CodeSpace&, const CodeSpace&) = default;

 private:
  int width_ = 0;
  std::vector<Range> ranges_;
  std::shared_ptr<const miner::Font> font_;
};

// The code space of the font that `font_name` (a Tf operand, with its slash) names in
// `resources`' /Font: fixed(1) for a simple font, the CMap's code space for a /Type0 font
// (Identity-H/V two bytes; a CMap stream's own code-space ranges, with those of the CMap
// it uses; a named CMap's ranges from the installed CMap files; two bytes when none can be
// read), the CMap read as the text engine reads it (miner::encoding_cmap). Unresolved
// when `resources` or the name is missing or the font is not there.
CodeSpace font_byte_step(QPDFObjectHandle resources, const std::optional<std::string>& font_name);

// The code space of one text-showing instruction: `hint` when it is resolved, else a
// guess from the bytes: two-byte codes when the strings hold at least two byte pairs and
// every pair starts with 0x00, else one byte.
CodeSpace detect_encoding(const std::vector<QPDFObjectHandle>& operands, const CodeSpace& hint = {});

// The placement geometry (Matrix6, form_matrix, ctm_to_page_bbox, ...) is in images/geometry.h.

// ---- page redaction ------------------------------------------------------------------------

// Applies `annotations` to `page` of `pdf`; `captured` must describe the page's content
// as it is at the call (for a page of an open document, the capture of its pristine bytes).
//
// In order: marks the document dirty; removes every captured glyph whose centre lies under
// a rectangle (rectangles are compared with the capture's boxes in the capture's own frame,
// so on a page with /Rotate the glyphs removed are exactly those under the painted box);
// scrubs the structure tree for the page; runs the image pass (redact_images_on_page) over
// the content as glyph removal left it, for every image when `redact_images`, else for the
// images whose decoding parameters are out of range alone (no reader shows them, and what
// they hold cannot be checked); and sets one
// new content stream: "q", the content, "Q", then one "q" ... "Q" block with "r g b rg",
// "x y w h re" and "f" per rectangle in user space of the unrotated MediaBox.
//
// Throws GlyphAlignmentError when the glyph counts disagree, std::runtime_error for a
// page without a readable MediaBox; other errors propagate. Nothing is rolled back: what
// was changed before a failure stays changed, but /Contents is replaced only at the end.
// Returns the images that the image pass blanked whole.
//
// `parsed_ahead`, when given, is a parse of the page's content made earlier: taken when its
// bytes are exactly the page's content now, else the content is parsed here.
BlankedImages apply_redactions_to_page(const PdfPtr& pdf, QPDFObjectHandle page,
                                       const QList<RedactionAnnotation>& annotations, const CapturedPage& captured,
                                       bool redact_images = false, ParsedContent* parsed_ahead = nullptr);

// ---- page redaction with its content worked out away from the document ----
//
// A page's content rewrite is most of its redaction's cost. Where the new content depends
// on nothing but the page's own content as the file has it (its content draws no XObject
// and no inline image, names no shared property list, and the redaction removes no glyph
// of a Form XObject), it can be worked out from the cache of parsed pages, on any thread,
// while the document goes on with other pages; the page gets it later, the same bytes that
// apply_redactions_to_page would have given it.

class MinerSession;
struct PageResult;

// The new content of one page's redaction, worked out by run() on any thread, once; the
// page gets it with finish_content_rewrite.
class ContentRewrite {
 public:
  struct Work;
  ~ContentRewrite();
  ContentRewrite(const ContentRewrite&) = delete;
  ContentRewrite& operator=(const ContentRewrite&) = delete;

  // Works the content out from the cache of parsed pages: under its lock only while it
  // reads the page's fonts, so that rewrites on several threads run side by side. A
  // failure is kept for finish_content_rewrite.
  void run();

 private:
  explicit ContentRewrite(std::unique_ptr<Work> work);
  friend std::shared_ptr<ContentRewrite> rewrite_content_later(const PdfPtr&, QPDFObjectHandle, int,
                                                               const QList<RedactionAnnotation>&,
                                                               std::shared_ptr<const PageResult>,
                                                               std::shared_ptr<MinerSession>, ParsedContent&, bool);
  friend BlankedImages finish_content_rewrite(const PdfPtr&, QPDFObjectHandle, ContentRewrite&);
  std::unique_ptr<Work> work_;
};

// apply_redactions_to_page of `page` (page `page_number` of `pdf`, whose cache of parsed
// pages is `session`, its pristine capture `captured` and its pristine content `parsed`),
// with its content left to the returned rewrite where the page allows it (see above): the
// document gets its dirty mark and the structure tree's scrub now, in the order the
// redaction makes them, and the page's content stays as it is until
// finish_content_rewrite; nothing else may change it meanwhile. Null, with nothing
// changed and `parsed` untouched, where the page does not allow it. Throws as
// apply_redactions_to_page does for a page without a MediaBox.
std::shared_ptr<ContentRewrite> rewrite_content_later(const PdfPtr& pdf, QPDFObjectHandle page, int page_number,
                                                      const QList<RedactionAnnotation>& annotations,
                                                      std::shared_ptr<const PageResult> captured,
                                                      std::shared_ptr<MinerSession> session, ParsedContent& parsed,
                                                      bool redact_images);

// Gives `page` the content that `rewrite` worked out (running it here if it has not run),
// or throws what running it threw (GlyphAlignmentError among them). Should the page's
// content no longer be the one it was worked out from, the page is redacted as it is now
// instead. Returns the images blanked whole (none, unless redacted as it is now).
BlankedImages finish_content_rewrite(const PdfPtr& pdf, QPDFObjectHandle page, ContentRewrite& rewrite);

// `rect` (top-down, unrotated MediaBox frame) in the frame of the page's captured glyph
// boxes: top-down in the page as turned by /Rotate. The identity on an unrotated page.
Rect to_capture_frame(QPDFObjectHandle page, const Rect& rect);

// Deletes the texts of every structure element that is on `page_obj`: its /Alt,
// /ActualText, /E, /T and /Lang, its /ID (with its key in the /IDTree) and its user
// properties (scrub_struct_element). An element is on the page when its page (its own /Pg,
// else its nearest ancestor's) is the page, when the parent tree lists it for the page's
// marked content or annotations, or when one of its kids is: a marked-content or object
// reference naming the page (its /Pg, or an annotation's /P), or an element on the page.
// The walk follows /K. A tree that cannot be walked, or that holds a node more than
// MAX_WALK_DEPTH levels below the root, is removed from the catalog whole, with a warning,
// so that no uninspected alternate text survives.
void scrub_struct_tree_for_page(QPDF& pdf, QPDFObjectHandle page_obj);

// Deletes the texts of one structure element (`root` its tree's root): /Alt, /ActualText,
// /E, /T, /Lang, /ID with its key in the root's /IDTree, and the /UserProperties attribute
// objects of its /A. Marked-content and object references are left alone.
void scrub_struct_element(QPDF& pdf, QPDFObjectHandle root, QPDFObjectHandle element);

// The image pass over one page's parsed content, `instructions`, with `rects_pdf` (user
// space) and their parallel `colors`. It follows the content and every Form XObject it
// draws (nested at most MAX_FORM_DEPTH deep, a Form already on the path not again),
// tracking the transformation matrix, and at each placement under a rectangle:
//   - burns the rectangles into the image XObject's pixels, or blanks an image that cannot
//     be decoded (redact_image_xobject); the object changes in place, so every page that
//     draws it shows the burnt pixels, and an image drawn twice is burnt at both places;
//   - burns the rectangles into an inline image's pixels (redact_inline_image), replacing
//     it in the instruction list that draws it: in `instructions`, or in a Form XObject,
//     whose stream is then rewritten in place; an inline image that cannot be decoded is
//     dropped from that list instead, with a warning.
// Only Do leads to XObjects (not patterns, soft masks or annotation appearances). A Form
// whose content cannot be parsed is not entered, with a warning; when its /BBox lies under
// a rectangle, every image its resources list (through nested Forms too) is blanked, since
// where it draws them is unknown. Returns the images blanked whole, for either reason.
// With `unreadable_only`, only images (XObjects and inline) whose decoding parameters are
// out of range are blanked or dropped, and unparsable Forms are left alone. Failures of
// burning or re-encoding an image propagate; what was rewritten before stays rewritten.
BlankedImages redact_images_on_page(const PdfPtr& pdf, QPDFObjectHandle page,
                                    const std::vector<std::array<double, 4>>& rects_pdf,
                                    const std::vector<RgbColor>& colors, ContentInstructions& instructions,
                                    bool unreadable_only = false);

}  // namespace sablepage
