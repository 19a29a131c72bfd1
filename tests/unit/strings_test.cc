// Splitting the NUL-ended records that perl prints for the packer: a field
// may be empty, and a record cut short must not yield a half field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/strings.h"

namespace {

TEST(NulTerminatedFields, KeepsEmptyFieldsAndDropsAnUnfinishedOne) {
  using Fields = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string text;
    Fields fields;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"no NUL at all", "I", {}},
      {"one field", std::string("C\0", 2), {"C"}},
      {"empty fields", std::string("\0P\0\0", 4), {"", "P", ""}},
      {"a record cut short", std::string("I\0Foo.pm\0/usr/lib/Fo", 20), {"I", "Foo.pm"}},
      {"bytes of any value", std::string("\xff\n\r\0", 4), {"\xff\n\r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(util::NulTerminatedFields(c.text), c.fields) << c.what;
}

}  // namespace
