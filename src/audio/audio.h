#pragma once
// The audio area: the two channels of a lesson or an audio check (the tutor's microphone and the
// student's side, taken from the loopback of an output device or from an input) as 16 kHz mono
// samples, the choice of the devices, the live levels of the audio check, the chime that tests the
// student channel, and the WAV form of a chunk. The sound server itself is reached only through
// platform/audio_host.h; nothing here records to disk.
//
//   capture_buffer.h   one channel's sample store and the conversion of any block into it
//   device_policy.h    the endpoints as the policy sees them, the tutor microphone's choice
//   capture_streams.h  opening, starting and pausing the streams that feed the buffers
//   capture_engine.h   the capture thread ("kavro-audio-cap") that owns both channels' streams
//   message_channel.h  the message channel the capture thread is commanded through
//   audio_check.h      the audio check: both channels, live meters, its time limit
//   audio_warnings.h   the silent-student report, engine-switch texts, the audio-levels record
//   student_watch.h    the student channel's health over a lesson, one step per chunk
//   chime.h            the two-note chime and the process that plays it
//   wav.h              a chunk's WAV file
//
// Callers: the lesson (src/session/: lesson_start, the recording loop and the level meter) opens
// a capture, cuts its buffers into chunks and steps the student watch with each; the command dispatcher and the application's set-up
// (src/app/) run the audio check, the chime and the device lists; the platform commands
// (src/core/platform_commands.h) take two probe verdicts from audio_warnings.h.
#include "audio/audio_check.h"
#include "audio/audio_warnings.h"
#include "audio/capture_buffer.h"
#include "audio/capture_engine.h"
#include "audio/capture_streams.h"
#include "audio/chime.h"
#include "audio/device_policy.h"
#include "audio/message_channel.h"
#include "audio/student_watch.h"
#include "audio/wav.h"
