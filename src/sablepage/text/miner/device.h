#pragma once

#include "sablepage/text/miner/content_parser.h"
#include "sablepage/text/miner/font.h"
#include "sablepage/text/miner/geometry.h"
#include "sablepage/text/miner/layout_items.h"
#include "sablepage/text/miner/page_setup.h"

#include <QString>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

// The device: what the interpreter draws onto. It places every shown character code
// (the per-glyph geometry of text showing lives here) and collects the page's layout
// objects in drawing order. Subclasses hook into the same single pass: the glyph capture
// overrides begin_page and render_char, and a layout analysis can work on the finished
// page in end_page / receive_layout, after the last glyph has been drawn.
namespace sablepage::miner {

// The text state of the interpreter, saved and restored whole by q and Q (the text
// matrix included, as the reference engine does).
struct TextState {
  std::shared_ptr<Font> font;  // null until Tf
  double fontsize = 0;
  double charspace = 0;
  double wordspace = 0;
  double scaling = 100;  // percent
  double leading = 0;    // stored negated, as TL -l gives +l
  int render = 0;
  double rise = 0;
  Matrix matrix = MATRIX_IDENTITY;
  Point linematrix{0, 0};  // the pen position within the current line, in text space

  void reset() {
    matrix = MATRIX_IDENTITY;
    linematrix = {0, 0};
  }
};

class LayoutDevice {
 public:
  // A page never holds more items (characters, figures, images) than this: drawing one
  // more throws SablepageError, so that no content can exhaust memory. Real pages stay
  // far below it.
  static constexpr std::size_t MAX_PAGE_ITEMS = std::size_t{2} << 20;

  explicit LayoutDevice(int first_pageid = 1);
  virtual ~LayoutDevice();

  LayoutDevice(const LayoutDevice&) = delete;
  LayoutDevice& operator=(const LayoutDevice&) = delete;

  // The current transformation, which the interpreter sets at the start of every stream
  // it draws, at cm and at Q. Text is placed through this matrix; after a form has been
  // drawn it keeps the form's last transformation until the invoking stream sets it again,
  // exactly as the reference engine behaves.
  void set_ctm(const Matrix& ctm) { ctm_ = ctm; }
  const Matrix& ctm() const { return ctm_; }

  // Starts a new page whose layout box is the MediaBox through `ctm`, moved to the origin.
  // Subclasses call the base first.
  virtual void begin_page(const PageSetup& page, const Matrix& ctm);
  // Ends the page: hands it to receive_layout. The page stays available through page().
  virtual void end_page(const PageSetup& page);

  // Room for about `chars` characters on every page begun from now on (up to
  // MAX_EXPECTED_CHARS): a caller that knows how many a page is likely to draw (those of
  // the document's last page, say) spares the lists their growth. Only a hint: a page may
  // draw more or fewer.
  static constexpr std::size_t MAX_EXPECTED_CHARS = std::size_t{1} << 16;
  void expect_chars(std::size_t chars) { expected_chars_ = std::min(chars, MAX_EXPECTED_CHARS); }
  std::size_t expected_chars() const { return expected_chars_; }

  // Figures for Form XObjects and images: `bbox` is read as (x, y, width, height).
  virtual void begin_figure(const QString& name, const std::array<double, 4>& bbox, const Matrix& matrix);
  virtual void end_figure();
  virtual void render_image(const QString& name);

  // Shows the strings and positioning numbers of one Tj/TJ/'/" operand sequence with the
  // text state's font, updating the state's line position. `store` holds the operands' bytes.
  void render_string(TextState& state, std::span<const Operand> seq, const OperandStack& store);

  // What every character of one shown string is placed with: the font, the text state's
  // numbers, and what follows from them and from the string's matrix alone (a glyph's
  // matrix differs from the string's in its origin only), worked out once per string.
  struct GlyphStyle {
    const Font& font;
    double fontsize;
    double scaling;  // the horizontal scaling as a factor
    double rise;
    bool vertical;   // font.is_vertical()
    double descent;  // font.get_descent() * fontsize
    bool upright;    // 0 < a * d * scaling && b * c <= 0 of the matrix
  };

  // Places one character code and returns its advance; appends one LTChar to the
  // current container (it is page().chars().back() on return).
  virtual double render_char(const Matrix& matrix, const GlyphStyle& style, int cid);

  // Lays `text` over the characters drawn since the page held `first_char` of them, as
  // /ActualText asks: the characters are taken in runs that share a line, the text is
  // shared out over the runs in proportion to their characters (whole code points), and
  // each run reads as its first character, boxed around the whole run and holding the
  // run's share, followed by its other characters holding no text. Without any character
  // drawn since, nothing changes. What a glyph capture recorded stays as it was, and so
  // does what each character showed: the page keeps it (LTPage::drawn_texts), since every
  // viewer draws the glyphs whatever a copy gives. Each character is laid over once at most:
  // the interpreter lays the text of the outermost sequence only.
  void replace_text(std::size_t first_char, const QString& text);

  // Keeps `text`, which marked content gives for the characters drawn since `first_char`
  // besides what they read as (the /ActualText of a sequence nested inside one whose text
  // is laid over them, an /Alt or /E), as a reading of its own (LTPage::alternate_texts):
  // shared out over the runs of those characters as replace_text would, the characters
  // left as they are. A blank text, or one over no character, is not kept.
  void note_alternate_text(std::size_t first_char, const QString& text);

  // Called by the interpreter for a sequence that carries /ActualText and that its content
  // stream leaves open: it ends with the stream. `tag` is its tag, slash included; `form`
  // the resource name of the Form XObject whose content holds it, slash included, empty
  // for the page's own content. Does nothing here; a device that reports what it read
  // keeps it.
  virtual void unclosed_sequence(const QString& tag, const QString& form);

  // Reading as the reference engine does, for comparisons with it: /ActualText replaces
  // nothing (replace_text and note_alternate_text do nothing) and no character is marked
  // vertical, so vertical text lays out one character per line. Off by default; it applies
  // from the next page.
  void set_reference_reading(bool on) { reference_reading_ = on; }

  // Called by end_page with the finished page.
  virtual void receive_layout(LTPage& page);

  // The page being drawn or last drawn.
  const LTPage& page() const { return page_; }
  LTPage& page() { return page_; }
  LTPage take_page() { return std::move(page_); }

  // The container that items go into now: -1 for the page, else a figure index of page().
  int current_container() const { return cur_item_; }

 protected:
  // The font's width of the code that render_char placed last (Font::char_width), for a
  // subclass's render_char after the base one's, which spares it a second lookup.
  double last_char_width() const { return last_char_width_; }

 private:
  void count_item() {
    if (++items_ > MAX_PAGE_ITEMS) throw_too_large();
  }
  [[noreturn]] static void throw_too_large();
  // The characters drawn since `first_char`, in runs that share a line, and `text` shared
  // out over them: each run's [first, end) and box, and the share's [from, to) in `text`.
  struct Run {
    std::size_t first, end;
    LTBox box;
    int angle;
    qsizetype from, to;
  };
  std::vector<Run> text_runs(std::size_t first_char, const QString& text) const;
  void render_sequence(std::span<const Operand> seq, const OperandStack& store, const Matrix& matrix, Point& pos,
                       const GlyphStyle& style, double charspace, double wordspace, double dxscale);

  Matrix ctm_ = MATRIX_IDENTITY;
  int pageid_;
  LTPage page_;
  std::size_t expected_chars_ = 0;
  int cur_item_ = -1;
  std::vector<int> stack_;  // containers of the figures being drawn
  std::size_t items_ = 0;   // items of the current page
  bool reference_reading_ = false;
  std::vector<int> codes_;  // the codes of the string being shown, its room kept
  double last_char_width_ = 0;
};

}  // namespace sablepage::miner
