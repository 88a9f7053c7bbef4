// The engine's own floor for the start-up figures: a bare GTK window that shows a static page in a
// WebKit view set up as the program sets up its own (the same size, the sandbox on, painted without
// compositing), with nothing of the program around it: no settings, no keyring, no bridge, no
// script. startup_bench launches it beside the program, so the time from exec to its first painted
// page is what this engine costs on this machine before any of our work.
//
// Like the program, it maps its window first and loads WebKit after, through the shell's own loader
// (shell/webkit_library.h), so its mapped time is GTK's alone. It runs until SIGTERM, then removes its data folder.
//
// With --meters it shows two level meters and a clock instead, moved the way the capture panel's
// are during a lesson: every 150 ms a script sent from this process slides one bar to a new
// position, and the page's clock text changes once a second. lesson_bench measures it after the
// lesson, so the cost of those repaints in a bare engine stands beside the program's.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/app_config.h"
#include "shell/webkit_library.h"

namespace {

// Lines of text on a few backgrounds, so every row the bench reads shows many colours.
std::string static_page() {
  std::string page = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; font: 15px sans-serif; background: #f6f3ee; color: #26231f; }
header { height: 56px; background: #2f4a3a; color: #fff; padding: 16px; box-sizing: border-box; }
p { margin: 0; padding: 6px 16px; }
p:nth-child(odd) { background: #e9e2d6; color: #7a3b24; }
</style></head><body><header>Engine floor</header>)";
  for (int line = 0; line < 20; ++line) {
    page += "<p>A line of text on the page, long enough to cross most of the window's width, in two colours.</p>";
  }
  return page + "</body></html>";
}

// Two bars in tracks of the capture panel's size, contained like ours, slid by a transform; a clock.
constexpr const char* kMetersPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; font: 15px sans-serif; background: #f6f3ee; color: #26231f; }
.panel { margin: 24px; padding: 16px; width: 420px; background: #fff; border-radius: 12px; }
.meter { display: flex; align-items: center; gap: 8px; height: 32px; contain: strict; width: 216px; }
.track { width: 180px; height: 6px; border-radius: 3px; background: #e9e2d6; overflow: hidden; contain: strict; }
.fill { width: 100%; height: 100%; background: #2f4a3a; transform: translateX(-100%); }
#student .fill { background: #c0623f; }
</style></head><body><div class="panel"><div id="clock">00:00</div>
<div class="meter" id="tutor"><span>You</span><div class="track"><div class="fill"></div></div></div>
<div class="meter" id="student"><span>Student</span><div class="track"><div class="fill"></div></div></div>
</div><script>
function slide(id, pct) {
  const fill = document.querySelector('#' + id + ' .fill');
  const value = 'translateX(' + (pct - 100) + '%)';
  if (fill.style.transform !== value) fill.style.transform = value;
}
window.levels = (tutor, student) => { slide('tutor', tutor); slide('student', student); };
let seconds = 0;
setInterval(() => {
  seconds += 1;
  document.getElementById('clock').textContent =
    String(Math.floor(seconds / 60)).padStart(2, '0') + ':' + String(seconds % 60).padStart(2, '0');
}, 1000);
</script></body></html>)";

struct Floor {
  GtkWidget* window = nullptr;
  std::string data_dir;
  bool meters = false;
  WebKitWebView* view = nullptr;
  unsigned tick = 0;
};

// One reading of the meters: the student's bar moves on every tick (as a voice or a tone with a
// little jitter does), the tutor's stays at rest.
gboolean send_levels(gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  const int student = 40 + static_cast<int>(floor->tick++ % 7) * 3;
  const std::string script = "window.levels(0, " + std::to_string(student) + ")";
  webkit_web_view_evaluate_javascript(floor->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean load_page(gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  if (auto loaded = kavro::shell::load_webkit_library(); !loaded) {
    std::fprintf(stderr, "engine_floor: %s\n", loaded.error().c_str());
    std::exit(1);
  }
  const std::string base = floor->data_dir;
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(data_manager);
  gtk_container_add(GTK_CONTAINER(floor->window), view);
  gtk_widget_show(view);
  // A data address: the shell's loader has the entry points the shell calls, and it loads addresses.
  const std::string page = floor->meters ? std::string(kMetersPage) : static_page();
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(page.data()), page.size());
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string("data:text/html;base64,") + encoded).c_str());
  g_free(encoded);
  if (floor->meters) {
    floor->view = WEBKIT_WEB_VIEW(view);
    g_timeout_add(150, send_levels, floor);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  char pattern[] = "/tmp/kavro-engine-floor-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("engine_floor: mkdtemp");
    return 1;
  }
  Floor floor{.window = gtk_window_new(GTK_WINDOW_TOPLEVEL),
              .data_dir = pattern,
              .meters = argc > 1 && std::string(argv[1]) == "--meters"};
  gtk_window_set_title(GTK_WINDOW(floor.window), "Engine floor");
  gtk_window_set_default_size(GTK_WINDOW(floor.window), kavro::shell::kMainWindow.size.width,
                              kavro::shell::kMainWindow.size.height);
  g_signal_connect(floor.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(floor.window);
  g_idle_add_full(G_PRIORITY_HIGH, load_page, &floor, nullptr);
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  std::error_code ec;
  std::filesystem::remove_all(floor.data_dir, ec);
  return 0;
}
