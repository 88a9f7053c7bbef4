// The updater's pure rules as tables: version order, manifests (including malformed and hostile
// ones), release signatures made by minisign at test time, the offer as the pages see it, addresses
// and the settings file.
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "support/release_signing.h"
#include "updater/auto_updater.h"
#include "updater/manifest.h"
#include "updater/release_signature.h"
#include "updater/updater_settings.h"
#include "updater/version.h"

namespace kavro::updater {
namespace {

std::strong_ordering order(std::string_view a, std::string_view b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  return compare_semver(*x, *y);
}

TEST(ReleaseVersion, OrderFollowsSemanticVersionPrecedence) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  for (const Case& c : std::vector<Case>{{"0.1.11", "0.1.12"},
                                         {"0.1.11", "0.2.0"},
                                         {"0.9.99", "1.0.0"},
                                         {"0.1.9", "0.1.10"},  // numbers, not text
                                         {"1.0.0-alpha", "1.0.0"},
                                         {"1.0.0-alpha", "1.0.0-alpha.1"},
                                         {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                                         {"1.0.0-beta.2", "1.0.0-beta.11"},
                                         {"1.0.0-rc.1", "1.0.0"},
                                         {"0.1.11", "v0.1.12"}}) {
    EXPECT_EQ(order(c.lower, c.higher), std::strong_ordering::less) << c.lower << " < " << c.higher;
    EXPECT_EQ(order(c.higher, c.lower), std::strong_ordering::greater) << c.higher << " > " << c.lower;
  }
  EXPECT_EQ(order("v0.1.11", "0.1.11"), std::strong_ordering::equal);
  EXPECT_EQ(order("0.1.11+build.7", "0.1.11"), std::strong_ordering::equal);
}

TEST(ReleaseVersion, MalformedVersionsAreRefused) {
  for (const char* text : {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                           "1.2.3-01", "1.2.3+", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.-3", "vv1.2.3",
                           "99999999999999999999.0.0", "1.2.3-a$b"}) {
    EXPECT_FALSE(parse_semver(text)) << "'" << text << "'";
  }
}

std::string manifest_with(const std::string& members) { return "{" + members + "}"; }

const std::string kEntry = R"("platforms":{"linux-x86_64":{"url":"https://dl.example/kavro","signature":"c2ln"}})";

TEST(UpdateManifest, NewerReleaseForThisPlatformIsOffered) {
  auto read = read_manifest(manifest_with(R"("version":"0.1.12","notes":"  Faster start\n","pub_date":"2026-12-01T10:00:00Z",)" + kEntry),
                            "0.1.11");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  const UpdateOffer& offer = **read;
  EXPECT_EQ(offer.version, "0.1.12");
  EXPECT_EQ(offer.current_version, "0.1.11");
  EXPECT_EQ(offer.notes, "  Faster start\n");
  EXPECT_EQ(offer.url, "https://dl.example/kavro");
  EXPECT_EQ(offer.signature, "c2ln");
}

TEST(UpdateManifest, TopLevelAddressServesEveryPlatform) {
  auto read = read_manifest(R"({"version":"v0.2.0","url":"https://dl.example/k","signature":"cw=="})", "0.1.11");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->url, "https://dl.example/k");
}

TEST(UpdateManifest, SameOrOlderVersionIsNoUpdate) {
  for (const char* version : {"0.1.11", "v0.1.11", "0.1.10", "0.0.99", "0.1.11-rc.1", "0.1.11+rebuild"}) {
    auto read = read_manifest(manifest_with(std::string(R"("version":")") + version + "\"," + kEntry), "0.1.11");
    ASSERT_TRUE(read) << version << ": " << read.error();
    EXPECT_FALSE(read->has_value()) << version;
  }
}

TEST(UpdateManifest, MalformedAndHostileManifestsFailTheCheck) {
  const std::string other_platforms =
      R"("platforms":{"windows-x86_64":{"url":"https://dl.example/k.exe","signature":"cw=="},"linux-aarch64":{"url":"https://dl.example/a","signature":"cw=="}})";
  struct Case {
    const char* why;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"empty body", ""},
           {"not JSON", "<html>502</html>"},
           {"array", "[1,2]"},
           {"trailing garbage", manifest_with(R"("version":"0.2.0",)" + kEntry) + "x"},
           {"no version", manifest_with(kEntry)},
           {"version a number", manifest_with(R"("version":2,)" + kEntry)},
           {"version not semantic", manifest_with(R"("version":"latest",)" + kEntry)},
           {"repeated version", manifest_with(R"("version":"0.0.1","version":"9.0.0",)" + kEntry)},
           {"notes not text", manifest_with(R"("version":"0.2.0","notes":["x"],)" + kEntry)},
           {"pub_date not RFC 3339", manifest_with(R"("version":"0.2.0","pub_date":"yesterday",)" + kEntry)},
           {"pub_date bad month", manifest_with(R"("version":"0.2.0","pub_date":"2026-13-01T00:00:00Z",)" + kEntry)},
           {"only other platforms", manifest_with(R"("version":"0.2.0",)" + other_platforms)},
           {"platforms not an object", manifest_with(R"("version":"0.2.0","platforms":[])")},
           {"entry without signature", manifest_with(R"("version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a/b"}})")},
           {"entry url not text", manifest_with(R"("version":"0.2.0","platforms":{"linux-x86_64":{"url":1,"signature":"cw=="}})")},
           {"no address at all", manifest_with(R"("version":"0.2.0")")},
           {"plain http package", manifest_with(R"("version":"0.2.0","url":"http://dl.example/k","signature":"cw=="})")},
           {"file package", manifest_with(R"("version":"0.2.0","url":"file:///etc/passwd","signature":"cw=="})")},
           {"http with a user part", manifest_with(R"("version":"0.2.0","url":"http://localhost:1@evil.example/k","signature":"cw=="})")},
           {"address with a line break", manifest_with(R"("version":"0.2.0","url":"https://a/b\nHost: x","signature":"cw=="})")},
           {"repeated platform entry", manifest_with(R"("version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a/1","signature":"cw=="},"linux-x86_64":{"url":"https://a/2","signature":"cw=="}})")},
           {"too large", manifest_with(R"("version":"0.2.0","notes":")" + std::string(kMaxManifestBytes, 'a') + "\"," + kEntry)},
           {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
       }) {
    auto read = read_manifest(c.body, "0.1.11");
    EXPECT_FALSE(read) << c.why;
  }
}

TEST(UpdateManifest, LoopbackHttpIsAllowedForLocalHosts) {
  for (const char* url : {"https://dl.example/k", "http://127.0.0.1:8080/k", "http://localhost/k", "http://[::1]:9/k"}) {
    EXPECT_TRUE(is_allowed_update_url(url)) << url;
  }
  for (const char* url : {"http://dl.example/k", "ftp://dl.example/k", "HTTPS://dl.example/k", "http://127.0.0.1.evil/k",
                          "https://user@dl.example/k", "", "//dl.example/k"}) {
    EXPECT_FALSE(is_allowed_update_url(url)) << url;
  }
}

TEST(UpdateInfo, BlankNotesBecomeNullAndTextIsKeptWhole) {
  struct Case {
    std::optional<std::string> notes;
    std::string json;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, R"({"version":"0.2.0","currentVersion":"0.1.11","notes":null})"},
           {"", R"({"version":"0.2.0","currentVersion":"0.1.11","notes":null})"},
           {" \t\r\n \u00a0\u2003", R"({"version":"0.2.0","currentVersion":"0.1.11","notes":null})"},
           {"\n\nFixes\n\n", R"({"version":"0.2.0","currentVersion":"0.1.11","notes":"\n\nFixes\n\n"})"},
           {"<b>x</b>", R"({"version":"0.2.0","currentVersion":"0.1.11","notes":"<b>x</b>"})"},
       }) {
    UpdateOffer offer{"0.2.0", "0.1.11", c.notes, "https://a/b", "s"};
    EXPECT_EQ(update_info_json(build_update_info(offer)).dump(), c.json);
  }
}

// ---- signatures ----

using test::ReleaseSigner;

class ReleaseSignatureTest : public ::testing::Test {
 protected:
  static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
  std::expected<void, std::string> verify(std::string_view package, const std::string& signature,
                                          const ReleaseSigner& by, std::string_view version = "0.2.0") {
    auto key = parse_release_key(by.public_key_base64());
    EXPECT_TRUE(key) << key.error();
    return verify_release(bytes(package), signature, *key, version);
  }
  test::ReleaseSigner signer;
  test::ReleaseSigner other;
  const std::string package = "ELF... the new program, version 0.2.0";
};

TEST_F(ReleaseSignatureTest, PrehashedAndLegacySignaturesOfTheRightVersionPass) {
  for (bool legacy : {false, true}) {
    const std::string sig = signer.sign(package, "timestamp:1765000000\tversion:0.2.0", legacy);
    auto ok = verify(package, sig, signer);
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
  }
  // Leading "v"s are ignored on both sides.
  EXPECT_TRUE(verify(package, signer.sign(package, "version:v0.2.0"), signer, "v0.2.0"));
  EXPECT_TRUE(verify(package, signer.sign(package, "version:0.2.0"), signer, "vv0.2.0"));
}

TEST_F(ReleaseSignatureTest, EveryForgeryOrMismatchIsRefused) {
  const std::string good = signer.sign(package, "timestamp:1\tversion:0.2.0");
  const std::string text = test::unbase64(good);
  auto relabel = [&](std::string t, std::string_view from, std::string_view to) {
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos);
    return t.replace(at, from.size(), to);
  };
  // The signature line with its algorithm changed ("ED" to "Ed").
  auto line = [&](const std::string& t, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = t.find('\n', start) + 1;
    return t.substr(start, t.find('\n', start) - start);
  };
  std::string sig_raw = test::unbase64(line(text, 1));
  sig_raw[1] = 'd';
  const std::string relabelled = relabel(text, line(text, 1), test::base64_of(sig_raw));

  struct Case {
    const char* why;
    std::string package;
    std::string signature;
    const ReleaseSigner* key;
    std::string version;
  };
  for (const Case& c : std::vector<Case>{
           {"tampered package", package + "!", good, &signer, "0.2.0"},
           {"another key", package, good, &other, "0.2.0"},
           {"signed by another key", package, other.sign(package, "version:0.2.0"), &signer, "0.2.0"},
           {"edited trusted comment", package, test::base64_of(relabel(text, "version:0.2.0", "version:0.3.0")), &signer,
            "0.3.0"},
           {"signature for another version", package, signer.sign(package, "version:0.1.5"), &signer, "0.2.0"},
           {"no version field", package, signer.sign(package, "timestamp:1\tfile:kavro"), &signer, "0.2.0"},
           {"version only as a substring", package, signer.sign(package, "myversion:0.2.0"), &signer, "0.2.0"},
           {"algorithm relabelled", package, test::base64_of(relabelled), &signer, "0.2.0"},
           {"not Base64", package, "%%%", &signer, "0.2.0"},
           {"not a signature file", package, test::base64_of("hello\n"), &signer, "0.2.0"},
           {"empty", package, "", &signer, "0.2.0"},
       }) {
    auto result = verify(c.package, c.signature, *c.key, c.version);
    EXPECT_FALSE(result) << c.why;
  }
}

TEST(ReleaseKey, BuiltInKeyParsesAndMalformedKeysDoNot) {
  EXPECT_TRUE(parse_release_key(kDefaultPublicKey));
  EXPECT_EQ(kDefaultPublicKey.size(), 152u);
  for (const char* bad : {"", "%%", "aGVsbG8=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="}) {
    EXPECT_FALSE(parse_release_key(bad)) << bad;
  }
}

TEST(UpdaterSettingsFile, MembersReplaceTheBuiltInValuesAndBadOnesAreRefused) {
  test::ReleaseSigner signer;
  auto both = parse_updater_settings(R"({"endpoint":"http://127.0.0.1:9/downloads/latest.json","publicKey":")" +
                                     signer.public_key_base64() + "\"}");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->endpoint, "http://127.0.0.1:9/downloads/latest.json");
  EXPECT_EQ(both->public_key, signer.public_key_base64());
  auto none = parse_updater_settings("{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, UpdaterSettings{});
  for (const char* bad : {"", "[]", R"({"endpoint":"http://updates.example/x"})", R"({"endpoint":5})",
                          R"({"publicKey":"bm9wZQ=="})", R"({"publicKey":null})"}) {
    EXPECT_FALSE(parse_updater_settings(bad)) << bad;
  }
}

}  // namespace
}  // namespace kavro::updater
