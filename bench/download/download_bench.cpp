// download_bench [MiB]: downloads a signed package of that size (512 MiB by default) from an
// HTTPS server on 127.0.0.1 and verifies it, as `install_update` does, in a fresh process, and
// prints the time and the process's peak RSS against the package size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "shell/plugins/updater/updater.hpp"

namespace {

// Returns everything the command writes to standard output. A failed popen gives an empty string,
// and the command's exit status is never looked at.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // atol of text that is not a number gives 0, which writes an empty package.
  const long mib = argc > 1 ? std::atol(argv[1]) : 512;
  char tmpl[] = "/tmp/kelbri-download-bench-XXXXXX";
  // mkdtemp fills in the Xs in place. Everything this run makes lives under this folder, which is
  // removed at the end.
  const std::string dir = mkdtemp(tmpl);
  const std::string src = KELBRI_SOURCE_DIR;

  // Package, key and signature, certificates: all made here, never kept.
  {
    // Each MiB is one block of 2^17 words of 8 bytes (131072 × 8 = 1048576 bytes) from a generator
    // with a fixed seed, so the package is the same bytes on every run and does not compress.
    std::ofstream pkg(dir + "/pkg", std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (long i = 0; i < mib; ++i) {
      for (auto& w : block) w = rng();
      pkg.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
  }
  // Makes a key pair without a password (-W), then signs the package into pkg.minisig. All output
  // is discarded, so a failure here shows only later, as a failed download.
  run("minisign -G -W -p " + dir + "/k.pub -s " + dir + "/k.sec >/dev/null 2>&1");
  run("minisign -S -s " + dir + "/k.sec -m " + dir + "/pkg </dev/null >/dev/null 2>&1");
  run("sh " + src + "/tests/unit/updater/fixtures/make_certs.sh " + dir + " >/dev/null 2>&1");
  // The server's routes: the one path /pkg, served from the package file.
  std::ofstream(dir + "/routes.json") << R"({"/pkg": {"body_file": ")" << dir << R"(/pkg"}})";

  // The server prints "PORT n" once it accepts connections.
  std::string server = "/usr/bin/python3 " + src + "/tests/unit/updater/fixtures/release_server.py " + dir +
                       "/server.pem " + dir + "/server.key " + dir + "/routes.json " + dir + "/log";
  // The server starts in the background and `echo PID $!` prints its process id. The same pipe
  // therefore carries both the PID line and the server's PORT line, in either order.
  FILE* srv = popen((server + " & echo PID $!").c_str(), "r");
  char line[256];
  int port = 0;
  long server_pid = 0;
  // Each sscanf sets its value only on a matching line. If the pipe ends before both are seen, the
  // unseen one stays 0.
  while ((!port || !server_pid) && std::fgets(line, sizeof line, srv)) {
    std::sscanf(line, "PORT %d", &port);
    std::sscanf(line, "PID %ld", &server_pid);
  }

  // -w0 keeps the base64 text on one line without wrapping.
  const std::string b64 = "base64 -w0 ";
  shell::Json settings = {{"endpoints", {"https://127.0.0.1/"}}, {"pubkey", run(b64 + dir + "/k.pub")}};
  shell::updater::Update update;
  update.version = "0.22.0";
  update.download_url = "https://127.0.0.1:" + std::to_string(port) + "/pkg";
  update.signature = run(b64 + dir + "/pkg.minisig");

  // The download runs in a fresh child, and getrusage's peak is read both before and after it.
  pid_t child = fork();
  if (child == 0) {
    shell::updater::UpdaterConfig config;
    config.settings = settings;
    config.current_version = "0.21.0";
    config.app_name = "KELBRI";
    config.ca_file = dir + "/ca.pem";
    auto updater = shell::updater::Updater::create(config);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    // Only this call is timed; creating the updater is not.
    auto package = updater->download(update);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    if (!package) {
      std::printf("download failed: %s\n", package.error().message.c_str());
      std::fflush(stdout);
      // _Exit skips stdio flushing, so stdout is flushed by hand first.
      std::_Exit(1);
    }
    std::printf("package           %8.1f MiB\n", double(package->size()) / (1 << 20));
    std::printf("download + verify %8.2f s\n", seconds);
    std::printf("peak RSS          %8.1f MiB (before the download %.1f MiB)\n", after.ru_maxrss / 1024.0,
                before.ru_maxrss / 1024.0);
    // Peak RSS minus the package size. For example, a 512 MiB package with a 530 MiB peak prints
    // 18.
    std::printf("over the package  %8.1f MiB (goal: at most 32 MiB)\n",
                after.ru_maxrss / 1024.0 - double(package->size()) / (1 << 20));
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Stops the server through the id read from its PID line, then reaps the pipe's shell.
  kill(pid_t(server_pid), SIGTERM);
  pclose(srv);
  run("rm -rf " + dir);
  // A child that was killed by a signal counts as a failure (1).
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
