#pragma once
// The account area: the rules of every request to the server, the tutor's account flows and the
// server connection test.
//
//   conventions.h      addresses, token kinds, status tables, Retry-After and error codes, user texts,
//                      the client header of calendar and generation requests
//   records.h          JSON forms of the account records, the strict login-reply reader,
//                      StatusSummary and ApiReply
//   requests.h         the auth action, the session revocation, the status summary GET
//   account_env.h      what the commands need of the application state
//   sign_in.h          sign-in, registration, its check, the subject list, the other-account guard
//   account_upkeep.h   password change, sign-out, verification e-mail, referral status
//   connection_test.h  the server connection test
//   commands.h         the commands at the pages' level, for the dispatcher
//
// Callers: the dispatcher runs the commands; the session, upload and calendar areas use the
// conventions (texts of failed exchanges and refused tokens, the client header, path segments).
#include "account/account_env.h"
#include "account/account_upkeep.h"
#include "account/commands.h"
#include "account/connection_test.h"
#include "account/conventions.h"
#include "account/records.h"
#include "account/requests.h"
#include "account/sign_in.h"
