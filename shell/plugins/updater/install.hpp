#pragma once
// Starting the installer of a verified update package.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

namespace shell::updater {

struct InstallRequest {
  std::string app_name;
  std::string version;
  std::string install_mode;  // "passive" (also the default), "basicUi" or "quiet"
  std::vector<std::string> installer_args;
  std::vector<std::string> program_args;  // the whole command line; the first element is dropped
  std::function<void()> before_exit;
};

// Prepares and starts the installer for the verified package `bytes`, runs `before_exit`, then
// ends the process at once with exit code 0. Returns only on failure, before the hook runs.
Status install(const InstallRequest& request, std::vector<std::uint8_t> bytes);

// The pieces of install(), in the order it uses them.

enum class PackageKind { zip, exe, msi };
enum class InstallerKind { nsis, msi };
enum class InstallMode { passive, basic_ui, quiet };

struct Installer {
  InstallerKind kind;
  std::filesystem::path path;
};

std::optional<PackageKind> detect_package_kind(std::span<const std::uint8_t> bytes);

// A new private folder in the user's temporary folder: "<app>-<version>-updater-XXXXXX".
Result<std::filesystem::path> make_update_dir(std::string_view app_name, std::string_view version);

// Where the ZIP entry `name` lands below the target folder, or nothing when the name is absolute,
// climbs out or names a drive ("C:") in any component. Both "/" and "\" separate components,
// as they do on Windows.
std::optional<std::filesystem::path> zip_entry_path(std::string_view name);

// Unpacks a ZIP archive into the existing folder `dir`. An entry that zip_entry_path refuses or
// a symbolic link fails the whole archive before anything is written.
Status unpack_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& dir);

// The first regular file at the top level of `dir`, in directory order, whose extension is
// exactly "exe" (an NSIS installer) or "msi" (an MSI package).
Result<Installer> find_installer(const std::filesystem::path& dir);

// Writes the package file or unpacks the archive into a new update folder.
Result<Installer> prepare_installer(std::string_view app_name, std::string_view version,
                                    std::span<const std::uint8_t> bytes);

InstallMode parse_install_mode(std::string_view mode);

// One program argument escaped for the MSI property LAUNCHAPPARGS.
std::string escape_msi_argument(std::string_view arg);

// The installer's parameter text. `program_args` excludes the program's own path.
std::string installer_parameters(const Installer& installer, InstallMode mode,
                                 const std::vector<std::string>& program_args,
                                 const std::vector<std::string>& installer_args);

// What to start: the installer itself, or msiexec for an MSI package.
std::filesystem::path installer_program(const Installer& installer);

}  // namespace shell::updater
