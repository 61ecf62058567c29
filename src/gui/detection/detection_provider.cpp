/*
 * Turns requests for the PII on a PDF page into commands for the helper process, and the helper's
 * JSON replies into DetectionResult objects sent out with detection_ready. A text page takes one
 * round trip, from detect_text_async to on_text_detect_done or on_text_detect_error. An image page
 * goes through recognition first and then through detection and, if there are manual texts, a
 * search for them, with its progress kept in active_requests_. Recognised words, image-page
 * detections and text-page results have a cache each, and a generation number stamped on each
 * request keeps a reply from before an invalidate() out of the last two. An image request leaves
 * active_requests_ before the signal that ends it goes out, so a slot may ask for the same page
 * again at once.
 */
#include "gui/detection/detection_provider.h"

#include "gui/detection/last_list_result.h"
#include "redactor/engine.h"
#include "redactor/widget_detector.h"

#include <QSet>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

// --- results and cache keys --------------------------------------------------------------------

namespace gui {

using ocr_helper::fields::Json;

namespace {

// Every page shown asks for keys made from the same lists.
QStringList sorted(const QStringList& list) {
  // Sorting makes a key independent of the order of its lists: ["b", "a"] and ["a", "b"] find the
  // same cache entry. The lambda sorts its own copy, so the caller's list keeps its order.
  thread_local LastListResult<QStringList> last;
  return last(list, [](QStringList out) {
    std::sort(out.begin(), out.end());
    return out;
  });
}

// Each element is [key, label, text]; an element of another shape is skipped, a field that
// is not a string reads as "".
ocr_helper::DetectedMatches matches_from_json(const Json& array) {
  // The type is tested before get, which throws on a JSON value that is not a string.
  const auto text_at = [](const Json& item, std::size_t i) {
    return item[i].is_string() ? ocr_helper::fields::to_qstring(item[i].get<std::string>()) : QString();
  };
  ocr_helper::DetectedMatches out;
  for (const Json& item : array) {
    if (!item.is_array() || item.size() != 3) continue;
    out.append({text_at(item, 0), text_at(item, 1), text_at(item, 2)});
  }
  return out;
}

// Each element is [label, type, rectangle, page, value found, source]. An element that is not an
// array of six is skipped. A field of the wrong type costs only that field: texts read as "", the
// page as -1, the flag as false, and an unreadable rectangle leaves the hint's value-initialised
// one.
QList<redactor::DebugLabelHint> hints_from_json(const Json& array) {
  QList<redactor::DebugLabelHint> out;
  for (const Json& item : array) {
    if (!item.is_array() || item.size() != 6) continue;
    redactor::DebugLabelHint hint{};
    hint.label_text = item[0].is_string() ? ocr_helper::fields::to_qstring(item[0].get<std::string>()) : QString();
    hint.pii_type = item[1].is_string() ? ocr_helper::fields::to_qstring(item[1].get<std::string>()) : QString();
    if (const auto rect = ocr_helper::fields::rect_from_json(item[2])) hint.rect = {rect->x0(), rect->y0(), rect->x1(), rect->y1()};
    hint.page = item[3].is_number_integer() ? item[3].get<int>() : -1;
    hint.value_found = item[4].is_boolean() && item[4].get<bool>();
    hint.source = item[5].is_string() ? ocr_helper::fields::to_qstring(item[5].get<std::string>()) : QString();
    out.append(hint);
  }
  return out;
}

// What cached values hold, roughly, in bytes: their lists and texts (each text its UTF-16
// and a header), for the caches' budgets.
qsizetype text_bytes(const QString& text) { return 32 + text.size() * 2; }

// Counts each text twice over on purpose: the QString object in the list's storage and the
// characters it points to. With a QString of 24 bytes, ["ab", "c"] comes to 32 + 2 * 24 + 36 + 34
// = 150.
qsizetype texts_bytes(const QStringList& texts) {
  qsizetype out = 32 + texts.size() * qsizetype(sizeof(QString));
  for (const QString& text : texts) out += text_bytes(text);
  return out;
}

qsizetype words_bytes(const QList<pdf_backend::Word>& words) {
  qsizetype out = 32 + words.size() * qsizetype(sizeof(pdf_backend::Word));
  for (const pdf_backend::Word& word : words) out += text_bytes(word.text);
  return out;
}

qsizetype matches_bytes(const ocr_helper::DetectedMatches& matches) {
  qsizetype out = 32;
  for (const ocr_helper::DetectedMatch& m : matches) out += text_bytes(m.key) + text_bytes(m.label) + text_bytes(m.text);
  return out;
}

qsizetype hints_bytes(const QList<redactor::DebugLabelHint>& hints) {
  qsizetype out = 32 + hints.size() * qsizetype(sizeof(redactor::DebugLabelHint));
  for (const redactor::DebugLabelHint& hint : hints) out += text_bytes(hint.label_text) + text_bytes(hint.pii_type);
  return out;
}

// Only the type list is measured; the flat 64 stands for the other fields.
qsizetype settings_bytes(const DetectionSettingsKey& key) { return 64 + texts_bytes(*key.enabled_types); }

// The caches store the key beside the value, so its lists are charged to the budget as well.
qsizetype key_bytes(const SyncCacheKey& key) {
  return text_bytes(key.doc_path) + settings_bytes(key.settings) + texts_bytes(key.blocklist) +
         texts_bytes(key.manual_texts);
}

// There are no manual texts to count here: on an image page they are searched for by a command of
// their own, so a detection can be reused whatever they are.
qsizetype key_bytes(const DetectCacheKey& key) {
  return text_bytes(key.ocr_key.path) + text_bytes(key.ocr_key.ocr_language) + settings_bytes(key.settings) +
         texts_bytes(key.blocklist);
}

// A detection on a recognised page (the provider's own record of one).
template <typename Detection>
qsizetype detection_bytes(const Detection& d) {
  return 64 + d.engine_rects.size() * qsizetype(sizeof(pdf_backend::Rect)) + texts_bytes(d.detection_texts) +
         matches_bytes(d.detection_matches) + hints_bytes(d.debug_labels) + texts_bytes(d.engine_rect_types) +
         texts_bytes(d.engine_rect_texts);
}

qsizetype result_bytes(const DetectionResult& r) {
  return qsizetype(sizeof(DetectionResult)) +
         (r.engine_rects.size() + r.manual_rects.size()) * qsizetype(sizeof(pdf_backend::Rect)) +
         texts_bytes(r.detection_texts) + words_bytes(r.ocr_words) + matches_bytes(r.matches) +
         hints_bytes(r.debug_labels) + text_bytes(r.pdf_path) + texts_bytes(r.engine_rect_types) +
         texts_bytes(r.engine_rect_texts) + texts_bytes(r.manual_rect_texts) + text_bytes(r.error);
}

// `types` when it has one entry per rectangle, else one "" per rectangle.
QStringList padded_types(const QStringList& types, qsizetype rects) {
  // A list of the wrong length is dropped whole, because nothing tells which rectangle its entries
  // belong to: two types for three rectangles give three empty strings. Afterwards the types can
  // be indexed by rectangle.
  return types.size() == rects ? types : QStringList(rects, QString());
}

// The page index of a page context "<path>:<page>", -1 when there is none.
int page_of_context(const QString& context) {
  // The last colon is the one that counts, since a path may hold others: "C:\a.pdf:4" gives 4.
  // Text after it that is not a number gives -1.
  const qsizetype colon = context.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return -1;
  bool ok = false;
  const int page = context.mid(colon + 1).toInt(&ok);
  return ok ? page : -1;
}

}  // namespace

// Each word is [x, x, x, x, text, n, n, n] in shape: four numbers read as doubles, a text, three
// numbers read as ints. Unlike the matches above, a word with one bad field is dropped whole, as
// it could not be placed or ordered without its numbers. Anything but an array gives an empty
// list.
QList<pdf_backend::Word> words_from_json(const Json& words) {
  QList<pdf_backend::Word> out;
  if (!words.is_array()) return out;
  for (const Json& w : words) {
    if (!w.is_array() || w.size() != 8 || !w[4].is_string()) continue;
    bool numbers = true;
    // Every number is checked before the first one is read, because get throws on a value that is
    // not a number.
    for (int i : {0, 1, 2, 3, 5, 6, 7}) numbers = numbers && w[i].is_number();
    if (!numbers) continue;
    out.append(pdf_backend::Word{w[0].get<double>(), w[1].get<double>(), w[2].get<double>(), w[3].get<double>(),
                                 ocr_helper::fields::to_qstring(w[4].get<std::string>()), w[5].get<int>(), w[6].get<int>(),
                                 w[7].get<int>()});
  }
  return out;
}

DetectionSettingsKey DetectionSettingsKey::from_settings(const settings::DetectionSettings& settings) {
  DetectionSettingsKey out;
  for (const settings::DetectionKey& key : settings::DETECTION_KEYS()) {
    // Copies each setting listed in DETECTION_KEYS through its member pointer, so a setting added
    // to that table becomes part of the key without a change here. The value is wrapped again in
    // the member's own type.
    std::visit([&](auto member) { out.*member = std::remove_cvref_t<decltype(out.*member)>(*(settings.*member)); },
               key.member);
  }
  // The colour is set to its default in every key, so two settings that differ only in colour
  // share their cached detections. This and the next line come after the loop so that it cannot
  // overwrite them.
  out.redact_color = settings::DetectionSettings().redact_color;
  // Types switched on in another order must give an equal key, so the list is stored sorted.
  out.enabled_types = settings::Setting<QStringList>(sorted(settings.enabled_types));
  return out;
}

DetectCacheKey DetectCacheKey::from_settings(const OCRCacheKey& ocr_key, const settings::Settings& settings,
                                             const QStringList& blocklist) {
  // The blocklist is sorted like the types. The manual texts are left out, so changing them does
  // not cost a new detection of a recognised page.
  return DetectCacheKey{ocr_key, DetectionSettingsKey::from_settings(settings), sorted(blocklist)};
}

SyncCacheKey SyncCacheKey::from_page(int page_num, const settings::Settings& settings, const QStringList& manual_texts,
                                     const QStringList& blocklist, const QString& doc_path) {
  // Here the manual texts are part of the key, because a text-page reply carries the manual
  // rectangles together with the detected ones.
  return SyncCacheKey{doc_path, page_num, DetectionSettingsKey::from_settings(settings), sorted(blocklist),
                      sorted(manual_texts)};
}

// Walks the same table as from_settings, so what is copied into a key is also hashed. The seed is
// handed from field to field, which makes the result depend on each of them and on the table's
// order.
size_t qHash(const DetectionSettingsKey& key, size_t seed) noexcept {
  for (const settings::DetectionKey& detection : settings::DETECTION_KEYS()) {
    std::visit(
        [&](auto member) {
          const auto& value = *(key.*member);
          // The array of three ints is hashed element by element; the other types go to their own
          // qHash overloads. A setting of a new type has to fit one of the two branches to
          // compile.
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::array<int, 3>>) {
            seed = qHashRange(value.begin(), value.end(), seed);
          } else {
            seed = qHashMulti(seed, value);
          }
        },
        detection.member);
  }
  return seed;
}

size_t qHash(const DetectCacheKey& key, size_t seed) noexcept {
  return qHashMulti(seed, key.ocr_key, key.settings, key.blocklist);
}

size_t qHash(const SyncCacheKey& key, size_t seed) noexcept {
  return qHashMulti(seed, key.doc_path, key.page_num, key.settings, key.blocklist, key.manual_texts);
}

// --- the provider ----------------------------------------------------------------------------

DetectionProvider::DetectionProvider(QObject* parent) : QObject(parent), ocr_sub_(new OCRSubprocess(this)) {
  // The replies are connected before start(), so that nothing the client emits while starting is
  // missed. The client is a child of this object and is deleted with it.
  connect(ocr_sub_, &OCRSubprocess::ocr_done, this, &DetectionProvider::on_ocr_done);
  connect(ocr_sub_, &OCRSubprocess::detect_done, this, &DetectionProvider::on_detect_done);
  connect(ocr_sub_, &OCRSubprocess::manual_done, this, &DetectionProvider::on_manual_done);
  connect(ocr_sub_, &OCRSubprocess::text_detect_done, this, &DetectionProvider::on_text_detect_done);
  connect(ocr_sub_, &OCRSubprocess::text_detect_error, this, &DetectionProvider::on_text_detect_error);
  connect(ocr_sub_, &OCRSubprocess::ocr_error, this, &DetectionProvider::on_ocr_error);
  connect(ocr_sub_, &OCRSubprocess::manual_error, this, &DetectionProvider::on_manual_error);
  connect(ocr_sub_, &OCRSubprocess::status_changed, this, &DetectionProvider::on_status_changed);
  connect(ocr_sub_, &OCRSubprocess::helper_restarted, this, &DetectionProvider::on_helper_restarted);
  ocr_sub_->start();
}

DetectionProvider::~DetectionProvider() = default;

// Both numbers come from the one counter invalidations_, so the larger is the last invalidation
// that touched the path. If "a" is invalidated (1) and then everything (2), each path is at 2, and
// a request stamped 1 is out of date. With only "a" invalidated, "b" is still at 0 and its replies
// stay cacheable.
quint64 DetectionProvider::generation_of(const QString& path) const {
  return std::max(epoch_, path_generations_.value(path, 0));
}

DetectionResultPtr DetectionProvider::detect_cached(int page_num, const settings::Settings& settings,
                                                    const QStringList& manual_texts, const QStringList& blocklist,
                                                    const QString& doc_path) const {
  // A miss gives null. A hit also makes the entry the most recently used, although the method is
  // const.
  return sync_cache_.value(SyncCacheKey::from_page(page_num, settings, manual_texts, blocklist, doc_path), nullptr);
}

// Always sends a command; a caller that would accept a stored result asks detect_cached first. The
// record kept under the request id holds what the reply handlers need later: the cache key, the
// page context, the request's place in the order of sending and the file's generation at that
// time.
void DetectionProvider::detect_text_async(const QString& pdf_path, int page_num, const settings::Settings& settings,
                                          const QStringList& manual_texts, const QStringList& blocklist, bool urgent) {
  const SyncCacheKey key = SyncCacheKey::from_page(page_num, settings, manual_texts, blocklist, pdf_path);
  const QString context = pdf_path + QLatin1Char(':') + QString::number(page_num);
  const QString id = ocr_sub_->submit_detect_text(pdf_path, page_num, settings, manual_texts, blocklist, urgent);
  text_detect_contexts_.insert(id, TextRequest{key, context, ocr_sub_->requests_made(), generation_of(pdf_path)});
  // Replaces the id of an earlier request for the same page, which marks that one's reply as stale
  // in on_text_detect_done.
  latest_text_detect_req_.insert(context, id);
  emit_text_detect_status();
}

// Starts the image route for a page, or joins it where it already is. A request for the same page,
// resolution and language replaces the one before it; the earlier one's replies no longer match
// the stored request ids.
void DetectionProvider::detect_async(const QString& pdf_path, int page_num, const settings::Settings& settings,
                                     const QStringList& manual_texts, const QStringList& blocklist) {
  const OCRCacheKey key{pdf_path, page_num, settings.ocr_dpi, settings.ocr_language};
  ActiveRequest request{key, settings, manual_texts, blocklist, generation_of(pdf_path)};
  // Stored before anything is sent, because send_detection_commands does nothing for a key without
  // an active request.
  active_requests_.insert(key, request);
  if (const auto* hit = cache_.find(key)) {
    send_detection_commands(key, hit->first, manual_texts, blocklist);
    return;
  }
  emit ocr_started();
  // A recognition already under way, for instance from prefetch, serves this request too:
  // on_ocr_done looks the request up by key when the words arrive.
  if (!ocr_sub_->is_processing(key)) ocr_sub_->submit_ocr(key);
}

// Only recognises the pages. No active request is made, so on_ocr_done stops once the words are
// cached, and a later detect_async for the page finds them there. Pages already recognised or in
// progress are left out.
void DetectionProvider::prefetch(const QString& pdf_path, const QList<int>& page_nums,
                                 const settings::Settings& settings) {
  QList<OCRCacheKey> selected;
  for (int page : page_nums) {
    const OCRCacheKey key{pdf_path, page, settings.ocr_dpi, settings.ocr_language};
    if (!cache_.contains(key) && !ocr_sub_->is_processing(key)) selected.append(key);
  }
  if (!selected.isEmpty()) ocr_sub_->submit_batch(selected);
}

void DetectionProvider::invalidate(const std::optional<QString>& path) {
  // Requests still waiting for their recognition lose it to the client's cancel.
  QList<OCRCacheKey> abandoned;
  // A request counts as waiting when its page is not recognised and neither command has been sent.
  // The path is not compared, so waiting requests of other files end here too. Requests with a
  // command under way stay and still get their result.
  for (auto it = active_requests_.begin(); it != active_requests_.end();) {
    if (!cache_.contains(it.key()) && it->detect_req_id.isEmpty() && it->manual_req_id.isEmpty()) {
      abandoned.append(it.key());
      it = active_requests_.erase(it);
    } else {
      ++it;
    }
  }
  // Requests sent earlier now carry an older generation than generation_of returns for the path,
  // so their replies are not put back into the caches emptied below.
  ++invalidations_;
  if (path) {
    path_generations_.insert(*path, invalidations_);
  } else {
    epoch_ = invalidations_;
  }
  ocr_sub_->invalidate(path);
  if (!path) {
    cache_.clear();
    detect_cache_.clear();
    sync_cache_.clear();
  } else {
    cache_.remove_if([&](const OCRCacheKey& key, const auto&) { return key.path == *path; });
    detect_cache_.remove_if([&](const DetectCacheKey& key, const auto&) { return key.ocr_key.path == *path; });
    sync_cache_.remove_if([&](const SyncCacheKey& key, const auto&) { return key.doc_path == *path; });
  }
  // The signals come last, when generations, client and caches are all up to date: a slot that
  // asks for the page again starts a new request that nothing below can drop.
  for (const OCRCacheKey& key : abandoned) {
    emit image_request_ended(key.path, key.page_num, QString::fromLatin1(ABANDONED), QString());
  }
}

// Ends every image request but keeps the caches and generations, so finished work can still be
// reused. The keys are copied first because the map is emptied before the signals go out.
void DetectionProvider::cancel() {
  const QList<OCRCacheKey> abandoned = active_requests_.keys();
  active_requests_.clear();
  ocr_sub_->cancel();
  for (const OCRCacheKey& key : abandoned) {
    emit image_request_ended(key.path, key.page_num, QString::fromLatin1(ABANDONED), QString());
  }
}

void DetectionProvider::shutdown() { ocr_sub_->shutdown(); }

// Carries a recognised page on in one of three ways: a cached detection without manual texts
// finishes the request at once, a cached one with manual texts needs only the search, and
// otherwise detection is sent, with the search after it if there is one. `helper_ck` is the name
// under which the helper knows the page.
void DetectionProvider::send_detection_commands(const OCRCacheKey& key, const QString& helper_ck,
                                                const QStringList& manual_texts, const QStringList& blocklist) {
  const auto found = active_requests_.find(key);
  if (found == active_requests_.end()) return;
  ActiveRequest& req = *found;
  const DetectCacheKey detect_ck = DetectCacheKey::from_settings(key, req.settings, blocklist);
  if (const CachedDetection* cached = detect_cache_.find(detect_ck)) {
    // Takes a copy of the detection, which the request needs until the manual reply comes; the
    // cache may let go of its entry before then.
    req.pending = *cached;
    req.pending.engine_rect_types = padded_types(cached->engine_rect_types, cached->engine_rects.size());
    if (!manual_texts.isEmpty()) {
      req.awaiting_manual = true;
      req.manual_req_id = ocr_sub_->submit_search_manual(helper_ck, manual_texts, blocklist);
      return;
    }
    // The result is built while `req` still refers to a stored request; the line after it ends
    // that.
    const DetectionResultPtr result = image_result(req, {}, {});
    active_requests_.remove(key);
    emit detection_ready(result);
    return;
  }
  req.awaiting_manual = !manual_texts.isEmpty();
  // Detection is sent ahead of the search because on_manual_done finishes the request with
  // whatever `pending` holds by then.
  req.detect_req_id = ocr_sub_->submit_detect(helper_ck, req.settings, blocklist);
  // Kept apart from the active request, so that the reply can be cached under the right key even
  // when that request has been replaced or has ended.
  detect_senders_.insert(req.detect_req_id, DetectSender{detect_ck, req.generation});
  if (req.awaiting_manual) req.manual_req_id = ocr_sub_->submit_search_manual(helper_ck, manual_texts, blocklist);
}

// Turns the helper's name for a page back into a key. Active requests and cached pages are
// compared first; the text is taken apart only for a page in neither, such as a prefetched one
// whose recognition has just finished.
std::optional<OCRCacheKey> DetectionProvider::find_key_for_str(const QString& cache_key_str) const {
  for (auto it = active_requests_.begin(); it != active_requests_.end(); ++it) {
    if (it.key().to_helper_str() == cache_key_str) return it.key();
  }
  if (const OCRCacheKey* key =
          cache_.find_key([&](const OCRCacheKey&, const auto& entry) { return entry.first == cache_key_str; })) {
    return *key;
  }
  const QStringList parts = cache_key_str.split(QLatin1Char(':'));
  // Read from the end, as the path may contain colons. "C:\x.pdf:2:300:eng" splits into five
  // parts: the language is "eng", the resolution 300, the page 2, and the first two parts joined
  // again give the path "C:\x.pdf". Fewer than four parts, or a page or resolution that is not a
  // number, give none.
  if (parts.size() < 4) return std::nullopt;
  bool page_ok = false, dpi_ok = false;
  const int page = parts[parts.size() - 3].toInt(&page_ok);
  const int dpi = parts[parts.size() - 2].toInt(&dpi_ok);
  if (!page_ok || !dpi_ok) return std::nullopt;
  return OCRCacheKey{parts.mid(0, parts.size() - 3).join(QLatin1Char(':')), page, dpi, parts.last()};
}

// The cache may have let the page go to stay within its budget, or never kept it if it was too
// large; the copy that on_ocr_done left in the request then stands in.
QList<pdf_backend::Word> DetectionProvider::get_ocr_words(const OCRCacheKey& key, const ActiveRequest& req) const {
  const auto* hit = cache_.find(key);
  return hit != nullptr ? hit->second : req.pending_ocr_words;
}

DetectionResultPtr DetectionProvider::image_result(const ActiveRequest& req, const QList<pdf_backend::Rect>& manual_rects,
                                                   const QStringList& manual_rect_texts) const {
  // Combines the stored detection with the manual rectangles passed in, which are empty when no
  // search was made. The request has to be alive during the call, so callers build the result
  // before removing it.
  auto result = std::make_shared<DetectionResult>();
  result->engine_rects = req.pending.engine_rects;
  result->manual_rects = manual_rects;
  result->detection_texts = req.pending.detection_texts;
  result->ocr_words = get_ocr_words(req.key, req);
  result->matches = req.pending.detection_matches;
  result->page_num = req.key.page_num;
  result->debug_labels = req.pending.debug_labels;
  result->pdf_path = req.key.path;
  result->engine_rect_types = padded_types(req.pending.engine_rect_types, req.pending.engine_rects.size());
  result->engine_rect_texts = req.pending.engine_rect_texts;
  result->manual_rect_texts = manual_rect_texts;
  result->is_image_only = true;
  // Lets a receiver tell which settings the matches belong to, in the same normalised form as the
  // cache keys.
  result->detected_with = DetectionSettingsKey::from_settings(req.settings);
  return result;
}

// Rebuilt from the outstanding requests each time one is added or answered. Page numbers are shown
// from 1 and once each, even if two files have the same page under way: indexes 4, 0 and 4 read
// "pages 1, 5". With nothing outstanding an empty text is sent, to clear the status.
void DetectionProvider::emit_text_detect_status() {
  QList<int> pages;
  for (const TextRequest& request : std::as_const(text_detect_contexts_)) {
    const int page = page_of_context(request.context);
    if (!pages.contains(page + 1)) pages.append(page + 1);
  }
  if (pages.isEmpty()) {
    emit text_detect_status(QString());
    return;
  }
  std::sort(pages.begin(), pages.end());
  QStringList numbers;
  for (int page : pages) numbers.append(QString::number(page));
  emit text_detect_status(QStringLiteral("Detecting PII on ") +
                          (pages.size() == 1 ? QStringLiteral("page") : QStringLiteral("pages")) + QLatin1Char(' ') +
                          numbers.join(QStringLiteral(", ")) + QChar(0x2026));
}

void DetectionProvider::end_request(const OCRCacheKey& key, const char* cause, const std::optional<QString>& message) {
  // An unknown or already finished key ends here silently, so a request is reported as ended once
  // at most.
  if (!active_requests_.remove(key)) return;
  if (message) emit ocr_error(*message);
  emit image_request_ended(key.path, key.page_num, QString::fromLatin1(cause), message.value_or(QString()));
}

// Sends a request back to recognition when the helper no longer has its page. The `rerun` flag
// allows this once per request, so a helper that keeps losing pages cannot cause an endless loop;
// on false the caller has to end the request.
bool DetectionProvider::rerun_from_ocr(const OCRCacheKey& key) {
  const auto found = active_requests_.find(key);
  if (found == active_requests_.end() || found->rerun) return false;
  found->rerun = true;
  // With the ids cleared, late replies to the old commands no longer match this request.
  // send_detection_commands sets them and awaiting_manual again once the new words are in.
  found->detect_req_id.clear();
  found->manual_req_id.clear();
  found->awaiting_manual = false;
  // Without this a new detect_async for the page would use the entry and name a page the helper
  // does not hold.
  cache_.remove(key);
  if (!ocr_sub_->is_processing(key)) ocr_sub_->submit_ocr(key);
  return true;
}

// --- replies -----------------------------------------------------------------------------------

void DetectionProvider::on_ocr_done(const QString& cache_key_str, const Json& ocr_words) {
  // Words are cached whether or not a request waits for them, which is what makes prefetch useful.
  // Together with the words goes the helper's own name for the page, needed for each later command
  // on it.
  const std::optional<OCRCacheKey> key = find_key_for_str(cache_key_str);
  if (!key) return;
  const QList<pdf_backend::Word> words = words_from_json(ocr_words);
  cache_.insert(*key, {cache_key_str, words}, text_bytes(cache_key_str) + words_bytes(words));
  const auto found = active_requests_.find(*key);
  if (found == active_requests_.end()) return;
  found->pending_ocr_words = words;
  // Copied out because send_detection_commands can remove the request these lists belong to.
  const QStringList manual_texts = found->manual_texts, blocklist = found->blocklist;
  send_detection_commands(*key, cache_key_str, manual_texts, blocklist);
}

// Does two separate things with a reply: it caches the detection for whoever sent it, then
// finishes the active request if the reply answers that request's own command. The reply to a
// replaced request is therefore not wasted, but it is not shown either.
void DetectionProvider::on_detect_done(const HelperReply& reply) {
  const QString id = ocr_helper::fields::lenient_string(reply, "_req_id");
  CachedDetection detection;
  detection.engine_rects = ocr_helper::fields::lenient_rects(reply, "engine_rects");
  detection.detection_texts = ocr_helper::fields::lenient_string_list(reply, "detection_texts");
  detection.detection_matches = matches_from_json(ocr_helper::fields::lenient_array(reply, "detection_matches"));
  detection.engine_rect_types =
      padded_types(ocr_helper::fields::lenient_string_list(reply, "engine_rect_types"), detection.engine_rects.size());
  detection.engine_rect_texts = ocr_helper::fields::lenient_string_list(reply, "engine_rect_texts");
  detection.debug_labels = hints_from_json(ocr_helper::fields::lenient_array(reply, "debug_labels"));

  // Cached under the settings of the request that asked for it, unless its file was
  // invalidated since.
  if (const std::optional<DetectSender> sender = detect_senders_.take(id);
      sender && sender->generation == generation_of(sender->key.ocr_key.path)) {
    detect_cache_.insert(sender->key, detection, key_bytes(sender->key) + detection_bytes(detection));
  }
  const std::optional<OCRCacheKey> key = find_key_for_str(ocr_helper::fields::lenient_string(reply, "_context"));
  if (!key) return;
  const auto found = active_requests_.find(*key);
  // The key alone is not enough: a newer request for the same page has the same key but another
  // id.
  if (found == active_requests_.end() || found->detect_req_id != id) return;
  found->pending = detection;
  found->detect_req_id.clear();
  // The detection now waits in `pending`, and on_manual_done finishes the request.
  if (found->awaiting_manual) return;
  const DetectionResultPtr result = image_result(*found, {}, {});
  active_requests_.erase(found);
  emit detection_ready(result);
}

void DetectionProvider::on_manual_done(const HelperReply& reply) {
  const std::optional<OCRCacheKey> key = find_key_for_str(ocr_helper::fields::lenient_string(reply, "_context"));
  if (!key) return;
  const auto found = active_requests_.find(*key);
  // As with detection, a reply to the search of a replaced or restarted request is ignored.
  if (found == active_requests_.end() || found->manual_req_id != ocr_helper::fields::lenient_string(reply, "_req_id")) return;
  found->awaiting_manual = false;
  const DetectionResultPtr result = image_result(*found, ocr_helper::fields::lenient_rects(reply, "manual_rects"),
                                                 ocr_helper::fields::lenient_string_list(reply, "manual_rect_texts"));
  active_requests_.erase(found);
  emit detection_ready(result);
}

// Handles replies that may arrive out of order. Say requests A (order 5) and B (order 6) are out
// for one page. If A's reply comes first, B is still the latest and A is dropped. If B's comes
// first, it is shown, and A's is cached afterwards under its own key but not shown, since 5 is
// below 6.
void DetectionProvider::on_text_detect_done(const HelperReply& reply) {
  const QString id = ocr_helper::fields::lenient_string(reply, "_req_id");
  const QString context = ocr_helper::fields::lenient_string(reply, "_context");
  const std::optional<TextRequest> request = text_detect_contexts_.take(id);
  const QString latest = latest_text_detect_req_.value(context);
  if (!latest.isEmpty() && latest != id) {
    // A newer request for the page is outstanding: this reply is stale.
    emit_text_detect_status();
    return;
  }
  if (latest == id) latest_text_detect_req_.remove(context);

  auto result = std::make_shared<DetectionResult>();
  result->engine_rects = ocr_helper::fields::lenient_rects(reply, "engine_rects");
  result->manual_rects = ocr_helper::fields::lenient_rects(reply, "manual_rects");
  result->detection_texts = ocr_helper::fields::lenient_string_list(reply, "detection_texts");
  result->matches = matches_from_json(ocr_helper::fields::lenient_array(reply, "detection_matches"));
  result->page_num = ocr_helper::fields::lenient_int(reply, "page_num", -1);
  result->debug_labels = hints_from_json(ocr_helper::fields::lenient_array(reply, "debug_labels"));
  result->pdf_path = request ? request->key.doc_path : QString();
  result->engine_rect_types =
      padded_types(ocr_helper::fields::lenient_string_list(reply, "engine_rect_types"), result->engine_rects.size());
  result->engine_rect_texts = ocr_helper::fields::lenient_string_list(reply, "engine_rect_texts");
  result->manual_rect_texts = ocr_helper::fields::lenient_string_list(reply, "manual_rect_texts");
  result->is_image_only = ocr_helper::fields::lenient_bool(reply, "is_image_only", false);
  if (request) result->detected_with = request->key.settings;

  // A file invalidated since the request was sent keeps its result out of the cache, but the
  // result may still be shown below.
  if (request && request->generation == generation_of(request->key.doc_path)) {
    sync_cache_.insert(request->key, result, key_bytes(request->key) + result_bytes(*result));
  }
  // A reply to a request older than one already shown for the page is kept, not shown.
  const int order = request ? request->order : 0;
  // Without a remembered request the order is 0, which passes only while no ordered reply has been
  // used for this page.
  const bool current = order >= used_text_req_.value(context, 0);
  if (current) used_text_req_.insert(context, order);
  if (current) emit detection_ready(result);
  emit_text_detect_status();
}

void DetectionProvider::on_text_detect_error(const HelperReply& reply) {
  const QString id = ocr_helper::fields::lenient_string(reply, "_req_id");
  const QString context = ocr_helper::fields::lenient_string(reply, "_context");
  const std::optional<TextRequest> request = text_detect_contexts_.take(id);
  // Only its own entry is cleared, so a newer request for the page remains the latest.
  if (latest_text_detect_req_.value(context) == id) latest_text_detect_req_.remove(context);
  auto result = std::make_shared<DetectionResult>();
  result->pdf_path = request ? request->key.doc_path : QString();
  // The page is read from the context that was sent with the request, and the result is marked as
  // failed. It is not cached, so the next request for the page tries again.
  result->page_num = page_of_context(context);
  result->failed = true;
  result->error = ocr_helper::fields::lenient_string(reply, "message");
  emit detection_ready(result);
  emit_text_detect_status();
}

void DetectionProvider::on_ocr_error(const QString& cache_key_str, const QString& message) {
  const std::optional<OCRCacheKey> key = find_key_for_str(cache_key_str);
  // An error on a page that no request waits for, such as a prefetched one, goes no further.
  if (!key || !active_requests_.contains(*key)) return;
  // The helper lost the recognised page (a new helper): recognise it again, once.
  if (message.startsWith(QLatin1String("Cache miss for ")) && rerun_from_ocr(*key)) return;
  // Reached for other errors, and also for a second cache miss, when rerun_from_ocr returns false.
  end_request(*key, FAILED, message);
}

void DetectionProvider::on_manual_error(const QString& cache_key_str, const QString& message) {
  // Both errors name the page by the same kind of key, so a page lost during the search is
  // recognised again in the same way.
  on_ocr_error(cache_key_str, message);
}

void DetectionProvider::on_status_changed() {
  // Without a first page nothing is being recognised, and the empty text clears the status.
  const auto [first, others] = ocr_sub_->get_status();
  if (!first) {
    emit prefetch_status(QString());
    return;
  }
  // In page order, as the text pages' status lists them: the queue's order is the order the
  // pages were asked for, which follows the person's scrolling.
  QList<int> pages{first->page_num + 1};
  for (const OCRCacheKey& key : others) pages.append(key.page_num + 1);
  std::sort(pages.begin(), pages.end());
  // unique removes only neighbouring duplicates, so it relies on the sort before it. Indexes 3, 0
  // and 3 become 4, 1, 4, then 1, 4, 4, and are shown as "pages 1, 4".
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  QStringList numbers;
  for (int page : pages) numbers.append(QString::number(page));
  emit prefetch_status(QStringLiteral("Processing images for ") +
                       (numbers.size() == 1 ? QStringLiteral("page") : QStringLiteral("pages")) + QLatin1Char(' ') +
                       numbers.join(QStringLiteral(", ")));
}

void DetectionProvider::on_helper_restarted() {
  // The new helper holds no recognised page: every image-page request starts over from OCR.
  cache_.clear();
  // Works on a copy of the keys, because end_request removes entries and its slots may add some.
  // detect_cache_ is kept: its detections do not depend on what the helper holds, so a page
  // recognised again can still use them.
  const QList<OCRCacheKey> keys = active_requests_.keys();
  for (const OCRCacheKey& key : keys) {
    // A request that was already sent back once is not tried a second time and ends as failed.
    if (!rerun_from_ocr(key)) end_request(key, FAILED, QStringLiteral("The detection helper stopped"));
  }
}

}  // namespace gui
