// The update manifest's decoding and the choice of this client's entry in it.
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include "os/platform.hpp"

namespace orvane::update {
namespace {

// JSON text goes through decode_manifest, which gives either an UpdateManifest or one exact error
// text. The tests cover the accepted spellings, then one fault per row, and last how
// choose_platform picks from a decoded manifest. A manifest offers its download either as a
// top-level `url` and `signature`, kept in `package`, or as entries under `platforms`, and the
// choice works with both forms. The text given here must be well-formed JSON, because the parser
// throws on anything else before decoding starts.
std::expected<UpdateManifest, std::string> decode(const std::string& text) {
  return decode_manifest(nlohmann::json::parse(text));
}

// A complete platform entry, spliced into the first manifest below as the value of its
// `windows-x86_64` key.
constexpr const char* entry = R"({"url":"https://h.example/p.msi","signature":"c2ln"})";

TEST(UpdateManifest, accepted_forms) {
  auto m = decode(R"({"version":"v0.2.0","notes":"n","pub_date":"2025-01-31T12:00:00Z",
                      "platforms":{"windows-x86_64":)" +
                  std::string(entry) + "}}");
  // The error text is only evaluated when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version.minor, 2u);
  EXPECT_EQ(m->notes, "n");
  // With nothing but `platforms` given, the top-level package stays empty, and that is no error.
  EXPECT_FALSE(m->package.has_value());
  ASSERT_TRUE(m->platforms.has_value());
  EXPECT_EQ(m->platforms->at("windows-x86_64").url, "https://h.example/p.msi");

  // `name` in place of `version`, any number of leading "v"s, nulls as absent, extra members.
  m = decode(R"({"name":"vvv1.2.3-rc.1","notes":null,"pub_date":null,"platforms":null,
                 "url":"https://h.example/p","signature":"c2ln","extra":[1]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version.major, 1u);
  // The pre-release part is split at its dots and each piece kept as text, so the 1 is a string
  // here.
  EXPECT_EQ(m->version.pre, (std::vector<std::string>{"rc", "1"}));
  ASSERT_TRUE(m->package.has_value());
  EXPECT_EQ(m->package->signature, "c2ln");

  // These dates reach the edges of what is accepted: a numeric offset, lowercase `t` and `z`, nine
  // subsecond digits, a leap day, a seconds value of 60 and a negative offset.
  for (const char* date : {"2025-01-31T12:00:00+08:00", "2025-01-31t12:00:00.123456789z",
                           "2024-02-29T23:59:60-00:30"}) {
    m = decode(R"({"version":"1.0.0","url":"https://h/p","signature":"s","pub_date":")" +
               std::string(date) + "\"}");
    EXPECT_TRUE(m.has_value()) << date << ": " << m.error();
  }
}

TEST(UpdateManifest, decoding_errors) {
  struct Case {
    std::string json;
    std::string error;
  };
  // A valid top-level package, added to the rows about other fields so that the missing `url` or
  // `signature` error cannot take the place of the one expected.
  const std::string pkg = R"("url":"https://h/p","signature":"s")";
  // Several rows mirror an accepted form. A lowercase `v` is stripped but `V` is an error; 29
  // February passes in 2024 and is out of range in 2023; a null `notes` counts as absent but
  // `true` is a wrong type. The row with the platform key `x` shows that an entry's URL is checked
  // while decoding, before any target is chosen, and that the error carries the path to it.
  const Case cases[] = {
      {R"([1,2])", "invalid type: sequence, expected an update manifest object"},
      {R"("0.2.0")", "invalid type: string \"0.2.0\", expected an update manifest object"},
      {"{" + pkg + "}", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0",)" + pkg + "}",
       "duplicate field `version`: `version` and `name` are both set"},
      {R"({"version":5,)" + pkg + "}",
       "invalid type for `version`: integer `5`, expected a string"},
      {R"({"version":"1.0",)" + pkg + "}",
       "invalid value for `version`: unexpected end of input while parsing patch version number"},
      {R"({"version":"V1.0.0",)" + pkg + "}",
       "invalid value for `version`: unexpected character 'V' while parsing major version number"},
      {R"({"version":"1.0.0","notes":true,)" + pkg + "}",
       "invalid type for `notes`: boolean `true`, expected a string"},
      {R"({"version":"1.0.0","pub_date":"2025-13-01T00:00:00Z",)" + pkg + "}",
       "invalid value for `pub_date`: the 'month' component is out of range"},
      {R"({"version":"1.0.0","pub_date":"2023-02-29T00:00:00Z",)" + pkg + "}",
       "invalid value for `pub_date`: the 'day' component is out of range"},
      {R"({"version":"1.0.0","pub_date":"2025-01-31 12:00:00Z",)" + pkg + "}",
       "invalid value for `pub_date`: a separator after the 'day' component was expected"},
      {R"({"version":"1.0.0","pub_date":"2025-01-31T12:00:00",)" + pkg + "}",
       "invalid value for `pub_date`: the 'offset hour' component could not be parsed"},
      {R"({"version":"1.0.0","pub_date":"2025-01-31T12:00:00.Z",)" + pkg + "}",
       "invalid value for `pub_date`: the 'subsecond' component could not be parsed"},
      {R"({"version":"1.0.0","pub_date":"2025-01-31T12:00:00Zx",)" + pkg + "}",
       "invalid value for `pub_date`: unexpected trailing characters"},
      {R"({"version":"1.0.0","pub_date":"yesterday",)" + pkg + "}",
       "invalid value for `pub_date`: the 'year' component could not be parsed"},
      {R"({"version":"1.0.0","pub_date":1,)" + pkg + "}",
       "invalid type for `pub_date`: integer `1`, expected a string"},
      {R"({"version":"1.0.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"download/p.msi","signature":"s"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version":"1.0.0","url":"/download/p.msi","signature":"s"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version":"1.0.0","url":["x"],"signature":"s"})",
       "invalid type for `url`: sequence, expected a string"},
      {R"({"version":"1.0.0","platforms":[]})",
       "invalid type for `platforms`: sequence, expected a map"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://h/p"}})",
       "invalid type for `platforms.linux-x86_64`: string \"https://h/p\", expected a platform "
       "entry object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "missing field `url` in `platforms.linux-x86_64`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       "missing field `signature` in `platforms.linux-x86_64`"},
      {R"({"version":"1.0.0","platforms":{"x":{"url":"p.msi","signature":"s"}}})",
       "invalid value for `platforms.x.url`: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto m = decode(c.json);
    // Stops at the first row that decodes, since error() may only be called on a failed result.
    ASSERT_FALSE(m.has_value()) << c.json;
    EXPECT_EQ(m.error(), c.error) << c.json;
  }
}

TEST(UpdateManifest, platform_choice_and_fallback_text) {
  // One entry is for a single package kind and one is for the whole platform, so the three choices
  // below show which key is tried first.
  auto both = decode(R"({"version":"1.0.0","platforms":{
      "windows-x86_64-msi":{"url":"https://h/msi","signature":"a"},
      "windows-x86_64":{"url":"https://h/any","signature":"b"}}})");
  ASSERT_TRUE(both.has_value());
  // The key with the kind, `windows-x86_64-msi`, is tried before `windows-x86_64`.
  EXPECT_EQ(choose_platform(*both, {"windows", "x86_64", "msi"})->url, "https://h/msi");
  EXPECT_EQ(choose_platform(*both, {"windows", "x86_64", std::nullopt})->url, "https://h/any");
  // There is no `windows-x86_64-nsis` entry, so the choice falls back to the general one and never
  // to the `msi` entry.
  EXPECT_EQ(choose_platform(*both, {"windows", "x86_64", "nsis"})->url, "https://h/any");

  auto others = decode(R"({"version":"0.0.1","platforms":{
      "darwin-aarch64":{"url":"https://h/mac","signature":"a"}}})");
  ASSERT_TRUE(others.has_value());
  // The message lists the keys in the order they were tried, the most specific first.
  EXPECT_EQ(choose_platform(*others, {"windows", "x86_64", "msi"}).error(),
            "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");
  // Built from the running platform, because current_target describes the machine the test runs
  // on. Without a kind there is no specific key to try, so the list holds a single name.
  const std::string running = std::string(os::os_name()) + "-" + std::string(os::arch());
  EXPECT_EQ(choose_platform(*others, current_target(std::nullopt)).error(),
            "None of the fallback platforms `[\"" + running +
                "\"]` were found in the response `platforms` object");

  // With no `platforms` at all, the top-level package is the answer whatever the target is.
  auto top = decode(R"({"version":"1.0.0","url":"https://h/top","signature":"t"})");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(choose_platform(*top, current_target(std::nullopt))->url, "https://h/top");
}

}  // namespace
}  // namespace orvane::update
