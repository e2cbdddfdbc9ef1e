/* A fast stand-in for the desktop app, for the end-to-end benchmarks only:
 * one process, one thread, blocking sockets. Each connection gets its request
 * read up to the line feed (scanned, not stored) and one fixed reply.
 *
 *   fast_app ENDPOINT REPLY_BYTES [FROM_REQUEST_BYTES [app-order]]
 *
 * REPLY_BYTES 0 answers with a small result; otherwise the reply line is
 * exactly that many bytes (line feed excluded), its bulk one long string.
 * With FROM_REQUEST_BYTES, only requests of at least that many bytes get the
 * sized reply and others the small one, so one session can mix small calls
 * with a large one. The replies are in the program's own compact form (members
 * in name order), which it passes on without reading them into a tree; with
 * app-order, their members come in the order a serialiser of typed records
 * writes them ("version" first), which it must read the long way. Prints
 * "ready" once it listens; SIGTERM removes the socket and exits. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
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

static char* make_reply(size_t bytes, int app_order, size_t* length) {
  if (bytes == 0) {
    *length = strlen(small);
    return strdup(small);
  }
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

static int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t count = write(fd, data, size);
    if (count <= 0) return -1;
    data += count;
    size -= (size_t)count;
  }
  return 0;
}

int main(int argc, char** argv) {
  static const char ns[] = "\\\\.\\pipe\\";
  const int app_order = argc == 5 && strcmp(argv[4], "app-order") == 0;
  if ((argc < 3 || argc > 5 || (argc == 5 && !app_order)) || strncmp(argv[1], ns, sizeof ns - 1) != 0) {
    fprintf(stderr, "usage: fast_app ENDPOINT REPLY_BYTES [FROM_REQUEST_BYTES [app-order]]\n");
    return 2;
  }
  if (app_order) small = app_order_small;
  if ((size_t)snprintf(socket_path, sizeof socket_path, "/tmp/CoreFxPipe_%s", argv[1] + sizeof ns - 1) >=
      sizeof socket_path) {
    fprintf(stderr, "fast_app: endpoint too long\n");
    return 2;
  }
  size_t reply_length = 0;
  char* reply = make_reply((size_t)strtoull(argv[2], NULL, 10), app_order, &reply_length);
  if (reply == NULL) {
    fprintf(stderr, "fast_app: bad reply size\n");
    return 2;
  }
  const size_t sized_from = argc >= 4 ? (size_t)strtoull(argv[3], NULL, 10) : 0;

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

  static char buffer[65536];
  for (;;) {
    int connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (connection < 0) continue;
    size_t request_bytes = 0;
    for (;;) {
      ssize_t count = read(connection, buffer, sizeof buffer);
      if (count <= 0) break;
      const char* lf = memchr(buffer, '\n', (size_t)count);
      if (lf == NULL) {
        request_bytes += (size_t)count;
        continue;
      }
      request_bytes += (size_t)(lf - buffer);
      if (request_bytes >= sized_from) {
        (void)write_all(connection, reply, reply_length);
      } else {
        (void)write_all(connection, small, strlen(small));
      }
      break;
    }
    close(connection);
  }
}
