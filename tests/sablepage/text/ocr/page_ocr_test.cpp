// OCR of scanned pages: words, their positions, search, and the process-wide cache.

#include "ocr_fixtures.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/ocr.h"
#include "sablepage/text/ocr/render.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <map>
#include <QTemporaryDir>
#include <QTransform>

using namespace sablepage;

namespace {

const TextSource OCR{true, QStringLiteral("eng"), 300};

// A 300 dpi scan of "Jane Doe 123-45-6789" that reads upright as displayed: with /Rotate 90
// the stored image holds the text turned a quarter the other way.
struct Scan {
  QByteArray pdf;
  QImage stored;  // the image as stored, 300 dpi over the unrotated page
};

Scan scan_of_jane_doe(std::optional<int> rotate) {
  const bool turned = rotate == 90;
  const double shown_w = turned ? 792 : 612, shown_h = turned ? 612 : 792;
  QImage image = ocrtest::pdftoppm_gray(ocrtest::text_pdf("Jane Doe 123-45-6789", 72, shown_h - 150, 24, shown_w, shown_h), 300);
  if (turned) image = image.transformed(QTransform().rotate(-90));
  return Scan{ocrtest::scan_builder(image, rotate).bytes(), image};
}

Rect derotated(const Rect& r, const std::array<double, 6>& m) {
  const auto [a, b, c, d, e, f] = m;
  const Rect p(a * r.x0() + c * r.y0() + e, b * r.x0() + d * r.y0() + f, a * r.x1() + c * r.y1() + e,
               b * r.x1() + d * r.y1() + f);
  return p;
}

struct ScanCase {
  const char* name;
  std::optional<int> rotate;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScannedPage : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannedPage, WordsLandOnTheInkAndAreReadOnce) {
  TesseractOCR::clear_cache();
  const Scan scan = scan_of_jane_doe(GetParam().rotate);
  QTemporaryDir dir;
  const QString path = ocrtest::write_file(dir, "scan.pdf", scan.pdf);
  ocrtest::CountingTesseract tesseract;

  Document doc = Document::open(path);
  const Page page = doc[0];
  const QList<Word> words = page.get_words(OCR);
  std::map<QString, Rect> by_text;
  for (const Word& w : words) by_text.emplace(w.word, Rect(w.x0, w.y0, w.x1, w.y1));
  ASSERT_TRUE(by_text.count("Jane") && by_text.count("Doe") && by_text.count("123-45-6789"))
      << page.extract_text(OCR).toStdString();

  // Where an independent renderer shows the words, in displayed coordinates...
  const QImage shown = ocrtest::pdftoppm_gray(scan.pdf, 144);
  // ...and where they are in the stored image, through the derotation matrix.
  const std::array<double, 6> derotation = page.derotation_matrix();
  for (const char* word : {"Jane", "Doe", "123-45-6789"}) {
    SCOPED_TRACE(word);
    const Rect box = by_text.at(word);
    EXPECT_LE(ocrtest::ink_distance(shown, 2.0, box).value_or(99), 5.0) << box.to_string().toStdString();
    EXPECT_LE(ocrtest::ink_distance(scan.stored, 300 / 72.0, derotated(box, derotation)).value_or(99), 5.0);
  }

  const QList<Rect> hits = page.search_for("jane   DOE", OCR);
  ASSERT_EQ(hits.size(), 1);
  EXPECT_NEAR(hits[0].x0(), by_text.at("Jane").x0(), 0.01);
  EXPECT_NEAR(hits[0].x1(), by_text.at("Doe").x1(), 0.01);

  // A new Page of the same document, and a second document opened from the same file,
  // are served from the cache; the marker carries the same text.
  EXPECT_EQ(doc[0].get_textpage_ocr().text_box, page.extract_text_box(OCR));
  EXPECT_EQ(Document::open(path)[0].get_words(OCR), words);
  EXPECT_EQ(tesseract.runs(), 1);

  // Another resolution is another recognition.
  doc[0].extract_text_box(TextSource{true, "eng", 200});
  EXPECT_EQ(tesseract.runs(), 2);
}

INSTANTIATE_TEST_SUITE_P(Rotations, ScannedPage,
                         ::testing::Values(ScanCase{"upright", std::nullopt}, ScanCase{"rotate90", 90}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageOcrCacheKey, FollowsWhatThePageShowsNotItsObjectNumbers) {
  QTemporaryDir dir;
  // Built alike, object by object: the same content stream and resource dictionary
  // (the same "/Im1 5 0 R"), different pixels.
  const QString black = ocrtest::write_file(dir, "black.pdf", ocrtest::scan_builder(ocrtest::solid(Qt::black)).bytes());
  const QString grey = ocrtest::write_file(dir, "grey.pdf", ocrtest::scan_builder(ocrtest::solid(Qt::gray)).bytes());
  // Two pages that share their content stream and resources.
  testsupport::PdfBuilder two_pages = ocrtest::scan_builder(ocrtest::solid(Qt::black));
  two_pages.add_page();
  for (const char* key : {"/Contents", "/Resources"}) two_pages.page_dict(1).replaceKey(key, two_pages.page_dict(0).getKey(key));
  const QString twins = ocrtest::write_file(dir, "twins.pdf", two_pages.bytes());

  const QString key = TesseractOCR::cache_key(Document::open(black)[0], "eng", 300);
  EXPECT_TRUE(key.endsWith(":eng:300"));
  EXPECT_EQ(key.indexOf(':'), 16);
  EXPECT_EQ(TesseractOCR::cache_key(Document::open(black)[0], "eng", 300), key);
  EXPECT_NE(TesseractOCR::cache_key(Document::open(grey)[0], "eng", 300), key);
  EXPECT_NE(TesseractOCR::cache_key(Document::open(black)[0], "eng", 150), key);
  EXPECT_NE(TesseractOCR::cache_key(Document::open(black)[0], "deu", 300), key);
  Document doc = Document::open(twins);
  EXPECT_NE(TesseractOCR::cache_key(doc[0], "eng", 300).left(16), TesseractOCR::cache_key(doc[1], "eng", 300).left(16));
}

TEST(PageOcrCache, KeepsTheLastResultsAndNeverAFailure) {
  TesseractOCR::clear_cache();
  // A quick stand-in that reads one word everywhere.
  QTemporaryDir count_dir;
  const QString body = QStringLiteral(
                           "echo run >> '%1'\ncat > /dev/null\n"
                           "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n"
                           "5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t10\\t10\\t90\\tword\\n'")
                           .arg(count_dir.filePath("runs"));
  ocrtest::TesseractStandIn stand_in(body);
  auto runs = [&] {
    QFile file(count_dir.filePath("runs"));
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
  };

  // OCR_CACHE_MAX_SIZE + 1 small pages, each with content of its own.
  testsupport::PdfBuilder builder;
  for (int i = 0; i <= OCR_CACHE_MAX_SIZE; ++i) {
    testsupport::PageOptions options;
    options.width = options.height = 20;
    builder.add_raw_content(builder.add_page(options), "% page " + QByteArray::number(i));
  }
  QTemporaryDir dir;
  Document doc = Document::open(ocrtest::write_file(dir, "many.pdf", builder.bytes()));
  const TextSource source{true, "eng", 72};
  for (int i = 0; i <= OCR_CACHE_MAX_SIZE; ++i) doc[i].extract_text_box(source);
  EXPECT_EQ(runs(), OCR_CACHE_MAX_SIZE + 1);
  doc[OCR_CACHE_MAX_SIZE].extract_text_box(source);  // the newest is kept
  EXPECT_EQ(runs(), OCR_CACHE_MAX_SIZE + 1);
  doc[0].extract_text_box(source);  // the oldest was dropped
  EXPECT_EQ(runs(), OCR_CACHE_MAX_SIZE + 2);

  // A failed recognition stores nothing: the next read runs again.
  TesseractOCR::clear_cache();
  {
    ocrtest::TesseractStandIn failing(QStringLiteral("cat > /dev/null\nexit 2"));
    EXPECT_THROW(doc[1].extract_text_box(source), OCRError);
  }
  EXPECT_EQ(doc[1].extract_text(source), "word");
  EXPECT_EQ(runs(), OCR_CACHE_MAX_SIZE + 3);
}

TEST(PageOcr, AnEncryptedScanReachesTheProgramsThroughPipesOnly) {
  // The stand-in keeps its arguments and the first bytes of its standard input.
  ocrtest::TesseractStandIn stand_in(QStringLiteral(
      "d=$(dirname \"$0\")\necho \"$@\" > \"$d/args\"\nhead -c 2 > \"$d/magic\"\ncat > /dev/null"));
  QTemporaryDir dir;
  const QString path = dir.filePath("locked.pdf");
  ocrtest::scan_builder(ocrtest::solid(Qt::black, 64, 64)).save(path, testsupport::PdfBuilder::Encryption::UserPassword);
  QTemporaryDir tmp;
  const QByteArray previous_tmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));

  Document doc = Document::open(path, QStringLiteral("user"));
  // The page-to-image tool cannot open the file itself: it draws the decrypted page it is fed.
  const std::optional<QImage> tool = render_with_pdftoppm(doc[0], 72);
  ASSERT_TRUE(tool.has_value());
  EXPECT_EQ(tool->size(), QSize(612, 792));
  EXPECT_LT(qGray(tool->pixel(306, 396)), 64);
  TesseractOCR::clear_cache();
  EXPECT_TRUE(doc[0].extract_text_box(TextSource{true, "eng", 100}).lines.isEmpty());

  auto read = [&](const char* name) {
    QFile file(stand_in.dir() + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  EXPECT_EQ(read("args"), "stdin stdout -l eng --dpi 100 tsv\n");
  EXPECT_EQ(read("magic"), "\x89P") << "the page image, as a PNG on the program's standard input";
  EXPECT_TRUE(QDir(tmp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  qputenv("TMPDIR", previous_tmp);
}

TEST(PageOcr, BadArgumentsAndMissingProgramAreOcrErrors) {
  QTemporaryDir dir;
  Document doc = Document::open(ocrtest::write_file(dir, "scan.pdf", ocrtest::scan_builder(ocrtest::solid(Qt::black, 64, 64)).bytes()));
  EXPECT_THROW(doc[0].extract_text_box(TextSource{true, "eng;x", 300}), OCRError);
  EXPECT_THROW(doc[0].extract_text_box(TextSource{true, "eng", 5000}), OCRError);

  TesseractOCR::clear_cache();
  ocrtest::EmptySearchPath no_programs;
  try {
    doc[0].get_textpage_ocr();
    FAIL() << "no error";
  } catch (const OCRError& e) {
    EXPECT_TRUE(QString(e.what()).startsWith("Tesseract is not installed. Install via: ")) << e.what();
  }
}

}  // namespace
