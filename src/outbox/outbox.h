#pragma once
// The outbox area: the promise that no lesson item is lost. Every audio chunk and screenshot that
// the server did not take at once, and every lesson stop the server has not heard of, is kept as
// files under the captures folder until it is delivered or deliberately discarded by a rule.
//
//   captures.h      the captures folder and its two page commands
//   layout.h        folder and file names, counts of queued items
//   items.h         the lesson items and their self-wiping payload buffers
//   manifest.h      an item's manifest file and its strict reader
//   enqueue.h       writing an item into the outbox or the held folder, crash-safely
//   outgoing_chunk.h  one audio chunk of a live lesson from its cut to its settle: written first and
//                   claimed, or in memory only; delivered, queued or dropped
//   stop_summary.h  the report of a stopped lesson
//   markers.h       "recording.mark" and "pending.stop", interrupted lessons, pending work
//   housekeeping.h  delivery order, the held folder's move, removals
//
// Callers: the recording loop hands each chunk to an OutgoingChunk and settles it; the screenshot
// loop enqueues; the drain lists, reads and removes; lesson start, stop and launch recovery write
// and clear markers and move or delete held folders; the dispatcher runs the page commands; the
// account sign-in asks about pending work.
#include "outbox/captures.h"
#include "outbox/enqueue.h"
#include "outbox/housekeeping.h"
#include "outbox/items.h"
#include "outbox/layout.h"
#include "outbox/manifest.h"
#include "outbox/markers.h"
#include "outbox/outgoing_chunk.h"
#include "outbox/stop_summary.h"
