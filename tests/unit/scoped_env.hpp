#pragma once

// Environment variables for one test: set or cleared for a scope, then restored.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hk::test_support {

// Each set() changes one variable (nullopt clears it); when the object goes away, every variable
// gets back the value it had before, the last change undone first.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const char* name, const std::optional<std::string>& value) { set(name, value); }
    ScopedEnv(ScopedEnv&&) = default;
    ScopedEnv& operator=(ScopedEnv&&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }

    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }

  private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace hk::test_support
