#include "outbox/drain.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/diag.h"
#include "common/file_read.h"
#include "outbox/file_ops.h"
#include "outbox/housekeeping.h"
#include "outbox/manifest.h"
#include "outbox/queued_item.h"
#include "runtime/runtime.h"

namespace kavro::outbox {
namespace {

namespace fs = std::filesystem;

bool names_own_file(const std::string& name, const fs::path& own) { return name == own.filename().native(); }

struct ReadyAudio {
  WrittenAudioChunk chunk;
};
struct ReadyScreenshot {
  ScreenshotUpload screenshot;
};
struct Settled {};  // removed or skipped by the rules; the pass goes on
// Cannot be read now (no permission, an I/O error, too many open files, a damaged manifest that
// cannot be moved out of the way): left as it is for this pass, which goes on with the others; the
// next pass tries it again.
struct Unreadable {
  std::string problem;  // the file and the reason, for the log
};

struct LoadedItem {
  std::variant<Settled, Unreadable, ReadyAudio, ReadyScreenshot> state;
  std::vector<fs::path> payloads;
};

LoadedItem unreadable(const fs::path& file, const FileError& error) {
  return LoadedItem{Unreadable{fmt::format("{}: {}", file.native(), error.text)}, {}};
}

// Blocking: reads one queued item, or settles it when it can never be sent.
LoadedItem load_queued_item(const fs::path& manifest_path) {
  const fs::path folder = manifest_path.parent_path();
  const OwnPayloads own = own_payloads(manifest_path);
  // An item that can never be sent as it is: the manifest and the item's own payloads go. A
  // manifest that is no removable file (a folder named like one, say) is moved aside instead, once,
  // so that no later pass meets it again.
  auto drop_damaged = [&](std::string_view reason) {
    const fs::path payloads[] = {own.tutor, own.student, own.jpeg};
    remove_queued_item(manifest_path, payloads);
    struct stat st {};
    if (::lstat(manifest_path.c_str(), &st) == 0) {
      auto aside = move_manifest_aside(manifest_path);
      if (!aside) {
        return LoadedItem{Unreadable{fmt::format("{}: damaged ({}) and cannot be moved aside: {}",
                                                 manifest_path.native(), reason, aside.error())},
                          {}};
      }
      log_fmt(kSessionLogPrefix, "moved a damaged outbox item {} aside as {}: {}", manifest_path.filename().native(),
              aside->filename().native(), reason);
    } else {
      log_fmt(kSessionLogPrefix, "dropped a damaged outbox item {}: {}", manifest_path.filename().native(), reason);
    }
    remove_dir_if_empty(folder);
    return LoadedItem{Settled{}, {}};
  };

  auto text = read_regular_file(manifest_path, kJsonFileMaxBytes);
  if (!text) {
    if (!is_lasting_read_error(text.error())) {
      // A folder (or other non-file) that cannot be opened is no manifest either, whoever may read it.
      struct stat st {};
      if (::lstat(manifest_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return drop_damaged("not a regular file");
      return unreadable(manifest_path, text.error());
    }
    if (text.error().code == ENOENT) {  // removed meanwhile
      remove_dir_if_empty(folder);
      return LoadedItem{Settled{}, {}};
    }
    return drop_damaged(text.error().text);
  }
  auto manifest = parse_outbox_manifest(*text);
  if (!manifest) return drop_damaged(manifest.error());

  LoadedItem loaded{Settled{}, {}};
  // A payload that is missing settles the item quietly (it was never complete); one that is not a
  // plain regular file of a sensible size is damage.
  auto settle_unreadable = [&](const FileError& error) {
    if (error.code == ENOENT || error.code == ENOTDIR) {
      remove_queued_item(manifest_path, loaded.payloads);
      remove_dir_if_empty(folder);
      return LoadedItem{Settled{}, {}};
    }
    return drop_damaged(fmt::format("payload: {}", error.text));
  };
  if (const auto* audio = std::get_if<AudioManifest>(&manifest->item)) {
    if (!names_own_file(audio->tutor_file, own.tutor) || !names_own_file(audio->student_file, own.student)) {
      return drop_damaged("the payload names are not the item's own");
    }
    loaded.payloads = {own.tutor, own.student};
    // Opened, not read: the upload streams them from the disk.
    auto tutor = open_regular_file(own.tutor, kPayloadFileMaxBytes);
    auto student = open_regular_file(own.student, kPayloadFileMaxBytes);
    if (!tutor && !is_lasting_read_error(tutor.error())) return unreadable(own.tutor, tutor.error());
    if (!student && !is_lasting_read_error(student.error())) return unreadable(own.student, student.error());
    if (!tutor) return settle_unreadable(tutor.error());
    if (!student) return settle_unreadable(student.error());
    WrittenAudioChunk chunk;
    chunk.session_id = audio->session_id;
    chunk.chunk_index = audio->chunk_index;
    chunk.start_ms = audio->start_ms;
    chunk.end_ms = audio->end_ms;
    chunk.sample_rate = audio->sample_rate;
    chunk.tutor_rms = audio->tutor_rms;
    chunk.student_rms = audio->student_rms;
    chunk.screenshots_count = audio->screenshots_count;
    chunk.screenshots_discarded = audio->screenshots_discarded;
    chunk.tutor_wav = std::move(*tutor);
    chunk.student_wav = std::move(*student);
    loaded.state = ReadyAudio{std::move(chunk)};
    return loaded;
  }

  const auto& shot = std::get<ScreenshotManifest>(manifest->item);
  if (!names_own_file(shot.jpeg_file, own.jpeg)) return drop_damaged("the payload name is not the item's own");
  loaded.payloads = {own.jpeg};
  auto jpeg = read_payload_file(own.jpeg);
  if (!jpeg) {
    if (!is_lasting_read_error(jpeg.error())) return unreadable(own.jpeg, jpeg.error());
    return settle_unreadable(jpeg.error());
  }
  ScreenshotUpload screenshot;
  screenshot.session_id = shot.session_id;
  screenshot.screenshot_index = shot.screenshot_index;
  screenshot.timestamp_ms = shot.timestamp_ms;
  screenshot.width = shot.width;
  screenshot.height = shot.height;
  screenshot.diff_pct = shot.diff_pct;
  screenshot.hamming_distance = shot.hamming_distance;
  screenshot.screenshots_count = shot.screenshots_count;
  screenshot.screenshots_discarded = shot.screenshots_discarded;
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

asio::awaitable<DrainReport> drain_outbox_round(net::HttpClient client, UploadGate gate, core::AppConfig settings,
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
    if (const auto* problem = std::get_if<Unreadable>(&loaded.state)) {
      // Left for a later pass, as if it were not queued: one item nobody can read must not hold up
      // the others (each pass would meet it first again), and is reported once, not at every pass.
      ++budget;
      if (gate.unreadable->note(manifest, problem->problem)) {
        log_fmt(kSessionLogPrefix, "cannot read the outbox item {}; it stays queued and is tried again at every pass",
                problem->problem);
      }
      continue;
    }
    gate.unreadable->forget(manifest);
    if (const auto* audio = std::get_if<ReadyAudio>(&loaded.state);
        audio && gate.claimed->claimed(audio->chunk.session_id, audio->chunk.chunk_index)) {
      ++budget;  // the loop's own upload: as if it were not queued
      continue;
    }
    if (std::holds_alternative<Settled>(loaded.state)) continue;

    std::optional<std::string> error;
    std::optional<std::uint16_t> status;
    std::optional<SentItem> sent;
    if (auto* audio = std::get_if<ReadyAudio>(&loaded.state)) {
      SentItem item{ItemKind::Audio, audio->chunk.chunk_index, audio->chunk.session_id};
      WrittenChunkUploadOutcome outcome =
          co_await upload_written_audio_chunk(client, pass_settings, std::move(audio->chunk), tools);
      if (outcome.kind == UploadStatus::Failed) {
        error = std::move(outcome.error);
        status = outcome.status;
      } else {
        sent = std::move(item);
      }
    } else {
      auto& shot = std::get<ReadyScreenshot>(loaded.state);
      SentItem item{ItemKind::Screenshot, shot.screenshot.screenshot_index, shot.screenshot.session_id};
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
