#include "outbox/drain.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "outbox/file_ops.h"
#include "outbox/housekeeping.h"
#include "outbox/manifest.h"
#include "runtime/runtime.h"

namespace kavro::outbox {
namespace {

namespace fs = std::filesystem;

// Errors that say the file is not there as a file, now or later. Every other error (too many open
// files, I/O error, permission refused, out of memory, ...) may pass, so the item is kept for it.
bool means_no_such_file(int code) {
  return code == ENOENT || code == ENOTDIR || code == EISDIR || code == EINVAL || code == ELOOP ||
         code == ENAMETOOLONG;
}

// A payload name from a manifest must name a file in the manifest's own folder.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

struct ReadyAudio {
  AudioChunkUpload chunk;
};
struct ReadyScreenshot {
  ScreenshotUpload screenshot;
};
struct Settled {};  // removed or skipped by the rules; the pass goes on
struct Kept {
  std::string error;  // the pass ends with it
};

struct LoadedItem {
  std::variant<Settled, Kept, ReadyAudio, ReadyScreenshot> state;
  std::vector<fs::path> payloads;
};

Kept passing_read_error(const FileError& error) { return Kept{fmt::format(fmt::runtime(kReadOutboxItemFailed), error.text)}; }

// Blocking: reads one queued item, or settles it when it can never be sent.
LoadedItem load_queued_item(const fs::path& manifest_path) {
  const fs::path folder = manifest_path.parent_path();
  auto drop_manifest_alone = [&] {
    remove_file_quietly(manifest_path);
    remove_dir_if_empty(folder);
    return LoadedItem{Settled{}, {}};
  };

  auto text = read_whole_file(manifest_path);
  if (!text) {
    if (!means_no_such_file(text.error().code)) return LoadedItem{passing_read_error(text.error()), {}};
    return drop_manifest_alone();
  }
  auto manifest = parse_outbox_manifest(*text);
  if (!manifest) return drop_manifest_alone();

  LoadedItem loaded{Settled{}, {}};
  if (const auto* audio = std::get_if<AudioManifest>(&manifest->item)) {
    if (!is_plain_file_name(audio->tutorFile) || !is_plain_file_name(audio->studentFile)) return drop_manifest_alone();
    loaded.payloads = {folder / audio->tutorFile, folder / audio->studentFile};
    auto tutor = read_payload_file(loaded.payloads[0]);
    auto student = read_payload_file(loaded.payloads[1]);
    for (const auto* read : {&tutor, &student}) {
      if (!*read && !means_no_such_file(read->error().code)) {
        loaded.state = passing_read_error(read->error());
        return loaded;
      }
    }
    if (!tutor || !student) {
      remove_queued_item(manifest_path, loaded.payloads);
      remove_dir_if_empty(folder);
      return loaded;
    }
    AudioChunkUpload chunk;
    chunk.sessionId = audio->sessionId;
    chunk.chunkIndex = audio->chunkIndex;
    chunk.startMs = audio->startMs;
    chunk.endMs = audio->endMs;
    chunk.sampleRate = audio->sampleRate;
    chunk.tutorRms = audio->tutorRms;
    chunk.studentRms = audio->studentRms;
    chunk.screenshotsCount = audio->screenshotsCount;
    chunk.screenshotsDiscarded = audio->screenshotsDiscarded;
    chunk.tutorWav = std::move(*tutor);
    chunk.studentWav = std::move(*student);
    loaded.state = ReadyAudio{std::move(chunk)};
    return loaded;
  }

  const auto& shot = std::get<ScreenshotManifest>(manifest->item);
  if (!is_plain_file_name(shot.jpegFile)) return drop_manifest_alone();
  loaded.payloads = {folder / shot.jpegFile};
  auto jpeg = read_payload_file(loaded.payloads[0]);
  if (!jpeg) {
    if (!means_no_such_file(jpeg.error().code)) {
      loaded.state = passing_read_error(jpeg.error());
      return loaded;
    }
    remove_queued_item(manifest_path, loaded.payloads);
    remove_dir_if_empty(folder);
    return loaded;
  }
  ScreenshotUpload screenshot;
  screenshot.sessionId = shot.sessionId;
  screenshot.screenshotIndex = shot.screenshotIndex;
  screenshot.timestampMs = shot.timestampMs;
  screenshot.width = shot.width;
  screenshot.height = shot.height;
  screenshot.diffPct = shot.diffPct;
  screenshot.hammingDistance = shot.hammingDistance;
  screenshot.screenshotsCount = shot.screenshotsCount;
  screenshot.screenshotsDiscarded = shot.screenshotsDiscarded;
  screenshot.jpeg = std::move(*jpeg);
  loaded.state = ReadyScreenshot{std::move(screenshot)};
  return loaded;
}

enum class Verdict { Remove, SkipFolder, EndPass };

Verdict verdict_for(std::optional<std::uint16_t> status) {
  switch (server_verdict(status)) {
    case ServerVerdict::Delivered:
    case ServerVerdict::RefusedForGood:
      return Verdict::Remove;
    case ServerVerdict::RefusedForSession:
      return Verdict::SkipFolder;
    case ServerVerdict::Unauthorized:
    case ServerVerdict::Retry:
      break;
  }
  return Verdict::EndPass;
}

std::uint64_t count_or_zero(const fs::path& root) { return count_queued_manifests(root).value_or(0); }

}  // namespace

void ClaimedChunks::claim(const std::string& session_id, std::uint64_t chunk_index) {
  std::lock_guard lock(mutex_);
  claimed_.emplace(session_id, chunk_index);
}

void ClaimedChunks::release(const std::string& session_id, std::uint64_t chunk_index) {
  std::lock_guard lock(mutex_);
  claimed_.erase({session_id, chunk_index});
}

void ClaimedChunks::delivered(const std::string& session_id, std::uint64_t chunk_index) {
  std::lock_guard lock(mutex_);
  claimed_.erase({session_id, chunk_index});
  delivered_.emplace(session_id, chunk_index);
}

bool ClaimedChunks::claimed(const std::string& session_id, std::uint64_t chunk_index) const {
  std::lock_guard lock(mutex_);
  const Key key{session_id, chunk_index};
  return claimed_.contains(key) || delivered_.contains(key);
}

void ClaimedChunks::forget(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(delivered_, [&](const Key& key) { return key.first == session_id; });
}

std::size_t ClaimedChunks::count() const {
  std::lock_guard lock(mutex_);
  return claimed_.size();
}

std::size_t ClaimedChunks::count(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(claimed_, [&](const Key& key) { return key.first == session_id; }));
}

std::size_t unclaimed(std::size_t count, std::size_t claimed) { return count > claimed ? count - claimed : 0; }

asio::awaitable<DrainReport> drain_outbox_round(HttpClient client, UploadGate gate, core::AppConfig settings,
                                                fs::path root, std::optional<std::string> live_session_id,
                                                std::size_t n, DeliveryTools tools, DrainScope scope) {
  DrainReport report;
  auto count_unclaimed = [&gate](const fs::path& r) { return unclaimed(count_or_zero(r), gate.claimed->count()); };
  const bool lesson_only = scope == DrainScope::LiveLessonOnly && live_session_id.has_value();
  if ((!settings.outbox_enabled && !lesson_only) || n == 0 || settings.server_url.empty()) {
    report.queued = co_await run_blocking([&] { return count_unclaimed(root); });
    co_return report;
  }

  AsyncSemaphore::Permit permit = co_await gate.permit->acquire();
  std::vector<fs::path> manifests = co_await run_blocking([&] {
    std::vector<fs::path> listed = list_queued_manifests(
        root, live_session_id ? std::optional<std::string_view>(*live_session_id) : std::nullopt);
    if (lesson_only) {
      const fs::path own = session_dir(root, *live_session_id);
      std::erase_if(listed, [&](const fs::path& manifest) { return manifest.parent_path() != own; });
    }
    return listed;
  });
  if (manifests.empty()) co_return report;

  core::AppConfig pass_settings = settings;
  pass_settings.upload_max_retries = std::min<std::uint32_t>(settings.upload_max_retries, 1);

  std::size_t budget = n;
  std::vector<fs::path> skipped_folders;
  for (const fs::path& manifest : manifests) {
    if (budget == 0) break;
    --budget;
    const fs::path folder = manifest.parent_path();
    if (std::ranges::find(skipped_folders, folder) != skipped_folders.end()) continue;

    LoadedItem loaded = co_await run_blocking([&] { return load_queued_item(manifest); });
    if (const auto* audio = std::get_if<ReadyAudio>(&loaded.state);
        audio && gate.claimed->claimed(audio->chunk.sessionId, audio->chunk.chunkIndex)) {
      ++budget;  // the loop's own upload: as if it were not queued
      continue;
    }
    if (std::holds_alternative<Settled>(loaded.state)) continue;
    if (auto* kept = std::get_if<Kept>(&loaded.state)) {
      report.last_error = std::move(kept->error);
      report.last_status.reset();
      break;
    }

    std::optional<std::string> error;
    std::optional<std::uint16_t> status;
    std::optional<SentItem> sent;
    if (auto* audio = std::get_if<ReadyAudio>(&loaded.state)) {
      SentItem item{ItemKind::Audio, audio->chunk.chunkIndex, audio->chunk.sessionId};
      ChunkUploadOutcome outcome = co_await upload_audio_chunk(client, pass_settings, std::move(audio->chunk), tools);
      if (outcome.kind == UploadStatus::Failed) {
        if (outcome.item) outcome.item->wipe();
        error = std::move(outcome.error);
        status = outcome.status;
      } else {
        sent = std::move(item);
      }
    } else {
      auto& shot = std::get<ReadyScreenshot>(loaded.state);
      SentItem item{ItemKind::Screenshot, shot.screenshot.screenshotIndex, shot.screenshot.sessionId};
      ScreenshotUploadOutcome outcome =
          co_await upload_screenshot(client, pass_settings, std::move(shot.screenshot), tools);
      if (outcome.kind == UploadStatus::Failed) {
        if (outcome.item) outcome.item->wipe();
        error = std::move(outcome.error);
        status = outcome.status;
      } else {
        sent = std::move(item);
      }
    }

    // A failure without a response has no status: it ends the pass.
    const Verdict verdict = error ? verdict_for(status) : Verdict::Remove;
    if (verdict == Verdict::Remove) {
      co_await run_blocking([&] {
        remove_queued_item(manifest, loaded.payloads);
        remove_dir_if_empty(folder);
      });
      if (sent) report.sent.push_back(std::move(*sent));
      continue;
    }
    report.last_error = std::move(error);
    report.last_status = status;
    if (verdict == Verdict::EndPass) break;
    skipped_folders.push_back(folder);
  }

  report.queued = co_await run_blocking([&] {
    if (count_or_zero(root) == 0) remove_dir_if_empty(root);
    return count_unclaimed(root);
  });
  permit.release();
  co_return report;
}

}  // namespace kavro::outbox
