#include "host/rendering.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hk::host {
namespace {

// Sets or clears one environment variable for the scope, then restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = g_getenv(name)) old_ = old;
        if (value) {
            g_setenv(name, value, TRUE);
        } else {
            g_unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            g_setenv(name_, old_->c_str(), TRUE);
        } else {
            g_unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::optional<std::string> gdk_gl() {
    const char* value = g_getenv("GDK_GL");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(Rendering, SoftwareGlAskedForByTheUserMeansSoftware) {
    ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", "1");
    EXPECT_EQ(display_rendering(), Rendering::software);
}

TEST(Rendering, GtkSkipsGlOnlyWhileTheChoiceLivesAndKeepsTheUsersSetting) {
    {
        ScopedEnv unset("GDK_GL", nullptr);
        {
            GtkRenderingChoice choice(Rendering::software);
            EXPECT_EQ(gdk_gl(), "disable");
        }
        EXPECT_EQ(gdk_gl(), std::nullopt) << "programs started later must not inherit it";
        {
            GtkRenderingChoice choice(Rendering::hardware);
            EXPECT_EQ(gdk_gl(), std::nullopt);
        }
    }
    ScopedEnv users("GDK_GL", "always");
    {
        GtkRenderingChoice choice(Rendering::software);
        EXPECT_EQ(gdk_gl(), "always");
    }
    EXPECT_EQ(gdk_gl(), "always");
}

}  // namespace
}  // namespace hk::host
