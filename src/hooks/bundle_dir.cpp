/*
 * Asks the operating system for the executable's path and derives the installation directory from
 * it. A failed lookup travels as an empty string from executable_path() through get_bundle_dir(),
 * so callers test for that.
 */
#include "hooks/bundle_dir.h"

#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace hooks {

QString executable_path() {
  // QCoreApplication::applicationFilePath() would do the same, but the start-up hook runs
  // before the application object exists.
#if defined(Q_OS_WIN)
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the path was cut, so the buffer doubles, from 260 to
    // 520 and onwards, until it fits.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return QFileInfo(QString::fromStdWString(buffer)).canonicalFilePath();
#elif defined(Q_OS_MACOS)
  uint32_t size = 0;
  // With no buffer, this call only stores the needed size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  return QFileInfo(QString::fromUtf8(buffer.data())).canonicalFilePath();
#else
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
}

QString get_bundle_dir() {
  const QString exe = executable_path();
  return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

bool is_standalone_build() {
#ifdef SORVANIX_STANDALONE_BUILD
  return true;
#else
  return false;
#endif
}

}  // namespace hooks
