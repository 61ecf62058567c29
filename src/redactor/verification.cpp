#include "redactor/verification.h"

#include "redactor/engine.h"
#include "redactor/internal/ocr_confusions.h"
#include "redactor/internal/verification_ocr.h"
#include "redactor/ocr_detection.h"
#include "redactor/redaction_targets.h"
#include "redactor/tracing.h"
#include "redactor/widget_detector.h"
#include "sablepage/_core/failure_text.h"
#include "textutil/regex.h"
#include "textutil/text.h"
#include "redactor/config.h"

#include <QImage>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcVerification, "redactor.verification")

namespace redactor {

using pdf_backend::Document;
using pdf_backend::Page;
using pdf_backend::Word;

namespace {

constexpr int MIN_IMAGE_SIDE = 16;          // smaller images are not worth a recognition
constexpr qsizetype MIN_TARGET_LENGTH = 2;  // shorter texts are not verified

// The key under which a text can only be found on a page when it is a substring of the
// page's key: case-folded, letters and digits only. Deleting one class of characters from
// both sides keeps every occurrence that the page search (case and white space ignored) or
// the word walk (punctuation at word edges ignored) could find.
QString presence_key(const QString& text) {
  const QString folded = textutil::casefold(text);
  QString out;
  out.reserve(folded.size());
  for (qsizetype i = 0; i < folded.size(); ++i) {
    const QChar c = folded[i];
    if (c.isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate()) {
      if (QChar::isLetterOrNumber(QChar::surrogateToUcs4(c, folded[i + 1]))) out.append(folded.mid(i, 2));
      ++i;
    } else if (c.isLetterOrNumber()) {
      out.append(c);
    }
  }
  return out;
}

// Recognised text as targets are compared with it: the targets' own key (white-space runs
// made one blank, no blank at either end, case-folded), as read and with the OCR program's
// confusions in numbers folded as detection folds them (fold_ocr_text). Folding takes in every
// run of a token that holds a digit, so a word glued to a number is looked for as read too.
struct RecognisedText {
  QString plain;
  QString folded;

  static RecognisedText of(const QString& text) { return {target_key(text), target_key(fold_ocr_text(text))}; }
};

// The whole-word expression of a normalised target.
textutil::Regex whole_words_pattern(const QString& normalized_target) {
  return textutil::Regex(QStringLiteral("(?<!\\w)") + textutil::Regex::escape(normalized_target) +
                         QStringLiteral("(?!\\w)"));
}

// One output page as the verification reads it: widgets, annotations, text and words are
// read once, the first time a target needs them, and a failure to read one of them is
// answered again for every target that needs it.
class PageReading {
 public:
  PageReading(const Page& page, const pdf_backend::OCRTextPage* textpage) : page_(page), textpage_(textpage) {}

  // text_survives for one target, whose presence key is given.
  bool holds(const QString& target, const QString& key) {
    if (!widgets_.is_read) {
      widgets_.read([&] { widgets_.value = page_.widgets(); });
    }
    widgets_.check();
    if (!widgets_.value.isEmpty() && !search_widget_values(page_, target, &widgets_.value).isEmpty()) {
      return true;
    }
    if (!annotations_.is_read) {
      annotations_.read([&] { annotations_.value = page_.text_annotations(); });
    }
    annotations_.check();
    if (!annotations_.value.isEmpty() &&
        !search_annotation_hits(page_, target, &annotations_.value).isEmpty()) {
      return true;
    }
    if (!text_.is_read) {
      text_.read([&] {
        words_ = page_.get_text_words(textpage_);
        QString all = page_.get_text(textpage_);
        for (const Word& w : words_) all += QLatin1Char(' ') + w.text;
        // A page read by OCR may still carry text of its own (an invisible layer over a scan),
        // which the recognised words do not show.
        if (textpage_ != nullptr) {
          own_words_ = page_.get_text_words();
          all += QLatin1Char(' ') + page_.get_text();
          for (const Word& w : own_words_) all += QLatin1Char(' ') + w.text;
        }
        text_.value = presence_key(all);
        const QStringView view(text_.value);
        for (qsizetype i = 0; i + GRAM <= view.size(); ++i) grams_.insert(view.sliced(i, GRAM));
      });
    }
    text_.check();
    if (key.isEmpty() || could_hold(key)) {
      if (!find_text_rects(page_, target, textpage_, &words_).isEmpty()) return true;
      if (textpage_ != nullptr && !find_text_rects(page_, target, nullptr, &own_words_).isEmpty()) return true;
    }
    // Words read by OCR are also compared as detection compares them, with the program's
    // confusions in numbers undone: a number it misreads is still the number.
    if (textpage_ == nullptr) return false;
    if (!ocr_tokens_) ocr_tokens_ = ocr_word_tokens(words_);
    return !ocr_word_walk(words_, *ocr_tokens_, target).isEmpty();
  }

 private:
  template <typename T>
  struct Read {
    T value{};
    bool is_read = false;
    std::exception_ptr failure;

    template <typename F>
    void read(F&& reader) {
      is_read = true;
      try {
        reader();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    void check() const {
      if (failure) std::rethrow_exception(failure);
    }
  };

  // Whether the page's key holds `key`: a lookup of its first characters among those of
  // every position of the page first, so that most targets cost one hash lookup a page.
  bool could_hold(const QString& key) const {
    if (key.size() >= GRAM && !grams_.contains(QStringView(key).first(GRAM))) return false;
    return text_.value.contains(key);
  }

  static constexpr qsizetype GRAM = 4;

  const Page& page_;
  const pdf_backend::OCRTextPage* textpage_;
  Read<QList<pdf_backend::WidgetRecord>> widgets_;
  Read<QList<pdf_backend::TextAnnotation>> annotations_;
  Read<QString> text_;  // the presence key of the page's text and words
  QSet<QStringView> grams_;  // every GRAM characters of text_.value, as views into it
  QList<Word> words_;
  QList<Word> own_words_;  // on a page read by OCR, the words of its own text
  std::optional<QStringList> ocr_tokens_;  // words_ as ocr_word_walk compares them, made on first use
};

// Parses the pages of a longer output in worker processes, as the engine's run does (and
// only where the configuration lets the engine use them), when none of the pages holds an
// image: the prefetch also recognises the images placed on pages, which the verification
// reads in its own way. Failures leave the pages to be read one by one.
void prefetch_text_pages(Document& doc, int ocr_workers, const std::function<bool()>& stop) {
  constexpr int MIN_PAGES = 8;
  const int count = doc.size();
  if (ocr_workers <= 1 || count < MIN_PAGES) return;
  for (int i = 0; i < count; ++i) {
    if (doc[i].has_images()) return;
  }
  doc.prefetch_text(prefetch_workers(ocr_workers), QString(DEFAULT_OCR_LANGUAGE), stop);
}

// Closes the documents it names when the check ends, whether normally or by a failure.
struct ClosedAtEnd {
  std::vector<std::optional<Document>*> documents;
  ~ClosedAtEnd() {
    for (std::optional<Document>* doc : documents) {
      try {
        if (*doc) (*doc)->close();
      } catch (...) {
      }
    }
  }
};

// A verification target with what its checks need, prepared once per audit.
struct Target {
  QString text;
  QString key;                 // presence_key(text)
  RecognisedText forms;        // the target's text in both forms recognised text is compared in
  std::optional<textutil::Regex> plain_pattern;  // compiled on first use
  std::optional<textutil::Regex> folded_pattern;

  static Target of(const QString& text, const QString& key) {
    return {.text = text, .key = key, .forms = RecognisedText::of(text), .plain_pattern = {}, .folded_pattern = {}};
  }

  // Whether recognised text holds the target, as read or with the confusions in numbers undone.
  bool in_ocr_text(const RecognisedText& recognised) {
    if (holds(forms.plain, plain_pattern, recognised.plain)) return true;
    const bool nothing_folded = forms.folded == forms.plain && recognised.folded == recognised.plain;
    return !nothing_folded && holds(forms.folded, folded_pattern, recognised.folded);
  }

 private:
  static bool holds(const QString& form, std::optional<textutil::Regex>& pattern, const QString& text) {
    if (form.isEmpty() || text.isEmpty()) return false;
    if (!pattern) pattern = whole_words_pattern(form);
    return pattern->search(text).has_value();
  }
};

// Texts a file stores as a search reads them: case-folded, white-space runs made one blank.
QString stored_form(const QString& text) {
  const QString folded = textutil::casefold(text);
  QString out;
  out.reserve(folded.size());
  bool blank = false;
  for (const QChar c : folded) {
    if (textutil::is_space(c)) {
      blank = !out.isEmpty();
      continue;
    }
    if (blank) out.append(QLatin1Char(' '));
    blank = false;
    out.append(c);
  }
  return out;
}

bool is_word_char(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isSurrogate(); }

// Every target in a stored text at once: an Aho-Corasick automaton over the targets' stored
// forms, so that each text of the file is read once whatever the number of targets. A
// target counts as whole words: where it begins (ends) with a letter or digit, the text
// holds none right before (after) it.
class TargetAutomaton {
 public:
  explicit TargetAutomaton(const QStringList& forms) : forms_(forms) {
    nodes_.emplace_back();
    for (qsizetype t = 0; t < forms.size(); ++t) {
      const QString& form = forms[t];
      if (form.isEmpty()) continue;
      int node = 0;
      for (const QChar c : form) {
        const auto key = edge(node, c);
        auto it = next_.find(key);
        if (it == next_.end()) {
          nodes_.emplace_back();
          it = next_.emplace(key, static_cast<int>(nodes_.size() - 1)).first;
        }
        node = it->second;
      }
      nodes_[static_cast<std::size_t>(node)].outputs.push_back(static_cast<int>(t));
    }
    link();
  }

  // Calls found(t) for each target t that `text` (a stored form) holds as whole words.
  template <typename F>
  void scan(const QString& text, F&& found) const {
    int node = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      node = step(node, text[i]);
      for (const int t : nodes_[static_cast<std::size_t>(node)].outputs) {
        const QString& form = forms_[t];
        const qsizetype begin = i + 1 - form.size();
        if (is_word_char(form.front()) && begin > 0 && is_word_char(text[begin - 1])) continue;
        if (is_word_char(form.back()) && i + 1 < text.size() && is_word_char(text[i + 1])) continue;
        found(t);
      }
    }
  }

 private:
  struct Node {
    int fail = 0;
    std::vector<int> outputs;  // the targets ending here, those of its suffixes included
  };

  static quint64 edge(int node, QChar c) { return (quint64(quint32(node)) << 16) | c.unicode(); }

  int step(int node, QChar c) const {
    for (;;) {
      if (const auto it = next_.find(edge(node, c)); it != next_.end()) return it->second;
      if (node == 0) return 0;
      node = nodes_[static_cast<std::size_t>(node)].fail;
    }
  }

  // Failure links breadth first, each node's outputs joined by those of its failure node.
  void link() {
    std::vector<std::vector<std::pair<QChar, int>>> children(nodes_.size());
    for (const auto& [key, child] : next_) {
      children[static_cast<std::size_t>(key >> 16)].emplace_back(QChar(char16_t(key & 0xFFFF)), child);
    }
    std::vector<int> queue;
    for (const auto& [c, child] : children[0]) queue.push_back(child);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const int node = queue[head];
      for (const auto& [c, child] : children[static_cast<std::size_t>(node)]) {
        const int fail = step(nodes_[static_cast<std::size_t>(node)].fail, c);
        Node& entry = nodes_[static_cast<std::size_t>(child)];
        entry.fail = fail;
        const std::vector<int>& inherited = nodes_[static_cast<std::size_t>(fail)].outputs;
        entry.outputs.insert(entry.outputs.end(), inherited.begin(), inherited.end());
        queue.push_back(child);
      }
    }
  }

  QStringList forms_;
  std::vector<Node> nodes_;
  std::unordered_map<quint64, int> next_;
};

// Whether a stored text of `kind` is searched for `target`. Names are PDF's own words
// (/Page, /CA) wherever a producer did not make them from a value, and such a name (a
// destination "ssn-457-55-5462") keeps the value's digits or its "@". The data of a stream
// that is no content may hold bytes that read as a short text by chance, and binary data
// (pixels of an image no dictionary names, a font program) a number of a few digits too.
bool searched_in(pdf_backend::StoredText::Kind kind, const QString& form) {
  using Kind = pdf_backend::StoredText::Kind;
  constexpr int MIN_STREAM_SIGNS = 4;
  constexpr int MIN_BINARY_SIGNS = 8;
  const auto signs = [&] {
    return std::count_if(form.begin(), form.end(), [](QChar c) { return c.isLetterOrNumber(); });
  };
  switch (kind) {
    case Kind::Name:
      return std::any_of(form.begin(), form.end(), [](QChar c) { return c.isDigit() || c == QLatin1Char('@'); });
    case Kind::StreamData:
      return signs() >= MIN_STREAM_SIGNS;
    case Kind::BinaryData:
      return signs() >= MIN_BINARY_SIGNS;
    case Kind::String:
    case Kind::ContentStrings:
      return true;
    case Kind::Unreadable:
      break;
  }
  return false;
}

// Looks for the targets `remaining` (indexes into `targets`) in every text that `doc` stores
// and moves those found from `remaining` to `out.failures`; objects that could not be read
// go to `out.errors`.
void check_stored_texts(const Document& doc, const QList<Target>& targets, QList<qsizetype>& remaining,
                        Verification& out) {
  const trace span(u"verify", u"verify_stored_texts");
  QStringList forms;
  for (const qsizetype t : remaining) forms.append(stored_form(targets[t].text));
  const TargetAutomaton automaton(forms);
  std::vector<bool> found(static_cast<std::size_t>(forms.size()), false);
  int unreadable = 0;
  try {
    doc.stored_texts([&](const pdf_backend::StoredText& stored) {
      if (stored.kind == pdf_backend::StoredText::Kind::Unreadable) {
        ++unreadable;
        return;
      }
      automaton.scan(stored_form(stored.text), [&](int t) {
        if (searched_in(stored.kind, forms[t])) found[static_cast<std::size_t>(t)] = true;
      });
    });
  } catch (const std::exception& e) {
    out.errors.append(QStringLiteral("could not read the objects of the output file \u2014 ") +
                      sablepage::plain_reason(e));
  }
  if (unreadable > 0) {
    out.errors.append(QStringLiteral("%1 stream(s) of the output file could not be decoded; what they hold was "
                                     "not verified")
                          .arg(unreadable));
  }
  QList<qsizetype> still;
  for (qsizetype i = 0; i < remaining.size(); ++i) {
    if (found[static_cast<std::size_t>(i)]) {
      out.failures.append(targets[remaining[i]].text);
    } else {
      still.append(remaining[i]);
    }
  }
  remaining = std::move(still);
}

}  // namespace

// --- free tests --------------------------------------------------------------------------------

bool text_in_ocr_text(const QString& target, const QString& ocr_text) {
  if (target.isEmpty() || ocr_text.isEmpty()) return false;
  return Target::of(target, QString()).in_ocr_text(RecognisedText::of(ocr_text));
}

bool text_survives(const Page& page, const QString& text, const pdf_backend::OCRTextPage* textpage) {
  return PageReading(page, textpage).holds(text, presence_key(text));
}

// --- the check of an output ---------------------------------------------------------------------

OutputVerifier::OutputVerifier(const RedactionConfig& config, std::function<bool()> cancelled,
                               CheckProgress progress)
    : config_(config), cancelled_(std::move(cancelled)), progress_(std::move(progress)) {}

bool OutputVerifier::cancelled() const { return cancelled_ && cancelled_(); }

QStringList collect_verification_targets(const AuditResult& result, const QStringList& manual_texts) {
  QStringList targets;
  QSet<QString> seen_keys;
  const auto add = [&](const QString& raw) {
    const QString text = textutil::strip(raw);
    if (text.size() < MIN_TARGET_LENGTH) return;
    const QString key = textutil::casefold(text);
    if (seen_keys.contains(key)) return;
    seen_keys.insert(key);
    targets.append(text);
  };
  for (const RedactionMatch& match : result.matches) {
    if (match.label != RECT_LABEL) add(match.matched_text);
  }
  for (const QString& text : manual_texts) add(text);
  return targets;
}

Verification OutputVerifier::verify(const QString& output_path, const QStringList& texts) const {
  Verification out;
  if (texts.isEmpty()) return out;
  const trace span(u"verify", u"verify_redaction");

  std::optional<Document> doc;
  try {
    doc.emplace(Document::open(output_path));
  } catch (const std::exception& e) {
    out.errors.append(QStringLiteral("could not open the output file for verification \u2014 ") +
                      sablepage::plain_reason(e));
    return out;
  }
  const ClosedAtEnd closer{{&doc}};

  QList<Target> targets;
  targets.reserve(texts.size());
  for (const QString& text : texts) {
    targets.append(Target::of(text, presence_key(text)));
  }
  QList<qsizetype> remaining;
  for (qsizetype i = 0; i < targets.size(); ++i) remaining.append(i);
  QSet<qsizetype> unverified;

  const int page_count = doc->size();
  if (progress_) progress_(0, page_count);
  prefetch_text_pages(*doc, config_.ocr_workers, [this] { return cancelled(); });
  // The pages' recognitions run side by side in worker processes, ahead of their turns.
  const std::unique_ptr<CheckAhead> ahead = start_check_ahead(*doc, config_, [this] { return cancelled(); });
  const auto stop_at = [&](int index) {
    // The file is done already; its output is reported as not fully checked.
    out.errors.append(QStringLiteral("verification stopped at page %1 of %2 when the batch was cancelled; "
                                     "the remaining pages were not checked")
                          .arg(index + 1)
                          .arg(page_count));
  };
  for (int index = 0; index < page_count && !remaining.isEmpty(); ++index) {
    if (cancelled()) {
      stop_at(index);
      break;
    }
    const Page& page = (*doc)[index];
    const QString page_label = QStringLiteral("page %1").arg(page.number() + 1);
    std::shared_ptr<const pdf_backend::OCRTextPage> textpage;
    QString recognised_images;
    if (std::optional<PageOcrCheck> read = ahead ? ahead->take(index) : std::nullopt) {
      if (read->scanned) textpage = page.adopt_textpage_ocr(*read->scanned);
      out.errors += read->errors;
      recognised_images = read->image_text;
    } else if (ahead && cancelled()) {
      // The wait for the page's reading ended on the cancel.
      stop_at(index);
      break;
    } else {
      textpage = ocr_textpage_if_image_only(page, page_label, out.errors);
      recognised_images = ocr_embedded_images_text(page, page_label, out.errors);
    }
    const RecognisedText image_text = RecognisedText::of(recognised_images);

    PageReading reading(page, textpage.get());
    QList<qsizetype> still;
    for (qsizetype t : remaining) {
      Target& target = targets[t];
      bool found = false;
      try {
        found = reading.holds(target.text, target.key);
      } catch (const std::exception& e) {
        if (!unverified.contains(t)) {
          unverified.insert(t);
          out.errors.append(QStringLiteral("could not verify ") + textutil::repr(target.text) + QStringLiteral(" on ") +
                            page_label + QStringLiteral(" \u2014 ") + sablepage::plain_reason(e));
        }
      }
      // The image text is checked whatever became of the page's own check.
      if (!found) found = target.in_ocr_text(image_text);
      if (found) {
        out.failures.append(target.text);
      } else {
        still.append(t);
      }
    }
    remaining = std::move(still);
    if (progress_) progress_(index + 1, page_count);
  }
  // What no page shows can still be in the file: an annotation that only the structure tree
  // names, metadata, an object nothing references any more.
  if (!remaining.isEmpty() && !cancelled()) check_stored_texts(*doc, targets, remaining, out);
  return out;
}

namespace {

// A word's text without white space, as the comparison of an input and an output reads it.
QString compared_characters(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (!textutil::is_space(c)) out.append(c);
  }
  return out;
}

// The filled rectangles of `output` that `input` does not draw (each drawing of the input
// accounts for one equal drawing of the output).
QList<pdf_backend::Rect> added_boxes(const Page& input, const Page& output) {
  constexpr double SAME = 0.5;
  QList<pdf_backend::Drawing> before = input.get_drawings();
  QList<pdf_backend::Rect> boxes;
  for (const pdf_backend::Drawing& drawn : output.get_drawings()) {
    const auto same = std::find_if(before.begin(), before.end(), [&](const pdf_backend::Drawing& d) {
      return std::abs(d.rect.x0() - drawn.rect.x0()) <= SAME && std::abs(d.rect.y0() - drawn.rect.y0()) <= SAME &&
             std::abs(d.rect.x1() - drawn.rect.x1()) <= SAME && std::abs(d.rect.y1() - drawn.rect.y1()) <= SAME;
    });
    if (same != before.end()) {
      before.erase(same);
    } else {
      boxes.append(drawn.rect);
    }
  }
  return boxes;
}

pdf_backend::Rect word_rect(const Word& w, double grow = 0.0) {
  return pdf_backend::Rect(w.x0 - grow, w.y0 - grow, w.x1 + grow, w.y1 + grow);
}

// The words of the input page that the output page no longer holds outside its boxes.
QStringList words_lost(const Page& input, const Page& output) {
  constexpr double TOUCH = 1.0;  // a glyph this close to a box may have been taken with it
  const QList<pdf_backend::Rect> boxes = added_boxes(input, output);
  const QList<Word> after = output.get_text_words();
  const pdf_backend::Rect page_area = word_rect(Word{0, 0, output.rect().width(), output.rect().height(), {}, 0, 0, 0},
                                                std::max(output.rect().width(), output.rect().height()));
  QStringList lost;
  for (const Word& word : input.get_text_words()) {
    const QString wanted = compared_characters(word.text);
    if (wanted.isEmpty() || word.x1 <= word.x0 || word.y1 <= word.y0) continue;
    const pdf_backend::Rect place = word_rect(word, TOUCH);
    if (!place.intersects(page_area)) continue;
    if (std::any_of(boxes.cbegin(), boxes.cend(), [&](const pdf_backend::Rect& box) { return box.intersects(place); })) {
      continue;
    }
    QString held;
    for (const Word& w : after) {
      if (word_rect(w).intersects(place)) held += compared_characters(w.text);
    }
    bool all_held = true;
    for (const QChar c : wanted) {
      const qsizetype at = held.indexOf(c);
      if (at < 0) {
        all_held = false;
        break;
      }
      held.remove(at, 1);
    }
    if (!all_held) lost.append(word.text);
  }
  return lost;
}

}  // namespace

Verification OutputVerifier::text_lost_outside_boxes(const QString& input_path, const QString& output_path) const {
  Verification out;
  // A batch cancelled before the comparison began ends the file with what the check of its
  // targets said of the cancel.
  if (cancelled()) return out;
  const trace span(u"verify", u"text_lost_outside_boxes");
  std::optional<Document> input;
  std::optional<Document> output;
  try {
    input.emplace(Document::open(input_path));
    output.emplace(Document::open(output_path));
  } catch (const std::exception& e) {
    out.errors.append(QStringLiteral("could not compare the output's text with the input's \u2014 ") +
                      sablepage::plain_reason(e));
    return out;
  }
  const ClosedAtEnd closer{{&input, &output}};

  const int pages = std::min(input->size(), output->size());
  for (Document* doc : {&*input, &*output}) prefetch_text_pages(*doc, config_.ocr_workers, [this] { return cancelled(); });
  for (int index = 0; index < pages; ++index) {
    if (cancelled()) {
      out.errors.append(QStringLiteral("the comparison of the output's text with the input's stopped at page %1 of "
                                       "%2 when the batch was cancelled")
                            .arg(index + 1)
                            .arg(pages));
      break;
    }
    QStringList lost;
    try {
      lost = words_lost((*input)[index], (*output)[index]);
    } catch (const std::exception& e) {
      out.errors.append(QStringLiteral("could not compare the text of page %1 of the output with the input's \u2014 ")
                            .arg(index + 1) +
                        sablepage::plain_reason(e));
      continue;
    }
    if (lost.isEmpty()) continue;
    constexpr qsizetype SHOWN = 4;
    QString shown = lost.mid(0, SHOWN).join(QLatin1Char(' '));
    if (lost.size() > SHOWN) shown += QStringLiteral(" \u2026");
    out.failures.append(QStringLiteral("Page %1 of the redacted copy lost text that no redaction box covers "
                                       "(%2 word(s), starting \u201c%3\u201d)")
                            .arg(index + 1)
                            .arg(lost.size())
                            .arg(shown));
    qCWarning(lcVerification).noquote() << out.failures.last();
  }
  return out;
}

std::shared_ptr<const pdf_backend::OCRTextPage> OutputVerifier::ocr_textpage_if_image_only(const Page& page,
                                                                                          const QString& page_label,
                                                                                          QStringList& errors) const {
  const trace span(u"verify", u"verify_page_ocr");
  bool scanned = false;
  try {
    scanned = redactor::should_use_ocr(page, page.get_text());
  } catch (const std::exception& e) {
    errors.append(QStringLiteral("could not inspect ") + page_label + QStringLiteral(" during verification \u2014 ") +
                  sablepage::plain_reason(e));
    return nullptr;
  }
  if (!scanned) return nullptr;
  try {
    return page.get_textpage_ocr(config_.ocr_dpi, config_.ocr_language, true);
  } catch (const std::exception& e) {
    errors.append(QStringLiteral("could not OCR scanned ") + page_label + QStringLiteral(" during verification \u2014 ") +
                  sablepage::plain_reason(e) + QStringLiteral("; its pixels were not verified"));
    return nullptr;
  }
}

QString OutputVerifier::ocr_embedded_images_text(const Page& page, const QString& page_label,
                                                 QStringList& errors) const {
  const trace span(u"verify", u"verify_image_ocr");
  pdf_backend::EmbeddedImages images;
  try {
    if (!page.has_images()) return QString();
    images = page.embedded_images();
  } catch (const std::exception& e) {
    qCWarning(lcVerification, "Audit could not enumerate embedded images: %s", e.what());
    errors.append(QStringLiteral("could not read embedded images on ") + page_label + QStringLiteral(" \u2014 ") +
                  sablepage::plain_reason(e));
    return QString();
  }
  const auto& [decoded, undecodable] = images;
  if (undecodable > 0) {
    qCWarning(lcVerification, "Audit could not decode %d embedded image(s); their pixels were not verified", undecodable);
    errors.append(QString::number(undecodable) + QStringLiteral(" embedded image(s) on ") + page_label +
                  QStringLiteral(" could not be decoded; their pixels were not verified"));
  }
  QStringList texts;
  for (const QImage& image : decoded) {
    if (image.width() < MIN_IMAGE_SIDE || image.height() < MIN_IMAGE_SIDE) continue;
    try {
      texts.append(pdf_backend::ocr_image_text(image, config_.ocr_language));
    } catch (const std::exception& e) {
      qCWarning(lcVerification, "Audit OCR failed on an embedded image: %s", e.what());
      errors.append(QStringLiteral("could not OCR an embedded image on ") + page_label + QStringLiteral(" \u2014 ") +
                    sablepage::plain_reason(e));
    }
  }
  return texts.join(QLatin1Char('\n'));
}

}  // namespace redactor
