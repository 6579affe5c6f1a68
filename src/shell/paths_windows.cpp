// Per-user folders on Windows: the known folders, the roaming application-data one for our data.
#include "shell/known_folder_windows.hpp"
#include "shell/paths.hpp"

namespace orvane::shell {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) {
    CoTaskMemFree(folder);
    return std::nullopt;
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

namespace {

std::u8string_view utf8(std::string_view text) {
  return {reinterpret_cast<const char8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  if (!roaming) return std::nullopt;
  return *roaming / utf8(identifier);
}

std::optional<std::filesystem::path> log_dir(std::string_view identifier) {
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!local) return std::nullopt;
  return *local / utf8(identifier) / "logs";
}

// The single instance keeps nothing on disk here: a missing temporary folder must not stop it.
std::optional<std::filesystem::path> runtime_dir() {
  return std::filesystem::path();
}

}  // namespace orvane::shell
