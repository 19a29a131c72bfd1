/*
 * Tracks the newest glibc release that any added ELF file asks for, and the file that first needed
 * it. Each file's own release is kept in order, so that FirstNewerThan can later name the first
 * file over a limit.
 */
#include "packer/glibc_floor.h"

#include "platform/elf.h"

namespace packer {

void GlibcFloor::Add(const std::string& name, const std::string& bytes) {
  if (bytes.compare(0, 4, "\x7f" "ELF") != 0) return;
  const std::string newest =
      platform::NewestGlibcVersion(platform::ElfVersionNeeds(bytes.data(), bytes.size()));
  if (newest.empty()) return;
  files_.emplace_back(name, newest);
  // The strict comparison keeps the earlier file when two need the same release.
  if (version_.empty() || platform::CompareDottedVersions(newest, version_) > 0) {
    version_ = newest;
    needed_by_ = name;
  }
}

std::string GlibcFloor::FirstNewerThan(const std::string& limit, std::string* version) const {
  for (const auto& [name, needed] : files_) {
    if (platform::CompareDottedVersions(needed, limit) > 0) {
      *version = needed;
      return name;
    }
  }
  return std::string();
}

std::string GlibcFloor::Description() const {
  // When no versioned file was seen, the text names 2.2.5.
  return "runs on x86-64 Linux with glibc \u2265 " + (version_.empty() ? "2.2.5" : version_);
}

bool IsGlibcRelease(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  bool dot = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // i - 1 is valid because the first character is not a dot. "2..3" fails here, and "2" fails
      // at the end for lack of a dot.
      if (text[i - 1] == '.') return false;
      dot = true;
    } else if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return dot;
}

}  // namespace packer
