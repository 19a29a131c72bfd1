// What a zstd level costs and gives on a program's files: for each level,
// the stored bytes (each file one frame with its checksum, as the packer
// writes them), the time to compress them all on one thread and on every
// processor, and the time to decode them into memory files as the runtime
// does when a program loads them (per MB decoded).
//
//   compression_bench DIR [LEVEL...]     (default levels: 1 3 6 9 12 15 19)
//
// DIR holds the files, for instance what `tarvonix extract` wrote of a
// program packed with --no-compress (bench/compression.sh does that).
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive/entry_codec.h"
#include "platform/platform.h"

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double CpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

void ReadTree(const std::string& path, std::vector<std::string>* files) {
  if (platform::IsDirectory(path)) {
    for (const std::string& name : platform::ListDirectory(path)) ReadTree(path + "/" + name, files);
    return;
  }
  std::string bytes;
  if (platform::IsRegularFile(path) && platform::ReadWholeFile(path, &bytes) && !bytes.empty())
    files->push_back(std::move(bytes));
}

// Seconds to compress every file at `level` on `threads` threads (the best
// of three), and the frames of the last run.
double CompressAll(const std::vector<std::string>& files, int level, int threads,
                   std::vector<archive::EncodeJob>* jobs) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    jobs->assign(files.size(), archive::EncodeJob());
    for (size_t i = 0; i < files.size(); ++i) {
      (*jobs)[i].plain = files[i];
      (*jobs)[i].compress = true;
    }
    const double start = Now();
    archive::EncodeEntries(jobs, level, threads);
    best = std::min(best, Now() - start);
  }
  return best;
}

// CPU seconds to decode every frame into a memory file of its own (the best
// of three).
double DecodeAll(const std::vector<archive::EncodeJob>& jobs) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const double start = CpuNow();
    for (const archive::EncodeJob& job : jobs) {
      platform::MemoryFileFill fill("bench", job.original_size, false, true);
      std::string error;
      if (fill.data() == nullptr ||
          !archive::DecodeEntryInto(job.stored.data(), job.stored.size(), false, job.original_size,
                                    fill.data(), &error)) {
        std::fprintf(stderr, "compression_bench: cannot decode: %s\n", error.c_str());
        std::exit(1);
      }
      platform::CloseFile(fill.Finish(job.original_size));
    }
    best = std::min(best, CpuNow() - start);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: compression_bench DIR [LEVEL...]\n");
    return 2;
  }
  std::vector<std::string> files;
  ReadTree(argv[1], &files);
  int64_t plain = 0;
  for (const std::string& file : files) plain += static_cast<int64_t>(file.size());
  std::vector<int> levels;
  for (int i = 2; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
  if (levels.empty()) levels = {1, 3, 6, 9, 12, 15, 19};
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const double mb = plain / 1048576.0;
  std::printf("%zu files, %.1f MB; %d processors\n", files.size(), mb, processors);
  std::printf("%5s %10s %7s %10s %10s %12s\n", "level", "stored MB", "ratio", "1 thread s",
              std::string(std::to_string(processors) + " threads s").c_str(), "decode ms/MB");
  for (int level : levels) {
    std::vector<archive::EncodeJob> jobs;
    const double one = CompressAll(files, level, 1, &jobs);
    const double all = CompressAll(files, level, processors, &jobs);
    int64_t stored = 0;
    for (const archive::EncodeJob& job : jobs) stored += static_cast<int64_t>(job.stored.size());
    const double decode = DecodeAll(jobs);
    std::printf("%5d %10.2f %7.3f %10.2f %10.2f %12.2f\n", level, stored / 1048576.0,
                static_cast<double>(stored) / static_cast<double>(plain), one, all, 1000.0 * decode / mb);
  }
  return 0;
}
