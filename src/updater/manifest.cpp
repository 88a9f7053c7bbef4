#include "updater/manifest.h"

#include <algorithm>

#include "common/json_util.h"
#include "net/address_rule.h"
#include "outbox/strict_json.h"
#include "updater/version.h"

namespace kavro::updater {
namespace {

const std::string kInvalid = "invalid update manifest: ";

bool digits_at(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

std::expected<std::string, std::string> text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(kInvalid + "\"" + key + "\" is missing");
  if (!it->is_string()) return std::unexpected(kInvalid + "\"" + key + "\" is not text");
  return it->get<std::string>();
}

}  // namespace

bool is_allowed_update_url(std::string_view url) {
  // No blank or control character anywhere, then the rule of addresses that carry secrets: https,
  // or http to this computer, never a user part ("http://localhost:1@host" is another host), read
  // by the transfers' own URL parser.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  return net::may_carry_credentials(url);
}

bool is_rfc3339_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (t.size() < 20 || !digits_at(t, 0, 4) || t[4] != '-' || !digits_at(t, 5, 2) || t[7] != '-' ||
      !digits_at(t, 8, 2) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits_at(t, 11, 2) || t[13] != ':' ||
      !digits_at(t, 14, 2) || t[16] != ':' || !digits_at(t, 17, 2)) {
    return false;
  }
  const int month = two(t, 5);
  const int day = two(t, 8);
  if (month < 1 || month > 12 || day < 1 || day > 31 || two(t, 11) > 23 || two(t, 14) > 59 || two(t, 17) > 60) {
    return false;
  }
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return false;
  }
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2) && zone[3] == ':' &&
         digits_at(zone, 4, 2) && two(zone, 1) <= 23 && two(zone, 4) <= 59;
}

std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view body,
                                                                     std::string_view running_version) {
  if (body.size() > kMaxManifestBytes) return std::unexpected(kInvalid + "too large");
  const std::string platform_path = "/platforms/" + std::string(kPlatformTarget);
  auto parsed = outbox::parse_outbox_json(body, {"", "/platforms", platform_path});
  if (!parsed) return std::unexpected(kInvalid + parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return std::unexpected(kInvalid + "not a JSON object");

  auto version_text = text_member(doc, "version");
  if (!version_text) return std::unexpected(version_text.error());
  auto offered = parse_semver(*version_text);
  if (!offered) return std::unexpected(kInvalid + *version_text + ": " + offered.error());

  std::optional<std::string> notes;
  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(kInvalid + "\"notes\" is not text");
    notes = it->get<std::string>();
  }
  if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    if (!it->is_string() || !is_rfc3339_time(it->get_ref<const std::string&>())) {
      return std::unexpected(kInvalid + "\"pub_date\" is not an RFC 3339 time");
    }
  }

  // The entry of this platform, or the one address and signature for every platform.
  const Json* entry = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return std::unexpected(kInvalid + "\"platforms\" is not an object");
    auto mine = platforms->find(std::string(kPlatformTarget));
    if (mine == platforms->end()) {
      return std::unexpected(kInvalid + "no release for " + std::string(kPlatformTarget));
    }
    if (!mine->is_object()) return std::unexpected(kInvalid + "the platform entry is not an object");
    entry = &*mine;
  }
  auto url = text_member(*entry, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = text_member(*entry, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!is_allowed_update_url(*url)) return std::unexpected(kInvalid + "the package address is not https");

  auto running = parse_semver(running_version);
  if (!running) return std::unexpected("running version " + std::string(running_version) + ": " + running.error());
  if (compare_semver(*offered, *running) != std::strong_ordering::greater) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(UpdateOffer{.version = std::move(*version_text),
                                                .current_version = std::string(running_version),
                                                .notes = std::move(notes),
                                                .url = std::move(*url),
                                                .signature = std::move(*signature)});
}

}  // namespace kavro::updater
