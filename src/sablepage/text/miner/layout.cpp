#include "sablepage/text/miner/internal/layout.h"

#include "sablepage/text/miner/geometry.h"

#include "textutil/text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace sablepage::miner {

namespace {

// The reference engine starts a growing box at this "infinity" (2**31 - 1), not at a true
// infinity; a box is only ever compared after its first member, so the value shows only
// in the first space test of a line.
constexpr double INF = 2147483647.0;

// min() and max() of two values as the reference engine's language defines them: the first
// argument unless the second is strictly smaller (larger). This decides which value wins
// when a comparison is false both ways (NaN).
double pymin(double a, double b) { return b < a ? b : a; }
double pymax(double a, double b) { return b > a ? b : a; }

// str.isspace() of the line's text: at least one character, all of them white space.
// (A character outside the Basic Multilingual Plane is never white space, so testing UTF-16
// units one by one gives the same answer.)
bool is_space_text(const LTPage& page, const LTTextLine& line) {
  bool any = false;
  for (const LTLineChild& child : line.children) {
    if (!child.is_char()) {
      if (!textutil::is_space(QChar(child.anno))) return false;
      any = true;
      continue;
    }
    for (const QChar c : page.chars()[child.char_index].text) {
      if (!textutil::is_space(c)) return false;
      any = true;
    }
  }
  return any;
}

void expand(LTBox& box, const LTBox& obj) {
  box.x0 = pymin(box.x0, obj.x0);
  box.y0 = pymin(box.y0, obj.y0);
  box.x1 = pymax(box.x1, obj.x1);
  box.y1 = pymax(box.y1, obj.y1);
}

void start_growing(LTBox& box) {
  box.x0 = box.y0 = INF;
  box.x1 = box.y1 = -INF;
}

// ---- pairwise tests of two characters (obj0 the earlier one)

bool is_hoverlap(const LTBox& a, const LTBox& b) { return b.x0 <= a.x1 && a.x0 <= b.x1; }
bool is_voverlap(const LTBox& a, const LTBox& b) { return b.y0 <= a.y1 && a.y0 <= b.y1; }

double hdistance(const LTBox& a, const LTBox& b) {
  return is_hoverlap(a, b) ? 0.0 : pymin(std::abs(a.x0 - b.x1), std::abs(a.x1 - b.x0));
}
double vdistance(const LTBox& a, const LTBox& b) {
  return is_voverlap(a, b) ? 0.0 : pymin(std::abs(a.y0 - b.y1), std::abs(a.y1 - b.y0));
}
// Not the length of the overlap for nested boxes, but what the reference engine computes.
double hoverlap(const LTBox& a, const LTBox& b) {
  return is_hoverlap(a, b) ? pymin(std::abs(a.x0 - b.x1), std::abs(a.x1 - b.x0)) : 0.0;
}
double voverlap(const LTBox& a, const LTBox& b) {
  return is_voverlap(a, b) ? pymin(std::abs(a.y0 - b.y1), std::abs(a.y1 - b.y0)) : 0.0;
}

// A text line being filled: inserts the word spaces as characters arrive.
class LineBuilder {
 public:
  // `expected` is room for the line's characters and spaces (a guess: the last line's).
  LineBuilder(bool vertical, double word_margin, std::size_t expected) : word_margin_(word_margin) {
    line_.vertical = vertical;
    line_.children.reserve(expected);
    start_growing(line_);
  }

  void add(const LTChar& c, std::uint32_t index) {
    if (word_margin_ != 0) {
      const double margin = word_margin_ * pymax(c.width(), c.height());
      const bool gap = line_.vertical ? c.y1 + margin < last_y0_ : last_x1_ < c.x0 - margin;
      if (gap) line_.children.push_back({LTLineChild::ANNO, u' '});
    }
    last_x1_ = c.x1;
    last_y0_ = c.y0;
    line_.children.push_back({index, 0});
    expand(line_, c);
  }

  bool vertical() const { return line_.vertical; }
  LTTextLine take() { return std::move(line_); }

 private:
  double word_margin_;
  double last_x1_ = INF;   // right edge of the last character (horizontal lines)
  double last_y0_ = -INF;  // lower edge of the last character (vertical lines)
  LTTextLine line_;
};

void end_line(LTTextLine& line) { line.children.push_back({LTLineChild::ANNO, u'\n'}); }

// Joins consecutive characters (in drawing order) into lines: a character continues the
// line of the one before it when the two are aligned along the line's direction.
std::vector<LTTextLine> group_objects(const LTPage& page, const std::vector<std::uint32_t>& chars,
                                      const LAParams& p) {
  std::vector<LTTextLine> lines;
  std::optional<LineBuilder> line;
  // Lines of a page are much alike: each starts with room for as many items as the last
  // one had, and a line end (a little more, so that a slightly longer line grows no more).
  std::size_t expected = 2;
  auto flush = [&] {
    lines.push_back(line->take());
    expected = lines.back().children.size() + lines.back().children.size() / 8 + 2;
    line.reset();
  };
  const LTChar* obj0 = nullptr;
  std::uint32_t index0 = 0;
  for (const std::uint32_t index1 : chars) {
    const LTChar& obj1 = page.chars()[index1];
    if (obj0) {
      const bool halign = is_voverlap(*obj0, obj1) &&
                          pymin(obj0->height(), obj1.height()) * p.line_overlap < voverlap(*obj0, obj1) &&
                          hdistance(*obj0, obj1) < pymax(obj0->width(), obj1.width()) * p.char_margin;
      const bool valign = p.detect_vertical && is_hoverlap(*obj0, obj1) &&
                          pymin(obj0->width(), obj1.width()) * p.line_overlap < hoverlap(*obj0, obj1) &&
                          vdistance(*obj0, obj1) < pymax(obj0->height(), obj1.height()) * p.char_margin;
      if (line && ((halign && !line->vertical()) || (valign && line->vertical()))) {
        line->add(obj1, index1);
      } else if (line) {
        flush();
      } else if (valign != halign) {
        line.emplace(valign, p.word_margin, expected);
        line->add(*obj0, index0);
        line->add(obj1, index1);
      } else {
        line.emplace(false, p.word_margin, expected);
        line->add(*obj0, index0);
        flush();
      }
    }
    obj0 = &obj1;
    index0 = index1;
  }
  if (!line) {
    line.emplace(false, p.word_margin, expected);
    line->add(*obj0, index0);
  }
  flush();
  return lines;
}

// The reference engine's spatial index: 50-point cells over the container's box, objects
// registered in every cell their (clipped) box touches. find() must yield the same
// objects in the same order as the reference, since that order decides the order of
// lines within a box: cell by cell (rows bottom-up, then columns), within a cell in order
// of insertion, each object once.
//
// A container box so large that its cells would not fit in memory (a page of absurd
// size) is served by a scan over all objects that reproduces the same order: an object
// comes out at the first cell, in that row-major walk, that its cell range shares with
// the query's.
//
// The cells are two flat arrays: every cell's objects one after another, in insertion
// order, and where each cell's run starts. A page's plane so costs two allocations, not
// one growing list per cell.
class Plane {
 public:
  static constexpr double GRIDSIZE = 50;

  Plane(const LTBox& bbox, const std::vector<LTTextLine>& objs) : bbox_(bbox), objs_(objs), seen_(objs.size(), 0) {
    gx0_ = cell(bbox.x0);
    gy0_ = cell(bbox.y0);
    const double nx = static_cast<double>(cell(bbox.x1 + GRIDSIZE)) - static_cast<double>(gx0_);
    const double ny = static_cast<double>(cell(bbox.y1 + GRIDSIZE)) - static_cast<double>(gy0_);
    const bool gridded = nx > 0 && ny > 0 && nx * ny <= MAX_CELLS;
    if (gridded) {
      nx_ = static_cast<std::int64_t>(nx);
      cell_start_.assign(static_cast<std::size_t>(nx * ny) + 1, 0);
    }
    ranges_.reserve(objs.size());
    for (std::uint32_t i = 0; i < objs.size(); ++i) {
      const std::optional<Range> r = range(objs[i]);
      ranges_.push_back(r);
      if (r && gridded) {
        for (std::int64_t gy = r->y0; gy < r->y1; ++gy)
          for (std::int64_t gx = r->x0; gx < r->x1; ++gx) ++cell_start_[slot(gx, gy) + 1];
      }
    }
    if (!gridded) return;
    for (std::size_t k = 1; k < cell_start_.size(); ++k) cell_start_[k] += cell_start_[k - 1];
    cell_items_.resize(cell_start_.back());
    std::vector<std::size_t> filled(cell_start_.begin(), cell_start_.end() - 1);
    for (std::uint32_t i = 0; i < objs.size(); ++i) {
      const std::optional<Range>& r = ranges_[i];
      if (!r) continue;
      for (std::int64_t gy = r->y0; gy < r->y1; ++gy)
        for (std::int64_t gx = r->x0; gx < r->x1; ++gx) cell_items_[filled[slot(gx, gy)]++] = i;
    }
  }

  // Replaces `found` with the indexes of the objects whose box overlaps `q` (sharing only
  // an edge is no overlap).
  void find(const LTBox& q, std::vector<std::uint32_t>& found) {
    found.clear();
    const std::optional<Range> r = range(q);
    if (!r) return;
    auto overlaps = [&](const LTBox& o) { return !(o.x1 <= q.x0 || q.x1 <= o.x0 || o.y1 <= q.y0 || q.y1 <= o.y0); };
    if (!cell_start_.empty()) {
      ++stamp_;
      for (std::int64_t gy = r->y0; gy < r->y1; ++gy) {
        for (std::int64_t gx = r->x0; gx < r->x1; ++gx) {
          const std::size_t s = slot(gx, gy);
          for (std::size_t k = cell_start_[s]; k < cell_start_[s + 1]; ++k) {
            const std::uint32_t i = cell_items_[k];
            if (seen_[i] == stamp_) continue;
            seen_[i] = stamp_;
            if (overlaps(objs_[i])) found.push_back(i);
          }
        }
      }
      return;
    }
    struct Hit {
      std::int64_t gy, gx;
      std::uint32_t index;
    };
    std::vector<Hit> hits;
    for (std::uint32_t i = 0; i < objs_.size(); ++i) {
      const std::optional<Range>& o = ranges_[i];
      if (!o) continue;
      const std::int64_t gx = std::max(o->x0, r->x0), gy = std::max(o->y0, r->y0);
      if (gx >= std::min(o->x1, r->x1) || gy >= std::min(o->y1, r->y1)) continue;
      if (overlaps(objs_[i])) hits.push_back({gy, gx, i});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return std::tie(a.gy, a.gx, a.index) < std::tie(b.gy, b.gx, b.index);
    });
    for (const Hit& h : hits) found.push_back(h.index);
  }

 private:
  static constexpr double MAX_CELLS = 1 << 22;

  // Half-open ranges of cell numbers.
  struct Range {
    std::int64_t x0, y0, x1, y1;
  };

  // int(v) // GRIDSIZE: truncation towards zero, then floor division.
  static std::int64_t cell(double v) {
    constexpr double LIMIT = 4e18;
    const double t = std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), -LIMIT, LIMIT);
    const auto i = static_cast<std::int64_t>(t);
    const auto g = static_cast<std::int64_t>(GRIDSIZE);
    return i / g - ((i % g != 0 && i < 0) ? 1 : 0);
  }

  // The cells of a box clipped to the container; none when it lies outside.
  std::optional<Range> range(const LTBox& b) const {
    if (b.x1 <= bbox_.x0 || bbox_.x1 <= b.x0 || b.y1 <= bbox_.y0 || bbox_.y1 <= b.y0) return std::nullopt;
    const double x0 = pymax(bbox_.x0, b.x0), y0 = pymax(bbox_.y0, b.y0);
    const double x1 = pymin(bbox_.x1, b.x1), y1 = pymin(bbox_.y1, b.y1);
    return Range{cell(x0), cell(y0), cell(x1 + GRIDSIZE), cell(y1 + GRIDSIZE)};
  }

  std::size_t slot(std::int64_t gx, std::int64_t gy) const {
    return static_cast<std::size_t>((gy - gy0_) * nx_ + (gx - gx0_));
  }

  LTBox bbox_;
  const std::vector<LTTextLine>& objs_;
  std::vector<std::optional<Range>> ranges_;
  std::int64_t gx0_ = 0, gy0_ = 0, nx_ = 0;
  std::vector<std::size_t> cell_start_;  // one per cell, then the end; empty: scan mode
  std::vector<std::uint32_t> cell_items_;
  std::vector<std::uint32_t> seen_;
  std::uint32_t stamp_ = 0;
};

// Appends to `out` the lines of the same orientation near `self` with about the same
// height (width) and one edge or the centre aligned, `self` itself included. `found` is
// room for the plane's answer.
void find_neighbors(Plane& plane, const std::vector<LTTextLine>& lines, std::uint32_t self_index, double ratio,
                    std::vector<std::uint32_t>& found, std::vector<std::uint32_t>& out) {
  const LTTextLine& self = lines[self_index];
  if (!self.vertical) {
    const double d = ratio * self.height();
    plane.find(LTBox{self.x0, self.y0 - d, self.x1, self.y1 + d}, found);
    for (const std::uint32_t i : found) {
      const LTTextLine& o = lines[i];
      if (!o.vertical && std::abs(o.height() - self.height()) <= d &&
          (std::abs(o.x0 - self.x0) <= d || std::abs(o.x1 - self.x1) <= d ||
           std::abs((o.x0 + o.x1) / 2 - (self.x0 + self.x1) / 2) <= d))
        out.push_back(i);
    }
  } else {
    const double d = ratio * self.width();
    plane.find(LTBox{self.x0 - d, self.y0, self.x1 + d, self.y1}, found);
    for (const std::uint32_t i : found) {
      const LTTextLine& o = lines[i];
      if (o.vertical && std::abs(o.width() - self.width()) <= d &&
          (std::abs(o.y0 - self.y0) <= d || std::abs(o.y1 - self.y1) <= d ||
           std::abs((o.y0 + o.y1) / 2 - (self.y0 + self.y1) / 2) <= d))
        out.push_back(i);
    }
  }
}

// Groups lines into boxes. Each line in turn forms a new box from itself, its neighbours
// and the whole boxes those neighbours were already in. Boxes come out in the order of
// their first line.
std::vector<LTTextBox> group_textlines(const LTBox& bbox, std::vector<LTTextLine>& lines, const LAParams& p) {
  Plane plane(bbox, lines);
  constexpr int NONE = -1;
  std::vector<int> box_of(lines.size(), NONE);
  std::vector<std::vector<std::uint32_t>> members_of;  // box number -> its lines, in order
  std::vector<std::uint32_t> seen(lines.size(), 0);
  std::uint32_t stamp = 0;
  // Room reused from line to line: the plane's answer, the neighbours, the new box's members.
  std::vector<std::uint32_t> found, neighbors, members;
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    members.assign(1, i);
    neighbors.clear();
    find_neighbors(plane, lines, i, p.line_margin, found, neighbors);
    for (const std::uint32_t j : neighbors) {
      members.push_back(j);
      if (box_of[j] != NONE) {
        const int old = box_of[j];
        box_of[j] = NONE;
        members.insert(members.end(), members_of[old].begin(), members_of[old].end());
        // All of the old box's lines move to the new box, so it is dead: free it, or a
        // long column would keep every intermediate box. Another neighbour from the same
        // box adds nothing new either way.
        std::vector<std::uint32_t>().swap(members_of[old]);
      }
    }
    const int box = static_cast<int>(members_of.size());
    std::vector<std::uint32_t>& unique = members_of.emplace_back();
    ++stamp;
    for (const std::uint32_t m : members) {
      if (seen[m] == stamp) continue;
      seen[m] = stamp;
      unique.push_back(m);
      box_of[m] = box;
    }
  }

  std::vector<LTTextBox> boxes;
  std::vector<int> kept;  // box numbers, in output order
  std::vector<bool> done(members_of.size(), false);
  std::vector<int> uses(lines.size(), 0);
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const int b = box_of[i];
    if (b == NONE || done[b]) continue;
    done[b] = true;
    LTTextBox& box = boxes.emplace_back();
    box.vertical = lines[i].vertical;
    start_growing(box);
    for (const std::uint32_t m : members_of[b]) expand(box, lines[m]);
    if (box.is_empty()) {
      boxes.pop_back();
      continue;
    }
    kept.push_back(b);
    for (const std::uint32_t m : members_of[b]) ++uses[m];
  }
  // A line belongs to one box only, except in degenerate geometry (NaN) where the
  // reference engine lists it in two; it is moved into its last box and copied before.
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    for (const std::uint32_t m : members_of[kept[k]])
      boxes[k].lines.push_back(--uses[m] == 0 ? std::move(lines[m]) : lines[m]);
  }
  return boxes;
}

LTContainerLayout analyze_container(const LTPage& page, const std::vector<LTItem>& children, const LTBox& bbox,
                                    const LAParams& p, LTLayout& out) {
  LTContainerLayout result;
  // The characters' indexes, written in place: nearly every item of a page is one.
  std::vector<std::uint32_t> chars(children.size());
  std::size_t char_count = 0;
  for (const LTItem& item : children) {
    if (item.kind == LTItem::Kind::Char) {
      chars[char_count++] = item.index;
      continue;
    }
    result.others.push_back(item);
    if (p.all_texts && item.kind == LTItem::Kind::Figure) {
      const LTFigure& figure = page.figure_at(item);
      out.figures[item.index] = analyze_container(page, figure.children, figure, p, out);
    }
  }
  chars.resize(char_count);
  if (chars.empty()) return result;

  std::vector<LTTextLine> lines;
  for (LTTextLine& line : group_objects(page, chars, p)) {
    if (line.is_empty() || is_space_text(page, line)) {
      end_line(line);
      result.empties.push_back(std::move(line));
    } else {
      lines.push_back(std::move(line));
    }
  }

  result.textboxes = group_textlines(bbox, lines, p);
  for (LTTextBox& box : result.textboxes) {
    for (LTTextLine& line : box.lines) end_line(line);
    if (box.vertical)
      std::stable_sort(box.lines.begin(), box.lines.end(), [](const LTTextLine& a, const LTTextLine& b) { return -a.x1 < -b.x1; });
    else
      std::stable_sort(box.lines.begin(), box.lines.end(), [](const LTTextLine& a, const LTTextLine& b) { return -a.y1 < -b.y1; });
  }
  // Key (0, -x1, -y0) for vertical boxes, (1, -y0, x0) for horizontal ones, compared as
  // tuples: the first element that differs decides.
  std::stable_sort(result.textboxes.begin(), result.textboxes.end(), [](const LTTextBox& a, const LTTextBox& b) {
    if (a.vertical != b.vertical) return a.vertical;
    const double a1 = a.vertical ? -a.x1 : -a.y0, b1 = b.vertical ? -b.x1 : -b.y0;
    if (!(a1 == b1)) return a1 < b1;
    const double a2 = a.vertical ? -a.y0 : a.x0, b2 = b.vertical ? -b.y0 : b.x0;
    return a2 < b2;
  });
  return result;
}

}  // namespace

QString LTTextLine::get_text(const LTPage& page) const {
  QString text;
  for (const LTLineChild& child : children) {
    if (child.is_char()) text += page.chars()[child.char_index].text;
    else text += QChar(child.anno);
  }
  return text;
}

QString LTTextBox::get_text(const LTPage& page) const {
  QString text;
  for (const LTTextLine& line : lines) text += line.get_text(page);
  return text;
}

int writing_angle_slow(const LTChar& c) {
  const double a = c.vertical ? -c.matrix[2] : c.matrix[0], b = c.vertical ? -c.matrix[3] : c.matrix[1];
  if (b == 0 && a > 0) return 0;
  if (a == 0 && b == 0) return 0;
  double degrees = std::atan2(b, a) * 180.0 / std::numbers::pi;
  if (degrees < 0) degrees += 360.0;
  const double quarter = std::round(degrees / 90.0) * 90.0;
  if (std::abs(degrees - quarter) < 0.01) return static_cast<int>(quarter) % 360;
  return static_cast<int>(std::lround(degrees)) % 360;
}

Matrix turned_frame(int angle) {
  switch (angle) {
    case 0: return MATRIX_IDENTITY;
    case 90: return {0, -1, 1, 0, 0, 0};
    case 180: return {-1, 0, 0, -1, 0, 0};
    case 270: return {0, 1, -1, 0, 0, 0};
    default: {
      const double r = angle * std::numbers::pi / 180.0;
      return {std::cos(r), -std::sin(r), std::sin(r), std::cos(r), 0, 0};
    }
  }
}

Matrix unturned_frame(int angle) {
  const auto [a, b, c, d, e, f] = turned_frame(angle);
  return {a, c, b, d, 0, 0};  // a rotation's inverse is its transpose
}

namespace {

// The box enclosing the corners of (x0, y0, x1, y1) through `m`.
LTBox box_through(const Matrix& m, double x0, double y0, double x1, double y1) {
  LTBox out;
  start_growing(out);
  for (const Point& corner : {Point{x0, y0}, Point{x1, y0}, Point{x0, y1}, Point{x1, y1}}) {
    const auto [x, y] = apply_matrix_pt(m, corner);
    expand(out, LTBox{x, y, x, y});
  }
  return out;
}

// The characters of one writing direction, boxed and analysed in their own frame.
LTTurnedText analyze_turned(const LTPage& page, int angle, const std::vector<std::uint32_t>& members,
                            const LAParams& p) {
  LTTurnedText group;
  group.angle = angle;
  group.to_layout = unturned_frame(angle);
  const Matrix turn = turned_frame(angle);
  group.page = LTPage(page.pageid(), box_through(turn, page.x0, page.y0, page.x1, page.y1));
  group.page_chars = members;
  for (const std::uint32_t index : members) {
    LTChar c = page.chars()[index];
    const LTBox box = turned_box(c, angle);
    const bool vertical_size = c.size == c.width() && c.size != c.height();
    static_cast<LTBox&>(c) = box;
    // A vertical font's size is the width of its column, which the turn makes a height.
    c.size = vertical_size && !c.vertical ? c.width() : c.height();
    group.page.add_char(-1, std::move(c));
  }
  LTLayout unused;  // a group holds no figures
  group.layout = analyze_container(group.page, group.page.children(), group.page, p, unused);
  return group;
}

}  // namespace

LTBox turned_box(const LTChar& c, int angle) {
  const Matrix turn = turned_frame(angle);
  if (is_quarter_turn(turn)) return box_through(turn, c.x0, c.y0, c.x1, c.y1);
  return box_through(mult_matrix(c.matrix, turn), c.glyph_box[0], c.glyph_box[1], c.glyph_box[2], c.glyph_box[3]);
}

LTBox glyph_bounds_turned(const LTChar& c) {
  return box_through(c.matrix, c.glyph_box[0], c.glyph_box[1], c.glyph_box[2], c.glyph_box[3]);
}

LTLayout analyze(const LTPage& page, const LAParams& laparams) {
  if (laparams.boxes_flow) throw std::invalid_argument("layout analysis supports boxes_flow absent only");
  LTLayout layout;
  if (laparams.all_texts) layout.figures.resize(page.figures().size());

  std::map<int, std::vector<std::uint32_t>> turned;  // angle -> characters
  std::vector<LTItem> upright;
  for (const LTItem& item : page.children()) {
    const int angle = item.kind == LTItem::Kind::Char ? writing_angle(page.char_at(item)) : 0;
    if (angle == 0) {
      if (!turned.empty()) upright.push_back(item);
      continue;
    }
    if (turned.empty()) {
      // The first turned character: the items before it were all upright.
      const std::size_t before = static_cast<std::size_t>(&item - page.children().data());
      upright.assign(page.children().begin(), page.children().begin() + static_cast<std::ptrdiff_t>(before));
    }
    turned[angle].push_back(item.index);
  }
  static_cast<LTContainerLayout&>(layout) =
      analyze_container(page, turned.empty() ? page.children() : upright, page, laparams, layout);

  struct Placed {
    double top, left;
    LTTurnedText group;
  };
  std::vector<Placed> groups;
  for (const auto& [angle, members] : turned) {
    LTBox extent;
    start_growing(extent);
    for (const std::uint32_t index : members) expand(extent, page.chars()[index]);
    groups.push_back({extent.y1, extent.x0, analyze_turned(page, angle, members, laparams)});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Placed& a, const Placed& b) {
    return a.top != b.top ? a.top > b.top : a.left < b.left;
  });
  for (Placed& placed : groups) layout.turned.push_back(std::move(placed.group));
  return layout;
}

}  // namespace sablepage::miner
