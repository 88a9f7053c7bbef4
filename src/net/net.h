#pragma once
// The net area: the program's HTTP client over libcurl, with the rules that every exchange keeps
// whoever sends it (TLS verified against the system's store, time limits, redirects that never
// carry a body or a login elsewhere, cancellation that ends a request at once). It knows nothing
// of the maker's server: the addresses, status tables, error texts and reply records of its API
// belong to the account area (src/account/conventions.h, records.h). curl's headers stay in this
// area's sources.
//
//   http_types.h     requests (JSON, raw and multipart bodies, headers, time-outs), replies, errors
//   http_client.h    the client handle: one connection pool served by the "kavro-http" thread
//   address_rule.h   which addresses may carry a password or a login token, by curl's own parser
//   url_path.h       identifiers placed into request addresses as single path segments
//   curl_transfer.h  one exchange as a curl easy handle; internal to the client, not included below
//
// Callers: the application's set-up (src/app/) makes the shared client; the account flows and the
// connection test, the lesson (its start, loops, stop, recovery and extension), the outbox's
// uploads, session actions and drain, the calendar's sync, relays, generation requests and
// downloads, and the updater's client send their requests through it. The account conventions and
// the update manifest check addresses with address_rule.h; the account, calendar, outbox and
// session areas place identifiers with url_path.h.
#include "net/address_rule.h"
#include "net/http_client.h"
#include "net/http_types.h"
#include "net/url_path.h"
