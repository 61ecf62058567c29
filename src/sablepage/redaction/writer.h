#pragma once

#include "sablepage/_core/pdf.h"

#include <QString>

#include <functional>

namespace sablepage {

class ContentCompressing;

// Writes PDF files, always by full rewrite and never incrementally: qpdf writes a
// complete new file from the current object graph (object streams generated, not
// linearised, no encryption added), so nothing that an edit detached reaches the file.
//
// Atomic mode writes a uniquely named temporary file (owner read/write only) in the
// target's directory, flushes it to disk and renames it over the target, so a crash
// leaves either the old file or the complete new one, never a partial file; the target
// may be the very file the document reads from. Non-atomic mode writes the target
// itself, still leaving no partial file, and refuses the document's own source file.
// Either way a target that exists and is not a regular file (a FIFO, a device, a folder;
// a symbolic link counts as what it points to) is refused before anything is written.
// There is no incremental-save operation.
class SafeWriter {
 public:
  // Throws SaveError (with the underlying failure nested) when qpdf or the file system
  // fails; std::invalid_argument when a non-atomic write targets the source file.
  // `while_read_back`, when given, runs on this thread once the document is written and
  // nothing of the write uses it any more, while the file is read back and goes to the
  // disk; what it throws fails the save (after a failure of the read-back or the sync),
  // once the file is on the disk and before it replaces the target.
  // `compressing`, when given, is the pages' content compressed since it began (the file is
  // the same either way).
  static void write(Pdf& pdf, const QString& path, bool atomic = true,
                    const std::function<void()>& while_read_back = {}, ContentCompressing* compressing = nullptr);
};

}  // namespace sablepage
