/*
 * Tests SplitChainText, which cuts a filter-chain text into elements with a name and an optional
 * argument, and JoinElements, which rebuilds text from a range of those elements. A table of texts
 * pins the split of quoted and escaped commas, instance suffixes, labels and chains joined by ';'.
 * Separate tests cover empty text, unterminated quotes or labels, and the join.
 */
#include <gtest/gtest.h>

#include "filters/FilterChainText.h"

using namespace tellamo;

namespace {

// One expected split: names and args run in parallel with one entry per element, and the two flags
// are the expected HasLabels and MultiChain.
struct TSplitCase {
  const char* text;
  std::vector<std::string> names;
  std::vector<std::string> args;  // "<none>" when the element has no '='
  bool labels;
  bool multiChain;
};

class ChainTextSplit : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(ChainTextSplit, FindsElementsNamesAndArguments) {
  const TSplitCase& c = GetParam();
  TChainText parsed;
  std::string error;
  ASSERT_TRUE(SplitChainText(c.text, parsed, error)) << error;
  ASSERT_EQ(parsed.Elements.size(), c.names.size()) << c.text;
  for (size_t i = 0; i < c.names.size(); ++i) {
    EXPECT_EQ(parsed.Elements[i].Name, c.names[i]) << c.text;
    EXPECT_EQ(parsed.Elements[i].Args.value_or("<none>"), c.args[i]) << c.text;
  }
  EXPECT_EQ(parsed.HasLabels, c.labels) << c.text;
  EXPECT_EQ(parsed.MultiChain, c.multiChain) << c.text;
}

// The @bright suffix is dropped from the name, and quotes and backslashes are removed from the
// argument. A ';' between chains sets MultiChain as well as HasLabels.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChainTextSplit,
    ::testing::Values(
        TSplitCase{"nativeeq=20:10", {"nativeeq"}, {"20:10"}, false, false},
        TSplitCase{"scale=320:240, nativeeq=20:10 ,crop=10:10", {"scale", "nativeeq", "crop"},
                   {"320:240", "20:10", "10:10"}, false, false},
        TSplitCase{"nativeeq,rotate", {"nativeeq", "rotate"}, {"<none>", "<none>"}, false, false},
        // A quoted comma and an escaped comma stay inside their element.
        TSplitCase{"drawtext=text='a,b',nativehue=1:2", {"drawtext", "nativehue"}, {"text=a,b", "1:2"}, false, false},
        TSplitCase{"pad=w=1\\,2,rotate=90", {"pad", "rotate"}, {"w=1,2", "90"}, false, false},
        TSplitCase{"nativeeq='1:2'", {"nativeeq"}, {"1:2"}, false, false},
        TSplitCase{"nativeeq@bright=5", {"nativeeq"}, {"5"}, false, false},
        TSplitCase{"[in]scale=32:24[out]", {"scale"}, {"32:24"}, true, false},
        TSplitCase{"scale=32:24[a];[a]rotate", {"scale", "rotate"}, {"32:24", "<none>"}, true, true},
        TSplitCase{"nativeeq=", {"nativeeq"}, {""}, false, false}),
    [](const auto& info) { return "text" + std::to_string(info.index); });

TEST(ChainText, EmptyTextHasNoElements) {
  TChainText parsed;
  std::string error;
  ASSERT_TRUE(SplitChainText("", parsed, error));
  EXPECT_TRUE(parsed.Elements.empty());
}

TEST(ChainText, OpenQuoteOrLabelIsAnError) {
  for (const char* text : {"drawtext=text='a,b", "[in scale"}) {
    TChainText parsed;
    std::string error;
    EXPECT_FALSE(SplitChainText(text, parsed, error)) << text;
    EXPECT_NE(error.find("unterminated"), std::string::npos) << error;
  }
}

TEST(ChainText, JoinKeepsTheWrittenText) {
  TChainText parsed;
  std::string error;
  ASSERT_TRUE(SplitChainText("scale=w=1\\,2 , drawtext=text='a,b',nativeeq,crop=4:4", parsed, error));
  ASSERT_EQ(parsed.Elements.size(), 4u);
  // The range is half-open, so 0..2 gives the first two elements. Each keeps its written quotes
  // and escapes, while the spaces around the separating comma are dropped.
  EXPECT_EQ(JoinElements(parsed.Elements, 0, 2), "scale=w=1\\,2,drawtext=text='a,b'");
  EXPECT_EQ(JoinElements(parsed.Elements, 3, 4), "crop=4:4");
}

}  // namespace
