// Ownership of GMime's reference-counted objects: one unref when the pointer goes.
#pragma once

#include <glib-object.h>

#include <memory>

namespace maildir {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace maildir
