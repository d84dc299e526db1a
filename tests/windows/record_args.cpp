// Writes its command line and its arguments, one a line, UTF-8, to record.txt beside itself.
#include <windows.h>

#include <string>

#include "shell/windows/text.hpp"

int wmain(int argc, wchar_t** argv) {
  std::string text = shell::win::narrow(GetCommandLineW()) + "\n";
  for (int i = 1; i < argc; ++i) text += shell::win::narrow(argv[i]) + "\n";

  std::wstring dir(MAX_PATH, L'\0');
  dir.resize(GetModuleFileNameW(nullptr, dir.data(), DWORD(dir.size())));
  dir.resize(dir.find_last_of(L'\\') + 1);
  const std::wstring partial = dir + L"record.tmp";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(file);
  // Appears whole or not at all.
  return ok && MoveFileExW(partial.c_str(), (dir + L"record.txt").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
