// The archive's index: the first entry of every archive the packer writes
// (named kManifestEntryName, version 2 of the manifest), an ordinary entry to
// a walk of the directory. It lists every entry after it: its name and place
// in the program's tree, where its data stand, how they are stored (plain,
// scrambled, a zstd frame) and how long they are once decoded, and the
// SHA-256 of the stored bytes; and it holds a hash table of the names, so
// that a start finds an entry without reading the others.
//
// A start maps the index (or reads it, when it is small) and checks only its
// header and the table of block checksums; every other byte is checked when
// a lookup first reads its block. So a start costs the same whatever the
// number of entries the program never reads, and no damaged byte of the
// index is ever used: damage met by a lookup is reported as damage (never as
// a missing entry, which would send perl to the disk).
//
// Layout (integers little-endian; offsets from the index's first byte):
//
//   0    "tarvonix-manifest 2\n"
//   20   u32 block size          u32 entry count        u32 slot count
//   32   u32 first-name count    u32 block count
//   40   u64 entries length: bytes from the end of the index's data to the
//        end of the archive (the entries, headers and data)
//   48   u64 offsets of the records, slots, first names, digests, strings
//   88   u64 size of the strings
//   96   u32 offset and u32 length of the embedded perl's description in the
//        strings
//   104  u64 checksum of the block table and the padding after it
//   112  u32 offset and u32 length of the labels in the strings: each
//        ended by a NUL, numbered from 1
//   120  u64 checksum of bytes 0..119
//   128  u32 checksum of each block of the body (util::Checksum64's low half,
//        seeded with the block's number); the body starts at the next
//        multiple of 8 and runs to the end, cut in blocks of the block size.
//
//   record (32 bytes, one per entry, in archive order):
//     u64 data offset (from the end of the index's data)
//     u32 stored size   u32 decoded size (the stored size unless compressed)
//     u32 name offset   u32 tree path offset (in the strings)
//     u16 name length   u16 tree path length
//     u8 storage (bit 0 scrambled, bit 1 a zstd frame)
//     u8 flags (bit 0: another library stands in its directory)
//     u16 label number (0: none): why the packer took the file
//   slot (8 bytes; a power of two of them, at most half used):
//     u32 high half of the name's hash   u32 record number + 1 (0: free)
//   first names: sorted u64 hashes of the first components of every name
//     and tree path
//   digests: 32 bytes per record, the SHA-256 of its stored bytes
#ifndef TARVONIX_ARCHIVE_ENTRY_INDEX_H_
#define TARVONIX_ARCHIVE_ENTRY_INDEX_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "archive/directory.h"
#include "platform/files.h"

namespace archive {

constexpr std::string_view kIndexMagic = "tarvonix-manifest 2\n";
constexpr size_t kIndexHeaderSize = 128;

// What the packer records about one entry.
struct IndexedEntry {
  std::string name;
  std::string tree_path;        // its place below the storage directory; "" at its name
  int64_t data_offset = 0;      // from the end of the index's data
  int64_t stored_size = 0;
  int64_t decoded_size = -1;    // compressed entries: the decoded length; -1 otherwise
  bool scrambled = false;
  std::string sha256;           // the stored bytes' digest, 32 bytes; "" when not recorded
  std::string label;            // why the packer took it ("traced", "scanned"...); may be empty
};

// The longest tree path an index holds.
constexpr size_t kMaxTreePath = 65535;

// The index of `entries` (in archive order), with the embedded perl's
// description (may be empty) and the length of what follows the index's data
// (`entries_length`). Names hold 1 to 254 bytes, tree paths at most
// kMaxTreePath (the writer checks both).
std::string BuildEntryIndex(const std::vector<IndexedEntry>& entries, std::string_view perl,
                            int64_t entries_length);

// The hash of a name in any letter case, as the index's slots hold it.
uint64_t IndexNameHash(std::string_view name);
// The hash of a path's first component (lower-cased), as the first names hold it.
uint64_t FirstNameHash(std::string_view first_name);

// A record read back: the entry's header as a walk would give it (its data
// offset absolute), its place in the tree and its digest.
struct IndexRecord {
  EntryHeader header;
  std::string_view tree_path;   // views into the index
  std::string_view sha256;      // 32 bytes, or all zero when not recorded
  bool library_beside = false;  // another library stands in its directory
  std::string_view label;       // as IndexedEntry::label
};

class EntryIndex {
 public:
  enum class Found { kFound, kMissing, kDamaged };

  // The index in `bytes`, whose entries start at `entries_start` in a file
  // of `file_size` bytes (-1: not checked). Null, with a one-line reason in
  // `damage`, when the header or block table is damaged or the file is not
  // as long as the index says.
  static std::unique_ptr<EntryIndex> FromBytes(std::string bytes, int64_t entries_start,
                                               int64_t file_size, std::string* damage);
  // The same over `length` bytes of a mapping, which the index keeps.
  static std::unique_ptr<EntryIndex> FromMapping(std::unique_ptr<platform::MappedRegion> mapping,
                                                 size_t length, int64_t entries_start,
                                                 int64_t file_size, std::string* damage);

  size_t size() const { return entry_count_; }
  std::string_view perl() const { return perl_; }
  int64_t entries_start() const { return entries_start_; }

  // The first entry named `name` in any letter case. kDamaged, with the
  // reason in damage(), when a byte the lookup needed is damaged.
  Found Find(std::string_view name, IndexRecord* record) const;
  // Record `i` (archive order); false, with the reason in damage(), when
  // it is damaged.
  bool RecordAt(size_t i, IndexRecord* record) const;
  // Whether no name and no tree path starts with the component
  // `first_name` (any letter case). False when unsure (and on damage).
  bool SurelyLacksFirstName(std::string_view first_name) const;
  // Checks every block (verify's reading): false, with the reason in
  // damage(), when one is damaged.
  bool CheckAllBlocks() const;

  // The first damage met, as one line; empty when none.
  std::string damage() const;

  ~EntryIndex();
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;

 private:
  EntryIndex() = default;
  bool Open(int64_t entries_start, int64_t file_size, std::string* damage);
  // `length` bytes at `offset` of the index, each block they touch checked
  // first; nullptr (the damage noted) when out of bounds or damaged.
  const unsigned char* Checked(uint64_t offset, uint64_t length) const;
  bool Damaged(const std::string& reason) const;
  // The record's header, its bounds checked; false (damage noted) when it
  // is not a record the packer could write.
  bool ReadRecord(size_t i, IndexRecord* record, uint16_t* label = nullptr) const;

  std::string owned_;
  std::unique_ptr<platform::MappedRegion> mapping_;
  const unsigned char* data_ = nullptr;
  size_t length_ = 0;
  int64_t entries_start_ = 0;
  int64_t entries_length_ = 0;

  uint32_t block_size_ = 0;
  uint32_t block_count_ = 0;
  uint64_t body_offset_ = 0;
  uint32_t entry_count_ = 0;
  uint32_t slot_count_ = 0;
  uint32_t first_name_count_ = 0;
  uint64_t records_ = 0, slots_ = 0, first_names_ = 0, digests_ = 0, strings_ = 0;
  uint64_t strings_size_ = 0;
  std::string_view perl_;
  // The labels, read at the first RecordAt that needs one.
  bool Label(uint16_t number, std::string_view* label) const;
  uint32_t labels_at_ = 0, labels_length_ = 0;
  mutable std::once_flag labels_once_;
  mutable std::vector<std::string_view> labels_;

  // One bit per block: checked and found sound. Checking twice is harmless,
  // so threads need no more than atomic bits.
  std::unique_ptr<std::atomic<uint64_t>[]> checked_;
  mutable std::mutex damage_mutex_;
  mutable std::string damage_;
};

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ENTRY_INDEX_H_
