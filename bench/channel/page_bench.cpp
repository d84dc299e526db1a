// The page script's own cost per call, without a web view or IPC: the shell's page interface runs
// in a bare JavaScriptCore context against a native call function that queues each call and
// answers it at once, as the web process extension does, next to a bare promise over the same
// function. 100 calls are made per turn, then answered.
// Run: `page_bench [rounds]`; no display needed.
#include <jsc/jsc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "kelbri/version.hpp"
#include "shell/core/names.hpp"
#include "shell/page/scripts.hpp"

namespace {

constexpr int kFlight = 100;
constexpr int kTurns = 1000;  // calls per round: kFlight * kTurns

std::deque<JSCValue*> g_pending;  // reply callbacks of the calls made

void call_native(const char* body, JSCValue* callback, gpointer) {
  if (body && callback) g_pending.push_back(JSC_VALUE(g_object_ref(callback)));
}

void set_sink(JSCValue*, gpointer) {}

void check(JSCContext* context, const char* what) {
  if (JSCException* e = jsc_context_get_exception(context)) {
    std::fprintf(stderr, "%s: %s\n", what, jsc_exception_get_message(e));
    std::exit(1);
  }
}

void evaluate(JSCContext* context, const std::string& code) {
  g_object_unref(jsc_context_evaluate(context, code.c_str(), gssize(code.size())));
  check(context, code.substr(0, 40).c_str());
}

// A context with the native functions a frame gets, and `call()`, one call of the side.
JSCContext* side(bool shell_script) {
  JSCContext* context = jsc_context_new();
  evaluate(context, "var window = globalThis; var done = 0;");
  JSCValue* ipc = jsc_value_new_function(context, shell::names::kNativeCall, G_CALLBACK(call_native), nullptr, nullptr,
                                         G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  jsc_context_set_value(context, shell::names::kNativeCall, ipc);
  g_object_unref(ipc);
  JSCValue* sink = jsc_value_new_function(context, shell::names::kNativeSink, G_CALLBACK(set_sink), nullptr, nullptr,
                                          G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_context_set_value(context, shell::names::kNativeSink, sink);
  g_object_unref(sink);
  if (shell_script) {
    std::string script(shell::page::script(shell::kShellScript));
    const std::string placeholder = shell::names::kKeyPlaceholder;
    script.replace(script.find(placeholder), placeholder.size(), std::string(32, '0'));  // a key's length
    evaluate(context, script);
    evaluate(context, "const call = () => window.__KELBRI__.core.invoke('plugin:app|version');");
  } else {
    // What the bare transport's page does: the extension's function under a promise.
    evaluate(context, std::string("const ipc = window.") + shell::names::kNativeCall +
                          "; const BODY = JSON.stringify({cmd: 'plugin:app|version', key: '-', args: {}});"
                          "const call = () => new Promise((resolve) => ipc(BODY, resolve));");
  }
  evaluate(context, "function turn(n) { for (let i = 0; i < n; i++) call().then(() => { done++; }); }");
  return context;
}

// Microseconds per call over one round.
double round_us(JSCContext* context, const std::string& answer) {
  const std::string turn = "turn(" + std::to_string(kFlight) + ")";
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kTurns; ++t) {
    g_object_unref(jsc_context_evaluate(context, turn.c_str(), -1));
    while (!g_pending.empty()) {
      JSCValue* callback = g_pending.front();
      g_pending.pop_front();
      g_object_unref(jsc_value_function_call(callback, G_TYPE_BOOLEAN, TRUE, G_TYPE_BOOLEAN, TRUE, G_TYPE_STRING,
                                             answer.c_str(), G_TYPE_NONE));
      g_object_unref(callback);
    }
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
         (kFlight * kTurns);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::string answer(kelbri::kVersion);  // a string answer goes as its own text
  JSCContext* bare = side(false);
  JSCContext* shell = side(true);
  std::vector<double> us[2];
  for (int r = 0; r < rounds + 2; ++r) {
    // The side that goes first alternates; two warm-up rounds.
    for (int i = 0; i < 2; ++i) {
      int s = (r + i) % 2;
      double t = round_us(s ? shell : bare, answer);
      if (r >= 2) us[s].push_back(t);
    }
  }
  for (JSCContext* context : {bare, shell}) {
    JSCValue* done = jsc_context_evaluate(context, "done", -1);
    if (jsc_value_to_int32(done) != (rounds + 2) * kFlight * kTurns) {
      std::fputs("calls went unanswered\n", stderr);
      return 1;
    }
    g_object_unref(done);
  }
  double b = median(us[0]), s = median(us[1]);
  std::printf("Page side of a call, %d in flight, median of %d rounds of %d calls:\n", kFlight, rounds,
              kFlight * kTurns);
  std::printf("  bare promise over the native function  %.2f us\n", b);
  std::printf("  the shell's page interface             %.2f us  (%+.2f us)\n", s, s - b);
}
