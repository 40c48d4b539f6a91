/*
 * Checks that a user's software-GL request selects software rendering, and that
 * RenderingEnvironment sets GDK_GL and WEBKIT_DISABLE_DMABUF_RENDERER only for the object's
 * lifetime.
 */
#include "host/rendering.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.hpp"

namespace hk::host {
namespace {

using test_support::ScopedEnv;

TEST(Rendering, SoftwareGlAskedForByTheUserMeansSoftware) {
    ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", "1");
    EXPECT_EQ(display_rendering(), Rendering::software);
}

// Returns nullopt for an unset variable, which keeps it apart from a variable set to the empty
// string.
std::optional<std::string> env(const char* name) {
    const char* value = g_getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// ScopedEnv with nullopt unsets the variable for its scope. In software mode the variables are set
// and then removed again by the destructor, while hardware mode sets neither. Values the user set
// beforehand survive software mode unchanged.
TEST(Rendering, GlSetupIsSkippedOnlyWhileTheEnvironmentLivesAndTheUsersSettingsStay) {
    const char* kDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
    {
        ScopedEnv gl("GDK_GL", std::nullopt);
        ScopedEnv dmabuf(kDmabuf, std::nullopt);
        {
            RenderingEnvironment software(Rendering::software);
            EXPECT_EQ(env("GDK_GL"), "disable");
            EXPECT_EQ(env(kDmabuf), "1");
        }
        EXPECT_EQ(env("GDK_GL"), std::nullopt) << "programs started later must not inherit it";
        EXPECT_EQ(env(kDmabuf), std::nullopt);
        {
            RenderingEnvironment hardware(Rendering::hardware);
            EXPECT_EQ(env("GDK_GL"), std::nullopt);
            EXPECT_EQ(env(kDmabuf), std::nullopt);
        }
    }
    ScopedEnv gl("GDK_GL", "always");
    ScopedEnv dmabuf(kDmabuf, "0");
    {
        RenderingEnvironment software(Rendering::software);
        EXPECT_EQ(env("GDK_GL"), "always");
        EXPECT_EQ(env(kDmabuf), "0");
    }
    EXPECT_EQ(env("GDK_GL"), "always");
    EXPECT_EQ(env(kDmabuf), "0");
}

}  // namespace
}  // namespace hk::host
