/*
 * Turns downloaded update bytes into a running installer. prepare_installer recognises the package
 * from its leading bytes, makes a private temporary folder and either unpacks a Zip there and
 * picks an installer from its top level or writes the bytes out as one installer file, removing
 * the folder when a step fails. installer_parameters and installer_program then build the NSIS or
 * msiexec command line, which install starts before ending the process.
 */
#include "shell/plugins/updater/install.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "shell/core/os.hpp"
#include "shell/core/utf8.hpp"

namespace shell::updater {
namespace fs = std::filesystem;

namespace {

// Three messages: I/O codes hide libzip's reason, while unsupported features and every other code
// append it.
Error zip_failure(zip_error_t* error) {
  const std::string reason = zip_error_strerror(error);
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_WRITE:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE: return fail("i/o error");
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_OPNOTSUPP: return fail("unsupported Zip archive: " + reason);
    default: return fail("invalid Zip archive: " + reason);
  }
}

// Wraps a bare libzip code, as zip_fclose returns, so the mapping above applies.
Error zip_failure(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Error e = zip_failure(&error);
  zip_error_fini(&error);
  return e;
}

struct ZipArchive {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFile {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Unix-made entries keep the file mode in the upper 16 bits of the external attributes; entries
// from other systems, or whose attributes cannot be read, count as not links.
bool is_symlink_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Parent folders are created first because an entry can come without, or before, an entry for its
// folder.
Status extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return os::os_error(ec);
  std::unique_ptr<zip_file_t, ZipFile> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return zip_failure(zip_get_error(archive));
  auto file = os::NewFile::create(target);
  if (!file) return file.error();
  std::array<std::uint8_t, 1 << 16> buffer;
  while (true) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) return zip_failure(zip_file_get_error(entry.get()));
    if (n == 0) break;
    if (auto written = file->write(std::span(buffer.data(), static_cast<std::size_t>(n))); !written) return written;
  }
  // release hands the handle to zip_fclose so the guard does not close it a second time; a
  // non-zero result fails the entry.
  if (const int code = zip_fclose(entry.release()); code != 0) return zip_failure(code);
  return file->close();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (&part != &parts.front()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace

// Example: "a/./b/" gives "a/b", "./" gives an empty path, and "x/../y", "/etc" or "C:x" give
// nothing; empty parts from doubled separators are skipped.
std::optional<fs::path> zip_entry_path(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  fs::path relative;
  while (!name.empty()) {
    const std::size_t end = name.find_first_of("/\\");
    const std::string_view part = name.substr(0, end);
    // A drive ("C:") in any part is a root on Windows, where it replaces the path before it.
    if (part == ".." || (part.size() > 1 && part[1] == ':')) return std::nullopt;
    if (!part.empty() && part != ".") relative /= fs::path(std::string(part));
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return relative;
}

std::optional<PackageKind> detect_package_kind(std::span<const std::uint8_t> bytes) {
  const auto starts_with = [&](std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  // Any of the four Zip signatures is tested before the two installer signatures; data shorter
  // than a signature never matches it.
  if (starts_with({0x50, 0x4B, 0x03, 0x04}) || starts_with({0x50, 0x4B, 0x05, 0x06}) ||
      starts_with({0x50, 0x4B, 0x07, 0x08}) || starts_with({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PackageKind::zip;
  }
  if (starts_with({0x4D, 0x5A})) return PackageKind::exe;
  if (starts_with({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::msi;
  return std::nullopt;
}

Result<fs::path> make_update_dir(std::string_view app_name, std::string_view version) {
  return os::make_private_temp_dir(std::string(app_name) + "-" + std::string(version) + "-updater-");
}

Status unpack_zip(std::span<const std::uint8_t> bytes, const fs::path& dir) {
  zip_error_t error;
  zip_error_init(&error);
  // The flag 0 keeps libzip from freeing `bytes`, which it reads in place, so the span must stay
  // valid until the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    Error e = zip_failure(&error);
    zip_error_fini(&error);
    return e;
  }
  // ZIP_CHECKCONS asks libzip to check the archive's consistency on open. On failure the source
  // still belongs to the caller, hence zip_source_free; on success the archive owns it.
  std::unique_ptr<zip_t, ZipArchive> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    Error e = zip_failure(&error);
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::pair<fs::path, bool>> targets;  // path below dir, is a folder
  // Every entry is checked before anything is written, so an escaping path or a symbolic link
  // leaves the folder empty.
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, 0);
    if (!raw) return zip_failure(zip_get_error(archive.get()));
    const std::string_view name(raw);
    const auto relative = zip_entry_path(name);
    if (!relative)
      return fail("invalid Zip archive: entry \"" + std::string(name) + "\" lies outside the target folder");
    if (is_symlink_entry(archive.get(), index)) {
      return fail("unsupported Zip archive: entry \"" + std::string(name) + "\" is a symbolic link");
    }
    // A name ending in a separator marks a folder; back() is safe because zip_entry_path rejects
    // empty names.
    targets.emplace_back(*relative, name.back() == '/' || name.back() == '\\');
  }

  // targets has one element per entry in index order, so `i` is also the entry's index in the
  // archive; an empty relative path such as "./" names the target folder itself.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& [relative, is_folder] = targets[i];
    const fs::path target = dir / relative;
    if (is_folder || relative.empty()) {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return os::os_error(ec);
    } else if (auto extracted = extract_entry(archive.get(), i, target); !extracted) {
      return extracted;
    }
  }
  return {};
}

Result<Installer> find_installer(const fs::path& dir) {
  std::error_code ec;
  // Only the top level is searched and the first regular .exe or .msi wins, in the unspecified
  // order of directory iteration. An iteration error ends the loop and is reported when no match
  // came first.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const fs::path extension = it->path().extension();
    if (extension == ".exe") return Installer{InstallerKind::nsis, it->path()};
    if (extension == ".msi") return Installer{InstallerKind::msi, it->path()};
  }
  if (ec) return os::os_error(ec);
  return fail("binary for the current target not found in the archive");
}

Result<Installer> prepare_installer(std::string_view app_name, std::string_view version,
                                    std::span<const std::uint8_t> bytes) {
  const auto kind = detect_package_kind(bytes);
  if (!kind) return fail("invalid updater binary format");
  auto dir = make_update_dir(app_name, version);
  if (!dir) return dir.error();

  Result<Installer> installer = fail("");
  if (*kind == PackageKind::zip) {
    if (auto unpacked = unpack_zip(bytes, *dir); !unpacked) {
      installer = unpacked.error();
    } else {
      installer = find_installer(*dir);
    }
  } else {
    const bool msi = *kind == PackageKind::msi;
    const fs::path file =
        *dir / (std::string(app_name) + "-" + std::string(version) + "-installer" + (msi ? ".msi" : ".exe"));
    if (auto written = os::write_file(file, bytes); !written) {
      installer = written.error();
    } else {
      installer = Installer{msi ? InstallerKind::msi : InstallerKind::nsis, file};
    }
  }
  if (!installer) {
    std::error_code ignored;
    fs::remove_all(*dir, ignored);
  }
  return installer;
}

// Any other value, including empty, selects passive.
InstallMode parse_install_mode(std::string_view mode) {
  if (mode == "basicUi") return InstallMode::basic_ui;
  if (mode == "quiet") return InstallMode::quiet;
  return InstallMode::passive;
}

// Converts to UTF-8, then doubles quotes for the LAUNCHAPPARGS="..." value: a b becomes ""a b"",
// -k=v w becomes -k=""v w"", an empty argument becomes """" and text without spaces or quotes is
// kept.
std::string escape_msi_argument(std::string_view arg) {
  const std::string text = to_utf8_lossy(arg);
  if (text.empty()) return R"("""")";
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string quoted;
  for (char c : text) {
    if (c == '"') {
      quoted += R"("""")";
    } else {
      quoted += c;
    }
  }
  if (const std::size_t eq = quoted.find('='); quoted.starts_with('-') && eq != std::string::npos) {
    return quoted.substr(0, eq) + R"(="")" + quoted.substr(eq + 1) + R"("")";
  }
  return R"("")" + quoted + R"("")";
}

std::string installer_parameters(const Installer& installer, InstallMode mode,
                                 const std::vector<std::string>& program_args,
                                 const std::vector<std::string>& installer_args) {
  std::vector<std::string> parts;
  // Passive adds /P /R, quiet /S /R and basic UI no mode switch; e.g. passive with program args
  // {"--x"} gives "/P /R /UPDATE /ARGS --x". Arguments are joined with single spaces, unquoted.
  if (installer.kind == InstallerKind::nsis) {
    if (mode == InstallMode::passive) parts = {"/P", "/R"};
    if (mode == InstallMode::quiet) parts = {"/S", "/R"};
    parts.insert(parts.end(), {"/UPDATE", "/ARGS"});
    parts.insert(parts.end(), program_args.begin(), program_args.end());
    parts.insert(parts.end(), installer_args.begin(), installer_args.end());
    return join(parts);
  }
  // The installer path is wrapped in quotes, installer args precede the two properties, and no
  // program args give LAUNCHAPPARGS="".
  const char* mode_arg = mode == InstallMode::quiet ? "/quiet" : mode == InstallMode::basic_ui ? "/qb+" : "/passive";
  parts = {"/i", "\"" + installer.path.string() + "\"", mode_arg, "/promptrestart"};
  parts.insert(parts.end(), installer_args.begin(), installer_args.end());
  parts.push_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  for (const auto& arg : program_args) escaped.push_back(escape_msi_argument(arg));
  parts.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
  return join(parts);
}

fs::path installer_program(const Installer& installer) {
  if (installer.kind == InstallerKind::nsis) return installer.path;
  // With SYSTEMROOT unset only the bare program name is returned.
  if (const char* root = std::getenv("SYSTEMROOT")) return std::string(root) + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

Status install(const InstallRequest& request, std::vector<std::uint8_t> bytes) {
  auto installer = prepare_installer(request.app_name, request.version, bytes);
  if (!installer) return installer.error();
  // The first program argument is left out; an empty list stays empty rather than starting past
  // its end.
  const std::vector<std::string> program_args(request.program_args.begin() + (request.program_args.empty() ? 0 : 1),
                                              request.program_args.end());
  const std::string parameters =
      installer_parameters(*installer, parse_install_mode(request.install_mode), program_args, request.installer_args);
  // before_exit runs before the installer starts because std::_Exit below skips destructors and
  // atexit handlers.
  if (request.before_exit) request.before_exit();
  // The outcome of the start is not examined: the process ends either way.
  (void)os::open_with_parameters(installer_program(*installer), parameters);
  std::_Exit(0);
}

}  // namespace shell::updater
