// The session file's bytes, its reading rules and the store's file handling.
#include "session.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/session_store_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The first tests work on text alone, through encode_session and decode_session; the rest use the
// fixture's data folder. A login lives both in the session file and in the AppState slot:
// store_login writes the file before the slot, and the clearing functions empty both. Loading
// treats whatever it cannot use as no session, while saving reports the system's error.
TEST(SessionFile, written_compact_in_member_order_with_utf8_and_escapes) {
  EXPECT_EQ(encode_session({"tok", "alice", "user"}),
            R"({"access_token":"tok","username":"alice","role":"user"})");
  // Only the quote and the backslash are escaped; the Chinese name stays as UTF-8, and an empty
  // role is still written.
  EXPECT_EQ(encode_session({"a\"b\\c", "张三", ""}),
            R"({"access_token":"a\"b\\c","username":"张三","role":""})");
}

TEST(SessionFile, reading_rules) {
  struct Case {
    std::string text;
    std::optional<Session> expected;
  };
  const Session alice{"t", "alice", "user"};
  // Member order, whitespace and unknown members do not matter, and an array of exactly three
  // strings is read by position. Empty strings count as values, but a missing, null or non-string
  // member voids the session. So do a repeated member, even with equal values, a second document
  // after the first, a byte order mark and invalid UTF-8.
  const Case cases[] = {
      {R"({"access_token":"t","username":"alice","role":"user"})", alice},
      {R"({"role":"user","username":"alice","access_token":"t"})", alice},
      {"{\n  \"access_token\": \"t\",\n  \"username\": \"alice\",\n  \"role\": \"user\"\n}\n",
       alice},
      {R"({"access_token":"t","username":"alice","role":"user","user_id":42})", alice},
      {R"(["t","alice","user"])", alice},
      {R"({"access_token":"","username":"","role":""})", Session{"", "", ""}},
      {R"({"access_token":"t","username":"alice"})", std::nullopt},
      {R"({"access_token":"t","username":"alice","role":null})", std::nullopt},
      {R"({"access_token":"t","username":"alice","role":7})", std::nullopt},
      {R"({"access_token":"t","username":"alice","role":"user","role":"user"})", std::nullopt},
      {R"({"access_token":"t","username":"alice","role":"user"}{"access_token":"t","username":"alice","role":"user"})",
       std::nullopt},
      {"\xEF\xBB\xBF{\"access_token\":\"t\",\"username\":\"alice\",\"role\":\"user\"}",
       std::nullopt},
      {"{\"access_token\":\"t\",\"username\":\"\xFF\",\"role\":\"user\"}", std::nullopt},
      {R"(["t","alice"])", std::nullopt},
      {R"(["t","alice","user","extra"])", std::nullopt},
      {R"(["t","alice",1])", std::nullopt},
      {R"("t")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_session(c.text), c.expected) << c.text;
}

TEST(SessionFile, round_trips_every_text) {
  // Includes a control character, which JSON allows only in escaped form, and text beyond ASCII.
  const Session session{"a\"\\\n\t\x01/", "Zoë 张", "管理员"};
  EXPECT_EQ(decode_session(encode_session(session)), session);
}

TEST_F(SessionStore, first_start_creates_the_folder_and_no_file) {
  EXPECT_EQ(load_session(app_.app_data_dir()), std::nullopt);
  ASSERT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SessionStore, saved_file_loads_back) {
  const Session session{"tok\"en", "Alice", "user"};
  ASSERT_TRUE(save_session(app_.app_data_dir(), session));
  // The file holds the encoded text and nothing more, not even a final newline.
  EXPECT_EQ(file_bytes(), encode_session(session));
  EXPECT_EQ(load_session(app_.app_data_dir()), session);
  // Only the file is left in the folder: the temporary one was renamed over it.
  EXPECT_EQ(entries_in_folder(), 1);
}

TEST_F(SessionStore, invalid_file_loads_nothing_and_stays) {
  ASSERT_TRUE(session_path(app_.app_data_dir()));
  // A stream creates no folders, so session_path has to come first for this write to land.
  std::ofstream(file()) << R"({"access_token":"t","username":"u"})";
  EXPECT_EQ(load_session(app_.app_data_dir()), std::nullopt);
  // The role is missing, so nothing loads, yet the file is neither deleted nor rewritten.
  EXPECT_EQ(file_bytes(), R"({"access_token":"t","username":"u"})");
}

TEST_F(SessionStore, anything_but_a_regular_file_of_sane_size_reads_as_no_session) {
  // Starts the oversized files with a session that would load, leaving size as the only reason to
  // refuse them.
  const std::string valid = R"({"access_token":"t","username":"u","role":"r"})";
  const NotASessionFile cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a 200 MB file",
       [&](const fs::path& p) {
         // The temporary stream closes at the end of this statement, so the text is on disk before
         // the file is resized.
         std::ofstream(p) << valid;
         fs::resize_file(p, 200u << 20);  // sparse: the size is what counts
       }},
      {"a file just past the cap",
       [&](const fs::path& p) {
         // The session is 46 bytes and the padding 65536, which makes 65582, 46 over the cap.
         std::ofstream(p) << valid << std::string(std::size_t{64} * 1024, ' ');
       }},
  };
  expect_no_session_from(cases);
  // Padding up to the cap is still a session.
  ASSERT_TRUE(session_path(app_.app_data_dir()));
  // Exactly 65536 bytes: the cap itself is allowed, and trailing spaces are not what voided the
  // larger file.
  std::ofstream(file()) << valid << std::string(std::size_t{64} * 1024 - valid.size(), ' ');
  EXPECT_EQ(load_session(app_.app_data_dir()), (Session{"t", "u", "r"}));
}

TEST_F(SessionStore, an_unreadable_data_folder_reads_as_no_session) {
  // A file where the folder should be: nothing can be created or read beneath it.
  std::ofstream(folder()) << "not a folder";
  // Loading hides the failure as an ordinary absence; only the save below gives a reason.
  EXPECT_EQ(load_session(app_.app_data_dir()), std::nullopt);
  auto saved = save_session(app_.app_data_dir(), {"t", "u", "r"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(testing::is_system_error_text(saved.error(), "Not a directory (os error 20)"));
}

TEST_F(SessionStore, temporaries_left_by_a_crash_mid_write_are_removed) {
  ASSERT_TRUE(session_path(app_.app_data_dir()));
  // Named like a temporary of the store, unlike the .bak file next to it, which must survive the
  // cleanup.
  const fs::path left = folder() / "session.json.Ab12Cd";
  const fs::path unrelated = folder() / "session.json.bak";
  std::ofstream(left) << R"({"access_token":"secret",)";
  std::ofstream(unrelated) << "keep";
  EXPECT_EQ(load_session(app_.app_data_dir()), std::nullopt);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(unrelated));

  // Put back because the load above removed it: saving has to clean up by itself too.
  std::ofstream(left) << R"({"access_token":"secret",)";
  ASSERT_TRUE(save_session(app_.app_data_dir(), {"t", "u", "r"}));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(SessionStore, failed_write_keeps_the_old_login_and_gives_the_system_text) {
  ASSERT_TRUE(session_path(app_.app_data_dir()));
  // Running as root ignores read-only modes, so block the file's place with a folder instead.
  fs::create_directories(file() / "blocker");
  auto saved = save_session(app_.app_data_dir(), {"t", "u", "r"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(testing::is_system_error_text(saved.error(), "Is a directory (os error 21)"));
  EXPECT_TRUE(fs::is_directory(file()));
  // The one entry is the blocking folder, so the failed save left no temporary behind.
  EXPECT_EQ(entries_in_folder(), 1);

  AppState state = make_state(Session{"old", "old", "user"});
  // The file could not be written, so the slot must keep the old login; otherwise memory and disk
  // would disagree.
  EXPECT_FALSE(store_login(app_.app_data_dir(), state, {"new", "new", "user"}));
  EXPECT_EQ(state.session()->access_token, "old");
}

TEST_F(SessionStore, clear_removes_file_then_slot_and_tolerates_a_missing_file) {
  AppState state = make_state(std::nullopt);
  ASSERT_TRUE(store_login(app_.app_data_dir(), state, {"t", "u", "r"}));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(current_token(state), "t");

  clear_session(app_.app_data_dir(), state);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(current_token(state), std::nullopt);

  // Fills the slot without writing a file, so the next clear finds only the slot to empty.
  state.replace_session({"t2", "u", "r"});
  clear_session(app_.app_data_dir(), state);  // no file this time
  EXPECT_EQ(state.session(), std::nullopt);
}

// A request sent before a new login can be rejected after it, and that late answer must not log
// the new user out.
TEST_F(SessionStore, a_rejected_token_clears_only_its_own_login) {
  AppState state = make_state(std::nullopt);
  ASSERT_TRUE(store_login(app_.app_data_dir(), state, {"new", "u", "r"}));
  // False means the token was not the current one, and both slot and file were left as they were.
  EXPECT_FALSE(clear_session_if_token(app_.app_data_dir(), state, "old"));
  EXPECT_EQ(current_token(state), "new");
  EXPECT_TRUE(fs::exists(file()));

  EXPECT_TRUE(clear_session_if_token(app_.app_data_dir(), state, "new"));
  EXPECT_EQ(current_token(state), std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace orvane
