#pragma once
// Small OS services without a GUI: private temporary folders, files, starting programs.
// Each operating system implements them in its own folder (shell/linux/os_*.cpp).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/core/result.hpp"

namespace shell::os {

// "<message> (os error <code>)", the display form of an operating-system failure.
inline Error os_error(std::error_code code) {
  return fail(code.message() + " (os error " + std::to_string(code.value()) + ")");
}

// Creates a new folder in the user's temporary folder, named `prefix` followed by six random
// letters or digits, readable and writable only by the user. Created atomically; a name that
// is already taken is retried with other characters.
Result<std::filesystem::path> make_private_temp_dir(std::string_view prefix);

// A new file open for writing. Creation fails if anything exists at the path.
class NewFile {
 public:
  static Result<NewFile> create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // closes the file if close() was not called

  Status write(std::span<const std::uint8_t> bytes);
  Status close();

 private:
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Creates the file `path`, which must not exist yet, with `bytes` as its content.
Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Starts `file` with `parameters`, a command-line text, and does not wait for it. The program
// runs on its own: it outlives the caller and is not its child.
Status open_with_parameters(const std::filesystem::path& file, std::string_view parameters);

}  // namespace shell::os
