// The packer's half of entry_codec.h, in a file of its own: the runtime
// only decodes, and linking zstd's compressor into every packaged program
// would add 0.7 MB to each.
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "archive/entry_codec.h"
#include "archive/primitives.h"

namespace archive {

namespace {

// One frame at `level` with the decoded length in its header and zstd's
// checksum of the decoded bytes at its end (a damaged frame is refused, not
// decoded into garbage). Empty when it cannot be made.
std::string CompressFrame(ZSTD_CCtx* context, std::string_view plain, int level) {
  std::string frame;
  if (context == nullptr) return frame;
  ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1)))
    return frame;
  frame.resize(ZSTD_compressBound(plain.size()));
  const size_t n = ZSTD_compress2(context, frame.data(), frame.size(), plain.data(), plain.size());
  if (ZSTD_isError(n)) return std::string();
  frame.resize(n);
  return frame;
}

std::string Encode(ZSTD_CCtx* context, std::string_view plain, bool scramble, bool compress,
                   int64_t* original_size, int level) {
  std::string stored;
  *original_size = -1;
  if (compress) stored = CompressFrame(context, plain, level);
  if (!stored.empty()) {
    *original_size = static_cast<int64_t>(plain.size());
  } else {
    // Only for lack of memory: the entry is then stored as it is.
    stored.assign(plain.data(), plain.size());
  }
  if (scramble) ScrambleEntryBytes(&stored);
  return stored;
}

}  // namespace

std::string EncodeEntry(std::string_view plain, bool scramble, bool compress,
                        int64_t* original_size, int level) {
  ZSTD_CCtx* context = compress ? ZSTD_createCCtx() : nullptr;
  std::string stored = Encode(context, plain, scramble, compress, original_size, level);
  ZSTD_freeCCtx(context);
  return stored;
}

void EncodeEntries(std::vector<EncodeJob>* jobs, int level, int threads,
                   const std::function<void(int64_t done)>& progress) {
  // The largest first: the last job to start is then a small one, and the
  // threads end together.
  std::vector<size_t> order(jobs->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [jobs](size_t a, size_t b) {
    return (*jobs)[a].plain.size() > (*jobs)[b].plain.size();
  });
  std::atomic<size_t> next{0};
  std::mutex progress_mutex;
  int64_t done = 0;
  auto work = [&] {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    for (size_t k = next++; k < order.size(); k = next++) {
      EncodeJob& job = (*jobs)[order[k]];
      job.stored = Encode(context, job.plain, job.scramble, job.compress && !job.plain.empty(),
                          &job.original_size, level);
      if (progress) {
        std::lock_guard<std::mutex> lock(progress_mutex);
        done += static_cast<int64_t>(job.plain.size());
        progress(done);
      }
    }
    ZSTD_freeCCtx(context);
  };
  const int extra = std::max(0, std::min<int>(threads, static_cast<int>(jobs->size())) - 1);
  std::vector<std::thread> helpers;
  for (int t = 0; t < extra; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace archive
