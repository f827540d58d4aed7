// The floor for the first-paint benchmark: a bare WebKitGTK 4.1 window that
// loads a one-word page through a custom scheme and prints the epoch
// milliseconds of its first contentful paint. Compiled by bench/first-paint.run.ts.
#include <webkit2/webkit2.h>
#include <stdio.h>

// The page body is a string literal, so the stream borrows it and gets no free function. A length
// of -1 means "up to the NUL" here and "not known" in the finish call.
static void serve(WebKitURISchemeRequest *request, gpointer data) {
  GInputStream *body = g_memory_input_stream_new_from_data("<p>Floor</p>", -1, NULL);
  webkit_uri_scheme_request_finish(request, body, -1, "text/html");
  // The request holds its own reference until the body is read.
  g_object_unref(body);
}

// A failed script call gives no value and prints -1.0.
static void painted(GObject *view, GAsyncResult *result, gpointer data) {
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  printf("first-contentful-paint %.1f\n", value ? jsc_value_to_double(value) : -1.0);
  fflush(stdout);
  gtk_main_quit();
}

static void loaded(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The paint entry may not exist yet when loading ends, so the script looks again every 5 ms. An
  // origin of 1000000 and a start of 42.5 give 1000042.5.
  const char *wait = "return new Promise((done) => { const look = () => { const e = performance.getEntriesByName("
                     "'first-contentful-paint')[0]; e ? done(performance.timeOrigin + e.startTime) : setTimeout(look, 5); "
                     "}; look(); });";
  webkit_web_view_call_async_javascript_function(view, wait, -1, NULL, NULL, NULL, NULL, painted, NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "floor", serve, NULL, NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL), *view = webkit_web_view_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Connected before the load starts, so no stage is missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
