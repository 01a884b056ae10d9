// The floor under every page command: one web view, one script-message
// handler that answers at once, and the page timing its calls to it. The
// page benchmark runs it on the app's display, in turns with the app, so
// that the app's figures can be read against what WebKit itself costs on
// the same machine at the same moment.
//
//   sarnavel_webkit_round_trip <calls> <pause-ms>
//
// Prints one line of JSON: {"samplesUs":[...]} (each call timed as the page
// benchmark times the app's: started on a tick of the page clock, its end
// placed inside its tick by counting spins) and {"batchUs":mean} of `calls`
// calls back to back. With a pause, each timed call follows that many
// milliseconds of quiet.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <webkit2/webkit2.h>

namespace {

// The page side. Its last message starts with "D" and carries the figures.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.floor.postMessage(m);
const now = () => performance.now();
const edge = () => { const t = now(); let u; do { u = now(); } while (u === t); return u; };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function run(count, gap) {
  // Warm: the handler's path and the spin loop, which the JIT must have
  // compiled before its rate means anything.
  for (let i = 0; i < 500; i++) await post('w');
  let rate = 0;
  for (let k = 0; k < 3; k++) {
    const from = edge();
    let spins = 0, t = from;
    while (t - from < 30) { const u = now(); spins++; if (u !== t) t = u; }
    rate = spins / (t - from);
  }
  const samplesUs = [];
  for (let i = 0; i < count; i++) {
    if (gap > 0) await pause(gap);
    const start = edge();
    await post('c');
    const seen = now();
    let n = 0, u;
    do { u = now(); n++; } while (u === seen);
    samplesUs.push(((u - n / rate) - start) * 1000);
  }
  const b0 = now();
  for (let i = 0; i < count; i++) await post('c');
  const batchUs = ((now() - b0) * 1000) / count;
  post('D' + JSON.stringify({ samplesUs, batchUs }));
}
setTimeout(() => run(__COUNT__, __GAP__), 1000);
</script></body></html>)HTML";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(message);
  if (text != nullptr && text[0] == 'D') {
    std::printf("%s\n", text + 1);
    std::fflush(stdout);
    gtk_main_quit();
  }
  g_free(text);
  static JSCContext* context = jsc_context_new();
  JSCValue* answer = jsc_value_new_string(context, "1{}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "no figures within 120 s\n");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <calls> <pause-ms>\n", argv[0]);
    return 2;
  }
  const int calls = std::atoi(argv[1]);
  const int gap = std::atoi(argv[2]);
  if (calls <= 0 || gap < 0) {
    std::fprintf(stderr, "calls must be above 0 and the pause not below 0\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  // As the app's windows draw on a machine without a GPU.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  std::string page = kPage;
  page.replace(page.find("__COUNT__"), 9, std::to_string(calls));
  page.replace(page.find("__GAP__"), 7, std::to_string(gap));
  webkit_web_view_load_html(view, page.c_str(), "http://localhost/");
  g_timeout_add_seconds(120, give_up, nullptr);
  gtk_main();
  return 0;
}
