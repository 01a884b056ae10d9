/*
 * Seals short strings with protect_for_user, opens them with unprotect_for_user, and checks what a
 * changed blob, key file or folder mode does to the result. Each test starts with a TempProfile,
 * so the key lives in a throwaway folder. A protect call has to come first, since it creates the
 * key that later steps inspect or alter. A refused blob or key is expected to give an empty
 * result.
 */
#include "platform/data_protection.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vault_test_env.hpp"

namespace sarnavel::platform {
namespace {

using sarnavel::testing::mode_of;
using sarnavel::testing::TempProfile;

TEST(DataProtection, SealsUnderAPrivatePerUserKeyFile) {
  TempProfile profile;
  auto a = protect_for_user("session value");
  auto b = protect_for_user("session value");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "a fresh nonce per call";
  EXPECT_EQ(a->find("session value"), std::string::npos);
  EXPECT_EQ(unprotect_for_user(*a), "session value");
  EXPECT_EQ(unprotect_for_user(*b), "session value");

  const auto folder = key_file_folder();
  EXPECT_EQ(folder, profile.root() / "data" / "com.kestrova.app" / "keys");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "vault.key"), 0600u);
  EXPECT_EQ(std::filesystem::file_size(folder / "vault.key"), 32u);
}

TEST(DataProtection, DamagedOrForeignBlobsOpenAsNothing) {
  TempProfile profile;
  auto blob = *protect_for_user("abc");
  std::string flipped = blob;
  // One bit changes in the middle, while the length and first byte stay as they were.
  flipped[flipped.size() / 2] ^= 1;
  std::string version = blob;
  version[0] = 2;
  for (const std::string& bad : {std::string(), blob.substr(0, blob.size() - 1), flipped, version, blob + "x"})
    EXPECT_FALSE(unprotect_for_user(bad));

  profile.use_data_home("other-data");  // another user's key
  EXPECT_FALSE(unprotect_for_user(blob));
  auto theirs = protect_for_user("abc");
  ASSERT_TRUE(theirs);
  // Going back finds the first key still in place, so the old blob opens and the other key's blob
  // does not.
  profile.use_data_home("data");
  EXPECT_FALSE(unprotect_for_user(*theirs));
  EXPECT_EQ(unprotect_for_user(blob), "abc");
}

TEST(DataProtection, RefusesAKeyOthersCouldReadOrReplace) {
  TempProfile profile;
  auto blob = *protect_for_user("abc");
  const auto folder = key_file_folder();
  const auto key = folder / "vault.key";
  const std::string key_bytes = sarnavel::testing::read_file(key);

  ::chmod(key.c_str(), 0644);
  EXPECT_FALSE(unprotect_for_user(blob));
  EXPECT_FALSE(protect_for_user("abc"));
  EXPECT_EQ(sarnavel::testing::read_file(key), key_bytes) << "a refused key is never replaced";
  ::chmod(key.c_str(), 0600);

  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(unprotect_for_user(blob));
  ::chmod(folder.c_str(), 0700);

  // Only root can give a file away, so an ordinary user skips this part. The modes are back to
  // 0600 and 0700 here, which leaves the owner as the one thing wrong.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(unprotect_for_user(blob)) << "a key owned by someone else";
    ASSERT_EQ(::chown(key.c_str(), 0, 0), 0);
  }

  // One byte short of the 32 the key file must hold.
  sarnavel::testing::write_file(key, key_bytes.substr(0, 31));
  EXPECT_FALSE(unprotect_for_user(blob));
  sarnavel::testing::write_file(key, key_bytes);
  // The same blob opens again, so the refusals above left no lasting mark.
  EXPECT_EQ(unprotect_for_user(blob), "abc");
}

TEST(DataProtection, WithoutASessionBusTheKeyFileIsUsed) {
  // Runs in a fresh process, so no session bus was reached before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempProfile profile;
  profile.env().unset("SARNAVEL_TEST_KEY_STORE");
  // The child reports only through its exit code. _Exit runs no destructors, so the child deletes
  // its own profile folder first.
  EXPECT_EXIT(
      {
        auto blob = protect_for_user("abc");
        bool ok = blob && unprotect_for_user(*blob) == "abc" &&
                  std::filesystem::file_size(key_file_folder() / "vault.key") == 32u;
        std::error_code ec;
        std::filesystem::remove_all(profile.root(), ec);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sarnavel::platform
