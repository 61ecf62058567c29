#include "sablepage/text/ocr/appearance.h"

#include "sablepage/_core/objects.h"
#include "sablepage/text/extraction/extraction.h"
#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/font.h"
#include "sablepage/text/miner/interpreter.h"
#include "sablepage/text/miner/page_setup.h"
#include "sablepage/text/ocr/image_ocr.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace sablepage {

std::vector<QPDFObjectHandle> appearance_streams(QPDFObjectHandle annot, bool* truncated) {
  std::vector<QPDFObjectHandle> out;
  bool more = false;
  std::set<QPDFObjGen> listed;
  auto add = [&](QPDFObjectHandle stream) {
    if (!stream.isStream() || !first_visit(listed, stream)) return;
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
    // A button's icons: a viewer that makes its appearance afresh draws them.
    QPDFObjectHandle captions = annot.isDictionary() ? annot.getKey("/MK") : QPDFObjectHandle::newNull();
    if (captions.isDictionary()) {
      for (const char* icon : {"/I", "/RI", "/IX"}) add(captions.getKey(icon));
    }
  } catch (const std::exception&) {
    // What was listed before the damage is read.
  }
  if (truncated != nullptr) *truncated = more;
  return out;
}

AppearanceReader::AppearanceReader() : rsrcmgr_(std::make_unique<miner::ResourceManager>()) {}

AppearanceReader::~AppearanceReader() = default;

AppearanceReading AppearanceReader::read(QPDFObjectHandle annot, const QString& ocr_language) {
  AppearanceReading out;
  for (const QPDFObjectHandle& stream : appearance_streams(annot, &out.truncated)) {
    const AppearanceReading one = read_stream(stream, ocr_language);
    if (!one.text.isEmpty()) out.text += (out.text.isEmpty() ? QString() : QStringLiteral("\n")) + one.text;
    out.unread_images += one.unread_images;
    out.unreadable += one.unreadable;
  }
  return out;
}

namespace {

// The words recognised in the images an appearance draws, and how many of them were not
// read: those that cannot be decoded or whose recognition failed. Images too small to hold
// a word are passed over, as on pages.
std::pair<QString, int> recognise_images(QPDFObjectHandle stream, QPDFObjectHandle resources, int drawn,
                                         const QString& ocr_language, int& recognitions_left) {
  // The stream stands as the content of a page of its own, outside the document.
  QPDFObjectHandle as_page = QPDFObjectHandle::newDictionary();
  if (resources.isDictionary()) as_page.replaceKey("/Resources", resources);
  as_page.replaceKey("/Contents", stream);
  const PagePlacements placements = collect_page_placements(as_page);
  QStringList texts;
  int unread = static_cast<int>(placements.undecodable.size());
  for (const PlacedImage& placed : placements.images) {
    if (placed.image.width() < MIN_IMAGE_DIMENSION || placed.image.height() < MIN_IMAGE_DIMENSION) continue;
    if (recognitions_left <= 0) {
      ++unread;
      continue;
    }
    --recognitions_left;
    const std::optional<TextBox> words = ocr_image_cached(placed.image, ocr_language);
    if (!words) {
      ++unread;
    } else if (const QString text = words->text().trimmed(); !text.isEmpty()) {
      texts << text;
    }
  }
  // Drawings the interpreter met that the image walk did not reach are not read either.
  const int reached = static_cast<int>(placements.images.size() + placements.undecodable.size());
  unread += std::max(0, drawn - reached);
  return {texts.join(QLatin1Char('\n')), unread};
}

}  // namespace

AppearanceReading AppearanceReader::read_stream(QPDFObjectHandle stream, const QString& ocr_language) {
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
      if (box->x1 > box->x0 && box->y1 > box->y0) setup.mediabox = {box->x0, box->y0, box->x1, box->y1};
    }
    setup.contents.push_back(stream);
    miner::LayoutDevice device;
    miner::PageInterpreter interpreter(*rsrcmgr_, device);
    interpreter.process_page(setup);
    reading.text = textbox_from_layout(device.page()).text().trimmed();
    if (const int drawn = static_cast<int>(device.page().images().size()); drawn > 0) {
      const auto [recognised, unread] = recognise_images(stream, setup.resources, drawn, ocr_language, recognitions_left_);
      if (!recognised.isEmpty()) reading.text += (reading.text.isEmpty() ? QString() : QStringLiteral("\n")) + recognised;
      reading.unread_images = unread;
    }
  } catch (const std::exception&) {
    reading = AppearanceReading{};
    reading.unreadable = 1;
  }
  if (id.getObj() != 0) cache_.emplace(id, reading);
  return reading;
}

}  // namespace sablepage
