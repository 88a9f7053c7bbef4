#pragma once
// The platform area: the operating system's services behind small interfaces of ours, with their
// Linux implementations beside them (PulseAudio, Secret Service, X11, OpenCV, libjpeg-turbo, GIO,
// the XDG folders). Only this area and the window shell include those libraries' headers; the
// headers listed here are free of them. It holds no policy of the program's own: which device a
// lesson records from, when a screenshot is due or what a probe's answer means for a page is the
// business of the areas above. Windows and web views belong to src/shell/.
//
//   audio_host.h          the computer's audio endpoints and streams on them (PulseAudio)
//   credential_store.h    the login token in the system's credential store (Secret Service)
//   screen_source.h       the screen as a picture source: the primary screen and a scaled copy
//   screen_source_x11.h   its X11 implementation (MIT-SHM, else GetImage; refuses on Wayland)
//   screen_source_scale.h picture reduction by area averaging
//   frame_digest.h        a 64-bit digest that tells a changed screen from an unchanged one
//   face_detector.h       frontal faces in grey images (OpenCV's cascade)
//   jpeg_encoder.h        JPEG encoding of captured frames
//   probes.h              installation and session facts: build number, remote session, consent
//   autostart.h           launch at login through the desktop's autostart folder
//   opener.h              handing a file or folder to the desktop's default handler
//   child_process.h       starting a helper program that a thread of its own reaps
//   folders.h             the program's per-user folders and its application identifier
//   user_dirs.h           the desktop's well-known user folders (xdg-user-dirs)
//   thread_name.h         naming the calling thread (a library of its own, kavro_thread_name)
//   gobject_ptr.h         owning pointers for GLib objects; it includes GLib, so only the sources
//                         of this area and of src/shell/ include it, and it is not included below
//
// Callers: the application's set-up (src/app/) makes most of the Linux implementations and hands
// them to the areas; the settings store (src/core/) makes the credential store. The audio area
// streams through audio_host.h and starts the chime's player with child_process.h; the lesson
// (src/session/) captures, digests, masks and encodes the screen and reads the probes at its
// start; the platform commands (src/core/) read the probes and launch at login; the outbox and
// the calendar open folders and files; the runtime, the HTTP client and the audio capture name
// their threads; the shell finds its data folder in folders.h and holds its GLib objects in
// gobject_ptr.h's pointers.
#include "platform/audio_host.h"
#include "platform/autostart.h"
#include "platform/child_process.h"
#include "platform/credential_store.h"
#include "platform/face_detector.h"
#include "platform/folders.h"
#include "platform/frame_digest.h"
#include "platform/jpeg_encoder.h"
#include "platform/opener.h"
#include "platform/probes.h"
#include "platform/screen_source.h"
#include "platform/screen_source_scale.h"
#include "platform/screen_source_x11.h"
#include "platform/thread_name.h"
#include "platform/user_dirs.h"
