/*
 * Drives the desk updater from version parsing to the hand-over to a downloaded installer, against
 * a local fake site and a fake app handle. The first tests call the pure helpers for versions,
 * feed text, labels and signatures. The fixture tests then publish a feed, route an installer
 * reply and run an install, comparing the exact message, the recorded requests, the emitted events
 * and the files left on disk. The fake site is shared, so the fixture resets it before each test.
 * The install lock is process-wide too, and the test that ends in a hand-over has to release it.
 */
#include "desk_update.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "fake_app.hpp"
#include "test_peers.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::fake_site;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kFeed[] = "/updates/vantle/latest.json";
constexpr char kInstaller[] = "/downloads/Sarnavel-setup";

// Gives lowercase hex, the high half of each byte first, so a byte of 0xAF becomes "af". n is
// filled in by EVP_Digest and is 32 for SHA-256, which makes 64 characters.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < n; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

// The fake site's generated body: byte i is i % 251.
std::string pattern_bytes(std::size_t n) {
  // Lets a test publish the true checksum of a generated body, so that a refusal must come from
  // something other than the hash.
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

std::string upper(std::string s) {
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF, which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Lists folders as well as files, so an empty result means that not even a temporary folder was
// left. With the error code, a folder that cannot be opened gives an empty list instead of an
// exception.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

TEST(DeskUpdateVersions, Triples) {
  using T = VersionTriple;
  // The first part must be a number, or there is no triple at all. Later parts fall back to 0 when
  // they are missing, not numeric or too large: "4.x.7" reads as 4.0.7, and a third part of twenty
  // nines reads as 0. The same overflow in the first part gives nullopt. A fourth part and a
  // suffix such as "-hotfix" are ignored. Lowercase v may repeat in front, but only one plus sign
  // is accepted.
  struct Case {
    const char* text;
    std::optional<T> triple;
  } cases[] = {
      {"4.0.65", T{4, 0, 65}},       {"v4.0.66", T{4, 0, 66}},       {"vv4", T{4, 0, 0}},
      {" 4.1 ", T{4, 1, 0}},         {"4.0.65.1", T{4, 0, 65}},      {"4.0.65-hotfix", T{4, 0, 65}},
      {"4.x.7", T{4, 0, 7}},         {"+4.0.1", T{4, 0, 1}},         {"4.0.99999999999999999999", T{4, 0, 0}},
      {"abc", std::nullopt},         {"", std::nullopt},             {"V4.0.0", std::nullopt},
      {"18446744073709551616", std::nullopt},                        {"-1.0.0", std::nullopt},
      {"++4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version_triple(c.text), c.triple);
  }
}

TEST(DeskUpdateVersions, OnlyAGreaterTripleIsNewer) {
  struct Case {
    const char* remote;
    bool newer;
  } cases[] = {
      {"4.1", true},          {"5", true},          {"v4.0.66", true},   {"4.0.65.1", false}, {"4.0.65-hotfix", false},
      {"v4.0.65", false},     {"4.x.7", false},     {"4.0.64", false},   {"abc", false},      {"4.0.65 beta", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(is_newer_version(c.remote, "4.0.65"), c.newer);
  }
}

TEST(DeskUpdateFeed, StrictReader) {
  // Only version is required, and it must be a string, though an empty one is readable. The other
  // known fields may be absent or null but not of another type, also inside mac. Unknown fields
  // are skipped whatever they hold. A repeated field or anything but blanks after the closing
  // brace makes the whole feed unreadable.
  struct Case {
    const char* body;
    bool readable;
  } cases[] = {
      {R"({"version":"4.0.66"})", true},
      {R"({"version":"4.0.66","notes":null,"mac":null,"extra":[1,{"a":1}]} )", true},
      {R"({"version":"","notes":"","url":"","sha256":"","sig":"","pub_date":"","mac":{"url":"u","sha256":null}})", true},
      {"{}", false},
      {R"({"version":"1","notes":"a","notes":"b"})", false},
      {R"({"version":"1"} x)", false},
      {R"({"version":"1"}{})", false},
      {R"({"version":4})", false},
      {R"({"version":null})", false},
      {R"({"version":"1","url":5})", false},
      {R"({"version":"1","mac":[]})", false},
      {R"({"version":"1","mac":{"sig":true}})", false},
      {R"(["version"])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_remote_latest(c.body).has_value(), c.readable);
  }
  auto feed = read_remote_latest(R"({"version":" v4.0.66 ","notes":"n","pub_date":"2026-01-02"})");
  ASSERT_TRUE(feed);
  // The reader keeps the blanks and the v as sent. Trimming is left to the code that compares,
  // shows or signs the version.
  EXPECT_EQ(feed->version, " v4.0.66 ");
  EXPECT_EQ(feed->notes, "n");
  EXPECT_EQ(feed->pub_date, "2026-01-02");
  EXPECT_FALSE(feed->url);
}

TEST(DeskUpdateFeed, AddressesAndLabels) {
  EXPECT_EQ(update_feed_url("https://h/u.json", 5), "https://h/u.json?t=5");
  // An address that already has a query gets "&" instead of "?", and a negative time is clamped to
  // 0.
  EXPECT_EQ(update_feed_url("https://h/u.json?x=1", -3), "https://h/u.json?x=1&t=0");
  // The label becomes part of a file name, so after trimming and dropping the leading v,
  // characters outside letters, digits, dots and hyphens turn into underscores. This works byte by
  // byte: the accented letter is two bytes in UTF-8 and gives two underscores. Slashes go the same
  // way, so "../../etc/passwd" stays a single name. An empty version falls back to "update".
  struct Case {
    const char* version;
    const char* label;
  } cases[] = {
      {"v4.0.66", "4.0.66"}, {" 4.0.66 ", "4.0.66"}, {"1/2:3", "1_2_3"}, {"", "update"},
      {"../../etc/passwd", ".._.._etc_passwd"}, {"4.0.66; rm -rf ~", "4.0.66__rm_-rf__"}, {"4.0.66\u00e9", "4.0.66__"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_label(c.version), c.label) << c.version;
}

TEST(DeskUpdateSignature, VerifiesThePlatformMessage) {
  SARNAVEL_REQUIRE_PEERS();
  const auto& site = fake_site();
  const std::string sha = sha256_hex("installer");
  const std::string sig = site.sign_update("4.0.66", sha);
  // The signed text binds the platform, the trimmed version and the checksum together. Changing
  // any of the three makes a signature useless, as the refusals below show one at a time.
  EXPECT_EQ(update_signed_text(" 4.0.66 ", sha), "qev-desk-update:v1\nlinux\n4.0.66\n" + sha);
  EXPECT_TRUE(verify_update_signature(site.update_public_key, "4.0.66", sha, sig));
  // Blanks around the version and signature, and capital hex digits, do not matter.
  EXPECT_TRUE(verify_update_signature(site.update_public_key, " 4.0.66\t", sha, " " + upper(sig) + " "));
  EXPECT_FALSE(verify_update_signature(site.update_public_key, "4.0.67", sha, sig));
  EXPECT_FALSE(verify_update_signature(site.update_public_key, "4.0.66", sha256_hex("other"), sig));
  // Correctly signed with the same key, version and checksum, but for another platform.
  EXPECT_FALSE(verify_update_signature(site.update_public_key, "4.0.66", sha, site.sign_update("4.0.66", sha, "windows")));
  EXPECT_FALSE(verify_update_signature(site.update_public_key, "4.0.66", sha, sig.substr(1)));
  EXPECT_FALSE(verify_update_signature(site.update_public_key, "4.0.66", sha, ""));
  // A public key that cannot be used gives a plain false, the same answer as a wrong signature.
  EXPECT_FALSE(verify_update_signature("AAAA", "4.0.66", sha, sig));
  EXPECT_FALSE(verify_update_signature("", "4.0.66", sha, sig));
}

// Gives each test a clean fake site, a fresh app handle and its own install folder, plus helpers
// to publish a feed and run an install against it.
class DeskUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SARNAVEL_REQUIRE_PEERS();
    // Clears the routes and recorded requests of the previous test, since the request counts below
    // start from zero.
    fake_site().reset();
    // The counter gives each test in the process a folder of its own, so entries(root_) sees only
    // what that test left.
    root_ = fs::path(testing::scratch_dir()) / ("install-" + std::to_string(++count_));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string installer_url() const { return fake_site().base() + kInstaller; }
  // Publishes a feed; `sig` "" signs it properly with the test key.
  void publish(const std::string& version, const std::string& url, const std::string& sha,
               std::optional<std::string> sig = std::string()) const {
    json feed = {{"version", version}, {"url", url}, {"notes", "n"}};
    if (!sha.empty()) feed["sha256"] = sha;
    // With nullopt the sig field is left out, and other non-empty text is sent as it is. The
    // signature is made over the lowercase checksum even when the feed carries capitals, which the
    // hand-over test relies on.
    if (sig) feed["sig"] = sig->empty() ? fake_site().sign_update(version, text_lower(sha)) : *sig;
    fake_site().route("GET", kFeed, json{{"json", feed}});
  }
  static std::string text_lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // Downloads go below root_. The second path names the program to start afterwards; it does not
  // exist, because the installs run through this helper are expected to end before that point.
  Outcome install(const std::string& url) { return install_desk_update(app_.handle, url, {root_, root_ / "no-app"}); }
  std::size_t installer_gets() const { return fake_site().requests_for(kInstaller).size(); }

  testing::FakeAppHandle app_;
  fs::path root_;
  static inline int count_ = 0;
};

TEST_F(DeskUpdateTest, CheckAnswers) {
  const std::string site = fake_site().base();
  const std::string latest = "You\u2019re on the latest Sarnavel desk build.";
  const std::string odd = "Update feed looked odd \u2014 skipped so nothing breaks.";
  // Each row pairs a fake reply with the answer the page should get. A 404 counts as having no
  // update, a 500 or unreadable feed as unavailable, and a dropped connection as offline. When an
  // update is newer but has no https address, the site's front page is offered in its place.
  // Missing notes are filled from pub_date if there is one, otherwise with a fixed sentence.
  struct Case {
    const char* name;
    json reply;
    json expected;  // status, latestVersion, notes, url, message
  } cases[] = {
      {"404", {{"status", 404}, {"body", "missing"}}, {"up_to_date", nullptr, nullptr, nullptr, latest}},
      {"500", {{"status", 500}, {"body", "{}"}},
       {"unavailable", nullptr, nullptr, nullptr, "Update check isn\u2019t available right now. You\u2019re fine to keep trading."}},
      {"empty object", {{"body", "{}"}}, {"unavailable", nullptr, nullptr, nullptr, odd}},
      {"notes twice", {{"body", R"({"version":"9.0.0","notes":"a","notes":"b"})"}}, {"unavailable", nullptr, nullptr, nullptr, odd}},
      {"html", {{"body", "<html></html>"}}, {"unavailable", nullptr, nullptr, nullptr, odd}},
      {"blank version", {{"json", {{"version", "  "}, {"notes", "n"}}}}, {"up_to_date", nullptr, nullptr, nullptr, latest}},
      {"same version", {{"json", {{"version", " v4.0.65 "}, {"notes", "n"}, {"url", "https://x/y"}}}},
       {"up_to_date", "v4.0.65", "n", nullptr, latest}},
      {"letters only", {{"json", {{"version", "nightly"}}}}, {"up_to_date", "nightly", nullptr, nullptr, latest}},
      {"newer over plain http", {{"json", {{"version", "4.1"}, {"url", "http://x/setup"}, {"pub_date", "2026-01-02"}}}},
       {"available", "4.1", "Published 2026-01-02", site + "/",
        "Version 4.1 is ready. Install from the desk \u2014 no browser needed."}},
      {"newer without url or notes", {{"json", {{"version", "4.0.66"}}}},
       {"available", "4.0.66", "A newer desk build is ready.", site + "/",
        "Version 4.0.66 is ready. Install from the desk \u2014 no browser needed."}},
      {"newer over https", {{"json", {{"version", "4.0.66"}, {"url", "  https://x/setup "}, {"notes", "fixes"}}}},
       {"available", "4.0.66", "fixes", "https://x/setup",
        "Version 4.0.66 is ready. Install from the desk \u2014 no browser needed."}},
      {"dropped connection", {{"destroy", true}},
       {"offline", nullptr, nullptr, nullptr, "Couldn\u2019t reach the update server. Try again when you\u2019re online."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_site().route("GET", kFeed, c.reply);
    auto call = testing::page_call("check_desk_update", json::object());
    Outcome out = cmd_check_desk_update(call);
    // Even offline and unavailable are successful outcomes; the status field carries the
    // difference.
    ASSERT_TRUE(out.success()) << out.body();
    // The body is compared as text, so the key order counts. Plain json would sort the keys, while
    // ordered_json keeps them as inserted here.
    nlohmann::ordered_json expected;
    expected["status"] = c.expected[0];
    expected["currentVersion"] = "4.0.65";
    expected["latestVersion"] = c.expected[1];
    expected["notes"] = c.expected[2];
    expected["url"] = c.expected[3];
    expected["message"] = c.expected[4];
    EXPECT_EQ(out.body(), expected.dump());
  }
  auto seen = fake_site().requests_for(kFeed);
  ASSERT_FALSE(seen.empty());
  // rfind with position 0 tests for a prefix, so the changing time after "?t=" does not matter.
  EXPECT_EQ(seen[0]["query"].get<std::string>().rfind("?t=", 0), 0u);
  EXPECT_EQ(testing::header_of(seen[0], "accept"), "application/json");
  EXPECT_EQ(testing::header_of(seen[0], "cache-control"), "no-cache");
}

TEST_F(DeskUpdateTest, RefusalsBeforeTheDownload) {
  const std::string sha = sha256_hex("x");
  const std::string url = installer_url();
  const std::string from_site = "Download it from 127.0.0.1.";
  // The setup is a function because all rows share one feed route, which has to be replaced just
  // before each install. Apart from the two feed failures, each row publishes a feed with one
  // thing wrong, such as a checksum two digits short or a signature made for 4.0.67. The http row
  // is properly signed and matches the requested address, so only its scheme can be refused. A
  // scheme in capitals is refused as well.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string url;
    std::string text;
  } cases[] = {
      {"feed gone", [] { fake_site().route("GET", kFeed, json{{"destroy", true}}); }, url,
       "Could not re-check the update feed."},
      {"feed is an error page", [] { fake_site().route("GET", kFeed, json{{"status", 404}, {"body", "<html/>"}}); }, url,
       "Update feed is not valid JSON."},
      {"another installer", [&] { publish("4.0.66", url + "2", sha); }, url,
       "The update changed while you were installing. Check for updates again."},
      {"not newer", [&] { publish("4.0.65", url, sha); }, url, "You\u2019re already on this version or newer."},
      {"odd version", [&] { publish("nightly", url, sha); }, url, "You\u2019re already on this version or newer."},
      {"no checksum", [&] { publish("4.0.66", url, ""); }, url,
       "This update has no checksum, so it wasn\u2019t installed. " + from_site},
      {"short checksum", [&] { publish("4.0.66", url, sha.substr(2)); }, url,
       "This update has no checksum, so it wasn\u2019t installed. " + from_site},
      {"no signature", [&] { publish("4.0.66", url, sha, std::nullopt); }, url,
       "This update isn\u2019t signed by Sarnavel, so it wasn\u2019t installed. " + from_site},
      {"signature of another version", [&] { publish("4.0.66", url, sha, fake_site().sign_update("4.0.67", sha)); }, url,
       "This update isn\u2019t signed by Sarnavel, so it wasn\u2019t installed. " + from_site},
      {"plain http", [&] { publish("4.0.66", fake_site().http_base() + kInstaller, sha); },
       fake_site().http_base() + kInstaller, "Update URL must be HTTPS."},
      {"scheme in capitals", [&] { publish("4.0.66", "HTTPS://127.0.0.1/x", sha); }, " HTTPS://127.0.0.1/x ",
       "Update URL must be HTTPS."},
  };
  // A working installer is on offer, so a check that failed to stop the install would show up as a
  // recorded request below.
  fake_site().route("GET", kInstaller, json{{"bytes", {{"size", 70000}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    EXPECT_EQ(install(c.url).body(), c.text);
  }
  EXPECT_EQ(installer_gets(), 0u);
  // Not even the starting progress event may be sent, so the page sees no download that never
  // began.
  EXPECT_TRUE(app_.app->events().empty());
  EXPECT_TRUE(entries(root_).empty());
}

TEST_F(DeskUpdateTest, RefusalsAfterTheDownloadLeaveNothingBehind) {
  const std::string url = installer_url();
  const std::string some_sha = sha256_hex("not the bytes");
  // The feed is valid in each row, so the refusal comes from the installer reply. The row with
  // 63,999 bytes publishes their true checksum, which leaves the size as the only reason to
  // refuse. The 70,000-byte replies are large enough to get past that check and fail on the hash
  // instead.
  struct Case {
    const char* name;
    json installer;
    std::string sha;
    std::string text;
  } cases[] = {
      {"error status", {{"status", 404}, {"body", "gone"}}, some_sha, "Update server returned an error for the installer."},
      {"63,999 bytes", {{"bytes", {{"size", 63999}}}}, sha256_hex(pattern_bytes(63999)), "Downloaded update looks incomplete."},
      {"wrong bytes", {{"bytes", {{"size", 70000}}}}, some_sha, "Update file did not match the published checksum. Try again."},
      {"wrong bytes, no length", {{"bytes", {{"size", 70000}, {"chunk", 8192}}}, {"chunked", true}}, some_sha,
       "Update file did not match the published checksum. Try again."},
      {"redirect to plain http", {{"redirect", fake_site().http_base() + "/plain"}}, some_sha,
       "Download failed \u2014 check your connection."},
      {"redirect over https is followed", {{"redirect", fake_site().base() + "/mirror"}}, some_sha,
       "Update file did not match the published checksum. Try again."},
      {"connection dropped", {{"destroy", true}}, some_sha, "Download failed \u2014 check your connection."},
  };
  // Both redirect targets would serve a full body. Only the scheme of the address decides whether
  // the redirect is followed.
  fake_site().route("GET", "/plain", json{{"bytes", {{"size", 70000}}}});
  fake_site().route("GET", "/mirror", json{{"bytes", {{"size", 70000}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("4.0.66", url, c.sha);
    fake_site().route("GET", kInstaller, c.installer);
    EXPECT_EQ(install(url).body(), c.text);
    // Checked after each row, so the temporary folder must be gone whichever step failed.
    EXPECT_TRUE(entries(root_).empty());
    EXPECT_TRUE(app_.app->exits().empty());
  }
  // The plain http target is never contacted, so the redirect is refused before a request goes out
  // and not after the reply.
  EXPECT_TRUE(fake_site().requests_for("/plain").empty());
  EXPECT_EQ(fake_site().requests_for("/mirror").size(), 1u);

  // Without a length every chunk reports, with no per cent.
  std::size_t unknown = 0;
  // Counts over all the rows together. The starting event also has a null total but carries 0 per
  // cent, so it is not counted here.
  for (const auto& e : app_.app->events())
    if (e.payload["total"].is_null() && e.payload["percent"].is_null()) ++unknown;
  // 70,000 bytes in pieces of 8,192 make nine chunks. The low bound leaves room for chunks that
  // arrive joined.
  EXPECT_GT(unknown, 3u);
}

// The head came, then the body stalls from its start and breaks off.
TEST_F(DeskUpdateTest, ABodyThatStallsAfterItsHead) {
  const std::string url = installer_url();
  // A 200 has to wait for the body and reports the break. A 503 is already settled by the head, so
  // its message must not change when the body breaks off.
  struct Case {
    int status;
    std::string text;
  } cases[] = {
      {200, "Download interrupted."},
      {503, "Update server returned an error for the installer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake_site().reset();
    publish("4.0.66", url, sha256_hex("x"));
    fake_site().route("GET", kInstaller, json{{"status", c.status}, {"bytes", {{"size", 200000}, {"stallAfter", 0}}}});
    // The install blocks until the stalled connection is dropped, so it needs a thread of its own
    // while this one watches the site.
    auto run = std::async(std::launch::async, [&] { return install(url); });
    // Waits up to 5 s (200 times 25 ms) for the request. Resetting earlier would remove the route
    // before the download had started.
    for (int i = 0; i < 200 && installer_gets() == 0; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(installer_gets(), 1u);
    std::this_thread::sleep_for(300ms);  // the head arrives
    fake_site().reset();                 // drops the stalled download
    EXPECT_EQ(run.get().body(), c.text);
    EXPECT_TRUE(entries(root_).empty());
  }
}

TEST_F(DeskUpdateTest, OneInstallAtATimeInAPrivateFolder) {
  const std::string url = installer_url();
  publish("v4.0.66", url, sha256_hex("x"));
  // Stalling after 65,536 of 200,000 bytes keeps the install running with a partly written file,
  // which gives time to inspect the folder and try a second install.
  fake_site().route("GET", kInstaller, json{{"bytes", {{"size", 200000}, {"stallAfter", 65536}}}});
  // The cmd path: the page's version never names a file.
  ::setenv("TMPDIR", root_.c_str(), 1);
  auto first = std::async(std::launch::async, [&] {
    auto call = testing::page_call("install_desk_update", {{"url", " " + url + " "}, {"version", "../../evil; touch x"}},
                                   app_.handle);
    return cmd_install_desk_update(call);
  });
  fs::path file;
  // Polls for up to 5 s until a regular file appears; the temporary folder alone is not enough.
  for (int i = 0; i < 100 && file.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    for (const auto& p : entries(root_))
      if (fs::is_regular_file(p)) file = p;
  }
  ASSERT_FALSE(file.empty());
  // The name comes from the feed's "v4.0.66" by way of the label, not from the path-like version
  // the page sent.
  EXPECT_EQ(file.filename(), "Sarnavel-4.0.66-setup");
  EXPECT_EQ(file.parent_path().parent_path(), root_);
  EXPECT_EQ(file.parent_path().filename().string().rfind("sarnavel-update-", 0), 0u);
  struct stat dir_st {}, file_st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &dir_st), 0);
  ASSERT_EQ(::stat(file.c_str(), &file_st), 0);
  // The mask drops the file type bits, leaving only the permissions. The folder is closed to
  // others, and the unfinished file is not executable yet.
  EXPECT_EQ(dir_st.st_mode & 0777, 0700u);
  EXPECT_EQ(file_st.st_mode & 0777, 0600u);

  // The first install still holds the lock, so the second is turned away at once instead of
  // waiting for it.
  EXPECT_EQ(install(url).body(), "An update is already being installed.");
  fake_site().reset();  // drops the stalled download
  EXPECT_EQ(first.get().body(), "Download interrupted.");
  ::unsetenv("TMPDIR");
  // Looked at only after first.get(), because the cleanup happens on the installing thread.
  EXPECT_TRUE(entries(root_).empty());
}

// Reads this process's resident memory from /proc. substr(6) skips "VmRSS:", and stol passes over
// the blanks and stops before the unit. Gives 0 when the line is missing.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_F(DeskUpdateTest, StreamsLargeDownloadsInLittleMemory) {
  const std::uint64_t size = 200ull * 1024 * 1024;
  const std::string url = installer_url();
  // The wrong checksum lets the full download run and then stops the install, so no installer is
  // started.
  publish("4.0.66", url, sha256_hex("not these bytes"));
  fake_site().route("GET", kInstaller, json{{"bytes", {{"size", size}}}});
  long before = resident_kib();
  std::atomic<long> peak{before};
  // Samples memory at each progress event, while the download is under way. A reading taken after
  // the install would miss a buffer that had already been freed. The peak is atomic so the
  // callback may run on a different thread from the test.
  app_.app->on_emit = [&](const testing::FakeApp::Event&) {
    long now = resident_kib();
    if (now > peak) peak = now;
  };
  EXPECT_EQ(install(url).body(), "Update file did not match the published checksum. Try again.");
  auto events = app_.app->events();
  ASSERT_FALSE(events.empty());
  // 100 % is reported once, as soon as the rounded share reaches it.
  EXPECT_GE(events.back().payload["received"].get<std::uint64_t>(), size * 995 / 1000);
  EXPECT_EQ(events.back().payload["percent"], 100);
  // One starting event plus at most one for each whole per cent from 0 to 100 makes 102. An event
  // per chunk would go far beyond that.
  EXPECT_LE(events.size(), 102u);
  // The limit is 32 MiB for a 200 MiB body, so holding the download in memory would fail here.
  EXPECT_LT(peak - before, 32 * 1024) << "resident memory grew by " << (peak - before) << " KiB";
  EXPECT_TRUE(entries(root_).empty());
}

TEST_F(DeskUpdateTest, HandsOverToTheVerifiedInstaller) {
  // The fake installer appends one line with its path, its arguments and its session id, which is
  // field 6 of /proc/PID/stat. Its "exit 0" stands before the padding, so the shell never gets to
  // the padding lines.
  const fs::path installer_log = root_ / "installer.log";
  const fs::path relaunch_log = root_ / "relaunch.log";
  const fs::path fake_app = root_ / "fake-app";
  // The installer records its arguments and session; padded past the size floor.
  std::string script = "#!/bin/sh\necho \"$0|$*|$(cut -d' ' -f6 /proc/$$/stat)\" >> '" + installer_log.string() +
                       "'\nexit 0\n";
  while (script.size() < 70000) script += "# padding so the installer is not mistaken for a partial download\n";
  const fs::path served = root_ / "served-installer";
  // The unnamed stream closes at the end of the statement, so the file is complete before the site
  // serves it.
  std::ofstream(served, std::ios::binary) << script;
  // This stream closes at once too. Linux refuses to execute a file that is still open for
  // writing.
  std::ofstream(fake_app) << "#!/bin/sh\necho \"$0|$*\" >> '" << relaunch_log.string() << "'\n";
  fs::permissions(fake_app, fs::perms::owner_all);

  const std::string url = installer_url();
  const std::string sha = sha256_hex(script);
  // Published in capitals to show that the checksum comparison ignores case.
  publish("4.0.66", url, upper(sha));
  fake_site().route("GET", kInstaller, json{{"file", served.string()}});

  fs::path downloads = root_ / "downloads";
  fs::create_directories(downloads);
  Outcome out = install_desk_update(app_.handle, " " + url, {downloads, fake_app});
  // Taken right after the install returns, as the starting point for measuring the delay before
  // the exit.
  auto returned = Clock::now();
  ASSERT_TRUE(out.success()) << out.body();
  EXPECT_EQ(out.body(), "null");

  auto events = app_.app->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().payload.dump(),
            R"({"phase":"download","received":0,"total":null,"percent":0,"message":"Downloading update…"})");
  // Starts below 0 so that a first report of 0 per cent passes the strict rise. The loop leaves
  // out the first and last events, which have fixed texts of their own and no total.
  int last = -1;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const auto& p = events[i].payload;
    EXPECT_EQ(events[i].name, "desk-update-progress");
    EXPECT_EQ(p["total"], script.size());
    EXPECT_GT(p["percent"].get<int>(), last);
    last = p["percent"].get<int>();
    EXPECT_EQ(p["message"], "Downloading update\u2026 " + std::to_string(last) + "%");
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(events.back().payload.dump(),
            R"({"phase":"install","received":0,"total":null,"percent":100,"message":"Installing — desk closes briefly, then reopens…"})");

  // The installer runs once, in a session of its own; then the app is relaunched.
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // The relaunch is the last step, so once its log has text the installer's log is complete as
  // well.
  for (int i = 0; i < 100 && read(relaunch_log).empty(); ++i) std::this_thread::sleep_for(50ms);
  std::string ran = read(installer_log);
  // One newline means one run.
  ASSERT_EQ(std::count(ran.begin(), ran.end(), '\n'), 1) << ran;
  // A line like "/dir/Sarnavel-4.0.66-setup|/S|1234" splits at its first and last bar into the
  // path, the arguments "/S" and the session 1234.
  auto first_bar = ran.find('|'), second_bar = ran.rfind('|');
  fs::path ran_path = ran.substr(0, first_bar);
  EXPECT_EQ(ran_path.filename(), "Sarnavel-4.0.66-setup");
  EXPECT_EQ(ran_path.parent_path().parent_path(), downloads);
  EXPECT_EQ(ran.substr(first_bar + 1, second_bar - first_bar - 1), "/S");
  EXPECT_NE(std::stol(ran.substr(second_bar + 1)), static_cast<long>(::getsid(0)));
  EXPECT_EQ(read(relaunch_log), fake_app.string() + "|--updated\n");
  EXPECT_TRUE(fs::exists(ran_path));  // the installer stays after a hand-over
  // The execute bit is set only for the hand-over; during the download the file has mode 0600.
  EXPECT_NE(fs::status(ran_path).permissions() & fs::perms::owner_exec, fs::perms::none);

  // The app asks to exit with 0 about 1.2 s after the hand-over.
  for (int i = 0; i < 60 && app_.app->exits().empty(); ++i) std::this_thread::sleep_for(50ms);
  auto exits = app_.app->exits();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].first, 0);
  // The delay may start slightly before the install returns, so the lower bound sits a little
  // under 1.2 s. The upper bound allows for a busy machine.
  EXPECT_GE(exits[0].second - returned, 1100ms);
  EXPECT_LE(exits[0].second - returned, 2000ms);

  auto gets = fake_site().requests_for(kInstaller);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(testing::header_of(gets[0], "cache-control"), "no-cache");
  // On its way out the app starts no second installer.
  EXPECT_EQ(install(url).body(), "An update is already being installed.");
  // The lock stays held after a successful hand-over. Without this, later installs in the same
  // test process would be refused.
  unlock_install_for_tests();
}

TEST(DeskUpdateFocus, TurnsOnTopOffAfter600ms) {
  testing::FakeAppHandle fake;
  auto start = Clock::now();
  post_update_focus(fake.handle);
  // Nothing may happen during the call itself; the work is put off to a timer.
  EXPECT_TRUE(fake.app->window_calls().empty());
  for (int i = 0; i < 40 && fake.app->window_calls().size() < 2; ++i) std::this_thread::sleep_for(50ms);
  auto calls = fake.app->window_calls();
  ASSERT_EQ(calls.size(), 2u);
  // On-top is switched off first and the window is brought forward second, so it ends up in front
  // without staying pinned there.
  EXPECT_EQ(calls[0].first, "top:off");
  EXPECT_EQ(calls[1].first, "forward");
  // start is read before the call, so the measured time cannot come out shorter than the real
  // delay.
  EXPECT_GE(calls[0].second - start, 600ms);
}

}  // namespace
}  // namespace sarnavel
