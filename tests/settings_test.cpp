// The settings' own rules that the whole-program runs cannot show on every
// system: the holder's name the kernel keeps, and which names are ours in a
// case-blind environment.
#include <gtest/gtest.h>

#include <string>

#include "driver/settings.h"

namespace {

TEST(Settings, TheHolderNameIsTheDefaultOrCutWhereTheKernelCutsIt) {
  struct Case {
    const char* given;
    std::string kept;
  };
  const std::string long_name = "cardmon@" + std::string(40, 'x');
  for (const Case& c :
       {Case{nullptr, "wexoreader"}, Case{"", "wexoreader"}, Case{"cardmon@door1", "cardmon@door1"},
        Case{long_name.c_str(), long_name.substr(0, holder_max)}}) {
    char holder[holder_max + 1];
    parse_holder(c.given, holder);
    EXPECT_EQ(holder, c.kept) << (c.given == nullptr ? "unset" : c.given);
  }
}

TEST(Settings, AnotherCaseIsOurSettingOnlyWhereNamesIgnoreCase) {
  const char* likely = nullptr;
  EXPECT_TRUE(unknown_setting("wexoreader_lines=GPIO17,GPIO27", false, &likely));
  EXPECT_STREQ(likely, "WEXOREADER_LINES");
  EXPECT_FALSE(unknown_setting("wexoreader_lines=GPIO17,GPIO27", true, &likely));
  EXPECT_FALSE(unknown_setting("WEXOREADER_LINES=GPIO17,GPIO27", false, &likely));
  EXPECT_FALSE(unknown_setting("PATH=/usr/bin", false, &likely));
}

}  // namespace
