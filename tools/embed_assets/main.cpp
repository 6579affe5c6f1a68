// Build step: compiles the page (and the bridge's scripts) into C++ sources.
//   embed_assets page <out-dir> <page-dir> <bridge.js> <file>...
//   embed_assets script <out.cpp> <header> <qualified-function> <file>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "embed.hpp"

namespace {

// Reads the page's files or a single script into memory, has the embed steps turn them into C++
// text, and writes that text out. main picks the mode from the first argument and the argument
// count. Both modes read every input before writing, so an unreadable one leaves earlier output
// untouched. Failures become one message on standard error and exit status 1.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open or write leaves the stream in an error state, so this one test after the flush
  // covers them too.
  return static_cast<bool>(out.flush());
}

int fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  return 1;
}

int embed_page(int argc, char** argv) {
  std::filesystem::path out_dir = argv[2], page_dir = argv[3], bridge_path = argv[4];
  std::vector<orvane::embed::PageFile> files;
  for (int i = 5; i < argc; ++i) {
    auto content = read_file(page_dir / argv[i]);
    if (!content) return fail("cannot read " + (page_dir / argv[i]).string());
    // Kept as typed, without page_dir, because serve_page finds index.html and main.js by exact
    // name.
    files.push_back({argv[i], std::move(*content)});
  }
  auto bridge = read_file(bridge_path);
  if (!bridge) return fail("cannot read " + bridge_path.string());
  auto served = orvane::embed::serve_page(files);
  if (!served) return fail(served.error());
  std::filesystem::create_directories(out_dir);
  if (!write_file(out_dir / "embedded_assets.hpp", orvane::embed::generated_header()) ||
      !write_file(out_dir / "embedded_assets.cpp",
                  orvane::embed::generated_source(*served, *bridge))) {
    return fail("cannot write into " + out_dir.string());
  }
  return 0;
}

// The header, argv[3], is not opened here; its name only goes into the generated #include.
int embed_script(char** argv) {
  auto script = read_file(argv[5]);
  if (!script) return fail(std::string("cannot read ") + argv[5]);
  if (!write_file(argv[2], orvane::embed::generated_script_source(argv[3], argv[4], *script))) {
    return fail(std::string("cannot write ") + argv[2]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  std::string mode = argc > 1 ? argv[1] : "";
  // argv[5] is the first page file, so at least one must be listed.
  if (mode == "page" && argc >= 6) return embed_page(argc, argv);
  if (mode == "script" && argc == 6) return embed_script(argv);
  return fail(
      "usage: embed_assets page <out-dir> <page-dir> <bridge.js> <file>... | "
      "script <out.cpp> <header> <function> <file>");
} catch (const std::exception& e) {
  return fail(e.what());
}
