// libFuzzer target: the update package, its kind and the names of its ZIP entries, before and
// while it is unpacked.
//
// Input, by its first byte:
//   even: the package's bytes as downloaded;
//   odd:  a ZIP archive that the target makes with libzip, one entry a line: "f" (file), "d"
//         (folder) or "l" (symbolic link), the name, then optionally a tab and the content.
// Each archive is unpacked into an empty folder "target" inside an otherwise empty folder.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/updater/install.hpp"

#include "fuzz/check.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::updater;
using Bytes = std::vector<std::uint8_t>;

using fuzz::check;

// The kind by the package's first bytes, as the updater documents it.
std::optional<PackageKind> expected_kind(std::string_view b) {
  using namespace std::string_view_literals;
  for (auto magic : {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv, "PK00PK\x03\x04"sv})
    if (b.starts_with(magic)) return PackageKind::zip;
  if (b.starts_with("MZ")) return PackageKind::exe;
  if (b.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::msi;
  return std::nullopt;
}

// The folder that holds "target" and nothing else, removed at exit; in memory where it can be.
const fs::path& box() {
  static const fs::path dir = [] {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("kelbri-package-fuzz-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    std::atexit([] { fs::remove_all(box()); });
    return d;
  }();
  return dir;
}

bool lexically_inside(const fs::path& path, const fs::path& dir) {
  const fs::path normal = path.lexically_normal();
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), normal.begin(), normal.end());
  return d == dir.end();
}

// A component that names a file in its folder on every system: not empty, "." or "..", no
// separator, no drive ("C:").
bool plain_component(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find_first_of("/\\") == std::string::npos &&
         !(part.size() >= 2 && part[1] == ':');
}

void check_name(std::string_view name, const fs::path& target) {
  const auto relative = zip_entry_path(name);
  if (!relative) return;
  check(relative->is_relative() && !relative->has_root_path(), "an accepted entry name is relative");
  for (const auto& part : *relative) check(plain_component(part.string()), "an accepted entry has plain components");
  check(lexically_inside(target / *relative, target), "an accepted entry lands inside the target folder");
}

struct Entry {
  std::string name;
  bool symlink = false;
};

// The archive's entries as libzip reads them; nothing when it cannot open the archive.
std::optional<std::vector<Entry>> entries_of(const Bytes& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return std::nullopt;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
  if (!archive) {
    zip_source_free(source);
    return std::nullopt;
  }
  std::vector<Entry> out;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, zip_uint64_t(i), 0);
    if (!name) break;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &opsys, &attributes);
    out.push_back({name, opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK});
  }
  zip_discard(archive);
  return out;
}

void unpack_and_check(const Bytes& bytes) {
  const fs::path target = box() / "target";
  fs::remove_all(target);
  fs::create_directories(target);
  const auto entries = entries_of(bytes);
  if (entries)
    for (const auto& e : *entries) check_name(e.name, target);

  // The refusal that the entries call for: the first entry outside or a link, in order.
  std::string refusal;
  if (entries) {
    for (const auto& e : *entries) {
      if (!zip_entry_path(e.name)) {
        refusal = "invalid Zip archive: entry \"" + e.name + "\" lies outside the target folder";
        break;
      }
      if (e.symlink) {
        refusal = "unsupported Zip archive: entry \"" + e.name + "\" is a symbolic link";
        break;
      }
    }
  }

  const auto status = unpack_zip(bytes, target);

  // Nothing appears beside the target folder, and nothing inside it is a link.
  for (const auto& item : fs::directory_iterator(box())) check(item.path() == target, "nothing is written outside");
  for (const auto& item : fs::recursive_directory_iterator(target))
    check(!item.is_symlink(), "no symbolic link is unpacked");

  if (!refusal.empty()) {
    check(!status.ok() && status.error().message == refusal, "an entry outside or a link refuses the archive");
    check(fs::is_empty(target), "a refused archive writes nothing");
    return;
  }
  if (!status) return;
  check(entries.has_value(), "an archive that unpacks opens");
  for (const auto& e : *entries) check(fs::exists(target / *zip_entry_path(e.name)), "every entry is unpacked");
  if (auto installer = find_installer(target)) {
    const fs::path& path = installer->path;
    check(path.parent_path() == target && fs::is_regular_file(fs::symlink_status(path)),
          "the installer is a file at the top of the folder");
    check(path.extension() == (installer->kind == InstallerKind::msi ? ".msi" : ".exe"),
          "the installer's kind follows its extension");
  }
}

// An archive made with libzip from the entry lines; names are stored as given.
Bytes make_zip(std::string_view lines) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_error_fini(&error);
  check(out != nullptr, "libzip makes a buffer");
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
  check(archive != nullptr, "libzip makes an archive");
  std::list<std::string> contents;  // kept in place until the archive is written
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (line.empty()) continue;
    const char kind = line[0];
    line.remove_prefix(1);
    const std::size_t tab = line.find('\t');
    const std::string name(line.substr(0, tab));
    if (name.empty() || name.find('\0') != std::string::npos) continue;
    contents.emplace_back(tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1));
    if (kind == 'd') {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
    if (!source) continue;
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    // Stored: compression costs much and tests nothing here.
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    if (kind == 'l')
      zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                       zip_uint32_t(S_IFLNK | 0777) << 16);
  }
  Bytes bytes;
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(out) == 0) {
    zip_stat_t st;
    if (zip_source_stat(out, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      bytes.resize(st.size);
      if (zip_source_read(out, bytes.data(), st.size) != zip_int64_t(st.size)) bytes.clear();
    }
    zip_source_close(out);
  }
  zip_source_free(out);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view rest = input.substr(1);
  for (std::string_view name = rest; !name.empty();) {  // each line as an entry name too
    const std::size_t end = name.find('\n');
    check_name(name.substr(0, end), box() / "target");
    name.remove_prefix(end == std::string_view::npos ? name.size() : end + 1);
  }

  Bytes bytes;
  if (input[0] % 2 == 1) {
    bytes = make_zip(rest);
    if (bytes.empty()) return 0;
  } else {
    bytes.assign(rest.begin(), rest.end());
  }
  const auto kind = detect_package_kind(bytes);
  check(kind == expected_kind(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
        "the package kind follows its first bytes");
  if (kind == PackageKind::zip) unpack_and_check(bytes);
  return 0;
}
