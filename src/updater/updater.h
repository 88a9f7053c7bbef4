#pragma once
// The updater: finds newer releases of the program on the update host, offers them to the main
// window, and on the tutor's request downloads, verifies and installs one while no lesson records or
// is being finalised, then restarts the program.
//
//   auto_updater.h     the shared state, the offer as the pages see it, the install gate
//   version.h          release versions and their order
//   manifest.h         the update manifest and this build's platform entry
//   release_signature.h  minisign keys and signatures, the signed version
//   updater_settings.h the endpoint and release key, with their built-in values
//   update_client.h    fetching the manifest and the package
//   installer.h        putting the new executable in place and restarting
//   updater_env.h      what the check, the task and the commands reach
//   update_check.h     the check and the periodic task
//   update_commands.h  "check_for_update" and "install_update"
#include "updater/auto_updater.h"
#include "updater/installer.h"
#include "updater/manifest.h"
#include "updater/release_signature.h"
#include "updater/update_check.h"
#include "updater/update_client.h"
#include "updater/update_commands.h"
#include "updater/updater_env.h"
#include "updater/updater_settings.h"
#include "updater/version.h"
