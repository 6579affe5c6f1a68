// Semantic versions: a strict parser and the update order.
#include "update/version.hpp"

#include <algorithm>

namespace orvane::update {

namespace {

// A plain range test, independent of the locale and, unlike std::isdigit, defined for negative
// char values.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Also true for an empty string; read_identifiers refuses empty identifiers, so parsed versions
// never hold one.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// Shows control characters as hex, a newline as '\x0a', so that an error message stays on one
// line.
std::string quoted(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would be taken
  // for control characters.
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
    static constexpr char hex[] = "0123456789abcdef";
    return std::string("'\\x") + hex[(c >> 4) & 0xF] + hex[c & 0xF] + "'";
  }
  return std::string("'") + c + "'";
}

// Reads one of the three numbers at pos, advancing pos.
std::expected<std::uint64_t, std::string> read_number(std::string_view text, std::size_t& pos,
                                                      const char* which) {
  if (pos == text.size())
    return std::unexpected(std::string("unexpected end of input while parsing ") + which +
                           " version number");
  if (!is_digit(text[pos]))
    return std::unexpected("unexpected character " + quoted(text[pos]) + " while parsing " + which +
                           " version number");
  // Consumes all digits and leaves pos on the first character after them, which parse_version then
  // judges.
  std::size_t start = pos;
  std::uint64_t value = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    unsigned digit = static_cast<unsigned>(text[pos] - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX; for a digit 6 the limit is
    // 1844674407370955160, so it is refused.
    if (value > (UINT64_MAX - digit) / 10)
      return std::unexpected(std::string("value of ") + which +
                             " version number exceeds the largest supported number");
    value = value * 10 + digit;
  }
  // A lone "0" is valid, "01" is not.
  if (pos - start > 1 && text[start] == '0')
    return std::unexpected(std::string("invalid leading zero in ") + which + " version number");
  return value;
}

// Splits at the dots: "rc.1" becomes {"rc", "1"}. An empty part fails, so "1.0.0-" and "1.0.0+"
// are refused and a successful result has at least one identifier. An empty list in Version thus
// means that the section was absent, which compare_pre relies on.
std::expected<std::vector<std::string>, std::string> read_identifiers(std::string_view part,
                                                                      bool pre_release) {
  const char* what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    std::size_t end = part.find('.', start);
    std::string_view id = part.substr(start, end == std::string_view::npos ? end : end - start);
    // Catches doubled, leading and trailing dots: for "a." start equals the size and the last
    // identifier is empty.
    if (id.empty()) return std::unexpected(std::string("empty identifier segment in ") + what);
    for (char c : id)
      if (!is_identifier_char(c))
        return std::unexpected("unexpected character " + quoted(c) + " in " + what);
    // Holds for pre-releases alone: "01" is refused there, while "0" and "01a" pass. Build
    // metadata may contain "001", which is why compare_build has a rule for leading zeros.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
      return std::unexpected(std::string("invalid leading zero in ") + what);
    identifiers.emplace_back(id);
    // Must come before the step forward: npos + 1 wraps to 0 and would start the split again.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return identifiers;
}

// Numeric identifiers of any length: by value first.
std::strong_ordering compare_numeric_values(std::string_view a, std::string_view b) {
  // For nothing but zeros the search returns npos and min falls back to the size, leaving an empty
  // view; "0" and "00" therefore compare equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros more digits mean a larger number, "10" over "9"; at equal length text
  // order is numeric order.
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  // A version with a pre-release is lower than the same version without.
  if (a.empty() != b.empty())
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // The first differing identifier decides. Numbers go by value and rank below text, text goes by
  // character code: rc.2 < rc.10 < rc.x.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool a_num = all_digits(a[i]), b_num = all_digits(b[i]);
    std::strong_ordering c = a_num && b_num ? compare_numeric_values(a[i], b[i])
                             : a_num        ? std::strong_ordering::less
                             : b_num        ? std::strong_ordering::greater
                                            : a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list is higher: rc < rc.1.
  return a.size() <=> b.size();
}

// Unlike in compare_pre, a missing list is the lower one: no identifier is compared and the sizes
// decide, so 1.0.0 < 1.0.0+1.
std::strong_ordering compare_build(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool a_num = all_digits(a[i]), b_num = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (a_num && b_num) {
      c = compare_numeric_values(a[i], b[i]);
      // At equal value the longer text has more leading zeros and is higher.
      if (c == 0) c = a[i].size() <=> b[i].size();
    } else if (a_num || b_num) {
      // As in pre-releases, a number ranks below text.
      c = a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

// Accepts major.minor.patch, then an optional "-" section and an optional "+" section, and must
// use up the whole text: blanks, a "v" in front or a missing number are errors. The first problem
// met is the one reported.
std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  Version v;
  std::size_t pos = 0;
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = read_number(text, pos, names[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
    if (i < 2) {
      // Names the number that is missing: "1.2" fails for the patch version, not for the minor one
      // just read.
      if (pos == text.size())
        return std::unexpected(std::string("unexpected end of input while parsing ") +
                               names[i + 1] + " version number");
      if (text[pos] != '.')
        return std::unexpected("unexpected character " + quoted(text[pos]) + " after " + names[i] +
                               " version number, expected '.'");
      ++pos;
    }
  }
  std::string_view rest = text.substr(pos);
  if (rest.empty()) return v;
  if (rest[0] != '-' && rest[0] != '+')
    return std::unexpected("unexpected character " + quoted(rest[0]) +
                           " after patch version number");
  // The first "+" ends the pre-release. In "1.0.0+a-b" the hyphen belongs to the build, and a
  // second "+" is refused as an identifier character.
  std::size_t plus = rest.find('+');
  // For "-rc.1+5" plus is 5, so the pre-release is the 4 characters from index 1, "rc.1", and the
  // build is "5".
  if (rest[0] == '-') {
    auto pre =
        read_identifiers(rest.substr(1, plus == std::string_view::npos ? plus : plus - 1), true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (plus != std::string_view::npos) {
    auto build = read_identifiers(rest.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  return v;
}

// Goes from the most to the least significant part and stops at the first difference. Build
// metadata counts, although semantic versioning leaves it out of precedence: run_update therefore
// treats 1.0.0+2 as newer than 1.0.0+1.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

std::expected<Version, std::string> parse_offered_version(std::string_view text) {
  // Drops every leading "v", so "v1.2.0" and "vv1.2.0" both read as 1.2.0, but a capital "V" is
  // refused. A text of nothing but "v" becomes empty and gets parse_version's error for that.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  return parse_version(text);
}

// The reverse of parse_version: a parsed version gives back the text it was read from, since
// identifiers are kept as text ("+001" keeps its zeros) and the three numbers cannot have leading
// zeros.
std::string version_text(const Version& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  for (std::size_t i = 0; i < version.pre.size(); ++i)
    text += (i == 0 ? "-" : ".") + version.pre[i];
  for (std::size_t i = 0; i < version.build.size(); ++i)
    text += (i == 0 ? "+" : ".") + version.build[i];
  return text;
}

}  // namespace orvane::update
