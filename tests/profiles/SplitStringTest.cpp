#include <gtest/gtest.h>

#include "profiles/SplitString.h"

using namespace tellamo;

namespace {

using Parts = std::vector<std::string>;

struct SplitCase {
  const char* source;
  Parts expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.source << '"'; }

class SplitStringCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringCases, SplitsAtEveryCommaWithoutTrimming) {
  EXPECT_EQ(SplitString(GetParam().source, ","), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Items, SplitStringCases,
    ::testing::Values(SplitCase{"", {}},                                  // empty source: no entries
                      SplitCase{"H.264", {"H.264"}},                      // no separator: one entry
                      SplitCase{"a,b", {"a", "b"}},                       // one comma: two entries
                      SplitCase{"a,,b", {"a", "", "b"}},                  // adjacent commas: empty middle
                      SplitCase{"a,", {"a", ""}},                         // trailing comma: empty last
                      SplitCase{",a", {"", "a"}},                         // leading comma: empty first
                      SplitCase{",", {"", ""}},                           // a lone comma
                      SplitCase{" a , b ", {" a ", " b "}}));             // no trimming

TEST(SplitString1, SplitsCatalogueItemsAtDoubleDollar) {
  EXPECT_EQ(SplitString1("iPod Video$$320x240 H.264$$7"), (Parts{"iPod Video", "320x240 H.264", "7"}));
  EXPECT_EQ(SplitString1("$$$$"), (Parts{"", "", ""}));
  // A single "$" is part of the text; "$$$" splits once at its first two characters.
  EXPECT_EQ(SplitString1("a$b$$$c"), (Parts{"a$b", "$c"}));
  EXPECT_EQ(SplitString1(""), Parts{});
}

}  // namespace
