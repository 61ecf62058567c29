/*
 * Reads the text and the number of images that an annotation's appearance streams draw.
 * appearance_streams lists the streams under /AP, read merges what read_stream reports for each,
 * and read_stream runs the page interpreter over one stream as if it were a page. The resource
 * manager and the cache belong to the reader, so an appearance shared by several annotations is
 * interpreted once per reader. A stream that throws is counted as unreadable and the others are
 * still read.
 */
#include "sablepage/forms/appearance.h"

#include "sablepage/_core/objects.h"
#include "sablepage/text/extraction.h"
#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/font.h"
#include "sablepage/text/miner/interpreter.h"
#include "sablepage/text/miner/page_setup.h"

#include <exception>

namespace sablepage {

std::vector<QPDFObjectHandle> appearance_streams(QPDFObjectHandle annot, bool* truncated) {
  std::vector<QPDFObjectHandle> out;
  bool more = false;
  auto add = [&](QPDFObjectHandle stream) {
    if (!stream.isStream()) return;
    // Tested before the push, so exactly MAX_STREAMS streams leave truncated false and only one
    // more sets it. A stream named under two keys is listed, and counted, twice.
    if (static_cast<int>(out.size()) >= AppearanceReader::MAX_STREAMS) {
      more = true;
      return;
    }
    out.push_back(stream);
  };
  try {
    QPDFObjectHandle ap = annot.isDictionary() ? annot.getKey("/AP") : QPDFObjectHandle::newNull();
    if (ap.isDictionary()) {
      for (const char* kind : {"/N", "/R", "/D"}) {
        QPDFObjectHandle entry = ap.getKey(kind);
        if (entry.isStream()) {
          add(entry);
        } else if (entry.isDictionary()) {
          for (const auto& [state, stream] : entry.ditems()) add(stream);
        }
      }
    }
  } catch (const std::exception&) {
    // What was listed before the damage is read.
  }
  if (truncated != nullptr) *truncated = more;
  return out;
}

AppearanceReader::AppearanceReader() : rsrcmgr_(std::make_unique<miner::ResourceManager>()) {}

AppearanceReader::~AppearanceReader() = default;

AppearanceReading AppearanceReader::read(QPDFObjectHandle annot) {
  AppearanceReading out;
  for (const QPDFObjectHandle& stream : appearance_streams(annot, &out.truncated)) {
    const AppearanceReading one = read_stream(stream);
    // The line break goes only between texts that are not empty: "A", "" and "B" give "A\nB".
    if (!one.text.isEmpty()) out.text += (out.text.isEmpty() ? QString() : QStringLiteral("\n")) + one.text;
    out.images += one.images;
    out.unreadable += one.unreadable;
  }
  return out;
}

AppearanceReading AppearanceReader::read_stream(QPDFObjectHandle stream) {
  const QPDFObjGen id = stream.getObjGen();
  if (const auto it = cache_.find(id); it != cache_.end()) return it->second;
  AppearanceReading reading;
  try {
    // The stream is drawn as the content of a page its box covers; its /Matrix only moves
    // the text, which is read all the same.
    QPDFObjectHandle dict = stream.getDict();
    miner::PageSetup setup;
    setup.page = dict;
    QPDFObjectHandle resources = dict.getKey("/Resources");
    if (resources.isDictionary()) setup.resources = resources;
    if (const std::optional<Box4> box = read_box(dict.getKey("/BBox"))) {
      // A box without positive width and height leaves the setup's default mediabox in place.
      if (box->x1 > box->x0 && box->y1 > box->y0) setup.mediabox = {box->x0, box->y0, box->x1, box->y1};
    }
    setup.contents.push_back(stream);
    miner::LayoutDevice device;
    miner::PageInterpreter interpreter(*rsrcmgr_, device);
    interpreter.process_page(setup);
    reading.text = textbox_from_layout(device.page()).text().trimmed();
    reading.images = static_cast<int>(device.page().images().size());
  } catch (const std::exception&) {
    // Assigning a fresh reading drops whatever was filled in before the throw.
    reading = AppearanceReading{.unreadable = 1};
  }
  // Direct objects all carry object number 0 and would share one entry. Failed readings are cached
  // too, so a damaged stream is not tried again.
  if (id.getObj() != 0) cache_.emplace(id, reading);
  return reading;
}

}  // namespace sablepage
