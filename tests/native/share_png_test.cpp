/*
 * Checks how a card image becomes a file: which base name a header yields, which bytes count as
 * PNG or WebM, and which folder and file name the saver picks. The two helper functions are tested
 * directly, the saver through calls that bytes_call builds. Each fixture test gets a fresh root
 * with an empty Pictures folder, and the saver is handed a pictures and a downloads folder, either
 * of which may be absent. Its result carries a path or an error text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "command.hpp"
#include "share_png.hpp"

using namespace sarnavel;
namespace fs = std::filesystem;

namespace {

const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kWebm("\x1a\x45\xdf\xa3", 4);

// Size counts the whole body, so it must be at least the eight signature bytes; a smaller size
// would wrap around in the unsigned subtraction.
std::string png_of(std::size_t size) { return kPng + std::string(size - kPng.size(), 'x'); }

// Without a name the header is left out altogether, which is a different input from a header
// holding an empty string.
Args bytes_call(std::string body, std::optional<std::string> name) {
  Payload p;
  p.is_bytes = true;
  p.bytes = std::move(body);
  if (name) p.headers = {{"x-file-name", *name}};
  return Args("save_share_png", std::move(p));
}

class SaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("sarnavel-cards-" + std::to_string(rd()));
    fs::create_directories(root_ / "Pictures");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::optional<fs::path> pictures() const { return root_ / "Pictures"; }
  fs::path folder() const { return root_ / "Pictures" / "Sarnavel"; }
  share_png::Saved save(std::string body, std::optional<std::string> name) {
    return share_png::save_card(bytes_call(std::move(body), std::move(name)), pictures(), std::nullopt);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
};

// Other characters are dropped one by one, and 100 letters come out as 60. A tab is merely
// dropped, while a line feed discards the whole header.
TEST(SaverNames, BaseNameKeepsLettersDigitsDashAndUnderscoreOfVisibleAsciiOnly) {
  struct Case {
    std::optional<std::string> header;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"My Bot #1 (v2)_final-cut!", "MyBot1v2_final-cut"},
      {"qev-still-water", "qev-still-water"},
      {"tab\there", "tabhere"},
      {std::string(100, 'a'), std::string(60, 'a')},
      {"caf\xc3\xa9", "qev-card"},       // one non-ASCII character spoils the whole header
      {"line\nbreak", "qev-card"},        // a control character too
      {"!!! ... ???", "qev-card"},        // nothing allowed is left
      {"../../etc/passwd", "etcpasswd"},  // never a path
      {"", "qev-card"},
      {std::nullopt, "qev-card"},
  };
  for (const auto& c : cases) EXPECT_EQ(share_png::card_base_name(c.header), c.base) << c.header.value_or("(none)");
}

TEST(SaverNames, KindAndSizeLimitsDecideTheExtension) {
  struct Case {
    std::string body;
    std::optional<std::string_view> ext;
  };
  // The limits are inclusive. The WebM signature takes four bytes, so kMaxWebmBytes - 4 zeros make
  // exactly the limit and one zero more is refused.
  const std::vector<Case> cases = {
      {kPng.substr(0, 7), std::nullopt},
      {kPng, "png"},
      {png_of(share_png::kMaxPngBytes), "png"},
      {png_of(share_png::kMaxPngBytes + 1), std::nullopt},  // checked as WebM, and it is none
      {kWebm, "webm"},
      {kWebm + std::string(share_png::kMaxWebmBytes - 4, '\0'), "webm"},
      {kWebm + std::string(share_png::kMaxWebmBytes - 3, '\0'), std::nullopt},
      {"GIF89a....", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(share_png::card_extension(c.body), c.ext) << c.body.size() << " bytes";
}

TEST_F(SaverTest, SavesUnderTheNameThenCountsUp) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // The header loses its space and exclamation mark. The first card takes the bare name, and the
    // numbering starts at 2 with the second card.
    auto saved = save(kPng + "card" + std::to_string(i), "Still Water!");
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(saved.path.parent_path(), folder());
    names.push_back(saved.path.filename().string());
    EXPECT_EQ(read(saved.path), kPng + "card" + std::to_string(i));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"StillWater.png", "StillWater-2.png", "StillWater-3.png"}));
  auto clip = save(kWebm, std::nullopt);
  ASSERT_EQ(clip.error, "");
  EXPECT_EQ(clip.path, folder() / "qev-card.webm");
}

TEST_F(SaverTest, RefusalsAnswerTheirOneLine) {
  Payload json_body;
  json_body.value = json{{"bytes", "x"}};
  EXPECT_EQ(share_png::save_card(Args("save_share_png", json_body), pictures(), std::nullopt).error,
            "Expected image bytes");
  EXPECT_EQ(save("not a card", "x").error, "Not a valid card image");
  EXPECT_EQ(save(png_of(share_png::kMaxPngBytes + 1), "x").error, "Not a valid card image");
  // The bytes are a valid PNG here, so the missing folders alone cause the refusal.
  EXPECT_EQ(share_png::save_card(bytes_call(kPng, "x"), std::nullopt, std::nullopt).error, "unknown path");
  EXPECT_FALSE(fs::exists(folder()));  // nothing is made for a refused card
}

TEST_F(SaverTest, DownloadsServeWhenThereIsNoPicturesFolder) {
  auto saved = share_png::save_card(bytes_call(kPng, "d"), std::nullopt, root_ / "Downloads");
  ASSERT_EQ(saved.error, "");
  EXPECT_EQ(saved.path, root_ / "Downloads" / "Sarnavel" / "d.png");
}

TEST_F(SaverTest, APlantedLinkIsNeverWrittenThrough) {
  fs::create_directories(folder());
  const fs::path target = root_ / "elsewhere.png";
  // An existence check that follows links calls this name free, since the target is missing;
  // writing there would then create elsewhere.png.
  fs::create_symlink(target, folder() / "card.png");  // dangling
  fs::create_directory(folder() / "card-2.png");      // a folder takes a name too
  auto saved = save(kPng, "card");
  ASSERT_EQ(saved.error, "");
  EXPECT_EQ(saved.path, folder() / "card-3.png");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(folder() / "card.png"));
}

TEST_F(SaverTest, EveryNameTakenFailsWithOneLine) {
  fs::create_directories(folder());
  std::ofstream(folder() / "full.png").put('x');
  // The bare name is the first try, so these files and full.png use up kMaxNameTries names; with a
  // limit of 3 they would be full, full-2 and full-3.
  for (int n = 2; n <= share_png::kMaxNameTries; ++n) std::ofstream(folder() / ("full-" + std::to_string(n) + ".png"));
  EXPECT_EQ(save(kPng, "full").error, "No free file name for the card");
}

TEST_F(SaverTest, TheSystemsTextWhenTheFolderCannotBeMade) {
  const fs::path file_root = root_ / "not-a-folder";
  std::ofstream(file_root).put('x');
  // A plain file stands where the pictures folder should be, so making the Sarnavel folder beneath
  // it fails and the system's own text is the answer.
  auto saved = share_png::save_card(bytes_call(kPng, "x"), file_root, std::nullopt);
  EXPECT_EQ(saved.error, "Not a directory");
  EXPECT_TRUE(saved.path.empty());
}

TEST(SaverPaths, AnAnsweredPathIsValidText) {
  EXPECT_EQ(share_png::path_text("/home/a/Bilder/Sarnavel/x.png"), "/home/a/Bilder/Sarnavel/x.png");
  EXPECT_EQ(share_png::path_text("/home/\xc3\xa9/x.png"), "/home/\xc3\xa9/x.png");
  // Each byte that belongs to no character turns into U+FFFD by itself: 0xff is one, and 0xc3 is
  // another because a slash follows instead of a continuation byte.
  EXPECT_EQ(share_png::path_text("/home/\xff\xc3/x.png"), "/home/\xef\xbf\xbd\xef\xbf\xbd/x.png");
}

}  // namespace
