// The detection provider: its caches, stale and out-of-order replies, and its status texts;
// with the real helper and the scripted stand-in.

#include "gui/support/detection_service_fixtures.h"

#include "gui/detection/detection_provider.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using gui::DetectionProvider;
using gui::DetectionResultPtr;
using servicetest::HelperChoice;
using servicetest::wait_for;
using Json = nlohmann::ordered_json;

namespace {

// Drives a DetectionProvider against a helper process and checks which replies are shown, which
// are kept for later lookups and how many requests they cost. A provider test sets up a
// HelperChoice first, then the provider, then a Results that records its signals. Requests go out,
// wait_for lets the replies arrive, and detect_cached and requests_made tell what was kept. The
// signal handlers hold a bare pointer to the Results, so it must stay in place while signals can
// come, and the tests call shutdown() while it is still alive. The last tests check keys,
// configuration and match arrays directly, with no provider.
struct Results {
  std::vector<DetectionResultPtr> all;
  QStringList text_status, prefetch_status;
  int ocr_started = 0;
  explicit Results(DetectionProvider& provider) {
    QObject::connect(&provider, &DetectionProvider::detection_ready, [this](DetectionResultPtr r) { all.push_back(r); });
    QObject::connect(&provider, &DetectionProvider::text_detect_status, [this](const QString& t) { text_status << t; });
    QObject::connect(&provider, &DetectionProvider::prefetch_status, [this](const QString& t) { prefetch_status << t; });
    QObject::connect(&provider, &DetectionProvider::ocr_started, [this] { ++ocr_started; });
  }
};

// Settings with these types enabled, the others at their defaults.
settings::Settings with_types(std::initializer_list<const char*> types) {
  QStringList keys;
  for (const char* t : types) keys.append(QString::fromLatin1(t));
  settings::Settings s;
  // Assigned even when the list is empty, so with_types({}) means "no types enabled" and not
  // "types left at their default".
  s.enabled_types = keys;
  return s;
}

class ProviderTest : public ::testing::Test {
 protected:
  // Each test gets its own fixture, so the PDFs made here go away with the directory when that
  // test ends.
  QTemporaryDir dir_;
};

TEST_F(ProviderTest, TextPageResultsAreCachedUnderTheirSettingsAndLists) {
  HelperChoice helper;
  const QString pdf = servicetest::text_pdf(dir_.filePath(QStringLiteral("t.pdf")), 2);
  DetectionProvider provider;
  Results results(provider);
  const settings::Settings s = with_types({"ssn", "email"});
  // Written in reverse order on purpose: the lookup below asks with "a" before "b" and must still
  // find this entry.
  const QStringList blocklist{QStringLiteral("b"), QStringLiteral("a")};
  provider.detect_text_async(pdf, 0, s, {}, blocklist);
  ASSERT_TRUE(wait_for([&] { return results.all.size() == 1; }));
  const DetectionResultPtr shown = results.all[0];
  EXPECT_EQ(shown->pdf_path, pdf);
  EXPECT_EQ(shown->page_num, 0);
  EXPECT_TRUE(shown->detection_texts.contains(QStringLiteral("123-45-6789")));

  EXPECT_EQ(provider.detect_cached(0, s, {}, {QStringLiteral("a"), QStringLiteral("b")}, pdf), shown);
  // The colour only changes how a redaction looks, so it takes no part in the key. The lookups
  // after it change one thing each, a type, a value in the first list or the path, and each must
  // miss.
  settings::Settings colour = s;
  colour.redact_color = std::array<int, 3>{255, 0, 0};
  EXPECT_EQ(provider.detect_cached(0, colour, {}, blocklist, pdf), shown);
  EXPECT_EQ(provider.detect_cached(0, with_types({"ssn", "email", "phone"}), {}, blocklist, pdf), nullptr);
  EXPECT_EQ(provider.detect_cached(0, s, {QStringLiteral("x")}, blocklist, pdf), nullptr);
  EXPECT_EQ(provider.detect_cached(0, s, {}, blocklist, pdf + QStringLiteral(".bak")), nullptr);

  provider.invalidate(pdf);
  EXPECT_EQ(provider.detect_cached(0, s, {}, blocklist, pdf), nullptr);
  // A reply to a request sent before an invalidate of its file is shown, not kept.
  provider.detect_text_async(pdf, 1, s, {}, blocklist);
  // No event loop runs between the request and this call, so the reply cannot have been handled
  // yet.
  provider.invalidate(pdf);
  ASSERT_TRUE(wait_for([&] { return results.all.size() == 2; }));
  EXPECT_EQ(results.all[1]->page_num, 1);
  EXPECT_EQ(provider.detect_cached(1, s, {}, blocklist, pdf), nullptr);
  // An empty text is the signal that no text request is pending any more.
  EXPECT_EQ(results.text_status.last(), QString());
  provider.shutdown();
}

TEST_F(ProviderTest, AScannedPageIsDetectedFromTheCachesWithoutTheHelper) {
  HelperChoice helper;
  const QString scan = servicetest::scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 1);
  DetectionProvider provider;
  Results results(provider);
  const settings::Settings s = with_types({"ssn"});
  provider.detect_async(scan, 0, s, {}, {});
  // Counted right after the call: the signal comes from inside detect_async, before any reply.
  EXPECT_EQ(results.ocr_started, 1);
  ASSERT_TRUE(wait_for([&] { return results.all.size() == 1; }, 120'000));
  const DetectionResultPtr first = results.all[0];
  EXPECT_TRUE(first->is_image_only);
  EXPECT_FALSE(first->ocr_words.isEmpty());
  EXPECT_TRUE(first->engine_rect_types.contains(QStringLiteral("ssn")));

  // The count taken here is the baseline: an identical second call has to leave it unchanged,
  // because both the page's words and its detection are already held.
  const int made = provider.client().requests_made();
  provider.detect_async(scan, 0, s, {}, {});
  ASSERT_EQ(results.all.size(), 2u);  // inside the call
  EXPECT_EQ(provider.client().requests_made(), made);
  EXPECT_EQ(results.all[1]->engine_rects, first->engine_rects);
  EXPECT_EQ(results.ocr_started, 1);

  // A new manual value has to be located on the page, which costs a single request. The recognised
  // words are reused, so no second recognition is asked for.
  provider.detect_async(scan, 0, s, {QStringLiteral("John Smith")}, {});
  EXPECT_EQ(provider.client().requests_made(), made + 1);  // one search_manual
  ASSERT_TRUE(wait_for([&] { return results.all.size() == 3; }));
  // The two lists are parallel: the text at an index belongs to the rectangle at the same index.
  EXPECT_EQ(results.all[2]->manual_rect_texts.size(), results.all[2]->manual_rects.size());
  EXPECT_FALSE(results.all[2]->manual_rects.isEmpty());
  provider.shutdown();
}

TEST_F(ProviderTest, DetectRepliesAnsweredOutOfOrderServeTheirOwnRequests) {
  HelperChoice helper({QStringLiteral("--reverse=detect")});
  DetectionProvider provider;
  Results results(provider);
  const QString path = QStringLiteral("/d/a.pdf");
  provider.detect_async(path, 0, with_types({"ssn"}), {}, {});
  // The second call must wait until the first detect has reached the helper. Otherwise the two
  // requests might not be outstanding together in the order this test needs.
  ASSERT_TRUE(wait_for([&] {
    for (const QByteArray& line : helper.logged_requests()) {
      if (line.contains("\"cmd\":\"detect\"")) return true;
    }
    return false;
  }));
  provider.detect_async(path, 0, with_types({"email"}), {}, {});
  ASSERT_TRUE(wait_for([&] { return results.all.size() == 1; }));
  servicetest::spin(200);  // the older reply arrives meanwhile
  // The late "ssn" reply is not shown, since the page has since been asked for with other
  // settings.
  ASSERT_EQ(results.all.size(), 1u);
  EXPECT_EQ(results.all[0]->detection_texts, QStringList{QStringLiteral("text-email")});

  const int made = provider.client().requests_made();
  // Both answers come from the cache inside the calls, one result each, so the total goes from 1
  // to 3 with no new request. The "ssn" text shows that the late reply was stored under its own
  // settings and not under those of the newer request.
  provider.detect_async(path, 0, with_types({"ssn"}), {}, {});
  provider.detect_async(path, 0, with_types({"email"}), {}, {});
  ASSERT_EQ(results.all.size(), 3u);
  EXPECT_EQ(provider.client().requests_made(), made);
  EXPECT_EQ(results.all[1]->detection_texts, QStringList{QStringLiteral("text-ssn")});
  EXPECT_EQ(results.all[2]->detection_texts, QStringList{QStringLiteral("text-email")});
  provider.shutdown();
}

// The parameter says whether the newer request is answered first; both orders must end with the
// newer result shown.
class TextReplyOrder : public ProviderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TextReplyOrder, AnOlderTextReplyNeverReplacesANewerOne) {
  const bool newer_first = GetParam();
  HelperChoice helper(newer_first ? QStringList{QStringLiteral("--reverse=detect_text")} : QStringList{});
  DetectionProvider provider;
  Results results(provider);
  const QString path = QStringLiteral("/d/a.pdf");
  const QStringList older_blocklist{QStringLiteral("older")};
  provider.detect_text_async(path, 0, with_types({"ssn"}), {}, older_blocklist);
  // Ids are "req_" and a running number, so the count has to be read straight after the call whose
  // id is wanted; after the next call it names that one.
  const QString older_id = QStringLiteral("req_%1").arg(provider.client().requests_made());
  provider.detect_text_async(path, 0, with_types({"ssn"}), {}, {});
  const QString newer_id = QStringLiteral("req_%1").arg(provider.client().requests_made());
  // Waiting for the shown result alone is not enough: when the newer reply comes first, the older
  // one is still on its way. No pending requests means both have been handled.
  ASSERT_TRUE(wait_for([&] { return results.all.size() == 1 && provider.pending_text_requests() == 0; }));
  servicetest::spin(100);
  ASSERT_EQ(results.all.size(), 1u);
  EXPECT_EQ(results.all[0]->detection_texts, QStringList{QStringLiteral("req ") + newer_id});
  const DetectionResultPtr older = provider.detect_cached(0, with_types({"ssn"}), {}, older_blocklist, path);
  if (newer_first) {
    ASSERT_NE(older, nullptr);  // kept under its own key, not shown
    EXPECT_EQ(older->detection_texts, QStringList{QStringLiteral("req ") + older_id});
  } else {
    EXPECT_EQ(older, nullptr);  // dropped while the newer one was outstanding
    // One text for each of the two calls, one when the older reply leaves the newer request
    // pending, and an empty one at the end. The page is named once even while two requests for it
    // are outstanding.
    EXPECT_EQ(results.text_status,
              (QStringList{QStringLiteral("Detecting PII on page 1\u2026"), QStringLiteral("Detecting PII on page 1\u2026"),
                           QStringLiteral("Detecting PII on page 1\u2026"), QString()}));
  }
  provider.shutdown();
}

INSTANTIATE_TEST_SUITE_P(OlderOrNewerFirst, TextReplyOrder, ::testing::Values(false, true));

TEST_F(ProviderTest, StatusTextsListThePendingPages) {
  // Nothing is ever answered, so each page asked for stays pending and the texts depend on the
  // calls alone.
  HelperChoice helper({QStringLiteral("--silent")});
  DetectionProvider provider;
  Results results(provider);
  const QString path = QStringLiteral("/d/a.pdf");
  provider.detect_text_async(path, 0, settings::Settings{}, {}, {});
  provider.detect_text_async(path, 3, settings::Settings{}, {}, {});
  provider.detect_text_async(QStringLiteral("/d/b.pdf"), 3, settings::Settings{}, {}, {});
  // Page indexes count from 0 and the texts from 1, so 0 and 3 read as "1, 4". The third request
  // has index 3 in another file: it emits a text again but adds no second 4.
  EXPECT_EQ(results.text_status, (QStringList{QStringLiteral("Detecting PII on page 1\u2026"),
                                              QStringLiteral("Detecting PII on pages 1, 4\u2026"),
                                              QStringLiteral("Detecting PII on pages 1, 4\u2026")}));
  provider.prefetch(path, {4, 2}, settings::Settings{});
  provider.prefetch(path, {4, 2}, settings::Settings{});  // queued already: nothing
  // Each newly queued page emits its own text: index 4 gives "page 5", then index 2 joins it as
  // "pages 3, 5", sorted and not in queue order. The repeated call adds nothing, so the list stays
  // at two.
  EXPECT_EQ(results.prefetch_status, (QStringList{QStringLiteral("Processing images for page 5"),
                                                  QStringLiteral("Processing images for pages 3, 5")}));
  provider.cancel();
  EXPECT_EQ(results.prefetch_status.last(), QString());
  provider.shutdown();
}

TEST(CacheKeysTest, KeysIgnoreOrderButNotCaseRepetitionOrPath) {
  const settings::Settings s = with_types({"ssn", "email"});
  // Differs from the first settings in type order and colour only, neither of which may change a
  // key.
  settings::Settings reordered = with_types({"email", "ssn"});
  reordered.redact_color = std::array<int, 3>{9, 9, 9};
  const gui::OCRCacheKey page{QStringLiteral("/d/a.pdf"), 0, 300, QStringLiteral("eng")};
  using gui::DetectCacheKey;
  using gui::SyncCacheKey;
  EXPECT_EQ(DetectCacheKey::from_settings(page, s, {"b", "a"}), DetectCacheKey::from_settings(page, reordered, {"a", "b"}));
  // Lists are sorted for the key but not stripped of repeats or folded to one case, so {"a"},
  // {"a", "a"} and {"A"} are three different keys.
  EXPECT_NE(DetectCacheKey::from_settings(page, s, {"a"}), DetectCacheKey::from_settings(page, s, {"a", "a"}));
  EXPECT_NE(DetectCacheKey::from_settings(page, s, {"a"}), DetectCacheKey::from_settings(page, s, {"A"}));
  gui::OCRCacheKey other_dpi = page;
  other_dpi.dpi = 150;
  EXPECT_NE(DetectCacheKey::from_settings(page, s, {}), DetectCacheKey::from_settings(other_dpi, s, {}));
  EXPECT_EQ(SyncCacheKey::from_page(2, s, {"y", "x"}, {}), SyncCacheKey::from_page(2, reordered, {"x", "y"}, {}));
  // The path is an optional last argument, and a key made without it never equals one made with it
  // here.
  EXPECT_NE(SyncCacheKey::from_page(2, s, {}, {}), SyncCacheKey::from_page(2, s, {}, {}, QStringLiteral("/d/a.pdf")));
  // Settings left unset are filled in with their defaults before they enter the key.
  const gui::DetectionSettingsKey defaults = gui::DetectionSettingsKey::from_settings(with_types({}));
  EXPECT_TRUE(defaults.enabled_types->isEmpty());
  EXPECT_EQ(*defaults.dob_min_age, 20);
  EXPECT_TRUE(*defaults.regex_detection);
  EXPECT_TRUE(*defaults.form_field_detection);
  EXPECT_FALSE(*defaults.spatial_detection);
}

// The window makes a key for every page shown from the same long list of values to redact, and
// what is made of it is kept: a list edited after a key was made from it makes its new key.
TEST(CacheKeysTest, ALongListEditedInPlaceMakesTheKeyOfItsNewValues) {
  using gui::SyncCacheKey;
  const settings::Settings s = with_types({"ssn"});
  QStringList values;
  for (int i = 0; i < 100; ++i) values << QString::number(i);
  QStringList reversed = values;
  std::reverse(reversed.begin(), reversed.end());
  const SyncCacheKey first = SyncCacheKey::from_page(0, s, values, {});
  EXPECT_EQ(SyncCacheKey::from_page(0, s, values, {}), first);
  EXPECT_EQ(SyncCacheKey::from_page(0, s, reversed, {}), first);
  // The list object stays the same and only one element changes, so work kept from an earlier call
  // must be recognised as out of date by the values, not by the list's identity or length.
  values[5] = QStringLiteral("changed");
  EXPECT_NE(SyncCacheKey::from_page(0, s, values, {}), first);
  // Putting the old value back must give the first key again: equality follows the contents, not
  // the history of edits.
  values[5] = QStringLiteral("5");
  EXPECT_EQ(SyncCacheKey::from_page(0, s, values, {}), first);
  values.removeLast();
  EXPECT_NE(SyncCacheKey::from_page(0, s, values, {}), first);

  // Two long lists in one key, each edited in turn.
  QStringList blocked = reversed;
  const SyncCacheKey both = SyncCacheKey::from_page(0, s, reversed, blocked);
  EXPECT_EQ(SyncCacheKey::from_page(0, s, reversed, blocked), both);
  blocked[0] = QStringLiteral("changed");
  EXPECT_NE(SyncCacheKey::from_page(0, s, reversed, blocked), both);
  // Restores "99" in the second list, so that the change of "98" in the first is the only
  // difference left.
  blocked[0] = reversed[0];
  reversed[1] = QStringLiteral("changed");
  EXPECT_NE(SyncCacheKey::from_page(0, s, reversed, blocked), both);
}

TEST(DetectionFunctionsTest, ConfigurationAndMatchArrays) {
  const redactor::RedactionConfig empty = ocr_helper::build_config(Json::object());
  EXPECT_TRUE(empty.enabled_types.isEmpty());
  EXPECT_EQ(empty.redact_color, (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_FALSE(empty.strip_metadata);
  EXPECT_EQ(empty.dob_min_age, 20);
  EXPECT_TRUE(empty.regex_detection);
  EXPECT_TRUE(empty.form_field_detection);
  EXPECT_FALSE(empty.spatial_detection);
  // Colours arrive as 0 to 255 and are kept as 0.0 to 1.0, so 255 becomes 1.0. The OCR fields are
  // read only when the second argument is true; otherwise "deu" is ignored and the language stays
  // "eng".
  const Json ocr = {{"redact_color", {255, 0, 0}}, {"ocr_language", "deu"}, {"ocr_dpi", 200}};
  EXPECT_EQ(ocr_helper::build_config(ocr).redact_color, (std::array<double, 3>{1.0, 0.0, 0.0}));
  EXPECT_EQ(ocr_helper::build_config(ocr).ocr_language, QStringLiteral("eng"));
  EXPECT_EQ(ocr_helper::build_config(ocr, true).ocr_language, QStringLiteral("deu"));
  EXPECT_EQ(ocr_helper::build_config(ocr, true).ocr_dpi, 200);
  // A number sent as a string is refused, not converted.
  EXPECT_THROW(ocr_helper::build_config(Json{{"dob_min_age", "20"}}), ocr_helper::fields::FieldError);

  // The helper reads the detection settings the window sends as the window's own run takes them.
  settings::Settings sent = with_types({"email", "dob"});
  // 51 of 255 is 0.2, so the comparison also covers a channel that is neither 0 nor full.
  sent.redact_color = std::array<int, 3>{255, 0, 51};
  sent.dob_min_age = 35;
  sent.regex_detection = false;
  sent.spatial_detection = true;
  sent.form_field_detection = false;
  sent.strip_metadata = false;
  redactor::RedactionConfig received = ocr_helper::build_config(settings::detection_fields(sent));
  // build_config was called without its OCR flag, so these two fields are copied over by hand
  // before the whole configurations are compared.
  received.ocr_language = *sent.ocr_language;
  received.ocr_dpi = *sent.ocr_dpi;
  EXPECT_EQ(received, settings::redaction_config(sent));

  EXPECT_EQ(ocr_helper::extract_rects({}), ocr_helper::MatchArrays{});
  const pdf_backend::Rect r1(1, 2, 3, 4), r2(5, 6, 7, 8);
  // Two matches with the same text: this one has two rectangles and a type key, the next has one
  // rectangle and no type key.
  redactor::RedactionMatch a{.label = QStringLiteral("SSN"), .matched_text = QStringLiteral("x"), .rects = {r1, r2},
                             .type_key = QStringLiteral("ssn")};
  redactor::RedactionMatch b{.label = QStringLiteral("Other"), .matched_text = QStringLiteral("x"), .rects = {r1}};
  const ocr_helper::MatchArrays arrays = ocr_helper::extract_rects({a, b});
  // Rectangles are flattened over all matches, 2 + 1 = 3, and the types run parallel to them:
  // "ssn" twice, then an empty string for the match without a key. Texts come once per match,
  // repeats included, while detection_matches holds only the typed one.
  EXPECT_EQ(arrays.engine_rects.size(), 3);
  EXPECT_EQ(arrays.engine_rect_types, (QStringList{"ssn", "ssn", ""}));
  EXPECT_EQ(arrays.detection_texts, (QStringList{"x", "x"}));
  EXPECT_EQ(arrays.detection_matches, (ocr_helper::DetectedMatches{{"ssn", "SSN", "x"}}));
}

}  // namespace
