// Looking up and decompressing the embedded front end's files.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/builder.hpp"

namespace orvane::shell {

// The asset served for a request path; "/" means "/index.html". nullptr when there is none.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The file's bytes; none when the stored data is corrupt or not of the recorded size.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace orvane::shell
