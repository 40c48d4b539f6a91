#pragma once

#include <string>

#include "host/app.hpp"
#include "host/assets.hpp"
#include "result.hpp"
#include "updates/semver.hpp"

namespace hk::lib {

// The package information of the running program. Only the version is read (the window title,
// app_version, the update check); the other fields are part of the compiled-in configuration and
// carried with it, though nothing reads them.
struct PackageInfo {
    std::string name;
    updates::SemVer version;
    std::string authors;
    std::string description;
    std::string module_name;
};

// The compiled-in application context: what the host needs (identity, the window "main", the
// content security policy, the embedded page, the window icons) and the package information.
struct AppContext {
    host::AppContext host;
    PackageInfo package;
};

// The content security policy of the page (the host adds the script hash sources).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src https://fonts.gstatic.com; "
    "img-src 'self' data:";

// Builds the context around the page's asset table. Fails only if the compiled-in version text is
// not a semantic version.
Result<AppContext> build_app_context(const host::AssetTable& assets);

}  // namespace hk::lib
