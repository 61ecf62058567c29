#pragma once

#include <QRectF>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace testsupport {

// Absolute path of a file of the shared corpus, e.g. corpus_path("001-trivial/minimal-document.pdf").
// The folder can be moved with the environment variable SORVANIX_CORPUS_DIR.
QString corpus_path(const QString& relative);

// Copies `source` into `dir` under its own file name and returns the copy's path,
// so that a test that writes never touches the original.
QString copy_into(const QTemporaryDir& dir, const QString& source);

// A symbolic link named `name` in `dir` to `source`, for a test that needs one file under
// several names (a batch of copies) but never writes it; its path, or empty on failure.
QString link_into(const QTemporaryDir& dir, const QString& source, const QString& name);

// Runs a command-line tool (qpdf, pdftotext, ...) with an argument list and returns its
// standard output; `exit_code` receives its exit status (-1 when it could not start).
QByteArray run_tool(const QString& program, const QStringList& args, int* exit_code = nullptr);

// The box that `pdftotext -bbox` gives the first word containing `text` on page `page`
// (from 1) of `pdf`: in points of the page as displayed, top-down, as (x0, y0) to (x1, y1).
std::optional<QRectF> pdftotext_word_box(const QString& pdf, const QString& text, int page = 1);

}  // namespace testsupport
