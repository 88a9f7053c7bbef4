#pragma once
// The common area: small pieces that every area uses and that know nothing of lessons, accounts or
// windows, below all the others (it includes no other area). It needs only the standard library,
// nlohmann/json and fmt; its reaches into the operating system are POSIX file work and the
// memory calls of allocator.h. A service of the system (sound, screen, keyring, desktop) belongs to
// src/platform/, a program rule to its area.
//
//   text.h           Unicode trimming, UTF-8 repair, ASCII case
//   json_util.h      the strict JSON reader (no repeated keys, a depth limit), Json and OrderedJson,
//                    text output that never throws
//   diag.h           diagnostic lines on standard error, one write each, a prefix per area
//   file_read.h      reading back a file the program wrote, without following links or blocking
//   file_write.h     writing a file whole, flushed and renamed into place: a crash leaves old or new
//   poison_lock.h    a value reached only under its lock, which remembers a holder that failed
//   wiped_buffer.h   memory that held lesson audio, images or a secret, zeroed before it is freed
//   localised_text.h the four interface languages and the lookup in a table of localised texts
//   main_thread.h    the check that a function said to run on the main thread does (test builds)
//   allocator.h      the allocator's settings for large blocks, set first thing in main, and large
//                    blocks made resident in one call
//
// Callers: every area. The settings store (src/core/), the outbox, the updater, the calendar's
// downloads and the platform's autostart entry and user folders read and write files with
// file_read.h and file_write.h; the audio, outbox, session and platform areas keep lesson audio and
// images in wiped buffers; the settings store, the windows, the calendar hub, the audio capture and
// the lesson hold their shared state behind poison_lock.h; the audio and core areas look their
// texts up by localised_text.h; the functions declared to run on the main thread (the shell, the
// window steps, the page commands the dispatcher runs there) check it with main_thread.h.
#include "common/allocator.h"
#include "common/diag.h"
#include "common/file_read.h"
#include "common/file_write.h"
#include "common/json_util.h"
#include "common/localised_text.h"
#include "common/main_thread.h"
#include "common/poison_lock.h"
#include "common/text.h"
#include "common/wiped_buffer.h"
