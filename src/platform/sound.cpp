/*
 * Finds a sound file near the executable and plays it through a GStreamer playbin without blocking
 * the caller. The folder from resource_dir is meant for find_chime, and the path found there for
 * play_sound_async. Once playback has started, on_bus holds the only claim on the pipeline, so a
 * running GLib main loop is needed to release it.
 */
#include "platform/sound.hpp"

#include <system_error>

#include <gst/gst.h>

namespace sarnavel::platform {
namespace fs = std::filesystem;
namespace {

// GStreamer's play bin flag for audio only: no video or subtitle sinks.
constexpr guint kPlayFlagAudio = 0x2;

gboolean on_bus(GstBus*, GstMessage* msg, gpointer data) {
  auto* pipeline = static_cast<GstElement*>(data);
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ERROR:
      // An element must reach the NULL state before its last reference goes. Removing the watch
      // afterwards keeps on_bus from touching the freed pipeline again.
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
      return G_SOURCE_REMOVE;
    default:
      return G_SOURCE_CONTINUE;
  }
}

}  // namespace

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> find_chime(const fs::path& dir) {
  for (const char* rel : {"sounds/signal.wav", "resources/sounds/signal.wav"}) {
    std::error_code ec;
    fs::path p = dir / rel;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

bool play_sound_async(const fs::path& file) {
  // Runs once, on the first call; a failed initialisation is remembered and not retried.
  static const bool ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
  if (!ready) return false;
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  if (pipeline == nullptr) return false;
  gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
  if (uri == nullptr) {
    gst_object_unref(pipeline);
    return false;
  }
  g_object_set(pipeline, "uri", uri, "flags", kPlayFlagAudio, nullptr);
  g_free(uri);
  // The pipeline frees itself at the end of the sound or on an error; the
  // watch runs on the loop thread's main context.
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_add_watch(bus, &on_bus, pipeline);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The watch must go before the pipeline does, or a queued error message would make on_bus
    // release it a second time.
    GstBus* b = gst_element_get_bus(pipeline);
    gst_bus_remove_watch(b);
    gst_object_unref(b);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return false;
  }
  return true;
}

}  // namespace sarnavel::platform
