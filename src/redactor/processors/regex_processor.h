#pragma once

#include "pdf_backend/geometry.h"
#include "pdf_backend/page.h"
#include "redactor/config.h"
#include "redactor/processors/base.h"
#include "textutil/regex.h"

#include <QList>
#include <QString>

#include <functional>

// Locating a text on a page, and the detector that finds PII in a page's text by pattern.
namespace redactor {

// Text location. Every place that turns a text into rectangles (detection, the user's own
// texts, redaction, the check of a written output) goes through these, so that what the
// preview highlights, what is redacted and what is verified agree.

// The rectangles of `text` on `page`: the page search first; when it finds nothing, the
// word walk over the page's words. A target without white space is a single token, and its
// search hits that lie inside a larger word ("ca" in "calendar") are dropped; a multi-token
// target keeps every hit. On a page read through an OCR text page, a text neither finds is
// also walked with the OCR program's confusions undone (ocr_word_walk). Pass `words` when
// the page's words are at hand, so they are not read again (a given list is used as it is,
// even empty). Errors of the page propagate.
QList<pdf_backend::Rect> find_text_rects(const pdf_backend::Page& page, const QString& text,
                                         const pdf_backend::OCRTextPage* textpage = nullptr,
                                         const QList<pdf_backend::Word>* words = nullptr);

// A rectangle per line of each run of consecutive words that equals the white-space-separated
// tokens of `text`, compared after trimming white space, then ASCII punctuation, off both ends
// and case folding ("Li," matches "li"). Overlapping runs each count; a run may cross lines,
// and is then boxed on each line apart (never one box over both). An empty or blank `text`
// gives nothing.
QList<pdf_backend::Rect> word_walk(const QList<pdf_backend::Word>& words, const QString& text);

// The word walk over words read by OCR, with the program's confusions undone on both sides
// (fold_ocr_text) before they are compared: "IOE0915220715" finds the word "1OE0915220715".
QList<pdf_backend::Rect> ocr_word_walk(const QList<pdf_backend::Word>& words, const QString& text);

// The words' tokens as ocr_word_walk compares them, and the walk over tokens made so: for
// walking many texts over the words of one page, each word folded once.
QStringList ocr_word_tokens(const QList<pdf_backend::Word>& words);
QList<pdf_backend::Rect> ocr_word_walk(const QList<pdf_backend::Word>& words, const QStringList& tokens,
                                       const QString& text);

// `text` case-folded, with ASCII white space and ASCII punctuation removed wherever they
// stand. A text can only occur on a page when its form is a substring of the page text's.
QString normalize_for_presence(const QString& text);

// The patterns to run for a context: the built-in pattern of each enabled type that has one
// (in enabled order; "dob" rebuilt for the configuration's minimum age when it differs from
// the default), then the configuration's custom patterns (a custom name equal to a built-in
// key replaces that pattern in its place).
PatternTable build_active_patterns(const PageContext& context);

// The Luhn checksum of a text of decimal digits; the empty text passes.
bool luhn_check(const QString& digits);

// The value a pattern match stands for: the first capturing group that took part, else the
// whole match (the label-context patterns capture the value alone).
QString matched_value(const textutil::Regex::Match& m);

// The display label of a type key: its LABEL_NAMES() entry, or for a key without one (a
// custom pattern's name) the key in upper case.
QString display_label(const QString& key);

// The decimal digits of `text` (of any script), in order; card numbers are checked on these.
QString decimal_digits(const QString& text);

// Every match of `patterns` in a text that no page locates (an annotation's strings, a form
// field's stored texts), read as a person reads it (textutil::as_read): (key, matched value)
// in pattern order, then position; card numbers failing the Luhn checksum are dropped.
QList<std::pair<QString, QString>> pattern_values(const QString& text, const PatternTable& patterns);

// Finds PII in a page's text with the patterns of build_active_patterns().
//
// Every match gives a candidate (source "regex", confidence 0.9 for the types whose value
// follows a printed label, 1.0 otherwise) whose rectangles are every place the matched text
// occurs on the page. Card numbers failing the Luhn checksum are dropped; matches whose text
// cannot be located give no candidate and are reported by last_failures(). The same text
// matched twice gives two candidates; the orchestrator removes such duplicates. Switched by
// `regex_detection`. Serves one call at a time.
// The values the patterns find in `text` (read by OCR when `is_ocr_page`), in the order of
// the patterns, each pattern's in the order of the text; not yet placed on the page. Reads
// nothing but its arguments (any thread).
QList<PatternFind> find_pattern_values(const PatternTable& patterns, const QString& text, bool is_ocr_page,
                                      int page_number);

// The pattern detector's candidates of `finds` on page `page_number`, in their order, each
// with the rectangles `locate` gives its text (asked once a distinct text); a find whose text
// has none gives no candidate and is counted in `unplaced` under its label.
QList<RedactionCandidate> place_pattern_finds(const QList<PatternFind>& finds, int page_number,
                                              const std::function<QList<pdf_backend::Rect>(const QString&)>& locate,
                                              OrderedTable<int>& unplaced);

class RegexProcessor : public DetectionProcessor {
 public:
  QList<RedactionCandidate> detect(const pdf_backend::Page& page, const PageContext& context) override;
  QString name() const override { return QStringLiteral("RegexProcessor"); }
  // The matches of the last call that no rectangle could be found for, counted per type:
  // they are not redacted, and never dropped without a word.
  const QList<DetectorFailure>* last_failures() const override { return &last_failures_; }

 private:
  QList<DetectorFailure> last_failures_;
};

}  // namespace redactor
