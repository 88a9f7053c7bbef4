// Fuzz entry for the names the program gives files it did not name itself: the saved name of a
// downloaded PDF (from the server's name for it) and the name a staged attachment carries (from the
// page's percent-encoded header) into the multipart form. A saved name is one plain, valid file name
// (no folder, no dot entry, no control character, at most 255 bytes) that ends in ".pdf"; the
// cleaning of a name changes nothing the second time; an attachment's name is valid UTF-8 without a
// control character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/generation_requests.h"
#include "calendar/generation_staging.h"
#include "calendar/pdf_downloads.h"
#include "common/text.h"
#include "fuzz_check.h"

namespace {

using kavro::fuzz::require;

bool has_control(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

void check_saved_name(const std::string& name) {
  require(!name.empty() && name.size() <= 255, "a saved name of a length no file system takes");
  require(kavro::sanitize_utf8(name) == name, "a saved name that is not valid UTF-8");
  require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos, "a saved name with a folder");
  // A leading dot may stay (". ." is saved as "..pdf", a hidden file, as the rule says); a dot entry
  // cannot, as ".pdf" always ends the name.
  require(name != "." && name != "..", "a saved name that is a dot entry");
  require(!has_control(name), "a saved name with a control character");
  require(name.size() >= 4 && kavro::ascii_lower(std::string_view(name).substr(name.size() - 4)) == ".pdf",
          "a saved name without the PDF ending");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro::calendar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string cleaned = sanitize_file_name(text);
  require(sanitize_file_name(cleaned) == cleaned, "cleaning a clean name changed it");
  check_saved_name(pdf_download_name(std::string(text), "kavro_plan_0123456789ab"));
  check_saved_name(pdf_download_name(std::nullopt, "kavro_plan_0123456789ab"));

  const std::string decoded = decode_file_name(text);
  require(!decoded.empty(), "an attachment without a name");
  require(kavro::sanitize_utf8(decoded) == decoded, "an attachment name that is not valid UTF-8");
  const std::string part_name = multipart_file_name(decoded);
  require(!has_control(part_name), "an attachment name with a control character in the form");
  require(part_name.size() == decoded.size(), "the form's name is not the attachment's");
  (void)usable_header_value(text);
  return 0;
}
