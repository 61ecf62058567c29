/*
 * Runs the detection helper as a child process and talks to it in JSON, one object per line each
 * way over its standard input and output. A submit function builds a request body, and submit()
 * gives it an id and keeps it in pending_ until dispatch_response matches a reply to that id and
 * emits the signal for its command. When the helper exits unasked, on_finished starts another and
 * feeds the lost "ocr" and "detect_text" requests back one at a time through replay_. queued_keys_
 * lists the pages waiting for OCR and has to be kept in step with pending_ and replay_. Signals
 * are emitted directly, so state is settled or copied before receivers get to run.
 */
#include "gui/detection/ocr_subprocess.h"

#include "gui/detection/last_list_result.h"
#include "hooks/bundle_dir.h"
#include "textutil/json.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <csignal>
#include <sys/types.h>

namespace gui {

using ocr_helper::fields::Json;

namespace {

// Guards program_setting, which all OCRSubprocess objects of the process share.
std::mutex program_mutex;
std::optional<HelperProgram> program_setting;

void write_stderr(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

// A request's body as its pending entry keeps it.
std::shared_ptr<const Json> kept(Json body) { return std::make_shared<const Json>(std::move(body)); }

// The line of a request object with "id" first, then the members of `body` (which has no
// "id") in order: the text of that object dumped, made without copying the body.
std::string line_with_id_first(const QString& id, const Json& body) {
  // With id "req_7" and body {"cmd":"ocr"}, the first dump is {"id":"req_7"}. Its closing brace
  // becomes a comma and the body follows without its opening brace, giving
  // {"id":"req_7","cmd":"ocr"}. An empty body dumps as two characters, and the line then stays as
  // it is.
  std::string line = ocr_helper::fields::dump_line(Json{{"id", ocr_helper::fields::to_utf8(id)}});
  const std::string members = ocr_helper::fields::dump_line(body);
  if (members.size() > 2) {
    line.back() = ',';
    line.append(members, 1);
  }
  return line;
}

// Each page shown sends the same list of values to redact.
Json string_array(const QStringList& list) {
  // One store per thread, since LastListResult is for one thread. Lists under 64 entries are
  // converted on each call.
  thread_local LastListResult<Json> last;
  return last(list, [](const QStringList& texts) {
    Json out = Json::array();
    for (const QString& s : texts) out.push_back(ocr_helper::fields::to_utf8(s));
    return out;
  });
}

// The detection settings, after the request's own fields.
void put_settings(Json& request, const settings::DetectionSettings& settings) {
  Json values = settings::detection_fields(settings);
  for (auto& [key, value] : values.items()) request[key] = std::move(value);
}

// Stops the helper and everything it started: the helper leads its own process group.
void kill_helper_group(QProcess& process) {
  // A negative pid signals the whole process group. The check for 0 matters: kill(0) would hit
  // this program's own group. The kill() on the process itself still reaches the helper if no
  // group with its pid exists.
  const qint64 pid = process.processId();
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
  process.kill();
}

}  // namespace

// Page 3 of a.pdf at 300 dpi in "eng" gives "a.pdf:3:300:eng". A path may itself contain colons,
// so the text is for comparing whole, not for splitting from the left.
QString OCRCacheKey::to_helper_str() const {
  return path + QLatin1Char(':') + QString::number(page_num) + QLatin1Char(':') + QString::number(dpi) +
         QLatin1Char(':') + ocr_language;
}

size_t qHash(const OCRCacheKey& key, size_t seed) noexcept {
  return qHashMulti(seed, key.path, key.page_num, key.dpi, key.ocr_language);
}

// Takes effect at the next start(); a helper already running is left alone. Without a program
// start() does nothing, and requests then fail as not running.
void OCRSubprocess::set_helper_program(std::optional<HelperProgram> program) {
  std::lock_guard lock(program_mutex);
  program_setting = std::move(program);
}

std::optional<HelperProgram> OCRSubprocess::helper_program() {
  std::lock_guard lock(program_mutex);
  return program_setting;
}

// Starts no process: that happens in start(), or with the first request sent.
OCRSubprocess::OCRSubprocess(QObject* parent) : QObject(parent) {}

// The signals are disconnected before the kill, otherwise the exit would reach on_finished, which
// takes an unasked exit for a crash and starts a new helper.
OCRSubprocess::~OCRSubprocess() {
  if (process_) {
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
      kill_helper_group(*process_);
      process_->waitForFinished(1'000);
    }
  }
}

// --- the helper process ----------------------------------------------------------------------

void OCRSubprocess::start() {
  if (process_ && process_->state() != QProcess::NotRunning) return;
  // An object can be left here after a failed start, because QProcess emits finished() only for a
  // program that did run.
  if (process_) {
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
  }
  const std::optional<HelperProgram> program = helper_program();
  if (!program) return;
  auto* process = new QProcess(this);
  process_ = process;
  process->setProcessChannelMode(QProcess::SeparateChannels);
  connect(process, &QProcess::readyReadStandardOutput, this, &OCRSubprocess::on_stdout);
  connect(process, &QProcess::readyReadStandardError, this, &OCRSubprocess::on_stderr);
  // The lambda compares its own process with process_, so that a late exit of a replaced helper
  // cannot tear down the one that followed it.
  connect(process, &QProcess::finished, this,
          [this, process](int exit_code, QProcess::ExitStatus status) {
            if (process == process_) on_finished(exit_code, status);
          });
  process->setWorkingDirectory(hooks::get_bundle_dir());
  process->start(program->program, program->arguments);
  // Until the program is executed or fails to be: on a busy machine that can take longer
  // than Qt's default of 30 s, and a helper given up then would fail every request.
  process->waitForStarted(-1);
}

// Tries a start on each call while no helper runs, so a request made after a failed start gets
// another attempt.
bool OCRSubprocess::ensure_running() {
  if (!process_ || process_->state() == QProcess::NotRunning) start();
  return process_ && process_->state() == QProcess::Running;
}

qint64 OCRSubprocess::helper_pid() const {
  return process_ && process_->state() == QProcess::Running ? process_->processId() : 0;
}

// The flag is set first so that on_finished treats the exit as asked for. The early return keeps
// send() from starting a helper merely to stop it. The local pointer is needed because
// on_finished, run from inside waitForFinished, sets process_ to null.
void OCRSubprocess::shutdown() {
  shutting_down_ = true;
  if (!process_ || process_->state() == QProcess::NotRunning) return;
  QPointer<QProcess> process = process_;
  send(Json{{"cmd", "shutdown"}});
  if (process && !process->waitForFinished(SHUTDOWN_WAIT_MS) && process && process->state() != QProcess::NotRunning) {
    kill_helper_group(*process);
    process->waitForFinished(1'000);
  }
}

// The prefix goes before each chunk read, not each line, so a chunk of several lines carries it
// once.
void OCRSubprocess::on_stderr() {
  if (!process_) return;
  const QByteArray bytes = process_->readAllStandardError();
  if (!bytes.isEmpty()) write_stderr(QStringLiteral("[ocr_helper] ") + QString::fromUtf8(bytes));
}

void OCRSubprocess::on_finished(int exit_code, QProcess::ExitStatus) {
  QProcess* finished = process_;
  process_ = nullptr;
  if (finished) {
    finished->disconnect(this);
    finished->deleteLater();
  }
  if (shutting_down_) return;

  // An exit nobody asked for is a crash: start a new helper and send again what was lost,
  // one request at a time. A request outstanding at MAX_CRASHES_PER_REQUEST crashes fails.
  write_stderr(QStringLiteral("[ocr_helper] Process crashed (exit code %1), restarting...\n").arg(exit_code));
  // Half a line from the dead helper would otherwise be joined to the first line of the new one
  // and spoil that reply.
  buffer_.clear();
  // Tells an on_stdout loop further up the stack that its remaining lines are from an earlier
  // helper.
  ++restarts_;
  const QList<std::pair<QString, Pending>> outstanding = pending_in_order();
  pending_.clear();
  queued_keys_.clear();
  replay_id_.clear();
  QList<Pending> replay, failed;
  for (const auto& item : outstanding) {
    Pending entry = item.second;
    // "detect" and "search_manual" name a page recognised by the helper that is gone, so they are
    // not sent again as they stand. Receivers of helper_restarted learn of the loss.
    if (entry.cmd != QLatin1String("ocr") && entry.cmd != QLatin1String("detect_text")) continue;
    // Counts for requests that were in pending_ at the exit. Those still waiting in replay_ had
    // not been sent to this helper and are not charged.
    ++entry.crashes;
    (entry.crashes >= MAX_CRASHES_PER_REQUEST ? failed : replay).append(entry);
  }
  // The request being replayed came from the head of replay_, so putting the lost ones in front
  // keeps it ahead of those still waiting.
  replay_ = replay + replay_;
  start();
  // A copy, because a receiver of status_changed may call cancel(), which changes replay_.
  const QList<Pending> listed = replay_;
  for (const Pending& entry : listed) {
    if (!entry.key) continue;
    queued_keys_.append(*entry.key);
    emit status_changed();
  }
  // Reported after start(), so that a receiver that asks again at once finds the new helper.
  for (const Pending& entry : failed) {
    report_failure(entry, QStringLiteral("The detection helper stopped %1 times while working on this request")
                              .arg(entry.crashes));
  }
  emit helper_restarted();
  send_next_replay();
}

// Keeps at most one replayed request outstanding. If the write fails, submit() has already removed
// the id from pending_ and will report the failure, so the loop moves on to the next. The keys
// were queued by on_finished, hence the false.
void OCRSubprocess::send_next_replay() {
  while (replay_id_.isEmpty() && !replay_.isEmpty()) {
    const Pending entry = replay_.takeFirst();
    const QString id = submit(entry, false);
    if (pending_.contains(id)) replay_id_ = id;
  }
}

// --- requests --------------------------------------------------------------------------------

QString OCRSubprocess::next_id() { return QStringLiteral("req_") + QString::number(++counter_); }

// For commands without a pending entry, such as "cancel" and "shutdown". A reply to one of them
// matches no id and is ignored.
bool OCRSubprocess::send(Json request) {
  if (!ensure_running()) return false;
  if (!request.contains("id")) request["id"] = ocr_helper::fields::to_utf8(next_id());
  return send_line(ocr_helper::fields::dump_line(request));
}

// True means that QProcess has taken all the bytes into its buffer, not that the helper has read
// them.
bool OCRSubprocess::send_line(const std::string& line) {
  if (!ensure_running()) return false;
  const QByteArray bytes = QByteArray::fromStdString(line) + '\n';
  return process_->write(bytes) == bytes.size();
}

QString OCRSubprocess::submit(Pending entry, bool queue_key) {
  const QString id = next_id();
  // The number in the id just made: "req_10" has order 10. Sorting the ids as text would put it
  // before "req_9".
  entry.order = counter_;
  // Stays the same through replays. A request sent as "req_7" and again as "req_12" is still
  // answered with "_req_id" "req_7", the id its caller was given.
  if (entry.first_id.isEmpty()) entry.first_id = id;
  pending_.insert(id, entry);
  if (entry.key && queue_key) {
    queued_keys_.append(*entry.key);
    emit status_changed();
  }
  if (!send_line(line_with_id_first(id, *entry.body))) {
    // Nothing will answer: forget the request now, tell the caller on the next turn.
    pending_.remove(id);
    if (entry.key) drop_queued_key(*entry.key);
    // Waiting a turn lets the caller receive the returned id before a failure signal arrives. The
    // entry is captured by value, as the pending one is gone, and with this object as context the
    // call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this, entry] {
      if (entry.key) emit status_changed();
      report_failure(entry, QStringLiteral("The detection helper is not running"));
    });
  }
  return id;
}

QString OCRSubprocess::submit_ocr(const OCRCacheKey& key) {
  Json body = {{"cmd", "ocr"}, {"path", ocr_helper::fields::to_utf8(key.path)}, {"page", key.page_num}, {"dpi", key.dpi},
               {"lang", ocr_helper::fields::to_utf8(key.ocr_language)}};
  return submit(Pending{
      .cmd = QStringLiteral("ocr"), .context = key.to_helper_str(), .key = key, .body = kept(std::move(body))});
}

// Drops all other OCR requests, so this page has none ahead of it. The dropped ones get no error
// signal, just status_changed.
QString OCRSubprocess::submit_priority(const OCRCacheKey& key) {
  cancel();
  return submit_ocr(key);
}

// Returns one id per key, in the same order, even for a request that could not be sent.
QStringList OCRSubprocess::submit_batch(const QList<OCRCacheKey>& keys) {
  QStringList ids;
  for (const OCRCacheKey& key : keys) ids.append(submit_ocr(key));
  return ids;
}

// The entry has no key, so detection never shows in queued_keys_ or get_status().
QString OCRSubprocess::submit_detect(const QString& cache_key, const settings::DetectionSettings& settings,
                                     const QStringList& blocklist) {
  Json body = {{"cmd", "detect"}, {"cache_key", ocr_helper::fields::to_utf8(cache_key)}};
  put_settings(body, settings);
  body["blocklist"] = string_array(blocklist);
  return submit(Pending{.cmd = QStringLiteral("detect"), .context = cache_key, .body = kept(std::move(body))});
}

QString OCRSubprocess::submit_search_manual(const QString& cache_key, const QStringList& texts,
                                            const QStringList& blocklist) {
  Json body = {{"cmd", "search_manual"}, {"cache_key", ocr_helper::fields::to_utf8(cache_key)}};
  body["texts"] = string_array(texts);
  body["blocklist"] = string_array(blocklist);
  return submit(
      Pending{.cmd = QStringLiteral("search_manual"), .context = cache_key, .body = kept(std::move(body))});
}

QString OCRSubprocess::submit_detect_text(const QString& path, int page_num, const settings::DetectionSettings& settings,
                                          const QStringList& manual_texts, const QStringList& blocklist,
                                          bool urgent) {
  Json body = {{"cmd", "detect_text"}, {"path", ocr_helper::fields::to_utf8(path)}, {"page", page_num}};
  // Part of the kept body, so a replay after a crash is urgent too.
  if (urgent) body["urgent"] = true;
  put_settings(body, settings);
  body["blocklist"] = string_array(blocklist);
  body["manual_texts"] = string_array(manual_texts);
  return submit(Pending{.cmd = QStringLiteral("detect_text"),
                        .context = path + QLatin1Char(':') + QString::number(page_num),
                        .body = kept(std::move(body))});
}

void OCRSubprocess::cancel() {
  // With its entry gone, a reply that the helper still sends for an "ocr" request is ignored by
  // dispatch_response.
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->cmd == QLatin1String("ocr") ? pending_.erase(it) : std::next(it);
  }
  replay_.removeIf([](const Pending& entry) { return entry.cmd == QLatin1String("ocr"); });
  // If the replay under way was an OCR request, its reply will no longer be matched. Left set,
  // replay_id_ would hold back the rest of replay_ for good.
  if (!replay_id_.isEmpty() && !pending_.contains(replay_id_)) replay_id_.clear();
  queued_keys_.clear();
  emit status_changed();
  send(Json{{"cmd", "cancel"}});
  // "detect_text" requests survive a cancel and carry on from here.
  send_next_replay();
}

// The cancel goes out first, so the helper reads it before the "invalidate". An absent path is
// sent as JSON null and stands for every file.
void OCRSubprocess::invalidate(const std::optional<QString>& path) {
  cancel();
  send(Json{{"cmd", "invalidate"}, {"path", path ? Json(ocr_helper::fields::to_utf8(*path)) : Json(nullptr)}});
}

bool OCRSubprocess::is_processing(const OCRCacheKey& key) const { return queued_keys_.contains(key); }

// The first of the pair is the longest-queued page, the second the others in queue order; both are
// empty when nothing is queued.
std::pair<std::optional<OCRCacheKey>, QList<OCRCacheKey>> OCRSubprocess::get_status() const {
  if (queued_keys_.isEmpty()) return {std::nullopt, {}};
  return {queued_keys_.first(), queued_keys_.mid(1)};
}

// Returns copies, so the caller may clear pending_ while walking them. The sort is needed because
// the hash keeps no order. An empty command selects all entries.
QList<std::pair<QString, OCRSubprocess::Pending>> OCRSubprocess::pending_in_order(const QString& cmd) const {
  QList<std::pair<QString, Pending>> out;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (cmd.isEmpty() || it->cmd == cmd) out.append({it.key(), it.value()});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
  return out;
}

// Removes one occurrence only: a page submitted twice is queued twice, and each answer takes one
// away.
void OCRSubprocess::drop_queued_key(const OCRCacheKey& key) {
  const qsizetype at = queued_keys_.indexOf(key);
  if (at >= 0) queued_keys_.remove(at);
}

void OCRSubprocess::report_failure(const Pending& entry, const QString& message) {
  if (entry.cmd == QLatin1String("ocr")) {
    emit ocr_error(entry.key ? entry.key->to_helper_str() : entry.context, message);
  } else if (entry.cmd == QLatin1String("detect")) {
    emit ocr_error(entry.context, message);
  } else if (entry.cmd == QLatin1String("search_manual")) {
    emit manual_error(entry.context, message);
  } else if (entry.cmd == QLatin1String("detect_text")) {
    // Shaped like an error reply from the helper, so that receivers of text_detect_error handle
    // both alike.
    Json reply = {{"id", ocr_helper::fields::to_utf8(entry.first_id)}, {"status", "error"}, {"message", ocr_helper::fields::to_utf8(message)}};
    reply["_context"] = ocr_helper::fields::to_utf8(entry.context);
    reply["_req_id"] = ocr_helper::fields::to_utf8(entry.first_id);
    write_stderr(QStringLiteral("[detect_text] Error: ") + message + QLatin1Char('\n'));
    emit text_detect_error(reply);
  }
}

// --- replies -----------------------------------------------------------------------------------

void OCRSubprocess::on_stdout() {
  if (!process_) return;
  // Only the bytes of this read can end a line: the ones before it were looked at already.
  const qsizetype looked_at = buffer_.size();
  buffer_ += process_->readAllStandardOutput();
  if (buffer_.indexOf('\n', looked_at) < 0) return;
  // If the buffer holds A, newline, B, newline, C, then A and B are handled now and C waits for
  // its end. The handled part leaves the buffer before any signal goes out, so a nested read
  // cannot deliver it twice.
  const qsizetype last = buffer_.lastIndexOf('\n');
  const QByteArray complete = buffer_.left(last);
  buffer_.remove(0, last + 1);
  // A reply's receivers may make the helper start again; lines of the one before are dropped.
  const quint64 restarts = restarts_;
  for (const QByteArray& raw : complete.split('\n')) {
    if (restarts_ != restarts) return;
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) continue;
    Json reply = textutil::try_parse_json(std::string_view(line.constData(), line.size()));
    // Output that is not a JSON object, such as a stray print, is skipped.
    if (reply.is_discarded() || !reply.is_object()) continue;
    dispatch_response(std::move(reply));
  }
}

void OCRSubprocess::dispatch_response(HelperReply reply) {
  const QString id = ocr_helper::fields::lenient_string(reply, "id");
  const QString status = ocr_helper::fields::lenient_string(reply, "status");
  const auto it = pending_.find(id);
  if (id.isEmpty() || it == pending_.end()) return;
  // Copied and erased before any signal, since receivers may submit or cancel and so change
  // pending_, which would make the iterator invalid.
  const Pending entry = it.value();
  pending_.erase(it);
  if (id == replay_id_) {
    replay_id_.clear();
    // The next replay is sent before this reply is handed out, so it does not wait for the
    // receivers.
    send_next_replay();
  }
  const bool ok = status == QLatin1String("ok"), error = status == QLatin1String("error");
  if (status == QLatin1String("cancelled")) return;

  if (entry.cmd == QLatin1String("ocr")) {
    // Done before the signals, so that is_processing() no longer counts this request when a slot
    // asks.
    if (entry.key) drop_queued_key(*entry.key);
    emit status_changed();
    if (ok) {
      emit ocr_done(ocr_helper::fields::lenient_string(reply, "cache_key"), ocr_helper::fields::lenient_array(reply, "ocr_words"));
    } else if (error) {
      emit ocr_error(entry.key->to_helper_str(), ocr_helper::fields::lenient_string(reply, "message", QStringLiteral("Unknown error")));
    }
    return;
  }
  if (!ok && !error) return;
  reply["_context"] = ocr_helper::fields::to_utf8(entry.context);
  reply["_req_id"] = ocr_helper::fields::to_utf8(entry.first_id);
  if (entry.cmd == QLatin1String("detect")) {
    if (ok) {
      emit detect_done(reply);
    } else {
      // Shares ocr_error with failed recognition; the context is the cache key that was given to
      // submit_detect.
      emit ocr_error(entry.context, ocr_helper::fields::lenient_string(reply, "message", QStringLiteral("Detection error")));
    }
  } else if (entry.cmd == QLatin1String("search_manual")) {
    if (ok) {
      emit manual_done(reply);
    } else {
      emit manual_error(entry.context, ocr_helper::fields::lenient_string(reply, "message", QStringLiteral("Search error")));
    }
  } else if (entry.cmd == QLatin1String("detect_text")) {
    if (ok) {
      emit text_detect_done(reply);
    } else {
      write_stderr(QStringLiteral("[detect_text] Error: ") +
                   ocr_helper::fields::lenient_string(reply, "message", QStringLiteral("unknown")) + QLatin1Char('\n'));
      emit text_detect_error(reply);
    }
  }
}

}  // namespace gui
