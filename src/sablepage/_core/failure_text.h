#pragma once

#include <QString>

#include <exception>

// Failures in a person's words.
namespace sablepage {

// What a failure means to a person, as a phrase that reads after "… is damaged: " or after a
// page's name ("its document catalogue cannot be found"). A failure that carries the text of
// qpdf, zlib, the renderer or the C++ library (raised by one, or passed on word for word by
// the library here) is put in plain words, by the innermost cause that its nested chain
// names; a failure of this program's own wording is given as it stands. The texts as
// raised go to the "sablepage.errors" debug log only. Whatever a user sees of a failure
// that came from a library passes through this at the place where it becomes a message.
QString plain_reason(const std::exception& failure);

// Whether `failure` carries a library's text (qpdf, zlib, the renderer, the C++ library),
// which plain_reason puts in other words.
bool is_library_text(const std::exception& failure);

// Whether `failure` says that the file's own data is damaged (its structure, an object,
// compressed data), rather than that the file is missing, unreadable or too large.
bool is_damage(const std::exception& failure);

}  // namespace sablepage
