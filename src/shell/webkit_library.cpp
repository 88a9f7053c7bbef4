#include "shell/webkit_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/main_thread.h"

// The library whose dependencies bring JavaScriptCore and libsoup; its name is fixed by the API
// version the shell is written against (webkit2gtk-4.1).
constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

// Every WebKit, JavaScriptCore and libsoup function the shell calls, type-checking functions that
// their cast macros call included. A function missing here fails the link, so the list cannot fall
// behind the code.
#define KAVRO_WEBKIT_FUNCTIONS(X) \
  X(jsc_value_get_context) \
  X(jsc_value_is_object) \
  X(jsc_value_is_string) \
  X(jsc_value_is_undefined) \
  X(jsc_value_new_string) \
  X(jsc_value_object_get_property) \
  X(jsc_value_to_json) \
  X(jsc_value_to_string) \
  X(soup_message_headers_append) \
  X(soup_message_headers_new) \
  X(webkit_application_info_new) \
  X(webkit_application_info_set_name) \
  X(webkit_application_info_set_version) \
  X(webkit_application_info_unref) \
  X(webkit_automation_session_set_application_info) \
  X(webkit_feature_get_identifier) \
  X(webkit_feature_list_get) \
  X(webkit_feature_list_get_length) \
  X(webkit_feature_list_unref) \
  X(webkit_navigation_action_get_request) \
  X(webkit_navigation_policy_decision_get_navigation_action) \
  X(webkit_navigation_policy_decision_get_type) \
  X(webkit_permission_request_allow) \
  X(webkit_permission_request_deny) \
  X(webkit_policy_decision_ignore) \
  X(webkit_script_message_reply_ref) \
  X(webkit_script_message_reply_return_error_message) \
  X(webkit_script_message_reply_return_value) \
  X(webkit_script_message_reply_unref) \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled) \
  X(webkit_security_manager_register_uri_scheme_as_secure) \
  X(webkit_settings_get_all_features) \
  X(webkit_settings_new) \
  X(webkit_settings_set_allow_file_access_from_file_urls) \
  X(webkit_settings_set_allow_universal_access_from_file_urls) \
  X(webkit_settings_set_enable_developer_extras) \
  X(webkit_settings_set_enable_media_stream) \
  X(webkit_settings_set_enable_write_console_messages_to_stdout) \
  X(webkit_settings_set_feature_enabled) \
  X(webkit_settings_set_hardware_acceleration_policy) \
  X(webkit_settings_set_javascript_can_open_windows_automatically) \
  X(webkit_uri_request_get_uri) \
  X(webkit_uri_scheme_request_finish_error) \
  X(webkit_uri_scheme_request_finish_with_response) \
  X(webkit_uri_scheme_request_get_path) \
  X(webkit_uri_scheme_request_get_uri) \
  X(webkit_uri_scheme_response_new) \
  X(webkit_uri_scheme_response_set_content_type) \
  X(webkit_uri_scheme_response_set_http_headers) \
  X(webkit_uri_scheme_response_set_status) \
  X(webkit_user_content_manager_add_script) \
  X(webkit_user_content_manager_new) \
  X(webkit_user_content_manager_register_script_message_handler_with_reply) \
  X(webkit_user_content_manager_unregister_script_message_handler) \
  X(webkit_user_media_permission_is_for_audio_device) \
  X(webkit_user_media_permission_is_for_display_device) \
  X(webkit_user_media_permission_is_for_video_device) \
  X(webkit_user_media_permission_request_get_type) \
  X(webkit_user_script_new) \
  X(webkit_user_script_unref) \
  X(webkit_web_context_get_security_manager) \
  X(webkit_web_context_new_with_website_data_manager) \
  X(webkit_web_context_register_uri_scheme) \
  X(webkit_web_context_set_automation_allowed) \
  X(webkit_web_context_set_cache_model) \
  X(webkit_web_context_set_sandbox_enabled) \
  X(webkit_web_view_call_async_javascript_function) \
  X(webkit_web_view_call_async_javascript_function_finish) \
  X(webkit_web_view_evaluate_javascript) \
  X(webkit_web_view_get_type) \
  X(webkit_web_view_get_uri) \
  X(webkit_web_view_load_uri) \
  X(webkit_web_view_set_background_color) \
  X(webkit_website_data_manager_new)

namespace {

using EntryTarget = void (*)();

[[noreturn]] void webkit_not_loaded() {
  std::fputs("kavro: a WebKit function was called before WebKit was loaded\n", stderr);
  std::abort();
}

}  // namespace

// Where each entry point jumps: the library's function once it is loaded. Hidden, so that an entry
// point reaches its pointer directly, also from within a shared object.
extern "C" {
#define KAVRO_WEBKIT_TARGET(name) __attribute__((visibility("hidden"))) EntryTarget kavro_webkit_##name = &webkit_not_loaded;
KAVRO_WEBKIT_FUNCTIONS(KAVRO_WEBKIT_TARGET)
#undef KAVRO_WEBKIT_TARGET
}

// The entry points: a jump through the pointer, which leaves every argument register as the caller
// set it, whatever the function's signature.
#if defined(__x86_64__)
#define KAVRO_WEBKIT_ENTRY(name)                                               \
  __asm__(".text\n.p2align 4\n.globl " #name "\n.type " #name ", @function\n" \
          #name ":\n\tjmp *kavro_webkit_" #name "(%rip)\n.size " #name ", .-" #name "\n");
#elif defined(__aarch64__)
#define KAVRO_WEBKIT_ENTRY(name)                                                          \
  __asm__(".text\n.p2align 2\n.globl " #name "\n.type " #name ", %function\n" #name      \
          ":\n\tadrp x16, kavro_webkit_" #name "\n\tldr x16, [x16, :lo12:kavro_webkit_" #name \
          "]\n\tbr x16\n.size " #name ", .-" #name "\n");
#else
#error "WebKit entry points are written for x86-64 and AArch64"
#endif
KAVRO_WEBKIT_FUNCTIONS(KAVRO_WEBKIT_ENTRY)
#undef KAVRO_WEBKIT_ENTRY

namespace kavro::shell {

namespace {

std::expected<void, std::string> load_once() {
  // Global: WebKit's own modules (its injected bundle loader, GStreamer plug-ins) look symbols up
  // in the global scope as they would in a linked program.
  void* library = ::dlopen(kWebKitLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", kWebKitLibrary, why != nullptr ? why : "unknown error"));
  }
  // The library stays loaded for the life of the process.
  auto resolve = [library](const char* name, EntryTarget& target) -> bool {
    void* found = ::dlsym(library, name);
    if (found == nullptr) return false;
    std::memcpy(&target, &found, sizeof target);
    return true;
  };
#define KAVRO_WEBKIT_RESOLVE(name)                           \
  if (!resolve(#name, kavro_webkit_##name)) {                \
    return std::unexpected(fmt::format("{} has no {}", kWebKitLibrary, #name)); \
  }
  KAVRO_WEBKIT_FUNCTIONS(KAVRO_WEBKIT_RESOLVE)
#undef KAVRO_WEBKIT_RESOLVE
  return {};
}

}  // namespace

std::expected<void, std::string> load_webkit_library() {
  assert_main_thread();
  static const std::expected<void, std::string> loaded = load_once();
  return loaded;
}

}  // namespace kavro::shell
