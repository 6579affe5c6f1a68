// The asset embedder's naming, index.html rewrite and compression, and the page it generated.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "embed.hpp"
#include "embedded_assets.hpp"
#include "shell/assets.hpp"

using namespace orvane;

namespace {

// Checks the embedder together with the lookup and decompression that read its output. A small
// four-file page goes through serve_page, which returns the files under their served paths with
// index.html first; the tests then inspect the paths and the rewritten HTML, or break the page so
// that it is refused. Compression is checked across both sides: brotli_compress writes the bytes
// and shell::decompress reads them back. The last test applies similar expectations to the assets
// compiled into the binary.
std::vector<embed::PageFile> sample_page() {
  return {
      {"index.html",
       "<link rel=\"stylesheet\" href=\"./style.css\">\n"
       "<script type=\"module\" src=\"./main.js\"></script>\n<p>main.js stays text</p>"},
      {"main.js", "import { f } from './native.js';\nf();\n"},
      {"style.css", "body { color: red; }\n"},
      {"native.js", "export function f() {}\n"},
  };
}

// Returns a pointer into served, valid only while that vector stays unchanged, or null when no
// path starts with prefix. The first match wins, so "/assets/index-" can give the script or the
// stylesheet, depending on their order.
const embed::ServedFile* served_at(const std::vector<embed::ServedFile>& served,
                                   std::string_view prefix) {
  auto found = std::find_if(served.begin(), served.end(),
                            [&](const auto& file) { return file.path.starts_with(prefix); });
  return found == served.end() ? nullptr : &*found;
}

}  // namespace

TEST(EmbedAssets, script_and_stylesheet_are_named_by_content_hash) {
  auto served = embed::serve_page(sample_page());
  ASSERT_TRUE(served) << served.error();
  const auto* script = served_at(*served, "/assets/index-");
  ASSERT_NE(script, nullptr);
  // Entry 1 of sample_page() is main.js. The expected name is computed from its content as given,
  // before any serving.
  const std::string hash = embed::content_hash(sample_page()[1].content);
  EXPECT_EQ(hash.size(), 8u);
  // These are the characters of URL-safe base64, which can stand in a path without escaping.
  EXPECT_EQ(
      hash.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_EQ(script->path, "/assets/index-" + hash + ".js");
  EXPECT_NE(embed::content_hash("a"), embed::content_hash("b"));
  EXPECT_EQ(served->front().path, "/index.html");
  // native.js keeps its plain name: main.js imports "./native.js", which resolves only if that
  // file lies beside the script under /assets/.
  ASSERT_NE(served_at(*served, "/assets/native.js"), nullptr);
}

TEST(EmbedAssets, index_html_points_at_the_served_names) {
  auto served = embed::serve_page(sample_page());
  ASSERT_TRUE(served) << served.error();
  const std::string& html = served->front().content;
  const auto* css = served_at(*served, "/assets/index-");
  std::string script_path, style_path;
  // Script and stylesheet share the prefix, so the extension has to tell them apart.
  for (const auto& file : *served) {
    if (file.path.ends_with(".js") && file.path.starts_with("/assets/index-"))
      script_path = file.path;
    if (file.path.ends_with(".css")) style_path = file.path;
  }
  ASSERT_NE(css, nullptr);
  EXPECT_NE(html.find("src=\"" + script_path + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"" + style_path + "\""), std::string::npos) << html;
  // The old reference must be gone, while the same file name in the paragraph text, checked next,
  // stays as it was.
  EXPECT_EQ(html.find("./main.js"), std::string::npos);
  EXPECT_NE(html.find("<p>main.js stays text</p>"), std::string::npos);
}

TEST(EmbedAssets, broken_pages_are_refused) {
  // Each case breaks one thing in a fresh copy of the accepted page: no script or stylesheet
  // reference, no index.html, a name with a folder in it, and a name with a double quote.
  auto no_reference = sample_page();
  no_reference[0].content = "<p>no script</p>";
  EXPECT_FALSE(embed::serve_page(no_reference));
  auto no_index = sample_page();
  no_index.erase(no_index.begin());
  EXPECT_FALSE(embed::serve_page(no_index));
  auto nested = sample_page();
  nested.push_back({"lib/x.js", ""});
  EXPECT_FALSE(embed::serve_page(nested));
  auto quoted = sample_page();
  quoted.push_back({"a\"b.js", ""});
  EXPECT_FALSE(embed::serve_page(quoted));
}

TEST(EmbedAssets, mime_types_by_extension) {
  // A name without an extension gets application/octet-stream, the general type for binary data.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},       {"main.js", "text/javascript"},
      {"style.css", "text/css"},         {"icon.png", "image/png"},
      {"data.json", "application/json"}, {"blob", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(embed::mime_for(name), mime) << name;
}

TEST(EmbedAssets, brotli_round_trip_and_corruption) {
  std::string content = "Orvane 智能终端 ";
  for (int i = 0; i < 200; ++i) content += std::to_string(i);
  const std::string compressed = embed::brotli_compress(content);
  const auto* bytes = reinterpret_cast<const unsigned char*>(compressed.data());
  // The last field is the size of the uncompressed content, which decompress() checks its result
  // against.
  shell::Asset asset{"/x", "text/plain", {bytes, compressed.size()}, content.size()};
  EXPECT_EQ(shell::decompress(asset), content);

  shell::Asset wrong_size = asset;
  // One byte too few: a stream that yields more than the declared size must give no result, not a
  // shortened text.
  wrong_size.size = content.size() - 1;
  EXPECT_FALSE(shell::decompress(wrong_size));
  std::string damaged = compressed;
  // Changes one byte in the middle and keeps the length. The check below accepts either no result
  // or a different text, as long as the original does not come back.
  damaged[damaged.size() / 2] ^= 0x55;
  shell::Asset corrupt{"/x",
                       "text/plain",
                       {reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size()},
                       content.size()};
  EXPECT_NE(shell::decompress(corrupt), content);

  // Empty content still compresses to a few bytes, and decompressing them must give an empty
  // string, which is not the same as no result.
  const std::string empty = embed::brotli_compress("");
  shell::Asset nothing{
      "/e", "text/plain", {reinterpret_cast<const unsigned char*>(empty.data()), empty.size()}, 0};
  EXPECT_EQ(shell::decompress(nothing), "");
}

// The page compiled into this build: every file decompresses, and index.html's references lead
// to files that exist with the right types.
TEST(EmbeddedPage, index_references_resolve_to_served_files) {
  auto assets = embedded::assets();
  // The root path has to lead to the entry stored as /index.html.
  const shell::Asset* index = shell::find_asset(assets, "/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_EQ(index->mime, "text/html");
  auto html = shell::decompress(*index);
  ASSERT_TRUE(html);
  int hashed = 0;
  for (const auto& asset : assets) {
    ASSERT_TRUE(shell::decompress(asset)) << asset.path;
    if (asset.path.starts_with("/assets/index-")) {
      ++hashed;
      EXPECT_NE(html->find("\"" + std::string(asset.path) + "\""), std::string::npos) << asset.path;
      EXPECT_EQ(asset.mime, asset.path.ends_with(".js") ? "text/javascript" : "text/css");
    }
  }
  // If the names lost their prefix, the checks inside the loop would be skipped without notice;
  // the count makes sure they ran.
  EXPECT_EQ(hashed, 2);
  EXPECT_EQ(shell::find_asset(assets, "/assets/missing.js"), nullptr);
  EXPECT_NE(embedded::bridge_script().find("orvane"), std::string_view::npos);
}
