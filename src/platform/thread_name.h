#pragma once
// Naming the calling thread, so that a debugger, `top -H` and crash reports show what each of the
// program's threads is for. Its own small library (kavro_thread_name) so that the runtime and the
// HTTP client can name their threads without taking in the rest of the platform layer.
#include <string_view>

namespace kavro::platform {

// Names the calling thread. Linux keeps the first 15 bytes of the name; the rest is cut off.
void name_this_thread(std::string_view name);

}  // namespace kavro::platform
