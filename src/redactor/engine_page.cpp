// One page's turn in a document run: what the page is read by, the detectors over it, the
// "Also Redact" texts found on it, and its redaction.

#include "redactor/engine.h"

#include "redactor/internal/ocr_confusions.h"
#include "redactor/ocr_detection.h"
#include "redactor/tracing.h"
#include "redactor/verification.h"
#include "redactor/widget_detector.h"
#include "sablepage/_core/failure_text.h"
#include "textutil/text.h"

#include <QLoggingCategory>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace redactor {

using pdf_backend::Page;
using pdf_backend::Rect;
using pdf_backend::Word;

namespace {

QString bool_text(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString joined_word_texts(const QList<Word>& words) {
  QStringList texts;
  texts.reserve(words.size());
  for (const Word& w : words) texts.append(w.text);
  return texts.join(QLatin1Char(' '));
}

RedactionMatch manual_match(const QString& text, int page, const Rect& rect) {
  return RedactionMatch{.label = CUSTOM_LABEL, .matched_text = text, .page = page, .rects = {rect}};
}

// Where `text` stands in the images a page draws, found by the rule the check of the output
// reads them with (text_in_ocr_text): the recognised words it spans, or the whole recognised
// text of an image when its words cannot be walked to it.
QList<Rect> placed_image_hits(const QList<pdf_backend::PlacedImageText>& images, const QString& text) {
  QList<Rect> hits;
  for (const pdf_backend::PlacedImageText& image : images) {
    if (image.words.isEmpty() || !text_in_ocr_text(text, image.text)) continue;
    const QList<Rect> walked = ocr_word_walk(image.words, text);
    if (!walked.isEmpty()) {
      hits += walked;
      continue;
    }
    Rect all(image.words.first().x0, image.words.first().y0, image.words.first().x1, image.words.first().y1);
    for (const Word& w : image.words) {
      all = Rect(std::min(all.x0(), w.x0), std::min(all.y0(), w.y0), std::max(all.x1(), w.x1), std::max(all.y1(), w.y1));
    }
    hits.append(all);
  }
  return hits;
}


// What the page's annotations and widgets draw or store and was not read (images, streams
// that could not be interpreted, entries that could not be decoded), unless a match removes
// the annotation or clears the widget anyway, and what a widget inherits from beyond the
// ancestors read, which no clearing reaches: one warning line per annotation or widget and
// kind of thing unread.
QStringList unread_appearance_warnings(const Page& page, const PageReads& reads, const QList<RedactionMatch>& matches) {
  QStringList warnings;
  const int number = page.number();
  const auto phrase = [&](int count, const QString& what) {
    return QStringLiteral("Page %1: %2 image(s) or drawing(s) in the appearance of %3 could not be read; values shown "
                          "there are not redacted.")
        .arg(number + 1)
        .arg(count)
        .arg(what);
  };
  const auto stored = [&](const QString& what, const QString& entry) {
    return QStringLiteral("Page %1: in %2, %3 could not be read; values stored there are not redacted.")
        .arg(number + 1)
        .arg(what, entry);
  };
  const QString beyond = QStringLiteral("the parent fields more than %1 levels up").arg(pdf_backend::MAX_FIELD_ANCESTORS);
  for (const pdf_backend::TextAnnotation& annotation : reads.text_annotations()) {
    const QString what = QStringLiteral("an annotation (%1)").arg(annotation.subtype);
    if (annotation.inheritance_cut) warnings.append(stored(what, beyond));
    const bool removed = std::any_of(matches.cbegin(), matches.cend(), [&](const RedactionMatch& m) {
      return m.page == number && m.origin == u"annotation" && m.annot_xref == annotation.xref;
    });
    if (removed) continue;
    if (annotation.unread_drawings != 0) warnings.append(phrase(annotation.unread_drawings, what));
    for (const QString& entry : annotation.unread_entries) warnings.append(stored(what, entry));
  }
  QList<pdf_backend::WidgetRecord> widgets;
  try {
    widgets = reads.widgets();
  } catch (const std::exception&) {
    // The form-field detector's failure on this page is named already.
  }
  for (const pdf_backend::WidgetRecord& widget : widgets) {
    const QString what = QStringLiteral("a form field");
    if (widget.inheritance_cut) warnings.append(stored(what, beyond));
    const bool cleared = std::any_of(matches.cbegin(), matches.cend(), [&](const RedactionMatch& m) {
      return m.page == number &&
             std::any_of(m.rects.cbegin(), m.rects.cend(), [&](const Rect& r) { return widget.rect.intersects(r); });
    });
    if (cleared) continue;
    if (widget.unread_drawings != 0) warnings.append(phrase(widget.unread_drawings, what));
    for (const QString& entry : widget.unread_entries) warnings.append(stored(what, entry));
  }
  return warnings;
}

}  // namespace

// What a page's turn has read of the page and found on it, step by step.
struct RedactionEngine::PageTurn {
  // read_turn
  std::optional<PageReads> reads;     // what more than one step reads of the page
  bool is_ocr_page = false;
  std::shared_ptr<const pdf_backend::OCRTextPage> textpage;
  QString text;
  QString native_text;                // the page's own text layer, on a page read by OCR
  const QList<Word>* ocr_words = nullptr;
  QList<Word> words;                  // read once: detection and the "Also Redact" search both use them
  // detect_turn
  bool has_native_text = false;
  QList<Word> native_words;
  std::optional<QList<pdf_backend::PlacedImageText>> placed_images;
  QList<RedactionMatch> page_matches;
  // find_listed_texts
  QList<RedactionMatch> manual_matches;
};

void RedactionEngine::process_page(Page& page, const PageStep& step, RunAccumulators& run) {
  PageTurn turn = read_turn(page, step, run);
  detect_turn(page, step, turn, run);
  // A preview lists what the detectors found: nothing more is searched, nothing is redacted.
  if (step.preview) return;
  find_listed_texts(page, step, turn, run);
  apply_turn(page, step, turn, run);
}

RedactionEngine::PageTurn RedactionEngine::read_turn(const Page& page, const PageStep& step,
                                                     RunAccumulators& run) const {
  const int number = page.number();
  const OCRPageResult* ocr_result = step.ocr_result;
  if (ocr_result != nullptr && ocr_result->failed()) {
    // A page whose OCR failed was not read, whatever the failure said: read it again here.
    run.warnings.append(QStringLiteral("Page %1: parallel OCR failed; retrying sequentially \u2014 %2")
                            .arg(number + 1)
                            .arg(*ocr_result->error));
    ocr_result = nullptr;
  }

  PageTurn turn;
  turn.reads.emplace(page);
  if (ocr_result != nullptr) {
    turn.is_ocr_page = true;
    turn.native_text = page.get_text();
    turn.text = ocr_result->text;
    turn.ocr_words = &ocr_result->words;
    qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: using parallel OCR result (%2 chars, %3 words)")
                                       .arg(number)
                                       .arg(turn.text.size())
                                       .arg(turn.ocr_words->size());
  } else {
    turn.text = page.get_text();
    if (step.use_ocr ? *step.use_ocr : should_use_ocr(page, turn.text)) {
      qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: scanned page detected, running OCR").arg(number);
      try {
        {
          const trace_block span(u"ocr", u"ocr", {{"page", number}});
          turn.textpage = page.get_textpage_ocr(config_.ocr_dpi, config_.ocr_language, true);
        }
        turn.is_ocr_page = true;
        turn.native_text = turn.text;
        if (turn.textpage) turn.text = page.get_text(turn.textpage.get());
        qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: OCR extracted %2 chars, textpage type=OCRTextPage")
                                           .arg(number)
                                           .arg(turn.text.size());
      } catch (const std::exception& e) {
        qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: OCR FAILED \u2014 %2").arg(number).arg(e.what());
        const QString error = sablepage::plain_reason(e);
        std::throw_with_nested(std::runtime_error(
            QStringLiteral("Page %1: OCR failed \u2014 %2. The page could not be read, so the file was not redacted.")
                .arg(number + 1)
                .arg(error)
                .toStdString()));
      }
    }
  }
  if (turn.ocr_words != nullptr) {
    turn.words = *turn.ocr_words;
  } else if (turn.textpage == nullptr && step.words_ahead != nullptr) {
    turn.words = *step.words_ahead;  // the words of the text the page keeps
  } else {
    turn.words = page.get_text_words(turn.textpage.get());
  }
  return turn;
}

void RedactionEngine::detect_turn(const Page& page, const PageStep& step, PageTurn& turn, RunAccumulators& run) {
  const int number = page.number();
  QList<DetectorFailure> failures;
  const DetectOptions detect_options{.textpage = turn.textpage.get(),
                                     .text = turn.text,
                                     .words = turn.words,
                                     .is_ocr_page = turn.is_ocr_page,
                                     .failures = &failures,
                                     .placed_images = &turn.placed_images,
                                     .found_ahead = step.found_ahead,
                                     .reads = &*turn.reads};
  turn.page_matches = detect_page(page, detect_options);
  // A page read by OCR may still carry text of its own (a sparse invisible layer over a
  // scan) that the recognition does not see: it is searched too.
  turn.has_native_text = turn.is_ocr_page && !textutil::strip(turn.native_text).isEmpty();
  if (turn.has_native_text) {
    turn.native_words = page.get_text_words();
    const PageContext native{turn.native_text, turn.native_words, false, nullptr, config_.enabled_types, config_};
    RegexProcessor regex;
    for (const RedactionCandidate& candidate : regex.detect(page, native)) {
      const RedactionMatch m = candidate.to_match();
      const bool known = std::any_of(turn.page_matches.cbegin(), turn.page_matches.cend(), [&](const RedactionMatch& o) {
        return o.matched_text == m.matched_text && o.rects == m.rects;
      });
      if (!known) turn.page_matches.append(m);
    }
    failures += *regex.last_failures();
  }
  for (const DetectorFailure& failure : failures) {
    run.warnings.append(QStringLiteral("Page %1: %2 failed \u2014 %3. What it would have found on this page is not redacted.")
                            .arg(failure.page + 1)
                            .arg(failure.processor, failure.message));
  }

  // Content the library could not read may show values that nothing above found.
  for (const QString& unread : page.unread_content(turn.reads->images_known_absent())) {
    run.warnings.append(QStringLiteral("Page %1: %2 could not be read; values shown there are not redacted.")
                            .arg(number + 1)
                            .arg(unread));
  }
  for (const QString& open : page.unclosed_marked_content()) {
    run.warnings.append(QStringLiteral("Page %1: %2 is never closed, so the text it gives for copying stands for "
                                       "everything drawn after it there; the page was searched as drawn as well.")
                            .arg(number + 1)
                            .arg(open));
  }

  if (!step.blocked_normalized.isEmpty()) {
    turn.page_matches.removeIf(
        [&](const RedactionMatch& m) { return text_matches_blocklist(m.matched_text, step.blocked_normalized); });
  }
  if (!turn.page_matches.isEmpty()) {
    run.all_matches.append(turn.page_matches);
    run.pages_affected.append(number);
    for (const RedactionMatch& m : turn.page_matches) {
      const int* counted = run.by_type.find(m.label);
      run.by_type.set(m.label, (counted != nullptr ? *counted : 0) + 1);
    }
  }
}

void RedactionEngine::find_listed_texts(const Page& page, const PageStep& step, PageTurn& turn,
                                        RunAccumulators& run) const {
  const int number = page.number();
  QStringList texts;
  for (const QString& manual : step.manual_texts) {
    if (step.blocked_normalized.isEmpty() || !text_in_blocklist_exact(manual, step.blocked_normalized)) {
      texts.append(manual);
    }
  }

  if (!texts.isEmpty()) {
    qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: searching %2 custom texts, is_ocr=%3, textpage=%4")
                                       .arg(number)
                                       .arg(texts.size())
                                       .arg(bool_text(turn.is_ocr_page), turn.textpage ? u"OCRTextPage" : u"None");
    const QList<Word>& words = turn.words;
    const QString page_text = turn.ocr_words != nullptr ? joined_word_texts(words) : turn.text;
    const QString haystack = normalize_for_presence(page_text + QLatin1Char(' ') + joined_word_texts(words));
    // Words read by OCR are also compared with the program's confusions undone.
    const QString folded_haystack =
        turn.is_ocr_page
            ? normalize_for_presence(fold_ocr_everywhere(page_text + QLatin1Char(' ') + joined_word_texts(words)))
            : QString();
    const QList<pdf_backend::WidgetRecord> widgets = turn.reads->widgets();
    const QList<pdf_backend::TextAnnotation> annotations = turn.reads->text_annotations();
    // The images the page draws are read for the texts too (a recognised page holds them in
    // its own reading), as the check of the output reads them.
    if (!turn.is_ocr_page && !turn.placed_images) {
      try {
        turn.placed_images = turn.reads->has_images() ? page.ocr_placed_images(config_.ocr_language, config_.ocr_dpi)
                                               : QList<pdf_backend::PlacedImageText>();
      } catch (const std::exception& e) {
        run.warnings.append(QStringLiteral("Page %1: the text in its images could not be read \u2014 %2. \"Also Redact\" "
                                           "texts shown in them are not redacted.")
                                .arg(number + 1)
                                .arg(sablepage::plain_reason(e)));
        turn.placed_images.emplace();
      }
    }

    // One line for the page, none per text: a batch in the global scope searches every page
    // of every file for every text detected anywhere in it.
    QList<RedactionMatch>& manual_matches = turn.manual_matches;
    qsizetype found_rects = 0;
    for (const QString& manual : texts) {
      const QString needle = normalize_for_presence(manual);
      QList<Rect> rects;
      if (needle.isEmpty() || haystack.contains(needle)) {
        rects = turn.ocr_words != nullptr ? word_walk(*turn.ocr_words, manual)
                                          : find_text_rects(page, manual, turn.textpage.get(), &words);
      }
      if (rects.isEmpty() && turn.is_ocr_page && !needle.isEmpty() &&
          folded_haystack.contains(normalize_for_presence(fold_ocr_everywhere(manual)))) {
        rects = ocr_word_walk(words, manual);
      }
      if (turn.has_native_text && normalize_for_presence(turn.native_text).contains(needle)) {
        rects += find_text_rects(page, manual, nullptr, &turn.native_words);
      }
      if (!widgets.isEmpty()) {
        rects += search_widget_values(page, manual, &widgets);
      }
      for (const auto& [xref, rect] : search_annotation_hits(page, manual, &annotations)) {
        RedactionMatch m = manual_match(manual, number, rect);
        m.origin = QStringLiteral("annotation");
        m.annot_xref = xref;
        manual_matches.append(m);
        run.all_matches.append(m);
      }
      found_rects += rects.size();
      for (const Rect& r : rects) {
        manual_matches.append(manual_match(manual, number, r));
        run.all_matches.append(manual_matches.last());
      }
      const QList<pdf_backend::PlacedImageText> no_images;
      for (const Rect& r : placed_image_hits(turn.placed_images ? *turn.placed_images : no_images, manual)) {
        RedactionMatch m = manual_match(manual, number, r);
        m.origin = QStringLiteral("image");  // burnt out of the image's pixels
        manual_matches.append(m);
        run.all_matches.append(m);
        ++found_rects;
      }
    }
    qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: the custom texts returned %2 rects")
                                       .arg(number)
                                       .arg(found_rects);
  }
  if (!turn.manual_matches.isEmpty() && !run.pages_affected.contains(number)) run.pages_affected.append(number);
}

void RedactionEngine::apply_turn(Page& page, const PageStep& step, const PageTurn& turn, RunAccumulators& run) {
  const int number = page.number();
  run.warnings.append(unread_appearance_warnings(page, *turn.reads, turn.page_matches + turn.manual_matches));

  qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Page %1: applying %2 engine matches + %3 manual matches, is_ocr=%4")
                                     .arg(number)
                                     .arg(turn.page_matches.size())
                                     .arg(turn.manual_matches.size())
                                     .arg(bool_text(turn.is_ocr_page));
  apply_page(page, turn.page_matches + turn.manual_matches, turn.is_ocr_page, step.replacements, &turn.words,
             step.content_later);
}

}  // namespace redactor
