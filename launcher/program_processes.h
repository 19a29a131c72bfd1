// The processes of a program that share the launch's files (launch_files.h),
// counted so that the last one to end, whichever it is, removes them: a
// daemon's child may outlive its parent, a parent may outlive its children.
//
// Until the program makes its launch directory, or first forks or execs,
// its one process is the launch's owner and nothing is counted (a shared
// mapping costs a start tens of microseconds, which a program that does
// none of these need not pay). From then on a page all of them share holds
// the count and the process ids: a file in the launch directory, mapped by
// each, so that other programs can tell whether any process of this one is
// alive (a daemon that closed every descriptor no longer holds the
// directory's lock, but still uses the directory). A process that ends
// without counting itself out (killed by a signal whose handler the program
// reset, kill -9, a crash) stays counted; its entry in the table of process
// ids shows it gone, so the last live process still knows it is the last.
#ifndef TARVONIX_LAUNCHER_PROGRAM_PROCESSES_H_
#define TARVONIX_LAUNCHER_PROGRAM_PROCESSES_H_

#include "platform/files.h"

// The program is about to fork or exec: from now on another process of it
// may use (and make) the launch directory. With `count`, the shared page is
// mapped (once), counting this process in.
void ShareWithOtherProcesses(bool count);
// Whether the program has forked or run exec.
bool SharedWithOtherProcesses();
// The table's file in the launch directory.
constexpr char kProcessTableName[] = ".processes";
// The launch directory has just been made: its processes are counted from
// now on, in the table there.
void CountProcessesFromNow();
// Whether the table of processes in the launch directory `directory` (of
// this program or another) holds a process that is alive; false where
// there is no table.
bool ProcessTableShowsAlive(platform::File directory);

// A child about to be forked is counted before it exists, so that its
// parent cannot remove the files under it; then entered by its id, or
// counted out again when the fork failed.
void CountChildToBe();
void EnterChild(int id);
void UncountFailedChild();

// This process stops using the files (once); true when it was the last.
// Uncounted, only the process that chose the launch directory is. Safe in
// a signal handler.
bool LastUserLeaves();
// A process whose exec failed goes on: counted in again.
void CountBackIn();
// Whether the page is mapped and some process is counted on it.
bool CountMapped();
bool AnyProcessCounted();

#endif  // TARVONIX_LAUNCHER_PROGRAM_PROCESSES_H_
