// Linked into every executable of a ThreadSanitizer build (SORVANIX_TSAN), and nowhere else.
//
// QProcess starts its programs with clone(CLONE_VM | CLONE_VFORK): the child runs, until it
// executes the program, in the parent's memory, on the parent's thread-local storage.
// ThreadSanitizer's clone interceptor then prepares the child as it would a forked one and
// so rewrites the parent's own bookkeeping: its record of threads, of the locks each holds,
// and of what happened before what. Every later access of the parent may then be reported
// as a race, however well it is locked. ThreadSanitizer makes vfork() a fork() for the same
// reason; this does the same for that clone. The child runs the same function, the parent
// gets the same process id and process descriptor, and the program runs as it would.
//
// A definition in the executable comes before those of its libraries, ThreadSanitizer's
// runtime included; every other clone goes on to the next one.

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list more;
  va_start(more, arg);
  pid_t* const parent_tid = va_arg(more, pid_t*);
  void* const tls = va_arg(more, void*);
  pid_t* const child_tid = va_arg(more, pid_t*);
  va_end(more);

  constexpr int SHARED_START = CLONE_VM | CLONE_VFORK;
  if ((flags & SHARED_START) != SHARED_START || (flags & CLONE_THREAD) != 0) {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
  }
  const pid_t pid = fork();
  if (pid == 0) _exit(fn(arg));
  if (pid < 0) return -1;
  if ((flags & CLONE_PIDFD) != 0) {
    // The descriptor that clone would have stored, opened before anyone waits for the child.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      const int error = errno;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      errno = error;
      return -1;
    }
    *reinterpret_cast<int*>(parent_tid) = pidfd;
  }
  return pid;
}
