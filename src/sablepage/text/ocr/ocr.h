#pragma once

#include "sablepage/text/extraction/extraction.h"
#include "sablepage/_core/ocr_language.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

// Text that exists only as pixels, read by the Tesseract OCR program.
//
// This is the one place where the OCR program runs. Each recognition is one run of the
// program, with the image on its standard input (several images: the pages of one) and its
// word table (TSV) or plain text on its standard output; no image ever goes to a temporary
// file. A run that outlives the
// configured time limit (counted as workers/progress_deadline.h counts it: a run that still
// uses the processor on a busy machine goes on) is killed. A run uses the program's own
// threads only when it is the one run of this process, no pool of workers runs beside it and
// the machine is idle; every other run is held to one OpenMP thread (OMP_THREAD_LIMIT=1,
// unless the environment sets a limit), so that recognitions side by side, in this process
// or in others, share the processors instead of oversubscribing them. Every run inherits
// this process's environment: a pool whose worker processes recognise side by side starts
// them with OMP_THREAD_LIMIT=1.
//
// Page OCR (TesseractOCR) renders a whole page, recognises it and scales the word boxes to
// points of the page as displayed; its results are kept in a process-wide cache keyed by
// the page's content. OCR of the images placed on a page lives in image_ocr.h.
namespace sablepage {

class Page;

// Which OCR program runs, and for how long at most. The start-up hook hands the
// installation's own program to configure_tesseract(); without it "tesseract" is looked
// up on the search path.
struct TesseractSettings {
  QString program = QStringLiteral("tesseract");
  int timeout_ms = 300'000;

  friend bool operator==(const TesseractSettings&, const TesseractSettings&) = default;
};

void configure_tesseract(const TesseractSettings& settings);
TesseractSettings tesseract_settings();

// Whether the machine has processors to spare for the OCR program's own threads: the tasks
// running besides the caller (the fourth field of /proc/loadavg, less one) and the load of the
// last minute each leave three quarters of the caller's `processors` free. False for text it
// cannot read.
bool load_leaves_processors_free(const QByteArray& loadavg, int processors);
// The same for this machine now and the processors this process may run on; false where the
// load cannot be read. set_machine_idle_probe() puts another answer in its place (a test's),
// until it is given an empty function.
bool machine_is_idle();
void set_machine_idle_probe(std::function<bool()> probe);

// Resolutions that page OCR accepts (dots per inch): below 70 the OCR program itself
// stops trusting the value, above 1200 a page raster grows past what recognition needs.
inline constexpr int MIN_OCR_DPI = 70;
inline constexpr int MAX_OCR_DPI = 1200;

// Throw OCRError with a message naming the bad value, before anything is run: a language
// must be one or more codes of letters, digits and "_" joined by "+" ("eng", "eng+deu");
// a resolution must lie in MIN_OCR_DPI..MAX_OCR_DPI.
void check_ocr_language(const QString& ocr_language);
void check_ocr_dpi(int dpi);

// The words of the OCR program's word table as a text box in the table's own units:
// one line per (block_num, line_num) pair that has a word, in ascending numeric order; in
// each line the words in table order with a one-space span between neighbours, whose
// rectangle runs from the previous word's right edge to the next word's left edge at the
// next word's top and bottom (corners ordered like every Rect). Entries whose text is
// empty or white space are left out; confidence is not consulted. Paragraph numbers are
// ignored, so equal line numbers of two paragraphs of a block make one line.
// Throws OCRError when the table lacks a column it needs or holds a number it cannot read.
TextBox text_box_from_tsv(const QByteArray& tsv);

// A word table read as a text box (text_box_from_tsv), with what tells a reading from noise:
// the number of words and their mean confidence (0 to 100; 0 without words), when the table
// has a confidence column.
struct OcrReading {
  TextBox box;
  int words = 0;
  bool has_confidence = false;
  double mean_confidence = 0;
  int writing_angle = 0;  // the direction its lines run in on the image, as TextSpan::angle
  int doubtful_numbers = 0;  // words holding a digit that scored low, or broken digit runs
  int low_confidence_words = 0;  // words scoring below LOW_WORD_CONFIDENCE
};
OcrReading reading_from_tsv(const QByteArray& tsv);

// Whether a recognised word is a run of digits broken by one stray character: at least two
// ASCII digits, the punctuation numbers are written with ("-", "/", ".", ",", ":", "(", ")",
// "+", "#", "$", "%"), and exactly one other character that is no letter, or is a letter the
// program reads for a digit ("I", "l", "O", "o"): "447]", "07/23/!969", "12l4". A word with
// another letter ("A1234", "10am") is a word, not a broken number.
bool is_broken_digit_run(const QString& word);

// A reading is unsure when a word holding a digit scores below DOUBTFUL_NUMBER_CONFIDENCE or
// is a broken digit run, or when at least one word in UNSURE_SHARE scores below
// LOW_WORD_CONFIDENCE (a table without confidences is judged by broken digit runs alone).
// A clean 300-dpi scan scores above 90 on every word; a photographed or poorly scanned page
// read at one resolution misreads digits ("447]" for "4471", "07/23/1 969") that the same
// page read at another resolution reads right, so an unsure page is read at two.
inline constexpr double DOUBTFUL_NUMBER_CONFIDENCE = 70.0;
inline constexpr double LOW_WORD_CONFIDENCE = 60.0;
inline constexpr int UNSURE_SHARE = 10;
bool looks_unsure(const OcrReading& reading);

// The resolution of a page's second reading: two thirds of `dpi` from 250 dpi up (a page read
// at 300 dpi is read again at 200), else half as much again, kept within MIN_OCR_DPI and
// MAX_OCR_DPI.
int second_reading_dpi(int dpi);

// The block numbers of a page's second reading start here (the program numbers a page's
// blocks from 1, far below it); a reader of the page's words tells the readings apart by them.
inline constexpr int SECOND_READING_FIRST_BLOCK = 100'000;

// A reading looks like noise when it holds at least ORIENTATION_MIN_WORDS words and their
// mean confidence stays below NOISE_MEAN_CONFIDENCE (a table without confidences never does). Text the program reads the right way up
// scores about 90 on a clean 300-dpi scan and rarely under 70 on a poor one; the same page
// turned upside down or a quarter to the left reads as strings of wrong letters scoring 20 to
// 40. A reading with fewer words (a photo, a stamp, a blank sheet) has too little text for
// the orientation to be told, and is kept as it is.
inline constexpr int ORIENTATION_MIN_WORDS = 3;
inline constexpr double NOISE_MEAN_CONFIDENCE = 60.0;
bool looks_like_noise(const OcrReading& reading);

// The image as the OCR program reads it from its standard input: alpha composited over
// white, then a PNG, grey (8 bits) when every pixel is grey, else RGB, its rows unfiltered
// and deflated at zlib's fastest level, with no resolution in it. Compressed, because the
// program reads its standard input a character at a time: an uncompressed page of 300 dpi
// cost it 40 % more work than the same page as a PNG.
// The pixels are the image's, so the program reads what it would read from a netpbm image.
QByteArray ocr_program_input(const QImage& image);

// Recognises `image` (any format; alpha is composited over white) and returns its words
// in image pixels, origin at the top-left corner, y downwards (see text_box_from_tsv).
// `dpi` is only what the program is told about the image. Throws OCRError:
// "Tesseract is not installed. Install via: ..." when the program cannot be found,
// "Tesseract failed: ..." with its exit status and error output when it fails or hangs,
// or a message about a bad language or resolution.
TextBox run_tesseract(const QImage& image, const QString& ocr_language, int dpi);

// The words of `image` whichever way up it was scanned, in its own pixels like run_tesseract.
// The image is read the right way up first; only when that reading looks like noise is it
// read once more with the program's orientation and script detection, which turns it to the
// orientation found and reports the words back in the image's frame, and the reading of the
// higher mean confidence is kept. The spans of a turned reading carry their writing
// direction (TextSpan::angle) and its spacers lie between their words along it. So an
// upright image costs one run of the program, a turned one two. Without the program's
// orientation data ("osd") the upright reading is kept, with a debug line. Throws like
// run_tesseract.
TextBox read_image_words(const QImage& image, const QString& ocr_language, int dpi);
// The same, with what tells how sure the reading kept is (OcrReading).
OcrReading read_image(const QImage& image, const QString& ocr_language, int dpi);

// The words of several images, read in one run of the OCR program, each in its own pixels as
// read_image_words gives them. The program's start costs more than the reading of a small
// image (a figure, a logo, a stamp), so such images are laid out together on one montage:
// in grey, each with its ground turned white and its ink dark by its own threshold (an image
// without contrast, which holds nothing to read, stays white), in columns, on white, apart by at least MONTAGE_MIN_GAP pixels and by more than any text
// they hold is tall, so that no word or line runs from one image into another; each word of
// the montage is given back to the image that holds it (the one it overlaps most) in that
// image's pixels, its block numbered within the image. An image whose reading on the
// montage looks like noise is read once more alone, in the orientation the program finds,
// as read_image_words does. One image is read alone. Throws like run_tesseract; one failure
// fails them all.
QList<TextBox> read_images_words(const QList<QImage>& images, const QString& ocr_language, int dpi);
// The words of several sets of images in one run of the OCR program, one list per set, each
// as read_images_words reads the set (an image alone as it is, several on a montage of their
// own; a set without images gives an empty list): the sets' montages and lone images are the
// pages of one multi-page image (ocr_program_pages_input), whose word table the program
// gives page by page, so that each page reads as it reads alone, while the program starts
// once. One set is read by read_images_words. Throws like read_images_words; one failure
// fails them all.
QList<QList<TextBox>> read_image_sets_words(const QList<QList<QImage>>& sets, const QString& ocr_language, int dpi);
// The images as the OCR program reads several at once from its standard input: the pages of
// a little-endian TIFF, uncompressed, each with the pixels ocr_program_input gives the
// program (alpha composited over white; 8-bit grey when every pixel is grey, else RGB),
// without a resolution. Small pages cost the program little to read uncompressed.
QByteArray ocr_program_pages_input(const QList<QImage>& sheets);
// Montage layout: the least gap around and between images, and the height up to which a
// column of images grows before the next column begins.
inline constexpr int MONTAGE_MIN_GAP = 24;
inline constexpr int MONTAGE_MAX_HEIGHT = 8000;

// A run of the OCR program started ahead of the images it is to read, for a caller that
// prepares them meanwhile (opens the document, decodes and lays out its images): the program
// loads its language data while the caller works, and the next word-table recognition of
// this thread in `ocr_language` at `dpi` (read_image_words, read_images_words,
// read_image_sets_words) is fed to it instead of starting the program. One per thread; a run
// not fed by the time the object goes is killed. Starts nothing for a malformed language or
// a program that cannot be started: the recognition reports those.
class OcrHeadStart {
 public:
  OcrHeadStart(const QString& ocr_language, int dpi);
  ~OcrHeadStart();
  OcrHeadStart(const OcrHeadStart&) = delete;
  OcrHeadStart& operator=(const OcrHeadStart&) = delete;
};

// Runs of the OCR program this process has made (each recognition, and each check for the
// orientation data), how many of them were second readings of a turned image, and how many
// pages were read a second time at another resolution (TesseractOCR::extract).
struct OcrRunCounts {
  int program_runs = 0;
  int orientation_reads = 0;
  int resolution_reads = 0;
};
OcrRunCounts ocr_run_counts();

// The plain text the OCR program reads in `image`, as it wrote it (lines separated by line
// feeds, not trimmed). Throws OCRError like run_tesseract.
QString ocr_image_text(const QImage& image, const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE));

// At most this many page results are kept per process.
inline constexpr int OCR_CACHE_MAX_SIZE = 64;

// OCR of whole pages, with the process-wide cache of page results.
class TesseractOCR {
 public:
  // The words of the page rendered at `dpi` (see render.h), recognised in `ocr_language` in the
  // orientation the page was scanned in (read_image_words), with
  // rectangles in points of the page as displayed: top-down, origin at the top-left corner
  // of the page as turned by its /Rotate. When that reading is unsure (looks_unsure), the
  // page is rendered and recognised once more at second_reading_dpi(dpi), and the lines of
  // that reading follow the first's, each word at its own place, their block numbers raised
  // by SECOND_READING_FIRST_BLOCK: whatever reads the page's text reads both readings, and
  // whatever compares words by their place tells the two apart by their blocks. On an unrotated page these are top-down page
  // coordinates from the MediaBox's top-left corner; on a turned page they map to those
  // through Page::derotation_matrix(). A repeated call for the same content, language and
  // resolution returns the stored result without rendering or recognising. Throws
  // OCRError (bad language or resolution, OCR program missing or failing, nothing to
  // render); errors of the page-to-image tool propagate. A failure stores nothing.
  static TextBox extract(const Page& page, const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE), int dpi = 300);

  // Forgets every page result (and nothing else).
  static void clear_cache();

  // The cache key: 16 hexadecimal digits of a SHA-256 over the page's fingerprint, then
  // ":language:dpi". The fingerprint covers the page number, its content, its own
  // /Resources, /MediaBox, /CropBox and /Rotate, the stored bytes of every XObject the
  // page's resources reach, and, in a document with form fields, the widget appearances
  // that rendering draws; so two scans never share a key unless they render alike.
  static QString cache_key(const Page& page, const QString& ocr_language, int dpi);
};

// A copy of `text_box` with every rectangle scaled by (sx, sy) (Rect::scale).
TextBox scale_text_box(const TextBox& text_box, double sx, double sy);

}  // namespace sablepage
