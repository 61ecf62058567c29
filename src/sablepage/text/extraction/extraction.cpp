#include "sablepage/text/extraction/extraction.h"

#include "sablepage/text/miner/geometry.h"
#include "sablepage/text/miner/internal/layout.h"
#include "sablepage/text/miner/internal/shared_text.h"
#include "textutil/text.h"

#include <QHash>
#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace sablepage {

QString TextLine::text() const {
  if (spans.size() == 1) return spans.front().text;
  qsizetype size = 0;
  for (const TextSpan& span : spans) size += span.text.size();
  QString out;
  out.reserve(size);
  for (const TextSpan& span : spans) out += span.text;
  return out;
}

Rect TextLine::bounds() const {
  if (spans.isEmpty()) return Rect(0, 0, 0, 0);
  Rect r = spans.front().rect;
  for (qsizetype i = 1; i < spans.size(); ++i) r = r.merge(spans[i].rect);
  return r;
}

QString TextBox::text() const {
  // Written into one string of the final size: a dense page's text is long.
  qsizetype size = lines.isEmpty() ? 0 : lines.size() - 1;
  for (const TextLine& line : lines) {
    for (const TextSpan& span : line.spans) size += span.text.size();
  }
  if (size == 0) return {};
  QString out(size, Qt::Uninitialized);
  QChar* at = out.data();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) *at++ = QLatin1Char('\n');
    for (const TextSpan& span : lines[i].spans) at = std::copy(span.text.cbegin(), span.text.cend(), at);
  }
  return out;
}

QList<TextSpan> TextBox::all_spans() const {
  qsizetype count = 0;
  for (const TextLine& line : lines) count += line.spans.size();
  QList<TextSpan> out;
  out.reserve(count);
  for (const TextLine& line : lines) out += line.spans;
  return out;
}

namespace {

// Empty, or white space only: nothing is left once stripped, tested without a stripped copy.
// (A character outside the Basic Multilingual Plane is never white space, so testing UTF-16
// units one by one gives the same answer.)
bool is_blank(const QString& text) {
  for (const QChar c : text) {
    // Printable ASCII is never white space: nearly every glyph's text is answered here.
    if (const char16_t u = c.unicode(); u > 0x20 && u < 0x7f) return false;
    if (!textutil::is_space(c)) return false;
  }
  return true;
}

}  // namespace

bool is_whitespace_span(const TextSpan& span) { return is_blank(span.text); }

std::size_t qHash(const TextSpan& span, std::size_t seed) noexcept {
  return qHashMulti(seed, span.text, span.rect, span.block_id, span.line_id, span.angle);
}

std::size_t qHash(const TextLine& line, std::size_t seed) noexcept {
  return qHashRange(line.spans.begin(), line.spans.end(), seed);
}

std::size_t qHash(const TextBox& box, std::size_t seed) noexcept {
  return qHashRange(box.lines.begin(), box.lines.end(), seed);
}

// ---- layout tree to positioned text

namespace {

using miner::LTChar;
using miner::LTFigure;
using miner::LTItem;
using miner::LTPage;
using miner::LTTextLine;

// Height of one baseline bucket of the figure line grouping, in points.
constexpr double BUCKET = 4.0;

Rect top_down(const miner::LTBox& box, double page_height) {
  return Rect(box.x0, page_height - box.y1, box.x1, page_height - box.y0);
}

// From the frame a line was laid out in (y up) to the top-down page as displayed: the
// layout frame itself, or the frame of a group of turned text, turned back.
class ToDisplay {
 public:
  explicit ToDisplay(double page_height, const miner::Matrix* turn = nullptr, int angle = 0)
      : page_height_(page_height), turn_(turn), angle_(angle) {}

  int angle() const { return angle_; }

  Rect operator()(double x0, double y0, double x1, double y1) const {
    if (!turn_) return Rect(x0, page_height_ - y1, x1, page_height_ - y0);
    return turned(x0, y0, x1, y1);
  }
  Rect operator()(const miner::LTBox& box) const { return (*this)(box.x0, box.y0, box.x1, box.y1); }

 private:
  Rect turned(double x0, double y0, double x1, double y1) const {
    double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    bool first = true;
    for (const miner::Point& corner : {miner::Point{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
      const auto [x, y] = miner::apply_matrix_pt(*turn_, corner);
      bx0 = first ? x : std::min(bx0, x);
      by0 = first ? y : std::min(by0, y);
      bx1 = first ? x : std::max(bx1, x);
      by1 = first ? y : std::max(by1, y);
      first = false;
    }
    return Rect(bx0, page_height_ - by1, bx1, page_height_ - by0);
  }

  double page_height_;
  const miner::Matrix* turn_;
  int angle_;
};

// The width of a space in thousandths of an em for a font name: the core fonts' space
// widths, with a fallback by family.
double space_width_1k(const QString& font_name) {
  const QString name = textutil::lower(font_name);
  const auto has = [&name](const char* part) { return name.contains(QLatin1String(part)); };
  if (has("courier") || has("mono")) return 600;
  if (has("times") || has("serif") || has("roman")) return 250;
  if (has("zapfdingbats") || has("dingbat")) return 278;
  if (has("symbol")) return 250;
  return 278;
}

// The width of a space that has no following character to measure against, in points.
// A page uses a handful of fonts: each one's width is looked up once.
class SpaceAdvance {
 public:
  double operator()(const QString& font_name, double font_size) {
    auto it = widths_.constFind(font_name);
    if (it == widths_.cend()) it = widths_.insert(font_name, space_width_1k(font_name));
    return font_size * *it / 1000.0;
  }

 private:
  QHash<QString, double> widths_;
};

// Turns a stream of positioned texts into spans: runs of non-blank texts join into one
// word whose rectangle encloses theirs, every blank text is a span of its own.
//
// A word's text is written once, at its end, into a string of its final size: a page has
// thousands of words, each of a few glyphs. Until then the writer holds views of the texts
// it was given, so the characters of each must outlive the word it joins (a glyph's text
// in its page; a text of one code unit as miner::unit_text gives it, over static storage).
class SpanWriter {
 public:
  SpanWriter() = default;
  SpanWriter(int block_id, int line_id, qsizetype expected_spans, int angle = 0) {
    begin_line(block_id, line_id, expected_spans, angle);
  }

  // Starts the spans of another line, with the room of the last one: a writer serves a
  // page's lines one after another.
  void begin_line(int block_id, int line_id, qsizetype expected_spans, int angle = 0) {
    block_id_ = block_id;
    line_id_ = line_id;
    angle_ = angle;
    spans_.reserve(expected_spans);
  }

  // Where the words are made from now on; without one, each over storage of its own.
  void set_block(miner::TextBlock* block) { block_ = block; }

  bool word_pending() const { return !parts_.empty(); }

  void add(const QString& text, const Rect& rect) {
    if (is_blank(text)) {
      end_word();
      put(text, rect);
      return;
    }
    add_to_word(text, rect);
  }

  // add() for a text known not to be blank.
  void add_to_word(const QString& text, const Rect& rect) {
    if (word_pending()) {
      x0_ = std::min(x0_, rect.x0());
      y0_ = std::min(y0_, rect.y0());
      x1_ = std::max(x1_, rect.x1());
      y1_ = std::max(y1_, rect.y1());
    } else {
      x0_ = rect.x0();
      y0_ = rect.y0();
      x1_ = rect.x1();
      y1_ = rect.y1();
    }
    parts_.push_back(QStringView(text));
    units_ += text.size();
  }

  void end_word() {
    if (!word_pending()) return;
    put(word_text(), Rect(x0_, y0_, x1_, y1_));
    parts_.clear();
    units_ = 0;
  }

  void put(QString text, const Rect& rect) {
    spans_.emplaceBack(TextSpan{std::move(text), rect, block_id_, line_id_, angle_});
  }

  QList<TextSpan> take() {
    end_word();
    return std::move(spans_);
  }

 private:
  QString word_text() {
    if (units_ == 1) return miner::unit_text(parts_.front().front().unicode());
    const auto fill = [&](char16_t* at) {
      for (const QStringView part : parts_) at = std::copy(part.utf16(), part.utf16() + part.size(), at);
    };
    if (block_) return block_->text(units_, fill);
    QString word(units_, Qt::Uninitialized);
    fill(reinterpret_cast<char16_t*>(word.data()));
    return word;
  }

  miner::TextBlock* block_ = nullptr;
  int block_id_ = 0, line_id_ = 0, angle_ = 0;
  std::vector<QStringView> parts_;  // the pending word's texts
  qsizetype units_ = 0;                // ... and their length
  double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  QList<TextSpan> spans_;
};

// What collect_chars_from_line keeps from one line to the next, so that a page's lines
// share its room.
struct LineScratch {
  std::vector<std::uint8_t> blank;  // for each item of the line, whether its text is blank
  SpanWriter out;
};

QList<TextSpan> collect_chars_from_line(const LTPage& page, const LTTextLine& line, int block_id, int line_id,
                                        const ToDisplay& to_display, SpaceAdvance& space_advance,
                                        LineScratch& scratch) {
  const std::vector<miner::LTLineChild>& items = line.children;
  const std::vector<LTChar>& chars = page.chars();
  const std::size_t n = items.size();
  // Which items are blank (every inserted space and line end is), and so how many spans
  // the line makes: one per blank item and one per run of the others.
  scratch.blank.resize(n);
  qsizetype spans = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool blank = !items[i].is_char() || is_blank(chars[items[i].char_index].text);
    scratch.blank[i] = blank;
    spans += blank || i == 0 || scratch.blank[i - 1] ? 1 : 0;
  }

  // The nearest character before the item in hand, and the first character after the
  // last item asked about (items are asked about in order).
  const LTChar* prev = nullptr;
  std::size_t ahead = 0;
  const auto next_char_after = [&](std::size_t i) -> const LTChar* {
    if (ahead <= i) {
      ahead = i + 1;
      while (ahead < n && !items[ahead].is_char()) ++ahead;
    }
    return ahead < n ? &chars[items[ahead].char_index] : nullptr;
  };

  SpanWriter& out = scratch.out;
  out.begin_line(block_id, line_id, spans, to_display.angle());
  for (std::size_t i = 0; i < n; ++i) {
    if (items[i].is_char()) {
      const LTChar& c = chars[items[i].char_index];
      if (scratch.blank[i]) {
        out.end_word();
        out.put(c.text, to_display(c));
      } else {
        out.add_to_word(c.text, to_display(c));
      }
      prev = &c;
      continue;
    }
    // An inserted space or line end: the gap to the next character when there is one,
    // else one space advance right of the previous character, with its vertical extent.
    const LTChar* p = prev;
    const LTChar* q = next_char_after(i);
    Rect rect(0, 0, 0, 0);
    if (p && q && q->x0 > p->x1) {
      rect = to_display(p->x1, p->y0, q->x0, p->y1);
    } else if (p) {
      const double advance = space_advance(p->fontname, p->size);
      rect = to_display(p->x1, p->y0, p->x1 + advance, p->y1);
    }
    out.end_word();
    out.put(miner::unit_text(items[i].anno), rect);
  }
  return out.take();
}

// A character of a figure; `rect` is top-down in the page as displayed for upright text,
// else top-down in the frame where its text reads left to right (y negated, no page height).
struct FigureChar {
  QString text;
  Rect rect;
  double font_size;
  bool marked = false;  // a glyph read otherwise by the /ActualText laid over it
};

// A figure's characters: the upright ones, and the turned ones by writing direction.
struct FigureChars {
  std::vector<FigureChar> upright;
  std::map<int, std::vector<FigureChar>> turned;
};

void add_loose_char(const LTChar& c, double page_height, FigureChars& out, bool marked = false) {
  const int angle = miner::writing_angle(c);
  if (angle == 0) {
    const Rect rect = top_down(c, page_height);
    out.upright.push_back({c.text, rect, c.size != 0 ? c.size : rect.height(), marked});
  } else {
    const miner::LTBox box = miner::turned_box(c, angle);
    const Rect rect(box.x0, -box.y1, box.x1, -box.y0);
    out.turned[angle].push_back({c.text, rect, rect.height(), marked});
  }
}

void collect_figure_chars(const LTPage& page, const LTFigure& figure, double page_height, FigureChars& out) {
  for (const LTItem& item : figure.children) {
    if (item.kind == LTItem::Kind::Char) {
      add_loose_char(page.char_at(item), page_height, out);
    } else if (item.kind == LTItem::Kind::Figure) {
      collect_figure_chars(page, page.figure_at(item), page_height, out);
    }
  }
}

// The bucket of a baseline; absent when it is not a finite number of sensible size.
std::optional<std::int64_t> bucket_of(double baseline) {
  const double k = std::floor(baseline / BUCKET);
  if (!std::isfinite(k) || std::abs(k) > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(k);
}

// Figures hold their characters as drawn, without lines: rebuild lines by baseline (a
// character joins the first line whose opening baseline lies within half the larger font
// size), order each line from left to right and split words at wide gaps. Each writing
// direction apart, upright text first, turned text in the frame where it reads left to right.
// With `marked_only`, only the lines that hold a marked character are made.
QList<TextLine> lines_by_baseline(const std::vector<FigureChar>& chars, int block_id_start, int angle,
                                  bool marked_only);

QList<TextLine> lines_from_loose_chars(const FigureChars& chars, double page_height, int block_id_start,
                                       bool marked_only = false) {
  QList<TextLine> lines = lines_by_baseline(chars.upright, block_id_start, 0, marked_only);
  for (const auto& [angle, turned] : chars.turned) {
    QList<TextLine> found =
        lines_by_baseline(turned, block_id_start + static_cast<int>(lines.size()), angle, marked_only);
    const miner::Matrix back = miner::unturned_frame(angle);
    const ToDisplay to_display(page_height, &back, angle);
    for (TextLine& line : found) {
      for (TextSpan& span : line.spans)
        span.rect = to_display(span.rect.x0(), -span.rect.y1(), span.rect.x1(), -span.rect.y0());
    }
    lines += found;
  }
  return lines;
}

QList<TextLine> collect_chars_from_figure(const LTPage& page, const LTFigure& figure, double page_height,
                                          int block_id_start) {
  FigureChars chars;
  collect_figure_chars(page, figure, page_height, chars);
  return lines_from_loose_chars(chars, page_height, block_id_start);
}

// Text drawn without area (at font size 0, under a matrix of zeros, at zero horizontal
// scale, in a font without widths) forms no line of the layout, yet every text extractor
// reads it: the characters of those lines (each character often a line of its own, blanks
// included), rebuilt into lines by baseline as figures are; lines of white space alone are
// left out. Their rectangles have no area.
QList<TextLine> collect_chars_without_area(const LTPage& page, const std::vector<LTTextLine>& empties,
                                           double page_height, int block_id_start) {
  FigureChars chars;
  for (const LTTextLine& line : empties) {
    if (!line.is_empty()) continue;  // white space with an area
    for (const miner::LTLineChild& child : line.children) {
      if (child.is_char()) add_loose_char(page.chars()[child.char_index], page_height, chars);
    }
  }
  QList<TextLine> lines = lines_from_loose_chars(chars, page_height, block_id_start);
  lines.removeIf([](const TextLine& line) { return std::all_of(line.spans.begin(), line.spans.end(), is_whitespace_span); });
  return lines;
}

// The glyphs' own reading where the /ActualText laid over them reads otherwise: every
// line (by baseline, as figures are read) that holds such a glyph, its characters as they
// were drawn, the glyphs beside them on the line included, so that a value reads with the
// label before it. Codes their font maps to no text read as nothing here: the page's
// lines name them already. Empty when the page has no such glyph.
QList<TextLine> collect_drawn_glyphs(const LTPage& page, double page_height, int block_id_start) {
  const std::vector<miner::LTDrawnText>& drawn = page.drawn_texts();
  if (std::none_of(drawn.begin(), drawn.end(), [](const miner::LTDrawnText& d) { return d.read_otherwise; })) return {};
  std::unordered_map<std::uint32_t, const miner::LTDrawnText*> by_char;
  by_char.reserve(drawn.size());
  for (const miner::LTDrawnText& d : drawn) by_char.emplace(d.char_index, &d);
  FigureChars chars;
  const LTChar* first = page.chars().data();
  page.for_each_char([&](const LTChar& c) {
    const auto it = by_char.find(static_cast<std::uint32_t>(&c - first));
    if (it == by_char.end()) {
      if (!miner::is_unmapped(c)) {
        add_loose_char(c, page_height, chars);
      } else {
        LTChar unmapped = c;
        unmapped.text.clear();
        add_loose_char(unmapped, page_height, chars);
      }
      return;
    }
    LTChar as_drawn = c;
    as_drawn.text = it->second->text;
    static_cast<miner::LTBox&>(as_drawn) = it->second->box;
    add_loose_char(as_drawn, page_height, chars, it->second->read_otherwise);
  });
  return lines_from_loose_chars(chars, page_height, block_id_start, true);
}

// The texts marked content gives besides what its glyphs read as (LTPage::alternate_texts):
// a line for each share, its words boxed around the run of glyphs the share was laid over.
QList<TextLine> collect_alternate_texts(const LTPage& page, double page_height, int block_id_start) {
  QList<TextLine> lines;
  const ToDisplay to_display(page_height);
  for (const miner::LTAlternateText& alternate : page.alternate_texts()) {
    const Rect rect = to_display(alternate.box);
    SpanWriter out(block_id_start + static_cast<int>(lines.size()), 0, 1, alternate.angle);
    for (const QChar c : alternate.text) out.add(miner::unit_text(c.unicode()), rect);
    QList<TextSpan> spans = out.take();
    if (!spans.isEmpty()) lines.append(TextLine{std::move(spans)});
  }
  return lines;
}

QList<TextLine> lines_by_baseline(const std::vector<FigureChar>& chars, int block_id_start, int angle,
                                  bool marked_only) {
  if (chars.empty()) return {};

  struct Group {
    double baseline, font_size;  // of the character that opened it
    std::vector<std::size_t> members;
  };
  std::vector<Group> groups;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> buckets;
  double max_ref_fs = 0.0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const double b = chars[i].rect.y1();
    const double fs = chars[i].font_size;
    std::optional<std::size_t> chosen;
    const auto test = [&](std::size_t g) {
      if (chosen && g >= *chosen) return;
      if (std::abs(b - groups[g].baseline) <= 0.5 * std::max(fs, groups[g].font_size)) chosen = g;
    };
    // Every group that can match opened within the tolerance window; its buckets are
    // enough. A window of more buckets than there are groups is cheaper to skip.
    const double t = 0.5 * std::max(max_ref_fs, fs);
    const std::optional<std::int64_t> lo = bucket_of(b - t), hi = bucket_of(b + t);
    if (lo && hi && static_cast<double>(*hi) - static_cast<double>(*lo) < static_cast<double>(groups.size())) {
      for (std::int64_t k = *lo; k <= *hi; ++k) {
        const auto it = buckets.find(k);
        if (it == buckets.end()) continue;
        for (const std::size_t g : it->second) test(g);
      }
    } else {
      for (std::size_t g = 0; g < groups.size() && !chosen; ++g) test(g);
    }
    if (chosen) {
      groups[*chosen].members.push_back(i);
      continue;
    }
    if (const std::optional<std::int64_t> k = bucket_of(b)) buckets[*k].push_back(groups.size());
    groups.push_back({b, fs, {i}});
    max_ref_fs = std::max(max_ref_fs, fs);
  }

  QList<TextLine> lines;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    std::vector<std::size_t>& members = groups[k].members;
    if (marked_only && std::none_of(members.begin(), members.end(), [&chars](std::size_t m) { return chars[m].marked; })) {
      continue;
    }
    std::stable_sort(members.begin(), members.end(),
                     [&chars](std::size_t a, std::size_t b) { return chars[a].rect.x0() < chars[b].rect.x0(); });
    // Lines of marked characters alone are numbered by the lines made, so that the block
    // numbers that follow them stay apart.
    const int block_id = block_id_start + static_cast<int>(marked_only ? lines.size() : k);
    SpanWriter out(block_id, 0, static_cast<qsizetype>(members.size()), angle);
    const FigureChar* prev = nullptr;
    for (const std::size_t m : members) {
      const FigureChar& c = chars[m];
      if (prev && !is_blank(c.text)) {
        const double gap = c.rect.x0() - prev->rect.x1();
        if (gap > 2 * std::max({prev->rect.width(), c.rect.width(), 1.0}) && out.word_pending()) {
          out.end_word();
          out.put(QStringLiteral(" "), Rect(prev->rect.x1(), c.rect.y0(), c.rect.x0(), c.rect.y1()));
        }
      }
      out.add(c.text, c.rect);
      prev = &c;
    }
    QList<TextSpan> spans = out.take();
    if (!spans.isEmpty()) lines.append(TextLine{std::move(spans)});
  }
  return lines;
}

}  // namespace

TextBox textbox_from_layout(const miner::LTPage& page, const miner::LTLayout& layout) {
  const double page_height = page.height();
  TextBox box;
  int block_id = 0;
  SpaceAdvance space_advance;
  LineScratch scratch;
  // The words of the page's lines over one block: room for every character's text and a null.
  qsizetype units = 0;
  for (const LTChar& c : page.chars()) units += c.text.size() + 1;
  miner::TextBlock words(units);
  scratch.out.set_block(&words);
  const auto add_boxes = [&](const LTPage& from, const std::vector<miner::LTTextBox>& boxes, const ToDisplay& frame) {
    for (const miner::LTTextBox& text_box : boxes) {
      for (std::size_t i = 0; i < text_box.lines.size(); ++i) {
        QList<TextSpan> spans = collect_chars_from_line(from, text_box.lines[i], block_id, static_cast<int>(i), frame,
                                                        space_advance, scratch);
        if (!spans.isEmpty()) box.lines.append(TextLine{std::move(spans)});
      }
      ++block_id;
    }
  };
  add_boxes(page, layout.textboxes, ToDisplay(page_height));
  for (const LTItem& item : layout.others) {
    if (item.kind != LTItem::Kind::Figure) continue;
    const QList<TextLine> lines = collect_chars_from_figure(page, page.figure_at(item), page_height, block_id);
    box.lines += lines;
    block_id += static_cast<int>(lines.size()) + 1;
  }
  {
    const QList<TextLine> lines = collect_chars_without_area(page, layout.empties, page_height, block_id);
    box.lines += lines;
    block_id += static_cast<int>(lines.size());
  }
  // Turned text after the upright text, group by group in the layout's order.
  for (const miner::LTTurnedText& group : layout.turned)
    add_boxes(group.page, group.layout.textboxes, ToDisplay(page_height, &group.to_layout, group.angle));
  // Then the page's other readings: the glyphs under /ActualText that reads otherwise, and
  // the other texts of marked content. Each is what a viewer shows or the file holds, so
  // each is searched; what the layout reads above stays as a copy gives it.
  {
    const QList<TextLine> lines = collect_drawn_glyphs(page, page_height, block_id);
    box.lines += lines;
    block_id += static_cast<int>(lines.size());
  }
  box.lines += collect_alternate_texts(page, page_height, block_id);
  return box;
}

TextBox textbox_from_layout(const miner::LTPage& page) { return textbox_from_layout(page, miner::analyze(page)); }

}  // namespace sablepage
