#pragma once

#include <QString>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <vector>
#include "sablepage/_core/ocr_language.h"

// What the appearance streams of an annotation draw: viewers show and print them whatever
// the annotation's own strings say, so a value can live in an appearance alone (a stamp, a
// field whose appearance was made for another value, a check box's "on" picture).
namespace sablepage {

namespace miner {
class ResourceManager;
}

// One annotation's appearances read together.
struct AppearanceReading {
  // The text the streams show, each stream's lines joined by line feeds, then the text
  // recognised in the raster images they draw.
  QString text;
  int unread_images = 0;   // drawn images that could not be decoded or recognised
  int unreadable = 0;      // streams whose content could not be interpreted
  bool truncated = false;  // more streams than are read

  friend bool operator==(const AppearanceReading&, const AppearanceReading&) = default;
};

// The appearance streams of an annotation dictionary: the normal, rollover and down
// appearances of /AP, each a stream or a dictionary of states (every state is read, not
// only the one /AS selects: the file stores them all and a viewer shows any of them on a
// click), then a button's icons (/MK /I, /RI, /IX), which a viewer draws when it makes the
// appearance afresh. Each stream once. At most MAX_STREAMS; `truncated` says when there were more.
std::vector<QPDFObjectHandle> appearance_streams(QPDFObjectHandle annot, bool* truncated = nullptr);

// Reads appearance streams with one font cache, and keeps each stream's reading by its
// object, so that the many reads of one page's annotations interpret each stream once.
// Not thread-safe: its owner serialises the calls (the backend holds its document's lock).
class AppearanceReader {
 public:
  static constexpr int MAX_STREAMS = 32;
  // Images recognised by one reader at most (a reader serves one page): a file of thousands
  // of stamps must not hold the run for hours. Images past it count as unread.
  static constexpr int MAX_RECOGNISED_IMAGES = 32;

  AppearanceReader();
  ~AppearanceReader();
  AppearanceReader(const AppearanceReader&) = delete;
  AppearanceReader& operator=(const AppearanceReader&) = delete;

  // Everything the annotation's appearances draw: their text, and the words recognised in
  // their images (a scan in a stamp) as placed images are recognised, in `ocr_language`. Never
  // throws: a stream that cannot be read counts in `unreadable`, an image in `unread_images`.
  AppearanceReading read(QPDFObjectHandle annot, const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE));

 private:
  AppearanceReading read_stream(QPDFObjectHandle stream, const QString& ocr_language);

  std::unique_ptr<miner::ResourceManager> rsrcmgr_;
  std::map<QPDFObjGen, AppearanceReading> cache_;
  int recognitions_left_ = MAX_RECOGNISED_IMAGES;
};

}  // namespace sablepage
