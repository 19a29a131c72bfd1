/*
 * Reads and writes the Windows resource section. ReadResources finds the section that holds the
 * resource directory and hands its bytes to ResourceReader. The reader walks the type, name and
 * language directories depth first, checks every offset against the section, and turns each leaf
 * into a Resource with its path, code page and data copied from the image. BuildResourceSection
 * does the reverse: it sorts the resources and rebuilds the three-level tree as nodes. It then
 * lays out the directories level by level, then data entries, names and 8-byte-aligned data,
 * fixing every offset before writing any byte.
 */
#include "packer/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace packer {

namespace {

// A directory header is 16 bytes, with its named and numbered entry counts at offsets 12 and 14,
// and its 8-byte entries follow it; a data entry holds RVA, size and code page in its first 12
// bytes.
constexpr size_t kDirectorySize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
// In an entry's first word the high bit marks a name offset; in its second, a subdirectory rather
// than a data entry.
constexpr uint32_t kHighBit = 0x80000000u;
// Type, name, language: the depth of every resource tree Windows reads.
constexpr int kLevels = 3;
// More entries in one directory than any program has: damage.
constexpr size_t kMaxEntries = 65536;

// These readers assume 2 or 4 bytes in range; every caller checks the size first.
uint16_t Little16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Little32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put16(std::string* out, size_t at, uint16_t value) {
  (*out)[at] = static_cast<char>(value);
  (*out)[at + 1] = static_cast<char>(value >> 8);
}
void Put32(std::string* out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>(value >> (8 * i));
}
// Rounds up to a multiple of `to`: Align(13, 8) is 16, and Align(16, 8) stays 16.
size_t Align(size_t value, size_t to) { return (value + to - 1) / to * to; }

// Reads the directory tree of one resource section (its bytes as loaded).
class ResourceReader {
 public:
  ResourceReader(std::string_view image, const platform::PeLayout& layout, std::string_view section)
      : image_(image), layout_(layout), section_(section) {}

  // `offset` counts from the section view's start. `path` is shared down the recursion: each entry
  // overwrites the key of its own level before descending, and a leaf copies the whole path.
  bool ReadDirectory(uint32_t offset, int level, Resource* path, std::vector<Resource>* out,
                     std::string* error) {
    // Counts every directory visited in the whole walk, so a directory that points back at itself
    // fails here instead of recursing forever.
    if (++directories_ > kMaxEntries) return Fail("too many resource directories", error);
    // Written as a subtraction so that offset plus size cannot overflow.
    if (offset > section_.size() || section_.size() - offset < kDirectorySize)
      return Fail("a resource directory lies outside its section", error);
    const auto* head = Bytes(offset);
    // Named and numbered entries share one array, so the count is their sum.
    const size_t count = size_t{Little16(head + 12)} + Little16(head + 14);
    // Dividing the space left by the entry size avoids multiplying a large count.
    if ((section_.size() - offset - kDirectorySize) / kDirectoryEntrySize < count)
      return Fail("a resource directory's entries run past its section", error);
    for (size_t i = 0; i < count; ++i) {
      const auto* entry = Bytes(offset + kDirectorySize + i * kDirectoryEntrySize);
      const uint32_t name = Little32(entry);
      const uint32_t target = Little32(entry + 4);
      ResourceKey key;
      if ((name & kHighBit) != 0) {
        if (!ReadName(name & ~kHighBit, &key.name, error)) return false;
        key.named = true;
      } else {
        key.id = static_cast<uint16_t>(name);
      }
      if (level == 0) path->type = key;
      if (level == 1) path->name = key;
      // A named language has no numeric id and is kept as 0.
      if (level == 2) path->language = key.named ? 0 : key.id;
      const bool subdirectory = (target & kHighBit) != 0;
      // Levels 0 and 1 must point to subdirectories and level 2 to data entries; any other shape
      // is refused.
      if (subdirectory != (level + 1 < kLevels))
        return Fail("the resource directory is not three levels deep", error);
      if (subdirectory) {
        if (!ReadDirectory(target & ~kHighBit, level + 1, path, out, error)) return false;
      } else if (!ReadData(target, *path, out, error)) {
        return false;
      }
    }
    return true;
  }

 private:
  const unsigned char* Bytes(size_t offset) const {
    return reinterpret_cast<const unsigned char*>(section_.data()) + offset;
  }
  static bool Fail(const char* why, std::string* error) {
    *error = why;
    return false;
  }
  // A name is a 16-bit length followed by that many UTF-16 units, with no terminator.
  bool ReadName(uint32_t offset, std::u16string* name, std::string* error) const {
    if (offset > section_.size() || section_.size() - offset < 2)
      return Fail("a resource name lies outside its section", error);
    const size_t length = Little16(Bytes(offset));
    if ((section_.size() - offset - 2) / 2 < length)
      return Fail("a resource name runs past its section", error);
    name->clear();
    for (size_t i = 0; i < length; ++i) name->push_back(static_cast<char16_t>(Little16(Bytes(offset + 2 + 2 * i))));
    return true;
  }
  bool ReadData(uint32_t offset, const Resource& path, std::vector<Resource>* out, std::string* error) {
    if (offset > section_.size() || section_.size() - offset < kDataEntrySize)
      return Fail("a resource data entry lies outside its section", error);
    const auto* entry = Bytes(offset);
    const uint32_t rva = Little32(entry);
    const uint32_t size = Little32(entry + 4);
    int64_t file_offset = 0;
    // Data are addressed by RVA, so the layout maps the RVA to a file offset in the whole image,
    // and all `size` bytes must lie inside it.
    if (!layout_.FileOffsetOf(rva, &file_offset) || file_offset > static_cast<int64_t>(image_.size()) ||
        image_.size() - static_cast<size_t>(file_offset) < size)
      return Fail("a resource's data lie outside the image", error);
    Resource resource = path;
    resource.code_page = Little32(entry + 8);
    // assign copies the bytes, so a Resource does not depend on `image` afterwards.
    resource.data.assign(image_.data() + file_offset, size);
    out->push_back(std::move(resource));
    return true;
  }

  std::string_view image_;
  const platform::PeLayout& layout_;
  std::string_view section_;
  size_t directories_ = 0;
};

// Windows searches named entries before numbered ones, names compared
// without regard to case, numbers in ascending order.
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
  // Named keys sort before numbered ones.
  if (a.named != b.named) return a.named;
  if (!a.named) return a.id < b.id;
  // Only ASCII letters are folded; other UTF-16 units compare by value.
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

}  // namespace

bool ReadResources(std::string_view image, const platform::PeLayout& layout,
                   std::vector<Resource>* resources, std::string* error) {
  resources->clear();
  const platform::PeDirectory directory = layout.directory(platform::kPeResourceDirectory);
  // A zero address means no resource directory, which gives an empty list rather than an error.
  if (directory.address == 0) return true;
  // The whole section that holds the directory: offsets in the tree count
  // from the directory's start and may reach anywhere in it.
  for (const platform::PeSection& section : layout.sections) {
    // The larger of virtual and raw size decides whether the directory's address falls inside this
    // section.
    if (directory.address < section.virtual_address ||
        directory.address - section.virtual_address >= std::max(section.virtual_size, section.raw_size))
      continue;
    const uint32_t skip = directory.address - section.virtual_address;
    // Only what the file holds can be read: the virtual size, or the raw size when that is 0,
    // capped at the raw size.
    const uint32_t present = std::min(section.virtual_size != 0 ? section.virtual_size : section.raw_size,
                                      section.raw_size);
    if (skip >= present || section.raw_offset > image.size() ||
        image.size() - section.raw_offset < present) {
      *error = "the resource section lies outside the image";
      return false;
    }
    // The view starts at the directory, so offset 0 in the tree is the root.
    ResourceReader reader(image, layout, image.substr(section.raw_offset + skip, present - skip));
    Resource path;
    // The first section containing the address is the only one read.
    return reader.ReadDirectory(0, 0, &path, resources, error);
  }
  *error = "the resource directory lies in no section";
  return false;
}

std::string BuildResourceSection(std::vector<Resource> resources, uint32_t section_rva) {
  // stable_sort keeps the input order among resources of equal type, name and language.
  std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    if (!(a.type == b.type)) return KeyLess(a.type, b.type);
    if (!(a.name == b.name)) return KeyLess(a.name, b.name);
    return a.language < b.language;
  });
  // The tree: types, each with its names, each with its languages; a leaf
  // is the index of its resource.
  struct Node {
    ResourceKey key;
    std::vector<size_t> children;  // nodes of the next level, or the resource (leaves)
    size_t offset = 0;             // of its directory (or data entry, for a leaf)
  };
  std::vector<Node> nodes(1);  // the root
  std::vector<std::vector<size_t>> by_level(kLevels + 1);
  by_level[0].push_back(0);
  for (size_t r = 0; r < resources.size(); ++r) {
    const Resource& resource = resources[r];
    // The language is stored as a numbered key so that all three levels share one node shape.
    const ResourceKey keys[kLevels] = {resource.type, resource.name, ResourceKey::Id(resource.language)};
    size_t at = 0;
    for (int level = 0; level < kLevels; ++level) {
      const std::vector<size_t>& children = nodes[at].children;
      // Sorted input puts equal keys next to each other, so comparing with the last child is
      // enough to merge. The language level always adds a node, so each resource, even a
      // duplicate, gets its own leaf.
      const bool same = !children.empty() && nodes[children.back()].key == keys[level] &&
                        level + 1 < kLevels;
      if (same) {
        at = children.back();
        continue;
      }
      nodes.push_back(Node{keys[level], {}, 0});
      const size_t added = nodes.size() - 1;
      nodes[at].children.push_back(added);
      by_level[static_cast<size_t>(level) + 1].push_back(added);
      at = added;
    }
    // The language node's only child is the resource's index, read back later through
    // children.front().
    nodes[at].children.push_back(r);
  }
  // Directories level by level, then the data entries, the names and the
  // data, each data aligned to 8 bytes.
  size_t size = 0;
  // For example, one icon (type 3, id 1, language 0x0409): the root, type and name directories
  // take 24 bytes each at 0, 24 and 48, the data entry sits at 72, and the data start at 88.
  for (int level = 0; level < kLevels; ++level) {
    for (size_t n : by_level[static_cast<size_t>(level)]) {
      nodes[n].offset = size;
      size += kDirectorySize + nodes[n].children.size() * kDirectoryEntrySize;
    }
  }
  for (size_t n : by_level[kLevels]) {
    nodes[n].offset = size;
    size += kDataEntrySize;
  }
  std::map<std::u16string, size_t> name_offsets;
  for (const Node& node : nodes) {
    // Each distinct name is stored once and shared by every entry that uses it.
    if (!node.key.named || name_offsets.count(node.key.name) != 0) continue;
    name_offsets[node.key.name] = size;
    size += 2 + 2 * node.key.name.size();
  }
  std::vector<size_t> data_offsets(resources.size());
  for (size_t r = 0; r < resources.size(); ++r) {
    size = Align(size, 8);
    data_offsets[r] = size;
    size += resources[r].data.size();
  }
  // Zero-filled, so alignment padding and each directory header's first 12 bytes stay 0.
  std::string out(Align(size, 8), '\0');

  for (int level = 0; level < kLevels; ++level) {
    for (size_t n : by_level[static_cast<size_t>(level)]) {
      const Node& node = nodes[n];
      size_t named = 0;
      for (size_t child : node.children) named += nodes[child].key.named ? 1 : 0;
      // The named children come first among the sorted children, matching the order of the two
      // counts.
      Put16(&out, node.offset + 12, static_cast<uint16_t>(named));
      Put16(&out, node.offset + 14, static_cast<uint16_t>(node.children.size() - named));
      for (size_t i = 0; i < node.children.size(); ++i) {
        const Node& child = nodes[node.children[i]];
        const size_t entry = node.offset + kDirectorySize + i * kDirectoryEntrySize;
        // A name's offset goes in with the high bit set; a number goes in as it is.
        Put32(&out, entry, child.key.named ? static_cast<uint32_t>(name_offsets[child.key.name]) | kHighBit
                                           : child.key.id);
        const bool leaf = level + 1 == kLevels;
        // Subdirectory offsets carry the high bit; a leaf points at its data entry without it.
        Put32(&out, entry + 4, static_cast<uint32_t>(child.offset) | (leaf ? 0 : kHighBit));
      }
    }
  }
  for (size_t n : by_level[kLevels]) {
    const size_t r = nodes[n].children.front();
    // Data entries hold RVAs: the section's load address plus the data's offset within the
    // section.
    Put32(&out, nodes[n].offset, section_rva + static_cast<uint32_t>(data_offsets[r]));
    Put32(&out, nodes[n].offset + 4, static_cast<uint32_t>(resources[r].data.size()));
    Put32(&out, nodes[n].offset + 8, resources[r].code_page);
  }
  // Each name is written at the offset reserved for it above.
  for (const auto& [name, offset] : name_offsets) {
    Put16(&out, offset, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i) Put16(&out, offset + 2 + 2 * i, name[i]);
  }
  for (size_t r = 0; r < resources.size(); ++r) {
    std::memcpy(&out[data_offsets[r]], resources[r].data.data(), resources[r].data.size());
  }
  return out;
}

}  // namespace packer
