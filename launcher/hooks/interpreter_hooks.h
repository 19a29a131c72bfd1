// How the unchanged perl library is made to read its program from the archive.
//
// perl opens, stats and loads files through a handful of C library calls.
// The file calls (open64, stat64, lstat64, access, opendir and the calls on
// its handles) are defined by the executable itself under the C library's
// names and exported, so that perl and the XS modules it loads both reach
// them (library_definitions.h); the others (dlopen, fork, exec, truncate)
// are linked with the linker's --wrap, so libperl.a's references land in the
// __wrap_ functions of this directory.
// The wraps look at the interpreter's current op to see what perl is doing,
// and act only where the runtime has something to say:
//
//   main script      perl_parse opens the script named on the command line
//                    with no op running and the path equal to
//                    PL_origfilename: served through OpenScript.
//   require / do     each include-list candidate "dir/name" (op require or
//                    dofile) is served through OpenScript; perl's own ".pmc"
//                    probes and names that are not searched ("/x", "./x",
//                    "../x") are left to the disk.
//   served bytes     perl compiles the main script and the files require
//                    and do load from the archive's memory, through a
//                    PerlIO layer over the bytes (served_scripts.cc: perl's
//                    PerlIO_openn is wrapped, and no file is made). A file
//                    that may become a DATA handle is served as a sealed
//                    in-memory descriptor instead, so perl reads, seeks,
//                    stats and closes an ordinary read-only file; closing
//                    it releases the copy.
//   storage tree     a path with TARVONIX_STORAGE as a component names a
//                    node of the archive's read-only tree
//                    (runtime/storage_tree.h): stat, open, access, opendir
//                    and readdir answer from the archive, never the disk
//                    (XSLoader so finds a packed shared object as a file).
//                    "dir/auto/..." below a directory a module was served
//                    from is the archive's too. require/do's own check of a
//                    candidate still succeeds with an all-zero record, so
//                    that their open decides (with its trace lines); so does
//                    a "/Tk/." path.
//   trace lines      with debug_win32 on: opendir, open() of a file by name,
//                    -T/-B and truncate by name print their "DBG:" lines.
//   dlopen           DynaLoader's loads: linked-in extensions get the
//                    executable's own handle; libraries the archive holds
//                    are loaded from memory (launcher/archived_libraries.h);
//                    others load their sibling libraries first.
//   program name     perl's keyword plugin, asked about each word perl
//                    compiles, is wrapped so that the first word sets $0 to
//                    the executable, as perl sets its own: without $0's
//                    magic, which would retitle the process.
//   compiling        perl's peephole optimiser, which runs once per
//                    compiled sub or file, is wrapped to map the heap's new
//                    pages ahead of their use (platform/heap.h): a start is
//                    mostly compiling, and its heap grows by megabytes.
//   fork / exec /    every process of the program shares the launch's
//   _exit            files and the last one to end removes them; the
//                    interpreter link ($^X) is made before anything is
//                    started.
//
// The runtime's own calls do not reach the wraps: the OS layer calls the
// __real_ functions through its system-call table (platform/system_calls_linux.h),
// which main fills before anything else runs. A wrap only acts while an
// interpreter of the program is the current perl context, so calls made
// before the interpreter exists, after it is gone, or from threads perl
// knows nothing of pass through unchanged.
//
// To tell an include candidate from a name perl opens directly, the hooks
// need the name given to require/do. The require and dofile ops are wrapped
// (PL_ppaddr, before any code is compiled) to note that name while perl
// searches for it.

// The hooks, by what they hook:
//   require_names.cc      noting the name of a require or do
//   compile_memory.cc     the heap mapped ahead while perl compiles
//   served_scripts.cc     perl's opens of what it compiles, served in place
//   file_calls.cc         open, stat, access, truncate
//   directory_calls.cc    opendir, readdir, closedir...
//   library_calls.cc      dlopen
//   process_calls.cc      fork, exec, _exit
//   interpreter_setup.cc  installation, the interpreter's construction and
//                         its parse ($0, $^X, the library roots)
#ifndef TARVONIX_LAUNCHER_HOOKS_INTERPRETER_HOOKS_H_
#define TARVONIX_LAUNCHER_HOOKS_INTERPRETER_HOOKS_H_

// Once per process, before any interpreter exists.
void InstallInterpreterHooks();
// Right after the interpreter object has been constructed.
void InterpreterConstructed(void* interpreter);
// From the extension initialiser, while the interpreter parses: the include
// list is set up and the program is not compiled yet.
void InterpreterParsing(void* interpreter);
// Before the program runs (its $0 is set by then, also when its code holds
// no word at all).
void InterpreterRunning(void* interpreter);

#endif  // TARVONIX_LAUNCHER_HOOKS_INTERPRETER_HOOKS_H_
