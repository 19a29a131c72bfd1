// Mapping the heap ahead while perl compiles. A start of a program is mostly
// compiling it and its modules, which grows the heap by megabytes, one page
// fault per new page; platform::PrefaultHeapGrowth maps the allocator's
// slack in one call instead. perl's peephole optimiser runs once per
// compiled unit (each sub's body, each file's main code), so wrapping it
// maps each growth of the heap shortly after it happens, before most of the
// allocations that use it.
#include "platform/heap.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

namespace hooks {

namespace {

// The optimiser in place before ours: perl's own, or one an XS module set
// before the interpreter was cloned for a thread (a clone copies the
// pointer, ours included).
peep_t g_previous_peep = nullptr;

void PeepMappingHeap(pTHX_ OP* o) {
  platform::PrefaultHeapGrowth();
  g_previous_peep(aTHX_ o);
}

}  // namespace

void MapHeapWhileCompiling(pTHX) {
  if (PL_peepp == PeepMappingHeap) return;
  // Modules that add their own optimiser later chain to this one, as perl
  // asks of them.
  g_previous_peep = PL_peepp;
  PL_peepp = PeepMappingHeap;
}

}  // namespace hooks
