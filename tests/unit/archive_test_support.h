// Helpers shared by the archive tests.
#ifndef TARVONIX_TESTS_UNIT_ARCHIVE_TEST_SUPPORT_H_
#define TARVONIX_TESTS_UNIT_ARCHIVE_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_writer.h"
#include "archive/primitives.h"
#include "platform/platform.h"

namespace archive_test {

inline std::unique_ptr<ArchiveFile> MemoryArchive(const std::string& bytes) {
  const platform::File file =
      platform::MakeMemoryFile("archive-test", bytes.data(), bytes.size(), true);
  return file == platform::kNoFile ? nullptr : std::make_unique<ArchiveFile>(file);
}

// The bytes in front of a directory: signature, reserved lines, options.
inline std::string ArchiveHead(const std::string& options_line = "main.pl") {
  return archive::JoinedSignature() + "\r\n\r\n" + options_line + "\r\n";
}

// One entry written by hand (for layouts the writer refuses to make).
inline std::string RawEntry(const std::string& name, const std::string& size_line,
                            const std::string& data) {
  return name + "\r\n" + size_line + "\r\n" + data;
}

}  // namespace archive_test

#endif  // TARVONIX_TESTS_UNIT_ARCHIVE_TEST_SUPPORT_H_
