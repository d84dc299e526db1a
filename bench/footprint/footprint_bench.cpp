// The client's footprint against a bare GTK + WebKitGTK program on the same page.
//
// Runs take turns, program by program, each in a world of its own (network namespace with
// loopback and a default route, private /tmp, X display, session bus): the probe inside starts
// the loopback service and the program, and measures
//   - exec to the page's load event (the page reports its own clock),
//   - exec to the page's first pixels on screen (X damage over the root window, then the pixel),
//   - RSS and PSS over the program's process tree at load + 5 s,
//   - CPU time and context switches over the tree in windows from load + 5 s on, with the window
//     shown, or hidden by a close request at load + 5 s.
//
//   footprint_bench [--short] [--rounds N] [--window SECONDS] [--startup] [--client-env VAR=VALUE]...
// --startup measures the start only (no windows); --hidden runs only the client hidden and the
// bare program shown; --client-env starts the client (not the bare
// program) with that variable set, to try an engine setting.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// spawn copies this process's environment from here before adding a program's own variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The service listens on this port for both programs; only the bare program is given the address
// on its command line.
constexpr int kPort = KELBRI_FOOTPRINT_PORT;  // the client variant's service port
constexpr double kSettleSeconds = 5;          // load to the memory sample and the first window
constexpr int kWindows = 4;
// With 10 s windows this makes the goal start at window index 1, that is at load + 15 s.
constexpr double kGoalAfterHideSeconds = 10;  // the goal's windows start this long after the hide
// The page's background, looked for at the window's centre.
constexpr std::uint32_t kPageColour = 0x1e6f5c;
// Root-window coordinates, half of 1280x800, where the page colour is looked for.
constexpr int kProbeX = 640, kProbeY = 400;

// The page reports its load time as wall-clock milliseconds (timeOrigin + now), which the probe
// compares with its own wall clock at exec. online shows whether the default route made the page
// see itself as online.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>footprint</title>
<style>html,body{margin:0;height:100%;background:#1e6f5c;color:#fff;font-family:sans-serif}h1{margin:0;padding:24px}</style>
</head><body><h1>KELBRI footprint</h1><p>A static page: nothing runs after its load event.</p>
<script>
addEventListener("load", () => {
  const load = performance.timeOrigin + performance.now();
  fetch("/report", {method: "POST", body: JSON.stringify({load, online: navigator.onLine})});
});
</script></body></html>
)html";

// In a probe this ends the run with status 1, which the runner then reports as a failed run with
// its output.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "footprint: %s\n", what.c_str());
  std::exit(1);
}

// Steady-clock span in milliseconds, used for the paint time and for the scheduled samples.
double ms_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Epoch milliseconds, the only clock the page's reported load time can be compared with.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- /proc

std::string read_file(const fs::path& path) {
  // A file that cannot be read, such as that of a process that has ended, gives an empty string.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields of a stat line after the command name: [0] is the state, [1] the parent.
std::vector<std::string> stat_fields(const fs::path& path) {
  // The command name is in parentheses and may itself contain spaces or ')', so the split starts
  // after the last ')'. A vanished process gives no fields.
  std::string text = read_file(path);
  auto close = text.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream in(text.substr(close + 1));
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// `root` and its descendants.
std::vector<pid_t> process_tree(pid_t root) {
  // Maps each parent to its children over every process. Entries that are not numbers, and
  // processes gone before their stat is read, are skipped.
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto fields = stat_fields(entry.path() / "stat");
    if (fields.size() > 1) children.emplace(std::stoi(fields[1]), std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  // Breadth-first by index rather than iterator, since push_back during the loop can reallocate
  // the vector.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

struct TaskCost {
  std::uint64_t cpu_ns = 0;    // time on a CPU (schedstat)
  std::uint64_t ticks = 0;     // utime + stime
  std::uint64_t switches = 0;  // voluntary + involuntary
  std::string name;            // process and thread name
};
using TaskSample = std::map<pid_t, TaskCost>;  // by thread id

// Looks for "\nkey:", so the key must begin a line; the +2 steps over the newline and the colon.
// stoull skips leading spaces and stops at a unit such as " kB". A missing key gives 0.
std::uint64_t status_value(const std::string& status, const std::string& key) {
  auto at = status.find("\n" + key + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + key.size() + 2));
}

TaskSample sample_tasks(const std::vector<pid_t>& pids) {
  TaskSample out;
  for (pid_t pid : pids) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
      TaskCost cost;
      // The first schedstat field is nanoseconds on a CPU; an unreadable file leaves 0.
      std::istringstream(read_file(task.path() / "schedstat")) >> cost.cpu_ns;
      auto fields = stat_fields(task.path() / "stat");
      // After the name, fields 11 and 12 are utime and stime, in clock ticks.
      if (fields.size() > 12) cost.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
      std::string status = read_file(task.path() / "status");
      cost.switches =
          status_value(status, "voluntary_ctxt_switches") + status_value(status, "nonvoluntary_ctxt_switches");
      auto line = [](std::string text) { return text.substr(0, text.find('\n')); };
      cost.name = line(read_file(fs::path("/proc") / std::to_string(pid) / "comm")) + "/" +
                  line(read_file(task.path() / "comm"));
      // Keyed by thread id across all the processes, so threads of different processes never
      // collide.
      out[std::stoi(task.path().filename())] = cost;
    }
  }
  return out;
}

// What the tasks alive at `to` cost since `from` (a task new since then counts from its start).
TaskCost cost_between(const TaskSample& from, const TaskSample& to) {
  TaskCost sum;
  for (const auto& [tid, end] : to) {
    TaskCost start;
    if (auto it = from.find(tid); it != from.end()) start = it->second;
    // Subtracting the smaller of the two keeps a counter that went down from wrapping around; it
    // counts 0 instead. For example, start 50 and end 30 gives 0. Tasks that ended before `to` add
    // nothing.
    sum.cpu_ns += end.cpu_ns - std::min(start.cpu_ns, end.cpu_ns);
    sum.ticks += end.ticks - std::min(start.ticks, end.ticks);
    sum.switches += end.switches - std::min(start.switches, end.switches);
  }
  return sum;
}

// With FOOTPRINT_THREADS set: where a window's cost went, by process and thread name.
void report_threads(const TaskSample& from, const TaskSample& to, const std::string& window) {
  if (!std::getenv("FOOTPRINT_THREADS")) return;
  std::map<std::string, TaskCost> by_name;
  for (const auto& [tid, end] : to) {
    // Each thread is costed alone through one-entry samples; a thread that is new in this window
    // counts from zero.
    TaskCost one = cost_between(from.contains(tid) ? TaskSample{{tid, from.at(tid)}} : TaskSample{}, {{tid, end}});
    auto& sum = by_name[end.name];
    sum.cpu_ns += one.cpu_ns;
    sum.switches += one.switches;
  }
  // Only names whose threads switched at least once in the window are printed.
  for (const auto& [name, cost] : by_name)
    if (cost.switches)
      std::fprintf(stderr, "%s %-40s %8.2f ms %6llu switches\n", window.c_str(), name.c_str(),
                   double(cost.cpu_ns) / 1e6, static_cast<unsigned long long>(cost.switches));
}

// Resident and proportional set sizes summed over `pids`, in KiB.
std::pair<std::uint64_t, std::uint64_t> memory_kib(const std::vector<pid_t>& pids) {
  std::uint64_t rss = 0, pss = 0;
  for (pid_t pid : pids) {
    // The leading newline lets status_value match a key on the file's first line. Values are in
    // kB, and a process that has ended adds 0.
    std::string rollup = "\n" + read_file(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
    rss += status_value(rollup, "Rss");
    pss += status_value(rollup, "Pss");
  }
  return {rss, pss};
}

// ---- The loopback service: the page, and the page's report of its load event.

class Service {
 public:
  // The detached thread keeps `this` for the life of the process, so a Service must not be
  // destroyed before the process ends. The constructor returns only once the bind has been tried.
  explicit Service(int port) {
    std::thread([this, port] { run(port); }).detach();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
    if (!listening_) die("cannot listen on 127.0.0.1:" + std::to_string(port));
  }

  // A copy of the first report the page sent, or nothing until one has arrived.
  std::optional<Json> report() {
    std::lock_guard lock(mutex_);
    return report_;
  }

 private:
  void run(int port) {
    // The new context is pushed as this thread's default so that the socket service's sources run
    // on this thread's loop. Connections themselves are handled on up to 4 worker threads.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GSocketService* service = g_threaded_socket_service_new(4);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, guint16(port));
    // Binds the fixed port. A failure, such as the port being in use, is passed to the constructor
    // through listening_ rather than ending the thread's caller.
    bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(loopback);
    if (ok) {
      g_signal_connect(service, "run", G_CALLBACK(serve), this);
      g_socket_service_start(service);
    }
    {
      // Both flags are set under the lock before notify, so the waiting constructor cannot miss
      // the wake-up or read a half-set state.
      std::lock_guard lock(mutex_);
      listening_ = ok;
      started_ = true;
    }
    ready_.notify_all();
    if (!ok) return;
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);  // until the process ends
  }

  // Runs on a worker thread for each connection. It reads until the blank line that ends the head,
  // then until Content-Length bytes of body have arrived.
  static gboolean serve(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<Service*>(data);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
      gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) return TRUE;
      request.append(buffer, std::size_t(n));
    }
    std::size_t length = 0;
    std::string head = request.substr(0, head_end);
    // The copy is lowercased so the header name matches in any case; the request-line checks below
    // use the unchanged `request`.
    for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    // 17 is the length of "\r\ncontent-length:"; stoul skips the spaces after it. Without the
    // header the length stays 0 and no body is awaited.
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 17));
    // Whatever arrived after the head in the same reads is the start of the body.
    std::string body = request.substr(head_end + 4);
    while (body.size() < length) {
      gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) return TRUE;
      body.append(buffer, std::size_t(n));
    }
    std::string response;
    if (request.starts_with("GET / ")) {
      std::string page = kPage;
      response =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
          "Content-Length: " +
          std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    } else if (request.starts_with("POST /report ")) {
      Json report = Json::parse(body, nullptr, false);
      if (report.is_object()) {
        std::lock_guard lock(self->mutex_);
        // Only the first report is kept, so a later one cannot move the load time. A body that is
        // not a JSON object is ignored but still answered with 204.
        if (!self->report_) self->report_ = std::move(report);
      }
      response = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    } else {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
    return TRUE;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool listening_ = false;
  std::optional<Json> report_;
};

// ---- The X display: damage over the root window, the pixel under it, the program's window.

class Screen {
 public:
  Screen() {
    // A null name opens the display named by DISPLAY, which xvfb-run sets.
    display_ = XOpenDisplay(nullptr);
    if (!display_) die("cannot open the X display");
    int error_base = 0;
    if (!XDamageQueryExtension(display_, &damage_event_, &error_base)) die("the X server has no DAMAGE extension");
    root_ = DefaultRootWindow(display_);
    // Damage on the root window reports every drawn rectangle anywhere on screen, in root
    // coordinates. paint_seen filters these by point.
    damage_ = XDamageCreate(display_, root_, XDamageReportRawRectangles);
    // Syncs so the damage object exists on the server before any program can draw.
    XSync(display_, False);
  }
  ~Screen() {
    XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
  }

  std::uint32_t pixel(int x, int y) {
    XImage* image = XGetImage(display_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    // Only the low 24 bits are kept, as RGB of the 24-bit screen the runs use.
    auto value = std::uint32_t(XGetPixel(image, 0, 0)) & 0xffffffu;
    XDestroyImage(image);
    return value;
  }

  // Handles the damage reported so far, waiting at most `timeout_ms` for some; the time of the
  // first report that left `colour` at (x, y).
  std::optional<Clock::time_point> paint_seen(int x, int y, std::uint32_t colour, int timeout_ms) {
    // Blocks on the connection's socket only when no event is queued yet, for at most timeout_ms.
    if (!XPending(display_)) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, timeout_ms);
    }
    std::optional<Clock::time_point> seen;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      // The time is when the event is handled here, not when the server drew.
      auto now = Clock::now();
      // Once a paint has been seen, the remaining events are still drained, so stale damage does
      // not carry into the next call.
      if (seen || event.type != damage_event_ + XDamageNotify) continue;
      const XRectangle& area = reinterpret_cast<XDamageNotifyEvent*>(&event)->area;
      if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height) continue;
      // The pixel is read after the damage. A report counts only if the point already shows the
      // colour, so drawing of another colour there is passed over.
      if (close_to(pixel(x, y), colour)) seen = now;
    }
    return seen;
  }

  // The top-level window with this title, or 0.
  Window find(const std::string& title) {
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // Only the root's direct children are searched, and the first one with this exact title wins.
    if (!XQueryTree(display_, root_, &root_return, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  XWindowAttributes attributes(Window window) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window, &a);
    return a;
  }

  // A close request as a window manager sends it.
  void request_close(Window window) {
    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. GTK turns it into a delete-event,
    // which the bare program answers by hiding its window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, 0, &event);
    XSync(display_, False);
  }

 private:
  // Each of the three 8-bit channels may differ by at most 2. For example, 0x1e6f5c matches
  // 0x1f6e5d but not 0x226f5c.
  static bool close_to(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 2) return false;
    return true;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Damage damage_ = 0;
  int damage_event_ = 0;
};

// ---- One run, inside its own world: `footprint_bench --probe PROGRAM MODE WINDOW_SECONDS WINDOWS HOME`

struct Program {
  std::string name;   // as the runner names it
  std::string file;   // beside this program
  std::string title;  // of its window
  bool takes_url;
};

// The runner alternates by index in this table, and the "kelbri" name selects which program
// receives --client-env.
const Program kPrograms[] = {{"kelbri", "kelbri_footprint", "KELBRI", false},
                             {"bare", "footprint_bare", "footprint-bare", true}};

const Program& program_named(const std::string& name) {
  for (const auto& p : kPrograms)
    if (p.name == name) return p;
  // die does not return, so no value is needed after the loop.
  die("no program " + name);
}

// Both programs, and footprint_bench itself for the probe, are looked for in this executable's
// folder.
fs::path executable_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Drops each inherited variable that an extra one names (matched on "NAME=") and then appends the
// extras; for example, "HOME=/x" replaces the inherited HOME. stdout goes to /dev/null and stderr
// to a truncated log. posix_spawn does not search PATH, so args[0] must be a path.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, const fs::path& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    bool replaced = std::any_of(extra_env.begin(), extra_env.end(),
                                [&](const std::string& x) { return entry.starts_with(x.substr(0, x.find('=') + 1)); });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// While the child runs, waitpid with WNOHANG returns 0. Once it has exited, the child is reaped
// here and the result is false.
bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

void stop(pid_t pid) {
  // The tree is taken before SIGTERM, because once the root exits its children are reparented and
  // no longer found under it. After up to 5 s (500 × 10 ms), every member of the tree gets
  // SIGKILL.
  auto tree = process_tree(pid);
  kill(pid, SIGTERM);
  for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (pid_t p : tree) kill(p, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void sleep_until(Clock::time_point t) { std::this_thread::sleep_until(t); }

// Runs one program inside its own world and prints a single RESULT line that the runner parses.
// windows 0 measures only load and paint.
int probe(const std::string& name, const std::string& mode, double window_s, int windows, const fs::path& home,
          const std::vector<std::string>& extra_env) {
  const Program& program = program_named(name);
  Service service(kPort);
  Screen screen;
  // If the colour were already at the probe point, the first damage report there would count
  // before the program drew anything.
  if (screen.pixel(kProbeX, kProbeY) == kPageColour) die("the page's colour is on the screen before the start");

  // A new settings folder for every run, inside the run's private /tmp.
  char config[] = "/tmp/footprint-config-XXXXXX";
  if (!mkdtemp(config)) die("cannot make a settings folder");
  std::vector<std::string> args{(executable_dir() / program.file).string()};
  if (program.takes_url) args.push_back("http://127.0.0.1:" + std::to_string(kPort) + "/");
  std::vector<std::string> env{"HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
                               "XDG_DATA_HOME=" + (home / ".local/share").string(),
                               std::string("XDG_CONFIG_HOME=") + config};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  const fs::path log = "/tmp/footprint-program.log";

  // Both clocks are read at exec: the wall clock to compare with the page's load time, the steady
  // clock for the paint time and the scheduled samples.
  const double exec_wall = wall_ms();
  const auto exec = Clock::now();
  pid_t pid = spawn(args, env, log);

  std::optional<Clock::time_point> painted;
  std::optional<Json> report;
  const auto deadline = exec + std::chrono::seconds(60);
  // Polls about every 5 ms, waiting on damage until the paint is seen and sleeping after that. It
  // gives up 60 s after exec.
  while (!painted || !report) {
    if (!painted)
      painted = screen.paint_seen(kProbeX, kProbeY, kPageColour, 5);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!report) report = service.report();
    if (!alive(pid)) die(program.file + " ended early: " + read_file(log));
    if (Clock::now() > deadline) {
      stop(pid);
      die(program.file + (painted ? " reported no load event" : " painted no page") + ": " + read_file(log));
    }
  }
  // If exec_wall is W and the page reports W + 380, load_ms is 380 and load is exec + 380000 µs on
  // the steady clock.
  const double load_ms = (*report)["load"].get<double>() - exec_wall;
  const auto load = exec + std::chrono::microseconds(std::int64_t(load_ms * 1000));

  std::ostringstream out;
  out << "RESULT load_ms=" << load_ms << " paint_ms=" << ms_since(exec, *painted)
      << " online=" << (*report)["online"].get<bool>();
  if (windows > 0) {
    sleep_until(load + std::chrono::milliseconds(std::int64_t(kSettleSeconds * 1000)));
    // The tree at load + 5 s gives the memory sample. It is read again in every window, so
    // processes started later are counted too.
    auto tree = process_tree(pid);
    auto [rss, pss] = memory_kib(tree);
    out << " processes=" << tree.size() << " rss_kib=" << rss << " pss_kib=" << pss;
    Window window = screen.find(program.title);
    if (!window) die("no window titled " + program.title);
    XWindowAttributes a = screen.attributes(window);
    out << " window=" << a.width << "x" << a.height << "+" << a.x << "+" << a.y;
    // start is taken before the close request, so window w ends at start + (w+1) × window_s in
    // both modes.
    auto start = Clock::now();
    TaskSample before = sample_tasks(tree);
    if (mode == "hidden") {
      screen.request_close(window);
      // Waits up to 5 s (500 × 10 ms) for the window to be unmapped.
      for (int i = 0; i < 500 && screen.attributes(window).map_state == IsViewable; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (screen.attributes(window).map_state == IsViewable) die("the window stayed on screen after a close request");
    }
    std::string cpu, ticks, switches;
    for (int w = 0; w < windows; ++w) {
      sleep_until(start + std::chrono::milliseconds(std::int64_t((w + 1) * window_s * 1000)));
      // The tree is re-read for each window; tasks new since the last sample count from their own
      // start.
      tree = process_tree(pid);
      TaskSample after = sample_tasks(tree);
      TaskCost cost = cost_between(before, after);
      report_threads(before, after, "window " + std::to_string(w + 1));
      before = std::move(after);
      const char* sep = w ? "," : "";
      cpu += sep + std::to_string(double(cost.cpu_ns) / 1e6);
      // Converts ticks to milliseconds; for example, 250 ticks at 100 ticks per second give 2500
      // ms.
      ticks += sep + std::to_string(cost.ticks * 1000 / std::uint64_t(sysconf(_SC_CLK_TCK)));
      switches += sep + std::to_string(cost.switches);
    }
    out << " cpu_ms=" << cpu << " ticks_ms=" << ticks << " switches=" << switches;
    if (!alive(pid)) die(program.file + " ended during the run: " + read_file(log));
  }
  stop(pid);
  // The runner finds this line by its "RESULT " prefix in the probe's output.
  std::printf("%s\n", out.str().c_str());
  std::fflush(stdout);
  return 0;
}

// ---- The runner: rounds of runs, each in its own world.

struct Run {
  std::map<std::string, double> values;                   // load_ms, paint_ms, rss_kib, pss_kib
  std::map<std::string, std::vector<double>> per_window;  // cpu_ms, ticks_ms, switches
};

// Keys known to be per window go to per_window even with one window and no comma. Other values are
// kept only when numeric, so online=1 is kept while window=1280x800+0+0 is dropped.
std::optional<Run> parse_run(const std::string& text) {
  auto at = text.find("RESULT ");
  if (at == std::string::npos) return std::nullopt;
  Run run;
  // Takes the text after "RESULT " up to the next newline; if there is no newline it takes the
  // rest.
  std::istringstream in(text.substr(at + 7, text.find('\n', at) - at - 7));
  for (std::string field; in >> field;) {
    auto eq = field.find('=');
    std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    if (value.find(',') != std::string::npos || key == "cpu_ms" || key == "ticks_ms" || key == "switches") {
      std::istringstream list(value);
      for (std::string item; std::getline(list, item, ',');) run.per_window[key].push_back(std::stod(item));
    } else if (value.find_first_not_of("0123456789.-") == std::string::npos) {
      run.values[key] = std::stod(value);
    }
  }
  return run;
}

struct Options {
  int rounds = 9;
  double window_s = 10;
  bool startup_only = false;
  bool hidden_only = false;  // the client hidden against the bare program shown
  std::vector<std::string> client_env;
};

// Starts a probe through unshare. -r maps the caller to root when it is not root, so that mount
// and ip are allowed. -n gives a network namespace with only loopback, and -m with private
// propagation keeps the tmpfs /tmp to this run. "bash" becomes $0, and the probe's command line
// becomes "$@".
Run isolated_run(const std::string& program, const std::string& mode, double window_s, int windows,
                 const fs::path& home, const std::vector<std::string>& extra_env) {
  // The same world as an end-to-end test's, with a default route so that the page is online.
  const std::string inside =
      "mount -t tmpfs -o mode=1777 tmpfs /tmp && ip link set lo up && ip route add default dev lo && "
      "exec dbus-run-session -- xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp' \"$@\"";
  std::vector<std::string> args{"unshare"};
  if (getuid() != 0) args.push_back("-r");
  for (const char* a : {"-n", "-m", "--propagation", "private", "bash", "-c"}) args.emplace_back(a);
  args.push_back(inside);
  args.emplace_back("bash");
  for (const std::string& a : {(executable_dir() / "footprint_bench").string(), std::string("--probe"), program, mode,
                               std::to_string(window_s), std::to_string(windows), home.string()})
    args.push_back(a);
  args.insert(args.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Searches PATH for unshare, waits for the run to end, and collects both of its outputs.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error))
    die(std::string("cannot start a run: ") + error->message);
  std::string text = out ? out : "", problems = err ? err : "";
  g_free(out);
  g_free(err);
  auto run = parse_run(text);
  // A run fails when it printed no RESULT line or did not exit with status 0; its stderr and
  // stdout are shown.
  if (!run || !g_spawn_check_wait_status(status, nullptr)) die("a run of " + program + " failed:\n" + problems + text);
  // The probe's breakdown by thread goes to its standard error.
  if (std::getenv("FOOTPRINT_THREADS")) std::fprintf(stderr, "%s: %s", program.c_str(), problems.c_str());
  return *run;
}

// An even count averages the two middle values, and an empty list gives 0. For example, {9,1,5,3}
// gives (3+5)/2 = 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string figure(const std::vector<double>& v, int precision) {
  if (v.empty()) return "-";
  char text[96];
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", precision, median(v), precision, *lo, precision, *hi);
  return text;
}

// The ratio is the client's median over the bare program's, shown as "-" when the bare median is
// 0.
void row(const std::string& what, const std::vector<double>& client, const std::vector<double>& bare, int precision) {
  double b = median(bare);
  char ratio[32] = "-";
  if (b > 0) std::snprintf(ratio, sizeof ratio, "%.2f", median(client) / b);
  std::printf("| %-44s | %-24s | %-24s | %5s |\n", what.c_str(), figure(client, precision).c_str(),
              figure(bare, precision).c_str(), ratio);
}

int runner(const Options& options) {
  const int rounds = options.rounds;
  const double window_s = options.window_s;
  const int windows = options.startup_only ? 0 : kWindows;
  // Only the client is started with the --client-env variables.
  auto env_of = [&](const Program& p) { return p.name == "kelbri" ? options.client_env : std::vector<std::string>{}; };
  // /var/tmp lies outside each run's private /tmp, so these homes survive from run to run.
  char base[] = "/var/tmp/kelbri-footprint-XXXXXX";
  if (!mkdtemp(base)) die("cannot make a folder under /var/tmp");
  // Each program keeps its caches from run to run, as on a desktop; its settings are new each run.
  std::map<std::string, fs::path> homes;
  for (const auto& p : kPrograms) fs::create_directories(homes[p.name] = fs::path(base) / p.name);

  std::fprintf(stderr, "footprint: %d rounds, %d windows of %.0f s; warming up\n", rounds, windows, window_s);
  for (const auto& e : options.client_env) std::fprintf(stderr, "footprint: the client runs with %s\n", e.c_str());
  // One warm-up run of each program, with no windows; its result is discarded.
  for (const auto& p : kPrograms) isolated_run(p.name, "shown", window_s, 0, homes[p.name], env_of(p));

  const char* modes[] = {"shown", "hidden"};
  const int mode_count = options.startup_only || options.hidden_only ? 1 : 2;
  std::map<std::string, std::vector<Run>> runs;  // by program + "/" + mode
  for (int r = 0; r < rounds; ++r) {
    for (int m = 0; m < mode_count; ++m) {
      for (int i = 0; i < 2; ++i) {
        // (r+m+i)%2 alternates which program goes first, by round and by mode. In round 0 the
        // client goes first shown and the bare program first hidden; round 1 swaps both.
        const Program& p = kPrograms[(r + m + i) % 2];
        // With --hidden only one mode is run: the client is hidden and the bare program is shown.
        const char* mode = options.hidden_only ? (p.name == "kelbri" ? "hidden" : "shown") : modes[m];
        runs[p.name + "/" + mode].push_back(isolated_run(p.name, mode, window_s, windows, homes[p.name], env_of(p)));
      }
    }
    std::fprintf(stderr, "footprint: round %d of %d done\n", r + 1, rounds);
  }
  fs::remove_all(base);

  auto values = [&](const std::string& program, std::vector<std::string> modes_of, const std::string& key) {
    std::vector<double> out;
    for (const auto& m : modes_of)
      for (const auto& run : runs[program + "/" + m])
        if (auto it = run.values.find(key); it != run.values.end()) out.push_back(it->second);
    return out;
  };
  // With `from`, each run gives its mean over windows w to the end. For example, 3,2,2,1 with w =
  // 1 gives (2+2+1)/3 ≈ 1.67.
  auto window_values = [&](const std::string& key_of_run, const std::string& key, int w, bool from = false) {
    std::vector<double> out;
    for (const auto& run : runs[key_of_run]) {
      auto it = run.per_window.find(key);
      if (it == run.per_window.end()) continue;
      if (!from) {
        out.push_back(it->second.at(std::size_t(w)));
      } else {  // the mean per window from window w on
        double sum = 0;
        for (std::size_t i = std::size_t(w); i < it->second.size(); ++i) sum += it->second[i];
        out.push_back(sum / double(it->second.size() - std::size_t(w)));
      }
    }
    return out;
  };
  auto kib_to_mib = [](std::vector<double> v) {
    for (auto& x : v) x /= 1024;
    return v;
  };

  std::printf(
      "\nMedian (lowest-highest) of %d rounds; windows of %.0f s from load + %.0f s; "
      "hidden: closed at load + %.0f s\n\n",
      rounds, window_s, kSettleSeconds, kSettleSeconds);
  std::printf("| %-44s | %-24s | %-24s | %5s |\n|---|---|---|---|\n", "", "kelbri", "bare WebKitGTK", "ratio");
  const std::vector<std::string> all{"shown", "hidden"};
  row("exec to page load event, ms", values("kelbri", all, "load_ms"), values("bare", all, "load_ms"), 0);
  row("exec to first page pixels on screen, ms", values("kelbri", all, "paint_ms"), values("bare", all, "paint_ms"), 0);
  if (options.startup_only) return 0;
  // The --hidden runs have only kelbri/hidden and bare/shown, so the memory and per-window rows
  // are skipped.
  if (options.hidden_only) goto goal;
  row("RSS over the process tree at load + 5 s, MiB", kib_to_mib(values("kelbri", all, "rss_kib")),
      kib_to_mib(values("bare", all, "rss_kib")), 0);
  row("PSS over the process tree at load + 5 s, MiB", kib_to_mib(values("kelbri", all, "pss_kib")),
      kib_to_mib(values("bare", all, "pss_kib")), 0);
  for (const char* mode : modes) {
    for (const auto& [key, unit] :
         {std::pair<std::string, std::string>{"cpu_ms", "CPU ms"}, {"switches", "switches"}}) {
      for (int w = 0; w < kWindows; ++w) {
        char what[96];
        std::snprintf(what, sizeof what, "%s, %s, load + %.0f to + %.0f s", mode, unit.c_str(),
                      kSettleSeconds + w * window_s, kSettleSeconds + (w + 1) * window_s);
        row(what, window_values(std::string("kelbri/") + mode, key, w),
            window_values(std::string("bare/") + mode, key, w), key == "cpu_ms" ? 1 : 0);
      }
    }
  }
goal:
  // The goal for a hidden window: from 10 s after the hide (load + 15 s) on, no more than the bare
  // program shown. Shorter windows start later, so that they measure the same stretch.
  {
    // For 10 s windows, ceil(10/10) gives 1, that is load + 15 s; for 4 s windows, ceil(2.5) gives
    // 3. The 1e-9 keeps an exact quotient from rounding up, and the index is capped at the last
    // window.
    const int from = std::min(kWindows - 1, int(std::ceil(kGoalAfterHideSeconds / window_s - 1e-9)));
    std::printf("\nHidden client against the bare program shown, mean per %.0f s window from load + %.0f s on:\n",
                window_s, kSettleSeconds + from * window_s);
    for (const auto& [key, unit] :
         {std::pair<std::string, std::string>{"cpu_ms", "CPU ms"}, {"switches", "switches"}}) {
      double hidden = median(window_values("kelbri/hidden", key, from, true));
      double shown = median(window_values("bare/shown", key, from, true));
      // "within" when the hidden client's median is no higher than the bare program's shown
      // median.
      std::printf("  %-9s kelbri hidden %8.1f, bare shown %8.1f, bare hidden %8.1f: %s\n", unit.c_str(), hidden, shown,
                  median(window_values("bare/hidden", key, from, true)), hidden <= shown ? "within" : "OVER");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The probe form is the command line isolated_run builds; arguments after the sixth are extra
  // environment entries.
  if (args.size() >= 6 && args[0] == "--probe")
    return probe(args[1], args[2], std::stod(args[3]), std::stoi(args[4]), args[5], {args.begin() + 6, args.end()});
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--short") {
      // --short gives 2 rounds of 4 s windows; a later --rounds or --window still overrides it.
      options.rounds = 2;
      options.window_s = 4;
    } else if (args[i] == "--rounds" && i + 1 < args.size()) {
      options.rounds = std::max(1, std::stoi(args[++i]));
    } else if (args[i] == "--window" && i + 1 < args.size()) {
      options.window_s = std::max(1.0, std::stod(args[++i]));
    } else if (args[i] == "--hidden") {
      options.hidden_only = true;
    } else if (args[i] == "--startup") {
      options.startup_only = true;
    } else if (args[i] == "--client-env" && i + 1 < args.size() && args[i + 1].find('=') != std::string::npos) {
      options.client_env.push_back(args[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: footprint_bench [--short] [--rounds N] [--window SECONDS] [--startup] [--hidden] "
                   "[--client-env VAR=VALUE]...\n");
      return 2;
    }
  }
  return runner(options);
}
