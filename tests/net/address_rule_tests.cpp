// The rule of the addresses that may carry a password or a login token, as a table of the forms
// that fool a prefix test, and the origins that the redirect rules compare.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/address_rule.h"

namespace kavro::net {
namespace {

TEST(AddressRuleTest, OnlyHttpsOrPlainHttpToThisComputerWithoutAUserPart) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      // https to any host, with a port and a path.
      {"https://kavro.app", true},
      {"https://kavro.app:8443/base", true},
      {"https://127.0.0.2:9", true},
      {"https://[2001:db8::1]:443/", true},
      // Plain http only to this computer, any port.
      {"http://localhost", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1:1/api", true},
      {"http://[::1]:3000", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},  // the parser writes it [::1]
      {"http://127.1:80", true},            // the parser reads 127.0.0.1, and so does the transfer
      {"http://LOCALHOST:1", true},         // host names have no case
      {"http://%6cocalhost:1", true},       // the parser decodes the host: it is localhost
      {"http://127.0.0.2:1", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://localhostx:1", false},
      {"http://localhost.:1", false},  // a trailing dot is a name to look up, not this computer
      {"http://127.0.0.1.:1", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::1%25lo]:1", false},  // a zone id
      {"http://kavro.app", false},
      {"http://%6bavro.app", false},
      // A user part names another host than it seems, or none at all: refused everywhere.
      {"http://localhost:80@127.0.0.2:8080", false},
      {"http://127.0.0.1:80@evil.example", false},
      {"http://127.0.0.1%2f@evil.example", false},
      {"http://127.0.0.1:8080\\@evil.example", false},
      {"http://@127.0.0.1:1", false},
      {"http://user@localhost:1", false},
      {"https://user:pass@kavro.app", false},
      {"https://kavro.app@evil.example", false},
      // "@" after the host is no user part.
      {"http://127.0.0.1:8080/a@b", true},
      {"http://127.0.0.1:8080?x=@evil.example", true},
      {"http://127.0.0.1:8080#@evil.example", true},
      // Schemes: written in lower case, http or https.
      {"HTTPS://kavro.app", false},
      {"Http://localhost:1", false},
      {"ftp://kavro.app", false},
      {"file:///etc/passwd", false},
      {"//kavro.app", false},
      {"kavro.app", false},
      // Text the parser refuses.
      {"", false},
      {"http://127.0.0.1:99999", false},
      {"https://exa mple.com", false},
      {"http://127.0.0.1:1\r\nX: y", false},
      {std::string("http://127.0.0.1") + '\0' + "@evil.example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_carry_credentials(c.url), c.allowed) << c.url;
  }
}

TEST(AddressRuleTest, OriginsCompareSchemeHostAndPort) {
  EXPECT_EQ(url_origin("https://Kavro.App/x"), (UrlOrigin{"https", "kavro.app", 443}));
  EXPECT_EQ(url_origin("http://127.0.0.1/x?y"), (UrlOrigin{"http", "127.0.0.1", 80}));
  EXPECT_EQ(url_origin("http://[::1]:8080"), (UrlOrigin{"http", "[::1]", 8080}));
  EXPECT_EQ(url_origin("http://localhost:80@127.0.0.2:81/"), (UrlOrigin{"http", "127.0.0.2", 81}));
  EXPECT_EQ(url_origin("https://kavro.app"), url_origin("https://kavro.app:443/other"));
  EXPECT_NE(url_origin("https://kavro.app"), url_origin("http://kavro.app"));
  EXPECT_NE(url_origin("http://127.0.0.1:1"), url_origin("http://127.0.0.1:2"));
  EXPECT_EQ(url_origin("ftp://kavro.app"), std::nullopt);
  EXPECT_EQ(url_origin("not an address"), std::nullopt);
}

// The no-proxy list of every transfer: the loopback hosts first, then the environment's own list.
TEST(AddressRuleTest, LoopbackHostsAlwaysGoDirectBesideTheEnvironmentsOwnList) {
  EXPECT_EQ(direct_hosts(""), "localhost,127.0.0.1,::1");
  EXPECT_EQ(direct_hosts(" \t"), "localhost,127.0.0.1,::1");
  EXPECT_EQ(direct_hosts("corp.example,.internal 10.0.0.0/8"),
            "localhost,127.0.0.1,::1,corp.example,.internal 10.0.0.0/8");
  EXPECT_EQ(direct_hosts("*"), "*");  // every host: loopback ones included
  EXPECT_EQ(direct_hosts(" * "), "*");
}

}  // namespace
}  // namespace kavro::net
