#pragma once

#include <QStringList>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>

// Content that a viewer draws but the text interpreter does not read, found by looking
// through a page's resources:
//
// - content streams (the page's own, a Form XObject's, a pattern's, a soft mask's, a
//   Type 3 glyph procedure's) whose filters cannot be decoded: the interpreter reads them
//   as empty, while a viewer that knows the filter shows them;
// - text shown inside a tiling pattern's cell, inside the transparency group of a soft
//   mask (/SMask of an ExtGState), or inside a Type 3 glyph procedure, and in the Form
//   XObjects those draw: a viewer paints it, the interpreter draws none of those streams.
//
// The look is by resources, not by what the content actually invokes, so a pattern or
// font listed but never used is named too: the caller only warns, it redacts nothing on
// the strength of it. Walks are bounded (MAX_WALK_DEPTH, each indirect object once per
// page) and streams are read up to a few megabytes each.
namespace sablepage {

// What the walk learnt of the patterns, masks, glyph procedures and the Forms they draw,
// kept between the pages of one document so that resources the pages share (a Type 3
// font of thousands of glyphs on every page) are read once. Valid while those streams are
// not edited, which redaction never does; one per document, used under its lock.
class HiddenContentCache {
 public:
  HiddenContentCache();
  ~HiddenContentCache();
  HiddenContentCache(const HiddenContentCache&) = delete;
  HiddenContentCache& operator=(const HiddenContentCache&) = delete;

  struct Entry;

 private:
  friend class HiddenContentWalk;
  std::map<QPDFObjGen, Entry>& entries();
  std::unique_ptr<std::map<QPDFObjGen, Entry>> entries_;
};

// One phrase per kind and place ("text in the tiling pattern /P0", "content stream 12 0
// under the filter /JBIG2Decode"), each once, in the order found; empty when everything
// drawn is read. `page` is a page dictionary; failures to read an object propagate.
QStringList hidden_page_content(QPDFObjectHandle page, HiddenContentCache& cache);
QStringList hidden_page_content(QPDFObjectHandle page);

}  // namespace sablepage
