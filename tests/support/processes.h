#pragma once

// Looking at the processes of the machine from a test (Linux /proc), to check that no
// process a test started outlives what started it.

#include <QList>
#include <QString>

#include <chrono>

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

// A word that no other process's command line holds: a sleeping stand-in started with it
// can be found, and told apart from those of other tests running at the same time.
QString unique_marker();

}  // namespace testsupport
