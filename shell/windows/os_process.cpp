#include <windows.h>
// after <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "shell/core/os.hpp"
#include "shell/windows/text.hpp"

namespace shell::os {

// The Windows shell opens the file with `parameters` as its command line's argument part,
// unchanged; the program is not a child of this process.
Status open_with_parameters(const std::filesystem::path& file, std::string_view parameters) {
  const std::wstring wide = win::widen(parameters);
  SetLastError(0);
  const auto result =
      reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", file.c_str(), wide.c_str(), nullptr, SW_SHOW));
  if (result > 32) return {};
  const DWORD code = GetLastError();
  return os_error(std::error_code(code ? int(code) : int(result), std::system_category()));
}

}  // namespace shell::os
