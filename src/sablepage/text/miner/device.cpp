#include "sablepage/text/miner/device.h"

#include "sablepage/_core/errors.h"
#include "sablepage/text/miner/internal/layout.h"
#include "textutil/as_read.h"
#include "textutil/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sablepage::miner {

LayoutDevice::LayoutDevice(int first_pageid) : pageid_(first_pageid) {}

LayoutDevice::~LayoutDevice() = default;

void LayoutDevice::begin_page(const PageSetup& page, const Matrix& ctm) {
  const auto [mx0, my0, mx1, my1] = page.mediabox;
  const auto [x0, y0] = apply_matrix_pt(ctm, {mx0, my0});
  const auto [x1, y1] = apply_matrix_pt(ctm, {mx1, my1});
  page_ = LTPage(pageid_, LTBox{0, 0, std::abs(x0 - x1), std::abs(y0 - y1)});
  // A little beyond the hint, so that a page slightly fuller than expected does not double it.
  if (expected_chars_ > 0) page_.reserve_chars(expected_chars_ + expected_chars_ / 8);
  cur_item_ = -1;
  stack_.clear();
  items_ = 0;
}

void LayoutDevice::throw_too_large() { throw SablepageError("Page content too large to lay out"); }

void LayoutDevice::end_page(const PageSetup&) {
  // A pass that failed half-way may have left figures open; they are dropped with it.
  cur_item_ = -1;
  stack_.clear();
  ++pageid_;
  receive_layout(page_);
}

void LayoutDevice::receive_layout(LTPage&) {}

void LayoutDevice::begin_figure(const QString& name, const std::array<double, 4>& bbox, const Matrix& matrix) {
  count_item();
  LTFigure figure;
  figure.name = name;
  figure.matrix = mult_matrix(matrix, ctm_);
  const auto [x, y, w, h] = bbox;
  const Point corners[4] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
  constexpr double inf = std::numeric_limits<double>::infinity();
  figure.x0 = figure.y0 = inf;
  figure.x1 = figure.y1 = -inf;
  for (const Point& corner : corners) {
    const auto [px, py] = apply_matrix_pt(figure.matrix, corner);
    figure.x0 = std::min(figure.x0, px);
    figure.y0 = std::min(figure.y0, py);
    figure.x1 = std::max(figure.x1, px);
    figure.y1 = std::max(figure.y1, py);
  }
  stack_.push_back(cur_item_);
  cur_item_ = static_cast<int>(page_.new_figure(std::move(figure)));
}

void LayoutDevice::end_figure() {
  if (stack_.empty()) return;
  const int figure = cur_item_;
  cur_item_ = stack_.back();
  stack_.pop_back();
  page_.attach_figure(cur_item_, static_cast<std::uint32_t>(figure));
}

void LayoutDevice::render_image(const QString& name) {
  if (cur_item_ < 0) return;  // images are drawn inside their own figure only
  count_item();
  const LTFigure& figure = page_.figure(static_cast<std::uint32_t>(cur_item_));
  LTImage image;
  static_cast<LTBox&>(image) = static_cast<const LTBox&>(figure);
  image.name = name;
  page_.add_image(cur_item_, std::move(image));
}

void LayoutDevice::render_string(TextState& state, std::span<const Operand> seq, const OperandStack& store) {
  if (!state.font) return;
  const Font& font = *state.font;
  const Matrix matrix = mult_matrix(state.matrix, ctm_);
  const double fontsize = state.fontsize;
  const double scaling = state.scaling * 0.01;
  const double charspace = state.charspace * scaling;
  // Word spacing applies to the single-byte code 32 only.
  const double wordspace = font.is_multibyte() ? 0 : state.wordspace * scaling;
  const double dxscale = 0.001 * fontsize * scaling;
  const auto& [a, b, c, d, e, f] = matrix;
  const GlyphStyle style{font,
                         fontsize,
                         scaling,
                         state.rise,
                         font.is_vertical(),
                         font.get_descent() * fontsize,
                         0 < a * d * scaling && b * c <= 0};
  render_sequence(seq, store, matrix, state.linematrix, style, charspace, wordspace, dxscale);
}

void LayoutDevice::render_sequence(std::span<const Operand> seq, const OperandStack& store, const Matrix& matrix,
                                   Point& pos, const GlyphStyle& style, double charspace, double wordspace,
                                   double dxscale) {
  // Horizontal fonts advance x, vertical fonts advance y; everything else is alike.
  double& advance = style.vertical ? pos.second : pos.first;
  bool needcharspace = false;
  for (const Operand& item : seq) {
    if (item.is_number()) {
      advance -= item.number * dxscale;
      needcharspace = true;
      continue;
    }
    if (item.type != Operand::Type::String) continue;  // nothing else can be shown
    codes_.clear();
    style.font.decode_into(store.bytes(item), codes_);
    for (const int cid : codes_) {
      if (needcharspace) advance += charspace;
      advance += render_char(translate_matrix(matrix, pos), style, cid);
      if (cid == 32 && wordspace != 0) advance += wordspace;
      needcharspace = true;
    }
  }
}

double LayoutDevice::render_char(const Matrix& matrix, const GlyphStyle& style, int cid) {
  count_item();
  const Font& font = style.font;
  const double fontsize = style.fontsize;
  QString text;
  if (std::optional<QString> mapped = font.text_of(cid)) text = std::move(*mapped);
  else if (std::optional<QString> named = font.program_text(cid)) text = std::move(*named);
  else text = QStringLiteral("(cid:%1)").arg(cid);
  last_char_width_ = font.char_width(cid);
  const double adv = last_char_width_ * fontsize * style.scaling;

  const bool vertical = style.vertical;
  Point lower_left, upper_right;
  if (vertical) {
    const double rise = style.rise;
    const auto [disp_x, disp_y] = font.char_disp(cid);
    const double vx = disp_x ? *disp_x * fontsize * 0.001 : fontsize * 0.5;
    const double vy = (1000 - disp_y) * fontsize * 0.001;
    lower_left = {-vx, vy + rise + adv};
    upper_right = {-vx + fontsize, vy + rise};
  } else {
    const double bottom = style.descent + style.rise;
    lower_left = {0, bottom};
    upper_right = {adv, bottom + fontsize};
  }
  auto [x0, y0] = apply_matrix_pt(matrix, lower_left);
  auto [x1, y1] = apply_matrix_pt(matrix, upper_right);
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  const LTBox box{x0, y0, x1, y1};
  // Everything that may fail is done: the character is made where the page keeps it.
  page_.new_char(cur_item_, box, std::move(text), font.fontname(), cid, style.upright, vertical && !reference_reading_,
                 vertical ? box.width() : box.height(), adv, matrix,
                 std::array<float, 4>{static_cast<float>(lower_left.first), static_cast<float>(lower_left.second),
                                      static_cast<float>(upper_right.first), static_cast<float>(upper_right.second)});
  return adv;
}

std::vector<LayoutDevice::Run> LayoutDevice::text_runs(std::size_t first_char, const QString& text) const {
  const std::size_t end = page_.chars().size();
  // Runs of characters on one line: upright ones whose boxes overlap vertically by half
  // the lower one's height, any others by their writing direction alone.
  std::vector<Run> runs;
  for (std::size_t i = first_char; i < end; ++i) {
    const LTChar& c = page_.chars()[i];
    const int angle = writing_angle(c);
    if (!runs.empty() && runs.back().angle == angle) {
      Run& run = runs.back();
      const double overlap = std::min(run.box.y1, c.y1) - std::max(run.box.y0, c.y0);
      if (angle != 0 || overlap > 0.5 * std::min(run.box.height(), c.height())) {
        run.end = i + 1;
        run.box = {std::min(run.box.x0, c.x0), std::min(run.box.y0, c.y0), std::max(run.box.x1, c.x1),
                   std::max(run.box.y1, c.y1)};
        continue;
      }
    }
    runs.push_back({i, i + 1, c, angle, 0, 0});
  }

  // Code points, so that a share never splits a surrogate pair.
  std::vector<qsizetype> starts;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) starts.push_back(i);
  }
  const std::size_t points = starts.size();
  const std::size_t count = end - first_char;
  auto offset = [&](std::size_t drawn) {
    const std::size_t point = drawn * points / count;
    return point < points ? starts[point] : text.size();
  };
  for (Run& run : runs) {
    run.from = offset(run.first - first_char);
    run.to = offset(run.end - first_char);
  }
  return runs;
}

namespace {

// The text of a character as its glyph reads: empty where the font maps the code to no
// text (render_char then writes a placeholder naming the code).
QString glyph_text(const LTChar& c) { return is_unmapped(c) ? QString() : c.text; }

// A text as it is compared with another reading of the same glyphs: as read (a ligature
// is its letters), without any white space.
QString compared_reading(const QString& text) { return textutil::split(textutil::as_read(text)).join(QString()); }

}  // namespace

void LayoutDevice::replace_text(std::size_t first_char, const QString& text) {
  const std::size_t end = page_.chars().size();
  if (first_char >= end || reference_reading_) return;
  const std::vector<Run> runs = text_runs(first_char, text);

  // What the glyphs show, kept before the text is laid over them.
  QString shown;
  for (std::size_t i = first_char; i < end; ++i) shown += glyph_text(page_.chars()[i]);
  const QString compared = compared_reading(shown);
  const bool read_otherwise = !compared.isEmpty() && compared != compared_reading(text);
  for (std::size_t i = first_char; i < end; ++i) {
    const LTChar& c = page_.chars()[i];
    page_.add_drawn_text({static_cast<std::uint32_t>(i), glyph_text(c), c, read_otherwise});
  }

  for (const Run& run : runs) {
    LTChar& head = page_.character(static_cast<std::uint32_t>(run.first));
    head.text = text.mid(run.from, run.to - run.from);
    static_cast<LTBox&>(head) = run.box;
    for (std::size_t i = run.first + 1; i < run.end; ++i) page_.character(static_cast<std::uint32_t>(i)).text.clear();
  }
}

void LayoutDevice::note_alternate_text(std::size_t first_char, const QString& text) {
  const std::size_t end = page_.chars().size();
  if (first_char >= end || reference_reading_ || textutil::strip(text).isEmpty()) return;
  // Sequences nest thousands deep: the characters each one reads over count against the
  // page's items, so that no content makes this quadratic without bound.
  items_ += end - first_char;
  if (items_ > MAX_PAGE_ITEMS) throw_too_large();
  for (const Run& run : text_runs(first_char, text)) {
    if (run.to > run.from) page_.add_alternate_text({text.mid(run.from, run.to - run.from), run.box, run.angle});
  }
}

void LayoutDevice::unclosed_sequence(const QString&, const QString&) {}

}  // namespace sablepage::miner
