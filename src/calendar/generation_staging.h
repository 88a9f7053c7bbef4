#pragma once
// Files staged for a generation request. A page hands each attachment to the native side on its
// own, as the raw body of "generation_stage_file" under a stage id the page chooses; a later
// "generation_submit" names the ids it wants attached, and "generation_drop_staged" lets them go.
// Staged files live in memory only (nothing touches the disk) for the life of the process, within
// the limits below.
//
//   "generation_stage_file" (raw body; headers "x-stage-id", "x-file-name", "x-file-mime")
//   check, in this order                                            refusal
//   stage id missing, unusable, empty, over 128, not [A-Za-z0-9_-]   "bad_stage_id"
//   the payload is JSON, not raw bytes                               "raw_body_required"
//   no bytes                                                         "empty_file"
//   over 20 MiB                                                      "attachment_too_large"
//   the staging lock is poisoned                                     "staging_poisoned"
//   the staged total (the entry being replaced counted) over 240 MiB "attachment_too_large"
// A refused call leaves the staged files as they were.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/poison_lock.h"
#include "core/command_args.h"

namespace kavro::calendar {

inline constexpr std::string_view kBadStageId = "bad_stage_id";
inline constexpr std::string_view kRawBodyRequired = "raw_body_required";
inline constexpr std::string_view kEmptyFile = "empty_file";
inline constexpr std::string_view kAttachmentTooLarge = "attachment_too_large";
inline constexpr std::string_view kStagingPoisoned = "staging_poisoned";

inline constexpr std::string_view kStageIdHeader = "x-stage-id";
inline constexpr std::string_view kFileNameHeader = "x-file-name";
inline constexpr std::string_view kFileMimeHeader = "x-file-mime";
inline constexpr std::string_view kDefaultFileName = "file";
inline constexpr std::string_view kDefaultFileMime = "application/octet-stream";

inline constexpr std::size_t kMaxStageIdLength = 128;
inline constexpr std::size_t kMaxStagedFileBytes = 20 * 1024 * 1024;        // 20,971,520
inline constexpr std::size_t kMaxStagedTotalBytes = 240 * 1024 * 1024;      // 251,658,240

struct StagedFile {
  std::string file_name;  // never empty
  std::string mime_type;  // never empty; as sent
  // Never changed once staged: a submission shares it while its request runs, so a drop or a
  // replacement during the request neither copies nor disturbs what is being sent.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// The staged files by stage id (a hash map; its order means nothing). The lock guards the map; it is
// held only for one map operation or one submission's copy of its entries, never across a network
// wait. A holder that fails leaves it poisoned, and staging then refuses with "staging_poisoned".
struct GenStaging {
  PoisonLock<std::unordered_map<std::string, StagedFile>> files;
};

// 1 to `max_length` characters, each an ASCII letter, digit, "-" or "_".
bool is_id_text(std::string_view text, std::size_t max_length);

// The "x-file-name" value percent-decoded: "%" and two hexadecimal digits (or "+" and one) become
// that byte; anything else, "+" included, stays. The bytes are read as UTF-8 (invalid sequences
// become U+FFFD). An empty result is "file". The name may hold control characters; the multipart
// writer replaces them (generation_requests.h).
std::string decode_file_name(std::string_view encoded);

// A header value the command may use: every byte visible ASCII or a tab. Otherwise it counts as absent.
bool usable_header_value(std::string_view value);

// "generation_stage_file". The raw body's bytes are taken over (moved) from `payload`. Main thread
// (any thread would do).
std::expected<void, std::string> generation_stage_file(GenStaging& staging, core::CommandPayload& payload);

// "generation_drop_staged" {ids}: removes each listed id that is staged. A poisoned lock makes it a
// silent no-op. Any thread.
void generation_drop_staged(GenStaging& staging, std::span<const std::string> ids);

}  // namespace kavro::calendar
