#pragma once

#include "pdf_backend/geometry.h"
#include "pdf_backend/page.h"
#include "redactor/processors/base.h"
#include "textutil/regex.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Values that a page prints beside a label ("SSN: 123-45-6789", a date of birth in the box
// under "Date of Birth"), tied to the label by position alone, and names printed in capitals
// on the line above a street address.
namespace redactor {

// One kind of printed label: the phrases that name it and the test its value must pass.
struct LabelConfig {
  QString pii_type;        // type key of the candidates
  QString display_label;   // label of the candidates and hints
  QStringList keywords;    // label phrases, lower case, in the order they are tried
  std::optional<textutil::Regex> value_pattern;  // must match from the value's start; none: no test
  int min_value_len = 1;   // accepted value length in characters, both bounds included
  int max_value_len = 100;

  // Value patterns compare by pattern text and flags.
  friend bool operator==(const LabelConfig& a, const LabelConfig& b);
};

// The 14 label kinds, in the order they are tried: SSN, EIN, ITIN, alien registration
// number, USCIS receipt number, account number, name, date of birth, passport, driver's
// licence, PTIN, phone, e-mail, address.
const QList<LabelConfig>& SPATIAL_LABELS();

// Whether `word` (an address line's last word), trailing "." and "," removed, is a whole
// street suffix ("Street", "Ave.", "BLVD", 27 of them), case ignored as the program's
// patterns ignore it; a line end may follow the suffix, as "$" allows in a pattern.
bool is_street_suffix(const QString& word);

// Finds label phrases among the page's words (lower case; trailing ":", then "#", then "."
// of a word ignored, and the phrases read the same way) and reads the value from a zone
// right of the label on its line (up to 200 pt, at most 6 words, a gap over 40 pt ends it)
// or else from the first line below it (up to 60 pt) that passes the label's test. Each
// value found gives a candidate of confidence 0.85 with the value's rectangle; each label
// occurrence gives a debug hint. Before the labels, and when "name" is enabled, two or three
// words in capitals on the line above a street-address line give a name of confidence 0.8.
//
// Words are searched by writing direction (Word::angle), upright ones first: each direction
// in the frame where it reads left to right, so that "right of" and "below" follow the text,
// and its rectangles and hints are turned back into the page as displayed.
//
// Only the words of the context are read. Rows of "itin", "a_number", "uscis_receipt",
// "account_number", "dln" and "ptin" run whatever types are enabled. Switched by
// `spatial_detection`. Removes no duplicates; keeps the hints of its last call.
class SpatialLabelProcessor : public DetectionProcessor {
 public:
  QList<RedactionCandidate> detect(const pdf_backend::Page& page, const PageContext& context) override;
  // detect() for page number `page_number`, which it reads nothing of but the context's
  // words: an instance of its own may run it on any thread.
  QList<RedactionCandidate> detect_words(const PageContext& context, int page_number);
  const QList<DebugLabelHint>* last_hints() const override { return &last_hints_; }
  QString name() const override { return QStringLiteral("SpatialLabelProcessor"); }

 private:
  // The search over the words of one reading of the page, each writing direction apart.
  void detect_directions(const QList<pdf_backend::Word>& words, const PageContext& context, int page_number,
                         QList<RedactionCandidate>& candidates);
  // The search over words of one writing direction, given in the frame where they read left
  // to right; appends to `candidates` and the hints.
  void detect_in(const QList<pdf_backend::Word>& words, const PageContext& context, int page_number,
                 QList<RedactionCandidate>& candidates);

  QList<DebugLabelHint> last_hints_;
};

}  // namespace redactor
