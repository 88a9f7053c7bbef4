#include "calendar/appointments.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "calendar/timestamps.h"

namespace kavro::calendar {
namespace {

enum class Presence { required, optional_text, optional_nullable_text };

struct Field {
  std::string_view key;
  Presence presence;
};

constexpr std::array<Field, 7> kFields{{
    {"id", Presence::required},
    {"studentId", Presence::optional_text},
    {"studentName", Presence::optional_text},
    {"startsAt", Presence::required},
    {"endsAt", Presence::required},
    {"status", Presence::required},
    {"lessonId", Presence::optional_nullable_text},
}};

// One field's value (null: absent); false when its type is wrong.
bool read_field(const Json* value, Presence presence, std::optional<std::string>& out) {
  if (value == nullptr) return presence != Presence::required;
  if (value->is_string()) {
    out = value->get<std::string>();
    return true;
  }
  return value->is_null() && presence == Presence::optional_nullable_text;
}

std::expected<ApiAppointment, std::string> read_one(const Json& element) {
  std::array<std::optional<std::string>, kFields.size()> values;
  if (element.is_object()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      const auto found = element.find(std::string(kFields[i].key));
      const Json* value = found == element.end() ? nullptr : &*found;
      if (!read_field(value, kFields[i].presence, values[i])) {
        return std::unexpected(fmt::format("field `{}` missing or of the wrong type", kFields[i].key));
      }
    }
  } else if (element.is_array()) {
    if (element.size() != 6 && element.size() != 7) return std::unexpected("a record array needs 6 or 7 values");
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      const Json* value = i < element.size() ? &element[i] : nullptr;
      // In the array form every position up to the sixth is present: null is a wrong type there.
      const Presence presence = i < 6 && kFields[i].presence == Presence::optional_text ? Presence::required
                                                                                          : kFields[i].presence;
      if (!read_field(value, presence, values[i])) {
        return std::unexpected(fmt::format("value {} ({}) of the wrong type", i, kFields[i].key));
      }
    }
  } else {
    return std::unexpected("an appointment is neither an object nor an array");
  }
  // The id names the appointment in the addresses of its status changes, where an empty one would
  // vanish (".../appointments//skip").
  if (values[0]->empty()) return std::unexpected("field `id` is empty");
  return ApiAppointment{
      .id = std::move(*values[0]),
      .student_id = values[1].value_or(""),
      .student_name = values[2].value_or(""),
      .starts_at = std::move(*values[3]),
      .ends_at = std::move(*values[4]),
      .status = std::move(*values[5]),
      .lesson_id = std::move(values[6]),
  };
}

std::optional<SlotStatus> status_from_word(std::string_view word) {
  if (word == "scheduled") return SlotStatus::scheduled;
  if (word == "recording") return SlotStatus::recording;
  if (word == "done") return SlotStatus::done;
  if (word == "missed") return SlotStatus::missed;
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<ApiAppointment>, std::string> read_appointments(const Json& reply) {
  if (!reply.is_array()) return std::unexpected("the appointments reply is not an array");
  std::vector<ApiAppointment> out;
  out.reserve(reply.size());
  for (std::size_t i = 0; i < reply.size(); ++i) {
    auto one = read_one(reply[i]);
    if (!one) return std::unexpected(fmt::format("appointment {}: {}", i, one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

std::optional<CalendarSlot> appointment_to_slot(const ApiAppointment& appointment) {
  const auto starts = parse_timestamp(appointment.starts_at);
  if (!starts) return std::nullopt;
  const auto ends = parse_timestamp(appointment.ends_at);
  if (!ends) return std::nullopt;
  const auto status = status_from_word(appointment.status);
  if (!status) return std::nullopt;
  return CalendarSlot{
      .id = appointment.id,
      .student_id = appointment.student_id,
      .student_name = appointment.student_name,
      .lesson_id = appointment.lesson_id,
      .starts_at = *starts,
      .ends_at = *ends,
      .status = *status,
  };
}

std::vector<CalendarSlot> slots_from_appointments(const std::vector<ApiAppointment>& appointments) {
  std::vector<CalendarSlot> slots;
  slots.reserve(appointments.size());
  for (const auto& appointment : appointments) {
    if (auto slot = appointment_to_slot(appointment)) slots.push_back(std::move(*slot));
  }
  return slots;
}

}  // namespace kavro::calendar
