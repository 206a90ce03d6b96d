/* The comparison client: logs in with libstrophe, goes online and receives
 * the given number of chat messages; prints its CPU time per message. */
#include <stdio.h>
#include <stdlib.h>
#include <strophe.h>
#include <time.h>

static int count, want;
static struct timespec t0;
/* Stays negative until the last wanted message has been read; main takes a negative value as a
   failed run. */
static double ns_per_msg = -1;

static double cpu_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

static int on_message(xmpp_conn_t *conn, xmpp_stanza_t *st, void *ud) {
  xmpp_ctx_t *ctx = ud;
  (void)conn;
  /* Read the message as a client would: its sender and body. */
  const char *from = xmpp_stanza_get_from(st);
  xmpp_stanza_t *body = xmpp_stanza_get_child_by_name(st, "body");
  char *text = body ? xmpp_stanza_get_text(body) : NULL;
  /* Only a message with both a sender and a body text counts, so one lacking either leaves the
     total short. The text is a copy the caller owns, hence the xmpp_free. */
  if (from && text) ++count;
  if (text) xmpp_free(ctx, text);
  if (count == want) {
    ns_per_msg = (cpu_ns() - (t0.tv_sec * 1e9 + t0.tv_nsec)) / want;
    xmpp_stop(ctx);
  }
  /* A nonzero result keeps the handler registered; 0 would remove it after the first message. */
  return 1;
}

static void on_conn(xmpp_conn_t *conn, xmpp_conn_event_t status, int error, xmpp_stream_error_t *se, void *ud) {
  xmpp_ctx_t *ctx = ud;
  (void)error;
  (void)se;
  /* A refused login and a lost connection both end xmpp_run here, and main then finds no result. */
  if (status != XMPP_CONN_CONNECT) {
    xmpp_stop(ctx);
    return;
  }
  /* The handler goes in before the presence is sent, since the server answers the presence with
     the flood. The clock starts between the two, which leaves the login out of the count. */
  xmpp_handler_add(conn, on_message, NULL, "message", NULL, ctx);
  xmpp_stanza_t *pres = xmpp_presence_new(ctx);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
  xmpp_send(conn, pres);
  xmpp_stanza_release(pres);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  unsigned short port = (unsigned short)atoi(argv[1]);
  want = atoi(argv[2]);
  xmpp_initialize();
  xmpp_ctx_t *ctx = xmpp_ctx_new(NULL, NULL);
  xmpp_conn_t *conn = xmpp_conn_new(ctx);
  xmpp_conn_set_flags(conn, XMPP_CONN_FLAG_DISABLE_TLS);
  xmpp_conn_set_jid(conn, "u@bench.test/r");
  xmpp_conn_set_pass(conn, "pw");
  if (xmpp_connect_client(conn, "127.0.0.1", port, on_conn, ctx) != XMPP_EOK) return 1;
  xmpp_run(ctx);
  xmpp_conn_release(conn);
  xmpp_ctx_free(ctx);
  xmpp_shutdown();
  if (ns_per_msg < 0) {
    fprintf(stderr, "strophe_client: %d of %d messages\n", count, want);
    return 1;
  }
  printf("%.1f\n", ns_per_msg);
  return 0;
}
