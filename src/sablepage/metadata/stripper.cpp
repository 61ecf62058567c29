#include "sablepage/metadata/stripper.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/objects.h"
#include "sablepage/images/codec.h"

#include <QLoggingCategory>

#include <cstring>
#include <stdexcept>
#include <string>

namespace sablepage {
namespace {

Q_LOGGING_CATEGORY(lcMetadata, "sablepage.metadata")

// Segments that describe a picture rather than draw it: APP1 (EXIF, with a thumbnail of
// the picture as it was taken, and XMP), APP13 (IPTC, Photoshop) and COM.
bool is_metadata_marker(unsigned char marker) { return marker == 0xE1 || marker == 0xED || marker == 0xFE; }

// Markers that stand alone, without a length: TEM and the restart markers.
bool is_standalone_marker(unsigned char marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Zero bytes and white space that some writers leave after the image's end.
bool is_padding(const char* data, qsizetype size) {
  for (qsizetype i = 0; i < size; ++i) {
    if (!std::strchr(" \t\r\n\f", data[i]) && data[i] != '\0') return false;
  }
  return true;
}

// The end of the entropy-coded data of a scan that starts at `pos`: the first marker that
// is neither a stuffed zero nor a restart marker.
qsizetype scan_end(const unsigned char* d, qsizetype n, qsizetype pos) {
  while (pos < n) {
    const void* ff = std::memchr(d + pos, 0xFF, static_cast<size_t>(n - pos));
    if (ff == nullptr) return n;
    pos = static_cast<const unsigned char*>(ff) - d;
    if (pos + 1 >= n) return n;
    const unsigned char next = d[pos + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      pos += 2;
    } else if (next == 0xFF) {
      pos += 1;  // a fill byte before the marker
    } else {
      return pos;
    }
  }
  return n;
}

enum class JpegSegments { Kept, Removed, Unreadable };

// Copies `jpeg` into `out` without its metadata segments; Unreadable when the segments
// cannot be followed (`out` is then incomplete).
JpegSegments copy_without_metadata(const QByteArray& jpeg, QByteArray& out) {
  const auto* d = reinterpret_cast<const unsigned char*>(jpeg.constData());
  const qsizetype n = jpeg.size();
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return JpegSegments::Unreadable;
  out.reserve(n);
  out.append(jpeg.constData(), 2);
  bool removed = false;
  qsizetype pos = 2;
  while (pos < n) {
    if (d[pos] != 0xFF) return JpegSegments::Unreadable;
    qsizetype at = pos;
    while (at < n && d[at] == 0xFF) ++at;  // fill bytes
    if (at >= n) return JpegSegments::Unreadable;
    const unsigned char marker = d[at];
    if (marker == 0xD9) {  // end of image: what follows is no part of the picture
      out.append(jpeg.constData() + pos, at + 1 - pos);
      const qsizetype rest = n - (at + 1);
      if (rest > 0 && !is_padding(jpeg.constData() + at + 1, rest)) removed = true;
      break;
    }
    if (is_standalone_marker(marker)) {
      out.append(jpeg.constData() + pos, at + 1 - pos);
      pos = at + 1;
      continue;
    }
    if (at + 2 >= n) return JpegSegments::Unreadable;
    const qsizetype length = (qsizetype(d[at + 1]) << 8) | d[at + 2];
    const qsizetype end = at + 1 + length;
    if (length < 2 || end > n) return JpegSegments::Unreadable;
    if (is_metadata_marker(marker)) {
      removed = true;
    } else {
      out.append(jpeg.constData() + pos, end - pos);
    }
    pos = end;
    if (marker == 0xDA) {  // start of scan: its data runs to the next marker
      const qsizetype data_end = scan_end(d, n, pos);
      out.append(jpeg.constData() + pos, data_end - pos);
      pos = data_end;
    }
  }
  return removed ? JpegSegments::Removed : JpegSegments::Kept;
}

}  // namespace

std::optional<QByteArray> jpeg_without_metadata(const QByteArray& jpeg) {
  QByteArray out;
  if (copy_without_metadata(jpeg, out) != JpegSegments::Removed) return std::nullopt;
  return out;
}

PdfPtr copy_pdf(QPDF& pdf) { return open_pdf_memory(serialise_pdf(pdf)); }

void strip_standard(QPDF& pdf) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (trailer.hasKey("/Info") && !(info.isDictionary() && info.getKeys().empty())) trailer.removeKey("/Info");
}

void strip_xmp(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  if (root.hasKey("/Metadata")) root.removeKey("/Metadata");
  // Pages, images, forms and fonts carry XMP of their own: a page's author, an image's
  // caption and camera owner, each as readable as the catalog's.
  for_each_dictionary(pdf, [](QPDFObjectHandle dict) {
    if (dict.hasKey("/Metadata")) dict.removeKey("/Metadata");
  });
}

int strip_image_metadata(QPDF& pdf) {
  int rewritten = 0;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dict = object.getDict();
    try {
      const std::optional<QByteArray> jpeg = jpeg_of_stream(object);
      if (!jpeg) continue;
      QByteArray stripped;
      const JpegSegments segments = copy_without_metadata(*jpeg, stripped);
      if (segments == JpegSegments::Kept) continue;
      if (segments == JpegSegments::Unreadable) throw std::runtime_error("its segments cannot be followed");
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
      object.replaceStreamData(std::string(stripped.constData(), static_cast<size_t>(stripped.size())),
                               QPDFObjectHandle::newName("/DCTDecode"), dct_parms);
      ++rewritten;
    } catch (const std::exception& e) {
      qCWarning(lcMetadata).noquote() << QStringLiteral("JPEG stream %1 %2 keeps its metadata: %3")
                                             .arg(object.getObjectID())
                                             .arg(object.getGeneration())
                                             .arg(QString::fromUtf8(e.what()));
    }
  }
  return rewritten;
}

namespace {

Document stripped_copy(const Document& doc, bool standard, bool xmp, bool images) {
  PdfPtr copy = copy_pdf(doc.pikepdf_obj()->qpdf());
  if (standard) strip_standard(copy->qpdf());
  if (xmp) strip_xmp(copy->qpdf());
  if (images) strip_image_metadata(copy->qpdf());
  return Document(std::move(copy), doc.source_path());
}

}  // namespace

Document MetadataStripper::strip_all(const Document& doc) { return stripped_copy(doc, true, true, true); }
Document MetadataStripper::strip_standard(const Document& doc) { return stripped_copy(doc, true, false, false); }
Document MetadataStripper::strip_xmp(const Document& doc) { return stripped_copy(doc, false, true, false); }

QPDF& MetadataStripper::strip_all_inplace(QPDF& pdf) {
  sablepage::strip_standard(pdf);
  sablepage::strip_xmp(pdf);
  strip_image_metadata(pdf);
  return pdf;
}

// --- Document member: stripping metadata ---

void Document::strip_metadata() { MetadataStripper::strip_all_inplace(qpdf()); }

}  // namespace sablepage
