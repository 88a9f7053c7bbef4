#include "calendar/generation_staging.h"

#include <optional>
#include <utility>

#include "common/text.h"

namespace kavro::calendar {
namespace {

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// Two characters read as an unsigned hexadecimal byte: two digits, or "+" and one digit (the way a
// lenient number reader takes a sign).
std::optional<unsigned char> hex_byte(char first, char second) {
  const auto low = hex_digit(second);
  if (!low) return std::nullopt;
  if (first == '+') return static_cast<unsigned char>(*low);
  const auto high = hex_digit(first);
  if (!high) return std::nullopt;
  return static_cast<unsigned char>(*high * 16 + *low);
}

// The value of a header the command reads; absent or unusable is the empty text.
std::string_view header_value(const core::RawRequest& raw, std::string_view name) {
  const auto it = raw.headers.find(std::string(name));
  if (it == raw.headers.end() || !usable_header_value(it->second)) return {};
  return it->second;
}

}  // namespace

bool is_id_text(std::string_view text, std::size_t max_length) {
  if (text.empty() || text.size() > max_length) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool usable_header_value(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::string decode_file_name(std::string_view encoded) {
  std::string bytes;
  bytes.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      if (const auto byte = hex_byte(encoded[i + 1], encoded[i + 2])) {
        bytes.push_back(static_cast<char>(*byte));
        i += 2;
        continue;
      }
    }
    bytes.push_back(encoded[i]);
  }
  std::string name = sanitize_utf8(bytes);
  if (name.empty()) name = kDefaultFileName;
  return name;
}

std::expected<void, std::string> generation_stage_file(GenStaging& staging, core::CommandPayload& payload) {
  auto* raw = std::get_if<core::RawRequest>(&payload);
  const std::string_view stage_id = raw != nullptr ? header_value(*raw, kStageIdHeader) : std::string_view();
  if (!is_id_text(stage_id, kMaxStageIdLength)) return refusal(kBadStageId);
  if (raw == nullptr) return refusal(kRawBodyRequired);
  if (raw->body.empty()) return refusal(kEmptyFile);
  if (raw->body.size() > kMaxStagedFileBytes) return refusal(kAttachmentTooLarge);

  StagedFile file;
  file.file_name = decode_file_name(header_value(*raw, kFileNameHeader));
  const std::string_view mime = header_value(*raw, kFileMimeHeader);
  file.mime_type = mime.empty() ? std::string(kDefaultFileMime) : std::string(mime);
  const std::size_t size = raw->body.size();
  std::string key(stage_id);

  auto files = staging.files.lock();
  if (files.was_poisoned()) return refusal(kStagingPoisoned);
  std::size_t total = 0;
  for (const auto& [id, staged] : *files) total += staged.bytes->size();
  if (total + size > kMaxStagedTotalBytes) return refusal(kAttachmentTooLarge);
  file.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(raw->body));
  (*files)[std::move(key)] = std::move(file);
  return {};
}

void generation_drop_staged(GenStaging& staging, std::span<const std::string> ids) {
  auto files = staging.files.lock();
  if (files.was_poisoned()) return;
  for (const auto& id : ids) files->erase(id);
}

}  // namespace kavro::calendar
