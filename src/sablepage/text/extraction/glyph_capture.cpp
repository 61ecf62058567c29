/*
 * Records each glyph a page draws, keyed by the stream that showed it and its index there. The
 * interpreter pushes an entry on the device's two parallel stacks before an XObject is drawn and
 * pops it afterwards; the device stamps each glyph with the top entry while the base class places
 * it. Results build up in the device from one begin_page to the next, so they must be copied out
 * before another page starts.
 */
#include "sablepage/text/extraction/glyph_capture.h"

#include "sablepage/_core/pdf.h"
#include "sablepage/text/miner/geometry.h"
#include "sablepage/text/miner/internal/layout.h"
#include "sablepage/text/miner/page_setup.h"

#include <algorithm>
#include <cmath>

namespace sablepage {

using miner::Matrix;

// ---- GlyphCaptureDevice

GlyphCaptureDevice::GlyphCaptureDevice() { reset(); }

void GlyphCaptureDevice::reset() {
  captured_.clear();
  scrub_objids_.clear();
  open_marked_.clear();
  // The bottom entry stands for the page's own content: no object number, counting from 0.
  objid_stack_.assign(1, std::nullopt);
  counter_stack_.assign(1, 0);
}

void GlyphCaptureDevice::begin_page(const miner::PageSetup& page, const Matrix& ctm) {
  LayoutDevice::begin_page(page, ctm);
  // The base must have begun the page first, since the height is read from its layout page; the
  // parameter hides page(), hence this->.
  page_height_ = this->page().height();
  reset();
  if (expected_chars() > 0) captured_.reserve(expected_chars() + expected_chars() / 8);
}

double GlyphCaptureDevice::render_char(const Matrix& matrix, const GlyphStyle& style, int cid) {
  const double adv = LayoutDevice::render_char(matrix, style, cid);
  // The base placed the character last of all, with this width: a lookup that failed would
  // have failed it.
  const miner::LTChar& ch = page().chars().back();
  const double width_1k = last_char_width() * 1000.0;
  const double h = page_height_;
  const miner::LTBox box = miner::glyph_bounds(ch);
  // Layout y runs upwards, so the box is flipped: with h = 792, y0 = 700 and y1 = 712 give top 80
  // and bottom 92.
  captured_.push_back(
      CapturedGlyph{objid_stack_.back(), counter_stack_.back()++, Rect(box.x0, h - box.y1, box.x1, h - box.y0), width_1k});
  return adv;
}

void GlyphCaptureDevice::push_stream(std::optional<int> objid, bool scrub) {
  // Pushed even without an object number, so that every push has its pop.
  objid_stack_.push_back(objid);
  counter_stack_.push_back(0);
  if (scrub && objid) scrub_objids_.insert(*objid);
}

void GlyphCaptureDevice::pop_stream() {
  if (objid_stack_.size() <= 1) return;
  objid_stack_.pop_back();
  counter_stack_.pop_back();
}

namespace {

// A name as a warning shows it: a file may make one as long as it likes.
QString shown_name(const QString& name) {
  constexpr qsizetype LONGEST = 64;
  return name.size() <= LONGEST ? name : name.left(LONGEST) + QChar(0x2026);
}

}  // namespace

void GlyphCaptureDevice::unclosed_sequence(const QString& tag, const QString& form) {
  OpenMarkedContent open{shown_name(tag), shown_name(form)};
  // Names are compared as shortened, so two that differ only after 64 characters count as one.
  if (open_marked_.size() < CapturedPage::MAX_OPEN_MARKED && !open_marked_.contains(open)) {
    open_marked_.append(std::move(open));
  }
}

// ---- StreamTrackingInterpreter

StreamTrackingInterpreter::StreamTrackingInterpreter(miner::ResourceManager& rsrcmgr, GlyphCaptureDevice& device)
    : PageInterpreter(rsrcmgr, device), capture_(device) {}

void StreamTrackingInterpreter::do_Do(const std::optional<std::string>& name) {
  std::optional<int> objid;
  bool scrub = false;
  if (name) {
    objid = resolve_xobject_objid(*name);
    scrub = is_singular_form(*name);
  }
  // Looked up before the base runs, while the resources and matrix are still the invoker's.
  capture_.push_stream(objid, scrub);
  // Pops on an exception too, keeping the stacks level.
  struct Pop {
    GlyphCaptureDevice& device;
    ~Pop() { device.pop_stream(); }
  } pop{capture_};
  PageInterpreter::do_Do(name);
}

std::optional<int> StreamTrackingInterpreter::resolve_xobject_objid(const std::string& name) const {
  try {
    QPDFObjectHandle entry = xobject_entry(name);
    if (entry.isIndirect()) return entry.getObjectID();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool StreamTrackingInterpreter::is_singular_form(const std::string& name) const {
  try {
    QPDFObjectHandle xobj = xobject_entry(name);
    if (!xobj.isStream()) return false;
    QPDFObjectHandle dict = xobj.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) return false;
    // The matrix the form's content is drawn with.
    const auto [a, b, c, d, e, f] = miner::mult_matrix(miner::form_matrix(dict), ctm());
    // The offsets e and f play no part: scaling by 1e-7 both ways gives 1e-14, singular; by 0.001,
    // 1e-6, not.
    return std::abs(a * d - b * c) < 1e-12;
  } catch (const std::exception&) {
    return false;
  }
}

bool glyphs_in_own_content(const CapturedPage& captured) {
  // True for a capture without glyphs.
  return std::none_of(captured.glyphs.cbegin(), captured.glyphs.cend(),
                      [](const CapturedGlyph& glyph) { return glyph.stream_objid.has_value(); });
}

// ---- capture_page_glyphs

CapturedPage capture_page_glyphs(const QByteArray& pdf_bytes, int page_number) {
  PdfPtr pdf = open_pdf_memory(pdf_bytes);
  const std::vector<QPDFObjectHandle>& pages = pdf->qpdf().getAllPages();
  // The sign is tested before the cast, which would turn a negative number into a huge index.
  if (page_number < 0 || static_cast<std::size_t>(page_number) >= pages.size()) return {};
  miner::ResourceManager rsrcmgr;
  GlyphCaptureDevice device;
  StreamTrackingInterpreter interpreter(rsrcmgr, device);
  interpreter.process_page(miner::PageSetup::read(pages[static_cast<std::size_t>(page_number)]));
  return device.captured_page();
}

}  // namespace sablepage
