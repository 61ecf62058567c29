#pragma once

#include "sablepage/_core/rect.h"
#include "sablepage/_core/text_box.h"

#include <QList>
#include <QString>

namespace sablepage {

namespace miner {
class LTPage;
struct LTLayout;
}  // namespace miner

// The positioned text of a drawn page from its layout analysis (miner/internal/layout.h, run with
// the default LAParams): the lines of the text boxes in the layout's order, then, for each
// figure, its characters rebuilt into lines by baseline, then the characters of the lines
// without area (text drawn at size 0 or under a singular matrix, which other extractors
// read too) rebuilt the same way, their rectangles without area, then the lines of each group of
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
