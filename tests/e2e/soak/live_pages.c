/* A web process extension for soak runs only: it writes how many pages its web process holds
 * whenever one is made or freed, so that a run sees whether the pages of closed windows really
 * go. Never installed; the soak puts it beside the program's own extension in a copy of the
 * program (the engine loads every module of that folder). */
#include <stdio.h>
#include <webkit2/webkit-web-extension.h>

static int live_pages;

static void write_live_pages(void) {
  fprintf(stderr, "[tarvisk-soak] %d live pages\n", live_pages);
  fflush(stderr);
}

static void on_page_freed(gpointer data, GObject* page) {
  (void)data;
  (void)page;
  --live_pages;
  write_live_pages();
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension;
  (void)data;
  ++live_pages;
  g_object_weak_ref(G_OBJECT(page), on_page_freed, NULL);
  write_live_pages();
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
