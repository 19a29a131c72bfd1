// Entry lookups on archives of 10, 1,000 and 10,000 entries, hits and misses.
// A lookup should cost about the same whatever the archive's size: the
// program prints the per-lookup ratio of the largest archive to the smallest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_writer.h"
#include "runtime/entry_lookup.h"
#include "archive/primitives.h"
#include "platform/platform.h"
#include "runtime/configuration.h"
#include "tests/support/configure_runtime.h"

namespace {

const int kSizes[] = {10, 1000, 10000};

struct BenchArchive {
  std::string path;
  int64_t directory_offset = 0;
  std::vector<std::string> hit_paths;
};

std::string& ScratchDirectory() {
  static std::string directory = platform::MakePrivateDirectory("/tmp", "tvx-bench-").value();
  return directory;
}

// Modules of a few hundred bytes, every other one scrambled, after a runtime
// image of 2 MiB, as a packaged program would have them.
const BenchArchive& ArchiveOf(int entries) {
  static std::map<int, BenchArchive> archives;
  BenchArchive& archive = archives[entries];
  if (!archive.path.empty()) return archive;
  std::vector<archive::ArchiveEntry> contents;
  for (int i = 0; i < entries; ++i) {
    const std::string name = "Mod" + std::to_string(i % 37) + "/M" + std::to_string(i) + ".pm";
    std::string body = "package M" + std::to_string(i) + ";\r\n";
    while (body.size() < 300) body += "sub f { return 1; }\r\n";
    contents.push_back({name, body, i % 2 == 0});
    archive.hit_paths.push_back("TARVONIX_STORAGE/" + name);
  }
  const std::string runtime(2 << 20, '\x01');
  const std::string serialized = archive::SerializeArchive("-s Mod0/M0.pm", contents);
  archive.path = ScratchDirectory() + "/app" + std::to_string(entries);
  if (!platform::WriteWholeFile(archive.path, runtime + serialized)) std::abort();
  auto file = ArchiveFile::Open(archive.path);
  const std::string signature = archive::JoinedSignature();
  if (!file || archive::FindSignature(*file, signature.data(), 22) < 0) std::abort();
  archive::ReadArchiveHeader(*file);
  archive.directory_offset = file->Position();
  return archive;
}

void BM_Lookup(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const bool hits = state.range(1) != 0;
  const BenchArchive& archive = ArchiveOf(entries);
  // The archive is opened and indexed once per launch; this measures the
  // lookups after it.
  test_support::ConfigureArchive(archive.path, archive.directory_offset, 0, 0, 0, 0);
  std::string data;
  if (ReadStorageEntry(archive.hit_paths[0].c_str(), &data) != LookupResult::kFound) {
    state.SkipWithError("archive not readable");
    return;
  }

  std::vector<std::string> miss_paths;
  for (int i = 0; i < 64; ++i) miss_paths.push_back("TARVONIX_STORAGE/Missing/X" + std::to_string(i) + ".pm");
  size_t next = 0;
  for (auto _ : state) {
    const std::string& path = hits ? archive.hit_paths[next % archive.hit_paths.size()]
                                   : miss_paths[next % miss_paths.size()];
    next += 7919;  // a prime stride: entries all over the archive
    const LookupResult result = ReadStorageEntry(path.c_str(), &data);
    if (result != (hits ? LookupResult::kFound : LookupResult::kNotFound))
      state.SkipWithError("wrong lookup result");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->ArgsProduct({{10, 1000, 10000}, {1, 0}})->ArgNames({"entries", "hit"});

// Keeps each run's time per lookup for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the run; without, the run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median"
                                            : medians_.count(name) == 0) {
        times_[name] = run.GetAdjustedRealTime();
        if (run.run_type == Run::RT_Aggregate) medians_.insert(name);
      }
    }
  }
  double Time(int entries, int hit) const {
    const std::string name = "BM_Lookup/entries:" + std::to_string(entries) + "/hit:" + std::to_string(hit);
    const auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (int hit : {1, 0}) {
    const double small = reporter.Time(kSizes[0], hit);
    const double large = reporter.Time(kSizes[2], hit);
    if (small > 0 && large > 0) {
      std::printf("per-lookup time, %s: 10,000 entries / 10 entries = %.2f (target <= 1.2)\n",
                  hit ? "hits" : "misses", large / small);
    }
  }
  platform::RemoveTree(ScratchDirectory());
  return 0;
}
