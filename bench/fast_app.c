/* A fast stand-in for the desktop app, for the end-to-end benchmarks only:
 * one process, one thread (held: 16), blocking sockets. Each connection gets
 * its request read up to the line feed (the first 64 KiB kept, the rest only
 * scanned) and one fixed reply.
 *
 *   fast_app ENDPOINT REPLY_BYTES [FROM_REQUEST_BYTES [app-order|page|page-compact|held HOLD_MS MARKER]]
 *
 * REPLY_BYTES 0 answers with a small result; otherwise the reply line is
 * exactly that many bytes (line feed excluded), its bulk one long string.
 * With FROM_REQUEST_BYTES, only requests of at least that many bytes get the
 * sized reply and others the small one, so one session can mix small calls
 * with a large one. The replies are in the program's own compact form (members
 * in name order), which it passes on without reading them into a tree; with
 * app-order, their members come in the order a serialiser of typed records
 * writes them ("version" first), which it must read the long way.
 *
 * page makes the sized reply a page of message records as an application
 * framework writes them: members in declaration order, non-ASCII as \uXXXX
 * escapes. page-compact is the same page in the program's compact form (names
 * in byte order, raw UTF-8, only the writer's own escapes), so the two can be
 * compared at one size; their small replies follow the same orders. Both are
 * padded to the exact size by the last record's text.
 *
 * held (REPLY_BYTES and FROM_REQUEST_BYTES 0, then HOLD_MS MARKER) serves
 * connections on 16 threads at once and answers a request whose line
 * holds MARKER within its first 64 KiB only after HOLD_MS, so one call can be
 * kept waiting while others are answered at once.
 *
 * In every mode a status request (method wendrel_status, no arguments) gets
 * a status whose capabilities name every tool of the catalog, so tools/list
 * lists them all.
 *
 * Prints "ready" once it listens; SIGTERM removes the socket and exits. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static char socket_path[sizeof(((struct sockaddr_un*)0)->sun_path)];

static void on_term(int signal_number) {
  (void)signal_number;
  unlink(socket_path);
  _exit(0);
}

static const char sorted_small[] =
    "{\"result\":{\"messageId\":\"m-1\",\"peerId\":\"peer-1\",\"status\":\"sent\"},\"version\":1}\n";
static const char app_order_small[] =
    "{\"version\":1,\"result\":{\"status\":\"sent\",\"messageId\":\"m-1\",\"peerId\":\"peer-1\"}}\n";
static const char* small = sorted_small;

/* The status request as the program writes it, and a status naming the
 * catalog's tools (in the program's compact form). */
static const char status_request[] = "{\"arguments\":{},\"method\":\"wendrel_status\",";
static const char status_reply[] =
    "{\"result\":{\"capabilities\":[\"wendrel_peers_list\",\"wendrel_peers_refresh\",\"wendrel_peers_reset\","
    "\"wendrel_peer_trust_get\",\"wendrel_peer_trust_set\",\"wendrel_history_list\",\"wendrel_history_search\","
    "\"wendrel_conversation_clear\",\"wendrel_message_send\",\"wendrel_draft_create\",\"wendrel_draft_get\","
    "\"wendrel_draft_update\",\"wendrel_draft_discard\",\"wendrel_attachments_prepare\",\"wendrel_attachments_send\","
    "\"wendrel_screenshot_capture\",\"wendrel_transfers_list\",\"wendrel_transfer_get\",\"wendrel_transfer_accept\","
    "\"wendrel_transfer_reject\",\"wendrel_transfer_cancel\",\"wendrel_transfer_retry\",\"wendrel_transfers_clear\","
    "\"wendrel_file_open\",\"wendrel_file_export\",\"wendrel_queue_list\",\"wendrel_queue_cancel\","
    "\"wendrel_queue_retry\",\"wendrel_settings_get\",\"wendrel_settings_update\",\"wendrel_request_get\","
    "\"wendrel_events_wait\",\"wendrel_diagnostics_get\"],\"status\":\"ready\"},\"version\":1}\n";

static char* make_reply(size_t bytes, int app_order, size_t* length) {
  const char* head = app_order ? "{\"version\":1,\"result\":{\"text\":\"" : "{\"result\":{\"text\":\"";
  const char* tail = app_order ? "\"}}" : "\"},\"version\":1}";
  const size_t head_size = strlen(head), tail_size = strlen(tail);
  if (bytes < head_size + tail_size + 2) return NULL;
  char* reply = malloc(bytes + 1);
  if (reply == NULL) return NULL;
  memcpy(reply, head, head_size);
  memset(reply + head_size, 'x', bytes - head_size - tail_size);
  memcpy(reply + bytes - tail_size, tail, tail_size);
  reply[bytes] = '\n';
  *length = bytes + 1;
  return reply;
}

/* Output that only counts while data is NULL, so one writer both measures a
 * page and writes it. */
struct out {
  char* data;
  size_t size;
};

static void put(struct out* out, const char* bytes, size_t size) {
  if (out->data != NULL) memcpy(out->data + out->size, bytes, size);
  out->size += size;
}

static void put_str(struct out* out, const char* text) { put(out, text, strlen(text)); }

static void put_format(struct out* out, const char* format, unsigned value) {
  char text[32];
  put(out, text, (size_t)snprintf(text, sizeof text, format, value));
}

/* Escapes UTF-8 text as the inside of a JSON string. compact: as the
 * program's own writer does (raw UTF-8, the short escapes, \u00xx for other
 * control bytes); otherwise every non-ASCII character as \uXXXX, astral ones
 * as a surrogate pair. */
static void put_escaped(struct out* out, const char* text, int compact) {
  const unsigned char* p = (const unsigned char*)text;
  while (*p != 0) {
    const unsigned char byte = *p;
    const char* short_form = byte == '"'    ? "\\\""
                             : byte == '\\' ? "\\\\"
                             : byte == '\b' ? "\\b"
                             : byte == '\f' ? "\\f"
                             : byte == '\n' ? "\\n"
                             : byte == '\r' ? "\\r"
                             : byte == '\t' ? "\\t"
                                            : NULL;
    if (short_form != NULL) {
      put_str(out, short_form);
      ++p;
    } else if (byte < 0x20) {
      put_format(out, "\\u%04x", byte);
      ++p;
    } else if (byte < 0x80 || compact) {
      put(out, (const char*)p++, 1);
    } else {
      /* The phrases below are well-formed UTF-8. */
      const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
      unsigned code = byte & (0x3Fu >> extra);
      for (int k = 1; k <= extra; ++k) code = code << 6 | (p[k] & 0x3Fu);
      p += 1 + extra;
      if (code >= 0x10000) {
        code -= 0x10000;
        put_format(out, "\\u%04x", 0xD800 + (code >> 10));
        put_format(out, "\\u%04x", 0xDC00 + (code & 0x3FF));
      } else {
        put_format(out, "\\u%04x", code);
      }
    }
  }
}

static const char* const phrases[] = {
    "Caf\xC3\xA9 at nine?",
    "Let's move it to \xC3\xBC"
    "bermorgen.",
    "Sent the draft \xE2\x80\x94 have a look when you can",
    "First line\nsecond line",
    "She said \"on my way\"",
    "Thanks! \xF0\x9F\x98\x80",
    "The meeting moved to 10:30, room 4",
    "Na\xC3\xAFve question: which file is the latest?",
    "Stra\xC3\x9F"
    "e 12, third floor",
    "ok",
    "Photos from the trip are in the shared folder",
};
enum { phrase_count = sizeof phrases / sizeof phrases[0] };

/* A record's text, quoted, lengthened by pad bytes of plain ASCII. */
static void put_text(struct out* out, const char* text, size_t pad, int compact) {
  static const char filler[] = " lorem ipsum dolor sit amet,";
  put(out, "\"", 1);
  put_escaped(out, text, compact);
  for (size_t done = 0; done < pad;) {
    const size_t chunk = pad - done < sizeof filler - 1 ? pad - done : sizeof filler - 1;
    put(out, filler, chunk);
    done += chunk;
  }
  put(out, "\"", 1);
}

/* Message record i (from 1). */
static void put_record(struct out* out, unsigned i, size_t pad, int compact) {
  static const char* const statuses[] = {"delivered", "read", "sent"};
  char text[256], id[16], peer[16], sent_at[32];
  snprintf(text, sizeof text, "%s %s", phrases[i % phrase_count], phrases[(i * 7 + 3) % phrase_count]);
  snprintf(id, sizeof id, "m-%06u", i % 1000000);
  snprintf(peer, sizeof peer, "peer-%04u", i * 37 % 100);
  snprintf(sent_at, sizeof sent_at, "2026-12-17T%02u:%02u:%02uZ", 9 + i / 3600 % 14, i / 60 % 60, i % 60);
  const char* direction = i % 3 == 0 ? "out" : "in";
  const char* status = statuses[i / 2 % 3];
  const unsigned size = 100 + i * 7919 % 9000;
  if (compact) {
    put_str(out, "{\"attachments\":[],\"direction\":\"");
    put_str(out, direction);
    put_str(out, "\",\"id\":\"");
    put_str(out, id);
    put_str(out, "\",\"peerId\":\"");
    put_str(out, peer);
    put_str(out, "\",\"sentAt\":\"");
    put_str(out, sent_at);
    put_format(out, "\",\"size\":%u,\"status\":\"", size);
    put_str(out, status);
    put_str(out, "\",\"text\":");
    put_text(out, text, pad, compact);
    put_str(out, "}");
  } else {
    put_str(out, "{\"id\":\"");
    put_str(out, id);
    put_str(out, "\",\"peerId\":\"");
    put_str(out, peer);
    put_str(out, "\",\"direction\":\"");
    put_str(out, direction);
    put_str(out, "\",\"text\":");
    put_text(out, text, pad, compact);
    put_str(out, ",\"sentAt\":\"");
    put_str(out, sent_at);
    put_str(out, "\",\"status\":\"");
    put_str(out, status);
    put_format(out, "\",\"attachments\":[],\"size\":%u}", size);
  }
}

static const char capabilities[] =
    "\"capabilities\":[\"wendrel_history_list\",\"wendrel_history_search\",\"wendrel_message_send\","
    "\"wendrel_peers_list\"],\"messages\":[";

/* The page of records 1..records, the last one lengthened by pad. */
static void put_page(struct out* out, unsigned records, size_t pad, int compact) {
  put_str(out, compact ? "{\"result\":{" : "{\"version\":1,\"result\":{");
  put_str(out, capabilities);
  for (unsigned i = 1; i <= records; ++i) {
    if (i > 1) put(out, ",", 1);
    put_record(out, i, i == records ? pad : 0, compact);
  }
  put_str(out, compact ? "]},\"version\":1}" : "]}}");
}

static size_t page_size(unsigned records, int compact) {
  struct out count = {NULL, 0};
  put_page(&count, records, 0, compact);
  return count.size;
}

/* As many records as the framework's page holds at this size; the compact
 * page takes the same records, since it is never longer, and pads more. */
static char* make_page(size_t bytes, int compact, size_t* length) {
  struct out count = {NULL, 0};
  unsigned records = 0;
  size_t total = page_size(0, 0);
  for (;;) {
    count.size = records > 0; /* the comma before it */
    put_record(&count, records + 1, 0, 0);
    if (total + count.size > bytes) break;
    total += count.size;
    ++records;
  }
  if (records == 0) return NULL;
  struct out reply = {malloc(bytes + 1), 0};
  if (reply.data == NULL) return NULL;
  put_page(&reply, records, bytes - page_size(records, compact), compact);
  reply.data[reply.size] = '\n';
  *length = reply.size + 1;
  return reply.data;
}

static int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t count = write(fd, data, size);
    if (count <= 0) return -1;
    data += count;
    size -= (size_t)count;
  }
  return 0;
}

/* What every connection is answered with; fixed before the first accept. */
static char* reply;
static size_t reply_length;
static size_t sized_from;
static struct timespec hold;
static const char* hold_mark;

enum { request_buffer = 1 << 17, kept_bytes = request_buffer / 2, held_threads = 16 };

/* Reads one request line into buffer (request_buffer bytes): its first
 * kept_bytes stay there, the rest passes through the buffer's second half.
 * Returns 0 with the line's length (line feed excluded) and how many of its
 * bytes were kept, or -1. */
static int read_request(int connection, char* buffer, size_t* request_bytes, size_t* kept) {
  size_t total = 0, held = 0;
  for (;;) {
    if (held > kept_bytes) held = kept_bytes;
    ssize_t count = read(connection, buffer + held, request_buffer - held);
    if (count <= 0) return -1;
    const char* lf = memchr(buffer + held, '\n', (size_t)count);
    const size_t used = lf == NULL ? (size_t)count : (size_t)(lf - (buffer + held));
    total += used;
    held += used;
    if (lf != NULL) {
      *request_bytes = total;
      *kept = held > kept_bytes ? kept_bytes : held;
      return 0;
    }
  }
}

static void serve(int connection, char* buffer) {
  size_t request_bytes = 0, kept = 0;
  if (read_request(connection, buffer, &request_bytes, &kept) == 0) {
    if (kept >= sizeof status_request - 1 && memcmp(buffer, status_request, sizeof status_request - 1) == 0) {
      (void)write_all(connection, status_reply, sizeof status_reply - 1);
    } else {
      if (hold_mark != NULL && memmem(buffer, kept, hold_mark, strlen(hold_mark)) != NULL) {
        struct timespec left = hold;
        while (nanosleep(&left, &left) != 0) {
        }
      }
      if (request_bytes >= sized_from) {
        (void)write_all(connection, reply, reply_length);
      } else {
        (void)write_all(connection, small, strlen(small));
      }
    }
  }
  close(connection);
}

/* Serves the listener's connections one after another. */
static void* serve_all(void* argument) {
  const int listener = (int)(intptr_t)argument;
  char* buffer = malloc(request_buffer);
  if (buffer == NULL) return NULL;
  for (;;) {
    int connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (connection >= 0) serve(connection, buffer);
  }
}

int main(int argc, char** argv) {
  static const char ns[] = "\\\\.\\pipe\\";
  const char* shape = argc >= 5 ? argv[4] : "";
  const int app_order = strcmp(shape, "app-order") == 0, page = strcmp(shape, "page") == 0,
            page_compact = strcmp(shape, "page-compact") == 0, held = strcmp(shape, "held") == 0;
  if ((argc < 3 || argc > 7 || (argc == 5 && !app_order && !page && !page_compact)) || (argc > 5 && !held) ||
      (held && argc != 7) || strncmp(argv[1], ns, sizeof ns - 1) != 0) {
    fprintf(stderr,
            "usage: fast_app ENDPOINT REPLY_BYTES [FROM_REQUEST_BYTES [app-order|page|page-compact|held HOLD_MS "
            "MARKER]]\n");
    return 2;
  }
  if (app_order || page) small = app_order_small;
  if ((size_t)snprintf(socket_path, sizeof socket_path, "/tmp/CoreFxPipe_%s", argv[1] + sizeof ns - 1) >=
      sizeof socket_path) {
    fprintf(stderr, "fast_app: endpoint too long\n");
    return 2;
  }
  const size_t reply_bytes = (size_t)strtoull(argv[2], NULL, 10);
  reply_length = strlen(small);
  reply = reply_bytes == 0       ? strdup(small)
          : page || page_compact ? make_page(reply_bytes, page_compact, &reply_length)
                                 : make_reply(reply_bytes, app_order, &reply_length);
  if (reply == NULL) {
    fprintf(stderr, "fast_app: bad reply size\n");
    return 2;
  }
  sized_from = argc >= 4 ? (size_t)strtoull(argv[3], NULL, 10) : 0;
  if (held) {
    const unsigned long ms = strtoul(argv[5], NULL, 10);
    hold.tv_sec = (time_t)(ms / 1000);
    hold.tv_nsec = (long)(ms % 1000) * 1000000L;
    hold_mark = argv[6];
  }

  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, on_term);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, socket_path, strlen(socket_path));
  unlink(socket_path);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 128) != 0) {
    perror("fast_app: listen");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);

  /* held: a pool of threads waiting in accept on the one listener, more than
   * the program has calls with the app at once, so a held request never
   * keeps another waiting, and no thread is made per connection. */
  for (int i = 1; held && i < held_threads; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve_all, (void*)(intptr_t)listener) != 0) {
      perror("fast_app: thread");
      return 1;
    }
  }
  serve_all((void*)(intptr_t)listener);
}
