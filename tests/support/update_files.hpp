// Helpers shared by the updater's tests: scratch folders, files and zip archives.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include "support/system.hpp"

namespace orvane::update::testing {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end of the scope.
using ScratchDir = orvane::testing::TempDir;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A zip archive of entries (name, bytes); a name ending in "/" is a folder.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  ScratchDir dir;
  const auto path = dir / "a.zip";
  int error = 0;
  zip_t* zip = zip_open(orvane::testing::utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    if (name.ends_with("/")) {
      zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
      throw std::runtime_error("zip_file_add failed for " + name);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

// Everything under folder, relative to it, sorted, with "/" between names.
inline std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(orvane::testing::utf8(fs::relative(entry.path(), folder).generic_u8string()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvane::update::testing
