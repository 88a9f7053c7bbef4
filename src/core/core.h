#pragma once
// The core area: what the whole program shares above the platform layer and below the areas that
// run lessons and accounts: the settings and where they are kept, the stored login, the interface
// language, reading a page command's arguments, the platform commands of the pages, and the two
// windows' placement and behaviour (through the seams' window interface, never GTK).
//
//   settings_record.h    the settings record, its change record and their JSON forms
//   settings_store.h     the one live copy of the settings, the settings file, the credential store
//   stored_login.h       where the login token lives and how a sign-in or sign-out is recorded
//   account_records.h    the account records the stored login shares with the account area
//   token_prefix.h       the prefix of a session token
//   ui_language.h        the four interface languages (UiLanguage) and the first-run guess
//   command_args.h       reading a page command's arguments, key by key, in declared order
//   platform_commands.h  installation and session facts, links, microphone permission, launch at login
//   window_settings.h    what the window code needs of the settings store
//   window_fit.h         pure window geometry: pixels, fitting into work areas, the card's corners
//   main_window.h        the main window's place, its moves and its title-bar commands
//   corner_window.h      the corner card's window, its corner and its snap after a drag
//
// Callers: the application's set-up and dispatcher (src/app/) build the settings store and the
// windows and run the page commands; the account, session, outbox and calendar areas read the
// settings (settings_record.h, settings_store.h) and the stored login; the calendar shows and hides
// the corner card.
#include "core/account_records.h"
#include "core/command_args.h"
#include "core/corner_window.h"
#include "core/main_window.h"
#include "core/platform_commands.h"
#include "core/settings_record.h"
#include "core/settings_store.h"
#include "core/stored_login.h"
#include "core/token_prefix.h"
#include "core/ui_language.h"
#include "core/window_fit.h"
#include "core/window_settings.h"
