// Fuzz entry for the reader of the appointments reply, as the calendar reads it: the strict JSON
// reader, then the appointment records, then the slots. Every appointment read has an id that can
// name it in a request address, and every slot's times are the reading of its texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/appointments.h"
#include "calendar/timestamps.h"
#include "common/json_util.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro;
  using namespace kavro::calendar;
  using kavro::fuzz::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = parse_json_strict(text);
  if (!reply) return 0;
  auto appointments = read_appointments(*reply);
  if (!appointments) return 0;
  require(reply->is_array() && appointments->size() == reply->size(), "not one appointment per element");
  for (const auto& appointment : *appointments) {
    require(!appointment.id.empty(), "an appointment without an id was read");
    if (auto slot = appointment_to_slot(appointment)) {
      require(slot->id == appointment.id, "the slot names another appointment");
      require(parse_timestamp(appointment.starts_at) == slot->starts_at, "the slot's start is not its text's");
      require(parse_timestamp(appointment.ends_at) == slot->ends_at, "the slot's end is not its text's");
    }
  }
  return 0;
}
