#pragma once

#include <QString>

namespace benchsupport {

// Writes a generated text document of `pages` pages to `path` and returns the path: 36 lines
// of body text a page in three standard fonts, with an SSN, an e-mail address and a phone
// number on every page.
QString write_pii_statement(const QString& path, int pages);

}  // namespace benchsupport
