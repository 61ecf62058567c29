#pragma once

#include "pdf_backend/backend.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"
#include "redactor/ordered_table.h"
#include "redactor/parallel_ocr.h"
#include "redactor/processors/orchestrator.h"
#include "redactor/processors/regex_processor.h"  // find_text_rects, offered to the engine's users too

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <optional>
#include <stdexcept>

// The redaction engine: detection of one page, redaction of one page, and the run that turns
// a whole PDF into a redacted copy with its audit record.
//
// One frame. Every rectangle here is in the page as displayed: top-down, /Rotate applied,
// origin at the displayed top-left corner, as the backend hands out text words, search
// hits, OCR words, placed-image words, widgets and annotations (pdf_backend/page.h). So
// RedactionMatch.rects of every origin ("text", "image", "annotation", form fields, "Also
// Redact", rectangles drawn in the window) are in that frame, de-duplication compares them
// as they are, and the window paints them as they come. Nothing here converts to the
// unrotated page: the backend does, in one place, where redaction boxes are queued (and so
// where text is removed and images are burnt) and where widgets are matched for clearing.
namespace redactor {

// --- rectangles --------------------------------------------------------------------------------

// `rect` trimmed across its line: search boxes reach from ascender to descender, into the
// neighbouring lines when lines are set tightly, so `ratio` of the line's thickness is taken
// off each side and the middle half stays. A box whose text tells its direction is trimmed
// by shrink_across_line; this is for a box without text under it (a form field's), whose
// shape is all there is: a box at least as wide as tall is taken for text running across
// the page (its height is trimmed, x untouched); a box at least 1.5 times taller than wide
// for text running up or down the page (its width is trimmed, y untouched); a box in
// between is returned whole, since trimming it could cut glyphs at its ends off.
pdf_backend::Rect shrink_rect(const pdf_backend::Rect& rect, double ratio = 0.25);

// `rect` trimmed across the lines of text written in direction `angle` (Word::angle):
// `ratio` of its thickness across the line off each side and nothing along the line, so
// that every glyph of the line keeps its centre in the box however short the box is, and
// two boxes that meet on a line leave no glyph between them. Upright and upside-down text
// loses height, text running up or down the page (turned by /Rotate or by its matrix)
// width; text at any other angle keeps the whole box.
pdf_backend::Rect shrink_across_line(const pdf_backend::Rect& rect, int angle, double ratio = 0.25);

// --- the "Don't Redact" list ---------------------------------------------------------------
//
// A blocklist comes in two forms. A QSet holds entries normalised already (by
// normalize_for_blocklist) and is used exactly as stored; a QStringList holds the entries as
// the user typed them, and each is normalised at every call.

// The text as read (ligatures as their letters), fully lower-cased (not case folded: "ß"
// stays), white-space runs collapsed to one blank, no blank at either end.
QString normalize_for_blocklist(const QString& text);

// Whether `normalized_text` holds `entry` as whole words: an occurrence with no word
// character (a letter or digit of any script, or "_") right before or after it. An empty
// entry is held only by an empty text. Both are taken as normalised already.
bool blocklist_entry_in_text(const QString& entry, const QString& normalized_text);

// For matches the detectors found: covered when an entry holds the text as whole words, or
// the text holds an entry as whole words.
bool text_matches_blocklist(const QString& text, const QSet<QString>& normalized_blocklist);
bool text_matches_blocklist(const QString& text, const QStringList& blocklist);

// For texts the user asked to redact: covered only when the text equals an entry after
// normalisation. An empty text is never covered.
bool text_in_blocklist_exact(const QString& text, const QSet<QString>& normalized_blocklist);
bool text_in_blocklist_exact(const QString& text, const QStringList& blocklist);

// The normalised set of a list, for the tests above.
QSet<QString> normalize_blocklist(const QStringList& blocklist);

// --- the engine ----------------------------------------------------------------------------

// Case-folded matched text to the text drawn in its place.
using Replacements = QHash<QString, QString>;

// Called after each page of a run with (pages done, total pages); also called with the pages
// done so far (0 before the first page) while the run waits for worker processes. A callback that throws cancels
// the run: the exception leaves process_pdf unchanged and nothing is written.
using PageProgress = std::function<void(int done, int total)>;

// Receives the listing of a preview run (preview_text) in one piece.
using PreviewSink = std::function<void(const QString& listing)>;

// What detect_page is given besides the page.
struct DetectOptions {
  // A text page from Page::get_textpage_ocr: the page is read through it and counts as OCR.
  const pdf_backend::OCRTextPage* textpage = nullptr;
  std::optional<QString> text{};                    // the page text, when already read
  std::optional<QList<pdf_backend::Word>> words{};  // the page words, used as given (even empty)
  bool is_ocr_page = false;
  QList<DebugLabelHint>* debug_labels = nullptr;    // receives the detectors' label hints
  QList<DetectorFailure>* failures = nullptr;       // receives what a detector could not check
  // False leaves the OCR of the images drawn on the page out: for a scanned page whose whole
  // rendering is recognised on its own.
  bool read_placed_images = true;
  // Receives what was recognised in the images the page draws, when they were read.
  std::optional<QList<pdf_backend::PlacedImageText>>* placed_images = nullptr;
  // What the pattern and label detectors found in the page's text and words before its turn
  // (find_ahead); taken only where it holds for the text and words read now.
  const TextFinds* found_ahead = nullptr;
  // What the caller has read, or will read, of the page for its own steps too.
  const PageReads* reads = nullptr;
};

// The accumulators of one document run; page steps append to them.
struct RunAccumulators {
  QList<RedactionMatch> all_matches;
  OrderedTable<int> by_type;   // automatic matches per label
  QList<int> pages_affected;   // 0-based, page order, each once
  QStringList warnings;
};

// One page's share of a run.
struct PageStep {
  bool preview = false;
  QSet<QString> blocked_normalized{};         // "Don't Redact", normalised
  QStringList manual_texts{};                 // "Also Redact", as given
  const OCRPageResult* ocr_result = nullptr;  // this page's parallel OCR, if any
  const Replacements* replacements = nullptr;
  std::optional<bool> use_ocr{};              // should_use_ocr's answer, when the run has it already
  const TextFinds* found_ahead = nullptr;     // what detection of the page found ahead, if anything
  // The words of the page's text as the file has it, read ahead with that text
  // (Page::keep_opened_text), if anything.
  const QList<pdf_backend::Word>* words_ahead = nullptr;
  // Where set, the page's new content may be handed back here instead of put in (apply_page).
  std::shared_ptr<pdf_backend::PendingContent>* content_later = nullptr;
};

struct ProcessOptions {
  std::optional<QString> output_path{};  // default: "<stem>_redacted.<ext>" beside the input
  bool preview = false;                  // detect and list only; write nothing
  std::optional<QString> password{};
  QStringList blocklist{};               // "Don't Redact"
  PageProgress on_page_progress{};
  QStringList manual_texts{};            // "Also Redact"
  Replacements replacements{};
  // Called as each scanned page's parallel OCR ends (seen while the run waits for the
  // workers), with (pages recognised, pages to recognise); a callback that throws cancels
  // the run.
  PageProgress on_ocr_progress{};
  PreviewSink preview_sink{};            // where a preview's listing goes; empty: standard output
};

// How many worker processes parse a document's pages where that is the only work going on
// (the check of a written copy): at least the configured OCR workers, else one per spare
// processor up to 8. A run's own prefetch, beside its other threads, takes fewer.
int prefetch_workers(int ocr_workers);

// The text of `output_file` of a preview run.
inline constexpr char PREVIEW_OUTPUT[] = "(preview \u2014 no output written)";

// Turns one PDF and a configuration into a redacted copy and its audit record.
//
// An engine serves one thread at a time: its detectors keep the hints of their last page.
// Callers that detect in parallel use one engine each.
class RedactionEngine {
 public:
  // With no configuration, load_config() without a user file.
  explicit RedactionEngine(std::optional<RedactionConfig> config = std::nullopt);

  const RedactionConfig& config() const { return config_; }

  // Every detector over one page, de-duplicated. Whatever `options` does not hold is read
  // from the page (through the text page when given). A detector that fails is logged and
  // skipped, and reported in `options.failures`. Errors of reading the page propagate.
  QList<RedactionMatch> detect_page(const pdf_backend::Page& page, const DetectOptions& options = {});

  // The rectangles of `text` on the page: the page search, else (nothing found) the word
  // walk over `words` (read from the page when null or empty).
  QList<pdf_backend::Rect> find_rects(const pdf_backend::Page& page, const QString& text,
                                      const pdf_backend::OCRTextPage* textpage = nullptr,
                                      const QList<pdf_backend::Word>* words = nullptr) const;

  // Redacts `page` with those of `matches` that lie on it and returns the number of
  // redactions added (boxes queued plus annotations deleted). Text matches are shrunk
  // (text-layer pages only) across the lines of the page's words under them, `words` when
  // given and the page's own otherwise; image matches are used as they are; annotation
  // matches delete their annotation. A match whose case-folded text has a replacement gets
  // a white box with the replacement drawn in red. Failures propagate. With
  // `content_later`, a page without replacements may have its new content handed back
  // there (Page::apply_redactions_later), for the caller to work out on any thread and put
  // in with Page::finish_redactions before anything else changes the page's content.
  int apply_page(pdf_backend::Page& page, const QList<RedactionMatch>& matches, bool is_ocr_page = false,
                 const Replacements* replacements = nullptr, const QList<pdf_backend::Word>* words = nullptr,
                 std::shared_ptr<pdf_backend::PendingContent>* content_later = nullptr);

  // Empties every form field whose widget overlaps a rectangle of `matches` (strict overlap,
  // both in the page as displayed), once per widget; its tooltip, export name and options go
  // too where they hold the text of a match that overlaps it. A widget written into the
  // page's /Annots directly is taken off the page.
  static void clear_redacted_widgets(pdf_backend::Document& doc, const QList<RedactionMatch>& matches);

  // Searches what the form's field tree stores outside the pages' widgets (tooltips, export
  // names, fields that no page shows) with the active patterns and, outside a preview, the
  // "Also Redact" texts; records each hit into `run` (a match without rectangles, on the
  // first page showing its field, else the first page; not again where the tooltip or export
  // name of a shown field holds a value the page's matches have already) and, outside a
  // preview, removes it. A tree deeper than the walk goes is cut there, with a warning.
  void redact_stored_field_texts(pdf_backend::Document& doc, const PageStep& step, RunAccumulators& run) const;

  // Warnings about stores the engine does not redact: attachments, outline titles that a
  // pattern finds, JavaScript. Changes nothing.
  QStringList residual_store_warnings(const pdf_backend::Document& doc) const;

  // Searches the page label prefixes, destination names and the other names and tag texts
  // the document stores (pdf_backend::Document::stored_names) of `doc` for values, with the
  // active patterns as outline titles are searched, for the "Also Redact" texts of `step`
  // and for every value `found` on the pages, leaving out what its "Don't Redact" list
  // covers; removes the prefixes, renames the destinations (links follow the new names) and
  // removes the other names and texts that hold one. Returns the run's warnings about them:
  // stores too large or damaged to be read whole.
  QStringList redact_navigation_texts(pdf_backend::Document& doc, const PageStep& step,
                                      const QList<RedactionMatch>& found) const;

  // One page of a run: reads it (parallel OCR result, OCR now, or text layer), detects,
  // filters, records into `run`, and outside a preview finds the "Also Redact" texts and
  // redacts the page. Throws std::runtime_error "Page n: OCR failed — ..." when the page
  // cannot be read by OCR; other failures propagate.
  void process_page(pdf_backend::Page& page, const PageStep& step, RunAccumulators& run);

  // Redacts one file. Throws std::invalid_argument for a password problem or an output path
  // that is the input file; std::runtime_error "'...' is damaged: <what is damaged>; it was
  // not redacted." (or "'...' could not be redacted: <reason>; it was not redacted." when the
  // data is not what failed, memory for one) for whatever a library raised over the file,
  // when opening or later in the run, in plain words (sablepage::plain_reason) with the
  // library's failure nested; "Cannot open '...': ..." for any other open failure; "Cannot
  // read '...'" for a file without pages or whose page tree the readers count differently.
  // Failures of the program's own pass through. A run that throws writes nothing.
  AuditResult process_pdf(const QString& input_path, const ProcessOptions& options = {});

  // Redacts every "*.pdf" of `input_dir` (not its subfolders) into `output_dir` as
  // "<stem>_redacted.pdf", reporting on standard error; a file that fails is reported and
  // skipped. Throws when `output_dir` cannot be created.
  QList<AuditResult> process_batch(const QString& input_dir, const QString& output_dir,
                                   const std::optional<QString>& password = std::nullopt);

  // The listing of a preview, as printed by print_preview on standard output.
  static QString preview_text(const QString& input_path, const QList<RedactionMatch>& matches);
  static void print_preview(const QString& input_path, const QList<RedactionMatch>& matches);

  // Opens `input_path` through the backend, turning failures into the run's messages.
  static pdf_backend::Document open_document(const QString& input_path, const std::optional<QString>& password);
  // Refuses a document without pages, or whose page tree the renderer reads as another
  // number of pages (`drawn`, where the renderer could read it): a run over it would call
  // the file redacted while pages went unread.
  static void check_page_count(int pages, const QString& input_path);
  static void check_page_count(int pages, std::optional<int> drawn, const QString& input_path);

  // Clears redacted widgets, strips residue (and metadata when configured), saves by full
  // rewrite and closes. Returns the run's warnings about what the strip could not read.
  QStringList finalize_document(pdf_backend::Document& doc, const QString& output_path,
                                const QList<RedactionMatch>& all_matches);

  // "<stem>_redacted<.ext>" beside `input_path`.
  static QString default_output_path(const QString& input_path);

 private:
  // process_pdf without the plain wording of library failures.
  AuditResult run_pdf(const QString& input_path, const ProcessOptions& options);

  // The steps of process_page, in order: what the page is read by (its text layer, the
  // run's OCR of it or OCR now), the detectors over it with what they find recorded, the
  // "Also Redact" texts found on it, and its redaction.
  struct PageTurn;
  PageTurn read_turn(const pdf_backend::Page& page, const PageStep& step, RunAccumulators& run) const;
  void detect_turn(const pdf_backend::Page& page, const PageStep& step, PageTurn& turn, RunAccumulators& run);
  void find_listed_texts(const pdf_backend::Page& page, const PageStep& step, PageTurn& turn,
                         RunAccumulators& run) const;
  void apply_turn(pdf_backend::Page& page, const PageStep& step, const PageTurn& turn, RunAccumulators& run);

  RedactionConfig config_;
  DetectionOrchestrator orchestrator_;
  // The letting-go of what the last run that succeeded left over (its document, and the
  // memory it freed), on a thread of its own; waited for before the next one and when the
  // engine ends.
  std::future<void> left_over_;
};

}  // namespace redactor
