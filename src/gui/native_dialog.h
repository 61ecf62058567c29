#pragma once

#include <QString>
#include <QStringList>

// How the user's choice of files and folders becomes a list of PDF paths. Window thread
// only; nothing here keeps state.
namespace gui {

// Every entry at any depth below `folder` whose name ends in ".pdf" (letter case ignored on
// Windows, exact elsewhere), folders and links included; linked folders are listed when
// their name matches but are not entered. Each path is `folder` joined with the entry's
// relative path, with native separators, and the list is sorted by code point of the whole
// text, so "A.pdf" comes before "b.pdf" and "a/z.pdf" before "aa.pdf". A `folder` that does
// not exist gives an empty list; a folder below it that cannot be read is passed over. Both
// are silent. The walk runs on the caller's thread.
QStringList collect_pdfs(const QString& folder);

}  // namespace gui
