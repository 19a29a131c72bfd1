// Runs a command under a seccomp policy that makes system calls fail, as a
// container's or a sandbox's policy does.
//
//   deny-syscall NAME=ERRNO[,NAME=ERRNO...] COMMAND [ARGUMENT]...
//
// NAME is a system call this tool knows (memfd_create, memfd_secret,
// execveat); ERRNO is a number (38 for ENOSYS, 1 for EPERM, 22 for
// EINVAL). Every other call is allowed. The policy holds for the command
// and everything it starts. Exits 125 with a message when the policy cannot
// be set, so that a test never mistakes a run without it for one with it.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Known {
  const char* name;
  long number;
};

const Known kCalls[] = {
    {"memfd_create", SYS_memfd_create},
    {"memfd_secret", 447},
    {"execveat", SYS_execveat},
};

[[noreturn]] void Fail(const std::string& message) {
  fprintf(stderr, "deny-syscall: %s\n", message.c_str());
  exit(125);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Fail("usage: deny-syscall NAME=ERRNO[,NAME=ERRNO...] COMMAND [ARGUMENT]...");
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  std::string list = argv[1];
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string rule = list.substr(start, comma - start);
    start = comma + 1;
    const size_t equals = rule.find('=');
    if (equals == std::string::npos) Fail("a rule is NAME=ERRNO: " + rule);
    const std::string name = rule.substr(0, equals);
    const int error = atoi(rule.c_str() + equals + 1);
    long number = -1;
    for (const Known& known : kCalls) {
      if (name == known.name) number = known.number;
    }
    if (number < 0) Fail("unknown system call " + name);
    if (error <= 0 || error > 4095) Fail("not an errno value: " + rule);
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail(std::string("no_new_privs: ") + strerror(errno));
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
    Fail(std::string("seccomp: ") + strerror(errno));
  execvp(argv[2], argv + 2);
  Fail(std::string(argv[2]) + ": " + strerror(errno));
}
