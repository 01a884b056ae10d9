// The entry chime: finding the wave file beside the executable and playing
// it in the background.
#pragma once

#include <filesystem>
#include <optional>

namespace sarnavel::platform {

// The folder of the running executable; nullopt when it cannot be told.
std::optional<std::filesystem::path> resource_dir();

// The chime under `dir`: "sounds/signal.wav", else "resources/sounds/signal.wav";
// only an existing regular file counts.
std::optional<std::filesystem::path> find_chime(const std::filesystem::path& dir);

// Starts playing `file` and returns at once; false when playback cannot be
// started. A file that turns out unplayable stays silent.
bool play_sound_async(const std::filesystem::path& file);

}  // namespace sarnavel::platform
