// Noting the name given to require or do, so that the file hooks can tell
// an include candidate from a name perl opens directly.
#include "launcher/hooks/hook_context.h"

namespace hooks {

namespace {

// The file name given to the require or do being executed, while perl
// searches for it: the op, and the string SV perl's own stack holds for it.
// Plain pointers only: when the require dies perl leaves this frame by
// longjmp, which would skip any C++ destructor.
struct RequireName {
  const OP* op = nullptr;
  SV* name = nullptr;
  bool traced_missing = false;  // its "NOT FOUND" trace line is out
};
thread_local RequireName g_require;
Perl_ppaddr_t g_original_require = nullptr;
Perl_ppaddr_t g_original_dofile = nullptr;

OP* RequireNotingName(pTHX) {
  SV* argument = *PL_stack_sp;
  const RequireName saved = g_require;
  g_require = RequireName();
  if (argument != nullptr) {
    // Fetch a tied or magical value and stringify an object once, here, and
    // hand perl the plain result: perl then sees the same value, and the
    // hooks know the very name perl searches for.
    SvGETMAGIC(argument);
    const bool version = PL_op->op_type == OP_REQUIRE && !SvROK(argument) &&
                         (SvNIOKp(argument) || SvVOK(argument));
    if (SvGMAGICAL(argument) || SvROK(argument)) {
      if (version) {
        argument = sv_mortalcopy_flags(argument, SV_NOSTEAL);
      } else {
        STRLEN length;
        const char* text = SvPV_nomg_const(argument, length);
        argument = newSVpvn_flags(text, length, SVs_TEMP | (SvUTF8(argument) ? SVf_UTF8 : 0));
      }
      *PL_stack_sp = argument;
    }
    if (!version) g_require = RequireName{PL_op, argument, false};
  }
  Perl_ppaddr_t original = PL_op->op_type == OP_DOFILE ? g_original_dofile : g_original_require;
  OP* next = original(aTHX);
  g_require = saved;
  return next;
}

}  // namespace

const char* RequiredName(pTHX) {
  if (g_require.op == nullptr || g_require.op != PL_op) return nullptr;
  return SvPV_nolen_const(g_require.name);
}

bool FirstMissingTrace() {
  if (g_require.traced_missing) return false;
  g_require.traced_missing = true;
  return true;
}

void InstallRequireNoting() {
  // Ops take their function from PL_ppaddr when they are built, so this must
  // happen before any code is compiled; PL_ppaddr is shared by interpreters.
  if (g_original_require != nullptr) return;
  Perl_ppaddr_t* functions = OpFunctions();
  g_original_require = functions[OP_REQUIRE];
  g_original_dofile = functions[OP_DOFILE];
  functions[OP_REQUIRE] = RequireNotingName;
  functions[OP_DOFILE] = RequireNotingName;
}

}  // namespace hooks
