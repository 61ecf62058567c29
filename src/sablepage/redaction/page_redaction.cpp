// The Page members that change what a page shows: the redaction queue, overlay boxes and
// fitted replacement text.

#include "sablepage/_core/page.h"

#include "sablepage/_core/objects.h"
#include "sablepage/content/graphics_state.h"
#include "sablepage/content/instructions.h"
#include "sablepage/redaction/redactor.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/miner/internal/standard_metrics.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

namespace sablepage {

namespace {

// The font resource that fitted text is drawn with: standard Helvetica, WinAnsi-encoded.
const char* const FITTED_FONT = "/SVNXHelv";

// Operators that leave the graphics state as they found it when they stand outside every
// q/Q pair.
const std::set<std::string> STATE_NEUTRAL_OPS{"q", "Q", "BMC", "BDC", "EMC", "MP", "DP", "BX", "EX", "Do"};

// Whether the content ends in the graphics state it started in: its q and Q pair up, and
// outside them it only marks content and draws XObjects or inline images. Content that
// does may be followed by a new block as it stands; anything else is wrapped in one q/Q
// pair first, so that a transformation or colour it leaves in force cannot move or
// recolour the block. Content written here always qualifies, so repeated drawing on a
// page adds no nesting.
bool leaves_state_unchanged(const ContentInstructions& content) {
  GraphicsStateWalker walker;
  for (const ContentInstruction& instruction : content) {
    if (walker.depth() == 0) {
      if (instruction.op == "Q") return false;  // restores a state the content never saved
      if (!instruction.is_inline_image() && !STATE_NEUTRAL_OPS.count(instruction.op)) return false;
    }
    walker.follow(instruction);
  }
  return walker.depth() == 0;
}

// Sets the page's content to its current content followed by `block`, in one new stream.
void append_block(QPDF& pdf, QPDFObjectHandle page, ContentInstructions block) {
  ContentInstructions content = parse_content(page);
  const bool wrap = !leaves_state_unchanged(content);
  ContentInstructions out;
  out.reserve(content.size() + block.size() + 2);
  if (wrap) out.emplace_back("q");
  std::move(content.begin(), content.end(), std::back_inserter(out));
  if (wrap) out.emplace_back("Q");
  std::move(block.begin(), block.end(), std::back_inserter(out));
  replace_page_content(pdf, page, unparse_content(out));
}

Box4 media_box(const Rect& box) { return {box.x0(), box.y0(), box.x1(), box.y1()}; }

std::vector<QPDFObjectHandle> reals(std::initializer_list<double> values) {
  std::vector<QPDFObjectHandle> out;
  for (double v : values) out.push_back(real_operand(v));
  return out;
}

// WinAnsiEncoding codes 0x80 to 0x9F; 0 where the encoding has no character.
constexpr char16_t WIN_ANSI_80_9F[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// `text` in WinAnsiEncoding; a character the encoding lacks becomes "?".
std::string win_ansi_bytes(const QString& text) {
  std::string out;
  for (const char32_t cp : text.toUcs4()) {
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    const char16_t* hit = std::find(std::begin(WIN_ANSI_80_9F), std::end(WIN_ANSI_80_9F), cp);
    out.push_back(cp != 0 && hit != std::end(WIN_ANSI_80_9F) ? static_cast<char>(0x80 + (hit - WIN_ANSI_80_9F)) : '?');
  }
  return out;
}

// The Helvetica width, in thousandths of the font size, of the glyph each byte of
// win_ansi_bytes() shows: the character of its code (WinAnsi draws 0xA0 as a space and 0xAD
// as a hyphen) looked up in the standard metrics.
const std::array<int, 256>& fitted_code_widths() {
  static const std::array<int, 256> widths = [] {
    std::array<int, 256> out{};
    const miner::StandardFontMetrics* helvetica = miner::standard_font_metrics("Helvetica");
    const std::span<const miner::StandardWidth> glyphs(helvetica->widths, helvetica->width_count);
    for (int code = 0x20; code < 0x100; ++code) {
      char16_t ch = code >= 0x80 && code <= 0x9f ? WIN_ANSI_80_9F[code - 0x80] : char16_t(code);
      if (ch == 0xa0) ch = u' ';
      if (ch == 0xad) ch = u'-';
      const auto glyph =
          std::find_if(glyphs.begin(), glyphs.end(), [ch](const miner::StandardWidth& w) { return w.ch == ch; });
      if (ch != 0 && glyph != glyphs.end()) out[code] = glyph->width;
    }
    // Of the glyphs fitted text shows, the metrics lack only the euro sign (they predate
    // it); Helvetica's is as wide as its figures.
    for (int& width : out) {
      if (width == 0) width = out[static_cast<unsigned char>('0')];
    }
    return out;
  }();
  return widths;
}

void register_fitted_font(QPDFObjectHandle page) {
  QPDFObjectHandle resources = own_page_resources(page);
  QPDFObjectHandle fonts = resources.getKey("/Font");
  if (!fonts.isDictionary()) {
    fonts = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
  } else if (!fonts.isIndirect()) {
    // A direct font dictionary may be shared with the dictionary it was copied from.
    fonts = fonts.shallowCopy();
    resources.replaceKey("/Font", fonts);
  }
  if (fonts.hasKey(FITTED_FONT)) return;
  QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
  font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  fonts.replaceKey(FITTED_FONT, font);
}

}  // namespace

void Page::add_redaction(const Rect& rect, const RgbColor& color) {
  pending_redactions_.append(RedactionAnnotation{rect, color, page_num_});
}

BlankedImages Page::apply_redactions(bool redact_images) {
  BlankedImages blanked = finish_redactions();
  if (pending_redactions_.isEmpty()) return blanked;
  if (!pdf_) throw std::runtime_error("Cannot apply redactions without parent PDF reference");
  // The capture of the pristine content, taken before anything changes, and its content
  // if it was parsed ahead.
  const std::shared_ptr<MinerSession> session = miner_session();
  const std::shared_ptr<const PageResult> result = session->page_result(page_num_);
  std::optional<ParsedContent> parsed = session->take_parsed_content(page_num_);
  blanked.merge(apply_redactions_to_page(pdf_, page_, pending_redactions_, result->captured, redact_images,
                                         parsed ? &*parsed : nullptr));
  pending_redactions_.clear();
  return blanked;
}

std::shared_ptr<ContentRewrite> Page::apply_redactions_later(bool redact_images, BlankedImages& blanked) {
  blanked.merge(finish_redactions());
  if (pending_redactions_.isEmpty()) return nullptr;
  if (!pdf_) throw std::runtime_error("Cannot apply redactions without parent PDF reference");
  std::shared_ptr<MinerSession> session = miner_session();
  std::shared_ptr<const PageResult> result = session->page_result(page_num_);
  std::optional<ParsedContent> parsed = session->take_parsed_content(page_num_);
  std::shared_ptr<ContentRewrite> rewrite;
  if (parsed) {
    rewrite = rewrite_content_later(pdf_, page_, page_num_, pending_redactions_, result, session, *parsed,
                                    redact_images);
  }
  if (!rewrite) {
    blanked.merge(apply_redactions_to_page(pdf_, page_, pending_redactions_, result->captured, redact_images,
                                           parsed ? &*parsed : nullptr));
  }
  pending_redactions_.clear();
  pending_rewrite_ = rewrite;
  return rewrite;
}

BlankedImages Page::finish_redactions() {
  if (!pending_rewrite_) return {};
  // Taken first: a rewrite that fails is not given to the page a second time.
  const std::shared_ptr<ContentRewrite> rewrite = std::exchange(pending_rewrite_, nullptr);
  return finish_content_rewrite(pdf_, page_, *rewrite);
}

void Page::draw_rect_overlay(const Rect& rect, const RgbColor& color) { draw_rects_overlay({rect}, color); }

void Page::draw_rects_overlay(const QList<Rect>& rects, const RgbColor& color) {
  if (rects.isEmpty()) return;
  if (!pdf_) throw std::runtime_error("Cannot draw overlay without parent PDF reference");
  apply_redactions();
  mark_dirty(pdf_.get());
  const Rect box = rect();
  const double mbox_x0 = box.x0(), mbox_y1 = box.y1();
  const auto [r, g, b] = color;
  ContentInstructions block;
  block.emplace_back("q");
  block.emplace_back("rg", reals({r, g, b}));
  for (const Rect& area : rects) {
    const std::optional<Box4> painted = clip_to_box(
        {area.x0() + mbox_x0, mbox_y1 - area.y1(), area.x1() + mbox_x0, mbox_y1 - area.y0()}, media_box(box));
    if (!painted) continue;
    block.emplace_back("re", reals({painted->x0, painted->y0, painted->x1 - painted->x0, painted->y1 - painted->y0}));
    block.emplace_back("f");
  }
  block.emplace_back("Q");
  append_block(pdf_->qpdf(), page_, std::move(block));
}

void Page::draw_text_fitted(const Rect& rect, const QString& text, const RgbColor& color) {
  if (!pdf_) throw std::runtime_error("Cannot draw text without parent PDF reference");
  if (text.isEmpty()) return;
  apply_redactions();
  mark_dirty(pdf_.get());
  const Rect box = this->rect();
  // Only the part of the box on the page takes text.
  const std::optional<Box4> visible = clip_to_box(
      {rect.x0() + box.x0(), box.y1() - rect.y1(), rect.x1() + box.x0(), box.y1() - rect.y0()}, media_box(box));
  if (!visible) return;
  const double pdf_x0 = visible->x0, pdf_y0 = visible->y0;
  const double box_width = visible->x1 - visible->x0, box_height = visible->y1 - visible->y0;
  if (box_width <= 0 || box_height <= 0) return;

  // The text starts after the left padding, so it is fitted into the width that remains.
  const double left_padding = 2.0;
  const double available_width = box_width - left_padding;
  if (available_width <= 0) return;
  const double fit_by_height = box_height * 0.8;
  const double fit_by_width = available_width / fitted_text_width(text, 1.0);
  const double font_size = std::min(fit_by_height, fit_by_width);
  const double actual_text_width = fitted_text_width(text, font_size);
  const double text_x = pdf_x0 + left_padding + std::max(0.0, (available_width - actual_text_width) / 2);
  const double text_y = pdf_y0 + box_height / 2;

  register_fitted_font(page_);
  const auto [r, g, b] = color;
  ContentInstructions block;
  block.emplace_back("q");
  block.emplace_back("rg", reals({r, g, b}));
  block.emplace_back("BT");
  block.emplace_back("Tf",
                     std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName(FITTED_FONT), real_operand(font_size)});
  block.emplace_back("Td", reals({text_x, text_y}));
  block.emplace_back("Tj", std::vector<QPDFObjectHandle>{QPDFObjectHandle::newString(win_ansi_bytes(text))});
  block.emplace_back("ET");
  block.emplace_back("Q");
  append_block(pdf_->qpdf(), page_, std::move(block));
}

double fitted_text_width(const QString& text, double font_size) {
  if (text.isEmpty()) return 0.0;
  const std::array<int, 256>& widths = fitted_code_widths();
  long long sum = 0;
  for (const char byte : win_ansi_bytes(text)) sum += widths[static_cast<unsigned char>(byte)];
  return static_cast<double>(sum) / 1000.0 * font_size;
}

}  // namespace sablepage
