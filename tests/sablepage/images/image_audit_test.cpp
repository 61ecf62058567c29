// The page image audit: every raster image a page's data holds, decoded as a viewer shows
// it, with the number of images that could not be decoded.

#include "image_fixtures.h"

#include "sablepage/redaction/image_audit.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <string>

namespace {

using namespace sablepage;
using namespace image_fixtures;
using namespace std::string_literals;

// Real producers' images in every encoding the corpus has: each must decode, and look as
// Poppler shows it.
TEST(PageImageAudit, CorpusImagesDecodeAsPopplerShowsThem) {
  for (const char* file : CORPUS_IMAGE_FILES) {
    const QString path = testsupport::corpus_path(file);
    QPDF pdf;
    pdf.processFile(path.toStdString().c_str());
    int number = 0;
    for (QPDFObjectHandle page : pdf.getAllPages()) {
      SCOPED_TRACE(std::string(file) + " page " + std::to_string(number));
      const PageImages found = collect_page_images(page);
      EXPECT_EQ(found.undecodable, 0);
      ASSERT_EQ(found.images.size(), 1);
      const QList<QImage> reference = pdfimages(path, number);
      ASSERT_FALSE(reference.isEmpty());
      ASSERT_EQ(found.images[0].size(), reference[0].size());
      EXPECT_LT(mean_abs_diff(found.images[0], reference[0]), 0.5);
      ++number;
    }
  }
}

const std::string GRAY = "<< /Width %d /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>";

// A grey image of `width` × 1: its width tells the images of a test apart.
QPDFObjectHandle gray_image(QPDF& pdf, int width) {
  std::string dict = GRAY;
  dict.replace(dict.find("%d"), 2, std::to_string(width));
  return pdf.makeIndirectObject(new_image_stream(pdf, dict, std::string(static_cast<std::size_t>(width), '\x80')));
}

QPDFObjectHandle form(QPDF& pdf, const std::string& content, QPDFObjectHandle xobjects) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, content);
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
  if (!xobjects.isNull()) {
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    dict.replaceKey("/Resources", resources);
  }
  return pdf.makeIndirectObject(stream);
}

QPDFObjectHandle dict_of(std::initializer_list<std::pair<const char*, QPDFObjectHandle>> entries) {
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  for (const auto& [key, value] : entries) dict.replaceKey(key, value);
  return dict;
}

std::vector<int> widths(const PageImages& found) {
  std::vector<int> out;
  for (const QImage& image : found.images) out.push_back(image.width());
  return out;
}

const std::string INLINE_3 = "BI /W 3 /H 1 /CS /G /BPC 8 ID \x10\x20\x30 EI\n"s;
const std::string INLINE_4 = "BI /W 4 /H 1 /CS /G /BPC 8 ID \x10\x20\x30\x40 EI\n"s;

TEST(PageImageAudit, SharedImagesOnceInlineImagesAtEveryOccurrence) {
  PdfBuilder b;
  const int page = b.add_page();
  QPDF& pdf = b.qpdf();
  const QPDFObjectHandle shared = gray_image(pdf, 1);
  const QPDFObjectHandle broken = pdf.makeIndirectObject(new_image_stream(
      pdf, "<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode >>", "broken"));
  const QPDFObjectHandle in_form = gray_image(pdf, 2);
  // The inner Form is listed by the page and by the outer Form: walked twice.
  const QPDFObjectHandle inner =
      form(pdf, INLINE_3, dict_of({{"/Y", in_form}, {"/Z", broken}, {"/S", shared}}));
  const QPDFObjectHandle outer = form(pdf, "", dict_of({{"/F", inner}}));
  // A Form that lists itself is entered once on a path.
  QPDFObjectHandle loop = form(pdf, "", QPDFObjectHandle::newNull());
  loop.getDict().replaceKey("/Resources", dict_of({{"/XObject", dict_of({{"/Me", loop}})}}));
  b.page_dict(page).replaceKey(
      "/Resources",
      dict_of({{"/XObject", dict_of({{"/A", shared}, {"/B", shared}, {"/F1", inner}, {"/F2", outer}, {"/L", loop},
                                     {"/Z", broken}})}}));
  b.add_raw_content(page, QByteArray::fromStdString(INLINE_4));

  const PageImages found = collect_page_images(b.page_dict(page));
  // Dictionary order: /A (shared), /B (already seen), /F1 (its /S seen, /Y, /Z broken, its
  // inline image), /F2 (through /F: nothing new but the inline image again), /L, /Z (seen);
  // then the page's own inline image.
  EXPECT_EQ(widths(found), (std::vector<int>{1, 2, 3, 3, 4}));
  EXPECT_EQ(found.undecodable, 1);
}

TEST(PageImageAudit, FormsNestAtMostSixteenDeep) {
  PdfBuilder b;
  const int page = b.add_page();
  QPDF& pdf = b.qpdf();
  // Level n holds an image n pixels wide and the Form of level n + 1.
  QPDFObjectHandle below = form(pdf, "", dict_of({{"/I", gray_image(pdf, 17)}}));
  for (int level = 16; level >= 1; --level) {
    below = form(pdf, "", dict_of({{"/I", gray_image(pdf, level)}, {"/N", below}}));
  }
  b.page_dict(page).replaceKey("/Resources", dict_of({{"/XObject", dict_of({{"/N", below}})}}));
  const std::vector<int> found = widths(collect_page_images(b.page_dict(page)));
  ASSERT_EQ(found.size(), 16u);
  EXPECT_EQ(found.back(), 16);
}

TEST(PageImageAudit, InheritedResourcesCountAndAnEmptyPageHasNothing) {
  PdfBuilder b;
  testsupport::PageOptions options;
  options.media_box_on_parent = true;  // a page-tree node of its own, which can carry /Resources
  const int empty = b.add_page();
  const int inheriting = b.add_page(options);
  QPDF& pdf = b.qpdf();
  b.page_dict(inheriting).getKey("/Parent").replaceKey(
      "/Resources", dict_of({{"/XObject", dict_of({{"/I", gray_image(pdf, 5)}})}}));
  b.page_dict(inheriting).removeKey("/Resources");

  b.page_dict(empty).removeKey("/Resources");
  b.page_dict(empty).removeKey("/Contents");
  const PageImages none = collect_page_images(b.page_dict(empty));
  EXPECT_TRUE(none.images.isEmpty());
  EXPECT_EQ(none.undecodable, 0);
  EXPECT_EQ(widths(collect_page_images(b.page_dict(inheriting))), (std::vector<int>{5}));
}

}  // namespace
