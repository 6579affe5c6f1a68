// Windows installer command lines, each argument quoted so that none can add another.
#include "update/installer_command.hpp"

namespace orvane::update {

namespace {

// The passive and quiet lists differ only in their first switch. With basic_ui the list is empty,
// so the line nsis_command builds starts at /UPDATE.
std::vector<std::string> nsis_mode_args(InstallMode mode) {
  switch (mode) {
    case InstallMode::passive:
      return {"/P", "/R"};
    case InstallMode::quiet:
      return {"/S", "/R"};
    default:
      return {};
  }
}

const char* msiexec_mode_arg(InstallMode mode) {
  switch (mode) {
    case InstallMode::passive:
      return "/passive";
    case InstallMode::quiet:
      return "/quiet";
    default:
      return "/qb+";
  }
}

// The separator goes in only between parts, so the first one gets no leading space.
void append(std::string& line, std::string_view part) {
  if (!line.empty()) line += ' ';
  line += part;
}

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument must take the quoting path and become two quotes; returned as it is, it
  // would vanish from the line. Backslashes alone need no quotes, so C:\dir passes unchanged.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argument);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only right before a quote: double them there.
    if (c == '"') {
      // Doubling keeps the pending backslashes literal and the extra one escapes the quote: the
      // four characters a\"b become "a\\\"b".
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');  // they precede the closing quote
  quoted += '"';
  return quoted;
}

InstallerCommand nsis_command(std::string setup_path, const std::vector<std::string>& own_args,
                              InstallMode mode, const std::vector<std::string>& installer_args) {
  std::string line;
  for (const auto& arg : nsis_mode_args(mode)) append(line, arg);
  append(line, "/UPDATE");
  append(line, "/ARGS");
  for (const auto& arg : own_args) append(line, quote_windows_argument(arg));
  for (const auto& arg : installer_args) append(line, quote_windows_argument(arg));
  return {std::move(setup_path), std::move(line)};
}

InstallerCommand msi_command(std::string_view package_path,
                             const std::vector<std::string>& own_args,
                             std::string_view system_folder, InstallMode mode,
                             const std::vector<std::string>& installer_args) {
  std::string program = std::string(system_folder) + "\\msiexec.exe";

  std::string line;
  append(line, "/i");
  append(line, quote_windows_argument(package_path));
  append(line, msiexec_mode_arg(mode));
  append(line, "/promptrestart");
  for (const auto& arg : installer_args) append(line, quote_windows_argument(arg));
  append(line, "AUTOLAUNCHAPP=True");

  // Two layers of quoting apply: this one for the launched program, then the doubling for msiexec.
  // The single argument a b becomes "a b" here and ends up as LAUNCHAPPARGS="""a b""".
  std::string launch_args;
  for (const auto& arg : own_args) append(launch_args, quote_windows_argument(arg));
  // Inside msiexec's quoted property value a literal quote is written twice.
  std::string value;
  for (char c : launch_args) value += c == '"' ? std::string("\"\"") : std::string(1, c);
  append(line, "LAUNCHAPPARGS=\"" + value + "\"");
  return {std::move(program), std::move(line)};
}

bool can_elevate(const TokenFacts& token) {
  // The administrator flag decides only for a plain token, so default TokenFacts give false.
  return token.elevation != TokenElevation::plain || token.administrator;
}

}  // namespace orvane::update
