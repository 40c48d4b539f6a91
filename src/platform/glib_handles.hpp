#pragma once

// Owning pointers for GLib's objects, errors, strings and variants.

#include <glib-object.h>

#include "platform/handle.hpp"

namespace hk::platform {

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;
using GErrorPtr = Handle<GError, g_error_free>;
using GCharPtr = Handle<char, g_free>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;

}  // namespace hk::platform
