// The desktop integration's rules apart from the desktop: start flags, the
// cover verdicts, the glass placement, notice suppression, the autostart
// entry and the chime lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <glib.h>

#include "island_cover.hpp"
#include "island_glass.hpp"
#include "platform/autostart.hpp"
#include "platform/desktop_state.hpp"
#include "platform/sound.hpp"
#include "platform/tray_icon.hpp"
#include "fake_app.hpp"
#include "tray.hpp"

using namespace sarnavel;
namespace fs = std::filesystem;

// A flag counts only as a whole argument in exact case, so "--tray=1" and "--tray " with a
// trailing blank are ignored. It may stand anywhere in the list, and tray beats updated in either
// order. A misspelt tray flag does not hide a correct updated one.
TEST(StartFlags, ComparedWholeAndTrayWins) {
  using V = std::vector<std::string>;
  struct Row {
    V args;
    StartFlag flag;
  } rows[] = {
      {{}, StartFlag::none},
      {{"--tray"}, StartFlag::tray},
      {{"--updated"}, StartFlag::updated},
      {{"--updated", "--tray"}, StartFlag::tray},
      {{"--tray", "--updated"}, StartFlag::tray},
      {{"--automation", "x", "--tray"}, StartFlag::tray},
      {{"--TRAY"}, StartFlag::none},
      {{"-tray"}, StartFlag::none},
      {{"--tray=1"}, StartFlag::none},
      {{"--tray "}, StartFlag::none},
      {{"--Updated"}, StartFlag::none},
      {{"--TRAY", "--updated"}, StartFlag::updated},
  };
  for (const auto& r : rows) {
    // The brackets make stray blanks visible in a failure message, as in "[--tray ]".
    std::string shown;
    for (const auto& a : r.args) shown += "[" + a + "]";
    EXPECT_EQ(start_flag(r.args), r.flag) << shown;
  }
}

TEST(TrayQuit, TellsThePagesThenEndsWithZeroAfterTheGrace) {
  auto fake = std::make_shared<sarnavel::testing::FakeApp>();
  AppHandle app(fake);
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
  // The scheduler is passed in, so the test stores the delayed call instead of waiting two real
  // seconds for it.
  quit_from_tray(app, [&](std::chrono::milliseconds delay, std::function<void()> fn) {
    later.emplace_back(delay, std::move(fn));
  });
  // The pages hear it first; nothing ends before the grace is over.
  ASSERT_EQ(fake->events().size(), 1u);
  EXPECT_EQ(fake->events()[0].name, "desk-quit");
  EXPECT_TRUE(fake->exits().empty());
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].first, std::chrono::milliseconds(2000));
  // Runs the stored call by hand, standing in for the end of the grace period.
  later[0].second();
  ASSERT_EQ(fake->exits().size(), 1u);
  EXPECT_EQ(fake->exits()[0].first, 0);
}

TEST(CoverVerdicts, Table) {
  // The facts are the main window, the window in front, whether that one is ours, and whether it
  // belongs to the desktop. Without a main window the verdict is 0 whatever is in front. An
  // unknown front window and a front window of 0 both give 2, so only a window known to belong to
  // another program gives 1.
  struct Row {
    CoverFacts facts;
    int verdict;
  } rows[] = {
      {{0, 5, false, false}, 0},        // no main window
      {{10, std::nullopt, false, false}, 2},  // nothing known in front
      {{10, 0, false, false}, 2},       // no active window
      {{10, 10, false, false}, 0},      // main in front
      {{10, 11, true, false}, 2},       // the island or a toast
      {{10, 12, false, true}, 2},       // the desktop or a panel
      {{10, 13, false, false}, 1},      // another program
  };
  for (const auto& r : rows) EXPECT_EQ(cover_verdict(r.facts), r.verdict);
}

TEST(GlassRules, ActionTable) {
  // Placing needs both sizes above zero and both switches on; one failing condition is enough to
  // hide. The 1 by 1 row marks the smallest size that still counts.
  struct Row {
    int w, h;
    bool enabled, visible;
    GlassAction action;
  } rows[] = {
      {200, 40, true, true, GlassAction::place},  {0, 40, true, true, GlassAction::hide},
      {200, 0, true, true, GlassAction::hide},    {-5, 40, true, true, GlassAction::hide},
      {200, 40, false, true, GlassAction::hide},  {200, 40, true, false, GlassAction::hide},
      {1, 1, true, true, GlassAction::place},
  };
  for (const auto& r : rows)
    EXPECT_EQ(glass_action(r.w, r.h, r.enabled, r.visible), r.action) << r.w << "x" << r.h;
}

TEST(GlassRules, PlacementMovesOnlyOnChange) {
  const platform::Rect mini{600, 10, 300, 80};
  // The offset is relative to the island, so x is 600 + 10 and y is 10 + 5. Width and height come
  // from the page's region, not from the island's 300 by 80.
  platform::Rect t = glass_target(mini, 10, 5, 200, 40);
  EXPECT_EQ(t.x, 610);
  EXPECT_EQ(t.y, 15);
  EXPECT_EQ(t.width, 200);
  EXPECT_EQ(t.height, 40);

  GlassPlacement p;
  // next() gives a rectangle only when it differs from the last one, and the first call has
  // nothing to compare with.
  EXPECT_TRUE(p.next(t).has_value());
  EXPECT_FALSE(p.next(t).has_value());  // repeated region: no move at all
  // The island moved, the page sent the same relative region: the glass follows.
  EXPECT_TRUE(p.next(glass_target({620, 10, 300, 80}, 10, 5, 200, 40)).has_value());
  // After a hide the same rectangle is placed (and shown) again.
  p.forget();
  // Without forget() this equal rectangle would be dropped and the hidden glass would stay hidden.
  EXPECT_TRUE(p.next(glass_target({620, 10, 300, 80}, 10, 5, 200, 40)).has_value());
}

TEST(NoticeSuppression, UnknownAllows) {
  using platform::NoticeFacts;
  // One known reason is enough to suppress, and an unknown fact never is. The second fact works
  // the other way round from its neighbours: false suppresses and true allows.
  struct Row {
    NoticeFacts f;
    bool suppressed;
  } rows[] = {
      {{}, false},
      {{false, true, false}, false},
      {{true, std::nullopt, std::nullopt}, true},
      {{std::nullopt, false, std::nullopt}, true},
      {{std::nullopt, std::nullopt, true}, true},
      {{false, true, true}, true},
  };
  for (const auto& r : rows) EXPECT_EQ(platform::notices_suppressed(r.f), r.suppressed);
}

namespace {

// What a launcher makes of an Exec value: the entry's string escapes, %%,
// then the shell-like quoting.
std::vector<std::string> launcher_argv(const std::string& entry) {
  GKeyFile* kf = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  // g_key_file_get_string undoes the entry file's own backslash escapes, the first of the layers a
  // path is wrapped in.
  gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  std::string value = exec != nullptr ? exec : "";
  g_free(exec);
  g_key_file_free(kf);
  std::string unpercent;
  for (size_t i = 0; i < value.size(); ++i) {
    // Skips the first of two per cent signs, so "/tmp/100%%/sarnavel" becomes
    // "/tmp/100%/sarnavel". A single one is kept.
    if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
    unpercent += value[i];
  }
  gchar** argv = nullptr;
  std::vector<std::string> out;
  // Fails on an empty or badly quoted value, which leaves the result empty and makes the caller's
  // comparison fail. argv is set, and has to be freed, only on success.
  if (g_shell_parse_argv(unpercent.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a != nullptr; ++a) out.emplace_back(*a);
    g_strfreev(argv);
  }
  return out;
}

}  // namespace

TEST(AutostartEntry, ExecRoundTripsThroughALauncher) {
  // Each path holds something that one of the layers treats specially: blanks, quotes,
  // backslashes, shell expansions, per cent signs or separators. The last is valid UTF-8 beyond
  // ASCII.
  const char* paths[] = {
      "/opt/sarnavel/sarnavel",
      "/home/ann/My Apps/sarnavel",
      "/tmp/a \"quoted\" dir/sarnavel",
      "/tmp/back\\slash/sarnavel",
      "/tmp/$HOME/`id`/sarnavel",
      "/tmp/100%/sarnavel",
      "/tmp/semi;colon & pipe|/sarnavel",
      "/tmp/caf\xC3\xA9/sarnavel",
  };
  for (const char* p : paths) {
    auto text = platform::autostart_entry_text("Sarnavel", p, "--tray");
    ASSERT_TRUE(text.has_value()) << p;
    // Comparing the whole list also catches a path that splits in two or a flag that gets glued to
    // it.
    EXPECT_EQ(launcher_argv(*text), (std::vector<std::string>{p, "--tray"})) << *text;
  }
  EXPECT_EQ(*platform::autostart_entry_text("Sarnavel", "/home/ann/My Apps/sarnavel", "--tray"),
            "[Desktop Entry]\nType=Application\nName=Sarnavel\nExec=\"/home/ann/My Apps/sarnavel\" --tray\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // A path an entry cannot carry is refused rather than written wrongly.
  EXPECT_FALSE(platform::autostart_entry_text("Sarnavel", "/tmp/new\nline/sarnavel", "--tray").has_value());
  // A lone 0xFF byte is not valid UTF-8.
  EXPECT_FALSE(platform::autostart_entry_text("Sarnavel", "/tmp/bad\xFF/sarnavel", "--tray").has_value());
}

TEST(AutostartEntry, WrittenExistsRemoved) {
  // The process id keeps test runs at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("sarnavel-autostart-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  EXPECT_EQ(platform::autostart_entry_path("Sarnavel"), dir / "autostart" / "Sarnavel.desktop");
  EXPECT_FALSE(platform::autostart_entry_exists("Sarnavel"));
  // An empty string means success. The autostart folder does not exist yet, so writing has to
  // create it.
  EXPECT_EQ(platform::write_autostart_entry("Sarnavel", "[Desktop Entry]\n"), "");
  EXPECT_TRUE(platform::autostart_entry_exists("Sarnavel"));
  EXPECT_EQ(platform::write_autostart_entry("Sarnavel", "[Desktop Entry]\n"), "");  // overwrites
  platform::remove_autostart_entry("Sarnavel");
  EXPECT_FALSE(platform::autostart_entry_exists("Sarnavel"));
  platform::remove_autostart_entry("Sarnavel");  // no entry: no error
  // A variable that was unset before is removed again, since being set to nothing is not the same
  // as being unset.
  if (old != nullptr) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(dir);
}

TEST(ChimeLookup, OrderAndRegularFilesOnly) {
  fs::path root = fs::temp_directory_path() / ("sarnavel-chime-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "RIFF";
  };
  // The lookup tries "sounds" before "resources/sounds". A folder that bears the file's name is
  // passed over, so the second place still gets its turn.
  struct Row {
    const char* name;
    bool first_file, first_dir, second_file;
    const char* expect;  // relative, or "" for none
  } rows[] = {
      {"none", false, false, false, ""},
      {"first", true, false, true, "sounds/signal.wav"},
      {"second", false, false, true, "resources/sounds/signal.wav"},
      {"folder-first", false, true, true, "resources/sounds/signal.wav"},
      {"folder-only", false, true, false, ""},
  };
  for (const auto& r : rows) {
    fs::path dir = root / r.name;
    fs::create_directories(dir);
    if (r.first_file) touch(dir / "sounds/signal.wav");
    // Creates a folder called signal.wav, which a check for mere existence would take for the
    // sound.
    if (r.first_dir) fs::create_directories(dir / "sounds/signal.wav");
    if (r.second_file) touch(dir / "resources/sounds/signal.wav");
    auto found = platform::find_chime(dir);
    if (*r.expect == '\0') EXPECT_FALSE(found.has_value()) << r.name;
    else EXPECT_EQ(found.value_or(fs::path()), dir / r.expect) << r.name;
  }
  fs::remove_all(root);
}

TEST(TrayImage, MenuLabelsAndPixmap) {
  EXPECT_EQ(platform::dbusmenu_label("Show Sarnavel"), "Show Sarnavel");
  // In a menu label a single underscore marks the access key, so a literal one has to be doubled.
  EXPECT_EQ(platform::dbusmenu_label("a_b"), "a__b");
  // RGBA -> ARGB, byte by byte.
  EXPECT_EQ(platform::argb32_network_order({1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
}
