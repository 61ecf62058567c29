#pragma once

#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/font.h"
#include "sablepage/text/miner/page_setup.h"

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

// The content-stream interpreter: runs a page's content (and the Form XObjects it
// invokes) operator by operator, keeps the graphics and text state, and hands every
// shown string, figure and image to a LayoutDevice.
//
// It draws what the reference engine draws, in the same order: the page's /Contents as
// one sequence, Form XObjects that have a /BBox through a nested run with their own
// /Resources (or the invoking ones when they have none) and their /Matrix applied before
// the current transformation, image XObjects and inline images as figures holding one
// image. Annotation appearances are not drawn. Operators with missing or ill-typed
// operands are passed over; a string shown before any font is chosen is skipped.
//
// Where a marked-content sequence carries /ActualText (in its inline property list or in
// the /Properties resource it names), the characters it encloses read as that text, as a
// copy in a viewer gives it: the reference engine reads the glyphs alone. The text is laid
// over the enclosed characters one line at a time (LayoutDevice::replace_text), so a
// search of it finds the glyphs that show it (unless the device reads as the reference
// does: LayoutDevice::set_reference_reading). The glyphs keep their own reading beside it,
// and a sequence nested inside one with a text (in the same stream or in a Form it draws)
// keeps its text as a reading of its own (LayoutDevice::note_alternate_text), as do the
// /Alt and /E of every sequence: each is a reading that a viewer, a copy, a screen reader
// or the file gives. A sequence that its stream leaves open ends with the stream, the
// Forms drawn inside it enclosed, and is reported to the device when it carries a text
// (LayoutDevice::unclosed_sequence); an EMC without a sequence to close does nothing.
//
// Bounded for any input: forms nest at most MAX_FORM_DEPTH deep, a form that is already
// being drawn (one that draws itself, directly or through others) is not drawn again, the
// graphics-state stack keeps at most MAX_SAVED_STATES entries, and the content of a page
// and of the forms it draws is read up to MAX_CONTENT_BYTES decoded bytes in all. Each
// content stream is decoded once per page, however often it is drawn.
namespace sablepage::miner {

class PageInterpreter {
 public:
  static constexpr int MAX_FORM_DEPTH = 16;
  static constexpr std::size_t MAX_SAVED_STATES = 4096;
  // Marked-content sequences open at once in one stream; deeper ones carry no /ActualText.
  static constexpr std::size_t MAX_MARKED_DEPTH = 4096;
  static constexpr std::size_t MAX_CONTENT_BYTES = std::size_t{256} << 20;

  // Both must outlive the interpreter. One interpreter may process many pages in turn.
  PageInterpreter(ResourceManager& rsrcmgr, LayoutDevice& device);
  virtual ~PageInterpreter();

  PageInterpreter(const PageInterpreter&) = delete;
  PageInterpreter& operator=(const PageInterpreter&) = delete;

  // begin_page, the page's content, end_page.
  void process_page(const PageSetup& page);

  LayoutDevice& device() const { return device_; }

 protected:
  // The Do operator; `name` is the operand without its slash, absent when the operand
  // is not a name. Subclasses that track streams wrap the base call.
  virtual void do_Do(const std::optional<std::string>& name);

  // The entry of the /XObject resources in force (the form's own inside a form) for
  // `name`, not resolved; null when there is none.
  QPDFObjectHandle xobject_entry(const std::string& name) const;
  // The current transformation of the stream being interpreted.
  const Matrix& ctm() const;

 private:
  struct Frame;

  // `form`: the Form XObject's resource name, slash included; empty for the page's content.
  void render_contents(QPDFObjectHandle resources, const std::string& data, const Matrix& ctm, const QString& form);
  void execute(const std::string& data);
  void run(Op op, std::span<const Operand> args);
  void show(std::span<const Operand> seq);
  void set_font(const Operand& name, double size);
  void begin_marked(const Operand& tag, const Operand* properties);
  void end_marked(bool at_stream_end = false);
  const std::string& form_content(QPDFObjectHandle stream);

  ResourceManager& rsrcmgr_;
  LayoutDevice& device_;
  Frame* frame_ = nullptr;
  int depth_ = 0;                                // forms being drawn
  std::set<QPDFObjGen> active_forms_;            // ... and which
  std::map<QPDFObjGen, std::string> form_data_;  // decoded forms of the current page
  std::size_t content_budget_ = MAX_CONTENT_BYTES;  // decoded bytes the page may still read
  std::size_t open_texts_ = 0;                   // open sequences with /ActualText, in every stream being drawn
  std::shared_ptr<Font> unknown_font_;           // for Tf with a name missing from the resources
};

// The /Matrix that a Form XObject gives (geometry/matrix.h).
using sablepage::form_matrix;

// The decoded data of a content stream, at most `limit` bytes of it. Every filter that
// content can carry is undone, RunLength included (the image-only filters, DCT, JPX, JBIG2
// and CCITT fax, are not: no content is written in them, and a picture's decoder is no
// place for a stream of operators); the data is empty when a filter cannot be decoded
// (text/extraction/hidden_content.h names such streams), as much as could be decoded when
// the data is damaged.
std::string decode_content(QPDFObjectHandle stream, std::size_t limit);

}  // namespace sablepage::miner
