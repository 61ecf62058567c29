#pragma once

#include <QString>

#include <exception>

// Why a file the user added cannot be opened, in the window's words: a password-protected
// file, a file that is not a PDF at all, and a damaged PDF are told apart, and no message
// names an option or a tool the window does not have.
namespace gui {

// The text for `failure`, thrown while opening the file at `path`: "<name> is
// password-protected; Sorvanix cannot open it.", "<name> is not a PDF file.", "<name> no
// longer exists.", or "<name> is a damaged PDF and cannot be opened (<reason>)." A failure
// that is not about opening the file gives its own message. Reasons and messages that come
// from a library are in plain words (sablepage::plain_reason), never the library's text.
QString open_failure_text(const QString& path, const std::exception_ptr& failure);

// The same for a file of a redaction batch, which says what became of the file: a damaged
// PDF is "<name> is damaged: <reason>; it was not redacted."
QString redaction_failure_text(const QString& path, const std::exception_ptr& failure);

// Whether the file at `path` starts like a PDF: "%PDF-" within its first 1024 bytes, as
// readers accept it.
bool looks_like_pdf(const QString& path);

}  // namespace gui
