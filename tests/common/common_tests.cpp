#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/allocator.h"
#include "common/file_read.h"
#include "common/file_write.h"
#include "common/json_util.h"
#include "common/poison_lock.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace kavro {
namespace {

// The pages of a fresh mapping that prefault_pages was given are resident before anything writes
// them, and only the whole pages inside the range: the partial pages at its ends are left alone.
TEST(PrefaultPages, WholePagesInsideTheRangeBecomeResident) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 16;
  void* mapped = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(mapped);
  auto resident = [&] {
    std::vector<unsigned char> in_core(kPages);
    EXPECT_EQ(mincore(mapped, kPages * page, in_core.data()), 0);
    std::vector<bool> answer;
    for (unsigned char c : in_core) answer.push_back((c & 1) != 0);
    return answer;
  };
  const std::vector<bool> before = resident();
  ASSERT_EQ(std::count(before.begin(), before.end(), true), 0);
  // From the middle of page 2 to the middle of page 10: pages 3 to 9 are whole inside it.
  prefault_pages(base + 2 * page + page / 2, 8 * page);
  const std::vector<bool> after = resident();
  for (std::size_t i = 0; i < kPages; ++i) EXPECT_EQ(after[i], i >= 3 && i <= 9) << "page " << i;
  prefault_pages(base, 0);  // nothing to do
  prefault_pages(base + 1, page - 2);  // no whole page
  EXPECT_FALSE(resident()[0]);
  ASSERT_EQ(munmap(mapped, kPages * page), 0);

  const std::vector<std::uint8_t> bytes = prefaulted_bytes(3 * page + 5);
  EXPECT_EQ(bytes.size(), 3 * page + 5);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PoisonLock, ExceptionWhileHeldPoisonsUntilCleared) {
  PoisonLock<int> lock(1);
  {
    auto g = lock.lock();
    EXPECT_FALSE(g.was_poisoned());
  }
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_THROW(
      {
        auto g = lock.lock();
        *g = 2;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.is_poisoned());
  {
    auto g = lock.lock();
    EXPECT_TRUE(g.was_poisoned());
    EXPECT_EQ(*g, 2);
  }
  lock.clear_poison();
  EXPECT_FALSE(lock.lock().was_poisoned());
}

TEST(PoisonLock, GuardTakenDuringUnwindingIsNotBlamed) {
  PoisonLock<int> lock;
  struct TakesLockInDestructor {
    PoisonLock<int>& l;
    ~TakesLockInDestructor() { auto g = l.lock(); *g += 1; }
  };
  try {
    TakesLockInDestructor t{lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
}

TEST(PoisonLock, SerialisesWriters) {
  PoisonLock<long> lock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] { for (int i = 0; i < 10000; ++i) *lock.lock() += 1; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*lock.lock(), 40000);
}

TEST(PoisonLock, TryLockNeverWaitsAndAnEmptyGuardBlamesNobody) {
  PoisonLock<int> lock(1);
  {
    auto held = lock.lock();
    std::thread other([&] {
      auto tried = lock.try_lock();
      EXPECT_FALSE(tried.owns_lock());
      // Leaving by an exception with a guard that holds nothing must not mark the lock.
      try {
        auto empty = lock.try_lock();
        throw std::runtime_error("while not holding it");
      } catch (const std::runtime_error&) {
      }
    });
    other.join();
  }
  EXPECT_FALSE(lock.is_poisoned());
  auto tried = lock.try_lock();
  ASSERT_TRUE(tried.owns_lock());
  EXPECT_EQ(*tried, 1);
}

TEST(Trim, UnicodeWhiteSpace) {
  struct Case { std::string in, out; };
  const std::vector<Case> cases = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\xA0name\xC2\x85", "name"},                     // U+00A0, U+0085
      {"\xE3\x80\x80\xE2\x80\x83x\xE2\x80\xAF", "x"},       // U+3000, U+2003, U+202F
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                   // nor is the byte-order mark
      {" \xFF ", "\xFF"},                                    // invalid bytes are kept
      {"\xE1\x9A\x80", ""},                                  // U+1680 alone
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(sanitize_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(sanitize_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  // A sequence cut short is one replacement, whatever follows it.
  EXPECT_EQ(sanitize_utf8("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(sanitize_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(sanitize_utf8("\xF0\x9F\x98\xE2\x82\xAC"), "\xEF\xBF\xBD\xE2\x82\xAC");
  EXPECT_EQ(sanitize_utf8("\xE0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong three
  EXPECT_EQ(sanitize_utf8("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(sanitize_utf8("\xF5"), "\xEF\xBF\xBD");
  for (const char* valid : {"", "plain", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}) EXPECT_EQ(sanitize_utf8(valid), valid);
}

TEST(AsciiCase, OnlyTheAsciiLettersChange) {
  EXPECT_EQ(ascii_upper("get %2f Content-Type"), "GET %2F CONTENT-TYPE");
  EXPECT_EQ(ascii_lower("DELETE %2E X-Raw-Name"), "delete %2e x-raw-name");
  // Bytes of other letters (here "É" and "ß" in UTF-8) and of punctuation stay as they are.
  EXPECT_EQ(ascii_upper("\xC3\xA9t\xC3\x9F@[`{"), "\xC3\xA9T\xC3\x9F@[`{");
  EXPECT_EQ(ascii_lower("\xC3\x89T@[`{"), "\xC3\x89t@[`{");
  EXPECT_EQ(ascii_upper(""), "");
}

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepth) {
  EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})").has_value());
  auto top = parse_json_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(top.has_value());
  EXPECT_EQ(top.error(), "duplicate field `a`");
  EXPECT_FALSE(parse_json_strict(R"({"x":[{"k":1,"k":1}]})").has_value());
  EXPECT_FALSE(parse_ordered_json_strict(R"({"k":1,"k":1})").has_value());
  // Same key in sibling objects is fine.
  EXPECT_TRUE(parse_json_strict(R"([{"k":1},{"k":2}])").has_value());
}

TEST(StrictJson, TheEmptyKeyIsAKeyLikeAnyOther) {
  EXPECT_TRUE(parse_json_strict(R"({"":1,"a":{"":2}})").has_value());
  auto twice = parse_json_strict(R"({"":1,"":2})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "duplicate field ``");
  EXPECT_FALSE(parse_ordered_json_strict(R"({"x":[{"":1,"":1}]})").has_value());
}

// Nesting beyond the limit is refused before anything is built, by every reader; brackets inside
// strings do not count. Copying, converting and printing what is accepted stays shallow.
TEST(JsonDepth, DeepNestingIsRefusedByEveryReader) {
  auto nested = [](std::size_t depth) {
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const std::string at_limit = nested(kJsonMaxDepth);
  const std::string beyond = nested(kJsonMaxDepth + 1);
  const std::string huge = nested(20000);
  EXPECT_FALSE(json_too_deep(at_limit));
  EXPECT_TRUE(json_too_deep(beyond));
  EXPECT_FALSE(json_too_deep("\"" + std::string(1000, '[') + "\""));
  EXPECT_FALSE(json_too_deep("[\"\\\"" + std::string(1000, '{') + "\"]"));  // escaped quote
  for (const std::string* text : {&beyond, &huge}) {
    EXPECT_EQ(parse_json(*text).error(), kJsonTooDeep);
    EXPECT_EQ(parse_json_strict(*text).error(), kJsonTooDeep);
    EXPECT_EQ(parse_ordered_json_strict(*text).error(), kJsonTooDeep);
  }
  auto accepted = parse_json_strict(at_limit);
  ASSERT_TRUE(accepted.has_value());
  const OrderedJson converted(*accepted);
  EXPECT_EQ(dump_json(converted), at_limit);
}

TEST(StrictJson, SyntaxErrorsAreErrorsNotThrows) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "1 2", "\"\xFF\""}) {
    auto r = parse_json_strict(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(StrictJson, NumberKindsStayApart) {
  auto v = parse_json_strict(R"([1, -1, 1.0, 1e3, 18446744073709551615])");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_unsigned());
}

TEST(JsonOutput, KeyOrderAndInvalidUtf8) {
  Json sorted;
  sorted["b"] = 1;
  sorted["B"] = 2;
  sorted["a"] = 3;
  EXPECT_EQ(dump_json(sorted), R"({"B":2,"a":3,"b":1})");
  OrderedJson ordered;
  ordered["b"] = 1;
  ordered["a"] = 2;
  EXPECT_EQ(dump_json(ordered), R"({"b":1,"a":2})");
  EXPECT_EQ(dump_json(Json("x\xFFy")), "\"x\xEF\xBF\xBDy\"");
}

TEST(JsonOutput, ShortestSinglePrecision) {
  EXPECT_EQ(float_text(0.1f), "0.1");
  EXPECT_EQ(float_text(3.0f), "3");
  EXPECT_EQ(float_text(1e-7f), "1e-07");
  EXPECT_EQ(dump_json(float_json(0.1f)), "0.1");
  EXPECT_EQ(dump_json(float_json(0.35f)), "0.35");
}

// Reading back a file finds whatever is under its name now: only a regular file within the cap is
// read, without following a link and without blocking on a FIFO.
TEST(FileRead, OnlyRegularFilesWithinTheCapAreRead) {
  const test::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  const auto plain = write("plain", "hello");
  const auto empty = write("empty", "");
  const auto big = write("big", std::string(2000, 'x'));
  std::filesystem::create_symlink(plain, dir / "link");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");

  EXPECT_EQ(read_regular_file(plain, 1000).value(), "hello");
  EXPECT_EQ(read_regular_file(empty, 1000).value(), "");
  EXPECT_EQ(read_regular_file(big, 2000).value().size(), 2000u);
  EXPECT_EQ(read_regular_file_bytes(plain, 5).value(), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  struct Refused {
    std::string name;
    int code;
    bool lasting;
  };
  for (const auto& [name, code, lasting] : {Refused{"big", EFBIG, true}, Refused{"link", ELOOP, true},
                                            Refused{"zero", ELOOP, true}, Refused{"fifo", EINVAL, true},
                                            Refused{"folder", EISDIR, true}, Refused{"missing", ENOENT, true}}) {
    auto read = read_regular_file(dir / name, 1000);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().code, code) << name << ": " << read.error().text;
    EXPECT_EQ(is_lasting_read_error(read.error()), lasting) << name;
    EXPECT_FALSE(read_regular_file_bytes(dir / name, 1000).has_value()) << name;
  }
  EXPECT_FALSE(is_lasting_read_error(FileReadError{EMFILE, "Too many open files"}));
  EXPECT_FALSE(is_lasting_read_error(FileReadError{EACCES, "Permission denied"}));
}

// A durable replacement leaves the new file with its mode and no temporary file; where it stops
// early, the old file is untouched and no temporary file is left either.
TEST(FileWrite, ReplacementIsWholeOrNothing) {
  const test::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto mode_of = [](const std::filesystem::path& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  };
  const auto target = dir / "settings.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);

  ASSERT_TRUE(replace_file_durably(target, "new", {.temp_suffix = ".tmp-", .unique_temp = true}).has_value());
  EXPECT_EQ(read_regular_file(target, 100).value(), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_TRUE(replace_file_durably(target, "public", {.mode = 0644}).has_value());
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});

  // The folder is gone: the write fails and nothing appears.
  auto missing = replace_file_durably(dir / "gone" / "a.json", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, ReplaceStep::write);
  EXPECT_EQ(missing.error().error.code, ENOENT);
  // A folder stands under the final name: the rename fails and the temporary file goes.
  std::filesystem::create_directories(dir / "taken" / "inside");
  for (bool unique : {false, true}) {
    auto blocked = replace_file_durably(dir / "taken", "x", {.unique_temp = unique});
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().step, ReplaceStep::rename);
  }
  // A staged file that is never committed goes when dropped; the final file keeps its content.
  {
    auto staged = stage_file_durably(target, "staged", {.unique_temp = true, .mode = 0755});
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(mode_of(staged->temp_path()), 0755u);
    EXPECT_EQ(read_regular_file(staged->temp_path(), 100).value(), "staged");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"settings.json", "taken"}));
  EXPECT_EQ(read_regular_file(target, 100).value(), "public");
}

}  // namespace
}  // namespace kavro
