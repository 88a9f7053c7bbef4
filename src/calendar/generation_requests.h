#pragma once
// The pages' generation requests: "generation_submit" posts a new or refined request for teaching
// material (homework, a check, a study plan) as one multipart form with the staged attachments;
// "generations_api" relays the pages' plain JSON requests about generations and bot links, on a
// short list of method and path pairs. Both answer the server's status and body ({status, body})
// whatever the status; only a request refused before it left, or one without a reply, fails with a
// text. Each request goes out on a fresh HTTP client of its own, with the tutor's token, the client
// header and its time-out (180 s for a submission, 10 s for the relay).
//
//   "generation_submit", checks in this order (nothing is sent after a refusal)
//   more than 10 stage ids                                           "attachments_limit"
//   over 60 topic ids, or one not 1..200 of [A-Za-z0-9_:-]           "Blocked topic id"
//   idempotency key not 1..100 of [A-Za-z0-9_-]                      "bad_idempotency_key"
//   no server address                                                "no_server"
//   refinement: parent id not an id                                  "Blocked generation id"
//   new: kind not exactly homework, check or plan                    "unknown_kind"
//   new: a non-empty student id that is not an id                    "Blocked student id"
//   the staging lock is poisoned                                     "staging_poisoned"
//   a stage id not staged                                            "staged_file_missing"
//
//   The form's parts, in order: "idempotencyKey"; for a new request "kind", "studentId" (when
//   given) and one "topicIds" per topic id; "text" when it is not blank; one "files" part per stage
//   id, in the listed order (an id listed twice sends its file twice). A refinement goes to
//   "/api/v1/generations/{parentId}/refine" and sends neither kind, student nor topics.
//
// Staged files are shared, never removed: the pages drop them once a submission answered 2xx.
// Asynchronous commands; any number may run at once.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "account/records.h"
#include "calendar/generation_staging.h"
#include "common/json_util.h"
#include "core/command_args.h"
#include "core/settings_record.h"
#include "net/http_types.h"

namespace kavro::calendar {

inline constexpr std::string_view kAttachmentsLimit = "attachments_limit";
inline constexpr std::string_view kBlockedTopicId = "Blocked topic id";
inline constexpr std::string_view kBadIdempotencyKey = "bad_idempotency_key";
inline constexpr std::string_view kBlockedGenerationId = "Blocked generation id";
inline constexpr std::string_view kUnknownKind = "unknown_kind";
inline constexpr std::string_view kBlockedStudentId = "Blocked student id";
inline constexpr std::string_view kStagedFileMissing = "staged_file_missing";
inline constexpr std::string_view kBlockedGenerationsPath = "Blocked generations path";

inline constexpr std::size_t kMaxSubmitAttachments = 10;
inline constexpr std::size_t kMaxTopicIds = 60;
inline constexpr std::size_t kMaxTopicIdLength = 200;
inline constexpr std::size_t kMaxIdempotencyKeyLength = 100;
inline constexpr std::size_t kMaxSafeIdLength = 128;
inline constexpr std::chrono::seconds kSubmitTimeout{180};
inline constexpr std::chrono::seconds kGenerationsRelayTimeout{10};

// What the generation commands reach of the program. Any thread.
struct GenerationEnv {
  std::function<core::AppConfig()> settings;  // a settings snapshot
};

struct GenerationSubmit {
  std::optional<std::string> kind;
  std::optional<std::string> student_id;  // studentId
  std::optional<std::string> parent_id;  // parentId: when present, a refinement of that generation
  std::optional<std::string> text;
  std::vector<std::string> stage_ids;  // stageIds
  std::string idempotency_key;  // idempotencyKey
  std::optional<std::vector<std::string>> topic_ids;  // topicIds
};

// 1 to 128 ASCII letters, digits, "-" and "_": student, generation and lesson ids.
bool is_safe_id(std::string_view id);
// The relay's list, on the upper-cased method and the path as sent (query ignored, but what
// `path_steps_off` and `path_cannot_be_sent` name refused).
bool generations_path_allowed(std::string_view method, std::string_view path);

// The submission's checks up to the staged files, in the table's order, and its address and text
// parts; `base` is the server address without trailing "/" (empty: "no_server"). The file parts are
// added by `generation_submit`.
struct SubmitPlan {
  std::string url;
  std::vector<net::MultipartPart> parts;
};
std::expected<SubmitPlan, std::string> plan_generation_submit(const GenerationSubmit& submit, std::string_view base);

// The name a staged file's part carries: control characters (which a multipart header could not
// hold as they are) become "_".
std::string multipart_file_name(std::string_view name);

// The command's arguments, read in the order it declares them ("kind", "studentId", "parentId",
// "text", "stageIds", "idempotencyKey", "topicIds"); the error is the argument's rejection text.
std::expected<GenerationSubmit, std::string> read_generation_submit(const core::CommandArgs& args);

asio::awaitable<std::expected<account::ApiReply, std::string>> generation_submit(GenerationEnv env,
                                                                                 std::shared_ptr<GenStaging> staging,
                                                                                 GenerationSubmit submit);

asio::awaitable<std::expected<account::ApiReply, std::string>> generations_api(GenerationEnv env, std::string method,
                                                                               std::string path,
                                                                               std::optional<Json> body);

}  // namespace kavro::calendar
