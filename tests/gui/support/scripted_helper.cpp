// A stand-in for the detection helper that plays scripted behaviour for the client's tests.
// It answers the protocol's commands with small fixed results and logs every request line to
// the file named by --log. Options:
//   --state=FILE        the first process to find FILE missing creates it and is the first life
//   --first-life=MODE   what the first life does: "silent" (answers nothing), "exit" (exits 0
//                       at its second request, answering neither); later lives answer normally
//   --silent            never answers anything but shutdown
//   --crash-page=N      crashes (SIGSEGV) on any request for page N
//   --reverse=CMD       holds the first reply to CMD until the next request of CMD arrives,
//                       then answers that one first
//   --ignore-shutdown   answers shutdown but goes on reading

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

using Json = nlohmann::ordered_json;

namespace {

std::string option(int argc, char** argv, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
    if (arg == "--" + name) return "1";
  }
  return "";
}

void reply(const Json& r) {
  std::cout << r.dump() << '\n' << std::flush;
}

Json answer(const Json& req) {
  const std::string cmd = req.value("cmd", "");
  Json r = {{"id", req.value("id", Json("unknown"))}, {"status", "ok"}};
  if (cmd == "ocr") {
    r["cache_key"] = req.value("path", "") + ":" + std::to_string(req.value("page", 0)) + ":" +
                     std::to_string(req.value("dpi", 300)) + ":" + req.value("lang", "eng");
    r["ocr_words"] = Json::array({Json::array({10.0, 10.0, 50.0, 20.0, "John", 0, 0, 0})});
  } else if (cmd == "detect") {
    // One detection named after the first enabled type, so tests can tell settings apart.
    const Json types = req.value("enabled_types", Json::array());
    const std::string type = types.empty() ? "" : types[0].get<std::string>();
    r["engine_rects"] = Json::array({Json::array({1.0, 2.0, 3.0, 4.0})});
    r["engine_rect_types"] = Json::array({type});
    r["engine_rect_texts"] = Json::array({"text-" + type});
    r["detection_texts"] = Json::array({"text-" + type});
    r["detection_matches"] = Json::array({Json::array({type, "Label", "text-" + type})});
    r["debug_labels"] = Json::array();
  } else if (cmd == "search_manual") {
    r["manual_rects"] = Json::array();
    r["manual_rect_texts"] = Json::array();
    for (const Json& t : req.value("texts", Json::array())) {
      r["manual_rects"].push_back(Json::array({5.0, 6.0, 7.0, 8.0}));
      r["manual_rect_texts"].push_back(t);
    }
  } else if (cmd == "detect_text") {
    r["page_num"] = req.value("page", 0);
    r["is_image_only"] = false;
    r["engine_rects"] = Json::array();
    r["engine_rect_types"] = Json::array();
    r["engine_rect_texts"] = Json::array();
    r["manual_rects"] = Json::array();
    r["manual_rect_texts"] = Json::array();
    r["detection_texts"] = Json::array({"req " + req.value("id", std::string())});
    r["detection_matches"] = Json::array({Json::array({"", "Label", "req " + req.value("id", std::string())})});
    r["debug_labels"] = Json::array();
  } else if (cmd == "get_status") {
    r["queue_size"] = 0;
  } else if (cmd != "cancel" && cmd != "invalidate" && cmd != "shutdown") {
    r = {{"id", r["id"]}, {"status", "error"}, {"message", "Unknown command: " + cmd}};
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A SIGSEGV, raised here or sent by a test, is a plain crash, also in a sanitizer build.
  std::signal(SIGSEGV, SIG_DFL);
  ::setpgid(0, 0);
  const std::string state = option(argc, argv, "state");
  bool first_life = false;
  if (!state.empty() && ::access(state.c_str(), F_OK) != 0) {
    first_life = true;
    std::ofstream(state) << "started\n";
  }
  const std::string first_mode = first_life ? option(argc, argv, "first-life") : "";
  const bool silent = !option(argc, argv, "silent").empty() || first_mode == "silent";
  const std::string crash_page = option(argc, argv, "crash-page");
  const std::string reverse = option(argc, argv, "reverse");
  const bool ignore_shutdown = !option(argc, argv, "ignore-shutdown").empty();
  std::ofstream log(option(argc, argv, "log"), std::ios::app);

  std::optional<Json> held;
  int requests = 0;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    log << line << '\n' << std::flush;
    const Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) continue;
    ++requests;
    const std::string cmd = req.value("cmd", "");
    if (cmd == "shutdown") {
      reply(answer(req));
      if (!ignore_shutdown) return 0;
      continue;
    }
    if (first_mode == "exit" && requests == 2) return 0;
    if (silent) continue;
    if (!crash_page.empty() && req.contains("page") && req["page"].is_number_integer() &&
        req["page"].get<int>() == std::stoi(crash_page)) {
      std::raise(SIGSEGV);
    }
    if (cmd == reverse) {
      if (!held) {
        held = answer(req);
        continue;
      }
      reply(answer(req));
      reply(*held);
      held.reset();
      continue;
    }
    reply(answer(req));
  }
  return 0;
}
