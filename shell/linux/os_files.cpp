/*
 * POSIX file helpers for shell::os: a new, owner-only, randomly named temporary directory, and
 * NewFile, a move-only descriptor holder that only creates files that did not exist and writes
 * them in full. write_file chains create, write and close and returns the first error.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "shell/core/os.hpp"

namespace shell::os {
namespace {

// The default argument reads errno at the call, so it must be called right after the failing call.
Error errno_error(int code = errno) { return os_error(std::error_code(code, std::system_category())); }

}  // namespace

Result<std::filesystem::path> make_private_temp_dir(std::string_view prefix) {
  // A slash or NUL in the prefix would reach outside the temp directory or cut the path short, so
  // either one is refused.
  if (prefix.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return errno_error(EINVAL);
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return os_error(ec);

  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Six characters from 62 give about 5.7e10 names; up to 100 taken names are tried before giving
  // up with EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return errno_error();
    std::string name(prefix);
    for (unsigned char r : random) name += alphabet[r % alphabet.size()];
    std::filesystem::path dir = base / name;
    // Mode 0700 keeps other users out, and mkdir fails on an existing name, so a returned
    // directory is always a new one.
    if (mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return errno_error();
  }
  return errno_error(EEXIST);
}

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
  // O_EXCL with O_NOFOLLOW refuses any existing file or symlink at path; the umask narrows 0666.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error();
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status NewFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Short writes advance the span and loop again; EINTR retries.
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status NewFile::close() {
  // The handle is cleared first, so the destructor cannot close it a second time.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // Linux releases the descriptor even when close reports an error, so it is not retried.
  if (::close(fd) != 0 && errno != EINTR) return errno_error();
  return {};
}

Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto file = NewFile::create(path);
  if (!file) return file.error();
  if (auto written = file->write(bytes); !written) return written;
  return file->close();
}

}  // namespace shell::os
