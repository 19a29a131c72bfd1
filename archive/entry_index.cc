/*
 * Builds and reads an archive's index of entries. BuildEntryIndex lays out a checksummed header,
 * then a table of one 32-bit checksum per body block, then a body of name-hash slots, fixed
 * 32-byte records, sorted first-component hashes, 32-byte digests and a string pool holding names,
 * differing tree paths, the perl text and NUL-ended labels. EntryIndex wraps such bytes, owned or
 * mapped, and must pass Open before any lookup. From then on every read of the body goes through
 * Checked, which sums each block the first time it is touched and remembers that in an atomic bit
 * set. The first damage met later is kept in damage_ under a mutex.
 */
#include "archive/entry_index.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "archive/entry_files.h"
#include "util/checksum.h"
#include "util/strings.h"

namespace archive {

namespace {

// The body is summed in blocks of this size; the reader accepts any power of two from 64 bytes to
// 1 MiB that the header gives.
constexpr uint32_t kBlockSize = 1024;
// A record: 64-bit data offset at 0, stored size at 8, decoded size at 12, name and tree-path
// string offsets at 16 and 20, their 16-bit lengths at 24 and 26, storage bits at 28, flags at 29,
// label number at 30.
constexpr size_t kRecordSize = 32;
// A slot holds the name hash's high 32 bits as a tag, then the record number plus one; an all-zero
// slot is empty.
constexpr size_t kSlotSize = 8;
constexpr size_t kDigestSize = 32;
constexpr int64_t kMaxSize = INT32_MAX;  // stored and decoded sizes, as size lines hold them
constexpr size_t kMaxName = 254;         // a name line's text

// Storage 0 is a plain entry; both bits may be set.
enum Storage : uint8_t { kScrambled = 1, kZstd = 2 };
enum Flags : uint8_t { kLibraryBeside = 1 };

// Header fields.
constexpr size_t kBlockSizeAt = 20, kEntryCountAt = 24, kSlotCountAt = 28, kFirstNameCountAt = 32,
                 kBlockCountAt = 36, kEntriesLengthAt = 40, kRecordsAt = 48, kSlotsAt = 56,
                 kFirstNamesAt = 64, kDigestsAt = 72, kStringsAt = 80, kStringsSizeAt = 88,
                 kPerlOffsetAt = 96, kPerlLengthAt = 100, kBlocksSumAt = 104, kLabelsOffsetAt = 112,
                 kLabelsLengthAt = 116, kHeaderSumAt = 120;

// Every field is little-endian, whatever the host's byte order.
uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Load16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint64_t Load64(const unsigned char* p) { return util::LoadLittle64(p); }

// The Store helpers write into a string already sized to hold the field.
void Store16(std::string& out, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
void Store32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
void Store64(std::string& out, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

// Rounds up to a multiple of 8: 121 becomes 128, 128 stays 128.
uint64_t AlignUp8(uint64_t n) { return (n + 7) & ~static_cast<uint64_t>(7); }

// Folds the high bits into the low ones, since the slot position comes from the low bits and the
// tag from the high 32.
uint64_t Finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  return h ^ (h >> 33);
}


// Passes the block's number to Checksum64 with the bytes and keeps the low 32 bits, the width the
// block table holds.
uint32_t BlockSum(const unsigned char* data, size_t length, uint32_t block) {
  return static_cast<uint32_t>(util::Checksum64(data, length, block));
}

// The directory part of a name, lower-cased in ASCII: "Lib/Foo.so" gives "lib", a top-level name
// gives "".
std::string DirectoryKey(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string() : util::LowerCaseAscii(std::string(name.substr(0, slash)));
}

// A digest of any length other than 32 bytes is stored as 32 zero bytes.
std::vector<unsigned char> RawDigest(const std::string& digest) {
  std::vector<unsigned char> raw(kDigestSize, 0);
  if (digest.size() == kDigestSize) {
    std::memcpy(raw.data(), digest.data(), kDigestSize);
  }
  return raw;
}

}  // namespace

// Skips empty and "." components: "./a/b" and "/a/b" give "a". A ".." met first gives "", as does
// a name with no component left.
std::string_view FirstComponent(std::string_view path) {
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part == "..") return std::string_view();
    if (!part.empty() && part != ".") return part;
  }
  return std::string_view();
}

// The builder places names and Find looks them up with this same hash, so any change breaks
// reading of existing indexes.
uint64_t IndexNameHash(std::string_view name) { return Finish(util::CaseFoldedHash(name)); }

// A different seed from IndexNameHash; these values only go into the sorted first-name list.
uint64_t FirstNameHash(std::string_view first_name) {
  return Finish(util::CaseFoldedHash(first_name, 0x84222325cbf29ce4ULL));
}

std::string BuildEntryIndex(const std::vector<IndexedEntry>& entries, std::string_view perl,
                            int64_t entries_length) {
  const size_t n = entries.size();

  // The strings: each name, and each tree path that differs from its name.
  std::string strings;
  // Offsets into the string pool; an entry whose tree path is empty or equals its name shares the
  // name's offset.
  std::vector<uint32_t> name_at(n), tree_at(n);
  for (size_t i = 0; i < n; ++i) {
    name_at[i] = static_cast<uint32_t>(strings.size());
    strings += entries[i].name;
    const std::string& tree = entries[i].tree_path;
    if (tree.empty() || tree == entries[i].name) {
      tree_at[i] = name_at[i];
    } else {
      tree_at[i] = static_cast<uint32_t>(strings.size());
      strings += tree;
    }
  }
  // The perl text follows all names and tree paths.
  const uint32_t perl_at = static_cast<uint32_t>(strings.size());
  strings += perl;
  // The labels, each once, in order of first use.
  std::map<std::string, uint16_t> label_numbers;
  // Label 0 means none. Numbers start at 1 in order of first use; empty labels and labels holding
  // a NUL (the separator) get 0, as does any new label after 65535 distinct ones.
  std::vector<uint16_t> label_of(n, 0);
  const uint32_t labels_at = static_cast<uint32_t>(strings.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& label = entries[i].label;
    if (label.empty() || label.find('\0') != std::string::npos) continue;
    auto found = label_numbers.find(label);
    if (found == label_numbers.end()) {
      if (label_numbers.size() >= 0xffff) continue;
      found = label_numbers.emplace(label, static_cast<uint16_t>(label_numbers.size() + 1)).first;
      strings += label;
      strings += '\0';
    }
    label_of[i] = found->second;
  }
  // Computed as the pool's growth since labels_at.
  const uint32_t labels_length = static_cast<uint32_t>(strings.size()) - labels_at;

  // The slots: the first entry of each name (in any letter case) is placed;
  // a later one of the same name stays unreachable, as in a walk's index.
  uint32_t slot_count = 16;
  while (slot_count < 2 * n) slot_count *= 2;
  // The slot count is the smallest power of two from 16 up that is at least 2n: for n = 20 it goes
  // 16, 32, 64. The table is then at most half full, and Open demands more slots than entries.
  std::vector<uint64_t> slots(slot_count, 0);  // tag << 32 | record + 1
  std::vector<bool> reachable(n, false);
  for (size_t i = 0; i < n; ++i) {
    // Linear probing; the tag lets Find pass over slots of other names without reading their
    // records.
    const uint64_t hash = IndexNameHash(entries[i].name);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    bool shadowed = false;
    size_t at = hash & (slot_count - 1);
    for (; slots[at] != 0; at = (at + 1) & (slot_count - 1)) {
      // The slot's low half is the record number plus one.
      const size_t other = static_cast<uint32_t>(slots[at]) - 1;
      if (util::EqualIgnoringAsciiCase(entries[other].name, entries[i].name)) {
        shadowed = true;
        break;
      }
    }
    // A later duplicate gets no slot and is not reachable, so it neither counts as a library nor
    // gets kLibraryBeside.
    if (shadowed) continue;
    slots[at] = static_cast<uint64_t>(tag) << 32 | (i + 1);
    reachable[i] = true;
  }

  // Libraries by directory, among the reachable entries: a library whose
  // directory holds another may need it (the packer puts a library's needs
  // beside it), and only then are its needs read.
  std::map<std::string, int> libraries;
  // Counts reachable libraries per directory key; more than one in a directory sets kLibraryBeside
  // on each of them.
  for (size_t i = 0; i < n; ++i)
    if (reachable[i] && IsLibraryName(entries[i].name)) ++libraries[DirectoryKey(entries[i].name)];

  // Both the name and the tree path of every entry, reachable or not, contribute; sorting and
  // removing repeats lets SurelyLacksFirstName search by halves.
  std::vector<uint64_t> first_names;
  for (const IndexedEntry& entry : entries) {
    for (std::string_view path : {std::string_view(entry.name), std::string_view(entry.tree_path)}) {
      const std::string_view first = FirstComponent(path);
      if (!first.empty()) first_names.push_back(FirstNameHash(first));
    }
  }
  std::sort(first_names.begin(), first_names.end());
  first_names.erase(std::unique(first_names.begin(), first_names.end()), first_names.end());

  // The body's sections, from the body's start.
  const uint64_t slots_rel = 0;
  // Every section before the strings has a size that is a multiple of 8, so each one starts
  // 8-aligned from the body's start; the strings come last at any length.
  const uint64_t records_rel = slots_rel + kSlotSize * slot_count;
  const uint64_t first_names_rel = records_rel + kRecordSize * n;
  const uint64_t digests_rel = first_names_rel + 8 * first_names.size();
  const uint64_t strings_rel = digests_rel + kDigestSize * n;
  const uint64_t body_size = strings_rel + strings.size();
  // Rounds up: a body of 2500 bytes takes 3 blocks of 1024, the last holding 452.
  const uint32_t block_count = static_cast<uint32_t>((body_size + kBlockSize - 1) / kBlockSize);
  // The body starts after the header and its 4-byte-per-block table, rounded up to 8; Open
  // recomputes the same value.
  const uint64_t body = AlignUp8(kIndexHeaderSize + 4 * static_cast<uint64_t>(block_count));

  // Zero-filled, so empty slots, padding and unused space are zero bytes.
  std::string out(body + body_size, '\0');
  std::memcpy(out.data(), kIndexMagic.data(), kIndexMagic.size());
  Store32(out, kBlockSizeAt, kBlockSize);
  Store32(out, kEntryCountAt, static_cast<uint32_t>(n));
  Store32(out, kSlotCountAt, slot_count);
  Store32(out, kFirstNameCountAt, static_cast<uint32_t>(first_names.size()));
  Store32(out, kBlockCountAt, block_count);
  Store64(out, kEntriesLengthAt, static_cast<uint64_t>(entries_length));
  Store64(out, kRecordsAt, body + records_rel);
  Store64(out, kSlotsAt, body + slots_rel);
  Store64(out, kFirstNamesAt, body + first_names_rel);
  Store64(out, kDigestsAt, body + digests_rel);
  Store64(out, kStringsAt, body + strings_rel);
  Store64(out, kStringsSizeAt, strings.size());
  Store32(out, kPerlOffsetAt, perl_at);
  Store32(out, kPerlLengthAt, static_cast<uint32_t>(perl.size()));
  Store32(out, kLabelsOffsetAt, labels_at);
  Store32(out, kLabelsLengthAt, labels_length);

  for (uint32_t s = 0; s < slot_count; ++s) {
    const size_t at = body + slots_rel + kSlotSize * s;
    Store32(out, at, static_cast<uint32_t>(slots[s] >> 32));
    Store32(out, at + 4, static_cast<uint32_t>(slots[s]));
  }
  for (size_t i = 0; i < n; ++i) {
    const IndexedEntry& entry = entries[i];
    const size_t at = body + records_rel + kRecordSize * i;
    const bool compressed = entry.decoded_size >= 0;
    Store64(out, at, static_cast<uint64_t>(entry.data_offset));
    Store32(out, at + 8, static_cast<uint32_t>(entry.stored_size));
    // A plain entry's decoded size equals its stored size; ReadRecord refuses anything else.
    Store32(out, at + 12, static_cast<uint32_t>(compressed ? entry.decoded_size : entry.stored_size));
    Store32(out, at + 16, name_at[i]);
    Store32(out, at + 20, tree_at[i]);
    Store16(out, at + 24, static_cast<uint16_t>(entry.name.size()));
    const bool own_tree = !entry.tree_path.empty() && entry.tree_path != entry.name;
    Store16(out, at + 26, static_cast<uint16_t>(own_tree ? entry.tree_path.size() : entry.name.size()));
    out[at + 28] = static_cast<char>((entry.scrambled ? kScrambled : 0) | (compressed ? kZstd : 0));
    const bool beside = reachable[i] && IsLibraryName(entry.name) &&
                        libraries[DirectoryKey(entry.name)] > 1;
    out[at + 29] = static_cast<char>(beside ? kLibraryBeside : 0);
    Store16(out, at + 30, label_of[i]);
    const std::vector<unsigned char> digest = RawDigest(entry.sha256);
    std::memcpy(out.data() + body + digests_rel + kDigestSize * i, digest.data(), kDigestSize);
  }
  for (size_t k = 0; k < first_names.size(); ++k) Store64(out, body + first_names_rel + 8 * k, first_names[k]);
  std::memcpy(out.data() + body + strings_rel, strings.data(), strings.size());

  // out is not resized after this, so the pointer stays valid for the sums below.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(out.data());
  for (uint32_t b = 0; b < block_count; ++b) {
    const uint64_t start = body + static_cast<uint64_t>(b) * kBlockSize;
    // The last block may be shorter than kBlockSize.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kBlockSize, out.size() - start));
    Store32(out, kIndexHeaderSize + 4 * b, BlockSum(bytes + start, length, b));
  }
  // The table and the padding after it up to the body.
  Store64(out, kBlocksSumAt, util::Checksum64(bytes + kIndexHeaderSize, body - kIndexHeaderSize));
  // Written last: the header sum covers every byte before its field, the block-table sum at
  // kBlocksSumAt included.
  Store64(out, kHeaderSumAt, util::Checksum64(bytes, kHeaderSumAt));
  return out;
}

// ---- Reading ---------------------------------------------------------------

std::unique_ptr<EntryIndex> EntryIndex::FromBytes(std::string bytes, int64_t entries_start,
                                                  int64_t file_size, std::string* damage) {
  // The index owns the bytes, so data_ stays valid for its lifetime.
  std::unique_ptr<EntryIndex> index(new EntryIndex);
  index->owned_ = std::move(bytes);
  index->data_ = reinterpret_cast<const unsigned char*>(index->owned_.data());
  index->length_ = index->owned_.size();
  if (!index->Open(entries_start, file_size, damage)) return nullptr;
  return index;
}

// The mapping is kept in mapping_ for the index's lifetime; `length` is taken as the index's size
// within it.
std::unique_ptr<EntryIndex> EntryIndex::FromMapping(std::unique_ptr<platform::MappedRegion> mapping,
                                                    size_t length, int64_t entries_start,
                                                    int64_t file_size, std::string* damage) {
  if (!mapping || mapping->data() == nullptr) {
    *damage = "the index cannot be mapped";
    return nullptr;
  }
  std::unique_ptr<EntryIndex> index(new EntryIndex);
  index->data_ = reinterpret_cast<const unsigned char*>(mapping->data());
  index->length_ = length;
  index->mapping_ = std::move(mapping);
  if (!index->Open(entries_start, file_size, damage)) return nullptr;
  return index;
}

EntryIndex::~EntryIndex() = default;

// The checks run in order: magic, header sum, block size, length against block count, block-table
// sum, slot count, section bounds, then archive length; each later check relies on the fields the
// earlier ones vouch for.
bool EntryIndex::Open(int64_t entries_start, int64_t file_size, std::string* damage) {
  auto fail = [damage](const std::string& why) {
    *damage = why;
    return false;
  };
  if (length_ < kIndexHeaderSize ||
      std::memcmp(data_, kIndexMagic.data(), kIndexMagic.size()) != 0)
    return fail("the index has no header");
  if (util::Checksum64(data_, kHeaderSumAt) != Load64(data_ + kHeaderSumAt))
    return fail("the index's header does not match its checksum");
  block_size_ = Load32(data_ + kBlockSizeAt);
  entry_count_ = Load32(data_ + kEntryCountAt);
  slot_count_ = Load32(data_ + kSlotCountAt);
  first_name_count_ = Load32(data_ + kFirstNameCountAt);
  block_count_ = Load32(data_ + kBlockCountAt);
  const uint64_t entries_length = Load64(data_ + kEntriesLengthAt);
  records_ = Load64(data_ + kRecordsAt);
  slots_ = Load64(data_ + kSlotsAt);
  first_names_ = Load64(data_ + kFirstNamesAt);
  digests_ = Load64(data_ + kDigestsAt);
  strings_ = Load64(data_ + kStringsAt);
  strings_size_ = Load64(data_ + kStringsSizeAt);
  const uint32_t perl_at = Load32(data_ + kPerlOffsetAt);
  const uint32_t perl_length = Load32(data_ + kPerlLengthAt);
  const uint32_t labels_at = Load32(data_ + kLabelsOffsetAt);
  const uint32_t labels_length = Load32(data_ + kLabelsLengthAt);

  // The header is sound (its checksum holds), so what fails here is a
  // writer's mistake or a format this reader does not know: damage all the same.
  if (block_size_ < 64 || block_size_ > (1u << 20) || (block_size_ & (block_size_ - 1)) != 0)
    return fail("the index has a bad block size");
  body_offset_ = AlignUp8(kIndexHeaderSize + 4 * static_cast<uint64_t>(block_count_));
  // The body must split into exactly block_count_ blocks: a 2500-byte body with 1024-byte blocks
  // needs 3.
  if (body_offset_ > length_ ||
      (length_ - body_offset_ + block_size_ - 1) / block_size_ != block_count_)
    return fail("the index's length does not match its block count");
  if (util::Checksum64(data_ + kIndexHeaderSize, static_cast<size_t>(body_offset_ - kIndexHeaderSize)) !=
      Load64(data_ + kBlocksSumAt))
    return fail("the index's block table does not match its checksum");
  // A power of two lets Find mask the hash; more slots than entries leaves a well-formed table at
  // least one empty slot.
  if (slot_count_ == 0 || (slot_count_ & (slot_count_ - 1)) != 0 || slot_count_ <= entry_count_)
    return fail("the index has a bad slot count");
  // Compares `size` with the room left instead of adding it to `offset`, so huge header values
  // cannot wrap around.
  auto inside = [this](uint64_t offset, uint64_t size) {
    return offset >= body_offset_ && offset <= length_ && size <= length_ - offset;
  };
  if (!inside(records_, kRecordSize * static_cast<uint64_t>(entry_count_)) ||
      !inside(slots_, kSlotSize * static_cast<uint64_t>(slot_count_)) ||
      !inside(first_names_, 8 * static_cast<uint64_t>(first_name_count_)) ||
      !inside(digests_, kDigestSize * static_cast<uint64_t>(entry_count_)) ||
      !inside(strings_, strings_size_) || perl_at > strings_size_ ||
      perl_length > strings_size_ - perl_at || labels_at > strings_size_ ||
      labels_length > strings_size_ - labels_at)
    return fail("the index has a section outside itself");
  // The end of the archive is known from here: a cut or lengthened file is
  // told at start, without looking at any entry.
  if (file_size >= 0 && (entries_start < 0 || file_size < entries_start ||
                         entries_length != static_cast<uint64_t>(file_size - entries_start))) {
    // The clamp keeps the sum from overflowing. With entries_start 100, entries_length 900 and
    // file_size 950, the expected end is 1000 and the file is reported 50 bytes short.
    const int64_t expected = entries_start + static_cast<int64_t>(std::min<uint64_t>(entries_length, INT64_MAX / 2));
    *damage = file_size < expected
                  ? "the file ends " + std::to_string(expected - file_size) +
                        " bytes before the end of its last entry (cut short?)"
                  : std::to_string(file_size - expected) + " bytes follow its last entry";
    return false;
  }
  entries_start_ = entries_start;
  entries_length_ = static_cast<int64_t>(entries_length);
  // One bit per body block, all clear; only Checked sets them.
  checked_.reset(new std::atomic<uint64_t>[(block_count_ + 63) / 64]());
  if (perl_length > 0) {
    // The perl text is summed at open, so perl_ can later be used as it is; it views data_ and
    // lives as long as the index.
    const unsigned char* perl = Checked(strings_ + perl_at, perl_length);
    if (perl == nullptr) {
      *damage = this->damage();
      return false;
    }
    perl_ = std::string_view(reinterpret_cast<const char*>(perl), perl_length);
  }
  labels_at_ = labels_at;
  labels_length_ = labels_length;
  return true;
}

// Labels are split at their NULs once, on first use, under call_once. If their blocks fail the
// check, labels_ stays empty and every nonzero number reports damage; Damaged keeps the checksum
// reason, as it came first.
bool EntryIndex::Label(uint16_t number, std::string_view* label) const {
  *label = std::string_view();
  if (number == 0) return true;
  std::call_once(labels_once_, [this] {
    const unsigned char* text = labels_length_ > 0 ? Checked(strings_ + labels_at_, labels_length_) : nullptr;
    if (text == nullptr) return;
    const char* p = reinterpret_cast<const char*>(text);
    const char* end = p + labels_length_;
    while (p < end) {
      const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
      if (nul == nullptr) break;
      labels_.emplace_back(p, static_cast<size_t>(nul - p));
      p = nul + 1;
    }
  });
  // Label 1 is labels_[0].
  if (number > labels_.size()) return Damaged("the index names a label it does not hold");
  *label = labels_[number - 1];
  return true;
}

// Only the first reason is kept; the return is always false, so callers can return it directly.
bool EntryIndex::Damaged(const std::string& reason) const {
  std::lock_guard<std::mutex> lock(damage_mutex_);
  if (damage_.empty()) damage_ = reason;
  return false;
}

std::string EntryIndex::damage() const {
  std::lock_guard<std::mutex> lock(damage_mutex_);
  return damage_;
}

// Sums each block the range touches, unless already marked: with 1024-byte blocks, 40 bytes
// starting 1000 bytes into the body check blocks 0 and 1. Two threads may both sum an unmarked
// block; each then sets the same bit.
const unsigned char* EntryIndex::Checked(uint64_t offset, uint64_t length) const {
  if (offset < body_offset_ || offset > length_ || length > length_ - offset) {
    Damaged("the index points outside itself");
    return nullptr;
  }
  // An empty range inside the index needs no block checked.
  if (length == 0) return data_ + offset;
  const uint64_t first = (offset - body_offset_) / block_size_;
  const uint64_t last = (offset + length - 1 - body_offset_) / block_size_;
  for (uint64_t b = first; b <= last; ++b) {
    std::atomic<uint64_t>& word = checked_[b / 64];
    const uint64_t bit = uint64_t{1} << (b % 64);
    if ((word.load(std::memory_order_acquire) & bit) != 0) continue;
    const uint64_t start = body_offset_ + b * block_size_;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(block_size_, length_ - start));
    if (BlockSum(data_ + start, size, static_cast<uint32_t>(b)) != Load32(data_ + kIndexHeaderSize + 4 * b)) {
      Damaged("block " + std::to_string(b) + " of the index does not match its checksum");
      return nullptr;
    }
    word.fetch_or(bit, std::memory_order_acq_rel);
  }
  return data_ + offset;
}

// Does not check `i` against entry_count_; RecordAt and Find do that before calling. The digest
// and label are left empty here, and only RecordAt fills them.
bool EntryIndex::ReadRecord(size_t i, IndexRecord* record, uint16_t* label) const {
  const unsigned char* p = Checked(records_ + kRecordSize * i, kRecordSize);
  if (p == nullptr) return false;
  const uint64_t data_offset = Load64(p);
  const uint32_t stored = Load32(p + 8);
  const uint32_t decoded = Load32(p + 12);
  const uint32_t name_at = Load32(p + 16);
  const uint32_t tree_at = Load32(p + 20);
  const uint16_t name_length = Load16(p + 24);
  const uint16_t tree_length = Load16(p + 26);
  const uint8_t storage = p[28];
  const uint8_t flags = p[29];
  if (label != nullptr) *label = Load16(p + 30);
  const std::string where = "the index's entry " + std::to_string(i + 1);
  if ((storage & ~(kScrambled | kZstd)) != 0 || (flags & ~kLibraryBeside) != 0)
    return Damaged(where + " has an unknown storage");
  // A plain entry's sizes must match, and a scrambled or compressed one cannot be empty.
  if (stored > kMaxSize || decoded > kMaxSize || (!(storage & kZstd) && decoded != stored) ||
      (storage != 0 && stored == 0))
    return Damaged(where + " has impossible sizes");
  // Data offsets are relative to entries_start_ and must fit, with their stored bytes, within
  // entries_length_.
  if (data_offset > static_cast<uint64_t>(entries_length_) ||
      stored > static_cast<uint64_t>(entries_length_) - data_offset)
    return Damaged(where + " lies outside the archive");
  // A name holds 1 to kMaxName bytes, a tree path at least one, and both must lie within the
  // string pool.
  if (name_length == 0 || name_length > kMaxName || tree_length == 0 || name_at > strings_size_ ||
      name_length > strings_size_ - name_at || tree_at > strings_size_ ||
      tree_length > strings_size_ - tree_at)
    return Damaged(where + " has a bad name");
  const unsigned char* name = Checked(strings_ + name_at, name_length);
  // The tree path is only checked once the name has passed.
  const unsigned char* tree = name == nullptr ? nullptr : Checked(strings_ + tree_at, tree_length);
  if (tree == nullptr) return false;
  EntryHeader& header = record->header;
  header.name.assign(reinterpret_cast<const char*>(name), name_length);
  // A negative size marks a scrambled entry, the form ExtractEntryToFile takes.
  header.size = (storage & kScrambled) ? -static_cast<int32_t>(stored) : static_cast<int32_t>(stored);
  // Turned into an offset in the archive file.
  header.data_offset = entries_start_ + static_cast<int64_t>(data_offset);
  header.original_size = (storage & kZstd) ? static_cast<int64_t>(decoded) : -1;
  header.index_record = static_cast<int64_t>(i);
  record->tree_path = std::string_view(reinterpret_cast<const char*>(tree), tree_length);
  record->library_beside = (flags & kLibraryBeside) != 0;
  record->sha256 = std::string_view();
  record->label = std::string_view();
  return true;
}

// A full record: ReadRecord's fields plus the digest and the label text, each from checked blocks.
bool EntryIndex::RecordAt(size_t i, IndexRecord* record) const {
  if (i >= entry_count_) return Damaged("the index has no entry " + std::to_string(i + 1));
  uint16_t label = 0;
  if (!ReadRecord(i, record, &label)) return false;
  const unsigned char* digest = Checked(digests_ + kDigestSize * i, kDigestSize);
  if (digest == nullptr) return false;
  record->sha256 = std::string_view(reinterpret_cast<const char*>(digest), kDigestSize);
  return Label(label, &record->label);
}

// Probes from hash & mask until an empty slot (kMissing) or a case-insensitive name match. At most
// slot_count_ probes are made, so a table with no empty slot still ends, as kMissing.
EntryIndex::Found EntryIndex::Find(std::string_view name, IndexRecord* record) const {
  const uint64_t hash = IndexNameHash(name);
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  const uint64_t mask = slot_count_ - 1;
  uint64_t at = hash & mask;
  for (uint32_t probe = 0; probe < slot_count_; ++probe, at = (at + 1) & mask) {
    const unsigned char* slot = Checked(slots_ + kSlotSize * at, kSlotSize);
    if (slot == nullptr) return Found::kDamaged;
    const uint32_t number = Load32(slot + 4);
    if (number == 0) return Found::kMissing;
    if (number > entry_count_) {
      Damaged("a slot of the index names no entry");
      return Found::kDamaged;
    }
    // A tag mismatch cannot be the same name, so its record is not read.
    if (Load32(slot) != tag) continue;
    if (!ReadRecord(number - 1, record)) return Found::kDamaged;
    if (util::EqualIgnoringAsciiCase(record->header.name, name)) return Found::kFound;
  }
  return Found::kMissing;
}

// True only when no stored first-name hash equals this one's; a match, which could be a hash
// collision, or a damaged block gives false, meaning the name may be present.
bool EntryIndex::SurelyLacksFirstName(std::string_view first_name) const {
  const uint64_t wanted = FirstNameHash(first_name);
  size_t low = 0, high = first_name_count_;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const unsigned char* p = Checked(first_names_ + 8 * middle, 8);
    if (p == nullptr) return false;
    const uint64_t value = Load64(p);
    if (value == wanted) return false;
    if (value < wanted) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return true;
}

// Sums every body block not yet checked, at once; an index with an empty body passes.
bool EntryIndex::CheckAllBlocks() const {
  if (length_ > body_offset_ && Checked(body_offset_, length_ - body_offset_) == nullptr) return false;
  return true;
}

}  // namespace archive
