#pragma once
// A conversion holds its inputs and its output open while it runs; the window's run opens the
// inputs of all its rows when it starts, and joining many files holds them all at once, so the
// usual soft limit of 1024 open files can be too low. The programs raise the soft limit to the
// hard one at start.

namespace tellamo {

// Raises this process's soft limit of open files to its hard limit; the limit it now has
// (LONG_MAX for none), or -1 when it cannot be read.
long RaiseOpenFileLimit();

}  // namespace tellamo
