#pragma once

// Ownership of a C library's handle: `Handle<EVP_MD_CTX, EVP_MD_CTX_free>` releases the handle
// with the library's own function when it goes out of scope. A null handle is never released.

#include <memory>

namespace hk::platform {

template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* handle) const {
        Release(handle);
    }
};

template <class T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace hk::platform
