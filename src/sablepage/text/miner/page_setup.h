#pragma once

#include "sablepage/text/miner/font.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <vector>

// What the interpreter needs to know of a page before it draws it, read the way the
// reference engine reads it: attributes inherited from the page tree, the page's
// content streams, and the frame in which its layout is given.
namespace sablepage::miner {

struct PageSetup {
  QPDFObjectHandle page;       // the page dictionary
  QPDFObjectHandle resources;  // /Resources, inherited from the page tree; null when there is none
  // /MediaBox (inherited) with its corners in order, or US Letter (0 0 612 792) when it is missing or unreadable.
  std::array<double, 4> mediabox{0, 0, 612, 792};
  // /Rotate (inherited), an integer or a real with its fraction dropped, modulo 360, in
  // 0..359 (-270 gives 90); 0 when it is missing or not a number.
  int rotate = 0;
  // The page's own /Contents streams in order; entries that are not streams are left out.
  std::vector<QPDFObjectHandle> contents;

  static PageSetup read(QPDFObjectHandle page);

  // The transformation from user space into the layout frame: the MediaBox's lower-left
  // corner at the origin, the page turned by /Rotate (90, 180 and 270; any other value
  // leaves it unturned).
  Matrix initial_ctm() const;
};

}  // namespace sablepage::miner
