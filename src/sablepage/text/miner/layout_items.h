#pragma once

#include "sablepage/text/miner/font.h"

#include <QString>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// The layout objects that one interpretation pass produces: the page, the figures that
// Form XObjects and images draw, and one positioned character per shown character code,
// with the fields and values of the reference engine's layout objects.
//
// An LTPage owns every item of its page. Characters, figures and images live in arrays
// of the page and containers refer to them by index, so a page of thousands of glyphs
// costs a few growing arrays rather than one allocation per glyph, and a page can be
// copied or moved as a value. Boxes are points, y up, in the page's layout frame (the
// MediaBox's lower-left corner turned by /Rotate at the origin).
namespace sablepage::miner {

// Axis-aligned box with the reference engine's derived measures.
struct LTBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  bool is_empty() const { return width() <= 0 || height() <= 0; }
};

// One shown character code, positioned.
struct LTChar : LTBox {
  QString text;      // the code's Unicode text, or "(cid:N)" when the font maps it to nothing
  QString fontname;  // the font's name as stored in the file (subset prefix included)
  int cid = 0;       // the character code as the font decoded it
  bool upright = true;
  bool vertical = false;  // drawn by a font of vertical writing mode: it advances down its column
  double size = 0;   // rendered font size: the box's height (its width for vertical fonts)
  double adv = 0;    // advance in text space: width * font size * horizontal scaling
  Matrix matrix = MATRIX_IDENTITY;  // text rendering matrix at the glyph's origin
  // Two opposite corners of the glyph's box before `matrix`; the box above is their image.
  // Text laid out in a turned frame needs them to box the glyph there. Single precision
  // keeps the character small; the corners are in text space, a few hundred units at most.
  std::array<float, 4> glyph_box{0, 0, 0, 0};  // x0, y0, x1, y1
};

// Whether the font of `c` maps its code to no text, so that `c` holds the placeholder
// "(cid:N)" that names the code rather than a text of its glyph.
bool is_unmapped(const LTChar& c);

// An image drawn by an image XObject or an inline image; it fills its figure's box.
struct LTImage : LTBox {
  QString name;
};

// A character over which the /ActualText of the marked content around it was laid
// (LayoutDevice::replace_text), as it was drawn: the page also reads the glyphs as they show.
struct LTDrawnText {
  std::uint32_t char_index = 0;  // into LTPage::chars()
  QString text;                  // the glyph's own text; empty for a code its font maps to no text
  LTBox box;                     // the character's own box
  // The text laid over the glyphs of its sequence reads otherwise than they do (as read,
  // white space aside): the glyphs' own reading is then one a search must see too.
  bool read_otherwise = false;
};

// A text that marked content gives for the characters it encloses besides the one they
// read as: the /ActualText of a sequence nested inside one whose text was laid over them,
// and the /Alt and /E of any sequence. One share of it per run of the characters on one
// line, boxed around the run, as replace_text shares out a text it lays.
struct LTAlternateText {
  QString text;
  LTBox box;
  int angle = 0;  // the run's writing direction (writing_angle)
};

// A reference from a container to one of its page's items.
struct LTItem {
  enum class Kind : std::uint8_t { Char, Figure, Image };
  Kind kind;
  std::uint32_t index;  // into LTPage::chars(), figures() or images()
};

// The drawing of one Form XObject or image: a box and the items drawn inside it, in
// drawing order. Its box is the form's /BBox taken as (x, y, width, height) through
// `matrix`, as the reference engine computes it.
struct LTFigure : LTBox {
  QString name;     // the XObject's resource name, without the slash; empty for an inline image
  Matrix matrix = MATRIX_IDENTITY;  // the form's /Matrix times the transformation at its Do
  std::vector<LTItem> children;
};

class LTPage : public LTBox {
 public:
  LTPage() = default;
  LTPage(int pageid, const LTBox& bbox) : LTBox(bbox), pageid_(pageid) {}

  int pageid() const { return pageid_; }

  // The page's own items in drawing order; items drawn inside a form are children of its figure.
  const std::vector<LTItem>& children() const { return children_; }
  const std::vector<LTChar>& chars() const { return chars_; }
  const std::vector<LTFigure>& figures() const { return figures_; }
  const std::vector<LTImage>& images() const { return images_; }

  const LTChar& char_at(const LTItem& item) const { return chars_[item.index]; }
  const LTFigure& figure_at(const LTItem& item) const { return figures_[item.index]; }

  // Every character of the page in drawing order, descending into figures where they stand.
  template <typename Fn>
  void for_each_char(Fn&& fn) const {
    walk_chars(children_, fn);
  }

  // Building, for the device that draws the page. `figure` is the index of the figure
  // the item goes into, or -1 for the page itself.
  std::uint32_t add_char(int figure, LTChar ch);
  // add_char of a character made where it stays from its fields, in LTChar's order (the
  // box first): the device places every glyph straight into the page.
  template <typename... Fields>
  LTChar& new_char(int figure, Fields&&... fields) {
    const auto index = static_cast<std::uint32_t>(chars_.size());
    LTChar& ch = chars_.emplace_back(std::forward<Fields>(fields)...);
    children_of(figure).push_back({LTItem::Kind::Char, index});
    return ch;
  }
  // Room for `count` characters drawn on the page itself.
  void reserve_chars(std::size_t count) {
    chars_.reserve(count);
    children_.reserve(count);
  }
  std::uint32_t add_image(int figure, LTImage image);
  // A new figure, not yet a child of anything: attach_figure() it when its drawing ends.
  std::uint32_t new_figure(LTFigure figure);
  void attach_figure(int parent, std::uint32_t figure);
  LTFigure& figure(std::uint32_t index) { return figures_[index]; }
  LTChar& character(std::uint32_t index) { return chars_[index]; }
  // The last item added to a container, if any.
  const LTItem* last_child(int figure) const;

  // The readings of the page besides its characters' texts (LayoutDevice::replace_text and
  // note_alternate_text), in the order they were made.
  const std::vector<LTDrawnText>& drawn_texts() const { return drawn_texts_; }
  const std::vector<LTAlternateText>& alternate_texts() const { return alternate_texts_; }
  void add_drawn_text(LTDrawnText drawn) { drawn_texts_.push_back(std::move(drawn)); }
  void add_alternate_text(LTAlternateText text) { alternate_texts_.push_back(std::move(text)); }

 private:
  std::vector<LTItem>& children_of(int figure) { return figure < 0 ? children_ : figures_[figure].children; }

  template <typename Fn>
  void walk_chars(const std::vector<LTItem>& items, Fn& fn) const {
    for (const LTItem& item : items) {
      if (item.kind == LTItem::Kind::Char) fn(chars_[item.index]);
      else if (item.kind == LTItem::Kind::Figure) walk_chars(figures_[item.index].children, fn);
    }
  }

  int pageid_ = 0;
  std::vector<LTItem> children_;
  std::vector<LTChar> chars_;
  std::vector<LTFigure> figures_;
  std::vector<LTImage> images_;
  std::vector<LTDrawnText> drawn_texts_;
  std::vector<LTAlternateText> alternate_texts_;
};

}  // namespace sablepage::miner
