// Installer command lines: exact parts, and arguments that cannot split or add others.
#include "update/installer_command.hpp"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

// The Windows command-line rules (CommandLineToArgvW) for the parameters after the program name.
std::vector<std::string> split_windows_arguments(std::string_view line) {
  // The tests parse a built line with this reader instead of trusting its look, so an argument
  // that splits or merges shows up as a different list.
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Checked only after blanks are skipped, so trailing blanks add no empty argument, while a
    // bare pair of quotes still enters the loop below and yields one.
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Backslashes are halved only in front of a quote, and an odd one makes that quote
        // literal: three backslashes and a quote give one backslash and a quote character.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled quote inside a quoted part stands for one quote and leaves the part open;
          // the extra step skips the second of the pair.
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // A run not followed by a quote is kept whole, as in `C:\dir\`. The run may have stopped
        // at a blank or at the end of the line, so the condition is tested again before one more
        // character is taken.
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

TEST(UpdateInstallerCommand, each_argument_reads_back_as_itself) {
  // The hard cases are a backslash before the closing quote, backslashes before an inner quote,
  // and a sample that closes the quotes itself to smuggle in `/S`.
  const std::string samples[] = {
      "plain",    "",     "two words", "say \"hi\"", "C:\\dir\\", "C:\\dir with space\\",
      "a\\\\\"b", "\\\"", "tab\there", "new\nline",  "\" /S \""};
  for (const auto& sample : samples) {
    auto args = split_windows_arguments(quote_windows_argument(sample));
    ASSERT_EQ(args.size(), 1u) << sample;
    EXPECT_EQ(args[0], sample);
  }
  EXPECT_EQ(quote_windows_argument("plain"), "plain");
  EXPECT_EQ(quote_windows_argument(""), "\"\"");
  EXPECT_EQ(quote_windows_argument("say \"hi\""), R"("say \"hi\"")");
  // The last backslash is doubled; left single, it would escape the closing quote and the argument
  // would run on.
  EXPECT_EQ(quote_windows_argument("C:\\dir with space\\"), R"("C:\dir with space\\")");
}

TEST(UpdateInstallerCommand, nsis) {
  auto plain = nsis_command("C:\\Temp\\u\\setup.exe", {});
  EXPECT_EQ(plain.program, "C:\\Temp\\u\\setup.exe");
  EXPECT_EQ(plain.parameters, "/P /R /UPDATE /ARGS");

  // The `/S` inside the third argument must stay part of it: the line reads back as seven parts,
  // not eight.
  auto with_args = nsis_command("setup.exe", {"--flag", "two words", "say \"hi\" /S"});
  EXPECT_EQ(with_args.parameters, R"(/P /R /UPDATE /ARGS --flag "two words" "say \"hi\" /S")");
  EXPECT_EQ(split_windows_arguments(with_args.parameters),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words",
                                      "say \"hi\" /S"}));

  // Quiet mode puts `/S` where the default has `/P`; basic_ui has neither, nor `/R`. The fourth
  // parameter lands after `/ARGS`, quoted like the others.
  EXPECT_EQ(nsis_command("s.exe", {}, InstallMode::quiet).parameters, "/S /R /UPDATE /ARGS");
  EXPECT_EQ(nsis_command("s.exe", {}, InstallMode::basic_ui, {"/D=x y"}).parameters,
            "/UPDATE /ARGS \"/D=x y\"");
}

TEST(UpdateInstallerCommand, msi) {
  auto plain = msi_command("C:\\Users\\A B\\Temp\\u\\package.msi", {}, "C:\\Windows\\System32");
  EXPECT_EQ(plain.program, "C:\\Windows\\System32\\msiexec.exe");
  // The path is quoted for its space, while `p.msi` below stays bare. LAUNCHAPPARGS is written
  // even when there are no arguments.
  EXPECT_EQ(plain.parameters,
            R"(/i "C:\Users\A B\Temp\u\package.msi" /passive /promptrestart AUTOLAUNCHAPP=True )"
            R"(LAUNCHAPPARGS="")");

  // Inside msiexec's quoted property value a literal quote is written twice; the value is the
  // client's arguments quoted for its own command line, and nothing leaks out as an option.
  const std::vector<std::string> own = {"--flag", "two words", "say \"hi\" /quiet"};
  auto with_args = msi_command("p.msi", own, "C:\\Windows\\System32");
  const std::string prefix = "/i p.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"";
  ASSERT_TRUE(with_args.parameters.starts_with(prefix)) << with_args.parameters;
  std::string value;
  // Starts just past the property's opening quote and undoes msiexec's layer: a doubled quote
  // becomes one, and the first single quote ends the value.
  std::size_t i = prefix.size();
  for (; i < with_args.parameters.size(); ++i) {
    if (with_args.parameters[i] != '"') {
      value += with_args.parameters[i];
    } else if (i + 1 < with_args.parameters.size() && with_args.parameters[i + 1] == '"') {
      value += '"';
      ++i;
    } else {
      break;
    }
  }
  // Text after the closing quote would be read by msiexec as further options, such as the `/quiet`
  // hidden in the last argument.
  EXPECT_EQ(i, with_args.parameters.size() - 1) << "the value must end the line";
  EXPECT_EQ(split_windows_arguments(value), own);

  EXPECT_EQ(msi_command("p.msi", {}, "C:\\Windows\\System32", InstallMode::quiet).parameters,
            "/i p.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

// Only a standard user's token, not split and outside the Administrators group, cannot have a
// per-machine installer elevated.
TEST(UpdateInstallerCommand, who_can_have_a_machine_wide_installer_elevated) {
  // For split tokens the administrator flag makes no difference, so both of its values are tried;
  // it decides only for a plain token.
  for (const bool administrator : {false, true}) {
    EXPECT_TRUE(can_elevate({TokenElevation::full, administrator}));
    EXPECT_TRUE(can_elevate({TokenElevation::limited, administrator}));
  }
  EXPECT_TRUE(can_elevate({TokenElevation::plain, true}));
  EXPECT_FALSE(can_elevate({TokenElevation::plain, false}));
}

}  // namespace
}  // namespace orvane::update
