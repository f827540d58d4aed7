#pragma once
// GPtr<T>: owns one reference to a GLib, GTK or WebKit object and gives it
// back with the type's own unref function. Every owned type is listed below,
// so a type without one does not compile instead of being freed the wrong way.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace kestrova::shell::gtk {

template <typename T>
struct Unref;

template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

#define KESTROVA_GPTR_UNREF(Type, unref)         \
  template <>                                    \
  struct Unref<Type> {                           \
    void operator()(Type* p) const { unref(p); } \
  }

KESTROVA_GPTR_UNREF(gchar, g_free);
KESTROVA_GPTR_UNREF(GError, g_error_free);
KESTROVA_GPTR_UNREF(GBytes, g_bytes_unref);
KESTROVA_GPTR_UNREF(GPtrArray, g_ptr_array_unref);
KESTROVA_GPTR_UNREF(GUri, g_uri_unref);
KESTROVA_GPTR_UNREF(WebKitUserScript, webkit_user_script_unref);
KESTROVA_GPTR_UNREF(WebKitApplicationInfo, webkit_application_info_unref);
KESTROVA_GPTR_UNREF(WebKitScriptMessageReply, webkit_script_message_reply_unref);

// GObjects.
KESTROVA_GPTR_UNREF(GInputStream, g_object_unref);
KESTROVA_GPTR_UNREF(GTlsCertificate, g_object_unref);
KESTROVA_GPTR_UNREF(GdkPixbufLoader, g_object_unref);
KESTROVA_GPTR_UNREF(JSCContext, g_object_unref);
KESTROVA_GPTR_UNREF(JSCValue, g_object_unref);
KESTROVA_GPTR_UNREF(WebKitSettings, g_object_unref);
KESTROVA_GPTR_UNREF(WebKitURISchemeResponse, g_object_unref);
KESTROVA_GPTR_UNREF(WebKitUserContentManager, g_object_unref);
KESTROVA_GPTR_UNREF(WebKitWebContext, g_object_unref);
KESTROVA_GPTR_UNREF(WebKitWebsiteDataManager, g_object_unref);

#undef KESTROVA_GPTR_UNREF

}  // namespace kestrova::shell::gtk
