#include "archive/entry_codec.h"

#include <algorithm>
#include <memory>

#ifndef TARVONIX_WITHOUT_ZSTD
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_windowLogMax's companions, ZSTD_getFrameHeader
#include <zstd.h>
#endif

#include "archive/primitives.h"

namespace archive {

namespace {

// Pieces of a streamed decoding.
constexpr size_t kStreamPiece = 128 * 1024;

#ifdef TARVONIX_WITHOUT_ZSTD
// Built without zstd (the Windows runtime): compressed entries cannot be
// read, and saying so beats handing the interpreter the frame's bytes.
constexpr char kNoZstd[] = "compressed entries are not supported by this build";
#else

// The largest window a streamed frame may ask for: 16 MiB, twice what the
// packer's levels use on the largest files.
constexpr int kMaxWindowLog = 24;

// One decoding context per thread, kept: making one costs an allocation of
// about 100 KiB, which a program loading many compressed modules would pay
// for each of them.
ZSTD_DCtx* DecodingContext() {
  struct Owner {
    ZSTD_DCtx* context = nullptr;
    ~Owner() { ZSTD_freeDCtx(context); }
  };
  thread_local Owner owner;
  if (owner.context == nullptr) owner.context = ZSTD_createDCtx();
  if (owner.context != nullptr) ZSTD_DCtx_reset(owner.context, ZSTD_reset_session_and_parameters);
  return owner.context;
}

std::string ZstdError(size_t code) { return std::string("damaged compressed data: ") + ZSTD_getErrorName(code); }

// Whether the frame's header (its first bytes, `n` of them) announces
// exactly `original_size` decoded bytes; told before any memory is set
// aside for them.
bool AnnouncesSize(const char* frame, size_t n, int64_t original_size, std::string* error) {
  ZSTD_frameHeader header;
  const size_t result = ZSTD_getFrameHeader(&header, frame, n);
  if (result != 0 || header.frameType != ZSTD_frame ||
      header.frameContentSize != static_cast<unsigned long long>(original_size)) {
    *error = ZSTD_isError(result) ? ZstdError(result)
                                  : "damaged compressed data: the frame does not hold " +
                                        std::to_string(original_size) + " bytes";
    return false;
  }
  return true;
}
#endif

}  // namespace

void ScrambleAt(char* data, size_t n, int64_t position) {
  const int start = static_cast<int>(position % kScrambleKeyLength);
  size_t done = 0;
  // The key from its `start` byte to its end, then whole turns from byte 0.
  const size_t first = std::min<size_t>(n, static_cast<size_t>(kScrambleKeyLength - start));
  XorScramble(data, static_cast<int64_t>(first), kScrambleKey + start, kScrambleKeyLength - start, data);
  done = first;
  if (done < n)
    XorScramble(data + done, static_cast<int64_t>(n - done), kScrambleKey, kScrambleKeyLength, data + done);
}

bool DecodeEntry(const char* stored, size_t n, bool scrambled, int64_t original_size,
                 std::string* plain, std::string* error) {
  if (original_size < 0) {
    plain->assign(stored, n);
    if (scrambled) ScrambleEntryBytes(plain);
    return true;
  }
  std::string decoded(static_cast<size_t>(original_size), '\0');
  if (!DecodeEntryInto(stored, n, scrambled, original_size, decoded.data(), error)) {
    plain->clear();
    return false;
  }
  *plain = std::move(decoded);
  return true;
}

bool DecodeEntryInto(const char* stored, size_t n, bool scrambled, int64_t original_size,
                     char* destination, std::string* error) {
#ifdef TARVONIX_WITHOUT_ZSTD
  (void)stored, (void)n, (void)scrambled, (void)original_size, (void)destination;
  *error = kNoZstd;
  return false;
#else
  std::string frame;
  const char* source = stored;
  if (scrambled) {
    frame.assign(stored, n);
    ScrambleEntryBytes(&frame);
    source = frame.data();
  }
  if (original_size < 0 || !AnnouncesSize(source, n, original_size, error)) {
    if (original_size < 0) *error = "not a compressed entry";
    return false;
  }
  // Exactly one frame: a decoder would go on into a second one.
  const size_t frame_size = ZSTD_findFrameCompressedSize(source, n);
  if (ZSTD_isError(frame_size) || frame_size != n) {
    *error = ZSTD_isError(frame_size) ? ZstdError(frame_size)
                                      : "damaged compressed data: " + std::to_string(n - frame_size) +
                                            " bytes follow the frame";
    return false;
  }
  ZSTD_DCtx* context = DecodingContext();
  if (context == nullptr) {
    *error = "out of memory for decoding";
    return false;
  }
  // The destination is the frame's whole window: nothing else is allocated,
  // and nothing is written past its end.
  const size_t got = ZSTD_decompressDCtx(context, destination, static_cast<size_t>(original_size), source, n);
  if (ZSTD_isError(got) || got != static_cast<size_t>(original_size)) {
    *error = ZSTD_isError(got) ? ZstdError(got)
                               : "compressed data decode to " + std::to_string(got) +
                                     " bytes instead of " + std::to_string(original_size);
    return false;
  }
  return true;
#endif
}

bool DecodeEntryStream(const std::function<int64_t(char*, size_t)>& read, int64_t stored_size,
                       bool scrambled, int64_t original_size,
                       const std::function<bool(const char*, size_t)>& write, std::string* error) {
  std::unique_ptr<char[]> input(new char[kStreamPiece]);
  int64_t position = 0;  // of the stored bytes read so far
  // The next piece of stored bytes, descrambled; 0 at their end, -1 when
  // the archive holds fewer than `stored_size`.
  auto next = [&](size_t room) -> int64_t {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), stored_size - position));
    if (wanted == 0) return 0;
    size_t got = 0;
    while (got < wanted) {
      const int64_t n = read(input.get() + got, wanted - got);
      if (n <= 0) {
        *error = "the archive holds only " + std::to_string(position + static_cast<int64_t>(got)) +
                 " of the entry's " + std::to_string(stored_size) + " bytes";
        return -1;
      }
      got += static_cast<size_t>(n);
    }
    if (scrambled) ScrambleAt(input.get(), got, position);
    position += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
  };
  if (original_size < 0) {
    for (;;) {
      const int64_t n = next(kStreamPiece);
      if (n < 0) return false;
      if (n == 0) return true;
      if (!write(input.get(), static_cast<size_t>(n))) {
        *error = "cannot write the entry's bytes";
        return false;
      }
    }
  }
#ifdef TARVONIX_WITHOUT_ZSTD
  *error = kNoZstd;
  return false;
#else
  ZSTD_DCtx* context = DecodingContext();
  if (context == nullptr) {
    *error = "out of memory for decoding";
    return false;
  }
  // A frame whose window is larger than any the packer writes is refused
  // before its window is set aside (the decoder's memory is that window).
  ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kMaxWindowLog);
  std::unique_ptr<char[]> output(new char[kStreamPiece]);
  int64_t produced = 0;
  bool header_checked = false;
  bool frame_done = false;
  ZSTD_inBuffer in{input.get(), 0, 0};
  for (;;) {
    if (in.pos == in.size) {
      const int64_t n = next(kStreamPiece);
      if (n < 0) return false;
      if (n == 0) break;
      if (frame_done) {
        *error = "damaged compressed data: bytes follow the frame";
        return false;
      }
      in = ZSTD_inBuffer{input.get(), static_cast<size_t>(n), 0};
      // The header (at most 18 bytes) lies in the first piece unless the
      // whole entry is shorter; the declared length is checked before the
      // decoder sets any window aside.
      if (!header_checked) {
        if (!AnnouncesSize(input.get(), in.size, original_size, error)) return false;
        header_checked = true;
      }
    }
    while (in.pos < in.size && !frame_done) {
      ZSTD_outBuffer out{output.get(), kStreamPiece, 0};
      const size_t result = ZSTD_decompressStream(context, &out, &in);
      if (ZSTD_isError(result)) {
        *error = ZstdError(result);
        return false;
      }
      produced += static_cast<int64_t>(out.pos);
      if (produced > original_size) {
        *error = "compressed data decode to more than " + std::to_string(original_size) + " bytes";
        return false;
      }
      if (out.pos > 0 && !write(output.get(), out.pos)) {
        *error = "cannot write the entry's bytes";
        return false;
      }
      frame_done = result == 0;
    }
    if (frame_done && in.pos < in.size) {
      *error = "damaged compressed data: bytes follow the frame";
      return false;
    }
  }
  // Pieces the decoder still holds after the input ended.
  while (!frame_done) {
    ZSTD_outBuffer out{output.get(), kStreamPiece, 0};
    const size_t result = ZSTD_decompressStream(context, &out, &in);
    if (ZSTD_isError(result)) {
      *error = ZstdError(result);
      return false;
    }
    if (out.pos == 0 && result != 0) {
      *error = "damaged compressed data: the frame is cut short";
      return false;
    }
    produced += static_cast<int64_t>(out.pos);
    if (produced > original_size) {
      *error = "compressed data decode to more than " + std::to_string(original_size) + " bytes";
      return false;
    }
    if (out.pos > 0 && !write(output.get(), out.pos)) {
      *error = "cannot write the entry's bytes";
      return false;
    }
    frame_done = result == 0;
  }
  if (produced != original_size) {
    *error = "compressed data decode to " + std::to_string(produced) + " bytes instead of " +
             std::to_string(original_size);
    return false;
  }
  return true;
#endif
}

}  // namespace archive
