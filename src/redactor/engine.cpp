// The engine: construction, page detection, page redaction and the residual-store warnings.

#include "redactor/engine.h"

#include "redactor/tracing.h"
#include "textutil/text.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcEngine, "redactor.engine")

namespace redactor {

using pdf_backend::Page;
using pdf_backend::Rect;

namespace {

// The centres of a page's words and the way each runs, ordered down the page, so that the
// words under a box are found without a walk over every word of the page for each box.
class WordCentres {
 public:
  explicit WordCentres(const QList<pdf_backend::Word>& words) {
    ordered_.reserve(words.size());
    for (const pdf_backend::Word& w : words) {
      const Centre c{(w.x0 + w.x1) / 2.0, (w.y0 + w.y1) / 2.0, w.angle};
      // A centre that cannot be ordered is compared with every box as it is.
      (std::isnan(c.x) || std::isnan(c.y) ? unordered_ : ordered_).push_back(c);
    }
    // A page's words mostly come down the page already.
    const auto above = [](const Centre& a, const Centre& b) { return a.y < b.y; };
    if (!std::is_sorted(ordered_.cbegin(), ordered_.cend(), above)) std::sort(ordered_.begin(), ordered_.end(), above);
  }

  // The box a text match is redacted with: trimmed across the lines of the words whose
  // centre it holds when they all run one way; by its shape when it holds no word (a form
  // field's box); whole when its words run several ways, as no trim suits them all.
  Rect trimmed(const Rect& rect) const {
    std::optional<int> angle;
    // False once the words under the box run two ways.
    const auto one_way = [&](const Centre& c) {
      if (c.x < rect.x0() || c.x > rect.x1() || c.y < rect.y0() || c.y > rect.y1()) return true;
      if (angle && *angle != c.angle) return false;
      angle = c.angle;
      return true;
    };
    const auto by_y = [](const Centre& c, double y) { return c.y < y; };
    const bool orderable = !std::isnan(rect.y0()) && !std::isnan(rect.y1());
    auto it = orderable ? std::lower_bound(ordered_.cbegin(), ordered_.cend(), rect.y0(), by_y) : ordered_.cbegin();
    for (; it != ordered_.cend() && (!orderable || it->y <= rect.y1()); ++it) {
      if (!one_way(*it)) return rect;
    }
    for (const Centre& c : unordered_) {
      if (!one_way(c)) return rect;
    }
    return angle ? shrink_across_line(rect, *angle) : shrink_rect(rect);
  }

 private:
  struct Centre {
    double x, y;
    int angle;
  };
  std::vector<Centre> ordered_;    // by y
  std::vector<Centre> unordered_;  // a centre with a coordinate that is not a number
};

constexpr pdf_backend::Color WHITE{1.0, 1.0, 1.0};
constexpr pdf_backend::Color RED{1.0, 0.0, 0.0};

}  // namespace

RedactionEngine::RedactionEngine(std::optional<RedactionConfig> config)
    : config_(config ? std::move(*config) : load_config()), orchestrator_(default_processors()) {}

QList<RedactionMatch> RedactionEngine::detect_page(const Page& page, const DetectOptions& options) {
  const bool is_ocr_page =
      options.is_ocr_page || (options.textpage != nullptr && pdf_backend::is_ocr_textpage(options.textpage));
  const int number = page.number();
  const trace_block span(u"detect_page", u"detect", {{"page", number}});

  QString text;
  QList<pdf_backend::Word> words;
  {
    const trace_block extract(u"extract_text", u"detect", {{"page", number}});
    text = options.text ? *options.text : page.get_text(options.textpage);
    words = options.words ? *options.words : page.get_text_words(options.textpage);
  }

  const PageContext context{text,    words, is_ocr_page, options.textpage, config_.enabled_types,
                            config_, options.read_placed_images, options.found_ahead, options.reads};
  QList<RedactionMatch> matches;
  for (const RedactionCandidate& candidate : orchestrator_.run(page, context, options.debug_labels, options.failures)) {
    matches.append(candidate.to_match());
  }
  if (options.placed_images != nullptr) {
    if (const QList<pdf_backend::PlacedImageText>* placed = orchestrator_.last_placed_images()) {
      *options.placed_images = *placed;
    }
  }
  return matches;
}

QList<Rect> RedactionEngine::find_rects(const Page& page, const QString& text, const pdf_backend::OCRTextPage* textpage,
                                        const QList<pdf_backend::Word>* words) const {
  {
    const trace_block span(u"search_for", u"search", {{"text_length", text.size()}});
    QList<Rect> hits = page.search_for(text, false, textpage);
    if (!hits.isEmpty()) return hits;
  }
  const trace_block span(u"word_walk", u"search", {{"text_length", text.size()}});
  if (words != nullptr && !words->isEmpty()) return word_walk(*words, text);
  return word_walk(page.get_text_words(textpage), text);
}

int RedactionEngine::apply_page(Page& page, const QList<RedactionMatch>& matches, bool is_ocr_page,
                                const Replacements* replacements, const QList<pdf_backend::Word>* words,
                                std::shared_ptr<pdf_backend::PendingContent>* content_later) {
  const trace span(u"apply", u"apply_page");
  const int number = page.number();
  int count = 0;
  bool has_image_matches = false;
  QList<std::pair<Rect, QString>> replacement_items;
  QSet<int> annot_xrefs;
  // The page's words, read at the first text box to trim when the caller has none.
  std::optional<WordCentres> centres;
  auto word_centres = [&]() -> const WordCentres& {
    if (!centres) centres.emplace(words != nullptr ? *words : page.get_text_words());
    return *centres;
  };
  // Queued in one call, in the order the matches give them.
  QList<pdf_backend::QueuedRedaction> boxes;
  boxes.reserve(matches.size());

  for (const RedactionMatch& match : matches) {
    if (match.page != number) continue;
    if (match.origin == u"annotation") {
      // An annotation written into the page's /Annots directly is named by its position there.
      annot_xrefs.insert(match.annot_xref);
      ++count;
      continue;
    }
    const bool from_image = match.origin == u"image";
    has_image_matches = has_image_matches || from_image;
    const QString* replacement = nullptr;
    if (replacements != nullptr && !replacements->isEmpty()) {
      const auto it = replacements->constFind(textutil::casefold(match.matched_text));
      if (it != replacements->cend()) replacement = &it.value();
    }
    for (const Rect& rect : match.rects) {
      // Search boxes of the text layer are trimmed to their line; the page turns every box
      // into its unrotated frame when it queues it.
      const Rect box = from_image || is_ocr_page ? rect : word_centres().trimmed(rect);
      if (replacement != nullptr) {
        boxes.append({box, WHITE});
        replacement_items.append({box, *replacement});
      } else {
        boxes.append({box, config_.redact_color});
      }
      ++count;
    }
  }
  if (!boxes.isEmpty()) page.add_redact_annots(boxes);

  if (count > 0) {
    const int image_flag =
        is_ocr_page || has_image_matches ? pdf_backend::REDACT_IMAGE_PIXELS : pdf_backend::REDACT_IMAGE_NONE;
    // One line per page, none per box.
    qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] apply_page: applying %1 redactions, is_ocr=%2, image_flag=%3")
                                       .arg(count)
                                       .arg(is_ocr_page ? u"True" : u"False")
                                       .arg(image_flag);
    {
      const trace_block span(u"apply_redactions", u"apply",
                             {{"page", number}, {"image_flag", QString::number(image_flag)}});
      // Replacement texts are drawn over the new content, which must be in first.
      if (content_later != nullptr && replacement_items.isEmpty()) {
        *content_later = page.apply_redactions_later(image_flag);
      } else {
        page.apply_redactions(image_flag, pdf_backend::REDACT_LINE_ART_NONE);
      }
    }
    for (const auto& [box, text] : replacement_items) page.draw_replacement_text(box, text, RED);
  }
  if (!annot_xrefs.isEmpty()) page.delete_annotations(annot_xrefs);
  return count;
}

void RedactionEngine::clear_redacted_widgets(pdf_backend::Document& doc, const QList<RedactionMatch>& matches) {
  // Pages in the order they first occur, each with its matches.
  QList<int> order;
  std::map<int, QList<const RedactionMatch*>> by_page;
  for (const RedactionMatch& match : matches) {
    auto [it, added] = by_page.try_emplace(match.page);
    if (added) order.append(match.page);
    it->second.append(&match);
  }

  for (int page_num : order) {
    const QList<const RedactionMatch*>& page_matches = by_page[page_num];
    if (std::all_of(page_matches.cbegin(), page_matches.cend(), [](const RedactionMatch* m) { return m->rects.isEmpty(); })) {
      continue;
    }
    Page& page = doc[page_num];
    // Widgets and matches of every origin are in the page as displayed.
    // A widget written into /Annots directly belongs to no field that could be emptied: it is
    // taken off the page, all at once, as its place names it.
    QSet<int> direct;
    for (const pdf_backend::WidgetRecord& widget : page.widgets()) {
      QStringList values;
      bool hit = false;
      for (const RedactionMatch* match : page_matches) {
        const bool overlaps = std::any_of(match->rects.cbegin(), match->rects.cend(),
                                          [&](const Rect& r) { return widget.rect.intersects(r); });
        if (!overlaps) continue;
        hit = true;
        if (!values.contains(match->matched_text)) values.append(match->matched_text);
      }
      if (!hit) continue;
      if (widget.xref < 0) {
        direct.insert(widget.xref);
      } else {
        doc.clear_form_field(widget.xref, values);
      }
    }
    if (!direct.isEmpty()) page.delete_annotations(direct);
  }
}

void RedactionEngine::redact_stored_field_texts(pdf_backend::Document& doc, const PageStep& step,
                                                RunAccumulators& run) const {
  const PageContext context{QString(), {}, false, nullptr, config_.enabled_types, config_};
  const PatternTable patterns = build_active_patterns(context);
  QStringList manual;
  if (!step.preview) {
    for (const QString& text : step.manual_texts) {
      const QString stripped = textutil::strip(text);
      if (stripped.isEmpty()) continue;
      if (!step.blocked_normalized.isEmpty() && text_in_blocklist_exact(text, step.blocked_normalized)) continue;
      manual.append(stripped);
    }
  }
  const auto match = [&](const QString& text) {
    QList<std::pair<QString, QString>> found = pattern_values(text, patterns);
    const QString folded = textutil::casefold(text);
    for (const QString& m : manual) {
      if (folded.contains(textutil::casefold(m))) found.append({QString(), m});
    }
    if (!step.blocked_normalized.isEmpty()) {
      found.removeIf([&](const auto& f) { return text_matches_blocklist(f.second, step.blocked_normalized); });
    }
    return found;
  };
  const pdf_backend::StoredFieldsReading reading = doc.read_stored_field_texts(match, !step.preview);
  for (const pdf_backend::StoredFieldHit& hit : reading.hits) {
    // The tooltip and export name of a field that a page shows were found with the page's
    // widgets: a value found there is counted once.
    const bool widget_text = hit.kind == u"tooltip" || hit.kind == u"export name";
    const auto counted_on_page = [&](const RedactionMatch& m) {
      return m.page == hit.page && m.matched_text == hit.matched;
    };
    if (widget_text && hit.page >= 0 && std::any_of(run.all_matches.cbegin(), run.all_matches.cend(), counted_on_page)) {
      continue;
    }
    const bool custom = hit.type_key.isEmpty();
    run.all_matches.append(RedactionMatch{.label = custom ? CUSTOM_LABEL : display_label(hit.type_key),
                                          .matched_text = hit.matched,
                                          .page = std::max(hit.page, 0),
                                          .rects = {},
                                          .type_key = hit.type_key});
    if (!custom) {
      const int* counted = run.by_type.find(run.all_matches.last().label);
      run.by_type.set(run.all_matches.last().label, (counted != nullptr ? *counted : 0) + 1);
    }
    if (hit.page >= 0 && !run.pages_affected.contains(hit.page)) run.pages_affected.append(hit.page);
  }
  if (reading.cut_subtrees > 0) {
    run.warnings.append(
        step.preview
            ? QStringLiteral("The form's field tree runs deeper than %1 levels under %2 field(s): the form fields below "
                             "were not read; values stored there are not redacted.")
                  .arg(pdf_backend::MAX_FIELD_TREE_DEPTH)
                  .arg(reading.cut_subtrees)
            : QStringLiteral("The form's field tree runs deeper than %1 levels under %2 field(s): the form fields below "
                             "were not read and are left out of the output; values stored there are not redacted "
                             "in any other way.")
                  .arg(pdf_backend::MAX_FIELD_TREE_DEPTH)
                  .arg(reading.cut_subtrees));
  }
  if (reading.unread_entries > 0) {
    run.warnings.append(QStringLiteral("The form's field tree stores %1 value(s) that could not be read (streams that "
                                       "cannot be decoded, or too large); values stored there are not redacted.")
                            .arg(reading.unread_entries));
  }
}

QStringList RedactionEngine::residual_store_warnings(const pdf_backend::Document& doc) const {
  QStringList warnings;
  for (const QString& name : doc.attachment_names()) {
    warnings.append(QStringLiteral("Embedded file attachment '") + name +
                    QStringLiteral("' is carried over unmodified \u2014 attachments are not redacted."));
  }

  const QStringList titles = doc.outline_titles();
  if (!titles.isEmpty()) {
    const PageContext context{QString(), {}, false, nullptr, config_.enabled_types, config_};
    const PatternTable patterns = build_active_patterns(context);
    for (const QString& title : titles) {
      for (const auto& [label, pattern] : patterns) {
        if (!pattern.search(title)) continue;
        warnings.append(QStringLiteral("Outline/bookmark title appears to contain ") + textutil::upper(label) +
                        QStringLiteral(" and is not redacted: ") + textutil::repr(title));
        break;
      }
    }
  }

  if (doc.has_javascript()) {
    warnings.append(QStringLiteral(
        "Document contains JavaScript, which may embed or reveal data \u2014 review it before distributing the output."));
  }
  return warnings;
}

}  // namespace redactor
