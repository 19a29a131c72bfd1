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

EntryEncoder::EntryEncoder(bool scramble, bool compress, int64_t plain_size, int level)
    : scramble_(scramble), compress_(compress && plain_size > 0), plain_size_(plain_size) {
  if (!compress_) return;
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) return;
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  // The frame header records the decoded length, which readers check
  // against the size line before they set memory aside.
  ZSTD_CCtx_setPledgedSrcSize(context, static_cast<unsigned long long>(plain_size));
  context_ = context;
}

EntryEncoder::~EntryEncoder() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(context_)); }

void EntryEncoder::Scramble(std::string* stored, size_t from) {
  const size_t n = stored->size() - from;
  if (scramble_) ScrambleAt(stored->data() + from, n, stored_so_far_);
  stored_so_far_ += static_cast<int64_t>(n);
}

bool EntryEncoder::Add(const char* plain, size_t n, std::string* stored, std::string* error) {
  const size_t from = stored->size();
  if (!compress_) {
    stored->append(plain, n);
    Scramble(stored, from);
    return true;
  }
  if (context_ == nullptr) {
    *error = "out of memory for the compressor";
    return false;
  }
  ZSTD_inBuffer in = {plain, n, 0};
  while (in.pos < in.size) {
    const size_t at = stored->size();
    stored->resize(at + ZSTD_CStreamOutSize());
    ZSTD_outBuffer out = {stored->data() + at, ZSTD_CStreamOutSize(), 0};
    const size_t result =
        ZSTD_compressStream2(static_cast<ZSTD_CCtx*>(context_), &out, &in, ZSTD_e_continue);
    stored->resize(at + out.pos);
    if (ZSTD_isError(result)) {
      *error = std::string("cannot compress: ") + ZSTD_getErrorName(result);
      return false;
    }
  }
  Scramble(stored, from);
  return true;
}

bool EntryEncoder::Finish(std::string* stored, std::string* error) {
  if (!compress_) {
    if (stored_so_far_ != plain_size_) {
      *error = "it holds " + std::to_string(stored_so_far_) + " bytes, not " +
               std::to_string(plain_size_) + " (it changed while it was packed)";
      return false;
    }
    return true;
  }
  if (context_ == nullptr) {
    *error = "out of memory for the compressor";
    return false;
  }
  const size_t from = stored->size();
  ZSTD_inBuffer in = {nullptr, 0, 0};
  for (;;) {
    const size_t at = stored->size();
    stored->resize(at + ZSTD_CStreamOutSize());
    ZSTD_outBuffer out = {stored->data() + at, ZSTD_CStreamOutSize(), 0};
    const size_t left = ZSTD_compressStream2(static_cast<ZSTD_CCtx*>(context_), &out, &in, ZSTD_e_end);
    stored->resize(at + out.pos);
    if (ZSTD_isError(left)) {
      // The bytes given did not add up to the pledged length.
      *error = std::string("cannot compress (it changed while it was packed?): ") +
               ZSTD_getErrorName(left);
      return false;
    }
    if (left == 0) break;
  }
  Scramble(stored, from);
  return true;
}

}  // namespace archive
