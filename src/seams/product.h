#pragma once
// Who the program is: its name, version and identifier, as the window shell, the server's client
// header and the pages' platform facts give them. The version comes from the build's project
// version. Any thread.
#include <string_view>

#include "seams/product_version.h"

namespace kavro::seams {

inline constexpr std::string_view kProductName = "Kavro";
inline constexpr std::string_view kVersion = kProductVersion;
inline constexpr int kVersionMajor = kProductVersionMajor;
inline constexpr int kVersionMinor = kProductVersionMinor;
inline constexpr int kVersionPatch = kProductVersionPatch;
// The application id: the single-instance bus name, the data folder and the credential entry.
inline constexpr std::string_view kIdentifier = "app.kavro.marlune";
inline constexpr std::string_view kDescription = "Kavro \u2014 lesson capture for tutors";
inline constexpr std::string_view kPackageShortName = "kavro";

// The labels of the program's two windows.
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kCornerLabel = "corner";

}  // namespace kavro::seams
