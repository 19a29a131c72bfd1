// What the check after packing reads in a run of the executable: advice
// lines on its output and perl's complaints on its errors, each turned into
// the option that packs what it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/pack_check.h"

namespace {

TEST(PackCheckFindings, EachFileWithTheOptionThatAddsIt) {
  const std::string output =
      "hello\nuse Foo::Bar;    #tarvonix\n#tarvonix_include /opt/app/conf.pl\nuse Foo::Bar;    #tarvonix\n";
  const std::string errors =
      "Can't locate Baz/Qux.pm in @INC (you may need to install the Baz::Qux module) (@INC contains: x) at a line 1.\n"
      "Can't locate loadable object for module My::XS in @INC (@INC contains: x) at b line 2.\n"
      "Can't load 'TARVONIX_STORAGE/auto/My/Db/Db.so' for module My::Db: libfoo.so.3: cannot open shared "
      "object file: No such file or directory at c line 3.\n"
      "Can't locate settings.pl in @INC (@INC contains: x) at d line 4.\n";
  const std::vector<std::string> expected{
      "Foo/Bar.pm came from the disk: add it with -M Foo::Bar",
      "/opt/app/conf.pl came from the disk: add it with a \"#tarvonix_include /opt/app/conf.pl\" line in the script",
      "Baz/Qux.pm is missing: add it with -M Baz::Qux",
      "the XS object of My::XS is missing: add it with -M My::XS",
      "libfoo.so.3 is missing: add it with -l libfoo.so.3",
      "settings.pl is missing: add it with a \"#tarvonix_include settings.pl\" line in the script",
  };
  EXPECT_EQ(packer::FindingsOf(output, errors), expected);
  EXPECT_TRUE(packer::FindingsOf("plain output\nuse it;\n", "a warning\n").empty());
}

}  // namespace
