/*
 * Builds the compiled-in context. It parses kVersion into a SemVer, fills in the package
 * information and host identity, and adds one resizable, decorated window "main" that loads
 * index.html. It then attaches the page's asset table and whichever embedded window icons are
 * found.
 */
#include "lib/context.hpp"

#include <array>

#include "embedded/icons.hpp"
#include "hoardkit_app_id.hpp"
#include "hoardkit_version.hpp"
#include "result.hpp"

namespace hk::lib {

Result<AppContext> build_app_context(const host::AssetTable& assets) {
    auto version = updates::SemVer::parse(kVersion);
    if (!version) return fail("bad package version: " + version.error());

    AppContext context;
    context.package = PackageInfo{
        .name = "HoardKit",
        .version = *version,
        .authors = "you",
        .description = "Органайзер веб-разработчика",
        .module_name = "hoardkit",
    };
    host::AppContext& host = context.host;
    host.product_name = "HoardKit";
    host.identifier = std::string(kAppId);
    host.windows.push_back(host::WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = "HoardKit",
        .width = 1200,
        .height = 800,
        .min_width = 900,
        .min_height = 600,
        .resizable = true,
        .decorated = true,
    });
    host.content_security_policy = std::string(kContentSecurityPolicy);
    // The table is kept by address, so the table passed in must outlive the returned context.
    host.assets = &assets;
    // An icon the lookup does not return is skipped, so the list holds zero to two PNGs, the 32
    // before the 128.
    for (std::string_view key : std::array<std::string_view, 2>{"/32x32.png", "/128x128.png"}) {
        if (auto png = embedded::icons().get(key)) host.window_icons_png.push_back(std::move(*png));
    }
    return context;
}

}  // namespace hk::lib
