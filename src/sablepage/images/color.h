#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Colour spaces of image samples, for turning decoded samples into grey or RGB pixels.
//
// Supported: DeviceGray, DeviceRGB, DeviceCMYK, CalGray and CalRGB (as their device
// spaces), ICCBased (by its /N, else its /Alternate), Indexed over any of these, and
// Separation and DeviceN through their alternate space when the tint transform is a
// sampled (type 0), exponential (type 2) or stitching (type 3) function, or an array of
// them. Anything else (Lab, Pattern, PostScript calculator functions, damaged entries)
// throws ImageDecodeError: the image then counts as one that cannot be decoded.
namespace sablepage {

// An image cannot be decoded: unsupported encoding or colour space, damaged data, or
// larger than the decoding limits.
class ImageDecodeError : public std::runtime_error {
 public:
  explicit ImageDecodeError(const std::string& message) : std::runtime_error(message) {}
};

class TintFunction;

class ImageColorSpace {
 public:
  enum class Kind { Gray, RGB, CMYK, Indexed, Tint };

  // Reads a /ColorSpace value (a name or an array, possibly indirect). Names that are not
  // device spaces (and the abbreviations of inline images: /G, /RGB, /CMYK, /I) are looked
  // up in `resources`' /ColorSpace.
  static ImageColorSpace read(QPDFObjectHandle space, QPDFObjectHandle resources = {});
  // The device space that `components` samples per pixel imply (1, 3 or 4).
  static ImageColorSpace device(int components);

  Kind kind() const { return kind_; }
  // Samples per pixel.
  int components() const { return components_; }
  // Whether pixels come out as one grey channel (else as RGB).
  bool gray_output() const;
  // Indexed only: the highest index.
  int hival() const { return hival_; }

  // The /Decode ranges that apply when an image gives none: [0 2^bpc−1] for Indexed,
  // [0 1] per component otherwise.
  std::vector<double> default_decode(int bpc) const;

  // One pixel, given as its component values after /Decode (the index for Indexed), into
  // `out`: one grey byte, or three RGB bytes.
  void convert(const double* components, std::uint8_t* out) const;

  // CMYK bytes to RGB bytes as common renderers show inks; the one conversion every CMYK
  // path uses.
  static void cmyk_to_rgb(int c, int m, int y, int k, std::uint8_t* out);
  // A colour component of 0.0 to 1.0 as a byte (clamped, rounded).
  static std::uint8_t unit_to_byte(double v);

  ImageColorSpace(const ImageColorSpace&);
  ImageColorSpace& operator=(const ImageColorSpace&);
  ImageColorSpace(ImageColorSpace&&) noexcept;
  ImageColorSpace& operator=(ImageColorSpace&&) noexcept;
  ~ImageColorSpace();

 private:
  ImageColorSpace() = default;
  static ImageColorSpace read_at(QPDFObjectHandle space, QPDFObjectHandle resources, int depth);

  Kind kind_ = Kind::Gray;
  int components_ = 1;
  // Indexed: the base space and its lookup table, (hival + 1) × base components bytes.
  // Tint: the alternate space and the tint transform.
  std::shared_ptr<const ImageColorSpace> base_;
  int hival_ = 0;
  std::string lookup_;
  std::shared_ptr<const TintFunction> tint_;
};

}  // namespace sablepage
