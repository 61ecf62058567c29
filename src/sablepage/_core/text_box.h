#pragma once

#include "sablepage/_core/rect.h"

#include <QList>
#include <QString>

// The positioned text of one page: words and the white space between them, each with
// its rectangle in top-down page coordinates (points), grouped into lines. The functions
// declared here are defined with the extraction (text/extraction/extraction.cpp).
namespace sablepage {

// A contiguous run of text: one word, or one piece of white space. Plain text of a
// line is simply the concatenation of its spans.
struct TextSpan {
  QString text;
  Rect rect;
  int block_id;
  int line_id;
  // The writing direction of its text on the page as displayed, in degrees counter-clockwise
  // from left to right (miner::writing_angle); 0 for upright text. Recognised text carries
  // the direction its lines run in on the image (read_image_words in text/ocr/ocr.h).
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

}  // namespace sablepage
