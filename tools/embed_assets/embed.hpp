// The asset embedder's steps: naming by content hash, rewriting index.html, compressing, and
// writing the generated table.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::embed {

struct PageFile {
  std::string name;     // as listed, e.g. "main.js"
  std::string content;  // raw bytes
};

struct ServedFile {
  std::string path;  // request path, e.g. "/assets/index-Ab3_x9Zq.js"
  std::string mime;
  std::string content;  // raw bytes, after rewriting
};

// First 8 characters of the URL-safe base64 of the BLAKE2b digest of content.
std::string content_hash(std::string_view content);

std::string mime_for(std::string_view name);

// Where a listed file is served: index.html at "/index.html", main.js and style.css under
// content-hashed names, everything else beside them under "/assets/<name>".
std::string request_path(const PageFile& file);

// Replaces index.html's quoted references to the other files ("./main.js", "main.js",
// "/main.js") with their request paths. Fails when the script is not referenced.
std::expected<std::string, std::string> rewrite_index(std::string_view index_html,
                                                      const std::vector<ServedFile>& served,
                                                      const std::vector<PageFile>& files);

// The whole page: index.html first, then the other files. Fails on a missing index.html or
// main.js, or a duplicate request path.
std::expected<std::vector<ServedFile>, std::string> serve_page(const std::vector<PageFile>& files);

std::string brotli_compress(std::string_view content);

// The C++ source of the table, and the header that declares it.
std::string generated_source(const std::vector<ServedFile>& served, std::string_view bridge_script);
std::string generated_header();

// A source that defines `std::string_view <qualified_function>()` returning script, declared in
// header.
std::string generated_script_source(std::string_view header, std::string_view qualified_function,
                                    std::string_view script);

}  // namespace orvane::embed
