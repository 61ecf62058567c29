#pragma once

#include "sablepage/_core/rect.h"
#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/interpreter.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <set>
#include <string>
#include <vector>

// Glyph capture: for every glyph of a page, in content-stream order and before any layout
// reordering, which content stream showed it, its position among that stream's own
// glyphs, its box and its advance width. The content redaction counts the glyphs of each
// stream again in the stream's own text-showing operators and removes those under a
// redaction rectangle, so the keys and counts here must match what a stream's own
// operators show:
//
// - A glyph belongs to the stream whose own Tj, TJ, ' or " showed it: the page's content
//   (all of /Contents as one sequence, no object number) or a Form XObject (its object
//   number), never the stream that invoked the form.
// - Every character code shown is one glyph, spaces and codes without width or text
//   included; numbers in a TJ array are none. Strings split into codes as their font
//   splits them (miner::Font::split), the one rule that glyph removal follows too.
// - Indexes run 0, 1, 2, ... per invocation of a stream and restart at every invocation,
//   so a form drawn twice yields its keys twice. When a nested form returns, the
//   invoking stream's count goes on where it stopped.
// - Forms drawn with a singular effective matrix are listed for removal of all their text.
//
// Object numbers are those of the bytes parsed: the capture and the edit must work on
// the same serialisation.
namespace sablepage {

struct CapturedGlyph {
  std::optional<int> stream_objid;  // absent for the page's own /Contents
  int local_index = 0;
  // Top-down in the page's layout frame (origin at the top-left corner of the MediaBox
  // as turned by /Rotate, y down, points): x0, top, x1, bottom. The box encloses the whole
  // glyph at any angle (miner::glyph_bounds).
  Rect bbox{0, 0, 0, 0};
  // The font's width of the code in thousandths of a text space unit; 0.0 when the lookup fails.
  double width_1k = 0;

  friend bool operator==(const CapturedGlyph&, const CapturedGlyph&) = default;
};

// A marked-content sequence with /ActualText that its content stream leaves open (no EMC
// closes it): it ends with the stream, so its text is read over everything the stream
// draws after it (miner::PageInterpreter).
struct OpenMarkedContent {
  QString tag;   // "/Span"; empty when the tag is not a name
  QString form;  // the resource name of the Form XObject whose content holds it ("/Fm1"); empty for the page's own
  friend bool operator==(const OpenMarkedContent&, const OpenMarkedContent&) = default;
};

struct CapturedPage {
  QList<CapturedGlyph> glyphs;   // capture order
  std::set<int> scrub_objids;    // Form XObjects drawn with a singular effective matrix
  // Each distinct one once, in the order met, at most MAX_OPEN_MARKED of them.
  QList<OpenMarkedContent> open_marked;

  static constexpr qsizetype MAX_OPEN_MARKED = 16;

  friend bool operator==(const CapturedPage&, const CapturedPage&) = default;
};

// Whether every glyph of `captured` stands in the page's own content, none in a Form's stream.
bool glyphs_in_own_content(const CapturedPage& captured);

// The capture of one page of a PDF held in memory; `page_number` counts from 0 in
// page-tree order. Only that page is interpreted, with no layout analysis. A page number
// outside the document gives an empty capture. Failures to read the bytes or the page
// propagate unchanged.
CapturedPage capture_page_glyphs(const QByteArray& pdf_bytes, int page_number);

// The device of a capture pass. Subclasses may add layout analysis at the end of the
// page; it does not touch what was captured.
class GlyphCaptureDevice : public miner::LayoutDevice {
 public:
  GlyphCaptureDevice();

  void begin_page(const miner::PageSetup& page, const miner::Matrix& ctm) override;
  double render_char(const miner::Matrix& matrix, const GlyphStyle& style, int cid) override;

  // Called by the interpreter around every XObject invocation. `scrub` lists a present
  // `objid` for removal. The page's own entry at the bottom is never popped.
  void push_stream(std::optional<int> objid, bool scrub = false);
  void pop_stream();

  void unclosed_sequence(const QString& tag, const QString& form) override;

  // The current page's results; they last until the next begin_page.
  const std::vector<CapturedGlyph>& captured() const { return captured_; }
  const std::set<int>& scrub_objids() const { return scrub_objids_; }
  CapturedPage captured_page() const {
    return {QList<CapturedGlyph>(captured_.begin(), captured_.end()), scrub_objids_, open_marked_};
  }

  // Height of the current page's layout box; 0.0 before the first page.
  double page_height() const { return page_height_; }

 private:
  void reset();

  // Kept in a vector while the page is drawn, each glyph appended at the cost of a store,
  // and copied into the page's list once at its end.
  std::vector<CapturedGlyph> captured_;
  std::set<int> scrub_objids_;
  QList<OpenMarkedContent> open_marked_;
  std::vector<std::optional<int>> objid_stack_;
  std::vector<int> counter_stack_;
  double page_height_ = 0;
};

// The interpreter of a capture pass: tells its device which stream each glyph belongs to.
class StreamTrackingInterpreter : public miner::PageInterpreter {
 public:
  StreamTrackingInterpreter(miner::ResourceManager& rsrcmgr, GlyphCaptureDevice& device);

 protected:
  void do_Do(const std::optional<std::string>& name) override;

 private:
  // Object number of the /XObject entry for `name`; absent when there is none or it is direct.
  std::optional<int> resolve_xobject_objid(const std::string& name) const;
  // True when `name` is a Form XObject whose /Matrix times the current transformation
  // has |determinant| < 1e-12.
  bool is_singular_form(const std::string& name) const;

  GlyphCaptureDevice& capture_;
};

}  // namespace sablepage
