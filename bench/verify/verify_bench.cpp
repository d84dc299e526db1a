// Times verify_signature on a large package against `minisign -V` and `b2sum` on the same
// file, and reports peak memory. Usage: verify_bench [size in MiB, default 512]
// The package, key and signatures are made in a temporary folder under /tmp and removed.
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/plugins/updater/minisign.hpp"

// Declared here so posix_spawnp can hand each child this process's environment.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each timed measurement is repeated this many times, and best_of folds the runs into one row.
constexpr int kRuns = 3;
fs::path g_dir;  // the temporary folder, removed on every way out

// Every failure path ends here: it prints the message, deletes the temporary folder if one was
// made, and exits with status 1.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  if (!g_dir.empty()) fs::remove_all(g_dir);
  std::exit(1);
}

// peak_rss_kib takes ru_maxrss, which Linux reports in KiB; row divides it by 1024 to print MiB.
struct Measure {
  double seconds;
  long peak_rss_kib;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// verify_signature receives the whole key file and the whole signature file as base64 text. The
// encoded length counts a trailing NUL, which pop_back removes: 3 bytes give 4 characters plus
// NUL, so the string has 4.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Runs a command with its output discarded; wall time and the child's peak RSS.
Measure run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr go to /dev/null so tool output cannot mix with the result table.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The clock starts before the spawn, so the measured time includes process start-up, as b2sum
  // and minisign pay it too.
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot start " + args[0]);
  int status = 0;
  rusage usage{};
  // wait4 returns the resource usage of this one child, so ru_maxrss is that command's own peak.
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  // A signal or a non-zero exit aborts the whole benchmark, so no row is built from a failed run.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
  return {seconds, usage.ru_maxrss};
}

// Keeps the fastest time but the largest RSS over kRuns calls. With times 0.52, 0.50, 0.51 s the
// row shows 0.50 s.
Measure best_of(const std::function<Measure()>& once) {
  Measure best = once();
  for (int i = 1; i < kRuns; ++i) {
    const Measure m = once();
    best.seconds = std::min(best.seconds, m.seconds);
    best.peak_rss_kib = std::max(best.peak_rss_kib, m.peak_rss_kib);
  }
  return best;
}

// Only the verify_signature call is timed; loading the package into memory is left out.
double verify_once(const std::vector<std::uint8_t>& data, const std::string& key, const std::string& sig) {
  const auto start = Clock::now();
  const shell::Status status = shell::updater::verify_signature(data, key, sig);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status) die("verification failed: " + status.error().message);
  return seconds;
}

// The whole file goes into one vector sized by file_size, so a 512 MiB package costs 512 MiB of
// memory.
std::vector<std::uint8_t> load(const fs::path& file) {
  std::vector<std::uint8_t> data(fs::file_size(file));
  std::ifstream(file, std::ios::binary)
      .read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

// Peak RSS of a fresh process that loads the package and verifies it once: before and after.
std::pair<long, long> verify_rss(const fs::path& package, const std::string& key, const std::string& sig) {
  // The pipe carries two longs, peak RSS before and after verifying, from the child back to the
  // parent.
  int fds[2];
  if (pipe(fds) != 0) die("pipe failed");
  const pid_t pid = fork();
  // The child loads the package first, so the "before" peak is roughly the package buffer and the
  // difference is what verification adds.
  if (pid == 0) {
    const auto data = load(package);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    verify_once(data, key, sig);
    getrusage(RUSAGE_SELF, &after);
    const long out[2] = {before.ru_maxrss, after.ru_maxrss};
    (void)!write(fds[1], out, sizeof out);
    // _exit leaves the forked child without running exit handlers or static destructors inherited
    // from the parent.
    _exit(0);
  }
  close(fds[1]);
  long in[2] = {0, 0};
  (void)!read(fds[0], in, sizeof in);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return {in[0], in[1]};
}

// The ratio column divides by b2sum's time: 0.55 s against 0.50 s prints 1.10x.
void row(const char* name, const Measure& m, double b2sum_seconds, const char* rss_note = "") {
  std::printf("%-34s %8.3f s %8.2fx %10.1f MiB%s\n", name, m.seconds, m.seconds / b2sum_seconds,
              static_cast<double>(m.peak_rss_kib) / 1024.0, rss_note);
}

}  // namespace

int main(int argc, char** argv) {
  // A size that strtoul cannot parse becomes 0, which makes an empty package.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  if (sodium_init() < 0) return 1;

  // mkdtemp overwrites the XXXXXX in tmpl itself, so tmpl then holds the real folder path.
  char tmpl[] = "/tmp/verify-bench-XXXXXX";
  if (!mkdtemp(tmpl)) die("cannot make a temporary folder");
  // Setting g_dir from this point on lets die remove the folder.
  const fs::path dir = g_dir = tmpl;
  const fs::path package = dir / "package.exe";
  {
    // The package is written as mib chunks of fresh random bytes, each 1 MiB, so 512 gives a 512
    // MiB file.
    std::vector<std::uint8_t> chunk(1 << 20);
    std::ofstream out(package, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
      randombytes_buf(chunk.data(), chunk.size());
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    }
  }
  const std::string d = dir.string();
  // -W makes a key pair without a password, so the signing calls that follow never prompt.
  run({"minisign", "-G", "-W", "-p", d + "/k.pub", "-s", d + "/k.sec"});
  run({"minisign", "-S", "-s", d + "/k.sec", "-m", package.string(), "-x", d + "/ed.minisig"});
  // -l makes the legacy signature that the "(legacy)" rows measure.
  run({"minisign", "-S", "-l", "-s", d + "/k.sec", "-m", package.string(), "-x", d + "/legacy.minisig"});
  const std::string key = b64(read_text(dir / "k.pub"));
  const std::string sig = b64(read_text(dir / "ed.minisig"));
  const std::string legacy = b64(read_text(dir / "legacy.minisig"));

  // Children are started while this process is small: a child's peak RSS counts what it
  // shared with its parent at fork.
  const auto [rss_before, rss_after] = verify_rss(package, key, sig);
  // Measured in a separate fresh child so the first verification's peak cannot raise this one.
  const auto [legacy_before, legacy_after] = verify_rss(package, key, legacy);
  const Measure b2sum = best_of([&] { return run({"b2sum", package.string()}); });
  const Measure minisign = best_of([&] {
    return run({"minisign", "-Vm", package.string(), "-p", d + "/k.pub", "-x", d + "/ed.minisig"});
  });
  const Measure minisign_legacy = best_of([&] {
    return run({"minisign", "-Vm", package.string(), "-p", d + "/k.pub", "-x", d + "/legacy.minisig"});
  });
  const auto data = load(package);
  // Only time is measured in this process; the RSS comes from the child, because this process's
  // peak also includes its own package copy.
  const Measure ours = best_of([&] { return Measure{verify_once(data, key, sig), rss_after}; });
  const Measure ours_legacy = best_of([&] { return Measure{verify_once(data, key, legacy), legacy_after}; });

  std::printf("package: %zu MiB of random bytes, file in the page cache; best of %d runs\n", mib, kRuns);
  std::printf("%-34s %10s %9s %14s\n", "", "time", "vs b2sum", "peak RSS");
  row("b2sum", b2sum, b2sum.seconds);
  row("minisign -V (pre-hashed)", minisign, b2sum.seconds);
  row("minisign -V (legacy)", minisign_legacy, b2sum.seconds);
  // snprintf cuts any note longer than 95 characters instead of overflowing.
  char note[96];
  std::snprintf(note, sizeof note, "  (package buffer %.1f MiB; verify adds %.1f MiB)", rss_before / 1024.0,
                (rss_after - rss_before) / 1024.0);
  row("verify_signature (pre-hashed)", ours, b2sum.seconds, note);
  std::snprintf(note, sizeof note, "  (verify adds %.1f MiB)", (legacy_after - legacy_before) / 1024.0);
  row("verify_signature (legacy)", ours_legacy, b2sum.seconds, note);
  // Example: with b2sum at 0.40 s, the goal needs a pre-hashed verify of 0.46 s or less.
  std::printf("goal: pre-hashed verify <= 1.15x b2sum: %s (%.2fx)\n",
              ours.seconds <= 1.15 * b2sum.seconds ? "met" : "NOT met", ours.seconds / b2sum.seconds);

  // Normal exit removes the folder here; every error path removes it inside die.
  fs::remove_all(dir);
  return 0;
}
