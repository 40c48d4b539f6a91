#pragma once

// Owning pointers for GLib's objects, errors, strings, variants and lists.

#include <glib-object.h>

#include "platform/handle.hpp"

namespace hk::platform {

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;
using GErrorPtr = Handle<GError, g_error_free>;
using GCharPtr = Handle<char, g_free>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;

// A list that owns its elements, releasing each with `ReleaseElement`.
template <GDestroyNotify ReleaseElement>
void release_list(GList* list) {
    g_list_free_full(list, ReleaseElement);
}
template <GDestroyNotify ReleaseElement>
using GListPtr = Handle<GList, release_list<ReleaseElement>>;

}  // namespace hk::platform
