// Browsing a folder without a window: natural order, listing the pictures of a folder, and
// where a step from the current picture goes, each as a table of cases.
#include "app/Browsing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(NaturalLess, OrdersNamesAsPeopleCount) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"2.png", "10.png", true},
      {"10.png", "2.png", false},
      {"img9.jpg", "img10.jpg", true},
      {"x1y10", "x1y2", false},  // the second number decides when the first ones are equal
      {"a.png", "B.png", true},  // letters in any case
      {"B.png", "a.png", false},
      {"Zebra.png", "apple.png", false},  // Z too, the last capital, not before lower case
      {"apple.png", "Zebra.png", true},
      {"yak.png", "Zebra.png", true},
      {"Zebra.png", "zoo.png", true},
      {"Zebra.png", "_zebra.png", false},  // punctuation between Z and a in bytes goes first
      {"abc", "abcd", true},               // a prefix first
      {"1.png", "a.png", true},
      {"img7", "img007", true},   // equal values: fewer leading zeros first
      {"img007", "img7", false},  //
      {"img007", "img8", true},   // zeros never outweigh the value
      {"A.png", "a.png", true},   // equal but for case: a total order all the same
      {"a.png", "A.png", false},  //
      {"same", "same", false},
      // Beyond any integer type: compared digit by digit.
      {"99999999999999999999.png", "100000000000000000000.png", true},
      {"photo 2 (3).png", "photo 2 (12).png", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(NaturalLess, SortsAShuffledFolder) {
  const std::vector<std::string> sorted = {"1.png",   "2.png",     "9.png",  "10.png",  "11a.png",
                                           "11b.png", "100.png",   "a2.png", "A10.png", "b.png",
                                           "yak.png", "Zebra.png", "zoo.png"};
  std::vector<std::string> names = sorted;
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(names.begin(), names.end(), random);
    std::sort(names.begin(), names.end(), NaturalLess);
    ASSERT_EQ(names, sorted);
  }
}

TEST(BrowseTarget, StepsWrapAroundAndSurviveADeletedCurrent) {
  const std::vector<std::string> names = {"1.png", "2.png", "10.png"};
  struct Case {
    const char* current;
    BrowseStep step;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"1.png", BrowseStep::Next, "2.png"},
      {"2.png", BrowseStep::Next, "10.png"},
      {"10.png", BrowseStep::Next, "1.png"},  // past the last: the first
      {"10.png", BrowseStep::Previous, "2.png"},
      {"1.png", BrowseStep::Previous, "10.png"},  // before the first: the last
      {"2.png", BrowseStep::First, "1.png"},
      {"2.png", BrowseStep::Last, "10.png"},
      {"1.png", BrowseStep::First, std::nullopt},  // already there
      {"10.png", BrowseStep::Last, std::nullopt},
      // The current picture was deleted: its neighbours in the order.
      {"3.png", BrowseStep::Next, "10.png"},
      {"3.png", BrowseStep::Previous, "2.png"},
      {"99.png", BrowseStep::Next, "1.png"},
      {"0.png", BrowseStep::Previous, "10.png"},
      {"0.png", BrowseStep::Next, "1.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BrowseTarget(names, c.current, c.step), c.target)
        << c.current << ", step " << static_cast<int>(c.step);
}

TEST(BrowseTarget, EmptyAndSingleFolders) {
  for (BrowseStep step :
       {BrowseStep::Next, BrowseStep::Previous, BrowseStep::First, BrowseStep::Last}) {
    EXPECT_EQ(BrowseTarget({}, "a.png", step), std::nullopt);
    EXPECT_EQ(BrowseTarget({"a.png"}, "a.png", step), std::nullopt);  // nowhere else to go
    EXPECT_EQ(BrowseTarget({"b.png"}, "a.png", step), "b.png");       // a was deleted
  }
}

class ListPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) /
              ("browse-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void Touch(const char* name) { std::ofstream(folder_ / name) << "x"; }

  fs::path folder_;
};

TEST_F(ListPicturesTest, PicturesOnlyInNaturalOrder) {
  for (const char* name :
       {"10.png", "2.PNG", "a.jpg", "notes.txt", ".hidden.png", "noext", "png", "b.jpeg.txt"})
    Touch(name);
  fs::create_directory(folder_ / "folder.png");
  fs::create_symlink(folder_ / "2.PNG", folder_ / "link.png");
  fs::create_symlink(folder_ / "missing.png", folder_ / "dead.png");
  EXPECT_EQ(ListPictures(folder_.string(), {"jpg", "png"}),
            (std::vector<std::string>{"2.PNG", "10.png", "a.jpg", "link.png"}));
  EXPECT_EQ(ListPictures(folder_.string() + "/", {"jpg"}), std::vector<std::string>{"a.jpg"});
  EXPECT_TRUE(ListPictures(folder_.string(), {}).empty());
  EXPECT_TRUE(ListPictures((folder_ / "missing").string(), {"png"}).empty());
}
