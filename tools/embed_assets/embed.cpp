// The asset embedder's steps.
#include "embed.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>

#include <brotli/encode.h>
#include <sodium.h>

namespace orvane::embed {
namespace {

std::string_view extension(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

void replace_all(std::string& text, std::string_view from, std::string_view to, int& count) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
}

// A byte string as a C++ initialiser; numbers keep the generated file free of escaping rules.
void append_bytes(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789";
  int column = 0;
  for (unsigned char byte : bytes) {
    if (byte >= 100) out += digits[byte / 100];
    if (byte >= 10) out += digits[byte / 10 % 10];
    out += digits[byte % 10];
    out += ',';
    if (++column == 24) {
      out += '\n';
      column = 0;
    }
  }
}

// Names that are safe in a request path and in the generated source, with no folders.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string content_hash(std::string_view content) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  std::array<unsigned char, 32> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                     nullptr, 0);
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(text.data(), 8);
}

std::string mime_for(std::string_view name) {
  static const std::map<std::string_view, std::string_view> types = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},   {".webp", "image/webp"},       {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".txt", "text/plain"},
  };
  auto found = types.find(extension(name));
  return std::string(found == types.end() ? "application/octet-stream" : found->second);
}

std::string request_path(const PageFile& file) {
  if (file.name == "index.html") return "/index.html";
  if (file.name == "main.js" || file.name == "style.css") {
    return "/assets/index-" + content_hash(file.content) + std::string(extension(file.name));
  }
  return "/assets/" + file.name;
}

std::expected<std::string, std::string> rewrite_index(std::string_view index_html,
                                                      const std::vector<ServedFile>& served,
                                                      const std::vector<PageFile>& files) {
  std::string html(index_html);
  int script_references = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].name == "index.html") continue;
    int count = 0;
    for (std::string_view quote : {"\"", "'"}) {
      for (std::string_view prefix : {"./", "/", ""}) {
        std::string from =
            std::string(quote) + std::string(prefix) + files[i].name + std::string(quote);
        std::string to = std::string(quote) + served[i].path + std::string(quote);
        replace_all(html, from, to, count);
      }
    }
    if (files[i].name == "main.js") script_references = count;
  }
  if (script_references == 0) return std::unexpected("index.html does not reference main.js");
  return html;
}

std::expected<std::vector<ServedFile>, std::string> serve_page(const std::vector<PageFile>& files) {
  std::vector<ServedFile> served;
  const PageFile* index = nullptr;
  bool has_script = false;
  for (const auto& file : files) {
    if (!plain_name(file.name)) {
      return std::unexpected("page file names are letters, digits, '.', '-' and '_' only: " +
                             file.name);
    }
    if (file.name == "index.html") index = &file;
    if (file.name == "main.js") has_script = true;
    served.push_back({request_path(file), mime_for(file.name), file.content});
  }
  if (index == nullptr) return std::unexpected("the page has no index.html");
  if (!has_script) return std::unexpected("the page has no main.js");

  std::map<std::string, std::string> seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!seen.emplace(served[i].path, files[i].name).second) {
      return std::unexpected(files[i].name + " and " + seen[served[i].path] +
                             " are both served at " + served[i].path);
    }
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].name != "index.html") continue;
    auto html = rewrite_index(files[i].content, served, files);
    if (!html) return std::unexpected(html.error());
    served[i].content = std::move(*html);
  }
  // index.html first: it is the entry every window loads.
  std::stable_partition(served.begin(), served.end(),
                        [](const ServedFile& file) { return file.path == "/index.html"; });
  return served;
}

std::string brotli_compress(std::string_view content) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string generated_header() {
  return R"(// Generated by tools/embed_assets: the page compiled into the program.
#pragma once

#include <span>
#include <string_view>

#include "shell/builder.hpp"

namespace orvane::embedded {

// The page's files, Brotli-compressed; "/index.html" first.
std::span<const shell::Asset> assets();
// The page's side of the command bridge.
std::string_view bridge_script();

}  // namespace orvane::embedded
)";
}

std::string generated_script_source(std::string_view header, std::string_view qualified_function,
                                    std::string_view script) {
  std::string out = "// Generated by tools/embed_assets; do not edit.\n#include \"" +
                    std::string(header) + "\"\n\nnamespace {\nconstexpr char script[] = {\n";
  append_bytes(out, script);
  out += "0};\n}  // namespace\n\nstd::string_view " + std::string(qualified_function) +
         "() { return {script, sizeof script - 1}; }\n";
  return out;
}

std::string generated_source(const std::vector<ServedFile>& served,
                             std::string_view bridge_script) {
  std::string out =
      "// Generated by tools/embed_assets from the page's files; do not edit.\n"
      "#include \"embedded_assets.hpp\"\n\n"
      "namespace orvane::embedded {\nnamespace {\n\n";
  for (std::size_t i = 0; i < served.size(); ++i) {
    out += "// " + served[i].path + "\n";
    out += "constexpr unsigned char file_" + std::to_string(i) + "[] = {\n";
    append_bytes(out, brotli_compress(served[i].content));
    out += "};\n\n";
  }
  out += "constexpr char bridge[] = {\n";
  append_bytes(out, bridge_script);
  out += "0};\n\n";
  out += "constexpr shell::Asset table[] = {\n";
  for (std::size_t i = 0; i < served.size(); ++i) {
    out += "    {\"" + served[i].path + "\", \"" + served[i].mime + "\", file_" +
           std::to_string(i) + ", " + std::to_string(served[i].content.size()) + "},\n";
  }
  out += "};\n\n}  // namespace\n\n";
  out += "std::span<const shell::Asset> assets() { return table; }\n\n";
  out += "std::string_view bridge_script() { return {bridge, sizeof bridge - 1}; }\n\n";
  out += "}  // namespace orvane::embedded\n";
  return out;
}

}  // namespace orvane::embed
