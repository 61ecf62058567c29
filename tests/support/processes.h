#pragma once

// Looking at the processes of the machine from a test (Linux /proc), to check that no
// process a test started outlives what started it.

#include <QList>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>

namespace testsupport {

// Ids of the live processes (zombies excluded) whose command line contains `marker`.
QList<int> processes_with(const QString& marker);

// The parent's id of process `pid`, or 0 when it is gone.
int parent_of(int pid);

// Whether process `pid` exists and has not ended (an unreaped zombie has ended).
bool is_alive(int pid);

// Waits up to `limit` until no live process's command line contains `marker`; true when
// none is left.
bool none_left(const QString& marker, std::chrono::milliseconds limit);

// A test's deadlines hold on a busy machine: each counts as sablepage's ProgressDeadline does
// (workers/progress_deadline.h), so a wait goes on past its limit of wall time while the work
// waited for still uses the processor, and ends at the limit once it does nothing.

// Waits for `process` to end, for `limit` counted over the process and what it started;
// false when it still runs then.
bool wait_for_end(QProcess& process, std::chrono::milliseconds limit);

// Runs the event loop until `done` answers true, for `limit` counted over this process (less
// the waiting thread) and what it started: the threads and the processes that do the work
// waited for. The answer of `done` at the end.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// How many times slower than an idle machine this one runs a thread now (at least 1): the wall
// time of a short spell of this thread's processor time over that processor time. For the
// few bounds that must stay wall times (how soon something ends), scaled by it. With a
// `niceness`, the spell runs that much below this thread's priority, as a process that
// lowered its own runs.
double machine_slowdown(int niceness = 0);

// A word that no other process's command line holds: a sleeping stand-in started with it
// can be found, and told apart from those of other tests running at the same time.
QString unique_marker();

}  // namespace testsupport
