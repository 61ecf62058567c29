#pragma once

#include <QString>

// Where the program's read-only resources live.
//
// The installation directory holds config/ (app_metadata.json, default_config.json),
// gui/icons/, icons/app-icon-p-variant.svg and, in an installed program, tessdata/, the OCR
// program and Qt's plug-ins. It is always the directory of the running executable: the
// build copies the resources beside the executable it builds, so a build directory is a
// runnable installation as much as an installed copy is.
//
// Nothing here is cached and nothing takes a lock: the functions may be called from any
// thread, before or after the application object exists.
namespace hooks {

// Absolute path of the running executable, taken from the operating system (not from the
// command line), with symbolic links resolved. Empty when the system cannot tell.
QString executable_path();

// The installation directory: the directory of executable_path(). Its existence and
// content are not checked; a caller meets a missing file when it opens it.
QString get_bundle_dir();

// True when this program was built as the installed form (the CMake option
// SORVANIX_STANDALONE_BUILD), false for a development build.
bool is_standalone_build();

}  // namespace hooks
