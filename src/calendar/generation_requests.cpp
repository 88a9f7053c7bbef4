#include "calendar/generation_requests.h"

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "account/conventions.h"
#include "calendar/calendar_hub.h"
#include "calendar/calendar_relay.h"
#include "common/text.h"
#include "net/http_client.h"

namespace kavro::calendar {
using net::HttpMethod;
using net::MultipartPart;
using net::HttpRequest;
using net::HttpResult;
using net::HttpClient;

namespace {

using namespace std::string_view_literals;

constexpr std::array kKinds = {"homework"sv, "check"sv, "plan"sv};
constexpr std::array kGetPaths = {"/api/v1/bots/links"sv, "/api/v1/generations"sv, "/api/v1/generations/state"sv,
                                  "/api/v1/generations/preview"sv};
constexpr std::array kDeletePaths = {"/api/v1/bots/links/vk"sv, "/api/v1/bots/links/max"sv,
                                     "/api/v1/bots/links/telegram"sv};
constexpr std::string_view kGenerationPrefix = "/api/v1/generations/";

bool is_topic_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxTopicIdLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool is_one_of(std::string_view text, std::span<const std::string_view> list) {
  for (auto entry : list) {
    if (text == entry) return true;
  }
  return false;
}

// The program's headers of a generation request, and the bound of its reply.
void add_conventions(HttpRequest& request, const core::AppConfig& settings) {
  account::with_client_header(request);
  if (!settings.auth_token.empty()) request.bearer(settings.auth_token);
  request.max_body_bytes = kRelayReplyMaxBytes;
}

// Sends on a client of the request's own (its default configuration) and reads any status's reply.
asio::awaitable<std::expected<account::ApiReply, std::string>> send_on_fresh_client(HttpRequest request) {
  auto client = HttpClient::create();
  if (!client) co_return std::unexpected(account::http_error_text(client.error()));
  HttpResult result = co_await client->send(std::move(request));
  if (!result) co_return std::unexpected(account::http_error_text(result.error()));
  co_return account::ApiReply{result->status, reply_body(result->body)};
}

}  // namespace

bool is_safe_id(std::string_view id) { return is_id_text(id, kMaxSafeIdLength); }

bool generations_path_allowed(std::string_view method, std::string_view path) {
  if (path_steps_off(path) || path_cannot_be_sent(path)) return false;
  const std::string_view checked = path.substr(0, path.find('?'));
  if (method == "GET") {
    if (is_one_of(checked, kGetPaths)) return true;
    return checked.starts_with(kGenerationPrefix) && is_safe_id(checked.substr(kGenerationPrefix.size()));
  }
  if (method == "POST") return checked == "/api/v1/bots/link-code";
  if (method == "DELETE") return is_one_of(checked, kDeletePaths);
  return false;
}

std::string multipart_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  return out;
}

std::expected<SubmitPlan, std::string> plan_generation_submit(const GenerationSubmit& submit, std::string_view base) {
  if (submit.stage_ids.size() > kMaxSubmitAttachments) return refusal(kAttachmentsLimit);
  static const std::vector<std::string> kNoTopics;
  const std::vector<std::string>& topics = submit.topic_ids ? *submit.topic_ids : kNoTopics;
  if (topics.size() > kMaxTopicIds) return refusal(kBlockedTopicId);
  for (const auto& topic : topics) {
    if (!is_topic_id(topic)) return refusal(kBlockedTopicId);
  }
  if (!is_id_text(submit.idempotency_key, kMaxIdempotencyKeyLength)) return refusal(kBadIdempotencyKey);
  if (base.empty()) return refusal(kNoServer);

  SubmitPlan plan;
  plan.parts.push_back(MultipartPart::text_part("idempotencyKey", submit.idempotency_key));
  if (submit.parent_id) {
    if (!is_safe_id(*submit.parent_id)) return refusal(kBlockedGenerationId);
    plan.url = fmt::format("{}/api/v1/generations/{}/refine", base, *submit.parent_id);
  } else {
    if (!submit.kind || !is_one_of(*submit.kind, kKinds)) return refusal(kUnknownKind);
    plan.parts.push_back(MultipartPart::text_part("kind", *submit.kind));
    if (submit.student_id && !submit.student_id->empty()) {
      if (!is_safe_id(*submit.student_id)) return refusal(kBlockedStudentId);
      plan.parts.push_back(MultipartPart::text_part("studentId", *submit.student_id));
    }
    for (const auto& topic : topics) plan.parts.push_back(MultipartPart::text_part("topicIds", topic));
    plan.url = fmt::format("{}/api/v1/generations", base);
  }
  if (submit.text && !trim_unicode_whitespace(*submit.text).empty()) {
    plan.parts.push_back(MultipartPart::text_part("text", *submit.text));
  }
  return plan;
}

std::expected<GenerationSubmit, std::string> read_generation_submit(const core::CommandArgs& args) {
  GenerationSubmit submit;
  auto kind = args.optional_text("kind");
  if (!kind) return std::unexpected(kind.error());
  auto student = args.optional_text("studentId");
  if (!student) return std::unexpected(student.error());
  auto parent = args.optional_text("parentId");
  if (!parent) return std::unexpected(parent.error());
  auto text = args.optional_text("text");
  if (!text) return std::unexpected(text.error());
  auto stage_ids = args.text_list("stageIds");
  if (!stage_ids) return std::unexpected(stage_ids.error());
  auto key = args.text("idempotencyKey");
  if (!key) return std::unexpected(key.error());
  auto topics = args.optional_text_list("topicIds");
  if (!topics) return std::unexpected(topics.error());
  return GenerationSubmit{.kind = std::move(*kind),
                                    .student_id = std::move(*student),
                                    .parent_id = std::move(*parent),
                                    .text = std::move(*text),
                                    .stage_ids = std::move(*stage_ids),
                                    .idempotency_key = std::move(*key),
                                    .topic_ids = std::move(*topics)};
}

asio::awaitable<std::expected<account::ApiReply, std::string>> generation_submit(GenerationEnv env,
                                                                                 std::shared_ptr<GenStaging> staging,
                                                                                 GenerationSubmit submit) {
  const core::AppConfig settings = env.settings();
  auto plan = plan_generation_submit(submit, account::normalize_server_url(settings.server_url));
  if (!plan) co_return std::unexpected(std::move(plan.error()));

  // The attachments stay alive here while the request reads them.
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> attached;
  {
    auto files = staging->files.lock();
    if (files.was_poisoned()) co_return refusal(kStagingPoisoned);
    for (const auto& id : submit.stage_ids) {
      const auto it = files->find(id);
      if (it == files->end()) co_return refusal(kStagedFileMissing);
      const StagedFile& file = it->second;
      attached.push_back(file.bytes);
      plan->parts.push_back(MultipartPart::file_part(
          "files", multipart_file_name(file.file_name), file.mime_type,
          std::as_bytes(std::span<const std::uint8_t>(file.bytes->data(), file.bytes->size()))));
    }
  }

  HttpRequest request(HttpMethod::post, std::move(plan->url));
  request.with_timeout(kSubmitTimeout);
  add_conventions(request, settings);
  request.multipart(std::move(plan->parts));
  co_return co_await send_on_fresh_client(std::move(request));
}

asio::awaitable<std::expected<account::ApiReply, std::string>> generations_api(GenerationEnv env, std::string method,
                                                                               std::string path,
                                                                               std::optional<Json> body) {
  const std::string upper = ascii_upper(method);
  if (!generations_path_allowed(upper, path)) co_return refusal(kBlockedGenerationsPath);
  const core::AppConfig settings = env.settings();
  const std::string base = account::normalize_server_url(settings.server_url);
  if (base.empty()) co_return refusal(kNoServer);
  const HttpMethod sent = upper == "GET" ? HttpMethod::get : upper == "POST" ? HttpMethod::post : HttpMethod::delete_;
  HttpRequest request(sent, base + path);
  request.with_timeout(kGenerationsRelayTimeout);
  add_conventions(request, settings);
  if (body && !body->is_null()) request.json(*body);
  co_return co_await send_on_fresh_client(std::move(request));
}

}  // namespace kavro::calendar
