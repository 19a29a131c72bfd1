// The launch's files and their lifetime: native libraries written out of the
// archive where they cannot be loaded from memory (archived_libraries.h), the
// $^X link, and their removal by the last process of the program to end
// (normal end, exit, a terminating signal, _exit, or a watcher after exec).
//
// Each launch writes into its own private directory (launch_directory.h),
// never straight into a shared one: nobody else can plant a file or symlink
// there for us to overwrite or load.
#ifndef TARVONIX_LAUNCHER_LAUNCH_FILES_H_
#define TARVONIX_LAUNCHER_LAUNCH_FILES_H_

#include <string>
#include <vector>


// The library files written into the launch directory (also those whose
// write failed), in order.
const std::vector<std::string>& ExtractedFiles();

// Records a library file written into the launch directory, and the
// directories made for it (parents first), for removal with the rest.
void RecordExtractedFile(const std::string& path, const std::vector<std::string>& directories);

// Makes the launch's files go also when the program does not return to the
// launcher (what no code runs for, kill -9 or a crash, is removed by the next
// packaged program that makes a launch directory: EnsureLaunchDirectory): if
// a terminating signal ends the process, everything extraction wrote,
// `extra_files` (made in the launch directory later, if at all) and the
// launch directory are removed. Called once at start; files recorded later
// are removed too.
void ArmLaunchFileRemoval(const std::vector<std::string>& extra_files);
// Every process of the program shares the launch's files; the last one to
// end removes them (program_processes.h). Called around the program's forks
// and execs.
void BeforeFork();
void AfterFork(int child);
void AfterFailedFork();
// A process that runs exec stops using the files. When it was the last, the
// program it becomes may still need them (it may be $^X): a watcher removes
// them once the process has ended.
void BeforeExec();
void AfterFailedExec();
// A process ending without its clean-up (_exit, as after a failed exec in
// a child perl forked).
void BeforeImmediateExit();

// After the interpreter is gone: releases each recorded library (one
// reference more than the load took), deletes each recorded file and the
// directories made for them and removes the launch's private directory.
// Returns 0. Files are only removed by the last process of the program to
// end.
int LaunchCleanup();

// Forgets the recorded files without removing them, and disarms the removal
// (tests).
void ResetLaunchFilesForTesting();

#endif  // TARVONIX_LAUNCHER_LAUNCH_FILES_H_
