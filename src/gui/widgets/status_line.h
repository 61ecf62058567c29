#pragma once

#include <QString>

#include <functional>

namespace gui {

// The window's status line as a feature controller uses it: a message shown (for `timeout`
// milliseconds, 0: until replaced), the line emptied, the message on show, and the window's
// guard for handlers, which runs `body` and logs a failure and shows it here.
struct StatusLine {
  std::function<void(const QString& message, int timeout)> show;
  std::function<void()> clear;
  std::function<QString()> text;
  std::function<void(const char* where, const std::function<void()>& body)> guarded;
};

}  // namespace gui
