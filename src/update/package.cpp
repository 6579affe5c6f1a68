// Update packages: kinds by their first bytes, and safe unpacking of zip archives with libzip.
#include "update/package.hpp"

#include <zip.h>

#include <memory>
#include <system_error>
#include <vector>

#include "os/file.hpp"

namespace orvane::update {

namespace {

// A text shorter than the prefix never matches: substr clamps to what there is, so "M" against
// "MZ" compares unequal instead of reading past the end.
bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

using namespace std::string_view_literals;

// Names that stay inside the folder: relative, no ".." component, no drive or stream (":"), with
// either slash taken as a separator since the archive may come from Windows.
bool stays_inside(std::string_view name) {
  // The empty test comes first because front() needs a character; unpack_zip's later name.back()
  // relies on it too.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find(':') != std::string_view::npos) return false;
  // Walks the components between separators. Only an exact ".." is refused, wherever it stands:
  // "a/../b" fails though it would end up inside, while "a..b" and "..." pass.
  std::size_t start = 0;
  // With "a/" start reaches 2, the size, and substr yields an empty last component; the next step
  // sets start to 3 and ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string refused(std::string_view name) {
  return "the archive entry `" + std::string(name) +
         "` would be written outside the folder it is unpacked into";
}

// The text is copied into a string because libzip's own belongs to the error object, so callers
// must take it before zip_error_fini.
std::string zip_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

// Discarding closes the archive without writing anything back and also releases the source it was
// opened from.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Copies one entry to path in pieces of at most 64 KiB, so memory use does not grow with the
// entry. The name must already have passed stays_inside. Files written before a failure stay on
// disk.
std::expected<void, std::string> extract_entry(zip_t* archive, zip_uint64_t index,
                                               const std::filesystem::path& path) {
  std::error_code ec;
  // An archive may hold "a/b.exe" without an entry for "a/". Folders that already exist are no
  // error, which is why ec is tested and not the returned bool.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(os::to_string(os::from_error_code("mkdir", ec)));

  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected(zip_text(zip_get_error(archive)));
  auto out = os::create_file(path);
  if (!out) return std::unexpected(os::to_string(out.error()));
  std::vector<char> buffer(1 << 16);
  while (true) {
    // The count may be smaller than the buffer, so just n bytes are written: an entry of 100000
    // bytes can arrive as 65536, then 34464, then 0 for the end.
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    // Read errors are kept on the entry's handle, while a failed open above leaves its reason on
    // the archive.
    if (n < 0) return std::unexpected(zip_text(zip_file_get_error(file.get())));
    if (n == 0) break;
    auto written = os::write_all(*out, {buffer.data(), static_cast<std::size_t>(n)});
    if (!written) return std::unexpected(os::to_string(written.error()));
  }
  return {};
}

}  // namespace

// Looks at leading bytes alone, so a match does not prove the rest is well formed. No signature is
// a prefix of another, so the order of the tests does not affect the result.
PackageKind detect_package_kind(std::string_view bytes) {
  if (starts_with(bytes, "MZ")) return PackageKind::nsis;
  if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::msi;
  // An archive without entries starts directly with its end record, "PK\x05\x06", so the usual
  // "PK\x03\x04" is not enough.
  for (auto signature : {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv, "PK00PK\x03\x04"sv})
    if (starts_with(bytes, signature)) return PackageKind::zip;
  // The literal is split because a hex escape takes every hex digit that follows: in "\x7FELF" the
  // E would become part of the escape.
  if (starts_with(bytes,
                  "\x7F"
                  "ELF"sv))
    return PackageKind::elf;
  // The ar magic alone would also match static libraries; the first member's name sets a Debian
  // package apart.
  if (starts_with(bytes, "!<arch>\ndebian-binary"sv)) return PackageKind::deb;
  return PackageKind::unknown;
}

bool kind_accepted(const std::optional<std::string>& client_kind, PackageKind kind) {
  // An empty optional equals none of these strings, so a client without a kind falls through to
  // the last line, where even PackageKind::unknown is accepted.
  if (client_kind == "msi") return kind == PackageKind::msi || kind == PackageKind::zip;
  if (client_kind == "nsis") return kind == PackageKind::nsis || kind == PackageKind::zip;
  if (client_kind == "deb") return kind == PackageKind::deb;
  return true;
}

// Returned as std::unexpected so that it converts to a std::expected of whatever value type the
// caller has.
std::unexpected<std::string> invalid_format() {
  return std::unexpected(std::string("invalid updater binary format"));
}

// Works in two passes over the entries: the first checks and collects every name, the second
// creates folders and files. One refused name therefore rejects the whole archive with the folder
// untouched, whereas a failure in the second pass leaves earlier entries in place.
std::expected<void, std::string> unpack_zip(std::string_view archive,
                                            const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It is not copied either, so the bytes behind
  // archive must stay valid until zip is discarded.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    std::string text = zip_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // A successful open hands the source to the archive; after a failed one it is still ours to
    // free. Freeing it on both paths would release it twice.
    zip_source_free(source);
    std::string text = zip_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // Every name is checked before the first byte is written.
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    // With this flag libzip converts names to UTF-8, which the char8_t path below depends on.
    const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) return std::unexpected(zip_text(zip_get_error(zip.get())));
    if (!stays_inside(name)) return std::unexpected(refused(name));
    // Kept in entry order, so names[i] in the second pass is exactly the name checked for index i.
    names.emplace_back(name);
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    // relative_path() strips any root: appending an absolute path with "/" would replace folder
    // altogether.
    const std::string& name = names[static_cast<std::size_t>(i)];
    // Entry names are UTF-8 on every system; a plain string would be read in the system's code
    // page.
    const std::filesystem::path path =
        folder / std::filesystem::path(
                     std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()))
                     .relative_path();
    // A trailing separator marks a folder entry, which has no content to extract.
    if (name.back() == '/' || name.back() == '\\') {
      std::error_code ec;
      std::filesystem::create_directories(path, ec);
      if (ec) return std::unexpected(os::to_string(os::from_error_code("mkdir", ec)));
      continue;
    }
    if (auto ok = extract_entry(zip.get(), static_cast<zip_uint64_t>(i), path); !ok) return ok;
  }
  return {};
}

// Does not descend into subfolders. A folder that cannot be listed gives the same nullopt as one
// without an installer.
std::optional<std::filesystem::path> find_installer(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Has its own error code, so an entry whose type cannot be read is skipped without ending the
    // loop through ec.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    auto extension = it->path().extension();
    // The comparison is case-sensitive: "setup.EXE" is passed over.
    if (extension == ".exe" || extension == ".msi") return it->path();
  }
  return std::nullopt;
}

}  // namespace orvane::update
