#pragma once
// The shape of the outbox on disk and the counts taken of it.
//
//   <captures root>/kavro-outbox/<session folder>/   items waiting to be sent, and the markers
//   <captures root>/kavro-held/<session folder>/     items of a lesson's first minutes, no markers
//
// A session folder holds, per item, its payload files and one manifest named <base>.json, where the
// base name starts with the zero-padded creation time and sequence number, so that the byte order of
// the names is the order of creation. Only files named *.json count as queued items.
#include <cstdint>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::outbox {

inline constexpr std::string_view kOutboxDirName = "kavro-outbox";
inline constexpr std::string_view kHeldDirName = "kavro-held";
// An enqueue is refused when its root already holds this many manifests.
inline constexpr std::size_t kOutboxCapacity = 500;
// The longest session folder name, in characters.
inline constexpr std::size_t kOutboxSessionDirMaxChars = 96;

enum class ItemKind { Audio, Screenshot };

// The folder name of a session id: its first 96 characters, each kept when it is an ASCII letter,
// digit or "-" and replaced by "_" otherwise (so "/" and "." never reach a path); "session" for an
// empty id. A program-made id (a UUID) is its own folder name. Any thread.
std::string session_dir_name(std::string_view session_id);

// The outbox root and the held root for the settings' localCapturesDir (under the captures root).
// Neither creates nor checks the folder; the error is that of the captures root. Any thread.
std::expected<std::filesystem::path, std::string> outbox_root(std::string_view local_captures_dir);
std::expected<std::filesystem::path, std::string> held_root(std::string_view local_captures_dir);

// A root joined with the session folder of `session_id`.
std::filesystem::path session_dir(const std::filesystem::path& root, std::string_view session_id);

// An item's base name: creation time (Unix ms, at least 15 digits), "_", sequence number (6 digits),
// "_audio_" or "_screen_", then the chunk or screenshot index (at least 6 digits).
std::string item_base_name(std::uint64_t created_at_ms, std::uint64_t sequence, ItemKind kind, std::uint64_t index);

// The payload files of an item are its base name followed by these; the manifest is <base>.json.
inline constexpr std::string_view kTutorFileSuffix = "_tutor.wav";
inline constexpr std::string_view kStudentFileSuffix = "_student.wav";
inline constexpr std::string_view kJpegFileSuffix = ".jpg";

// Entries of `folder` whose name has the extension "json"; 0 when it can't be listed.
std::size_t count_json_files(const std::filesystem::path& folder);

// The sum of count_json_files over the folders in `root`; nothing when the root can't be listed.
// Files lying in the root itself, markers and temporary manifests never count.
std::optional<std::size_t> count_queued_manifests(const std::filesystem::path& root);

// count_queued_manifests, with 0 for a root that can't be listed.
std::size_t count_outbox_manifests(const std::filesystem::path& root);

// count_json_files of the session's folder in `root`.
std::size_t count_session_manifests(const std::filesystem::path& root, std::string_view session_id);

}  // namespace kavro::outbox
