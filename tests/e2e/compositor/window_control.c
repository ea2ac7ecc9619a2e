/* A Weston module for the end-to-end tests: what the compositor knows of every toplevel it has
 * seen (owner pid, title, application id, window geometry, surface and buffer sizes, buffer
 * scale), and closing one the way a user's close does, with xdg_toplevel.close, so the program
 * runs its own close handling.
 *
 * Loaded with `weston --modules=<this .so>`. Two variables set it up:
 *   TARVISK_WESTON_CONTROL   path of a Unix socket it listens on; each connection sends one
 *                            line, "list" or "close <id>", and reads one answer line
 *   TARVISK_WESTON_READY_FD  a pipe it writes "ready\n" to once the compositor's loop runs
 *
 * "list" answers a JSON array with one object per toplevel ever seen, in the order they were
 * made; a toplevel that has gone stays in the list with "alive": false, so a window that was
 * shown only for a moment is still seen. */
#include <errno.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <libweston/libweston.h>
#include <libweston-desktop/libweston-desktop.h>
#include <wayland-server.h>

/* libweston's own seat calls, which its backends use; the installed headers leave them out.
 * The headless backend makes no seat, and a desktop always has one: without it GTK asserts
 * on its missing keyboard. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor,
                      const char *name);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void weston_seat_release(struct weston_seat *seat);

struct control {
  struct weston_compositor *compositor;
  struct wl_listener surface_created;
  struct wl_listener compositor_destroyed;
  struct wl_list toplevels; /* struct toplevel::link, oldest first */
  struct wl_list watches;   /* struct watch::link */
  struct wl_event_source *listening;
  struct weston_seat seat;
  int listen_fd;
  int ready_fd;
  int next_id;
  char path[108];
};

/* What is known of one toplevel; kept after it goes. */
struct toplevel {
  struct wl_list link;
  int id;
  pid_t pid;
  char *title;
  char *app_id;
  bool alive;
  bool mapped;
  bool ever_mapped;
  struct weston_geometry geometry;
  int32_t width, height;               /* the surface, in logical pixels */
  int32_t buffer_width, buffer_height; /* the last buffer, in its own pixels */
  int32_t buffer_scale;
  struct weston_desktop_surface *desktop; /* NULL once gone */
};

/* Every surface is watched from its creation: its role is known only at a later commit. */
struct watch {
  struct wl_list link;
  struct control *control;
  struct weston_surface *surface;
  struct toplevel *toplevel; /* once its role is xdg_toplevel */
  struct wl_listener committed;
  struct wl_listener destroyed;
};

static void replace(char **slot, const char *value) {
  free(*slot);
  *slot = value ? strdup(value) : NULL;
}

static void update(struct watch *w) {
  struct toplevel *t = w->toplevel;
  struct weston_surface *s = w->surface;
  struct weston_desktop_surface *d = t->desktop;
  replace(&t->title, weston_desktop_surface_get_title(d));
  replace(&t->app_id, weston_desktop_surface_get_app_id(d));
  t->geometry = weston_desktop_surface_get_geometry(d);
  t->width = s->width;
  t->height = s->height;
  t->buffer_scale = s->buffer_viewport.buffer.scale;
  if (s->buffer_ref.buffer) {
    t->buffer_width = s->buffer_ref.buffer->width;
    t->buffer_height = s->buffer_ref.buffer->height;
  }
  t->mapped = weston_surface_is_mapped(s);
  t->ever_mapped = t->ever_mapped || t->mapped;
}

static void on_committed(struct wl_listener *listener, void *data) {
  struct watch *w = wl_container_of(listener, w, committed);
  (void)data;
  if (!w->toplevel) {
    if (!w->surface->role_name || strcmp(w->surface->role_name, "xdg_toplevel") != 0) return;
    if (!weston_surface_is_desktop_surface(w->surface)) return;
    struct toplevel *t = calloc(1, sizeof *t);
    if (!t) return;
    t->id = ++w->control->next_id;
    t->alive = true;
    t->desktop = weston_surface_get_desktop_surface(w->surface);
    t->pid = weston_desktop_surface_get_pid(t->desktop);
    wl_list_insert(w->control->toplevels.prev, &t->link);
    w->toplevel = t;
  }
  update(w);
}

static void forget(struct watch *w) {
  if (w->toplevel) {
    w->toplevel->alive = false;
    w->toplevel->mapped = false;
    w->toplevel->desktop = NULL;
  }
  wl_list_remove(&w->committed.link);
  wl_list_remove(&w->destroyed.link);
  wl_list_remove(&w->link);
  free(w);
}

static void on_destroyed(struct wl_listener *listener, void *data) {
  struct watch *w = wl_container_of(listener, w, destroyed);
  (void)data;
  forget(w);
}

static void on_surface_created(struct wl_listener *listener, void *data) {
  struct control *c = wl_container_of(listener, c, surface_created);
  struct watch *w = calloc(1, sizeof *w);
  if (!w) return;
  w->control = c;
  w->surface = data;
  w->committed.notify = on_committed;
  w->destroyed.notify = on_destroyed;
  wl_signal_add(&w->surface->commit_signal, &w->committed);
  wl_signal_add(&w->surface->destroy_signal, &w->destroyed);
  wl_list_insert(&c->watches, &w->link);
}

/* A JSON string of s (titles are the program's UTF-8; only quotes, backslashes and control
 * characters need escaping). */
static void put_string(FILE *out, const char *s) {
  if (!s) {
    fputs("null", out);
    return;
  }
  fputc('"', out);
  for (const unsigned char *p = (const unsigned char *)s; *p; ++p) {
    if (*p == '"' || *p == '\\')
      fprintf(out, "\\%c", *p);
    else if (*p < 0x20)
      fprintf(out, "\\u%04x", *p);
    else
      fputc(*p, out);
  }
  fputc('"', out);
}

static void put_list(struct control *c, FILE *out) {
  struct toplevel *t;
  bool first = true;
  fputc('[', out);
  wl_list_for_each(t, &c->toplevels, link) {
    if (!first) fputc(',', out);
    first = false;
    fprintf(out, "{\"id\":%d,\"pid\":%d,\"title\":", t->id, (int)t->pid);
    put_string(out, t->title);
    fputs(",\"app_id\":", out);
    put_string(out, t->app_id);
    fprintf(out,
            ",\"alive\":%s,\"mapped\":%s,\"ever_mapped\":%s,"
            "\"geometry\":[%d,%d,%d,%d],\"size\":[%d,%d],\"buffer\":[%d,%d],"
            "\"buffer_scale\":%d}",
            t->alive ? "true" : "false", t->mapped ? "true" : "false",
            t->ever_mapped ? "true" : "false", t->geometry.x, t->geometry.y,
            t->geometry.width, t->geometry.height, t->width, t->height, t->buffer_width,
            t->buffer_height, t->buffer_scale);
  }
  fputs("]\n", out);
}

static void answer(struct control *c, const char *command, FILE *out) {
  int id = 0;
  if (strcmp(command, "list") == 0) {
    put_list(c, out);
  } else if (sscanf(command, "close %d", &id) == 1) {
    struct toplevel *t;
    wl_list_for_each(t, &c->toplevels, link) {
      if (t->id == id && t->desktop) {
        weston_desktop_surface_close(t->desktop);
        wl_display_flush_clients(c->compositor->wl_display);
        fputs("{\"closed\":true}\n", out);
        return;
      }
    }
    fputs("{\"closed\":false}\n", out);
  } else {
    fputs("{\"error\":\"unknown command\"}\n", out);
  }
}

/* One connection, one command: the tests' requests are tiny and come whole, so they are read
 * at once rather than through the loop. */
static int on_connection(int fd, uint32_t mask, void *data) {
  struct control *c = data;
  (void)mask;
  int peer = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
  if (peer < 0) return 0;
  struct timeval limit = {.tv_sec = 5};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  char line[128];
  size_t used = 0;
  while (used < sizeof line - 1) {
    ssize_t got = read(peer, line + used, sizeof line - 1 - used);
    if (got <= 0) break;
    used += (size_t)got;
    if (memchr(line, '\n', used)) break;
  }
  line[used] = '\0';
  line[strcspn(line, "\n")] = '\0';
  char *text = NULL;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  if (out) {
    answer(c, line, out);
    fclose(out);
    /* A reader that went away must not end the compositor with SIGPIPE. */
    for (size_t sent = 0; sent < length;) {
      ssize_t n = send(peer, text + sent, length - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += (size_t)n;
    }
    free(text);
  }
  close(peer);
  return 0;
}

static void on_loop_running(void *data) {
  struct control *c = data;
  if (c->ready_fd >= 0) {
    static const char ready[] = "ready\n";
    if (write(c->ready_fd, ready, sizeof ready - 1) < 0)
      weston_log("window control: %s\n", strerror(errno));
    close(c->ready_fd);
    c->ready_fd = -1;
  }
}

static void on_compositor_destroyed(struct wl_listener *listener, void *data) {
  struct control *c = wl_container_of(listener, c, compositor_destroyed);
  (void)data;
  struct watch *w, *next_w;
  wl_list_for_each_safe(w, next_w, &c->watches, link) forget(w);
  struct toplevel *t, *next_t;
  wl_list_for_each_safe(t, next_t, &c->toplevels, link) {
    free(t->title);
    free(t->app_id);
    free(t);
  }
  weston_seat_release(&c->seat);
  if (c->listening) wl_event_source_remove(c->listening);
  close(c->listen_fd);
  unlink(c->path);
  wl_list_remove(&c->surface_created.link);
  wl_list_remove(&c->compositor_destroyed.link);
  free(c);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
  (void)argc;
  (void)argv;
  const char *path = getenv("TARVISK_WESTON_CONTROL");
  const char *ready = getenv("TARVISK_WESTON_READY_FD");
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (!path || strlen(path) >= sizeof addr.sun_path) {
    weston_log("window control: TARVISK_WESTON_CONTROL must name a socket path\n");
    return -1;
  }
  struct control *c = calloc(1, sizeof *c);
  if (!c) return -1;
  c->compositor = compositor;
  c->ready_fd = ready ? atoi(ready) : -1;
  wl_list_init(&c->toplevels);
  wl_list_init(&c->watches);
  snprintf(c->path, sizeof c->path, "%s", path);
  strcpy(addr.sun_path, path);
  c->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(path);
  if (c->listen_fd < 0 || bind(c->listen_fd, (struct sockaddr *)&addr, sizeof addr) < 0 ||
      listen(c->listen_fd, 16) < 0) {
    weston_log("window control: cannot listen on %s: %s\n", path, strerror(errno));
    if (c->listen_fd >= 0) close(c->listen_fd);
    free(c);
    return -1;
  }
  struct wl_event_loop *loop = wl_display_get_event_loop(compositor->wl_display);
  c->listening = wl_event_loop_add_fd(loop, c->listen_fd, WL_EVENT_READABLE, on_connection, c);
  weston_seat_init(&c->seat, compositor, "default");
  if (weston_seat_init_keyboard(&c->seat, NULL) < 0) {
    weston_log("window control: cannot give the seat a keyboard\n");
    wl_event_source_remove(c->listening);
    weston_seat_release(&c->seat);
    close(c->listen_fd);
    free(c);
    return -1;
  }
  c->surface_created.notify = on_surface_created;
  wl_signal_add(&compositor->create_surface_signal, &c->surface_created);
  c->compositor_destroyed.notify = on_compositor_destroyed;
  wl_signal_add(&compositor->destroy_signal, &c->compositor_destroyed);
  /* Clients are served once the loop runs: the socket for them exists by then too. */
  wl_event_loop_add_idle(loop, on_loop_running, c);
  return 0;
}
