#pragma once
// One channel's store of captured audio (16 kHz, 16-bit, mono) and the conversion that fills it.
//
// A capture stream's data callback turns every block the audio layer delivers (any rate, channel
// count, F32/I16/U16) into 16 kHz mono samples and appends them to the channel's CaptureBuffer; the
// recording session cuts chunks from it and the level meters read its smoothed level and the count of
// samples received. The buffer keeps at most 12 s; the oldest samples go first. Every region that held
// samples which were taken, dropped, cleared or wiped is overwritten with zeros, and so are the
// callback's scratch lists after every block. The callback path does not allocate once warmed up.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/poison_lock.h"

namespace kavro::audio {

inline constexpr std::uint32_t kCaptureRateHz = 16000;
inline constexpr std::size_t kCaptureBufferMaxSamples = 192000;

// A fixed block of kCaptureBufferMaxSamples samples, of which the first `count` are held (oldest
// first). Everything past `count` is always zero, so zeroing the held prefix wipes the whole block.
class SampleStore {
 public:
  SampleStore();
  ~SampleStore();  // zeroes the block
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  std::size_t count() const { return count_; }
  const std::int16_t* data() const { return data_.get(); }
  std::int16_t* data() { return data_.get(); }
  void set_count(std::size_t count) { count_ = count; }

 private:
  std::unique_ptr<std::int16_t[]> data_;
  std::size_t count_ = 0;
};

// Shared by reference counting among the stream callback (the only producer), the capture handle and
// the readers.
struct CaptureBuffer {
  // Guards the held samples; the one lock of a buffer, taken for one list operation at a time and
  // never together with another lock. Carries the poisoned mark.
  PoisonLock<SampleStore> samples;
  // Samples pushed since a reader last exchanged it with 0.
  std::atomic<std::uint64_t> samples_received{0};
  // Smoothed RMS of recent blocks in 16-bit units; readers may store a decayed value back.
  std::atomic<float> level{0.0F};
};

// RMS of 16-bit samples (sum of squares in double precision); 0 for none.
float samples_rms(std::span<const std::int16_t> samples);

// Stream callback thread only.
void push_captured_samples(CaptureBuffer& buffer, std::span<const std::int16_t> block);
// Exactly n samples (padded with zeros when fewer are held) and their RMS over all n. The caller owns
// the samples, which are lesson audio: zero them once they are sent, queued or dropped. Any thread.
std::pair<std::vector<std::int16_t>, float> take_chunk_samples(CaptureBuffer& buffer, std::size_t n);
// Any thread.
std::size_t buffered_samples(CaptureBuffer& buffer);
void clear_capture_buffer(CaptureBuffer& buffer);
void wipe_capture_buffer(CaptureBuffer& buffer);

// Position of one stream's linear resampler; carried across blocks.
struct ResampleState {
  double step = 1.0;  // source frames per output sample
  double pos = 0.0;   // where the next output sample lies between the previous frame (0) and the current (1)
  float last = 0.0F;  // the previous source frame's mono value
  bool primed = false;

  // max(rate, 1000) / 16000.
  static ResampleState for_rate(std::uint32_t source_rate_hz);
};

std::int16_t sample_to_i16(float x);

// Downmixes `count` interleaved samples of `channels` channels, resamples to 16 kHz and appends the
// result to `out`. A trailing partial frame is ignored.
void downmix_resample_to_i16(ResampleState& state, const float* samples, std::size_t count, std::uint32_t channels,
                             std::vector<std::int16_t>& out);

enum class CaptureSampleFormat { F32, I16, U16 };

// The state one capture stream's data callback owns. Stream callback thread only.
struct CaptureContext {
  // Scratch lists of 2048 (and, for I16/U16, 4096 float) samples; rate floored at 1000 Hz for the
  // resampler step, channel count at least 1.
  CaptureContext(std::shared_ptr<CaptureBuffer> buffer, CaptureSampleFormat format, std::uint32_t rate_hz,
                 std::uint32_t channels);
  ~CaptureContext();  // zeroes the scratch lists
  CaptureContext(const CaptureContext&) = delete;
  CaptureContext& operator=(const CaptureContext&) = delete;

  std::vector<float> float_scratch;  // used for I16 and U16 input only
  std::vector<std::int16_t> scratch;
  ResampleState resample;
  std::shared_ptr<CaptureBuffer> buffer;
  std::uint32_t channels;
};

// The data callbacks of a capture stream, one per hardware sample format; `block` holds interleaved
// samples. Stream callback thread only.
void capture_data_callback(CaptureContext& context, std::span<const float> block);
void capture_data_callback(CaptureContext& context, std::span<const std::int16_t> block);
void capture_data_callback(CaptureContext& context, std::span<const std::uint16_t> block);

}  // namespace kavro::audio
