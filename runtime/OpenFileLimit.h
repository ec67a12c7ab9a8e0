#pragma once
// A batch keeps every input it has defined a task for open until that task ends, and each
// running task adds its output: the usual soft limit of 1024 open files ends a long batch with
// "Too many open files". The programs raise the soft limit to the hard one at start.

namespace tellamo {

// Raises this process's soft limit of open files to its hard limit; the limit it now has
// (LONG_MAX for none), or -1 when it cannot be read.
long RaiseOpenFileLimit();

}  // namespace tellamo
