// Fuzz entry for the readers of server replies: the sign-in reply, replies passed through to the
// pages (subject list, referral status summary), the error code of an error reply, the Retry-After
// header and the lesson start's reply. The first two bytes of the input are the HTTP status of the
// start reply, the rest is the reply body (and the header value).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/conventions.h"
#include "account/records.h"
#include "common/json_util.h"
#include "session/start_request.h"
#include "fuzz_check.h"

namespace {

using kavro::fuzz::require;

bool is_code_text(std::string_view code) {
  if (code.empty() || code.size() > 40) return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro;
  if (size < 2) return 0;
  const auto status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

  if (auto session = account::read_auth_session(body)) {
    require(!json_too_deep(body), "a reply deeper than the limit was read");
  }
  // What the pages get: the reply is copied into the summary record, converted and printed.
  if (auto reply = account::parse_reply_json(body)) {
    const std::string printed = dump_json(account::status_summary_json(account::StatusSummary{"ok", *reply}));
    auto again = parse_json(printed);
    require(again.has_value() && (*again)["summary"] == *reply, "a summary does not print and read back");
  }
  if (auto code = account::error_code_from_reply(body)) require(is_code_text(*code), "a code outside its alphabet");
  if (auto seconds = account::parse_retry_after(body)) {
    require(body.find_first_of("0123456789") != std::string_view::npos, "a number without digits");
  }
  const session::StartOutcome outcome = session::start_outcome_for(status, body);
  if (outcome.kind == session::StartOutcome::Kind::Refused) {
    require(status == 403 || status == 409, "a refusal from another status");
    require(outcome.code == session::kStudentRequired || outcome.code == session::kConsentRequired ||
                outcome.code == session::kEmailNotVerified || outcome.code == session::kLessonAlreadyActive,
            "a refusal with an unknown code");
  }
  return 0;
}
