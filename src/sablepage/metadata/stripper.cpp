#include "sablepage/metadata/stripper.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/objects.h"
#include "sablepage/content/instructions.h"
#include "sablepage/images/codec.h"
#include "sablepage/images/jpeg_markers.h"

#include <QLoggingCategory>

#include <qpdf/Pipeline.hh>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sablepage {
namespace {

Q_LOGGING_CATEGORY(lcMetadata, "sablepage.metadata")

// An inline image with `jpeg` in place of its data: written in hexadecimal under
// [/AHx /DCT], as the other rewritten inline images are, its other entries as they were.
ContentInstruction with_jpeg(const ContentInstruction& image, const QByteArray& jpeg) {
  std::vector<QPDFObjectHandle> dictionary;
  for (std::size_t k = 0; k + 1 < image.operands.size(); k += 2) {
    QPDFObjectHandle key = image.operands[k];
    if (key.isName()) {
      const std::string name = key.getName();
      if (name == "/F" || name == "/Filter" || name == "/DP" || name == "/DecodeParms" || name == "/L" ||
          name == "/Length") {
        continue;
      }
    }
    dictionary.push_back(image.operands[k]);
    dictionary.push_back(image.operands[k + 1]);
  }
  dictionary.push_back(QPDFObjectHandle::newName("/F"));
  dictionary.push_back(QPDFObjectHandle::parse("[/AHx /DCT]"));
  return ContentInstruction::inline_image(std::move(dictionary), (jpeg.toHex() + ">\n").toStdString());
}

// Cleans the inline JPEGs of one content (a page's, or one stream's); true when one changed.
// Those that cannot be cleaned are named in `report` as `where`.
bool clean_inline_images(ContentInstructions& content, const QString& where, ImageMetadataReport& report) {
  bool changed = false;
  for (ContentInstruction& instruction : content) {
    if (!instruction.is_inline_image()) continue;
    std::optional<QByteArray> jpeg;
    try {
      jpeg = jpeg_of_inline_image(instruction);
    } catch (const std::exception& e) {
      qCDebug(lcMetadata).noquote() << "An inline JPEG cannot be read:" << e.what();
      report.unreadable.append(where);
      continue;
    }
    if (!jpeg) continue;
    const CleanedJpeg cleaned = clean_jpeg_segments(*jpeg);
    if (cleaned.outcome == CleanedJpeg::Outcome::Unreadable) {
      report.unreadable.append(where);
    } else if (cleaned.outcome == CleanedJpeg::Outcome::Cleaned) {
      instruction = with_jpeg(instruction, cleaned.jpeg);
      changed = true;
      ++report.rewritten;
    }
  }
  return changed;
}

// Finds in the data written to it a place where inline_image_keywords finds one, without
// keeping the data: a "BI" with no letter or digit on either side, the start and the end of
// the data counting as neither.
class KeywordScan : public Pipeline {
 public:
  KeywordScan() : Pipeline("inline image keywords", nullptr) {}

  void write(unsigned char const* bytes, size_t len) override {
    if (found_ || len == 0) return;
    const std::string_view data(reinterpret_cast<const char*>(bytes), len);
    // A keyword begun in the pieces before: a "BI" that ended them, or a "B" that ended
    // them before an "I" here.
    if (pending_) {
      pending_ = false;
      if (!is_word_byte(byte(data, 0))) {
        found_ = true;
        return;
      }
    }
    if (last_ == 'B' && !is_word_byte(before_last_) && data[0] == 'I') {
      if (len == 1) {
        pending_ = true;
        before_last_ = last_;
        last_ = 'I';
        return;
      }
      if (!is_word_byte(byte(data, 1))) {
        found_ = true;
        return;
      }
    }
    // Keywords that begin in this piece.
    for (std::size_t at = data.find("BI"); at != std::string_view::npos; at = data.find("BI", at + 1)) {
      if (is_word_byte(at == 0 ? last_ : byte(data, at - 1))) continue;
      if (at + 2 == len) {
        pending_ = true;
        break;
      }
      if (!is_word_byte(byte(data, at + 2))) {
        found_ = true;
        return;
      }
    }
    before_last_ = len >= 2 ? byte(data, len - 2) : last_;
    last_ = byte(data, len - 1);
  }
  void finish() override {}
  // Once the data has ended.
  bool found() const { return found_ || pending_; }

 private:
  static int byte(std::string_view data, std::size_t at) { return static_cast<unsigned char>(data[at]); }
  static bool is_word_byte(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

  int last_ = -1, before_last_ = -1;  // the last bytes written; -1: none
  bool pending_ = false;              // the data so far ends in a keyword
  bool found_ = false;
};

// Whether the content of a page or stream (what content_bytes reads) holds an
// inline_image_keywords offset, each stream read through the scan without keeping its data:
// content_bytes joins the streams so that no keyword runs from one into the next. Content
// under a filter that content cannot carry is read by content_bytes, which throws.
bool holds_inline_image_keyword(QPDFObjectHandle page_or_stream) {
  const std::vector<QPDFObjectHandle> streams = content_streams_of(page_or_stream);
  for (QPDFObjectHandle stream : streams) {
    if (!content_filters_decodable(stream)) return !inline_image_keywords(content_bytes(page_or_stream)).empty();
  }
  for (QPDFObjectHandle stream : streams) {
    KeywordScan scan;
    stream.pipeStreamData(&scan, 0, qpdf_dl_specialized);
    if (scan.found()) return true;
  }
  return false;
}

// Where a dictionary names content streams other than pages' /Contents: the glyph
// procedures of a Type 3 font and annotation appearances.
// Most dictionaries have neither: a key is looked up first, as getKey makes a null for a
// key that is not there.
void add_drawn_streams(QPDFObjectHandle dict, const std::function<void(QPDFObjectHandle)>& add) {
  if (dict.hasKey("/CharProcs")) {
    if (QPDFObjectHandle procs = dict.getKey("/CharProcs"); procs.isDictionary()) {
      for (auto [name, proc] : procs.ditems()) add(proc);
    }
  }
  if (!dict.hasKey("/AP")) return;
  if (QPDFObjectHandle appearances = dict.getKey("/AP"); appearances.isDictionary()) {
    for (auto [kind, appearance] : appearances.ditems()) {
      if (appearance.isDictionary() && !appearance.isStream()) {
        for (auto [state, stream] : appearance.ditems()) add(stream);
      } else {
        add(appearance);
      }
    }
  }
}

// The streams other than pages' /Contents whose data is content that may draw inline
// images: Form XObjects (annotation appearances too), tiling patterns, Type 3 glyphs. The
// Forms and patterns come first, in object order; `drawn` are those that dictionaries name
// (add_drawn_streams), in the order found.
std::vector<QPDFObjectHandle> content_streams(QPDF& pdf, const std::vector<QPDFObjectHandle>& drawn) {
  std::vector<QPDFObjectHandle> streams;
  std::set<QPDFObjGen> seen;
  auto add = [&](QPDFObjectHandle stream) {
    if (stream.isStream() && first_visit(seen, stream)) streams.push_back(stream);
  };
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dict = object.getDict();
    if ((dict.hasKey("/Subtype") && dict.getKey("/Subtype").isNameAndEquals("/Form")) ||
        (dict.hasKey("/PatternType") && dict.getKey("/PatternType").isInteger())) {
      add(object);
    }
  }
  for (const QPDFObjectHandle& stream : drawn) add(stream);
  return streams;
}

std::vector<QPDFObjectHandle> content_streams(QPDF& pdf) {
  std::vector<QPDFObjectHandle> drawn;
  for_each_dictionary(pdf, [&](QPDFObjectHandle dict) {
    add_drawn_streams(dict, [&](QPDFObjectHandle stream) { drawn.push_back(stream); });
  });
  return content_streams(pdf, drawn);
}

// strip_xmp, which lists in the same walk of every dictionary the streams that they name as
// content (add_drawn_streams), for content_streams.
std::vector<QPDFObjectHandle> strip_xmp_listing_drawn(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  if (root.hasKey("/Metadata")) root.removeKey("/Metadata");
  // Pages, images, forms and fonts carry XMP of their own: a page's author, an image's
  // caption and camera owner, each as readable as the catalog's.
  std::vector<QPDFObjectHandle> drawn;
  for_each_dictionary(pdf, [&](QPDFObjectHandle dict) {
    if (dict.hasKey("/Metadata")) dict.removeKey("/Metadata");
    add_drawn_streams(dict, [&](QPDFObjectHandle stream) { drawn.push_back(stream); });
  });
  return drawn;
}

// Whether `dict`'s last filter names the JPEG filter: the only streams whose data
// jpeg_of_stream may find a JPEG in, so that no other stream's data is read for it.
bool may_hold_jpeg(QPDFObjectHandle dict) {
  if (!dict.hasKey("/Filter")) return false;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray()) {
    const int n = filter.getArrayNItems();
    filter = n > 0 ? filter.getArrayItem(n - 1) : QPDFObjectHandle::newNull();
  }
  return filter.isNameAndEquals("/DCTDecode") || filter.isNameAndEquals("/DCT");
}

// The number (from 1) of the first page that draws each image XObject, directly or
// through its Form XObjects, for naming an image to a person.
std::map<QPDFObjGen, int> image_pages(QPDF& pdf) {
  std::map<QPDFObjGen, int> pages;
  int number = 0;
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    ++number;
    std::set<QPDFObjGen> seen;
    auto walk = [&](auto& self, QPDFObjectHandle resources, int depth) -> void {
      QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
      if (!xobjects.isDictionary()) return;
      for (auto [name, xobject] : xobjects.ditems()) {
        if (!xobject.isStream() || !first_visit(seen, xobject)) continue;
        QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
          pages.emplace(xobject.getObjGen(), number);
        } else if (subtype.isNameAndEquals("/Form") && depth < MAX_WALK_DEPTH) {
          self(self, xobject.getDict().getKey("/Resources"), depth + 1);
        }
      }
    };
    const std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources");
    if (resources) walk(walk, *resources, 0);
  }
  return pages;
}

}  // namespace

std::optional<QByteArray> jpeg_without_metadata(const QByteArray& jpeg) {
  CleanedJpeg cleaned = clean_jpeg_segments(jpeg);
  if (cleaned.outcome != CleanedJpeg::Outcome::Cleaned) return std::nullopt;
  return std::move(cleaned.jpeg);
}

PdfPtr copy_pdf(QPDF& pdf) { return open_pdf_memory(serialise_pdf(pdf)); }

void strip_standard(QPDF& pdf) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (trailer.hasKey("/Info") && !(info.isDictionary() && info.getKeys().empty())) trailer.removeKey("/Info");
}

void strip_xmp(QPDF& pdf) { strip_xmp_listing_drawn(pdf); }

namespace {

// strip_image_metadata, with the content streams other than pages' listed by `streams`
// (content_streams) once the images and pages are done.
ImageMetadataReport strip_image_metadata(QPDF& pdf, const std::function<std::vector<QPDFObjectHandle>()>& streams) {
  ImageMetadataReport report;
  std::optional<std::map<QPDFObjGen, int>> pages;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dict = object.getDict();
    auto where = [&] {
      if (!pages) pages = image_pages(pdf);
      const auto page = pages->find(object.getObjGen());
      return page != pages->end() ? QStringLiteral("an image on page %1").arg(page->second)
                                  : QStringLiteral("an image that no page draws directly");
    };
    try {
      if (!may_hold_jpeg(dict)) continue;
      const std::optional<QByteArray> jpeg = jpeg_of_stream(object);
      if (!jpeg) continue;
      const CleanedJpeg cleaned = clean_jpeg_segments(*jpeg);
      if (cleaned.outcome == CleanedJpeg::Outcome::Unchanged) continue;
      if (cleaned.outcome == CleanedJpeg::Outcome::Unreadable) {
        qCDebug(lcMetadata).noquote() << "JPEG stream" << object.getObjectID() << "keeps its segments:" << cleaned.reason;
        report.unreadable.append(where());
        continue;
      }
      // The filters before /DCTDecode are undone in the new data; the JPEG's own
      // parameters (/ColorTransform) stay with it.
      QPDFObjectHandle filter = dict.getKey("/Filter");
      QPDFObjectHandle parms = dict.getKey("/DecodeParms");
      QPDFObjectHandle dct_parms = QPDFObjectHandle::newNull();
      const int filters = filter.isArray() ? filter.getArrayNItems() : 1;
      if (parms.isArray()) {
        if (filters <= parms.getArrayNItems()) dct_parms = parms.getArrayItem(filters - 1);
      } else if (filters == 1) {
        dct_parms = parms;
      }
      if (!dct_parms.isDictionary()) dct_parms = QPDFObjectHandle::newNull();
      object.replaceStreamData(std::string(cleaned.jpeg.constData(), static_cast<size_t>(cleaned.jpeg.size())),
                               QPDFObjectHandle::newName("/DCTDecode"), dct_parms);
      ++report.rewritten;
    } catch (const std::exception& e) {
      qCDebug(lcMetadata).noquote() << "JPEG stream" << object.getObjectID() << "cannot be read:" << e.what();
      report.unreadable.append(where());
    }
  }

  // Inline images: a page's whole content is read as one, as its streams may split an
  // instruction between them; any other content stream is rewritten in place.
  int page_number = 0;
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    ++page_number;
    const QString where = QStringLiteral("an inline image on page %1").arg(page_number);
    try {
      if (!holds_inline_image_keyword(page)) continue;
      ContentInstructions content = parse_content(page);
      if (clean_inline_images(content, where, report)) replace_page_content(pdf, page, unparse_content(content));
    } catch (const std::exception& e) {
      // Content that cannot be decoded is named by the run's check of unread content.
      qCDebug(lcMetadata).noquote() << "The content of page" << page_number << "cannot be read:" << e.what();
    }
  }
  for (QPDFObjectHandle stream : streams()) {
    const QString where = QStringLiteral("an inline image in a form, pattern or glyph (object %1)").arg(stream.getObjectID());
    try {
      if (!holds_inline_image_keyword(stream)) continue;
      ContentInstructions content = parse_content(stream);
      if (clean_inline_images(content, where, report)) replace_stream_content(stream, unparse_content(content));
    } catch (const std::exception& e) {
      qCDebug(lcMetadata).noquote() << "The content of object" << stream.getObjectID() << "cannot be read:" << e.what();
    }
  }
  return report;
}

}  // namespace

ImageMetadataReport strip_image_metadata(QPDF& pdf) {
  return strip_image_metadata(pdf, [&pdf] { return content_streams(pdf); });
}

namespace {

Document stripped_copy(const Document& doc, bool standard, bool xmp, bool images) {
  PdfPtr copy = copy_pdf(doc.pikepdf_obj()->qpdf());
  if (standard) strip_standard(copy->qpdf());
  if (xmp) strip_xmp(copy->qpdf());
  if (images) sablepage::strip_image_metadata(copy->qpdf());
  return Document(std::move(copy), doc.source_path());
}

}  // namespace

Document MetadataStripper::strip_all(const Document& doc) { return stripped_copy(doc, true, true, true); }
Document MetadataStripper::strip_standard(const Document& doc) { return stripped_copy(doc, true, false, false); }
Document MetadataStripper::strip_xmp(const Document& doc) { return stripped_copy(doc, false, true, false); }

QPDF& MetadataStripper::strip_all_inplace(QPDF& pdf) {
  strip_all_reporting(pdf);
  return pdf;
}

ImageMetadataReport MetadataStripper::strip_all_reporting(QPDF& pdf) {
  sablepage::strip_standard(pdf);
  // One walk of every dictionary serves both: the images and pages that are cleaned in
  // between add no content stream that a dictionary names.
  const std::vector<QPDFObjectHandle> drawn = strip_xmp_listing_drawn(pdf);
  return strip_image_metadata(pdf, [&] { return content_streams(pdf, drawn); });
}

// --- Document member: stripping metadata ---

QStringList Document::strip_metadata() { return MetadataStripper::strip_all_reporting(qpdf()).unreadable; }

}  // namespace sablepage
