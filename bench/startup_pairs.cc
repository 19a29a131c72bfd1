// Runs two commands in interleaved pairs (A B, B A, A B...) and prints, for
// the second against the first, the median and the 10th-90th percentile
// spread of the per-pair ratios of CPU time (user + system) and wall time,
// the median times and the median peak resident set sizes.
//
//   startup_pairs PAIRS WARMUP COMMAND_A... -- COMMAND_B... [--- COMMAND_A... -- COMMAND_B...]...
//
// With several sets (separated by ---), pair p runs set p modulo their
// number, and each set has its warm-up runs: the sets are the same commands
// run from different copies of their binaries, so that no one copy's place
// in memory decides the result (byte-identical copies of an executable start
// several percent apart).
//
// A command may start with @evict=FILE: FILE lists paths, one a line, that
// are dropped from the page cache before each run of that command (not
// timed), so that the run reads them from disk: a cold start.
//
// Output (one line): cpu_ratio cpu_p10 cpu_p90 wall_ratio wall_p10 wall_p90
//   a_cpu_ms b_cpu_ms a_wall_ms b_wall_ms a_rss_kib b_rss_kib
// Both commands' standard output and error go to /dev/null; a command that
// exits non-zero stops the run with a message.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Sample {
  double cpu_ms;
  double wall_ms;
  long rss_kib;
};

struct Command {
  std::vector<char*> argv;
  std::vector<std::string> evict;  // dropped from the page cache before each run
};

std::vector<std::string> ReadList(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "startup_pairs: cannot read %s\n", path);
    std::exit(2);
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void Evict(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

Sample RunOnce(const Command& command) {
  Evict(command.evict);
  const std::vector<char*>& argv = command.argv;
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "startup_pairs: %s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms(usage.ru_utime) + ms(usage.ru_stime),
          (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6, usage.ru_maxrss};
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const double at = p * (values.size() - 1);
  const size_t low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - low);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: startup_pairs PAIRS WARMUP [@evict=FILE] COMMAND_A... -- [@evict=FILE] "
                 "COMMAND_B... [--- ...]...\n");
    return 2;
  }
  const int pairs = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  struct Set {
    Command a, b;
  };
  std::vector<Set> sets(1);
  bool in_b = false;
  for (int i = 3; i < argc; ++i) {
    Command& command = in_b ? sets.back().b : sets.back().a;
    if (std::strcmp(argv[i], "---") == 0) {
      sets.emplace_back();
      in_b = false;
    } else if (!in_b && std::strcmp(argv[i], "--") == 0) {
      in_b = true;
    } else if (command.argv.empty() && std::strncmp(argv[i], "@evict=", 7) == 0) {
      command.evict = ReadList(argv[i] + 7);
    } else {
      command.argv.push_back(argv[i]);
    }
  }
  for (Set& set : sets) {
    if (set.a.argv.empty() || set.b.argv.empty()) {
      std::fprintf(stderr, "startup_pairs: each set needs COMMAND_A -- COMMAND_B\n");
      return 2;
    }
    set.a.argv.push_back(nullptr);
    set.b.argv.push_back(nullptr);
    for (int w = 0; w < warmup; ++w) {
      RunOnce(set.a);
      RunOnce(set.b);
    }
  }
  std::vector<double> cpu_ratio, wall_ratio, a_cpu, b_cpu, a_wall, b_wall, a_rss, b_rss;
  for (int p = 0; p < pairs; ++p) {
    const Set& set = sets[static_cast<size_t>(p) % sets.size()];
    Sample sa, sb;
    // Each set alternates which command goes first.
    if ((static_cast<size_t>(p) / sets.size()) % 2 == 0) {
      sa = RunOnce(set.a);
      sb = RunOnce(set.b);
    } else {
      sb = RunOnce(set.b);
      sa = RunOnce(set.a);
    }
    // CPU times come in whole microseconds; a zero would make no ratio.
    cpu_ratio.push_back(std::max(sb.cpu_ms, 0.001) / std::max(sa.cpu_ms, 0.001));
    wall_ratio.push_back(sb.wall_ms / sa.wall_ms);
    a_cpu.push_back(sa.cpu_ms);
    b_cpu.push_back(sb.cpu_ms);
    a_wall.push_back(sa.wall_ms);
    b_wall.push_back(sb.wall_ms);
    a_rss.push_back(sa.rss_kib);
    b_rss.push_back(sb.rss_kib);
  }
  std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.2f %.2f %.2f %.2f %.0f %.0f\n",
              Percentile(cpu_ratio, 0.5), Percentile(cpu_ratio, 0.1), Percentile(cpu_ratio, 0.9),
              Percentile(wall_ratio, 0.5), Percentile(wall_ratio, 0.1), Percentile(wall_ratio, 0.9),
              Percentile(a_cpu, 0.5), Percentile(b_cpu, 0.5), Percentile(a_wall, 0.5),
              Percentile(b_wall, 0.5), Percentile(a_rss, 0.5), Percentile(b_rss, 0.5));
  return 0;
}
