#pragma once

#include "sablepage/text/miner/layout_items.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Layout analysis: groups the characters of a drawn page into text lines and the lines
// into text boxes, the way the reference text engine's analysis does, with the same
// comparisons in the same floating-point order, the same neighbour search and the same
// ordering of lines and boxes. Its results (which characters share a line, where spaces
// are inserted, which lines share a box, in which order) must equal the reference
// engine's for the same characters, so the reasoning here deliberately follows that
// engine step by step rather than anything simpler.
//
// Only the fixed ordering is offered (boxes_flow absent): text boxes ordered by their
// lower edges from the top of the page down, then from left to right. The hierarchical
// grouping of boxes that a boxes_flow value selects breaks ties by object identity in the
// reference engine, so it cannot be reproduced exactly and is not provided.
namespace sablepage::miner {

// The analysis parameters; the defaults are those this program uses everywhere.
struct LAParams {
  // Two characters share a line when their vertical overlap exceeds this share of the
  // lower one's height ...
  double line_overlap = 0.5;
  // ... and the gap between them is less than this many times the wider one's width.
  double char_margin = 2.0;
  // Lines join a box when they are this share of a line height or less apart and aligned.
  double line_margin = 0.5;
  // A space goes between two characters of a line that lie further apart than this share
  // of the second one's larger dimension.
  double word_margin = 0.1;
  // Must stay absent: see above. analyze() rejects a value.
  std::optional<double> boxes_flow;
  // Also build vertical lines (characters stacked top to bottom).
  bool detect_vertical = false;
  // Also analyse the characters inside figures; otherwise figures stay as they were drawn.
  bool all_texts = false;
};

// One child of a text line: a character of the page, or an LTAnno, a character without a
// position that the analysis inserted (a space between words, the line end).
struct LTLineChild {
  static constexpr std::uint32_t ANNO = 0xffffffffu;

  std::uint32_t char_index = ANNO;  // into LTPage::chars(); ANNO for an annotation
  char16_t anno = 0;                // u' ' or u'\n' for an annotation

  bool is_char() const { return char_index != ANNO; }

  friend bool operator==(const LTLineChild&, const LTLineChild&) = default;
};

// A text line: horizontal (LTTextLineHorizontal, characters left to right) unless
// `vertical` (LTTextLineVertical, top to bottom). Its box encloses its characters. Every
// line of an analysed page ends with a line-end annotation.
struct LTTextLine : LTBox {
  bool vertical = false;
  std::vector<LTLineChild> children;

  // The characters' texts and the annotations, concatenated.
  QString get_text(const LTPage& page) const;
};

// A text box: lines that the neighbour search grouped, top to bottom for a horizontal box
// (LTTextBoxHorizontal), right to left for a vertical one (LTTextBoxVertical). Its box
// encloses its lines.
struct LTTextBox : LTBox {
  bool vertical = false;
  std::vector<LTTextLine> lines;

  // The lines' texts, concatenated (each already ends with its line end).
  QString get_text(const LTPage& page) const;
};

// The analysed content of one container (the page, or a figure under all_texts). The
// container's items, in the reference engine's order, are `textboxes`, then `others`,
// then `empties`. Without any character the container keeps its items as drawn, which is
// `others` alone.
struct LTContainerLayout {
  // Vertical boxes first (right to left), then horizontal ones by lower edge from the top
  // down, then from left to right; the drawing order among equals.
  std::vector<LTTextBox> textboxes;
  // The figures and images, in drawing order, as the page holds them.
  std::vector<LTItem> others;
  // Lines without area or whose text is only white space, in the order they were formed.
  std::vector<LTTextLine> empties;
};

// ---- writing direction
//
// The reference analysis reads every character as running left to right on the page as
// displayed: text turned on the page (a turned block, a page whose /Rotate turns text drawn
// upright) would come out one character per line. So the characters of a page are grouped
// by their writing direction as displayed, and each group other than left to right is laid
// out with the same analysis in the frame where its text runs left to right.

// The writing direction of a character on the page as displayed: the direction in which
// its font advances through its matrix (the text-space x axis, or the negative y axis for
// a font of vertical writing mode, whose upright text runs down at 270), in whole degrees
// counter-clockwise from left to right, 0..359. A direction within a hundredth of a degree
// of a quarter turn is that turn. A column of vertical text so reads as one line, where the
// reference analysis reads one character per line.
inline int writing_angle(const LTChar& c);
int writing_angle_slow(const LTChar& c);  // writing_angle() of a character not plainly upright
inline int writing_angle(const LTChar& c) {
  return !c.vertical && c.matrix[1] == 0 && c.matrix[0] > 0 ? 0 : writing_angle_slow(c);  // nearly every character
}

// The rotation from the layout frame to the frame where text of `angle` runs left to
// right (exact for quarter turns), and back.
Matrix turned_frame(int angle);
Matrix unturned_frame(int angle);

// The character's box in the frame where text of `angle` reads left to right: its own box
// turned for a quarter turn, else its glyph's corners through its matrix and the turn.
LTBox turned_box(const LTChar& c, int angle);

// Whether `m` turns by a whole number of quarter turns (or mirrors so): a zero on its
// diagonal or off it.
inline bool is_quarter_turn(const Matrix& m) { return m[0] == 0 || m[1] == 0; }

// The box enclosing the glyph's four corners in the layout frame. The character's own box,
// made from two corners as the reference makes it, is the same for text turned by a
// quarter turn and too small for text at any other angle.
LTBox glyph_bounds_turned(const LTChar& c);  // glyph_bounds() of a character not turned by a quarter turn
inline LTBox glyph_bounds(const LTChar& c) {
  return is_quarter_turn(c.matrix) ? static_cast<const LTBox&>(c) : glyph_bounds_turned(c);  // nearly every glyph
}

// The characters of one writing direction other than left to right, laid out in the frame
// where they run left to right.
struct LTTurnedText {
  int angle = 0;                        // writing_angle() of its characters
  Matrix to_layout = MATRIX_IDENTITY;   // maps the group's frame to the page's layout frame
  // Copies of the characters, boxed in the group's frame (their `matrix` as drawn), in
  // drawing order; the page's box is the analysed page's box turned into the frame.
  LTPage page;
  std::vector<std::uint32_t> page_chars;  // for each of page.chars(), its index in the analysed page
  LTContainerLayout layout;               // the analysis of `page`
};

// The analysed page. It refers to the page's characters, figures and images by index, so
// it is only meaningful together with the LTPage it was made from.
struct LTLayout : LTContainerLayout {
  // Under all_texts, the analysed content of each figure, by figure index in
  // LTPage::figures(); empty otherwise.
  std::vector<LTContainerLayout> figures;
  // The page's own characters (not those inside figures) whose writing direction is not
  // left to right, one group per direction, ordered by position: by the top edge of the
  // group's characters from the top of the page down, then by their left edge. The
  // container above then holds the left-to-right characters only; a page without turned
  // text is analysed exactly as the reference does.
  std::vector<LTTurnedText> turned;
};

// Analyses a page. Pure: keeps no state, so it may run on any thread. Near-linear in the
// number of characters for ordinary pages (the neighbour search goes through a grid).
// Throws std::invalid_argument when `laparams.boxes_flow` has a value.
LTLayout analyze(const LTPage& page, const LAParams& laparams = {});

}  // namespace sablepage::miner
