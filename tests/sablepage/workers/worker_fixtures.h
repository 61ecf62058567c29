#pragma once

// Shared helpers of the worker pool and prefetch tests.

#include "sablepage/workers/pool.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>

namespace workertest {

// The test worker (test_worker.cpp) started as a worker, with extra options.
sablepage::workers::WorkerProgram test_worker(const QStringList& options = {});
// The program itself, started as a worker.
sablepage::workers::WorkerProgram sorvanix_worker();

// Sets the process-wide worker program for the life of the object, then restores it.
class DefaultProgram {
 public:
  explicit DefaultProgram(std::optional<sablepage::workers::WorkerProgram> program);
  ~DefaultProgram();

 private:
  std::optional<sablepage::workers::WorkerProgram> previous_;
};

// Process ids of the live (or unreaped) children of this process.
QList<int> child_pids();

// Collects the warnings logged on one category while it lives.
class WarningLog {
 public:
  explicit WarningLog(const char* category);
  ~WarningLog();
  QStringList messages() const;
  // The messages whose first line is exactly `line`.
  int count(const QString& line) const;

 private:
  QtMessageHandler previous_;
};

}  // namespace workertest
