/*
 * Turns PDF images into pixels and pixels back into JPEG streams. Decoding reads the filter chain,
 * undoes the general-purpose filters through qpdf and hands a last image filter to its codec. Both
 * ways end in one intermediate form, the Raster, which is converted to grey or RGB through /Decode
 * and the colour space, or to black and white for a stencil, and then composited over white
 * through its mask. Replacing an image queues its encoding on shared threads and gives the stream
 * a provider that waits for the bytes once they are read.
 */
#include "sablepage/images/codec.h"
#include "sablepage/images/decoded_ahead.h"

#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <jbig2.h>
#include <openjpeg.h>
#include <tiffio.h>

namespace sablepage {

namespace {

Q_LOGGING_CATEGORY(lcRedactor, "sablepage.redaction.redactor")

[[noreturn]] void fail(const std::string& message) { throw ImageDecodeError(message); }

std::string to_std(const std::shared_ptr<Buffer>& buffer) {
  return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// An absent key, a real number such as 8.0 or any other type gives the fallback. Callers still
// have to check the range of what they get.
int int_key(QPDFObjectHandle dict, const char* key, int fallback) {
  QPDFObjectHandle value = dict.getKey(key);
  return value.isInteger() ? value.getIntValueAsInt() : fallback;
}

bool bool_key(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle value = dict.getKey(key);
  return value.isBool() && value.getBoolValue();
}

// ---- filters ----------------------------------------------------------------------------

enum class Filter { Flate, LZW, ASCII85, ASCIIHex, RunLength, DCT, JPX, CCITT, JBIG2 };

struct FilterName {
  const char* name;
  const char* abbreviation;  // inline images; null when there is none
  Filter filter;
};
// Both spellings lead to the same filter, so stream dictionaries and inline images share one
// lookup.
constexpr FilterName FILTERS[] = {
    {"/FlateDecode", "/Fl", Filter::Flate},          {"/LZWDecode", "/LZW", Filter::LZW},
    {"/ASCII85Decode", "/A85", Filter::ASCII85},     {"/ASCIIHexDecode", "/AHx", Filter::ASCIIHex},
    {"/RunLengthDecode", "/RL", Filter::RunLength},  {"/DCTDecode", "/DCT", Filter::DCT},
    {"/JPXDecode", nullptr, Filter::JPX},            {"/CCITTFaxDecode", "/CCF", Filter::CCITT},
    {"/JBIG2Decode", nullptr, Filter::JBIG2},
};

// Relies on the order of the enum: the filters up to RunLength yield plain bytes, those behind it
// yield image samples. A new general-purpose filter has to stand in front of DCT there, or it
// would be taken for an image codec.
bool is_general_purpose(Filter filter) { return filter <= Filter::RunLength; }

// One link of the filter chain, kept in the order of /Filter, which is the order in which decoding
// applies them. After read_filters, parms is either a dictionary or null.
struct FilterStep {
  Filter filter;
  const char* name;  // the full name
  QPDFObjectHandle parms;
};

std::vector<FilterStep> read_filters(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  std::vector<QPDFObjectHandle> names;
  // /Filter may be one name or an array of names. Without it the chain stays empty and the data is
  // taken as it is.
  if (filter.isArray()) {
    names = filter.getArrayAsVector();
  } else if (!filter.isNull()) {
    names.push_back(filter);
  }
  std::vector<FilterStep> steps;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].isName()) fail("filter is not a name");
    const std::string name = names[i].getName();
    const FilterName* known = std::find_if(std::begin(FILTERS), std::end(FILTERS), [&](const FilterName& f) {
      return name == f.name || (f.abbreviation && name == f.abbreviation);
    });
    if (known == std::end(FILTERS)) fail("unsupported filter " + name);
    QPDFObjectHandle step_parms = QPDFObjectHandle::newNull();
    // Parameters pair with filters by position. A lone dictionary counts only when there is a
    // single filter, since with several it would not say which one it belongs to. An array shorter
    // than the chain leaves the later filters without parameters.
    if (parms.isArray()) {
      if (static_cast<int>(i) < parms.getArrayNItems()) step_parms = parms.getArrayItem(static_cast<int>(i));
    } else if (names.size() == 1) {
      step_parms = parms;
    }
    steps.push_back({known->filter, known->name, step_parms.isDictionary() ? step_parms : QPDFObjectHandle::newNull()});
  }
  return steps;
}

// The decode parameters of a general-purpose filter as a new direct dictionary: the
// scratch document that decodes may not hold objects of another document.
QPDFObjectHandle detached_parms(QPDFObjectHandle parms) {
  if (!parms.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle out = QPDFObjectHandle::newDictionary();
  for (const char* key : {"/Predictor", "/Colors", "/BitsPerComponent", "/Columns", "/EarlyChange"}) {
    QPDFObjectHandle value = parms.getKey(key);
    // Each integer is rebuilt as a new direct object, so even one stored indirectly in the source
    // document carries no reference into the scratch document. Values of other types are left out.
    if (value.isInteger()) out.replaceKey(key, QPDFObjectHandle::newInteger(value.getIntValue()));
  }
  return out;
}

// Runs `raw` through general-purpose filters with qpdf. At most `limit` bytes are kept:
// with `truncate` the rest is dropped (image rows never need more), otherwise data beyond
// the limit fails the decoding. Data that ends early, or a damaged tail, yields what was
// decoded up to there.
std::string run_filters(const std::string& raw, const std::vector<FilterStep>& steps, std::size_t limit, bool truncate) {
  // Without filters the bytes are cut or refused by the same limit, but empty data is returned as
  // it is, where the filtered path below fails.
  if (steps.empty()) {
    if (raw.size() > limit && !truncate) fail("image data exceeds the decoding limit");
    return raw.substr(0, limit);
  }
  // qpdf decodes by reading a stream, so an empty document in memory serves to own one: the raw
  // bytes and their filter chain are attached to it and then piped out.
  QPDF scratch;
  scratch.setSuppressWarnings(true);
  scratch.emptyPDF();
  QPDFObjectHandle filters = QPDFObjectHandle::newArray();
  QPDFObjectHandle parms = QPDFObjectHandle::newArray();
  for (const FilterStep& step : steps) {
    filters.appendItem(QPDFObjectHandle::newName(step.name));
    parms.appendItem(detached_parms(step.parms));
  }
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch);
  stream.replaceStreamData(raw, filters, parms);

  std::string out;
  // The rows of an image take all `limit` bytes in the end (short data is padded), so they
  // are made room for at once rather than copied each time the string grows.
  if (truncate) out.reserve(limit);
  bool full = false;
  Pl_Function sink("image data", nullptr, [&](unsigned char const* data, size_t size) {
    // out does not grow past limit, so the subtraction cannot wrap. A piece that does not fit is
    // taken up to the limit, and the exception then stops the decoding: with a limit of 100 and 90
    // bytes held, a piece of 30 adds 10 and ends the run. A piece that fits exactly throws
    // nothing.
    const std::size_t room = limit - out.size();
    out.append(reinterpret_cast<const char*>(data), std::min(size, room));
    if (size > room) {
      full = true;
      throw std::length_error("image data limit reached");
    }
  });
  bool attempted = false;
  try {
    stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
  } catch (const std::exception& e) {
    // An exception after some output is dropped, which covers both the sink's own stop and a
    // damaged tail. Only a failure before the first byte is reported with its reason.
    if (!full && out.empty()) fail(std::string("cannot decode image data: ") + e.what());
  }
  if (full && !truncate) fail("image data exceeds the decoding limit");
  if (out.empty()) fail("no image data");
  return out;
}

// ---- samples ----------------------------------------------------------------------------

// Decoded samples before colour conversion: rows top to bottom, each padded to a byte.
struct Raster {
  std::string data;
  int width = 0, height = 0, components = 1, bpc = 8;

  // Bits per row, rounded up to whole bytes: 10 pixels of one 1-bit component take (10 + 7) / 8 =
  // 2 bytes, 10 pixels of three 4-bit components take (120 + 7) / 8 = 15. The factors are widened
  // before they are multiplied, so a large image does not overflow an int.
  std::size_t row_bytes() const {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(components) * static_cast<std::size_t>(bpc) + 7) / 8;
  }
  std::size_t size() const { return row_bytes() * static_cast<std::size_t>(height); }
};

// Refuses images beyond the decoding limits before anything is allocated for them.
void check_limits(std::int64_t width, std::int64_t height, int components, int bpc) {
  if (width <= 0 || height <= 0) fail("image without a size");
  if (width * height > MAX_IMAGE_PIXELS) {
    fail("image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels exceeds the decoding limit");
  }
  // The pixel count was bounded just before, so this product starts from a bounded width and
  // height. Rows are rounded up as in Raster::row_bytes, which keeps the checked size equal to the
  // one allocated later.
  if ((width * components * bpc + 7) / 8 * height > MAX_IMAGE_BYTES) fail("image data exceeds the decoding limit");
}

// ---- DCT (JPEG) --------------------------------------------------------------------------

struct JpegHeader {
  int width = 0, height = 0, components = 0;
  bool adobe = false;  // an APP14 "Adobe" segment: CMYK data is stored inverted
};

// The frame size and the Adobe marker, read from the markers before the first scan.
JpegHeader scan_jpeg_header(const std::string& d) {
  // Bytes are widened through unsigned char, since a plain char holding 0xFF may be negative and
  // would then not compare equal to 0xFF.
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(d[i])); };
  std::size_t i = d.find("\xFF\xD8");
  if (i == std::string::npos) fail("no JPEG start marker");
  i += 2;
  JpegHeader header;
  while (i + 4 <= d.size()) {
    // Anything but 0xFF here is stray data between segments and is stepped over byte by byte. The
    // next test does the same for 0xFF fill bytes in front of a marker.
    if (byte(i) != 0xFF) {
      ++i;
      continue;
    }
    const unsigned marker = byte(i + 1);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone without a length field, so only their two bytes are skipped.
    // Reading a length here would send the walk to a wrong place.
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    // The end of the image or the start of a scan ends the search, because entropy-coded data
    // follows a scan header and has no segments to walk.
    if (marker == 0xD9 || marker == 0xDA) break;
    // The length counts its own two bytes but not the marker, hence the least value of 2 and the
    // step of 2 + length at the end of the loop. A segment that would reach past the data ends the
    // search with what was found so far.
    const std::size_t length = byte(i + 2) << 8 | byte(i + 3);
    if (length < 2 || i + 2 + length > d.size()) break;
    const std::size_t segment = i + 4;
    // Frame headers lie between 0xC0 and 0xCF, except for 0xC4 (Huffman tables), 0xC8 (reserved)
    // and 0xCC (arithmetic coding). The first byte of the segment is the sample precision, so
    // height, width and component count start at offsets 1, 3 and 5. The height bytes 04 B0 give 4
    // * 256 + 176 = 1200.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8) {
      header.height = static_cast<int>(byte(segment + 1) << 8 | byte(segment + 2));
      header.width = static_cast<int>(byte(segment + 3) << 8 | byte(segment + 4));
      header.components = static_cast<int>(byte(segment + 5));
    } else if (marker == 0xEE && length >= 7 && d.compare(segment, 5, "Adobe") == 0) {
      header.adobe = true;
    }
    i += 2 + length;
  }
  if (header.components == 0) fail("no JPEG frame header");
  return header;
}

Raster decode_dct(const std::string& jpeg) {
  const JpegHeader header = scan_jpeg_header(jpeg);
  if (header.components != 1 && header.components != 3 && header.components != 4) fail("unsupported JPEG components");
  check_limits(header.width, header.height, header.components, 8);
  Raster raster;
  raster.width = header.width;
  raster.height = header.height;
  raster.components = header.components;
  // The frame header fixes the size in advance. More samples than that stop the decoding with an
  // exception, fewer are padded with zeros afterwards, so the raster ends with exactly this many
  // bytes.
  const std::size_t limit = raster.size();
  raster.data.reserve(limit);
  Pl_Function sink("jpeg samples", nullptr, [&](unsigned char const* data, size_t size) {
    if (raster.data.size() + size > limit) throw std::length_error("JPEG data larger than its frame header says");
    raster.data.append(reinterpret_cast<const char*>(data), size);
  });
  Pl_DCT dct("jpeg", &sink);
  dct.write(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  dct.finish();
  if (raster.data.empty()) fail("empty JPEG");
  raster.data.resize(limit, '\0');
  if (header.adobe && header.components == 4) {
    for (char& c : raster.data) c = static_cast<char>(~static_cast<unsigned char>(c));
  }
  return raster;
}

// ---- JPEG 2000 ---------------------------------------------------------------------------

struct OpjSource {
  // Borrowed: the string has to outlive the stream that reads through this struct.
  const std::string* data;
  std::size_t pos = 0;
};

OPJ_SIZE_T opj_source_read(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* source = static_cast<OpjSource*>(user);
  // OpenJPEG expects -1, not 0, as the sign that the data has ended.
  if (source->pos >= source->data->size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(size, source->data->size() - source->pos);
  std::memcpy(buffer, source->data->data() + source->pos, n);
  source->pos += n;
  return n;
}

OPJ_OFF_T opj_source_skip(OPJ_OFF_T size, void* user) {
  auto* source = static_cast<OpjSource*>(user);
  const auto end = static_cast<OPJ_OFF_T>(source->data->size());
  // The target is kept within the data, and the distance really moved is returned, which may be
  // shorter than asked: from position 90 of 100, a skip of 20 moves 10.
  const OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(source->pos) + size, 0, end);
  const OPJ_OFF_T moved = target - static_cast<OPJ_OFF_T>(source->pos);
  source->pos = static_cast<std::size_t>(target);
  return moved;
}

OPJ_BOOL opj_source_seek(OPJ_OFF_T pos, void* user) {
  auto* source = static_cast<OpjSource*>(user);
  if (pos < 0 || pos > static_cast<OPJ_OFF_T>(source->data->size())) return OPJ_FALSE;
  source->pos = static_cast<std::size_t>(pos);
  return OPJ_TRUE;
}

void opj_quiet(const char*, void*) {}

// `wanted` is the component count of the image's /ColorSpace, when it has one.
Raster decode_jpx(const std::string& data, std::optional<int> wanted) {
  // A bare codestream starts with the bytes FF 4F. Anything else is taken for the JP2 file format,
  // because the decoder has to be created for one or the other.
  const bool codestream = data.size() >= 4 && static_cast<unsigned char>(data[0]) == 0xFF &&
                          static_cast<unsigned char>(data[1]) == 0x4F;
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2),
                                                             opj_destroy_codec);
  if (!codec) fail("cannot create a JPEG 2000 decoder");
  opj_set_info_handler(codec.get(), opj_quiet, nullptr);
  opj_set_warning_handler(codec.get(), opj_quiet, nullptr);
  opj_set_error_handler(codec.get(), opj_quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) fail("cannot set up the JPEG 2000 decoder");

  // Declared before the stream and so destroyed after it, since the stream keeps a pointer to it.
  OpjSource source{&data};
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE),
                                                                opj_stream_destroy);
  if (!stream) fail("cannot create a JPEG 2000 stream");
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_stream_set_read_function(stream.get(), opj_source_read);
  opj_stream_set_skip_function(stream.get(), opj_source_skip);
  opj_stream_set_seek_function(stream.get(), opj_source_seek);

  opj_image_t* raw_image = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw_image)) fail("damaged JPEG 2000 header");
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw_image, opj_image_destroy);
  // Checked between reading the header and decoding, because opj_decode is what allocates the
  // samples. The size of the first component, which becomes the raster's, is checked once more
  // below.
  check_limits(static_cast<std::int64_t>(image->x1) - image->x0, static_cast<std::int64_t>(image->y1) - image->y0,
               static_cast<int>(std::max<OPJ_UINT32>(image->numcomps, 1)), 8);
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
    fail("damaged JPEG 2000 data");
  }
  const int available = static_cast<int>(image->numcomps);
  if (available < 1 || !image->comps[0].data) fail("JPEG 2000 image without samples");
  // Four components count as CMYK only when the file says so. Otherwise three are used when there
  // are three or more, and one when there are one or two, which leaves out an extra channel such
  // as alpha. A /ColorSpace whose component count the file can supply overrules this.
  int used = available >= 4 && image->color_space == OPJ_CLRSPC_CMYK ? 4 : available >= 3 ? 3 : 1;
  if (wanted && *wanted <= available) used = *wanted;

  Raster raster;
  raster.width = static_cast<int>(image->comps[0].w);
  raster.height = static_cast<int>(image->comps[0].h);
  raster.components = used;
  check_limits(raster.width, raster.height, used, 8);
  raster.data.resize(raster.size());
  auto* out = reinterpret_cast<unsigned char*>(raster.data.data());
  for (int c = 0; c < used; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (!comp.data || comp.w == 0 || comp.h == 0 || comp.prec == 0 || comp.prec > 31) fail("damaged JPEG 2000 component");
    // Signed samples are moved up by half their range, and all samples are then scaled to 8 bits.
    // A signed 8-bit -128 becomes 0; an unsigned 12-bit 2048 becomes 2048 * 255 / 4095 = 127.
    const std::int64_t offset = comp.sgnd ? std::int64_t{1} << (comp.prec - 1) : 0;
    const std::int64_t max = (std::int64_t{1} << comp.prec) - 1;
    for (int y = 0; y < raster.height; ++y) {
      // A component may be smaller than the image, so positions are scaled to its own size: with
      // 50 chroma rows for 100 image rows, row 99 reads row 99 * 50 / 100 = 49. Since y is below
      // the raster's height, the result stays below comp.h.
      const std::size_t cy = static_cast<std::size_t>(y) * comp.h / static_cast<std::size_t>(raster.height);
      for (int x = 0; x < raster.width; ++x) {
        const std::size_t cx = static_cast<std::size_t>(x) * comp.w / static_cast<std::size_t>(raster.width);
        const std::int64_t v = std::clamp<std::int64_t>(comp.data[cy * comp.w + cx] + offset, 0, max);
        out[(static_cast<std::size_t>(y) * raster.width + x) * used + c] = static_cast<unsigned char>(v * 255 / max);
      }
    }
  }
  if (used == 3 && image->color_space == OPJ_CLRSPC_SYCC) {
    for (std::size_t i = 0; i + 2 < raster.data.size(); i += 3) {
      // All three inputs are read before an output is written, because both share the same bytes.
      // Chroma is centred on 128: for 100, 128 and 228, red is 100 + 1.402 * 100 = 240.2, green is
      // 100 - 71.4 = 28.6 and blue stays 100.
      const double y = out[i], cb = out[i + 1] - 128.0, cr = out[i + 2] - 128.0;
      out[i] = ImageColorSpace::unit_to_byte((y + 1.402 * cr) / 255.0);
      out[i + 1] = ImageColorSpace::unit_to_byte((y - 0.344136 * cb - 0.714136 * cr) / 255.0);
      out[i + 2] = ImageColorSpace::unit_to_byte((y + 1.772 * cb) / 255.0);
    }
  }
  return raster;
}

// ---- CCITT fax ---------------------------------------------------------------------------

struct TiffSource {
  std::string bytes;
  toff_t pos = 0;
};

tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  // tiff_seek may put the position behind the end of the data. That reads as 0 bytes here and
  // keeps the subtraction below from wrapping.
  if (size <= 0 || source->pos >= source->bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), source->bytes.size() - source->pos);
  std::memcpy(buffer, source->bytes.data() + source->pos, n);
  source->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  const toff_t base = whence == SEEK_CUR ? source->pos : whence == SEEK_END ? source->bytes.size() : 0;
  source->pos = base + offset;
  return source->pos;
}
// The TiffSource belongs to decode_ccitt, so closing has nothing to release.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }
// Declining to map the data makes libtiff fetch it through tiff_read, which leaves tiff_unmap
// nothing to undo.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_message(TIFF*, void* user, const char*, const char* format, va_list args) {
  char text[512];
  // A message longer than the buffer is cut off. The user pointer is null for warnings, which
  // drops them, and the return value 1 tells libtiff that the message is dealt with, so no global
  // handler gets it.
  std::vsnprintf(text, sizeof text, format, args);
  auto* last = static_cast<std::string*>(user);
  if (last) *last = text;
  return 1;
}

// Low byte first, to match the II mark that fax_as_tiff writes: 0x1234 goes out as 34 12.
void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The fax data as a one-strip TIFF file, which libtiff then decodes.
std::string fax_as_tiff(const std::string& data, std::uint32_t columns, std::uint32_t rows, int compression,
                        std::optional<std::uint32_t> t4_options) {
  struct Entry {
    unsigned tag, type;
    std::uint32_t value;
  };
  constexpr unsigned SHORT = 3, LONG = 4;
  // The entries stand in ascending tag order, as TIFF demands, so 292 can only go at the end.
  // Their positions matter as well: entries[6] below has to remain tag 273, the strip offset.
  std::vector<Entry> entries{{256, LONG, columns},
                             {257, LONG, rows},
                             {258, SHORT, 1},
                             {259, SHORT, static_cast<std::uint32_t>(compression)},
                             {262, SHORT, 0},  // min-is-white: the decoder writes black as 1
                             {266, SHORT, 1},
                             {273, LONG, 0},  // strip offset, set below
                             {277, SHORT, 1},
                             {278, LONG, rows},
                             {279, LONG, static_cast<std::uint32_t>(data.size())}};
  if (t4_options) entries.push_back({292, LONG, *t4_options});
  // The header takes 8 bytes, the entry count 2, each entry 12 and the link to a next directory 4.
  // With ten entries the fax data starts at 8 + 2 + 120 + 4 = 134, with the eleventh at 146.
  const std::uint32_t data_offset = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
  entries[6].value = data_offset;
  std::string out = "II";
  put16(out, 42);
  put32(out, 8);
  put16(out, static_cast<unsigned>(entries.size()));
  for (const Entry& e : entries) {
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, 1);
    if (e.type == SHORT) {
      // A 16-bit value fills the first half of the four-byte value field, and the other half is
      // zero.
      put16(out, e.value);
      put16(out, 0);
    } else {
      put32(out, e.value);
    }
  }
  // A link of 0 says that no further directory follows. The fax data comes right behind it, at
  // data_offset.
  put32(out, 0);
  out += data;
  return out;
}

// Whether fax data holds end-of-line codes: eleven 0 bits followed by a 1, which no other
// code of the one-dimensional coding contains.
bool has_end_of_line_codes(const std::string& data) {
  // The count runs on across byte borders, since codes are not aligned to bytes. The bytes 00 10
  // hold 8 + 3 = 11 zeros before the 1 and match; 00 20 holds ten and does not. Longer runs match
  // too, because fill bits may stretch them, but zeros at the very end without a 1 behind them do
  // not.
  int zeros = 0;
  for (const char byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((static_cast<unsigned char>(byte) >> bit) & 1) {
        if (zeros >= 11) return true;
        zeros = 0;
      } else {
        ++zeros;
      }
    }
  }
  return false;
}

Raster decode_ccitt(const std::string& data, QPDFObjectHandle parms, int height_hint) {
  if (!parms.isDictionary()) parms = QPDFObjectHandle::newDictionary();
  const int k = int_key(parms, "/K", 0);
  const int columns = int_key(parms, "/Columns", 1728);
  int rows = int_key(parms, "/Rows", 0);
  // /Rows may be left out, and the image's own height then takes its place. If that is 0 as well,
  // check_limits refuses the image.
  if (rows <= 0) rows = height_hint;
  const bool byte_align = bool_key(parms, "/EncodedByteAlign");
  const bool black_is_1 = bool_key(parms, "/BlackIs1");
  // Decoders must accept end-of-line codes whatever /EndOfLine says; it only says whether
  // they are required.
  const bool end_of_line = bool_key(parms, "/EndOfLine") || (k == 0 && has_end_of_line_codes(data));
  check_limits(columns, rows, 1, 1);

  int compression = COMPRESSION_CCITTFAX4;
  std::optional<std::uint32_t> t4_options;
  // /K picks the coding: below 0 it is Group 4, above 0 Group 3 with two-dimensional rows. For 0,
  // the one-dimensional coding, libtiff has two decoders, one for bare rows and one that copes
  // with end-of-line codes.
  if (k == 0 && !end_of_line) {
    compression = COMPRESSION_CCITTRLE;
  } else if (k >= 0) {
    compression = COMPRESSION_CCITTFAX3;
    t4_options = k > 0 ? GROUP3OPT_2DENCODING : 0;
  }
  // The source, the message and the options are declared before tiff, so TIFFClose runs while they
  // still exist.
  TiffSource source{fax_as_tiff(data, static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows),
                                compression, t4_options)};
  std::string message;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_message, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_message, nullptr);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFClientOpenExt("fax", "rm", &source, tiff_read, tiff_write, tiff_seek,
                                                                tiff_close, tiff_size, tiff_map, tiff_unmap, options.get()),
                                              TIFFClose);
  if (!tiff) fail("cannot read the fax data: " + message);
  // PDF's fax data aligns rows only when it says so; libtiff's plain Huffman mode would align them.
  int mode = compression == COMPRESSION_CCITTRLE ? FAXMODE_NORTC : FAXMODE_CLASSIC;
  if (byte_align) mode |= FAXMODE_BYTEALIGN;
  TIFFSetField(tiff.get(), TIFFTAG_FAXMODE, mode);

  Raster raster;
  raster.width = columns;
  raster.height = rows;
  raster.components = 1;
  raster.bpc = 1;
  const std::size_t row_bytes = raster.row_bytes();
  // Rows that a damaged tail does not reach stay white.
  raster.data.assign(raster.size(), '\0');
  for (int row = 0; row < rows; ++row) {
    if (TIFFReadScanline(tiff.get(), raster.data.data() + static_cast<std::size_t>(row) * row_bytes,
                         static_cast<std::uint32_t>(row), 0) < 0) {
      // A failure in the first row means that nothing was decoded. Further down, the rows read so
      // far are kept and the rest stays as it was filled.
      if (row == 0) fail("damaged fax data: " + message);
      break;
    }
  }
  // Decoded, a 1 is black; the image's own convention is 0 for black unless /BlackIs1.
  if (!black_is_1) {
    // Runs after the white fill, so rows that were not reached turn from 0 to 1 bits together with
    // the decoded ones and remain white.
    for (char& c : raster.data) c = static_cast<char>(~static_cast<unsigned char>(c));
  }
  return raster;
}

// ---- JBIG2 ------------------------------------------------------------------------------

// jbig2dec's memory, limited so that a crafted stream cannot take more than a page needs.
struct CappedAllocator {
  // Has to stay the first member: the callbacks receive a pointer to it and cast that back to
  // CappedAllocator.
  Jbig2Allocator base;
  // The sum of the sizes handed out, without their headers. It does not exceed limit, so limit -
  // used cannot wrap in the checks below.
  std::size_t used = 0;
  std::size_t limit = 256u << 20;
};
// Room in front of each block for its size, chosen so that the pointer handed out keeps the
// strictest alignment malloc gives.
constexpr std::size_t ALLOCATION_HEADER = alignof(std::max_align_t);

void* capped_alloc(Jbig2Allocator* allocator, size_t size) {
  auto* capped = reinterpret_cast<CappedAllocator*>(allocator);
  if (size > capped->limit - capped->used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + ALLOCATION_HEADER));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  capped->used += size;
  return block + ALLOCATION_HEADER;
}
void capped_free(Jbig2Allocator* allocator, void* p) {
  if (!p) return;
  auto* capped = reinterpret_cast<CappedAllocator*>(allocator);
  unsigned char* block = static_cast<unsigned char*>(p) - ALLOCATION_HEADER;
  size_t size;
  // jbig2dec passes only the pointer, so the size to subtract comes from the header that
  // capped_alloc wrote in front of the block.
  std::memcpy(&size, block, sizeof size);
  capped->used -= size;
  std::free(block);
}
void* capped_realloc(Jbig2Allocator* allocator, void* p, size_t size) {
  if (!p) return capped_alloc(allocator, size);
  auto* capped = reinterpret_cast<CappedAllocator*>(allocator);
  unsigned char* block = static_cast<unsigned char*>(p) - ALLOCATION_HEADER;
  size_t old;
  std::memcpy(&old, block, sizeof old);
  // Only growth is checked against the limit. When this check or realloc fails, the old block and
  // its count remain as they were, as the caller of a realloc expects.
  if (size > old && size - old > capped->limit - capped->used) return nullptr;
  auto* moved = static_cast<unsigned char*>(std::realloc(block, size + ALLOCATION_HEADER));
  if (!moved) return nullptr;
  std::memcpy(moved, &size, sizeof size);
  capped->used = capped->used - old + size;
  return moved + ALLOCATION_HEADER;
}

void jbig2_message(void* data, const char* message, Jbig2Severity severity, uint32_t) {
  // Lesser messages are dropped. The latest fatal one is kept for the text of the exception.
  if (severity == JBIG2_SEVERITY_FATAL && data) *static_cast<std::string*>(data) = message;
}

Raster decode_jbig2(const std::string& data, QPDFObjectHandle parms) {
  // The decoder contexts allocate through this object on the stack, so they have to be freed
  // before the function is left, also by an exception.
  CappedAllocator allocator{{capped_alloc, capped_free, capped_realloc}};
  std::string message;
  Jbig2GlobalCtx* globals = nullptr;
  QPDFObjectHandle globals_stream = parms.isDictionary() ? parms.getKey("/JBIG2Globals") : QPDFObjectHandle::newNull();
  if (globals_stream.isStream()) {
    // Read before a context exists, so an exception from the globals stream leaves nothing to
    // free.
    const std::string bytes = to_std(globals_stream.getStreamData(qpdf_dl_specialized));
    Jbig2Ctx* ctx = jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, jbig2_message, &message);
    if (!ctx) fail("cannot create a JBIG2 decoder");
    jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The context that read the shared segments is turned into the global context. From here on it
    // is freed as globals, not through ctx.
    globals = jbig2_make_global_ctx(ctx);
  }
  Jbig2Ctx* ctx = jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, globals, jbig2_message, &message);
  if (!ctx) {
    if (globals) jbig2_global_ctx_free(globals);
    fail("cannot create a JBIG2 decoder");
  }
  auto release = [&] {
    // The page context refers to the globals, so it has to go first.
    jbig2_ctx_free(ctx);
    if (globals) jbig2_global_ctx_free(globals);
  };
  Raster raster;
  try {
    jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Data embedded in a PDF usually lacks an end-of-page segment. This call finishes the page so
    // that jbig2_page_out can hand it over.
    jbig2_complete_page(ctx);
    Jbig2Image* page = jbig2_page_out(ctx);
    if (!page) fail("damaged JBIG2 data" + (message.empty() ? std::string() : ": " + message));
    // The decoded page decides the size, not the dictionary. A width beyond the range of int turns
    // negative here and is refused by check_limits.
    raster.width = static_cast<int>(page->width);
    raster.height = static_cast<int>(page->height);
    raster.components = 1;
    raster.bpc = 1;
    // The page has to be given back before its context is freed, which is why it has a handler of
    // its own inside the outer one.
    try {
      check_limits(raster.width, raster.height, 1, 1);
      const std::size_t row_bytes = raster.row_bytes();
      raster.data.resize(raster.size());
      for (int y = 0; y < raster.height; ++y) {
        // A 1 is black in JBIG2; the image's convention is 0 for black.
        const unsigned char* in = page->data + static_cast<std::size_t>(y) * page->stride;
        // Only row_bytes of each source row are copied, as the stride between rows may be wider.
        for (std::size_t x = 0; x < row_bytes; ++x) {
          raster.data[static_cast<std::size_t>(y) * row_bytes + x] = static_cast<char>(~in[x]);
        }
      }
    } catch (...) {
      jbig2_release_page(ctx, page);
      throw;
    }
    jbig2_release_page(ctx, page);
  } catch (...) {
    release();
    throw;
  }
  release();
  return raster;
}

// ---- samples to pixels -------------------------------------------------------------------

// Reads one row of samples (MSB first) into `out`.
void unpack_row(const unsigned char* row, int bpc, std::size_t count, std::uint16_t* out) {
  switch (bpc) {
    case 8:
      for (std::size_t i = 0; i < count; ++i) out[i] = row[i];
      return;
    case 16:
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
      return;
    default: {
      // Samples of 1, 2 or 4 bits do not cross a byte border, so one byte holds each of them
      // whole. For four bits and the byte 0xA7, sample 0 is shifted by 8 - 4 - 0 = 4 and gives 10,
      // sample 1 is shifted by 0 and gives 7.
      const unsigned mask = (1u << bpc) - 1;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = i * static_cast<std::size_t>(bpc);
        out[i] = static_cast<std::uint16_t>((row[bit / 8] >> (8 - bpc - bit % 8)) & mask);
      }
    }
  }
}

QImage new_image(int width, int height, bool gray) {
  QImage image(width, height, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  if (image.isNull()) fail("not enough memory for the decoded image");
  return image;
}

// Pixels of `raster` in `space` after /Decode. Pixels whose samples all lie in the ranges
// of `color_key` (a colour-key mask) are not painted and show white.
QImage raster_to_image(const Raster& raster, const ImageColorSpace& space, const std::vector<double>& decode,
                       const std::vector<int>& color_key) {
  const int n = raster.components, w = raster.width, h = raster.height;
  const bool gray = space.gray_output();
  const int channels = gray ? 1 : 3;
  QImage image = new_image(w, h, gray);
  const int max_sample = (1 << raster.bpc) - 1;
  // A colour key needs a low and a high bound for each component. With another count it is
  // ignored.
  const bool keyed = static_cast<int>(color_key.size()) == 2 * n;
  // Maps a sample linearly onto its /Decode range. With the range 1 to 0 and 8-bit samples, 0
  // gives 1.0, 51 gives 0.8 and 255 gives 0.0, which inverts the image. decode has to hold two
  // numbers for each component; decode_image replaces an array of another length.
  auto value = [&](int c, int s) { return decode[2 * c] + s * (decode[2 * c + 1] - decode[2 * c]) / max_sample; };

  // Pixel writer by colour-space kind: per-sample tables wherever the samples allow it.
  std::vector<std::vector<std::uint8_t>> bytes;        // Gray, RGB, CMYK
  std::vector<std::uint8_t> palette, index_of;         // Indexed
  std::vector<std::vector<double>> values;             // Tint
  std::unordered_map<std::uint64_t, std::uint32_t> tints;
  const ImageColorSpace::Kind kind = space.kind();
  if (kind == ImageColorSpace::Kind::Indexed) {
    // The palette is converted once, so that a pixel costs two lookups: sample to index, then
    // index to colour. Indexes are rounded and clamped to the palette: with a hival of 3, a sample
    // that maps to 9 uses entry 3.
    palette.resize(static_cast<std::size_t>(space.hival() + 1) * channels);
    for (int i = 0; i <= space.hival(); ++i) {
      const double index = i;
      space.convert(&index, &palette[static_cast<std::size_t>(i) * channels]);
    }
    index_of.resize(static_cast<std::size_t>(max_sample) + 1);
    for (int s = 0; s <= max_sample; ++s) {
      index_of[s] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(value(0, s))), 0, space.hival()));
    }
  } else if (kind == ImageColorSpace::Kind::Tint) {
    // Tint values stay doubles, because they are inputs for the colour space's conversion and not
    // colours yet.
    values.assign(n, std::vector<double>(static_cast<std::size_t>(max_sample) + 1));
    for (int c = 0; c < n; ++c) {
      for (int s = 0; s <= max_sample; ++s) values[c][s] = value(c, s);
    }
  } else {
    bytes.assign(n, std::vector<std::uint8_t>(static_cast<std::size_t>(max_sample) + 1));
    for (int c = 0; c < n; ++c) {
      for (int s = 0; s <= max_sample; ++s) bytes[c][s] = ImageColorSpace::unit_to_byte(value(c, s));
    }
  }
  // Bounds the memory of the cache for an image with many different colours. Once it is full, new
  // combinations are converted each time they occur, while those held are still found.
  constexpr std::size_t MAX_CACHED_TINTS = 1 << 16;

  const std::size_t row_bytes = raster.row_bytes();
  const auto* data = reinterpret_cast<const unsigned char*>(raster.data.data());
  // Eight-bit grey or RGB samples without a colour key, the common scan: one byte in, one
  // byte out through the sample table, row by row (a copy when the table changes nothing).
  if (raster.bpc == 8 && !keyed && n == channels &&
      (kind == ImageColorSpace::Kind::Gray || kind == ImageColorSpace::Kind::RGB)) {
    const bool identity = std::all_of(bytes.cbegin(), bytes.cend(), [](const std::vector<std::uint8_t>& table) {
      for (std::size_t s = 0; s < table.size(); ++s) {
        if (table[s] != s) return false;
      }
      return true;
    });
    const std::size_t samples_per_row = static_cast<std::size_t>(w) * n;
    for (int y = 0; y < h; ++y) {
      const unsigned char* in = data + static_cast<std::size_t>(y) * row_bytes;
      std::uint8_t* out = image.scanLine(y);
      if (identity) {
        // Only the sample bytes are copied, since a QImage may pad its rows beyond them.
        std::memcpy(out, in, samples_per_row);
        continue;
      }
      for (std::size_t i = 0; i < samples_per_row; ++i) out[i] = bytes[i % n][in[i]];
    }
    return image;
  }

  std::vector<std::uint16_t> samples(static_cast<std::size_t>(w) * n);
  for (int y = 0; y < h; ++y) {
    unpack_row(data + static_cast<std::size_t>(y) * row_bytes, raster.bpc, samples.size(), samples.data());
    std::uint8_t* out = image.scanLine(y);
    for (int x = 0; x < w; ++x, out += channels) {
      const std::uint16_t* s = &samples[static_cast<std::size_t>(x) * n];
      if (keyed) {
        bool masked = true;
        // The key is compared with the raw samples, before /Decode. One component outside its
        // range is enough for the pixel to be painted.
        for (int c = 0; c < n && masked; ++c) masked = s[c] >= color_key[2 * c] && s[c] <= color_key[2 * c + 1];
        if (masked) {
          std::fill(out, out + channels, std::uint8_t{255});
          continue;
        }
      }
      switch (kind) {
        case ImageColorSpace::Kind::Gray: out[0] = bytes[0][s[0]]; break;
        case ImageColorSpace::Kind::RGB:
          out[0] = bytes[0][s[0]];
          out[1] = bytes[1][s[1]];
          out[2] = bytes[2][s[2]];
          break;
        case ImageColorSpace::Kind::CMYK:
          ImageColorSpace::cmyk_to_rgb(bytes[0][s[0]], bytes[1][s[1]], bytes[2][s[2]], bytes[3][s[3]], out);
          break;
        case ImageColorSpace::Kind::Indexed:
          std::copy_n(&palette[static_cast<std::size_t>(index_of[s[0]]) * channels], channels, out);
          break;
        case ImageColorSpace::Kind::Tint: {
          std::uint64_t key = 0;
          // Packs a pixel's samples into one number, which identifies the combination only while
          // it fits into 64 bits: four 16-bit components do, five need 80 bits and are converted
          // without the cache.
          for (int c = 0; c < n; ++c) key = key << raster.bpc | s[c];
          const bool cacheable = n * raster.bpc <= 64;
          if (cacheable) {
            if (auto it = tints.find(key); it != tints.end()) {
              for (int c = 0; c < channels; ++c) out[c] = static_cast<std::uint8_t>(it->second >> (8 * c));
              break;
            }
          }
          double in[16];
          for (int c = 0; c < n; ++c) in[c] = values[c][s[c]];
          space.convert(in, out);
          if (cacheable && tints.size() < MAX_CACHED_TINTS) {
            std::uint32_t packed = 0;
            // Channel c sits in bits 8c to 8c + 7, the layout that the lookup above unpacks.
            for (int c = 0; c < channels; ++c) packed |= static_cast<std::uint32_t>(out[c]) << (8 * c);
            tints.emplace(key, packed);
          }
          break;
        }
      }
    }
  }
  return image;
}

// A stencil mask: black where it paints (samples that /Decode maps to 0), white elsewhere.
QImage stencil_to_image(const Raster& raster, const std::vector<double>& decode) {
  if (raster.bpc != 1 || raster.components != 1) fail("image mask is not one bit per pixel");
  // /Decode 1 0 makes the 1 bits paint; without /Decode, or with 0 1, the 0 bits do. In that
  // default case the byte 0x80 gives one white pixel followed by seven black ones.
  const bool paint_on_one = !decode.empty() && decode[0] >= 0.5;
  QImage image = new_image(raster.width, raster.height, true);
  const std::size_t row_bytes = raster.row_bytes();
  for (int y = 0; y < raster.height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(raster.data.data()) + static_cast<std::size_t>(y) * row_bytes;
    std::uint8_t* out = image.scanLine(y);
    for (int x = 0; x < raster.width; ++x) {
      const bool one = (row[x / 8] >> (7 - x % 8)) & 1;
      out[x] = one == paint_on_one ? 0 : 255;
    }
  }
  return image;
}

// Paints `image` over white through `alpha` (grey: 255 shows the image, 0 shows white),
// scaled to the image's size.
void composite_on_white(QImage& image, QImage alpha) {
  // A mask may have another resolution than its image. Stretching it first lets the loop use the
  // same x and y for both.
  if (alpha.size() != image.size()) alpha = alpha.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  alpha = alpha.convertToFormat(QImage::Format_Grayscale8);
  const int channels = image.format() == QImage::Format_Grayscale8 ? 1 : 3;
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* out = image.scanLine(y);
    const std::uint8_t* a = alpha.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      for (int c = 0; c < channels; ++c) {
        std::uint8_t& p = out[x * channels + c];
        // A weighted mean, with 127 added for rounding. A sample of 0 at alpha 128 gives (0 + 255
        // * 127 + 127) / 255 = 127; alpha 255 leaves the sample as it is, and alpha 0 gives 255.
        p = static_cast<std::uint8_t>((p * a[x] + 255 * (255 - a[x]) + 127) / 255);
      }
    }
  }
}

std::vector<double> numbers(QPDFObjectHandle array) {
  std::vector<double> out;
  if (!array.isArray()) return out;
  for (QPDFObjectHandle item : array.aitems()) {
    // One item that is not a number discards the whole array, and decode_image then works with the
    // defaults.
    if (!item.isNumber()) return {};
    out.push_back(item.getNumericValue());
  }
  return out;
}

// Decodes one image from its dictionary (full key names) and its raw data, without masks.
// `missing` fills what short data does not reach.
QImage decode_image(QPDFObjectHandle dict, const std::string& raw, QPDFObjectHandle resources,
                    const std::vector<int>& color_key, char missing = '\0') {
  // Tested before a filter runs, so that a value such as an excessive /Columns does not reach the
  // decoders.
  if (const std::optional<std::string> fault = out_of_range_decode_parms(dict)) {
    fail("decoding parameter out of range: " + *fault);
  }
  const int width = int_key(dict, "/Width", 0), height = int_key(dict, "/Height", 0);
  const bool image_mask = bool_key(dict, "/ImageMask");
  std::vector<FilterStep> steps = read_filters(dict);
  std::optional<FilterStep> codec;
  // Only the last filter may be an image codec. It comes off the chain here, and what remains has
  // to yield plain bytes: for /ASCII85Decode followed by /DCTDecode, steps keeps the first and
  // codec holds the second.
  if (!steps.empty() && !is_general_purpose(steps.back().filter)) {
    codec = steps.back();
    steps.pop_back();
  }
  for (const FilterStep& step : steps) {
    if (!is_general_purpose(step.filter)) fail(std::string(step.name) + " before the last filter");
  }
  QPDFObjectHandle space_obj = dict.getKey("/ColorSpace");
  std::optional<ImageColorSpace> space;
  // A stencil mask has no colours, so a /ColorSpace that it carries all the same is not even read.
  if (!image_mask && !space_obj.isNull()) space = ImageColorSpace::read(space_obj, resources);

  Raster raster;
  if (!codec) {
    raster.width = width;
    raster.height = height;
    raster.bpc = image_mask ? 1 : int_key(dict, "/BitsPerComponent", 0);
    if (raster.bpc != 1 && raster.bpc != 2 && raster.bpc != 4 && raster.bpc != 8 && raster.bpc != 16) {
      fail("unsupported bits per component");
    }
    if (!image_mask && !space) fail("image without a colour space");
    raster.components = image_mask ? 1 : space->components();
    check_limits(width, height, raster.components, raster.bpc);
    // The size is known in advance here, so surplus bytes are cut off and short data is filled up
    // to it on the next line.
    raster.data = run_filters(raw, steps, raster.size(), true);
    raster.data.resize(raster.size(), missing);  // short data: the missing rows
  } else {
    // A codec brings its own size, so a /Width or /Height that is missing counts as 1. A size that
    // the dictionary does give is still held to the limits.
    check_limits(std::max(width, 1), std::max(height, 1), 1, 1);
    // Data beyond the limit is refused rather than cut, since a codestream that stops in the
    // middle would decode as a damaged image.
    const std::string payload = run_filters(raw, steps, static_cast<std::size_t>(MAX_IMAGE_BYTES), false);
    switch (codec->filter) {
      case Filter::DCT: raster = decode_dct(payload); break;
      case Filter::JPX:
        raster = decode_jpx(payload, space ? std::optional<int>(space->components()) : std::nullopt);
        break;
      case Filter::CCITT: raster = decode_ccitt(payload, codec->parms, height); break;
      case Filter::JBIG2: raster = decode_jbig2(payload, codec->parms); break;
      default: fail("unsupported filter");
    }
  }

  std::vector<double> decode = numbers(dict.getKey("/Decode"));
  if (image_mask) return stencil_to_image(raster, decode);
  if (!space || space->components() != raster.components) {
    // The codestream's own layout wins over a missing or contradicting /ColorSpace.
    if (!codec) fail("image samples do not match the colour space");
    space = ImageColorSpace::device(raster.components);
  }
  // A JPEG 2000 image brings its own sample ranges.
  if (codec && codec->filter == Filter::JPX) decode.clear();
  // A /Decode that is missing, unreadable or of the wrong length gives way to the default ranges,
  // because raster_to_image indexes it without checking.
  if (decode.size() != static_cast<std::size_t>(2 * raster.components)) decode = space->default_decode(raster.bpc);
  return raster_to_image(raster, *space, decode, color_key);
}

std::vector<int> color_key_of(QPDFObjectHandle dict) {
  std::vector<int> key;
  QPDFObjectHandle mask = dict.getKey("/Mask");
  // /Mask is either a stream, which decode_xobject applies as a stencil, or an array of sample
  // ranges, the colour key returned here.
  if (!mask.isArray()) return key;
  for (QPDFObjectHandle item : mask.aitems()) {
    if (!item.isNumber()) return {};
    key.push_back(static_cast<int>(item.getNumericValue()));
  }
  return key;
}

// A soft mask whose data ends early leaves the rest of its image opaque: filled with zeros
// it would make that part fully transparent, so that a reader saw white where a viewer
// shows the image.
QImage decode_xobject(QPDFObjectHandle xobject, bool with_masks, bool soft_mask = false) {
  if (!xobject.isStream()) fail("image is not a stream");
  QPDFObjectHandle dict = xobject.getDict();
  // An image XObject is decoded without a resource dictionary. Inline images get theirs from
  // decode_inline_image.
  QImage image = decode_image(dict, to_std(xobject.getRawStreamData()), QPDFObjectHandle::newNull(),
                              with_masks ? color_key_of(dict) : std::vector<int>{}, soft_mask ? '\xff' : '\0');
  if (!with_masks || bool_key(dict, "/ImageMask")) return image;
  // A mask that cannot be read leaves the image as it is: its pixels still decode.
  try {
    QPDFObjectHandle smask = dict.getKey("/SMask");
    QPDFObjectHandle mask = dict.getKey("/Mask");
    // A soft mask wins when both entries are streams. Masks are decoded with with_masks off, so a
    // mask's own mask is not followed and the recursion ends one level down, even if an image
    // names itself as its mask.
    if (smask.isStream()) {
      composite_on_white(image, decode_xobject(smask, false, true));
    } else if (mask.isStream()) {
      QImage stencil = decode_xobject(mask, false);
      // stencil_to_image gives black where the image is to show, while composite_on_white shows it
      // where alpha is 255, hence the inversion.
      stencil.invertPixels();
      composite_on_white(image, stencil);
    }
  } catch (const std::exception& e) {
    qCDebug(lcRedactor, "Could not apply the mask of an image: %s", e.what());
  }
  return image;
}

// The dictionary of an inline image with its abbreviations written out.
QPDFObjectHandle inline_image_dict(const std::vector<QPDFObjectHandle>& operands) {
  static const std::map<std::string, std::string> KEYS{
      {"/BPC", "/BitsPerComponent"}, {"/CS", "/ColorSpace"}, {"/D", "/Decode"}, {"/DP", "/DecodeParms"},
      {"/F", "/Filter"},             {"/H", "/Height"},      {"/W", "/Width"},  {"/IM", "/ImageMask"},
      {"/I", "/Interpolate"},        {"/L", "/Length"}};
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  // Keys and values alternate, and a last key without a value is dropped. A key that is not in the
  // table passes through as written, and when a key occurs twice the later value stands. Filter
  // names stay abbreviated here, because read_filters knows both forms.
  for (std::size_t i = 0; i + 1 < operands.size(); i += 2) {
    QPDFObjectHandle key = operands[i];
    if (!key.isName()) fail("inline image key is not a name");
    const auto it = KEYS.find(key.getName());
    dict.replaceKey(it == KEYS.end() ? key.getName() : it->second, operands[i + 1]);
  }
  return dict;
}

// Gives callers one kind of failure: an error from qpdf, from a decoder or from memory allocation
// arrives as ImageDecodeError with its own text.
template <typename F>
QImage decoding(F&& decode) {
  try {
    return decode();
  } catch (const ImageDecodeError&) {
    throw;
  } catch (const std::exception& e) {
    throw ImageDecodeError(e.what());
  }
}

// Asked by both encode_jpeg and replace_xobject_image, so that the component count of the JPEG and
// the /ColorSpace in the dictionary follow the same rule.
bool encodes_as_gray(QImage::Format format) {
  return format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16 ||
         format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
}

class JpegSettings : public Pl_DCT::CompressConfig {
 public:
  explicit JpegSettings(int quality) : quality_(quality) {}
  void apply(jpeg_compress_struct* cinfo) override {
    jpeg_set_quality(cinfo, quality_, TRUE);
    // Sampling factors of 1 for each component keep chroma at full resolution, where the JPEG
    // library would by default halve it for colour images.
    for (int i = 0; i < cinfo->num_components; ++i) {
      cinfo->comp_info[i].h_samp_factor = 1;
      cinfo->comp_info[i].v_samp_factor = 1;
    }
  }

 private:
  int quality_;
};

// Encodes images to JPEG on threads of their own, so that the thread redacting a document
// goes on with its next page while the pixels it burnt are compressed. The pixels waiting
// to be encoded are bounded: past MAX_PENDING_BYTES, starting another encoding waits for
// one to end (one image alone may be larger). The images are handed to the pool's threads
// through this class's own queue and lock, in the order they came: what the pool does
// to hand a task over happens inside Qt, where ThreadSanitizer cannot see it order the
// pixels' writes before their reads.
class JpegEncodingThreads {
 public:
  JpegEncodingThreads() { pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount())); }
  // Waits for the encodings started; the function-local instance ends at the program's exit.
  ~JpegEncodingThreads() { pool_.waitForDone(); }

  std::shared_future<QByteArray> encode(QImage image, int quality) {
    const qsizetype bytes = image.sizeInBytes();
    std::shared_future<QByteArray> jpeg;
    {
      std::unique_lock lock(mutex_);
      // Holds the caller until the image fits. With 200 MiB pending, an image of 100 MiB waits.
      // One of 300 MiB is let in once nothing else is pending, as it would otherwise wait for
      // ever.
      ended_.wait(lock, [&] { return pending_bytes_ == 0 || pending_bytes_ + bytes <= MAX_PENDING_BYTES; });
      pending_bytes_ += bytes;
      Encoding& queued = queued_.emplace_back(Encoding{std::move(image), quality, bytes, {}});
      // The future is taken while the lock is held, before a thread can move the entry out of the
      // queue and leave the reference dangling.
      jpeg = queued.jpeg.get_future().share();
    }
    try {
      // One task is started for each entry queued. encode_next relies on this pairing, as
      // take_next does not test for an empty queue.
      pool_.start([this] { encode_next(); });
    } catch (...) {
      encode_next();  // the pool could not take another task: one of the queued is encoded here
    }
    return jpeg;
  }

 private:
  struct Encoding {
    QImage image;
    int quality;
    qsizetype bytes;
    std::promise<QByteArray> jpeg;
  };

  // Each task the pool runs encodes the image queued longest.
  void encode_next() {
    Encoding encoding = take_next();
    try {
      encoding.jpeg.set_value(encode_jpeg(encoding.image, encoding.quality));
    } catch (...) {
      // The exception is stored instead of leaving the pool's thread, and it comes out where the
      // bytes are read.
      encoding.jpeg.set_exception(std::current_exception());
    }
    // This reference to the pixels is dropped before their bytes are subtracted, so that a waiting
    // caller is not let in while they are still held here.
    encoding.image = QImage();
    {
      const std::lock_guard lock(mutex_);
      pending_bytes_ -= encoding.bytes;
    }
    // Wakes all waiting callers, because a small image may fit now where a larger one still has to
    // wait.
    ended_.notify_all();
  }

  Encoding take_next() {
    const std::lock_guard lock(mutex_);
    Encoding next = std::move(queued_.front());
    queued_.pop_front();
    return next;
  }

  static constexpr qsizetype MAX_PENDING_BYTES = qsizetype(256) << 20;
  // Declared before the members that its tasks use and so destroyed after them, which is why the
  // destructor has to wait for the tasks itself.
  QThreadPool pool_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<Encoding> queued_;  // guarded by mutex_, one for each task started
  qsizetype pending_bytes_ = 0;  // guarded by mutex_
};

JpegEncodingThreads& jpeg_encoding_threads() {
  // Created at the first use and shared by the whole process, so the bound on waiting pixels holds
  // across all documents.
  static JpegEncodingThreads threads;
  return threads;
}

// The stream data of an image XObject rewritten by replace_xobject_image: its JPEG bytes,
// waited for the first time they are read (by a later decoding or by writing the document).
// An encoding that failed throws there.
class EncodedJpeg : public QPDFObjectHandle::StreamDataProvider {
 public:
  explicit EncodedJpeg(std::shared_future<QByteArray> jpeg) : jpeg_(std::move(jpeg)) {}

  void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
    // A shared future hands out the same bytes at each call, so the stream can be read more than
    // once.
    const QByteArray& bytes = jpeg_.get();
    pipeline->write(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    pipeline->finish();
  }

 private:
  std::shared_future<QByteArray> jpeg_;
};

}  // namespace

QPDFObjectHandle inline_image_entries(const ContentInstruction& image) {
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  for (std::size_t k = 0; k + 1 < image.operands.size(); k += 2) {
    QPDFObjectHandle key = image.operands[k];
    // Keys stay as written, abbreviated or not, and an entry whose key is not a name is passed
    // over. inline_image_dict, which serves decoding, writes them out and fails on such a key
    // instead.
    if (key.isName()) dict.replaceKey(key.getName(), QPDFObjectHandle(image.operands[k + 1]));
  }
  return dict;
}

std::optional<std::string> out_of_range_decode_parms(QPDFObjectHandle dict) {
  if (!dict.isDictionary()) return std::nullopt;
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  // The abbreviated key is accepted as well, so a dictionary from inline_image_entries can be
  // tested without writing its keys out.
  if (parms.isNull()) parms = dict.getKey("/DP");
  const std::vector<QPDFObjectHandle> steps = parms.isArray() ? parms.getArrayAsVector() : std::vector{parms};
  struct Limit {
    const char* key;
    long long low, high;
  };
  static constexpr Limit LIMITS[] = {
      {"/Predictor", 1, 15}, {"/Colors", 1, 32}, {"/BitsPerComponent", 1, 16}, {"/Columns", 1, 1 << 24}};
  for (QPDFObjectHandle step : steps) {
    if (!step.isDictionary()) continue;
    for (const Limit& limit : LIMITS) {
      QPDFObjectHandle value = step.getKey(limit.key);
      if (value.isNull()) continue;
      // The first value that is not an integer in its range is returned as text for the message,
      // for example /Columns 0. An absent key passes, while a real number such as 8.0 does not.
      if (!value.isInteger() || value.getIntValue() < limit.low || value.getIntValue() > limit.high) {
        return std::string(limit.key) + " " + value.unparse();
      }
    }
  }
  return std::nullopt;
}

QImage decode_image_xobject(QPDFObjectHandle xobject) {
  // An image that was decoded ahead is returned at once. Otherwise it is decoded here, with its
  // masks applied.
  if (std::optional<QImage> ahead = ImagesDecodedAhead::find(xobject, false)) return *std::move(ahead);
  return decoding([&] { return decode_xobject(xobject, true); });
}

QImage decode_inline_image(const ContentInstruction& image, QPDFObjectHandle resources) {
  return decoding([&] {
    if (!image.is_inline_image()) fail("not an inline image");
    // The colour key is empty because inline images carry no /Mask.
    return decode_image(inline_image_dict(image.operands), *image.image_data, resources, {});
  });
}

std::optional<QImage> extract_pil_image(QPDFObjectHandle xobject) {
  try {
    // Taken, not shared: the caller burns into the pixels, and a copy kept here would make
    // it copy them first.
    if (std::optional<QImage> ahead = ImagesDecodedAhead::find(xobject, true)) return ahead;
    return decoding([&] { return decode_xobject(xobject, true); });
  } catch (const std::exception& e) {
    // Where decode_image_xobject throws, this logs the reason and returns nothing, so a caller can
    // go on past an image that does not decode.
    qCDebug(lcRedactor, "Could not extract image from XObject: %s", e.what());
    return std::nullopt;
  }
}

QByteArray encode_jpeg(const QImage& image, int quality) {
  const bool gray = encodes_as_gray(image.format());
  // Brings each format down to one of two layouts: the grey and one-bit formats become 8-bit grey,
  // the others RGB.
  const QImage source = image.convertToFormat(gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  if (source.isNull()) throw std::runtime_error("cannot encode an empty image as JPEG");
  const int components = gray ? 1 : 3;
  std::string out;
  Pl_String sink("jpeg", nullptr, out);
  JpegSettings settings(quality);
  Pl_DCT dct("jpeg", &sink, static_cast<JDIMENSION>(source.width()), static_cast<JDIMENSION>(source.height()),
             components, gray ? JCS_GRAYSCALE : JCS_RGB, &settings);
  const std::size_t row = static_cast<std::size_t>(source.width()) * components;
  // Rows are written one at a time with their exact length, because QImage pads scan lines to a
  // multiple of four bytes: a grey row of 10 pixels takes 12 bytes in memory, of which 10 are
  // passed on.
  for (int y = 0; y < source.height(); ++y) dct.write(source.constScanLine(y), row);
  dct.finish();
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

void replace_xobject_image(QPDFObjectHandle xobject, const QImage& image) {
  // Tested before anything is queued or replaced. Left to the encoder, the error would come up
  // only later, when the stream is read.
  if (image.isNull()) throw std::runtime_error("cannot encode an empty image as JPEG");
  xobject.replaceStreamData(std::make_shared<EncodedJpeg>(jpeg_encoding_threads().encode(image, 95)),
                            QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  // The size and the colour space are taken from the image itself, so the dictionary is complete
  // without waiting for the encoding.
  QPDFObjectHandle dict = xobject.getDict();
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width()));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height()));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.replaceKey("/ColorSpace",
                  QPDFObjectHandle::newName(encodes_as_gray(image.format()) ? "/DeviceGray" : "/DeviceRGB"));
  // These entries describe the old samples. Left in place, an old mask or /Decode would be applied
  // to the new pixels, and /ImageMask would have them read as a stencil.
  for (const char* key : {"/SMask", "/Mask", "/DecodeParms", "/Decode", "/ImageMask", "/Alternates"}) {
    if (dict.hasKey(key)) dict.removeKey(key);
  }
}

namespace {

// The JPEG under the filters of `dict` (a stream's, or an inline image's written out): `raw`
// with the general-purpose filters before the last, /DCTDecode, undone.
std::optional<QByteArray> jpeg_under_filters(QPDFObjectHandle dict, const std::string& raw) {
  std::vector<FilterStep> steps;
  try {
    steps = read_filters(dict);
  } catch (const ImageDecodeError&) {
    return std::nullopt;  // a filter no reader knows: not a JPEG to anyone
  }
  // The JPEG appears only once the filters in front of a final /DCTDecode are undone: for
  // /ASCII85Decode followed by /DCTDecode, removing the text encoding leaves the JPEG file itself.
  if (steps.empty() || steps.back().filter != Filter::DCT) return std::nullopt;
  steps.pop_back();
  for (const FilterStep& step : steps) {
    if (!is_general_purpose(step.filter)) return std::nullopt;
  }
  // Data that cannot be decoded or exceeds the limit throws from here, unlike the cases above,
  // which return nothing.
  const std::string jpeg = run_filters(raw, steps, static_cast<std::size_t>(MAX_IMAGE_BYTES), false);
  return QByteArray(jpeg.data(), static_cast<qsizetype>(jpeg.size()));
}

}  // namespace

std::optional<QByteArray> jpeg_of_stream(QPDFObjectHandle stream) {
  if (!stream.isStream()) return std::nullopt;
  return jpeg_under_filters(stream.getDict(), to_std(stream.getRawStreamData()));
}

std::optional<QByteArray> jpeg_of_inline_image(const ContentInstruction& image) {
  if (!image.is_inline_image()) return std::nullopt;
  QPDFObjectHandle dict;
  try {
    dict = inline_image_dict(image.operands);
  } catch (const ImageDecodeError&) {
    // An inline image with a key that is not a name counts as holding no JPEG rather than as an
    // error.
    return std::nullopt;
  }
  return jpeg_under_filters(dict, *image.image_data);
}

}  // namespace sablepage
