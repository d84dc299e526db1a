// Page -> native -> page round trips in a real WebKitGTK window: the command channel (the shell's
// page script, key check, origin, grant lookup, plugin dispatch, JSON answer) against the bare
// transport it is built on (the same web process extension function, answered at once).
//
// Two web views run side by side in one UI process and one web process, and take turns, so that
// background load hits both alike: the shell's main window on a loopback page of the service
// origin, and a plain web view on the same page, with the same extension and settings. A turn is
// a batch of calls, sequential or with 100 in flight, timed here from handing the page its turn
// to its asking for the next one.
// Run under a display: `xvfb-run -a channel_bench [rounds]`.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/permissions/authority.hpp"
#include "kelbri/version.hpp"
#include "shell/core/app.hpp"
#include "shell/core/channel.hpp"
#include "shell/core/names.hpp"
#include "shell/page/scripts.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"

namespace {

// The page runs each batch it is handed ({calls, flight}) and asks for the next one.
constexpr const char* kPage = R"html(<!doctype html><meta charset=utf-8><title>bench</title><script>
const k = window.__KELBRI__;
const ipc = window.__kelbri_ipc;
const BODY = JSON.stringify({cmd: "plugin:app|version", key: "-", args: {}});
const call = k ? () => k.core.invoke("plugin:app|version") : () => new Promise((resolve) => ipc(BODY, resolve));
const next = k ? () => k.core.invoke("bench_next") : () => new Promise((resolve) => ipc("next", (ok, plain, text) => resolve(text))).then(JSON.parse);
const fail = (e) => k.core.invoke("bench_fail", {error: String(e)});

const batch = ({calls, flight}) => new Promise((resolve) => {
  let started = 0, done = 0;
  const more = () => {
    if (started === calls) return;
    started++;
    call().then(() => (++done === calls ? resolve() : more()), fail);
  };
  for (let i = 0; i < flight; i++) more();
});

(async () => {
  for (let job; (job = await next()); ) await batch(job);
})();
</script>)html";

enum Side { kBare, kChannel };
enum Mode { kSequential, kPooled };
constexpr const char* kJobs[] = {R"({"calls":400,"flight":1})", R"({"calls":40000,"flight":100})"};
constexpr int kCalls[] = {400, 40000};
constexpr int kWarmupRounds = 3;

struct Bench {
  int rounds = 40;
  std::vector<double> per_call_us[2][2];  // by side and mode
  // The held "next" call of each side, answered when that side's turn comes.
  WebKitUserMessage* bare_next = nullptr;
  std::optional<shell::Reply> channel_next;
  int turn = 0;      // turns handed out
  int running = -1;  // the side whose batch runs
  Mode mode = kSequential;
  std::chrono::steady_clock::time_point started;
  double native_us = 0;  // the channel's own work per call in the UI process
  // CPU time of the UI process and of the web processes (each split into its main thread and
  // the rest) at the start of the running batch, and per call of each side and mode.
  struct Cpu {
    double ui_main = 0, ui_other = 0, web_main = 0, web_other = 0;
    double ui_main_runs = 0, ui_other_runs = 0, web_main_runs = 0, web_other_runs = 0;
  };
  Cpu cpu_started;
  std::vector<Cpu> cpu_per_call[2][2];
};

Bench g_bench;

std::string page_response() {
  std::string body = kPage;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Loopback HTTP server for the one page.
gboolean serve(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) return TRUE;
    request.append(buffer, std::size_t(n));
  }
  std::string response =
      request.starts_with("GET / ") ? page_response() : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
  return TRUE;
}

int start_server() {
  GSocketService* service = g_threaded_socket_service_new(4);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                     nullptr, &bound, &error)) {
    std::fprintf(stderr, "cannot listen on loopback: %s\n", error->message);
    std::exit(1);
  }
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(loopback);
  g_signal_connect(service, "run", G_CALLBACK(serve), nullptr);
  g_socket_service_start(service);
  return port;
}

// A task's schedstat: nanoseconds on a CPU, nanoseconds waiting for one, and times it ran.
struct SchedStat {
  double ns = 0, wait_ns = 0, slices = 0;
};

SchedStat task_stat(const std::string& path) {
  std::ifstream in(path);
  SchedStat s;
  in >> s.ns >> s.wait_ns >> s.slices;
  return s;
}

// The process's time on a CPU in microseconds and the times its threads ran: its main thread
// and its other threads.
void process_cpu(pid_t pid, double& main_us, double& other_us, double& main_runs, double& other_runs) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    SchedStat st = task_stat(tasks + e->d_name + "/schedstat");
    const bool main = std::to_string(pid) == e->d_name;
    (main ? main_us : other_us) += st.ns / 1000;
    (main ? main_runs : other_runs) += st.slices;
  }
  closedir(dir);
}

// The web processes are this process's children that the engine started.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("WebKitWebProces") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) out.push_back(pid);
  }
  if (dir) closedir(dir);
  return out;
}

// Both pages have loaded when a turn starts, so their web processes exist by then.
Bench::Cpu cpu_now() {
  static const std::vector<pid_t> web = web_processes();
  Bench::Cpu c;
  for (pid_t pid : web) process_cpu(pid, c.web_main, c.web_other, c.web_main_runs, c.web_other_runs);
  process_cpu(getpid(), c.ui_main, c.ui_other, c.ui_main_runs, c.ui_other_runs);
  return c;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::size_t(q * double(v.size() - 1) + 0.5)];
}

[[noreturn]] void finish() {
  std::printf("Median of %d batches per mode (25th-75th percentile); per call:\n", g_bench.rounds);
  std::printf("%-24s %-26s %-26s %s\n", "", "bare", "channel", "added");
  const char* names[] = {"sequential", "100 in flight"};
  for (Mode mode : {kSequential, kPooled}) {
    const auto& bare = g_bench.per_call_us[kBare][mode];
    const auto& chan = g_bench.per_call_us[kChannel][mode];
    double b = quantile(bare, 0.5), c = quantile(chan, 0.5);
    std::printf("%-14s %-9s %6.1f (%5.1f-%5.1f)        %6.1f (%5.1f-%5.1f)        %+.1f%%\n", names[mode], "us", b,
                quantile(bare, 0.25), quantile(bare, 0.75), c, quantile(chan, 0.25), quantile(chan, 0.75),
                (c / b - 1) * 100);
    // Each round's two batches ran next to each other: their ratio leaves out what changed
    // between rounds.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(bare.size(), chan.size()); ++i) ratios.push_back(chan[i] / bare[i]);
    std::printf(
        "%-14s %-9s %6.0f                     %6.0f                     %+.1f%% (%+.1f%% to %+.1f%%) by round\n", "",
        "calls/s", 1e6 / b, 1e6 / c, (quantile(ratios, 0.5) - 1) * 100, (quantile(ratios, 0.25) - 1) * 100,
        (quantile(ratios, 0.75) - 1) * 100);
  }
  std::printf("CPU time per call, median (UI process main thread + its other threads; web processes likewise):\n");
  for (Mode mode : {kSequential, kPooled})
    for (Side side : {kBare, kChannel}) {
      const auto& cpu = g_bench.cpu_per_call[side][mode];
      auto median = [&](double Bench::Cpu::*field) {
        std::vector<double> v;
        for (const auto& c : cpu) v.push_back(c.*field);
        return quantile(v, 0.5);
      };
      std::printf("%-14s %-9s UI %5.2f + %5.2f us   web %5.2f + %5.2f us\n", side == kBare ? names[mode] : "",
                  side == kBare ? "bare" : "channel", median(&Bench::Cpu::ui_main), median(&Bench::Cpu::ui_other),
                  median(&Bench::Cpu::web_main), median(&Bench::Cpu::web_other));
      std::printf("%-24s times run UI %5.2f + %5.2f      web %5.2f + %5.2f\n", "", median(&Bench::Cpu::ui_main_runs),
                  median(&Bench::Cpu::ui_other_runs), median(&Bench::Cpu::web_main_runs),
                  median(&Bench::Cpu::web_other_runs));
    }
  std::printf("The channel's own work in the UI process, without the engine: %.2f us per call\n", g_bench.native_us);
  std::printf("Web processes serving both views: %zu\n", web_processes().size());
  std::fflush(stdout);
  std::_Exit(0);
}

// A side asks for its next batch: the one it ran (if any) is timed, then the next turn starts
// once both sides wait. Each round runs both modes on both sides; the side that goes first alternates.
void arrived(Side side) {
  auto now = std::chrono::steady_clock::now();
  if (g_bench.running == side) {
    double us = std::chrono::duration<double, std::micro>(now - g_bench.started).count();
    Bench::Cpu cpu = cpu_now();
    const Bench::Cpu& was = g_bench.cpu_started;
    const double n = kCalls[g_bench.mode];
    if ((g_bench.turn - 1) / 4 >= kWarmupRounds) {
      g_bench.per_call_us[side][g_bench.mode].push_back(us / n);
      g_bench.cpu_per_call[side][g_bench.mode].push_back(
          {(cpu.ui_main - was.ui_main) / n, (cpu.ui_other - was.ui_other) / n, (cpu.web_main - was.web_main) / n,
           (cpu.web_other - was.web_other) / n, (cpu.ui_main_runs - was.ui_main_runs) / n,
           (cpu.ui_other_runs - was.ui_other_runs) / n, (cpu.web_main_runs - was.web_main_runs) / n,
           (cpu.web_other_runs - was.web_other_runs) / n});
    }
    g_bench.running = -1;
  }
  if (!g_bench.bare_next || !g_bench.channel_next) return;
  int t = g_bench.turn++;
  int round = t / 4;
  if (round == kWarmupRounds + g_bench.rounds) finish();
  Side first = round % 2 == 0 ? kBare : kChannel;
  Side next = t % 2 == 0 ? first : Side(1 - first);
  g_bench.mode = Mode(t % 4 / 2);
  g_bench.running = next;
  g_bench.cpu_started = cpu_now();
  g_bench.started = std::chrono::steady_clock::now();
  const char* job = kJobs[g_bench.mode];
  if (next == kBare) {
    webkit_user_message_send_reply(
        g_bench.bare_next,
        webkit_user_message_new(shell::names::kReplyMessage, g_variant_new("(bbs)", TRUE, FALSE, job)));
    g_object_unref(g_bench.bare_next);
    g_bench.bare_next = nullptr;
  } else {
    g_bench.channel_next->resolve(shell::Json::parse(job));
    g_bench.channel_next.reset();
  }
}

// The bare side: every call is answered at once with what the channel would answer; only the
// page's turn requests are held.
gboolean on_bare_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  GVariant* params = webkit_user_message_get_parameters(message);
  const char* body = nullptr;
  const char* uri = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get(params, "(&s&sb)", &body, &uri, &main_frame);
  if (std::string_view(body) == "next") {
    g_bench.bare_next = WEBKIT_USER_MESSAGE(g_object_ref(message));
    arrived(kBare);
    return TRUE;
  }
  static const std::string version(kelbri::kVersion);
  webkit_user_message_send_reply(message, webkit_user_message_new(shell::names::kReplyMessage,
                                                                  g_variant_new("(bbs)", TRUE, TRUE, version.c_str())));
  return TRUE;
}

// The channel side's turn requests are held: answered later, when the turn comes.
shell::CommandTable bench_commands() {
  using T = shell::CommandThread;
  return {
      {"bench_fail", T::Inline,
       [](const shell::Invoke& call) -> shell::Result<shell::Json> {
         std::fprintf(stderr, "a call failed: %s\n", call.args.value("error", "").c_str());
         std::_Exit(1);
       }},
      {"bench_next", T::Inline, shell::DeferredFn([](const shell::Invoke&, shell::Reply reply) {
         g_bench.channel_next.emplace(std::move(reply));
         arrived(kChannel);
       })},
  };
}

shell::Context bench_context(const std::string& service) {
  shell::Context ctx;
  ctx.config.identifier = "com.kelbri.bench";
  ctx.config.build.frontend = shell::Url::parse(service).value();
  ctx.package = {"KELBRI", std::string(kelbri::kVersion), "", "", "app"};
  ctx.authority = kelbri::config::build_command_authority();
  ctx.global_scripts = {{shell::kShellScript, shell::page::script(shell::kShellScript)}};
  return ctx;
}

// The channel's own work in the UI process per call, without any engine: a windowless backend
// hands it the message the extension would, and the answer is taken as the backend would send it.
double native_us_per_call() {
  auto backend = std::make_unique<shell::testing::FakeBackend>();
  auto* fake = backend.get();
  auto app = shell::Builder().build(bench_context("http://127.0.0.1:1/"), std::move(backend));
  if (!app || !shell::WindowBuilder(*app, "main", "/").build()) std::_Exit(1);
  auto& window = fake->last_window->callbacks;
  window.on_page(1);
  const std::string& key = shell::testing::state_of(*app).channel->invoke_key();
  const std::string body =
      shell::Json{{"cmd", "plugin:app|version"}, {"key", key}, {"args", shell::Json::object()}}.dump();
  constexpr int kCallsNative = 200000;
  std::size_t answered = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCallsNative; ++i) {
    shell::RawCall raw{"main", "main", "http://127.0.0.1:1/", true, body, 1, [&](shell::PageAnswer) { ++answered; }};
    window.on_call(std::move(raw));
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (answered != kCallsNative) std::_Exit(1);
  return us / kCallsNative;
}

// The shell's web view in the window titled `title`.
WebKitWebView* shell_view(const char* title) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (t && std::string_view(t) == title && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// The bare view shares the shell view's web process, context and settings, so that the two
// sides differ only by the channel; it has none of the shell's page scripts.
void open_bare_view(WebKitWebView* related, const std::string& url) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                              webkit_web_view_get_settings(related), "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_bare_message), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_bench.rounds = std::max(1, std::atoi(argv[1]));
  auto backend = shell::make_platform_backend();
  if (!backend) {
    std::fputs("no display: run under xvfb-run -a\n", stderr);
    return 1;
  }
  g_bench.native_us = native_us_per_call();
  const std::string url = "http://127.0.0.1:" + std::to_string(start_server()) + "/";

  shell::Builder builder;
  builder.commands(bench_commands());
  builder.setup([url](shell::App& app) -> shell::Status {
    auto window = shell::WindowBuilder(app, "main", "/").title("bench").inner_size(400, 300).position(420, 0).build();
    if (!window) return window.error();
    WebKitWebView* view = shell_view("bench");
    if (!view) return shell::Error{"no web view in the shell's window"};
    open_bare_view(view, url);
    return {};
  });
  auto app = builder.build(bench_context(url), std::move(backend));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 1;
  }
  g_timeout_add_seconds(
      600,
      [](gpointer) -> gboolean {
        std::fputs("timed out: a page stopped answering\n", stderr);
        std::_Exit(1);
      },
      nullptr);
  app->run();
}
