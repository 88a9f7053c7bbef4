#pragma once
// The seams: what the areas know of the window shell, and nothing of GTK or WebKit. The GTK
// implementation lives in src/shell/ and only src/app/ includes it; every other area depends on
// these interfaces alone, so its tests can put a recording fake behind them.
//
//   event_sink.h    named events with JSON payloads, pushed to the pages from any thread
//   window_host.h   window operations, queries and events, with their geometry types
//   product.h       the program's name, version, identifier and window labels
//
// Callers: the session, audio and core areas emit events and place windows through these; the
// account area and the platform facts read the version; src/app/ hands the shell's implementations in.
#include "seams/event_sink.h"
#include "seams/product.h"
#include "seams/window_host.h"
