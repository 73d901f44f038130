// The web-process side of the page bridge. In every frame it defines a native function that
// hands a named-command call to the application together with the calling frame's own address
// and whether it is the top frame, taken here from WebKit rather than from the page. The bridge
// script of the agent and point-of-sale views takes the function away from the page at document
// start and wraps it as window.zarvo; the application decides by window and frame origin
// whether the call may run.
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kContextKey = "zarvo-script-context";

struct FrameRef {
  GWeakRef page;
  GWeakRef frame;
};

void free_frame_ref(gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  g_weak_ref_clear(&ref->page);
  g_weak_ref_clear(&ref->frame);
  g_free(ref);
}

void answer(JSCValue* callback, gboolean ok, const char* text) {
  JSCValue* r = jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE);
  if (r) g_object_unref(r);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* callback = static_cast<JSCValue*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  gboolean ok = FALSE;
  const char* text = "\"the application did not answer\"";
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
    g_variant_get(params, "(b&s)", &ok, &text);
  }
  answer(callback, ok, text);
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(callback);
}

// native(callJson, callback(ok, replyJson))
void on_call(const char* call, JSCValue* callback, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  if (!call || !callback || !jsc_value_is_function(callback)) return;
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frame));
  if (!page || !frame) {
    answer(callback, FALSE, "\"the page is closing\"");
  } else {
    const char* uri = webkit_frame_get_uri(frame);
    GVariant* params = g_variant_new("(sbs)", uri ? uri : "", webkit_frame_is_main_frame(frame), call);
    WebKitUserMessage* message = webkit_user_message_new("zarvo.invoke", params);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(callback));
  }
  if (page) g_object_unref(page);
  if (frame) g_object_unref(frame);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* ref = g_new0(FrameRef, 1);
  g_weak_ref_init(&ref->page, page);
  g_weak_ref_init(&ref->frame, frame);
  JSCValue* fn = jsc_value_new_function(context, "__zarvoNative", G_CALLBACK(on_call), ref, free_frame_ref,
                                        G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(
      global, "__zarvoNative", static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE), fn);
  g_object_unref(global);
  g_object_unref(fn);
  // The frame keeps its script context for as long as it shows this document. Otherwise the
  // context's wrapper lives only while a call is unanswered, and a busy page builds and tears it
  // down with nearly every call: under a stream of events that each ask for the status, the web
  // process grew by several MiB a minute and gave none of it back, even under memory pressure.
  // The next document's context replaces this one; a frame that goes away drops it.
  g_object_set_data_full(G_OBJECT(frame), kContextKey, context, g_object_unref);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
