#include "sablepage/images/jpeg_markers.h"

#include <QLoggingCategory>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace sablepage {
namespace {

Q_LOGGING_CATEGORY(lcJpeg, "sablepage.images.jpeg")

constexpr unsigned char APP0 = 0xE0, APP14 = 0xEE, COM = 0xFE;

// The fixed fields of the two application segments a decoder reads: JFIF's version, units,
// densities and thumbnail size (14 bytes, the thumbnail set to none), and Adobe's version,
// flags and colour transform (12 bytes).
constexpr qsizetype JFIF_FIELDS = 14, ADOBE_FIELDS = 12;

// Markers without a length: TEM and the restart markers.
bool is_standalone(unsigned char marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Segments that hold the picture: frames (SOF0 to SOF15), Huffman and arithmetic-coding
// tables, quantisation tables, number of lines, restart interval, hierarchical progression
// and reference expansion, scans.
bool is_picture_segment(unsigned char marker) {
  return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDA && marker <= 0xDF);
}

bool is_padding(const unsigned char* d, qsizetype size) {
  for (qsizetype i = 0; i < size; ++i) {
    if (!std::strchr(" \t\r\n\f", d[i]) && d[i] != '\0') return false;
  }
  return true;
}

// The end of a scan's entropy-coded data that starts at `pos`: the first marker that is
// neither a stuffed zero nor a restart marker (its first fill byte).
qsizetype scan_end(const unsigned char* d, qsizetype n, qsizetype pos) {
  while (pos < n) {
    const void* ff = std::memchr(d + pos, 0xFF, static_cast<size_t>(n - pos));
    if (ff == nullptr) return n;
    pos = static_cast<const unsigned char*>(ff) - d;
    qsizetype at = pos;
    while (at < n && d[at] == 0xFF) ++at;
    if (at >= n) return n;
    if (d[at] == 0x00 || (d[at] >= 0xD0 && d[at] <= 0xD7)) {
      pos = at + 1;
    } else {
      return pos;
    }
  }
  return n;
}

struct Walked {
  bool ok = false;
  bool removed = false;
  QByteArray out;
  QString reason;
};

// The walk described in the header, without libjpeg.
Walked walk_segments(const QByteArray& jpeg) {
  Walked w;
  const auto* d = reinterpret_cast<const unsigned char*>(jpeg.constData());
  const qsizetype n = jpeg.size();
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) {
    w.reason = QStringLiteral("no start-of-image marker");
    return w;
  }
  w.out.reserve(n);
  w.out.append(jpeg.constData(), 2);
  bool scanned = false;
  qsizetype pos = 2;
  while (pos < n) {
    // Bytes that begin no marker are passed over, as a decoder passes over them.
    if (d[pos] != 0xFF) {
      w.removed = true;
      ++pos;
      continue;
    }
    qsizetype at = pos;
    while (at < n && d[at] == 0xFF) ++at;
    if (at >= n) break;
    const unsigned char marker = d[at];
    if (marker == 0x00) {  // a stuffed zero outside a scan is no marker
      w.removed = true;
      pos = at + 1;
      continue;
    }
    if (marker == 0xD9) {
      w.out.append(jpeg.constData() + pos, at + 1 - pos);
      if (!is_padding(d + at + 1, n - (at + 1))) w.removed = true;
      w.ok = scanned;
      if (!scanned) w.reason = QStringLiteral("no scan before the end marker");
      return w;
    }
    if (marker == 0xD8) {
      w.reason = QStringLiteral("a second start-of-image marker");
      return w;
    }
    if (is_standalone(marker)) {
      w.out.append(jpeg.constData() + pos, at + 1 - pos);
      pos = at + 1;
      continue;
    }
    if (at + 2 >= n) {
      w.reason = QStringLiteral("data ends inside a segment");
      return w;
    }
    const qsizetype length = (qsizetype(d[at + 1]) << 8) | d[at + 2];
    const qsizetype end = at + 1 + length;
    if (length < 2 || end > n) {
      w.reason = QStringLiteral("a segment runs past the end of the data");
      return w;
    }
    const qsizetype payload = at + 3;
    const qsizetype payload_size = length - 2;
    auto starts_with = [&](const char* tag, qsizetype tag_size) {
      return payload_size >= tag_size && std::memcmp(d + payload, tag, static_cast<size_t>(tag_size)) == 0;
    };
    if (is_picture_segment(marker)) {
      w.out.append(jpeg.constData() + pos, end - pos);
    } else if (marker == APP0 && starts_with("JFIF\0", 5) && payload_size >= JFIF_FIELDS) {
      QByteArray fields(jpeg.constData() + payload, JFIF_FIELDS);
      fields[12] = 0;  // no thumbnail: it shows the picture as it was before any redaction
      fields[13] = 0;
      if (payload_size != JFIF_FIELDS || d[payload + 12] != 0 || d[payload + 13] != 0) w.removed = true;
      w.out.append(jpeg.constData() + pos, at + 1 - pos);
      w.out.append(char(0)).append(char(JFIF_FIELDS + 2)).append(fields);
    } else if (marker == APP14 && starts_with("Adobe", 5) && payload_size >= ADOBE_FIELDS) {
      if (payload_size != ADOBE_FIELDS) w.removed = true;
      w.out.append(jpeg.constData() + pos, at + 1 - pos);
      w.out.append(char(0)).append(char(ADOBE_FIELDS + 2)).append(jpeg.constData() + payload, ADOBE_FIELDS);
    } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == COM) {
      w.removed = true;
    } else {
      // JPEG extensions and reserved markers: libjpeg refuses them, so no reader of the
      // file is known to draw what follows.
      w.reason = QStringLiteral("marker 0x%1 that decoders refuse").arg(marker, 2, 16, QLatin1Char('0'));
      return w;
    }
    pos = end;
    if (marker == 0xDA) {
      scanned = true;
      const qsizetype data_end = scan_end(d, n, pos);
      w.out.append(jpeg.constData() + pos, data_end - pos);
      pos = data_end;
    }
  }
  // Data that ends without an end marker: a decoder draws what the scans hold.
  w.ok = scanned;
  if (!scanned) w.reason = QStringLiteral("the data ends before any scan");
  return w;
}

// ---- libjpeg ----

struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void trap_exit(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  std::longjmp(trap->jump, 1);
}

void no_output(j_common_ptr) {}

void set_trap(ErrorTrap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = trap_exit;
  trap.manager.output_message = no_output;
  trap.message[0] = '\0';
}

bool is_kept_marker(const jpeg_saved_marker_ptr m) {
  if (m->marker == APP0) return m->data_length >= 5 && std::memcmp(m->data, "JFIF\0", 5) == 0;
  if (m->marker == APP14) return m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0;
  return false;
}

// What libjpeg makes of `jpeg`'s header: 1 when it reads it and finds no application
// segment or comment but the JFIF and Adobe ones, 0 when it finds another, -1 when it
// cannot read the header (`message` then says why).
int libjpeg_header_check(const QByteArray& jpeg, char* message) {
  jpeg_decompress_struct cinfo;
  ErrorTrap trap;
  set_trap(trap);
  cinfo.err = &trap.manager;
  if (setjmp(trap.jump)) {
    std::strncpy(message, trap.message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  int clean = 1;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (!is_kept_marker(m)) clean = 0;
  }
  jpeg_destroy_decompress(&cinfo);
  return clean;
}

// `jpeg`'s coefficients written anew by libjpeg, with no segment copied but what its writer
// puts in itself (JFIF or Adobe); false when libjpeg cannot read it (`message` says why).
bool libjpeg_transcode(const QByteArray& jpeg, QByteArray& out, char* message) {
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  ErrorTrap trap;  // one for both, as the reader's and the writer's failures end alike
  set_trap(trap);
  src.err = &trap.manager;
  dst.err = &trap.manager;
  struct {
    unsigned char* data = nullptr;
    unsigned long size = 0;
  } buffer;
  volatile bool dst_made = false;
  if (setjmp(trap.jump)) {
    std::strncpy(message, trap.message, JMSG_LENGTH_MAX);
    if (dst_made) jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    std::free(buffer.data);
    return false;
  }
  jpeg_create_decompress(&src);
  jpeg_mem_src(&src, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&src, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
  jpeg_create_compress(&dst);
  dst_made = true;
  jpeg_copy_critical_parameters(&src, &dst);
  if (src.progressive_mode) jpeg_simple_progression(&dst);
  jpeg_mem_dest(&dst, &buffer.data, &buffer.size);
  jpeg_write_coefficients(&dst, coefficients);
  jpeg_finish_compress(&dst);
  jpeg_destroy_compress(&dst);
  dst_made = false;
  jpeg_finish_decompress(&src);
  jpeg_destroy_decompress(&src);
  out = QByteArray(reinterpret_cast<const char*>(buffer.data), static_cast<qsizetype>(buffer.size));
  std::free(buffer.data);
  return true;
}

}  // namespace

CleanedJpeg clean_jpeg_segments(const QByteArray& jpeg) {
  char message[JMSG_LENGTH_MAX] = {};
  const Walked walked = walk_segments(jpeg);
  if (walked.ok) {
    // libjpeg reads the header of what is kept: it must find what the walk left there. A
    // header it cannot read at all is no header it takes a segment from either.
    if (libjpeg_header_check(walked.out, message) != 0) {
      if (!walked.removed) return {CleanedJpeg::Outcome::Unchanged, jpeg, {}};
      return {CleanedJpeg::Outcome::Cleaned, walked.out, {}};
    }
    qCDebug(lcJpeg) << "libjpeg finds segments in a JPEG that the segment walk kept; writing it anew";
  } else {
    qCDebug(lcJpeg).noquote() << "JPEG segments cannot be walked:" << walked.reason;
  }
  QByteArray written;
  if (!libjpeg_transcode(jpeg, written, message)) {
    qCDebug(lcJpeg) << "libjpeg cannot read the JPEG either:" << message;
    return {CleanedJpeg::Outcome::Unreadable, {}, walked.ok ? QString::fromUtf8(message) : walked.reason};
  }
  if (libjpeg_header_check(written, message) != 1) {
    return {CleanedJpeg::Outcome::Unreadable, {}, QStringLiteral("its picture cannot be written without its segments")};
  }
  return {CleanedJpeg::Outcome::Cleaned, written, {}};
}

}  // namespace sablepage
