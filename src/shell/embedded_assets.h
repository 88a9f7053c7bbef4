#pragma once
// The program's own pages, generated from ui/ when the program is built.
#include "shell/asset_table.h"

namespace kavro::shell {

const AssetTable& embedded_ui_assets();

}  // namespace kavro::shell
