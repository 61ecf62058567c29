/*
 * Turns the colour values of PDF image samples into grey or RGB bytes. ImageColorSpace::read
 * resolves a colour-space object into a device space, a palette over a base space, or a tint space
 * that pairs an alternate space with a TintFunction tree. convert then follows that chain for one
 * pixel: palette lookup or tint evaluation first, the device conversion last. Structural checks
 * happen while reading, and the evaluation code relies on them instead of testing again. Input it
 * rejects ends in an ImageDecodeError thrown by fail.
 */
#include "sablepage/images/color.h"

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sablepage {

namespace {

// Colour spaces and functions refer to each other; a damaged file may loop.
constexpr int MAX_NESTING = 8;
// A sampled function larger than this is no tint transform anyone writes.
constexpr std::size_t MAX_FUNCTION_SAMPLES = std::size_t{1} << 24;
// Sizes the stack arrays in SampledFunction::eval, whose loop visits up to 2^8 = 256 grid corners.
// read_common enforces it through /Domain, so raising it also raises the cost per pixel.
constexpr int MAX_FUNCTION_INPUTS = 8;
// Sizes the buffer that convert hands to a tint transform; read_at refuses a transform with more
// outputs.
constexpr int MAX_FUNCTION_OUTPUTS = 16;

// Being [[noreturn]], it may end a function that returns a value without a return statement after
// it.
[[noreturn]] void fail(const std::string& message) { throw ImageDecodeError(message); }

// Maps x linearly from x0..x1 to y0..y1 without clamping: 0.25 from 0..1 to 0..3 gives 0.75. An
// empty source interval yields y0 rather than a division by zero. Reversed target ranges work too.
double interpolate(double x, double x0, double x1, double y0, double y1) {
  return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// A missing key and an empty array both give an empty vector, which callers take as "use the
// default" or refuse. One non-numeric entry rejects the whole array.
std::vector<double> numbers(QPDFObjectHandle array, const char* what) {
  std::vector<double> out;
  if (!array.isArray()) return out;
  for (QPDFObjectHandle item : array.aitems()) {
    if (!item.isNumber()) fail(std::string("non-numeric entry in ") + what);
    out.push_back(item.getNumericValue());
  }
  return out;
}

// Functions come as plain dictionaries or as streams, whose entries sit in the stream dictionary.
QPDFObjectHandle dictionary_of(QPDFObjectHandle obj) { return obj.isStream() ? obj.getDict() : obj; }

}  // namespace

// ---- tint transforms --------------------------------------------------------------------

class TintFunction {
 public:
  virtual ~TintFunction() = default;
  // Writes outputs() values for `in` (inputs() values).
  virtual void eval(const double* in, double* out) const = 0;
  // /Domain holds a low and a high value per input, so this is valid only once domain_ has been
  // filled.
  int inputs() const { return static_cast<int>(domain_.size() / 2); }
  virtual int outputs() const = 0;

  static std::shared_ptr<const TintFunction> read(QPDFObjectHandle obj, int depth);

 protected:
  // Clips the inputs to /Domain into `x`.
  void clip_inputs(const double* in, double* x) const {
    for (int i = 0; i < inputs(); ++i) x[i] = std::clamp(in[i], domain_[2 * i], domain_[2 * i + 1]);
  }
  // Without /Range the loop does not run and the outputs stay as computed.
  void clip_outputs(double* out) const {
    for (std::size_t j = 0; j + 1 < range_.size(); j += 2) out[j / 2] = std::clamp(out[j / 2], range_[j], range_[j + 1]);
  }
  // Each subclass that reads a dictionary calls this first, because inputs() depends on domain_.
  // /Range may be absent here; SampledFunction insists on it itself.
  void read_common(QPDFObjectHandle dict) {
    domain_ = numbers(dict.getKey("/Domain"), "/Domain");
    range_ = numbers(dict.getKey("/Range"), "/Range");
    if (domain_.empty() || domain_.size() % 2 != 0 || domain_.size() > 2 * MAX_FUNCTION_INPUTS) fail("bad /Domain");
    // clip_inputs passes these pairs to std::clamp, which requires low <= high.
    for (std::size_t i = 0; i < domain_.size(); i += 2) {
      if (domain_[i] > domain_[i + 1]) fail("bad /Domain");
    }
    if (range_.size() % 2 != 0) fail("bad /Range");
  }

  // Flat low/high pairs: input i is bounded by domain_[2i] and domain_[2i + 1], output j likewise
  // in range_.
  std::vector<double> domain_, range_;
};

namespace {

// Type 0: a table of samples, interpolated multilinearly.
class SampledFunction : public TintFunction {
 public:
  // Checks the table's shape, then unpacks all samples into doubles already mapped through
  // /Decode, so that eval only has to weight and add them.
  explicit SampledFunction(QPDFObjectHandle stream) {
    if (!stream.isStream()) fail("sampled function is not a stream");
    QPDFObjectHandle dict = stream.getDict();
    read_common(dict);
    // The number of outputs per grid point is known only from /Range.
    if (range_.empty()) fail("sampled function without /Range");
    const int m = inputs(), n = static_cast<int>(range_.size() / 2);
    const std::vector<double> size = numbers(dict.getKey("/Size"), "/Size");
    if (static_cast<int>(size.size()) != m) fail("bad /Size");
    std::size_t count = static_cast<std::size_t>(n);
    for (double s : size) {
      // A size of at least 1 keeps the upper clamp bound size - 1 in eval from going negative.
      if (!(s >= 1 && s <= 65536)) fail("bad /Size");
      size_.push_back(static_cast<int>(s));
      count *= static_cast<std::size_t>(s);
      // Tested after each factor, so an oversized product is refused before further sizes multiply
      // it and before samples_ is allocated.
      if (count > MAX_FUNCTION_SAMPLES) fail("sampled function too large");
    }
    const int bps = dict.getKey("/BitsPerSample").isInteger() ? dict.getKey("/BitsPerSample").getIntValueAsInt() : 0;
    if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 12 && bps != 16 && bps != 24 && bps != 32) {
      fail("bad /BitsPerSample of a function");
    }
    encode_ = numbers(dict.getKey("/Encode"), "/Encode");
    // By default the domain of each input spans its whole grid, 0 to size - 1.
    if (encode_.empty()) {
      for (int s : size_) encode_.insert(encode_.end(), {0.0, s - 1.0});
    }
    decode_ = numbers(dict.getKey("/Decode"), "/Decode");
    if (decode_.empty()) decode_ = range_;
    if (static_cast<int>(encode_.size()) != 2 * m || decode_.size() != range_.size()) fail("bad /Encode or /Decode");

    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_specialized);
    const auto* bytes = data->getBuffer();
    const std::size_t bits = data->getSize() * 8;
    const double max_sample = std::ldexp(1.0, bps) - 1;
    samples_.resize(count);
    std::size_t bit = 0;
    // Samples are packed without padding, highest bit first, and may straddle bytes: with 12 bits,
    // sample 1 starts at bit 12, the low half of byte 1.
    for (std::size_t i = 0; i < count; ++i, bit += static_cast<std::size_t>(bps)) {
      if (bit + static_cast<std::size_t>(bps) > bits) fail("sampled function data too short");
      std::uint64_t v = 0;
      for (int b = 0; b < bps; ++b) {
        const std::size_t at = bit + static_cast<std::size_t>(b);
        v = (v << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
      }
      // The outputs of a grid point lie side by side: with n = 3, sample 4 is output 1 of grid
      // point 1.
      const std::size_t j = i % static_cast<std::size_t>(n);
      samples_[i] = interpolate(static_cast<double>(v), 0, max_sample, decode_[2 * j], decode_[2 * j + 1]);
    }
  }

  int outputs() const override { return static_cast<int>(range_.size() / 2); }

  // Finds the grid cell around the input and sums its 2^m corners, each weighted by its closeness.
  // With one input, size 2 and an encoded position of 0.25, the result is 0.75 of sample 0 plus
  // 0.25 of sample 1.
  void eval(const double* in, double* out) const override {
    const int m = inputs(), n = outputs();
    double x[MAX_FUNCTION_INPUTS];
    clip_inputs(in, x);
    int low[MAX_FUNCTION_INPUTS];
    double frac[MAX_FUNCTION_INPUTS];
    for (int i = 0; i < m; ++i) {
      double e = interpolate(x[i], domain_[2 * i], domain_[2 * i + 1], encode_[2 * i], encode_[2 * i + 1]);
      e = std::clamp(e, 0.0, size_[i] - 1.0);
      // At the top edge the cell is the last full one: size 5 and e = 4 give low 3 and fraction 1,
      // so low + 1 stays in the table. A size of 1 gives low 0.
      low[i] = std::min(static_cast<int>(std::floor(e)), std::max(size_[i] - 2, 0));
      frac[i] = size_[i] > 1 ? e - low[i] : 0.0;
    }
    std::fill(out, out + n, 0.0);
    for (int corner = 0; corner < (1 << m); ++corner) {
      double weight = 1.0;
      std::size_t index = 0, stride = 1;
      for (int i = 0; i < m; ++i) {
        const bool up = (corner >> i) & 1;
        // The upper neighbour would add nothing, and for a size of 1 it does not exist, so its
        // index must not be used.
        if (up && frac[i] == 0.0) {
          weight = 0.0;
          break;
        }
        weight *= up ? frac[i] : 1.0 - frac[i];
        // The first input varies fastest: with sizes 3 and 4, grid point (2, 1) has index 2 + 1 *
        // 3 = 5.
        index += static_cast<std::size_t>(low[i] + (up ? 1 : 0)) * stride;
        stride *= static_cast<std::size_t>(size_[i]);
      }
      if (weight == 0.0) continue;
      for (int j = 0; j < n; ++j) out[j] += weight * samples_[index * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)];
    }
    clip_outputs(out);
  }

 private:
  std::vector<int> size_;
  std::vector<double> encode_, decode_, samples_;
};

// Type 2: C0 + x^N · (C1 − C0).
class ExponentialFunction : public TintFunction {
 public:
  // Accepts a dictionary or a stream. /C0 and /C1 default to one value each, so giving just one of
  // them with several values fails the length check.
  explicit ExponentialFunction(QPDFObjectHandle obj) {
    QPDFObjectHandle dict = dictionary_of(obj);
    read_common(dict);
    if (inputs() != 1) fail("exponential function with more than one input");
    c0_ = numbers(dict.getKey("/C0"), "/C0");
    c1_ = numbers(dict.getKey("/C1"), "/C1");
    if (c0_.empty()) c0_ = {0.0};
    if (c1_.empty()) c1_ = {1.0};
    if (c0_.size() != c1_.size()) fail("/C0 and /C1 differ in length");
    QPDFObjectHandle exponent = dict.getKey("/N");
    if (!exponent.isNumber()) fail("exponential function without /N");
    n_ = exponent.getNumericValue();
  }

  int outputs() const override { return static_cast<int>(c0_.size()); }

  // With N = 1, C0 = 0 0 0 0 and C1 = 0 1 1 0, an input of 0.5 gives 0 0.5 0.5 0 before clipping
  // to /Range.
  void eval(const double* in, double* out) const override {
    double x;
    clip_inputs(in, &x);
    const double p = std::pow(x, n_);
    for (std::size_t j = 0; j < c0_.size(); ++j) out[j] = c0_[j] + p * (c1_[j] - c0_[j]);
    clip_outputs(out);
  }

 private:
  std::vector<double> c0_, c1_;
  double n_ = 1.0;
};

// Type 3: one-input functions stitched over subdomains.
class StitchingFunction : public TintFunction {
 public:
  // Reads the parts recursively, one nesting level deeper, and checks that the arrays fit
  // together: k parts need k - 1 bounds and 2k /Encode values.
  StitchingFunction(QPDFObjectHandle obj, int depth) {
    QPDFObjectHandle dict = dictionary_of(obj);
    read_common(dict);
    if (inputs() != 1) fail("stitching function with more than one input");
    QPDFObjectHandle functions = dict.getKey("/Functions");
    if (!functions.isArray() || functions.getArrayNItems() == 0) fail("stitching function without /Functions");
    for (QPDFObjectHandle f : functions.aitems()) parts_.push_back(read(f, depth + 1));
    bounds_ = numbers(dict.getKey("/Bounds"), "/Bounds");
    encode_ = numbers(dict.getKey("/Encode"), "/Encode");
    if (bounds_.size() + 1 != parts_.size() || encode_.size() != 2 * parts_.size()) fail("bad stitching function");
    for (const auto& part : parts_) {
      // eval passes a pointer to a single double, and outputs() answers for all parts from the
      // first one.
      if (part->inputs() != 1 || part->outputs() != parts_.front()->outputs()) fail("bad stitching function");
    }
  }

  int outputs() const override { return parts_.front()->outputs(); }

  // Picks the part whose subdomain holds x and rescales x to that part's /Encode pair. With domain
  // 0..1, one bound at 0.5 and a second pair of 0 1, x = 0.75 selects part 1 with e = 0.5. An x
  // equal to a bound belongs to the part above it.
  void eval(const double* in, double* out) const override {
    double x;
    clip_inputs(in, &x);
    std::size_t k = 0;
    while (k < bounds_.size() && x >= bounds_[k]) ++k;
    const double low = k == 0 ? domain_[0] : bounds_[k - 1];
    const double high = k == bounds_.size() ? domain_[1] : bounds_[k];
    // When the last bound equals the domain's end, the last subdomain is empty and interpolate
    // returns the start of its /Encode pair.
    const double e = interpolate(x, low, high, encode_[2 * k], encode_[2 * k + 1]);
    parts_[k]->eval(&e, out);
    clip_outputs(out);
  }

 private:
  std::vector<std::shared_ptr<const TintFunction>> parts_;
  std::vector<double> bounds_, encode_;
};

// An array of functions, each giving one output from the same inputs.
class FunctionArray : public TintFunction {
 public:
  // Requires one output per part and the same input count throughout, since eval gives every part
  // the same input pointer and one output slot.
  FunctionArray(QPDFObjectHandle array, int depth) {
    for (QPDFObjectHandle f : array.aitems()) {
      parts_.push_back(read(f, depth + 1));
      if (parts_.back()->outputs() != 1 || parts_.back()->inputs() != parts_.front()->inputs()) {
        fail("bad array of functions");
      }
    }
    if (parts_.empty()) fail("empty array of functions");
    // An array has no /Domain of its own. This one exists so that inputs() reports the right
    // count; its 0..1 bounds clip nothing, as the parts clip their own inputs.
    domain_.assign(static_cast<std::size_t>(2 * parts_.front()->inputs()), 0.0);
    for (std::size_t i = 1; i < domain_.size(); i += 2) domain_[i] = 1.0;
  }

  int outputs() const override { return static_cast<int>(parts_.size()); }

  void eval(const double* in, double* out) const override {
    for (std::size_t j = 0; j < parts_.size(); ++j) parts_[j]->eval(in, out + j);
  }

 private:
  std::vector<std::shared_ptr<const TintFunction>> parts_;
};

}  // namespace

// Builds the function tree. The depth grows through arrays and stitching functions, so a function
// that contains itself ends in an error instead of endless recursion.
std::shared_ptr<const TintFunction> TintFunction::read(QPDFObjectHandle obj, int depth) {
  if (depth > MAX_NESTING) fail("functions nested too deeply");
  if (obj.isArray()) return std::make_shared<FunctionArray>(obj, depth);
  QPDFObjectHandle dict = dictionary_of(obj);
  if (!dict.isDictionary()) fail("tint transform is not a function");
  QPDFObjectHandle type = dict.getKey("/FunctionType");
  // A missing or non-integer type becomes -1 and falls into the default case, as do PostScript
  // calculator functions (type 4).
  const int kind = type.isInteger() ? type.getIntValueAsInt() : -1;
  switch (kind) {
    // Gets the object itself, not dict, because the samples are in the stream data.
    case 0: return std::make_shared<SampledFunction>(obj);
    case 2: return std::make_shared<ExponentialFunction>(obj);
    case 3: return std::make_shared<StitchingFunction>(obj, depth);
    default: fail("unsupported function type " + std::to_string(kind));
  }
}

// ---- colour spaces ----------------------------------------------------------------------

ImageColorSpace::ImageColorSpace(const ImageColorSpace&) = default;
ImageColorSpace& ImageColorSpace::operator=(const ImageColorSpace&) = default;
ImageColorSpace::ImageColorSpace(ImageColorSpace&&) noexcept = default;
ImageColorSpace& ImageColorSpace::operator=(ImageColorSpace&&) noexcept = default;
ImageColorSpace::~ImageColorSpace() = default;

// Only 1, 3 and 4 components name a device space; any other count throws.
ImageColorSpace ImageColorSpace::device(int components) {
  ImageColorSpace space;
  space.components_ = components;
  switch (components) {
    case 1: space.kind_ = Kind::Gray; break;
    case 3: space.kind_ = Kind::RGB; break;
    case 4: space.kind_ = Kind::CMYK; break;
    default: fail("no device colour space has " + std::to_string(components) + " components");
  }
  return space;
}

ImageColorSpace ImageColorSpace::read(QPDFObjectHandle space, QPDFObjectHandle resources) {
  return read_at(space, resources, 0);
}

// Recursive worker of read. The depth goes up with each named resource, base, alternate or
// one-element array, so a resource name that refers to itself is stopped.
ImageColorSpace ImageColorSpace::read_at(QPDFObjectHandle space, QPDFObjectHandle resources, int depth) {
  if (depth > MAX_NESTING) fail("colour spaces nested too deeply");
  if (space.isName()) {
    const std::string name = space.getName();
    // Device names and their inline-image abbreviations are matched before the resources, so a
    // resource of the same name cannot replace them.
    if (name == "/DeviceGray" || name == "/G") return device(1);
    if (name == "/DeviceRGB" || name == "/RGB") return device(3);
    if (name == "/DeviceCMYK" || name == "/CMYK") return device(4);
    if (name == "/Pattern") fail("pattern colour space");
    if (resources.isDictionary()) {
      QPDFObjectHandle named = resources.getKey("/ColorSpace");
      if (named.isDictionary() && named.hasKey(name)) return read_at(named.getKey(name), resources, depth + 1);
    }
    fail("unknown colour space " + name);
  }
  if (!space.isArray() || space.getArrayNItems() == 0 || !space.getArrayItem(0).isName()) {
    fail("colour space is neither a name nor an array");
  }
  const std::string family = space.getArrayItem(0).getName();
  const int items = space.getArrayNItems();
  // An array such as [/DeviceRGB] means the bare name. Beyond this point the array has at least
  // two items, so item 1 can be read.
  if (items == 1) return read_at(space.getArrayItem(0), resources, depth + 1);
  // Calibrated spaces are treated as device spaces; their white point, gamma and matrix are not
  // applied.
  if (family == "/CalGray") return device(1);
  if (family == "/CalRGB") return device(3);
  // The profile itself is not interpreted: /N alone selects the device space, so 3 means RGB.
  // /Alternate is consulted only when /N is missing or unusable.
  if (family == "/ICCBased") {
    QPDFObjectHandle profile = space.getArrayItem(1);
    QPDFObjectHandle dict = profile.isStream() ? profile.getDict() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle n = dict.getKey("/N");
    if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3 || n.getIntValue() == 4)) {
      return device(n.getIntValueAsInt());
    }
    if (dict.hasKey("/Alternate")) return read_at(dict.getKey("/Alternate"), resources, depth + 1);
    fail("ICC-based colour space without a usable /N");
  }
  if (family == "/Indexed" || family == "/I") {
    if (items < 4) fail("short /Indexed colour space");
    ImageColorSpace space_out;
    space_out.kind_ = Kind::Indexed;
    space_out.components_ = 1;
    auto base = std::make_shared<ImageColorSpace>(read_at(space.getArrayItem(1), resources, depth + 1));
    if (base->kind_ == Kind::Indexed) fail("/Indexed over /Indexed");
    QPDFObjectHandle hival = space.getArrayItem(2);
    if (!hival.isNumber()) fail("bad /Indexed high value");
    // Limits the palette to 256 entries and keeps the table size computed below positive.
    space_out.hival_ = std::clamp(static_cast<int>(hival.getNumericValue()), 0, 255);
    QPDFObjectHandle lookup = space.getArrayItem(3);
    if (lookup.isString()) {
      space_out.lookup_ = lookup.getStringValue();
    } else if (lookup.isStream()) {
      std::shared_ptr<Buffer> data = lookup.getStreamData(qpdf_dl_specialized);
      space_out.lookup_.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else {
      fail("bad /Indexed lookup table");
    }
    // A short table is read as if padded with zeros, as viewers do.
    space_out.lookup_.resize(static_cast<std::size_t>((space_out.hival_ + 1) * base->components_), '\0');
    // Moved only now, because the table size above still needs base->components_.
    space_out.base_ = std::move(base);
    return space_out;
  }
  // Colourant names are not interpreted; for /DeviceN just their number counts, as the number of
  // components.
  if (family == "/Separation" || family == "/DeviceN") {
    if (items < 4) fail("short " + family + " colour space");
    ImageColorSpace space_out;
    space_out.kind_ = Kind::Tint;
    if (family == "/Separation") {
      space_out.components_ = 1;
    } else {
      QPDFObjectHandle names = space.getArrayItem(1);
      if (!names.isArray() || names.getArrayNItems() == 0 || names.getArrayNItems() > MAX_FUNCTION_INPUTS) {
        fail("bad /DeviceN colourant names");
      }
      space_out.components_ = names.getArrayNItems();
    }
    auto alternate = std::make_shared<ImageColorSpace>(read_at(space.getArrayItem(2), resources, depth + 1));
    // Leaves only grey, RGB or CMYK as alternate, so converting a tint ends one step further on.
    if (alternate->kind_ == Kind::Indexed || alternate->kind_ == Kind::Tint) fail("special alternate colour space");
    // Function nesting is counted from zero, apart from colour-space nesting.
    space_out.tint_ = TintFunction::read(space.getArrayItem(3), 0);
    // Surplus outputs are accepted, since convert reads only as many as the alternate space needs;
    // too few would leave components without a value.
    if (space_out.tint_->inputs() != space_out.components_ || space_out.tint_->outputs() < alternate->components_ ||
        space_out.tint_->outputs() > MAX_FUNCTION_OUTPUTS) {
      fail("tint transform does not match its colour space");
    }
    space_out.base_ = std::move(alternate);
    return space_out;
  }
  fail("unsupported colour space " + family);
}

// Tells whether convert writes one byte (true) or three (false). Palette and tint spaces follow
// their base, as convert does, so the two must change together.
bool ImageColorSpace::gray_output() const {
  switch (kind_) {
    case Kind::Gray: return true;
    case Kind::RGB:
    case Kind::CMYK: return false;
    case Kind::Indexed:
    case Kind::Tint: return base_->gray_output();
  }
  return false;
}

// Gives low/high pairs for use when an image has no /Decode. A palette sample is itself the index,
// so 8 bits give 0..255; other spaces get 0..1 per component.
std::vector<double> ImageColorSpace::default_decode(int bpc) const {
  if (kind_ == Kind::Indexed) return {0.0, std::ldexp(1.0, bpc) - 1};
  std::vector<double> out;
  for (int i = 0; i < components_; ++i) out.insert(out.end(), {0.0, 1.0});
  return out;
}

// Clamps to 0..1 and rounds to nearest: 0.5 gives 127.5 and so 128.
std::uint8_t ImageColorSpace::unit_to_byte(double v) {
  if (!(v > 0.0)) return 0;  // NaN too
  if (v >= 1.0) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0));
}

// Expects components of 0 to 255, where 255 is full ink, and writes three bytes. Full cyan alone
// puts all weight on corner 8, giving 0, 173, 239. Black at 128 mixes corners 0 and 1: red is 255
// * 127/255 + 35 * 128/255 = 144.6, so 145.
void ImageColorSpace::cmyk_to_rgb(int c, int m, int y, int k, std::uint8_t* out) {
  // The colour of every corner of the CMYK cube (index bits c m y k, c highest) as a
  // press-like RGB, interpolated in between: ink colours look as the common PDF renderers
  // show them, not as the pure complements of their components.
  static constexpr std::uint8_t CORNERS[16][3] = {
      {255, 255, 255}, {35, 31, 32}, {255, 242, 0}, {28, 26, 0}, {236, 0, 140}, {36, 0, 0},
      {237, 28, 36},   {34, 0, 0},   {0, 173, 239}, {0, 15, 36}, {0, 166, 80},  {0, 19, 0},
      {46, 49, 146},   {0, 0, 2},    {54, 54, 57},  {0, 0, 0}};
  const double v[4] = {c / 255.0, m / 255.0, y / 255.0, k / 255.0};
  double rgb[3] = {0, 0, 0};
  for (int corner = 0; corner < 16; ++corner) {
    double weight = 1.0;
    // Bit 3 of the corner number stands for c and bit 0 for k, matching the order of CORNERS; the
    // 16 weights add up to 1.
    for (int i = 0; i < 4; ++i) weight *= (corner >> (3 - i)) & 1 ? v[i] : 1.0 - v[i];
    if (weight == 0.0) continue;
    for (int j = 0; j < 3; ++j) rgb[j] += weight * CORNERS[corner][j];
  }
  for (int j = 0; j < 3; ++j) out[j] = unit_to_byte(rgb[j] / 255.0);
}

// Expects components already mapped through the decode array: 0..1 values, or the index itself for
// a palette. The caller's buffer needs one byte if gray_output() is true, else three.
void ImageColorSpace::convert(const double* components, std::uint8_t* out) const {
  switch (kind_) {
    case Kind::Gray: out[0] = unit_to_byte(components[0]); return;
    case Kind::RGB:
      for (int i = 0; i < 3; ++i) out[i] = unit_to_byte(components[i]);
      return;
    case Kind::CMYK:
      // Components are rounded to 8 bits before mixing, so CMYK values that round to the same
      // bytes give the same colour.
      cmyk_to_rgb(unit_to_byte(components[0]), unit_to_byte(components[1]), unit_to_byte(components[2]), unit_to_byte(components[3]), out);
      return;
    case Kind::Indexed: {
      // An index above the high value uses the last entry, which keeps the lookup inside the table
      // that read_at sized. With an RGB base, index 1 reads bytes 3 to 5.
      const int index = std::clamp(static_cast<int>(std::lround(components[0])), 0, hival_);
      double base[4];
      const int n = base_->components_;
      for (int j = 0; j < n; ++j) {
        // The cast comes first because char may be signed, and a byte of 255 would otherwise
        // become -1.
        base[j] = static_cast<std::uint8_t>(lookup_[static_cast<std::size_t>(index * n + j)]) / 255.0;
      }
      base_->convert(base, out);
      return;
    }
    case Kind::Tint: {
      double alternate[MAX_FUNCTION_OUTPUTS] = {};
      tint_->eval(components, alternate);
      base_->convert(alternate, out);
      return;
    }
  }
}

}  // namespace sablepage
