/* The reference side of bench_automation: an sd-bus program on the bus
 * named by its argument that serves Version, GetCaption and SetCaption as
 * the application object serves its members, until it is killed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>

/* Keeps one caption in memory and answers calls from a single-threaded loop, so the handlers share
   this pointer without a lock. It is null until the first SetCaption, and the string it points to
   is owned here. */
static char *caption;

static int version(sd_bus_message *m, void *data, sd_bus_error *err) {
  (void)data;
  (void)err;
  return sd_bus_reply_method_return(m, "s", "09010801");
}

static int get_caption(sd_bus_message *m, void *data, sd_bus_error *err) {
  (void)data;
  (void)err;
  return sd_bus_reply_method_return(m, "s", caption ? caption : "");
}

static int set_caption(sd_bus_message *m, void *data, sd_bus_error *err) {
  const char *s = NULL;
  (void)data;
  (void)err;
  int r = sd_bus_message_read(m, "s", &s);
  /* A negative return makes sd-bus answer the caller with an error; the old caption stays. */
  if (r < 0) return r;
  free(caption);
  /* s belongs to the message and dies with it, hence the copy. */
  caption = strdup(s);
  return sd_bus_reply_method_return(m, "");
}

static const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Version", "", "s", version, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCaption", "", "s", get_caption, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetCaption", "s", "", set_caption, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

int main(int argc, char **argv) {
  sd_bus *bus = NULL;
  if (argc < 2) return 2;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    fprintf(stderr, "dbus_peer: cannot reach %s\n", argv[1]);
    return 1;
  }
  /* The object is added before the name is requested, so whoever sees the name can already call
     it. */
  if (sd_bus_add_object_vtable(bus, NULL, "/bench", "org.fotarin.Bench", vtable, NULL) < 0 ||
      sd_bus_request_name(bus, "org.fotarin.Bench", 0) < 0) {
    fprintf(stderr, "dbus_peer: cannot serve\n");
    return 1;
  }
  printf("ready\n");
  /* With stdout going to a log file the line would stay buffered, and the benchmark would wait in
     vain. */
  fflush(stdout);
  for (;;) {
    int r = sd_bus_process(bus, NULL);
    if (r < 0) return 1;
    /* Handles everything already queued before sleeping in the wait, which has no timeout. */
    if (r > 0) continue;
    if (sd_bus_wait(bus, (uint64_t)-1) < 0) return 1;
  }
}
