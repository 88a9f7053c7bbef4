#include "outbox/markers.h"

#include <cerrno>
#include <algorithm>

#include <fmt/format.h>

#include "common/file_read.h"
#include "common/main_thread.h"
#include "outbox/enqueue.h"
#include "outbox/file_ops.h"
#include "outbox/housekeeping.h"
#include "outbox/layout.h"
#include "outbox/queued_item.h"
#include "outbox/strict_json.h"

namespace kavro::outbox {
namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::string> compact(const OrderedJson& value) {
  try {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

struct MarkerTexts {
  std::string_view file;
  std::string_view serialize_failed;
  std::string_view finalize_failed;
};

constexpr MarkerTexts kPendingStopTexts{kPendingStopFile, kSerializePendingStopFailed, kFinalizePendingStopFailed};
constexpr MarkerTexts kRecordingMarkTexts{kRecordingMarkFile, kSerializeRecordingMarkerFailed,
                                          kFinalizeRecordingMarkerFailed};

std::expected<void, std::string> write_marker(const fs::path& root, std::string_view session_id,
                                              const MarkerTexts& texts,
                                              const std::expected<std::string, std::string>& text) {
  const fs::path folder = session_dir(root, session_id);
  if (auto made = make_dirs(folder); !made) return std::unexpected(with_text(kCreateOutboxDirFailed, made.error().text));
  if (!text) return std::unexpected(with_text(texts.serialize_failed, text.error()));
  const fs::path final_path = folder / texts.file;
  // An empty folder may be removed by the drain between our creating it and writing into it.
  auto written = write_in_remade_folder(
      folder, [&] { return replace_file_durably(final_path, *text); },
      [](const ReplaceFileError& error) { return error.step == ReplaceStep::write && error.error.code == ENOENT; });
  if (written) return {};
  switch (written.error().step) {
    case ReplaceStep::write: return std::unexpected(with_text(kWriteOutboxFileFailed, written.error().error.text));
    case ReplaceStep::rename: return std::unexpected(with_text(texts.finalize_failed, written.error().error.text));
    // Best effort: the marker is in place; only its surviving a power cut depends on the folder.
    case ReplaceStep::sync_folder: return {};
  }
  return {};
}

void delete_marker(const fs::path& root, std::string_view session_id, std::string_view file) {
  const fs::path folder = session_dir(root, session_id);
  remove_file_quietly(folder / file);
  remove_dir_if_empty(folder);
  remove_dir_if_empty(root);
}

// The readable entries of a root, as paths, links left out; empty when the root can't be listed.
std::vector<fs::path> root_entries(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return {};
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_symlink(type_ec)) entries.push_back(it->path());
  }
  return entries;
}

// Whether a marker read from `folder` belongs there. Every later step (the retry, the deletion, the
// page's dismissal) finds the marker again by its session id, so one whose id points at another
// folder is passed over: acting on it would touch another lesson's marker.
bool in_own_folder(const fs::path& folder, std::string_view session_id) {
  return folder.filename().native() == session_dir_name(session_id);
}

bool exists_as_anything(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::expected<std::string, std::string> pending_stop_text(const PendingStop& stop) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = stop.session_id;
  out["summary"] = stop_summary_json(stop.summary);
  return compact(out);
}

std::expected<std::string, std::string> recording_marker_text(const RecordingMarker& marker) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = marker.session_id;
  out["startedAtMs"] = marker.started_at_ms;
  return compact(out);
}

std::expected<PendingStop, std::string> parse_pending_stop(std::string_view text) {
  auto parsed = parse_outbox_json(text, {"", "/summary"});
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("expected an object"));
  auto id = parsed->find("sessionId");
  if (id == parsed->end()) return std::unexpected(std::string("missing field `sessionId`"));
  if (!id->is_string()) return std::unexpected(std::string("field `sessionId`: expected a string"));
  if (id->get_ref<const std::string&>().empty()) return std::unexpected(std::string("field `sessionId`: empty"));
  auto summary_json = parsed->find("summary");
  if (summary_json == parsed->end()) return std::unexpected(std::string("missing field `summary`"));
  auto summary = read_stop_summary(*summary_json);
  if (!summary) return std::unexpected(fmt::format("field `summary`: {}", summary.error()));
  return PendingStop{id->get<std::string>(), std::move(*summary)};
}

std::expected<RecordingMarker, std::string> parse_recording_marker(std::string_view text) {
  auto parsed = parse_outbox_json(text, {""});
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("expected an object"));
  auto id = parsed->find("sessionId");
  if (id == parsed->end()) return std::unexpected(std::string("missing field `sessionId`"));
  if (!id->is_string()) return std::unexpected(std::string("field `sessionId`: expected a string"));
  if (id->get_ref<const std::string&>().empty()) return std::unexpected(std::string("field `sessionId`: empty"));
  auto started = parsed->find("startedAtMs");
  if (started == parsed->end()) return std::unexpected(std::string("missing field `startedAtMs`"));
  auto started_ms = read_unsigned(*started, kU64Max);
  if (!started_ms) return std::unexpected(fmt::format("field `startedAtMs`: {}", started_ms.error()));
  return RecordingMarker{id->get<std::string>(), *started_ms};
}

std::expected<void, std::string> write_pending_stop(const fs::path& root, std::string_view session_id,
                                                    const StopSummary& summary) {
  return write_marker(root, session_id, kPendingStopTexts,
                      pending_stop_text(PendingStop{std::string(session_id), summary}));
}

std::expected<void, std::string> write_recording_marker(const fs::path& root, std::string_view session_id,
                                                        std::uint64_t started_at_ms) {
  return write_marker(root, session_id, kRecordingMarkTexts,
                      recording_marker_text(RecordingMarker{std::string(session_id), started_at_ms}));
}

void delete_pending_stop(const fs::path& root, std::string_view session_id) {
  delete_marker(root, session_id, kPendingStopFile);
}

void delete_recording_marker(const fs::path& root, std::string_view session_id) {
  delete_marker(root, session_id, kRecordingMarkFile);
}

std::vector<PendingStop> list_pending_stops(const fs::path& root) {
  std::vector<PendingStop> stops;
  for (const auto& entry : root_entries(root)) {
    auto text = read_regular_file(entry / kPendingStopFile, kJsonFileMaxBytes);
    if (!text) continue;
    auto stop = parse_pending_stop(*text);
    if (stop && in_own_folder(entry, stop->session_id)) stops.push_back(std::move(*stop));
  }
  std::stable_sort(stops.begin(), stops.end(),
                   [](const PendingStop& a, const PendingStop& b) { return a.session_id < b.session_id; });
  return stops;
}

std::vector<RecordingMarker> list_recording_markers(const fs::path& root) {
  std::vector<RecordingMarker> markers;
  for (const auto& entry : root_entries(root)) {
    if (exists_as_anything(entry / kPendingStopFile)) continue;
    auto text = read_regular_file(entry / kRecordingMarkFile, kJsonFileMaxBytes);
    if (!text) continue;
    auto marker = parse_recording_marker(*text);
    if (marker && in_own_folder(entry, marker->session_id)) markers.push_back(std::move(*marker));
  }
  std::stable_sort(markers.begin(), markers.end(), [](const RecordingMarker& a, const RecordingMarker& b) {
    if (a.started_at_ms != b.started_at_ms) return a.started_at_ms < b.started_at_ms;
    return a.session_id < b.session_id;
  });
  return markers;
}

bool outbox_has_pending_work(std::string_view local_captures_dir) {
  auto root = outbox_root(local_captures_dir);
  if (!root) return false;
  // Only work that can be delivered counts: an item nobody can read now (left by a run as another
  // user, say) would otherwise refuse every sign-in for good. One readable item is enough.
  for (const fs::path& manifest : list_queued_manifests(*root, std::nullopt)) {
    if (queued_item_readable(manifest)) return true;
  }
  return !list_pending_stops(*root).empty();
}

InterruptedRecordings interrupted_recordings(const std::optional<std::string>& live_session_id,
                                             std::string_view local_captures_dir) {
  InterruptedRecordings result;
  auto root = outbox_root(local_captures_dir);
  if (!root) return result;
  for (auto& marker : list_recording_markers(*root)) {
    if (live_session_id && marker.session_id == *live_session_id) continue;
    if (count_session_manifests(*root, marker.session_id) > 0) {
      result.uploading.push_back(std::move(marker.session_id));
    } else {
      result.ready.push_back(std::move(marker.session_id));
    }
  }
  return result;
}

void clear_recording_marker(const std::optional<std::string>& live_session_id, std::string_view local_captures_dir,
                            std::string_view session_id) {
  if (live_session_id && *live_session_id == session_id) return;
  auto root = outbox_root(local_captures_dir);
  if (!root) return;
  delete_recording_marker(*root, session_id);
}

std::expected<Json, std::string> interrupted_recordings_command(const std::optional<std::string>& live_session_id,
                                                                std::string_view local_captures_dir) {
  assert_main_thread();
  InterruptedRecordings lists = interrupted_recordings(live_session_id, local_captures_dir);
  // Ids come from marker files that passed the JSON reader, so they are valid UTF-8.
  Json reply = Json::object();
  reply["ready"] = lists.ready;
  reply["uploading"] = lists.uploading;
  return reply;
}

std::expected<Json, std::string> clear_interrupted_recording_command(const std::optional<std::string>& live_session_id,
                                                                     std::string_view local_captures_dir,
                                                                     std::string_view session_id) {
  assert_main_thread();
  clear_recording_marker(live_session_id, local_captures_dir, session_id);
  return Json(nullptr);
}

}  // namespace kavro::outbox
