#pragma once

#include "sablepage/_core/rect.h"

#include <QList>
#include <QString>

// The positioned text of one page: words and the white space between them, each with
// its rectangle in top-down page coordinates (points), grouped into lines.
namespace sablepage {

// A contiguous run of text: one word, or one piece of white space. Plain text of a
// line is simply the concatenation of its spans.
struct TextSpan {
  QString text;
  Rect rect;
  int block_id;
  int line_id;
  // The writing direction of its text on the page as displayed, in degrees counter-clockwise
  // from left to right (miner::writing_angle); 0 for upright text and for recognised text.
  int angle = 0;

  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct TextLine {
  QList<TextSpan> spans;

  // The spans' text, concatenated with nothing between them.
  QString text() const;
  // The first span's rectangle merged with each further one; Rect(0, 0, 0, 0) without spans.
  Rect bounds() const;

  friend bool operator==(const TextLine&, const TextLine&) = default;
};

struct TextBox {
  QList<TextLine> lines;

  // The lines' text joined by one line feed, none after the last.
  QString text() const;
  // Every span of every line, in order.
  QList<TextSpan> all_spans() const;

  friend bool operator==(const TextBox&, const TextBox&) = default;
};

// A white-space span: empty, or white space only.
bool is_whitespace_span(const TextSpan& span);

std::size_t qHash(const TextSpan& span, std::size_t seed = 0) noexcept;
std::size_t qHash(const TextLine& line, std::size_t seed = 0) noexcept;
std::size_t qHash(const TextBox& box, std::size_t seed = 0) noexcept;

namespace miner {
class LTPage;
struct LTLayout;
}  // namespace miner

// The positioned text of a drawn page from its layout analysis (miner/layout.h, run with
// the default LAParams): the lines of the text boxes in the layout's order, then, for each
// figure, its characters rebuilt into lines by baseline, then the lines of each group of
// turned text (LTLayout::turned), laid out in its own frame and brought back. Rectangles are
// top-down in the page's layout frame, the page as displayed: origin at the top-left corner
// of the MediaBox as turned by /Rotate, which is the frame of captured glyphs too. Every line of a text box ends with a line-feed
// span one space advance wide. Blocks are numbered per page from 0 (one per text box, one
// per figure line plus one per figure), lines within a text box from 0 by position (a line
// without spans leaves its number unused); figure lines have line number 0.
// Pure and thread-safe; the result holds no reference to the layout.
TextBox textbox_from_layout(const miner::LTPage& page, const miner::LTLayout& layout);
// Analyses `page` with the default LAParams first.
TextBox textbox_from_layout(const miner::LTPage& page);

}  // namespace sablepage
