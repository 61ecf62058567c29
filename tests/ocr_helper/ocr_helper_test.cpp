// The detection helper driven over its pipes as the window drives it: the built program with
// --ocr-helper, fixture PDFs, a real book from the corpus, and scans read by the real OCR
// program.

#include "helper_process.h"
#include "ocr_helper/ocr_helper.h"

#include "redactor/engine.h"
#include "sablepage/workers/progress_deadline.h"

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

using helpertest::HelperProcess;
using helpertest::Json;
using testsupport::PdfBuilder;

namespace {

// The fixtures draw these values and the tests look for them in the replies. The last page has a
// number of its own, so that an answer for page -1 cannot be mistaken for one about page 0.
const std::string SSN = "123-45-6789";
const std::string LAST_PAGE_SSN = "234-56-7890";
const std::string EMAIL = "jane.doe@example.com";

// Three text pages: the first with an SSN, an e-mail, a titled name and two more names; the
// last with another SSN.
QString text_fixture(const QString& path) {
  // The tests rely on this page order: index 0 holds the values to find, index 1 holds plain text,
  // and index 2 is the page that -1 reaches. The message about page 99 also counts on there being
  // three pages.
  PdfBuilder b;
  const int first = b.add_page();
  b.add_text(first, 72, 720, QStringLiteral("SSN: ") + QString::fromStdString(SSN));
  b.add_text(first, 72, 700, QStringLiteral("Email: ") + QString::fromStdString(EMAIL));
  b.add_text(first, 72, 680, QStringLiteral("Mr. John Smith"));
  b.add_text(first, 72, 660, QStringLiteral("Jane Doe signed for Jos\u00e9 Martinez"));
  b.add_text(b.add_page(), 72, 720, QStringLiteral("Nothing to see"));
  b.add_text(b.add_page(), 72, 720, QStringLiteral("SSN: ") + QString::fromStdString(LAST_PAGE_SSN));
  return b.save(path);
}

// `pages` image-only pages, each the scan of a line with a titled name and an SSN.
QString scan_fixture(const QString& path, int pages) {
  // Static, so the scan is drawn once for the whole test program however many fixtures use it. All
  // pages made here therefore show the same text; a test that must tell pages apart uses
  // numbered_scans.
  static const QImage scan = ocrtest::pdftoppm_gray(
      ocrtest::text_pdf(QStringLiteral("Mr. John Smith SSN ") + QString::fromStdString(SSN), 72, 650, 20), 150);
  PdfBuilder b;
  for (int i = 0; i < pages; ++i) {
    b.add_image(b.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
  }
  return b.save(path);
}

Json detect_text(const std::string& id, const QString& path, int page) {
  Json r = {{"id", id}, {"cmd", "detect_text"}, {"path", path.toStdString()}, {"page", page}};
  // A usable default for most requests. Tests that need other types assign this key again before
  // they send the request.
  r["enabled_types"] = {"ssn", "email", "name"};
  return r;
}

Json ocr(const std::string& id, const QString& path, int page) {
  // Neither a resolution nor a language is sent, so the helper's defaults apply. key_of expects
  // them to be 300 and "eng".
  return {{"id", id}, {"cmd", "ocr"}, {"path", path.toStdString()}, {"page", page}};
}

// Has to equal the key the helper builds itself. Page 0 of "/tmp/a.pdf" gives
// "/tmp/a.pdf:0:300:eng". As the path comes first and may hold colons itself, a key cannot be
// split at its first colon.
std::string key_of(const QString& path, int page) { return path.toStdString() + ":" + std::to_string(page) + ":300:eng"; }

// Json is the ordered variant of the library's type, so the names come back in the order in which
// they stood in the reply. That lets the tests check the order of the fields as well as their
// presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

std::vector<std::string> strings(const Json& array) {
  std::vector<std::string> out;
  for (const Json& s : array) out.push_back(s.get<std::string>());
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string dump_words(const Json& words) {
  std::string out;
  // Element 4 of a recognised word is its text. The words are joined with blanks in reply order,
  // so a value without blanks, such as an SSN, can be searched for when it was read as one word.
  for (const Json& word : words) out += word[4].get<std::string>() + " ";
  return out;
}

class HelperTest : public ::testing::Test {
 protected:
  // Belongs to the fixture, while the helper is a local of the test body. The helper is thus
  // destroyed first, and its processes are killed before the folder with their files is removed.
  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }

  // An environment whose PATH finds first a "tesseract" that runs the shell lines `before`,
  // then the real program; empty when it could not be written.
  std::optional<QProcessEnvironment> wrapped_ocr_program(const QString& before) const {
    const QString bin = path("bin");
    QFile wrapper(bin + "/tesseract");
    // The folder is made first, as opening the wrapper for writing would fail without it. Either
    // failure gives an empty result, which the callers assert on.
    if (!QDir().mkpath(bin) || !wrapper.open(QIODevice::WriteOnly)) return std::nullopt;
    // The real program is named by its full path: looked up through PATH, the wrapper would find
    // itself again. With exec the shell turns into the OCR program instead of waiting for it, so
    // no extra shell stays around, and "$@" passes the arguments on unchanged.
    wrapper.write(("#!/bin/sh\n" + before + "\nexec /usr/bin/tesseract \"$@\"\n").toUtf8());
    // Closed before it is ever run, because Linux refuses to execute a file that is still open for
    // writing.
    wrapper.close();
    wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Put in front of the inherited PATH, so the wrapper wins over the installed program while
    // other programs are still found.
    environment.insert(QStringLiteral("PATH"), bin + ":" + environment.value(QStringLiteral("PATH")));
    return environment;
  }
};

// --- framing -----------------------------------------------------------------------------------

class Framing : public HelperTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Framing, BadLinesAndUnknownCommandsAreAnsweredAsTheProtocolSays) {
  HelperProcess helper;
  const QByteArray ending = GetParam();
  // Eight lines go out and four replies are expected. The two blank lines and the two that are not
  // JSON objects get no reply; if one did, the comparisons below would be out of step from there
  // on.
  for (const char* line : {"", "   ", "{", R"({"id":"x","cmd":"frob"})", R"({"cmd":"cancel"})", R"({"cmd":"get_status"})",
                           R"({"id":"y"})", "[1, 2]"}) {
    helper.send_raw(line, ending);
  }
  for (const char* expected :
       {R"({"id":"x","status":"error","message":"Unknown command: frob"})", R"({"id":"unknown","status":"ok"})",
        R"({"id":"unknown","status":"ok","queue_size":0})",
        R"({"id":"y","status":"error","message":"Unknown command: None"})"}) {
    // Compares the raw bytes, so the order of the fields and the missing blanks between them count
    // too. A request without an id is answered as "unknown", and a missing command is named None.
    EXPECT_EQ(helper.line(), QByteArray(expected));
  }
  helper.close_input();
  ASSERT_TRUE(helper.wait_exit(10'000));
  EXPECT_EQ(helper.exit_code(), 0);
  // The helper has ended, so a limit of 0 is enough: whatever it wrote is read now, and there must
  // be no fifth reply.
  EXPECT_EQ(helper.line(0), std::nullopt);
  const QByteArray errors = helper.error_output();
  // The line feed right after the brace matters in the "\r\n" run: a carriage return left on the
  // echoed line would stand between them, and the text would not be found.
  EXPECT_TRUE(errors.contains("Invalid JSON: {\n")) << errors.toStdString();
  EXPECT_TRUE(errors.contains("Invalid JSON: [1, 2]\n")) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(LineEndings, Framing, ::testing::Values("\n", "\r\n"));

TEST_F(HelperTest, AnInvalidLineIsEchoedOnlyInPart) {
  HelperProcess helper;
  const std::string secret(200, 'S');
  // The array and the object are left open, so the line is not valid JSON and gets echoed as an
  // error.
  helper.send_raw(QByteArray::fromStdString("{\"texts\": [\"" + secret));
  helper.send(Json{{"id", "after"}, {"cmd", "get_status"}});
  // The helper answers this request after it has dealt with the line before it, so the error text
  // has been produced by the time it is read.
  ASSERT_TRUE(helper.reply());
  const QByteArray errors = helper.error_output();
  // The echo is cut at 80 characters. The opening `{"texts": ["` takes 12 of them, which leaves 68
  // of the 200 letters, followed by an ellipsis.
  const std::string shown = "{\"texts\": [\"" + std::string(80 - 12, 'S') + "\u2026\n";
  EXPECT_TRUE(errors.contains(QByteArray::fromStdString("Invalid JSON: " + shown))) << errors.toStdString();
  // A run of 100 letters is longer than the 68 that may be shown, so finding one would mean that
  // more of the line had leaked into the log.
  EXPECT_FALSE(errors.contains(QByteArray(100, 'S')));
}

// --- hostile requests --------------------------------------------------------------------------

std::string nested(int levels, const std::string& inner) {
  // nested(2, "1") gives "[[1]]". With an empty `inner` the innermost pair is an empty array, so
  // the result is still valid JSON and can be refused for its depth alone.
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST_F(HelperTest, HostileLinesAreRefusedAndTheHelperReadsOn) {
  std::string many_keys = R"({"id":"many","cmd":"get_status")";
  // An entry such as `,"k299999":0` is 12 bytes, so the line stays below 4 MB. That is well under
  // the limit of 16777216 bytes, so it is the number of keys and not the length that gets this
  // line refused.
  for (int i = 0; i < 300'000; ++i) many_keys += ",\"k" + std::to_string(i) + "\":0";
  many_keys += "}";
  // 64 MiB is four times the limit on a line. The JSON itself is well formed, so the length is the
  // one reason to refuse it.
  const std::string long_line =
      R"({"id": "long", "cmd": "detect_text", "manual_texts": [")" + std::string(64 * 1024 * 1024, 'x') + "\"]}";
  struct Case {
    const char* name;
    std::string line;
    std::string error_part;  // in the helper's standard error
    bool answered;           // with an error whose id is "unknown"
  };
  const std::vector<Case> cases = {
      {"deep id", R"({"id": )" + nested(10'000, "1") + R"(, "cmd": "get_status"})", "Invalid JSON: {\"id\": [[[[", false},
      {"deep cmd", R"({"id": "c", "cmd": )" + nested(100'000, "") + "}", "Invalid JSON: {\"id\": \"c\", \"cmd\": [[[", false},
      {"300,000 keys", many_keys, "Invalid JSON: {\"id\":\"many\"", false},
      {"64 MB line", long_line,
       "Request line of " + std::to_string(long_line.size()) + " bytes is longer than the limit of 16777216 bytes",
       true},
  };
  HelperProcess helper;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    helper.send_raw(QByteArray::fromStdString(cases[i].line));
    const std::string after = "after " + std::to_string(i);
    // A plain request after each bad line shows that the helper found the start of the next line
    // again. Replies that come before the answer to it are collected in `others`.
    helper.send(Json{{"id", after}, {"cmd", "get_status"}});
    std::vector<Json> others;
    const std::optional<Json> status = helper.reply_for(after, 60'000, &others);
    ASSERT_TRUE(status) << "the helper stopped answering";
    // Only the line that is too long gets a reply of its own. The others are reported on standard
    // error alone, so the status has to be the first thing that comes back.
    if (cases[i].answered) {
      ASSERT_EQ(others.size(), 1u);
      EXPECT_EQ(others[0]["id"], "unknown");
      EXPECT_EQ(others[0]["status"], "error");
      EXPECT_NE(others[0]["message"].get<std::string>().find("longer than the limit"), std::string::npos);
    } else {
      EXPECT_TRUE(others.empty()) << others[0].dump();
    }
    const QByteArray errors = helper.error_output();
    EXPECT_TRUE(errors.contains(cases[i].error_part.c_str())) << errors.left(2000).toStdString();
  }
  // The long line was dropped as it came, never held whole.
  EXPECT_LT(helper.memory_kb("VmHWM"), 200 * 1024);
  helper.close_input();
  ASSERT_TRUE(helper.wait_exit(10'000));
  EXPECT_EQ(helper.exit_code(), 0);
}

TEST_F(HelperTest, OnlyAStringOrANumberIsEchoedAsTheId) {
  const QString pdf = text_fixture(path("text.pdf"));
  HelperProcess helper;
  // The rest of a request whose id is still to be put in front. Dumping the path as JSON adds the
  // quotes and escapes whatever characters in it need it.
  const std::string page = R"(, "cmd": "detect_text", "path": )" + Json(pdf.toStdString()).dump() + R"(, "page": 0})";
  // A number comes back as it was sent. An object or an array is replaced by "unknown" while the
  // command is still carried out, whereas detect_text refuses a request whose id is a boolean.
  const std::vector<std::pair<std::string, Json>> cases = {
      {R"({"id": 7, "cmd": "get_status"})", Json::parse(R"({"id":7,"status":"ok","queue_size":0})")},
      {R"({"id": {"a": [1]}, "cmd": "get_status"})", Json::parse(R"({"id":"unknown","status":"ok","queue_size":0})")},
      {R"({"id": [1], "cmd": "frob"})", Json::parse(R"({"id":"unknown","status":"error","message":"Unknown command: frob"})")},
      {R"({"id": true)" + page,
       Json::parse(R"({"id":"unknown","status":"error","message":"Invalid field 'id': expected string or number"})")},
  };
  for (const auto& [line, expected] : cases) {
    helper.send_raw(QByteArray::fromStdString(line));
    // The ordered type compares its fields in sequence, so this also fails when the fields come in
    // another order.
    EXPECT_EQ(helper.reply(), std::optional<Json>(expected)) << line;
  }
}

// --- text pages ------------------------------------------------------------------------------

TEST_F(HelperTest, TextPageDetectionAnswersWithParallelArraysInProtocolOrder) {
  const QString pdf = text_fixture(path("text.pdf"));
  HelperProcess helper;
  helper.send(detect_text("a", pdf, 0));
  // Taken as a raw line and parsed below without the lenient mode of reply, so a malformed answer
  // throws instead of looking like a timeout.
  const std::optional<QByteArray> raw = helper.line();
  ASSERT_TRUE(raw);
  const Json r = Json::parse(raw->toStdString());
  EXPECT_EQ(keys(r), (std::vector<std::string>{"id", "status", "page_num", "is_image_only", "engine_rects",
                                               "engine_rect_types", "engine_rect_texts", "manual_rects",
                                               "manual_rect_texts", "detection_texts", "detection_matches",
                                               "debug_labels"}));
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["page_num"], 0);
  EXPECT_EQ(r["is_image_only"], false);
  // The three arrays belong together by index: entry i of the types and of the texts describes box
  // i. Different lengths would attach a label to the wrong box.
  EXPECT_EQ(r["engine_rects"].size(), r["engine_rect_types"].size());
  EXPECT_EQ(r["engine_rects"].size(), r["engine_rect_texts"].size());
  for (const Json& rect : r["engine_rects"]) {
    EXPECT_EQ(rect.size(), 4u);
  }
  const std::vector<std::string> texts = strings(r["detection_texts"]);
  EXPECT_TRUE(contains(texts, SSN));
  EXPECT_TRUE(contains(texts, EMAIL));
  EXPECT_TRUE(contains(strings(r["engine_rect_types"]), "name"));
  // One (type key, label, text) per distinct text; the key is the one its boxes carry.
  const std::set<std::string> distinct(texts.begin(), texts.end());
  EXPECT_EQ(r["detection_matches"].size(), distinct.size());
  for (const Json& match : r["detection_matches"]) {
    ASSERT_EQ(match.size(), 3u);
    if (match[2] == SSN) {
      EXPECT_EQ(match[0], "ssn");
    }
    if (match[2] == EMAIL) {
      EXPECT_EQ(match[0], "email");
    }
  }
  // No manual texts were sent, yet the field must be present and empty, as the list of keys above
  // requires.
  EXPECT_TRUE(r["manual_rects"].empty());
}

// Browser-printed pages (ligature glyphs, small capitals, justified lines, a tightly set
// table): the helper, which the preview and the background scan ask, finds the same texts and
// places the same boxes as the engine's run that Redact All makes, since both read the page
// as a person reads it.
TEST_F(HelperTest, OnBrowserPrintsTheHelperAndARunAgree) {
  // Given to the engine and to the helper alike. With different types the two would find different
  // texts, and the comparison would say nothing.
  const QStringList types{"ssn", "phone", "email", "credit_card", "name", "address"};
  redactor::RedactionConfig config;
  config.enabled_types = types;
  redactor::RedactionEngine engine(config);
  HelperProcess helper;
  const std::pair<const char*, std::vector<std::string>> files[] = {
      {"chromium_ligatures.pdf", {"efrain.duffield@example.org", "Mr. Wilfred Scofield", "Flagstaff, AZ 86001"}},
      // The small capitals carry /ActualText: the name reads as a copy gives it.
      {"chromium_small_caps.pdf", {"Ms. Fiona Blackwell"}},
      {"chromium_justified.pdf", {"(555) 017-6654", "523 41 7782", "4012 8888 8888 1881"}},
      {"chromium_table.pdf", {"4012 8888 8888 1881"}},
  };
  for (const auto& [name, expected] : files) {
    SCOPED_TRACE(name);
    const QString pdf = path(QString::fromLatin1(name));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/producers/") + name, pdf));

    const redactor::AuditResult run = engine.process_pdf(pdf, {.preview = true, .preview_sink = [](const QString&) {}});
    std::set<std::string> run_texts;
    // Boxes are compared in tenths of a point, so tiny differences from writing numbers as text do
    // not count: 72.01 and 72.04 both become 720. A multiset ignores the order but still notices a
    // box that is missing or doubled.
    std::multiset<std::vector<long>> run_boxes;
    for (const redactor::RedactionMatch& m : run.matches) {
      run_texts.insert(m.matched_text.toStdString());
      for (const pdf_backend::Rect& r : m.rects) {
        run_boxes.insert({std::lround(r.x0() * 10), std::lround(r.y0() * 10), std::lround(r.x1() * 10),
                          std::lround(r.y1() * 10)});
      }
    }
    // Two empty results would agree as well, so the run has to have found something first.
    ASSERT_FALSE(run_texts.empty());

    Json request = detect_text(name, pdf, 0);
    // Replaces the three default types of detect_text by the six the engine was given.
    request["enabled_types"] = Json::array();
    for (const QString& t : types) request["enabled_types"].push_back(t.toStdString());
    helper.send(request);
    const std::optional<Json> r = helper.reply();
    ASSERT_TRUE(r);
    const std::vector<std::string> texts = strings((*r)["detection_texts"]);
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), run_texts);
    // The texts written out in the table catch a mistake that the engine and the helper share,
    // which comparing the two with each other cannot show.
    for (const std::string& text : expected) EXPECT_TRUE(contains(texts, text)) << text << " in " << (*r)["detection_texts"].dump();
    std::multiset<std::vector<long>> helper_boxes;
    for (const Json& rect : (*r)["engine_rects"]) {
      helper_boxes.insert({std::lround(rect[0].get<double>() * 10), std::lround(rect[1].get<double>() * 10),
                           std::lround(rect[2].get<double>() * 10), std::lround(rect[3].get<double>() * 10)});
    }
    EXPECT_EQ(helper_boxes, run_boxes);
  }
}

// A page on show ("urgent") is detected ahead of background pages: with the four text
// threads held by pages whose placed images take seconds to recognise and more pages queued
// behind them, it is answered first, and a page sent just before it without the mark still
// waits its turn.
TEST_F(HelperTest, AnUrgentPageIsDetectedAheadOfBusyAndQueuedPages) {
  // An OCR program that takes its time before it reads.
  const std::optional<QProcessEnvironment> environment = wrapped_ocr_program(QStringLiteral("sleep 4"));
  ASSERT_TRUE(environment);

  // Five letters, each with a photo of its own beside its text, so each is recognised apart.
  std::vector<QString> letters;
  for (int i = 0; i < 5; ++i) {
    // The number differs from 1000 to 1004, so no two photos are alike and the result for one
    // cannot serve another.
    const QImage photo = ocrtest::pdftoppm_gray(
        ocrtest::text_pdf(QStringLiteral("Card %1").arg(1000 + i), 20, 60, 24, 300, 120), 150);
    PdfBuilder b;
    const int p = b.add_page();
    // The lines stand at heights from 720 down to 608, clear of the photo, which reaches from 300
    // to 420. The page thus has text of its own and an image to recognise.
    for (int line = 0; line < 8; ++line) b.add_text(p, 72, 720 - 16 * line, QStringLiteral("Line %1 of the letter").arg(line));
    b.add_image(p, QRectF(72, 300, 300, 120), photo.width(), photo.height(), ocrtest::rgb_bytes(photo));
    letters.push_back(b.save(path(QStringLiteral("letter-%1.pdf").arg(i))));
  }
  const QString shown = text_fixture(path("shown.pdf"));

  HelperProcess helper(*environment);
  // Five slow pages meet four threads: four of them are taken at once, and the fifth stays queued
  // together with "waits", which is sent right after it.
  for (int i = 0; i < 5; ++i) helper.send(detect_text("slow" + std::to_string(i), letters[i], 0));
  helper.send(detect_text("waits", shown, 1));
  // Long enough for the threads to pick up their pages, yet short against the four seconds that
  // the wrapper sleeps, so they are still busy when the urgent page arrives.
  QThread::msleep(300);  // the four threads have taken their pages
  Json urgent = detect_text("urgent", shown, 0);
  urgent["urgent"] = true;
  // The helper runs below this test's priority; the order of the replies shows that the
  // page went ahead, the bound that it waited for no recognition.
  const double slowdown = testsupport::machine_slowdown(ocr_helper::HELPER_NICENESS);
  QElapsedTimer timer;
  timer.start();
  helper.send(urgent);
  const std::optional<Json> first = helper.reply(30'000);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["id"], "urgent");
  EXPECT_EQ((*first)["status"], "ok");
  // Three seconds are less than the wrapper's four, so the answer cannot have waited for an OCR
  // run to finish. The factor widens the bound on a busy machine.
  EXPECT_LT(timer.elapsed(), 3000 * slowdown);
  EXPECT_TRUE(contains(strings((*first)["detection_texts"]), SSN));
  // Every other request is answered in the end.
  std::set<std::string> rest;
  // Six replies are left: the five slow pages and "waits". Ids are collected in a set, so a reply
  // sent twice does not stand in for a missing one.
  while (rest.size() < 6) {
    const std::optional<Json> r = helper.reply(60'000);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["status"], "ok") << r->dump();
    rest.insert((*r)["id"].get<std::string>());
  }
  EXPECT_TRUE(rest.count("waits"));
}

TEST_F(HelperTest, DontRedactAndAlsoRedactListsOnATextPage) {
  const QString pdf = text_fixture(path("text.pdf"));
  HelperProcess helper;

  Json blocked = detect_text("blocked", pdf, 0);
  // A blocked text has to vanish from the detected texts and from the boxes, while the other finds
  // on the page stay.
  blocked["blocklist"] = {EMAIL};
  helper.send(blocked);
  std::optional<Json> r = helper.reply();
  ASSERT_TRUE(r);
  EXPECT_FALSE(contains(strings((*r)["detection_texts"]), EMAIL));
  EXPECT_FALSE(contains(strings((*r)["engine_rect_texts"]), EMAIL));
  EXPECT_TRUE(contains(strings((*r)["detection_texts"]), SSN));

  Json manual = detect_text("manual", pdf, 0);
  manual["manual_texts"] = {"Jane Doe", "Jos\u00e9"};
  helper.send(manual);
  // Read as raw bytes, because parsing would turn an escaped accent and a plain UTF-8 one into the
  // same text.
  const std::optional<QByteArray> raw = helper.line();
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->contains("\"Jos\xc3\xa9\"")) << raw->toStdString();  // raw UTF-8, not an escape
  r = Json::parse(raw->toStdString());
  EXPECT_EQ(strings((*r)["manual_rect_texts"]), (std::vector<std::string>{"Jane Doe", "Jos\u00e9"}));
  EXPECT_EQ((*r)["manual_rects"].size(), 2u);

  Json exact = detect_text("exact", pdf, 0);
  // The first text equals the blocked one apart from case and the number of blanks, and is
  // dropped. The second merely contains it and has to stay, so the list applies to whole texts and
  // not to parts of them.
  exact["manual_texts"] = {"jane   DOE", "Jane Doe signed"};
  exact["blocklist"] = {"Jane Doe"};
  helper.send(exact);
  r = helper.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(strings((*r)["manual_rect_texts"]), (std::vector<std::string>{"Jane Doe signed"}));
}

TEST_F(HelperTest, FailedTextRequestsAnswerErrorAndTheNextRequestIsServed) {
  const QString pdf = text_fixture(path("text.pdf"));
  QFile damaged(path("damaged.pdf"));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  // Starts like a PDF, so a look at the first bytes does not give it away, but there is no
  // document structure behind the header.
  damaged.write("%PDF-1.7\nthis is no PDF at all\n");
  damaged.close();
  HelperProcess helper;

  struct Case {
    Json request;
    // An empty part is found in whatever message comes back, so for the damaged file the test asks
    // for an error and leaves its wording open.
    std::string message_part;
  };
  // This request and the ones after it are each a good request with a single field removed or
  // changed, so that field is the one thing that can make the helper refuse it.
  Json no_path = detect_text("no_path", pdf, 0);
  no_path.erase("path");
  Json bad_page = detect_text("bad_page", pdf, 0);
  bad_page["page"] = "x";
  Json bad_types = detect_text("bad_types", pdf, 0);
  bad_types["enabled_types"] = "ssn";
  Json no_id = detect_text("", pdf, 0);
  no_id.erase("id");
  const std::vector<Case> cases = {
      {detect_text("missing", path("missing.pdf"), 0), "missing.pdf"},
      {detect_text("damaged", damaged.fileName(), 0), ""},
      {detect_text("out_of_range", pdf, 99), "Page index 99 out of range for 3-page document"},
      {no_path, "path"},
      {bad_page, "page"},
      {bad_types, "enabled_types"},
      {no_id, "id"},
  };
  for (const Case& c : cases) {
    helper.send(c.request);
    const std::optional<Json> r = helper.reply();
    ASSERT_TRUE(r) << c.request.dump();
    EXPECT_EQ(keys(*r), (std::vector<std::string>{"id", "status", "message"})) << r->dump();
    // For the request whose id was erased, value supplies "unknown", which is the id the helper
    // has to answer with.
    EXPECT_EQ((*r)["id"], c.request.value("id", Json("unknown")));
    EXPECT_EQ((*r)["status"], "error");
    EXPECT_NE((*r)["message"].get<std::string>().find(c.message_part), std::string::npos) << r->dump();
  }
  EXPECT_EQ(cases[2].request["page"], 99);
  // Sent to the same helper after all the refused requests, which shows that they did not disturb
  // it. Page -1 stands for the last page.
  helper.send(detect_text("last", pdf, -1));
  const std::optional<Json> last = helper.reply();
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["status"], "ok");
  // The page number comes back as it was asked for, not as the index 2 it leads to, so the caller
  // can match the reply with its request.
  EXPECT_EQ((*last)["page_num"], -1);
  EXPECT_EQ(strings((*last)["detection_texts"]), std::vector<std::string>{LAST_PAGE_SSN});
}

TEST_F(HelperTest, StatusIsAnsweredWhileTextPagesOfARealBookAreDetected) {
  const QString book = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  HelperProcess helper;
  // Asks for pages 0, 3, 6, 9, 12 and 15 of the book, which gives the text threads enough to do
  // that the status request finds them busy.
  for (int page = 0; page < 6; ++page) helper.send(detect_text("p" + std::to_string(page), book, page * 3));
  helper.send(Json{{"id", "status"}, {"cmd", "get_status"}});
  std::set<std::string> ids;
  for (int i = 0; i < 7; ++i) {
    const std::optional<QByteArray> raw = helper.line(120'000);
    ASSERT_TRUE(raw) << "reply " << i;
    const Json r = Json::parse(raw->toStdString(), nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << raw->toStdString();
    // The status was asked for last and must still be answered first. If the helper detected pages
    // on the thread that reads its input, six page replies would come before it.
    if (i == 0) {
      EXPECT_EQ(r["id"], "status");
    }
    EXPECT_EQ(r["status"], "ok") << raw->left(300).toStdString();
    ids.insert(r["id"].get<std::string>());
  }
  // Counts distinct ids: seven different ones in seven replies mean that each request was answered
  // exactly once.
  EXPECT_EQ(ids.size(), 7u);
}

// --- scanned pages -------------------------------------------------------------------------------

TEST_F(HelperTest, ScannedPageIsRecognisedOnceAndDetectedFromTheCache) {
  const QString scan = scan_fixture(path("scan.pdf"), 1);
  HelperProcess helper;
  helper.send(ocr("o1", scan, 0));
  const std::optional<Json> first = helper.reply(120'000);
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)["status"], "ok") << first->dump();
  EXPECT_EQ((*first)["cache_key"], key_of(scan, 0));
  ASSERT_FALSE((*first)["ocr_words"].empty());
  for (const Json& word : (*first)["ocr_words"]) {
    EXPECT_EQ(word.size(), 8u);
  }

  // With the file gone, the second answer can come from nowhere but the cache. That it has the
  // same words shows that the kept result is the one first given.
  ASSERT_TRUE(QFile::remove(scan));
  helper.send(ocr("o2", scan, 0));
  const std::optional<Json> again = helper.reply(10'000);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["ocr_words"], (*first)["ocr_words"]);

  // Names the cached page by its key alone; no path is sent, and the file no longer exists. The
  // reply lacks the page number and the image flag that a detect_text reply has.
  helper.send(Json{{"id", "d"}, {"cmd", "detect"}, {"cache_key", key_of(scan, 0)}, {"enabled_types", {"ssn"}}});
  const std::optional<Json> detected = helper.reply();
  ASSERT_TRUE(detected);
  EXPECT_EQ(keys(*detected), (std::vector<std::string>{"id", "status", "engine_rects", "engine_rect_types",
                                                       "engine_rect_texts", "detection_texts", "detection_matches",
                                                       "debug_labels"}));
  EXPECT_TRUE(contains(strings((*detected)["engine_rect_types"]), "ssn")) << detected->dump();

  helper.send(Json{{"id", "m"}, {"cmd", "search_manual"}, {"cache_key", key_of(scan, 0)}, {"texts", {"John Smith"}}});
  const std::optional<Json> manual = helper.reply();
  ASSERT_TRUE(manual);
  EXPECT_FALSE((*manual)["manual_rects"].empty()) << manual->dump();
  EXPECT_EQ((*manual)["manual_rects"].size(), (*manual)["manual_rect_texts"].size());

  // The scan has a single page, so nothing can have been stored under page 5, and the reply has to
  // name the key it missed.
  const std::string unknown = key_of(scan, 5);
  helper.send(Json{{"id", "miss"}, {"cmd", "detect"}, {"cache_key", unknown}});
  const std::optional<Json> miss = helper.reply();
  ASSERT_TRUE(miss);
  EXPECT_EQ((*miss)["message"], "Cache miss for " + unknown);
}

TEST_F(HelperTest, APageNoRendererDrawsInTimeIsRefusedAndTheNextScanIsServed) {
  // A CMYK JPEG declaring 100000 x 100000 pixels with no data, which Poppler would draw for
  // minutes inside one operator; then a scan drawn as an inline image.
  PdfBuilder huge;
  // The image is stretched over the whole page but has no data behind it, so what is refused is
  // its declared size.
  huge.add_raw_content(huge.add_page(), "q 612 0 0 792 0 0 cm BI /W 100000 /H 100000 /CS /CMYK /BPC 8 /F /DCT ID EI Q");
  const QString huge_pdf = huge.save(path("huge.pdf"));
  const QImage scan = ocrtest::pdftoppm_gray(
      ocrtest::text_pdf(QStringLiteral("Mr. John Smith SSN ") + QString::fromStdString(SSN), 72, 650, 20), 150);
  QByteArray samples;
  // QImage pads its rows to a multiple of four bytes. Copying just `width` bytes of each row keeps
  // that padding out of the samples, which the inline image below declares as one byte per pixel.
  for (int y = 0; y < scan.height(); ++y) samples.append(reinterpret_cast<const char*>(scan.constScanLine(y)), scan.width());
  PdfBuilder inline_scan;
  // qCompress puts a four-byte length in front of the zlib data, which the /Fl filter does not
  // expect, so those bytes are cut off. The hex form for /AHx keeps binary bytes out of the
  // content, where a stray "EI" could end the image early; the ">" closes it.
  inline_scan.add_raw_content(inline_scan.add_page(),
                              QStringLiteral("q 612 0 0 792 0 0 cm BI /W %1 /H %2 /CS /G /BPC 8 /F [/AHx /Fl] ID\n")
                                      .arg(scan.width())
                                      .arg(scan.height())
                                      .toLatin1() +
                                  qCompress(samples).mid(4).toHex() + ">\nEI Q");
  const QString scan_pdf = inline_scan.save(path("inline.pdf"));

  HelperProcess helper;
  const double slowdown = testsupport::machine_slowdown();
  QElapsedTimer timer;
  timer.start();
  helper.send(ocr("huge", huge_pdf, 0));
  helper.send(detect_text("huge_text", huge_pdf, 0));
  helper.send(ocr("scan", scan_pdf, 0));
  // Text detection and recognition run side by side, so the three replies may come in an order of
  // their own and are stored by id.
  std::map<std::string, Json> replies;
  for (int i = 0; i < 3; ++i) {
    const std::optional<Json> r = helper.reply(60'000);
    ASSERT_TRUE(r) << "reply " << i;
    replies[(*r)["id"].get<std::string>()] = *r;
  }
  EXPECT_LT(timer.elapsed(), 60'000 * slowdown);
  const Json& refused = replies["huge"];
  EXPECT_EQ(refused["status"], "error") << refused.dump();
  // 100000 times 100000 pixels are 10,000,000,000, which is the 10000 megapixels named in the
  // message.
  EXPECT_NE(refused.value("message", "").find("10000 megapixels"), std::string::npos) << refused.dump();
  // The test asks for a reply to this request without fixing whether it succeeds; what counts is
  // that it does not hang on the same page.
  EXPECT_FALSE(replies["huge_text"].empty());
  ASSERT_EQ(replies["scan"]["status"], "ok") << replies["scan"].dump();
  helper.send(Json{{"id", "d"}, {"cmd", "detect"}, {"cache_key", key_of(scan_pdf, 0)}, {"enabled_types", {"ssn"}}});
  const std::optional<Json> detected = helper.reply();
  ASSERT_TRUE(detected);
  EXPECT_TRUE(contains(strings((*detected)["engine_rect_types"]), "ssn")) << detected->dump();
}

TEST_F(HelperTest, InvalidateDropsOnlyTheNamedFileAndWhatIsBeingRecognisedForIt) {
  const QString scan = scan_fixture(path("a.pdf"), 2);
  // Both names begin with the path of the first file. The second one even continues with a colon,
  // as a cache key does after the path, so dropping keys by the prefix "a.pdf:" would take its
  // pages along with those of the first file.
  const QString backup = path("a.pdf.bak"), other = path("a.pdf:x.pdf");
  ASSERT_TRUE(QFile::copy(scan, backup));
  ASSERT_TRUE(QFile::copy(scan, other));
  HelperProcess helper;
  for (const QString& p : {scan, backup, other}) {
    helper.send(ocr("o", p, 0));
    const std::optional<Json> r = helper.reply(120'000);
    ASSERT_TRUE(r && (*r)["status"] == "ok") << (r ? r->dump() : "no reply");
  }
  // Page 1 of the file is being recognised when the file is invalidated.
  helper.send(ocr("late", scan, 1));
  // Sent without waiting for "late", so it reaches the helper while that page is still in work.
  // Its reply is expected first, which means that invalidating does not wait for the recognition.
  helper.send(Json{{"id", "inv"}, {"cmd", "invalidate"}, {"path", scan.toStdString()}});
  const std::optional<Json> invalidated = helper.reply();
  ASSERT_TRUE(invalidated);
  EXPECT_EQ(*invalidated, (Json{{"id", "inv"}, {"status", "ok"}}));
  const std::optional<Json> late = helper.reply(120'000);
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["id"], "late");
  // The page under way is still answered normally. What the table below demands is that its result
  // is not kept: page 1 has to be a cache miss afterwards.
  EXPECT_EQ((*late)["status"], "ok");

  const std::vector<std::pair<std::string, bool>> expectations = {
      {key_of(scan, 0), false}, {key_of(scan, 1), false}, {key_of(backup, 0), true}, {key_of(other, 0), true}};
  for (const auto& [key, cached] : expectations) {
    // Searching by key serves as a probe of the cache, since it gives an error for a page that is
    // not stored and does not start a recognition to fill the gap.
    helper.send(Json{{"id", key}, {"cmd", "search_manual"}, {"cache_key", key}, {"texts", {"Smith"}}});
    const std::optional<Json> r = helper.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["status"], cached ? "ok" : "error") << key;
  }
}

// Past its memory budget the helper keeps only what it used last: three scans recognised in
// turn under a budget the helper always exceeds leave the third one's page cached and the
// others' pages let go (asked for, they are cache misses); under the usual budget all stay.
TEST_F(HelperTest, PastItsMemoryBudgetTheHelperKeepsOnlyWhatItUsedLast) {
  const QString first = scan_fixture(path("first.pdf"), 1);
  const QString second = path("second.pdf"), third = path("third.pdf");
  // The copies have the same content but cache keys of their own, because a key begins with the
  // path. Each file is therefore recognised and stored by itself.
  ASSERT_TRUE(QFile::copy(first, second));
  ASSERT_TRUE(QFile::copy(first, third));
  for (const bool small_budget : {true, false}) {
    SCOPED_TRACE(small_budget ? "a budget of 1 MiB" : "the usual budget");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (small_budget) environment.insert(QStringLiteral("SORVANIX_HELPER_MEMORY_BUDGET_MIB"), QStringLiteral("1"));
    // A new process for each budget starts with an empty cache, so the second round cannot profit
    // from the first.
    HelperProcess helper(environment);
    for (const QString& p : {first, second, third}) {
      helper.send(ocr("o", p, 0));
      const std::optional<Json> r = helper.reply(120'000);
      ASSERT_TRUE(r && (*r)["status"] == "ok") << (r ? r->dump() : "no reply");
    }
    // The recognitions' thread trims after it replies: its answer to a page it has cached
    // comes after the trim of the last recognition.
    helper.send(ocr("sync", third, 0));
    ASSERT_TRUE(helper.reply(120'000));
    // Under the small budget just the file used last may remain; under the usual one all three do.
    // The third file is expected in both rounds, so trimming must not empty the cache completely.
    const std::vector<std::pair<QString, bool>> kept = {{first, !small_budget}, {second, !small_budget}, {third, true}};
    for (const auto& [p, cached] : kept) {
      const std::string key = key_of(p, 0);
      helper.send(Json{{"id", key}, {"cmd", "search_manual"}, {"cache_key", key}, {"texts", {"Smith"}}});
      const std::optional<Json> r = helper.reply();
      ASSERT_TRUE(r);
      EXPECT_EQ((*r)["status"], cached ? "ok" : "error") << r->dump();
      if (!cached) {
        EXPECT_EQ((*r)["message"], "Cache miss for " + key);
      }
    }
  }
}

TEST_F(HelperTest, RefusedOcrSettingsAndAMissingOcrProgramAnswerError) {
  const QString scan = scan_fixture(path("scan.pdf"), 1);
  const QString text = text_fixture(path("text.pdf"));
  {
    HelperProcess helper;
    // One request with a resolution far too high, one with a character that does not belong in a
    // language name, and one with a number sent as a string. Each must fail without harming the
    // next.
    Json high = ocr("dpi", scan, 0);
    high["dpi"] = 100000;
    Json odd = ocr("lang", scan, 0);
    odd["lang"] = "eng;x";
    Json typed = ocr("typed", scan, 0);
    typed["dpi"] = "300";
    for (const Json& request : {high, odd, typed}) {
      helper.send(request);
      const std::optional<Json> r = helper.reply(30'000);
      ASSERT_TRUE(r);
      EXPECT_EQ((*r)["id"], request["id"]);
      EXPECT_EQ((*r)["status"], "error") << r->dump();
    }
    helper.send(detect_text("next", text, 0));
    const std::optional<Json> next = helper.reply();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["status"], "ok");
  }
  QProcessEnvironment no_programs = QProcessEnvironment::systemEnvironment();
  // The folder is not created in this test, so a search through PATH finds no program at all. The
  // text page below is still served, which shows that its detection needs none of them.
  no_programs.insert(QStringLiteral("PATH"), dir_.filePath(QStringLiteral("empty")));
  HelperProcess helper(no_programs);
  helper.send(ocr("no_ocr", scan, 0));
  const std::optional<Json> r = helper.reply(30'000);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["status"], "error");
  EXPECT_NE((*r)["message"].get<std::string>().find("Tesseract"), std::string::npos) << r->dump();
  helper.send(detect_text("next", text, 0));
  const std::optional<Json> next = helper.reply();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["status"], "ok");
}

TEST_F(HelperTest, CancelAnswersTheQueuedRecognitionsAndLeavesTheRunningOne) {
  const QString scan = scan_fixture(path("scan.pdf"), 4);
  HelperProcess helper;
  for (int page = 0; page < 4; ++page) helper.send(ocr("o" + std::to_string(page), scan, page));
  std::vector<Json> early;
  int queued = -1;
  QElapsedTimer timer;
  timer.start();
  // Asks again until three pages are queued, which means that the first one has been taken up.
  // Cancelling earlier could catch all four in the queue, and "o0" would be cancelled as well.
  while (queued != 3 && timer.elapsed() < 10'000) {
    helper.send(Json{{"id", "status"}, {"cmd", "get_status"}});
    const std::optional<Json> status = helper.reply_for("status", 30'000, &early);
    ASSERT_TRUE(status);
    queued = (*status)["queue_size"].get<int>();
  }
  EXPECT_EQ(queued, 3);
  // Replies other than the status land in `early`. One there would mean that a page was finished
  // already, and the expectations about o1 to o3 would no longer hold.
  EXPECT_TRUE(early.empty()) << "the first recognition ended before the status was read";

  helper.send(Json{{"id", "cancel"}, {"cmd", "cancel"}});
  std::vector<Json> replies;
  // The replies for the cancelled pages come before the one for the cancel request itself, so they
  // are all in the list when this returns.
  ASSERT_TRUE(helper.reply_for("cancel", 30'000, &replies));
  std::vector<std::string> cancelled;
  for (const Json& r : replies) {
    if (r["status"] == "cancelled") cancelled.push_back(r["id"].get<std::string>());
  }
  EXPECT_EQ(cancelled, (std::vector<std::string>{"o1", "o2", "o3"}));
  // The running page may have been answered before the cancel reply or may still be at work. Both
  // are fine, so its reply is awaited only when it is not in the list yet.
  bool first_answered = false;
  for (const Json& r : replies) first_answered |= r["id"] == "o0";
  if (!first_answered) {
    const std::optional<Json> first = helper.reply_for("o0", 120'000);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["status"], "ok");
  }
  helper.send(ocr("later", scan, 0));
  // Takes the very next reply instead of searching for the id, so a late answer for one of the
  // cancelled pages would be noticed here.
  const std::optional<Json> later = helper.reply(120'000);
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["id"], "later");
  EXPECT_EQ((*later)["status"], "ok");
}

// --- recognition ahead of time --------------------------------------------------------------

// File `file` of `pages` image-only pages, each the scan of a line with its own SSN, so that
// an answer for another page shows.
QString numbered_scans(const QString& path, int file, int pages) {
  PdfBuilder b;
  for (int page = 0; page < pages; ++page) {
    // The last four digits are a 6, the file number and the page in two digits: file 1, page 3
    // reads "123-45-6103". The file must be a single digit and the page below 100, or the number
    // would grow longer.
    const QImage scan = ocrtest::pdftoppm_gray(
        ocrtest::text_pdf(QStringLiteral("Mr. John Smith SSN 123-45-6%1%2").arg(file).arg(page, 2, 10, QLatin1Char('0')),
                          72, 650, 20),
        150);
    b.add_image(b.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
  }
  return b.save(path);
}

// Has to build the same number as numbered_scans draws, since the tests search the recognised
// words for it.
std::string ssn_of(int file, int page) { return "123-45-6" + std::to_string(file) + (page < 10 ? "0" : "") + std::to_string(page); }

// The standard library may return 0 when it cannot tell the number of processors; that counts as
// one.
int processors() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// What the helper's descendants did while it was watched: the most recognitions (OCR program
// runs) and workers alive at once, and every process seen.
struct Watch {
  explicit Watch(const HelperProcess& helper) : helper_(helper) {}

  // Takes a single look at the process tree. A process that starts and ends between two looks is
  // missed, so the highest counts are lower bounds of what really ran.
  void sample() {
    int ocr_runs = 0, workers = 0, drawing_workers = 0;
    for (const auto& [pid, name] : helpertest::live_descendants(helper_.pid())) {
      seen.insert(pid);
      if (name == "tesseract") ++ocr_runs;
      // The helper's own workers; each may start one of its own that draws the page, where
      // a drawing that outlasts its deadline can be killed.
      if (name == "sorvanix") ++(testsupport::parent_of(pid) == helper_.pid() ? workers : drawing_workers);
    }
    most_ocr_runs = std::max(most_ocr_runs, ocr_runs);
    most_workers = std::max(most_workers, workers);
    most_drawing_workers = std::max(most_drawing_workers, drawing_workers);
    peak_kb = std::max(peak_kb, helper_.memory_kb("VmHWM"));
  }

  // The next reply, sampling meanwhile; the limit counts the helper's progress.
  std::optional<Json> reply(HelperProcess& helper, int timeout_ms = 120'000) {
    sablepage::workers::ProgressDeadline deadline = helper_deadline(timeout_ms);
    while (!deadline.has_expired()) {
      sample();
      // Waits just 20 ms at a time so that sampling goes on. An empty result here only means that
      // no full line has come yet; what has arrived stays in the helper's buffer.
      if (std::optional<Json> r = helper.reply(20)) return r;
    }
    return std::nullopt;
  }
  // Samples until `done` holds or the helper and what it started make no progress for
  // `timeout_ms` (a busy machine only makes them slower); whether `done` holds.
  bool sample_until(const std::function<bool()>& done, int timeout_ms) {
    sablepage::workers::ProgressDeadline deadline = helper_deadline(timeout_ms);
    while (!done() && !deadline.has_expired()) sample();
    // Asked once more, because the condition may have become true with the last sample, just as
    // the deadline passed.
    return done();
  }
  sablepage::workers::ProgressDeadline helper_deadline(int timeout_ms) const {
    return sablepage::workers::ProgressDeadline::for_process(std::chrono::milliseconds(timeout_ms), helper_.pid());
  }

  bool all_gone_within(int ms) const {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      bool alive = false;
      // Goes through each process ever sampled, including those that ended long ago, so one that
      // lost its parent and left the process tree is still looked for.
      for (int pid : seen) alive = alive || testsupport::is_alive(pid);
      if (!alive) return true;
      if (clock.elapsed() > ms) return false;
      QThread::msleep(20);
    }
  }

  // A reference, so the helper has to outlive the watch. The tests declare the helper first, which
  // destroys the two in the right order.
  const HelperProcess& helper_;
  std::set<int> seen;
  int most_ocr_runs = 0;
  int most_workers = 0;
  int most_drawing_workers = 0;
  qint64 peak_kb = 0;
};

TEST_F(HelperTest, QueuedPagesAreRecognisedSideBySideAndAnsweredInArrivalOrder) {
  constexpr int FILES = 3, PAGES = 3;
  std::vector<QString> files;
  for (int f = 0; f < FILES; ++f) files.push_back(numbered_scans(path(QStringLiteral("scan%1.pdf").arg(f)), f, PAGES));
  const QString text = text_fixture(path("text.pdf"));
  HelperProcess helper;
  Watch watch(helper);
  std::vector<std::string> sent;
  for (int f = 0; f < FILES; ++f) {
    for (int p = 0; p < PAGES; ++p) {
      // The id holds the file and the page as one digit each: "o12" is page 2 of file 1. The loop
      // below reads them back from those positions, so FILES and PAGES must not go above 10.
      sent.push_back("o" + std::to_string(f) + std::to_string(p));
      helper.send(ocr(sent.back(), files[f], p));
      // A text page is put in behind the fourth scan. It does not belong to the order of the
      // recognitions, so its reply is accepted wherever it comes.
      if (f == 1 && p == 0) helper.send(detect_text("text", text, 0));
    }
  }
  std::vector<std::string> answered;
  bool text_answered = false;
  while (answered.size() < sent.size()) {
    const std::optional<Json> r = watch.reply(helper);
    ASSERT_TRUE(r) << "answered " << answered.size();
    if ((*r)["id"] == "text") {
      text_answered = true;
      continue;
    }
    const std::string id = (*r)["id"].get<std::string>();
    const int f = id[1] - '0', p = id[2] - '0';
    ASSERT_EQ((*r)["status"], "ok") << r->dump();
    EXPECT_EQ((*r)["cache_key"], key_of(files[f], p));
    const std::string words = dump_words((*r)["ocr_words"]);
    // The pages run side by side, so a mix-up of results is possible. The number drawn on each
    // page shows that the words belong to the id they came with.
    EXPECT_NE(words.find(ssn_of(f, p)), std::string::npos) << id << ": " << words;
    answered.push_back(id);
  }
  // Pages may finish in another order than they were asked for, but the replies have to keep the
  // order of the requests.
  EXPECT_EQ(answered, sent);
  if (!text_answered) {
    const std::optional<Json> r = helper.reply_for("text");
    ASSERT_TRUE(r);
  }
  if (processors() > 1) {
    EXPECT_GT(watch.most_ocr_runs, 1) << "the queued pages were recognised one at a time";
  }
  EXPECT_LE(watch.most_ocr_runs, processors());
  // A worker being replaced may still be ending; the helper draws in a worker of its own too.
  EXPECT_LE(watch.most_workers, processors() + 2);
  EXPECT_LE(watch.most_drawing_workers, processors() + 1);
  // The peak is in KiB, so the bound is 1 GiB.
  EXPECT_LT(watch.peak_kb, 1024 * 1024) << "the helper went beyond its memory budget";

  // Shut down while pages (at another resolution) are being recognised and more are queued:
  // the helper ends soon, and no worker or OCR run of it is left.
  for (int f = 0; f < FILES; ++f) {
    for (int p = 0; p < PAGES; ++p) {
      Json again = ocr("d" + std::to_string(f) + std::to_string(p), files[f], p);
      // The resolution is part of the cache key. At 300 these pages would be answered from the
      // cache, and there would be no recognition to interrupt.
      again["dpi"] = 200;
      helper.send(again);
    }
  }
  QElapsedTimer running;
  running.start();
  while (watch.most_ocr_runs == 0 && running.elapsed() < 20'000) watch.sample();
  // The counter may still hold the peak of the first part, which lets the loop above end at once.
  // Set back to 0, it makes the next loop wait for an OCR run that is alive now.
  watch.most_ocr_runs = 0;
  while (watch.most_ocr_runs == 0 && running.elapsed() < 20'000) watch.sample();
  helper.send(Json{{"id", "bye"}, {"cmd", "shutdown"}});
  ASSERT_TRUE(helper.wait_exit(10'000));
  EXPECT_EQ(helper.exit_code(), 0);
  // Checked by process id, because a worker that has lost the helper as its parent can no longer
  // be found by walking down from it.
  EXPECT_TRUE(watch.all_gone_within(5'000)) << "a worker or an OCR run outlived the helper";
}

TEST_F(HelperTest, PagesQueuedTogetherGiveTheSameWordsAndValuesAsPagesAskedOneAtATime) {
  constexpr int FILES = 3, PAGES = 2;
  std::vector<QString> files;
  for (int f = 0; f < FILES; ++f) files.push_back(numbered_scans(path(QStringLiteral("f%1.pdf").arg(f)), f, PAGES));
  // Per cache key: the recognised words, and the values detected on them.
  using Found = std::map<std::string, std::pair<Json, Json>>;
  const auto detect = [](HelperProcess& helper, const std::string& key) {
    helper.send(Json{{"id", "d"}, {"cmd", "detect"}, {"cache_key", key}, {"enabled_types", {"ssn", "name"}}});
    const std::optional<Json> r = helper.reply_for("d");
    // Without a reply the value is null, which then differs from the list the other helper gives,
    // so the failure shows in the comparison.
    return r ? (*r)["detection_matches"] : Json();
  };
  Found together, one_at_a_time;
  {
    HelperProcess helper;
    for (int f = 0; f < FILES; ++f) {
      // The cache key doubles as the request id, so a reply can be filed under its page without a
      // second table.
      for (int p = 0; p < PAGES; ++p) helper.send(ocr(key_of(files[f], p), files[f], p));
    }
    std::vector<Json> replies;
    for (int i = 0; i < FILES * PAGES; ++i) {
      const std::optional<Json> r = helper.reply(120'000);
      ASSERT_TRUE(r);
      ASSERT_EQ((*r)["status"], "ok") << r->dump();
      replies.push_back(*r);
    }
    // Detection starts after the last recognition has been answered. Earlier, the plain reply
    // calls above could have picked up a detection reply in place of a page.
    for (const Json& r : replies) {
      const std::string key = r["id"].get<std::string>();
      together[key] = {r["ocr_words"], detect(helper, key)};
    }
  }
  {
    // A second process with an empty cache, so its pages are recognised anew and not just read
    // back.
    HelperProcess helper;
    for (int f = 0; f < FILES; ++f) {
      for (int p = 0; p < PAGES; ++p) {
        helper.send(ocr(key_of(files[f], p), files[f], p));
        const std::optional<Json> r = helper.reply(120'000);
        ASSERT_TRUE(r);
        ASSERT_EQ((*r)["status"], "ok") << r->dump();
        one_at_a_time[key_of(files[f], p)] = {(*r)["ocr_words"], detect(helper, key_of(files[f], p))};
      }
    }
  }
  // Compares the complete word entries as well as the values found, so a position that changes
  // when pages run side by side would show too.
  EXPECT_EQ(together, one_at_a_time);
  for (int f = 0; f < FILES; ++f) {
    for (int p = 0; p < PAGES; ++p) {
      // Two equal but empty results would pass the comparison above, so the number drawn on each
      // page has to be among its values.
      EXPECT_NE(together[key_of(files[f], p)].second.dump().find(ssn_of(f, p)), std::string::npos)
          << together[key_of(files[f], p)].second.dump();
    }
  }
}

TEST_F(HelperTest, CancelStopsTheRecognitionsStartedAheadOfTheirTurn) {
  if (processors() < 2) GTEST_SKIP() << "one processor: nothing is recognised ahead";
  constexpr int PAGES = 6;
  const QString scans = numbered_scans(path("scans.pdf"), 0, PAGES);
  HelperProcess helper;
  Watch watch(helper);
  for (int p = 0; p < PAGES; ++p) helper.send(ocr("o" + std::to_string(p), scans, p));
  // Two OCR runs seen at the same moment prove that a page was started before its turn. That is
  // the state the cancel has to meet.
  watch.sample_until([&] { return watch.most_ocr_runs >= 2; }, 20'000);
  ASSERT_GE(watch.most_ocr_runs, 2);
  helper.send(Json{{"id", "cancel"}, {"cmd", "cancel"}});
  std::vector<Json> replies;
  ASSERT_TRUE(helper.reply_for("cancel", 30'000, &replies));
  std::vector<std::string> answered, cancelled;
  for (const Json& r : replies) {
    (r["status"] == "cancelled" ? cancelled : answered).push_back(r["id"].get<std::string>());
  }
  // Whatever was answered before the cancel came first, in order; the rest is cancelled, in
  // order, but for the one being answered.
  std::vector<std::string> expected;
  // One page is taken as being answered and is skipped. With no reply before the cancel, o1 to o5
  // are expected as cancelled; with one, o1 is the page in work and o2 to o5 remain.
  for (int p = static_cast<int>(answered.size()) + 1; p < PAGES; ++p) expected.push_back("o" + std::to_string(p));
  EXPECT_EQ(cancelled, expected);
  // The recognitions of the cancelled jobs stop; only the page being answered may still run.
  QElapsedTimer stopping;
  stopping.start();
  int running = PAGES;
  // Stopping the processes takes a moment after the cancel reply, so the count is repeated for up
  // to five seconds until at most one run is left.
  while (stopping.elapsed() < 5'000) {
    running = 0;
    for (const auto& [pid, name] : helpertest::live_descendants(helper.pid())) running += name == "tesseract";
    if (running <= 1) break;
    QThread::msleep(20);
  }
  EXPECT_LE(running, 1);
  // Asks again for the last page, whose first request was cancelled. It has to be recognised
  // properly now, so stopping a run early must not leave a partial result behind.
  helper.send(ocr("later", scans, PAGES - 1));
  const std::optional<Json> later = helper.reply_for("later", 120'000);
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["status"], "ok");
  EXPECT_NE(dump_words((*later)["ocr_words"]).find(ssn_of(0, PAGES - 1)), std::string::npos);
}

// The text pages of a file are read ahead in worker processes once the first is asked for;
// its scans are recognised by their pages' recognitions alone, not a second time by that
// reading ahead.
TEST_F(HelperTest, AScanIsRecognisedOnceWhenItsFileIsReadAhead) {
  // An OCR program that counts its runs, then runs the real one.
  const QString log = path("runs.log");
  // Each start of the wrapper adds one line to the log, so its line feeds count the OCR runs. The
  // quotes keep the path together should it hold blanks.
  const std::optional<QProcessEnvironment> environment = wrapped_ocr_program("echo run >> '" + log + "'");
  ASSERT_TRUE(environment);

  // Ten pages (enough to be read ahead): text pages with an SSN, pages 3 and 7 scans.
  static const QImage scan = ocrtest::pdftoppm_gray(
      ocrtest::text_pdf(QStringLiteral("Mr. John Smith SSN ") + QString::fromStdString(SSN), 72, 650, 20), 150);
  PdfBuilder b;
  for (int page = 0; page < 10; ++page) {
    const int p = b.add_page();
    if (page == 3 || page == 7) {
      b.add_image(p, QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
    } else {
      b.add_text(p, 72, 720, QStringLiteral("SSN: ") + QString::fromStdString(LAST_PAGE_SSN));
    }
  }
  const QString file = b.save(path("mixed.pdf"));
  HelperProcess helper(*environment);
  for (int page = 0; page < 10; ++page) {
    // Each page is awaited before the next one is asked for, so pages that are read ahead have
    // time to be at work while the test goes on.
    helper.send(detect_text("t" + std::to_string(page), file, page));
    const std::optional<Json> r = helper.reply_for("t" + std::to_string(page));
    ASSERT_TRUE(r && (*r)["status"] == "ok");
    // Pages 3 and 7 have to be reported as images without text. That is how the caller learns that
    // they need an ocr request of their own.
    EXPECT_EQ((*r)["is_image_only"], page == 3 || page == 7) << page;
  }
  for (int page : {3, 7}) {
    helper.send(ocr("o" + std::to_string(page), file, page));
    const std::optional<Json> r = helper.reply_for("o" + std::to_string(page), 120'000);
    ASSERT_TRUE(r && (*r)["status"] == "ok");
    EXPECT_NE(dump_words((*r)["ocr_words"]).find(SSN), std::string::npos);
  }
  // Whatever reads ahead has had time to recognise the scans as well.
  const auto runs = [&] {
    QFile counted(log);
    // The log does not exist until the first run, which counts as 0.
    return counted.open(QIODevice::ReadOnly) ? counted.readAll().count('\n') : 0;
  };
  qsizetype seen = -1;
  // Looks every 300 ms and starts over whenever the count has changed. It ends after ten looks in
  // a row with the same count, about three seconds in which no further OCR run was started.
  for (int quiet = 0; quiet < 10; QThread::msleep(300)) quiet = runs() == seen ? quiet + 1 : (seen = runs(), 0);
  // Two scanned pages, two runs. A third would mean that reading ahead had recognised one of them
  // as well.
  EXPECT_EQ(runs(), 2);
}

// --- ending ------------------------------------------------------------------------------------

TEST_F(HelperTest, ShutdownAnswersAndIgnoresLaterLines) {
  HelperProcess helper;
  helper.send(Json{{"id", "bye"}, {"cmd", "shutdown"}});
  // Written right after the shutdown without waiting for its reply, so it may already be in the
  // pipe when the helper stops. It has to stay unanswered all the same, which the last check of
  // this test looks at.
  helper.send(Json{{"id", "ignored"}, {"cmd", "get_status"}});
  EXPECT_EQ(helper.line(), QByteArray(R"({"id":"bye","status":"ok"})"));
  ASSERT_TRUE(helper.wait_exit(10'000));
  EXPECT_EQ(helper.exit_status(), QProcess::NormalExit);
  EXPECT_EQ(helper.exit_code(), 0);
  EXPECT_EQ(helper.line(0), std::nullopt);
}

// The parameter tells which end goes away: with false the test closes the helper's input, with
// true the helper's output has no reader from the start.
class EndWithQueuedOcr : public HelperTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndWithQueuedOcr, TheHelperEndsPromptlyAndLeavesNoChild) {
  const bool close_output = GetParam();
  const QString scan = scan_fixture(path("scan.pdf"), 3);
  HelperProcess helper(QProcessEnvironment::systemEnvironment(), close_output);
  // Three pages are asked for and not awaited, so the helper has recognitions under way or queued
  // when its input or output goes.
  for (int page = 0; page < 3; ++page) helper.send(ocr("o" + std::to_string(page), scan, page));
  // The helper runs at a lower priority than this test: on a busy machine it gets a smaller
  // share of the processors than this thread does.
  const double slowdown = testsupport::machine_slowdown(ocr_helper::HELPER_NICENESS);
  QElapsedTimer timer;
  timer.start();
  if (close_output) {
    helper.send(Json{{"id", "status"}, {"cmd", "get_status"}});  // its reply finds the output closed
  } else {
    helper.close_input();
  }
  ASSERT_TRUE(helper.wait_exit(10'000));
  // Stricter than the wait above: three seconds, widened for a busy machine, while ten are allowed
  // before the test gives up on the exit.
  EXPECT_LT(timer.elapsed(), 3'000 * slowdown);
  EXPECT_EQ(helper.exit_status(), QProcess::NormalExit);
  EXPECT_EQ(helper.exit_code(), 0);
  if (!close_output) {
    // With the input closed, the queued pages are dropped without a reply. In the other case there
    // is no output for the test to read, so this is not checked.
    EXPECT_EQ(helper.line(0), std::nullopt);
  }
  // A fresh clock for the children, since the helper's exit may have used up part of the time. The
  // group keeps the helper's pid as its number even after the helper itself is gone.
  QElapsedTimer gone;
  gone.start();
  while (helpertest::live_processes_in_group(helper.pid()) > 0 && gone.elapsed() < 3'000 * slowdown) QThread::msleep(20);
  EXPECT_EQ(helpertest::live_processes_in_group(helper.pid()), 0);
}

INSTANTIATE_TEST_SUITE_P(InputOrOutput, EndWithQueuedOcr, ::testing::Values(false, true));

}  // namespace
