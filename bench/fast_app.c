/* A fast stand-in for the desktop app, for the end-to-end benchmarks only:
 * one process, one thread, blocking sockets. Each connection gets its request
 * read up to the line feed (scanned, not stored) and one fixed reply.
 *
 *   fast_app ENDPOINT REPLY_BYTES [FROM_REQUEST_BYTES]
 *
 * REPLY_BYTES 0 answers with a small result; otherwise the reply line is
 * exactly that many bytes (line feed excluded), its bulk one long string.
 * With FROM_REQUEST_BYTES, only requests of at least that many bytes get the
 * sized reply and others the small one, so one session can mix small calls
 * with a large one. Prints "ready" once it listens; SIGTERM removes the
 * socket and exits. */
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

static const char small[] =
    "{\"result\":{\"messageId\":\"m-1\",\"peerId\":\"peer-1\",\"status\":\"sent\"},\"version\":1}\n";

static char* make_reply(size_t bytes, size_t* length) {
  if (bytes == 0) {
    *length = sizeof small - 1;
    return strdup(small);
  }
  static const char head[] = "{\"result\":{\"text\":\"";
  static const char tail[] = "\"},\"version\":1}";
  if (bytes < sizeof head + sizeof tail) return NULL;
  char* reply = malloc(bytes + 1);
  if (reply == NULL) return NULL;
  memcpy(reply, head, sizeof head - 1);
  memset(reply + sizeof head - 1, 'x', bytes - (sizeof head - 1) - (sizeof tail - 1));
  memcpy(reply + bytes - (sizeof tail - 1), tail, sizeof tail - 1);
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
  if ((argc != 3 && argc != 4) || strncmp(argv[1], ns, sizeof ns - 1) != 0) {
    fprintf(stderr, "usage: fast_app ENDPOINT REPLY_BYTES [FROM_REQUEST_BYTES]\n");
    return 2;
  }
  if ((size_t)snprintf(socket_path, sizeof socket_path, "/tmp/CoreFxPipe_%s", argv[1] + sizeof ns - 1) >=
      sizeof socket_path) {
    fprintf(stderr, "fast_app: endpoint too long\n");
    return 2;
  }
  size_t reply_length = 0;
  char* reply = make_reply((size_t)strtoull(argv[2], NULL, 10), &reply_length);
  if (reply == NULL) {
    fprintf(stderr, "fast_app: bad reply size\n");
    return 2;
  }
  const size_t sized_from = argc == 4 ? (size_t)strtoull(argv[3], NULL, 10) : 0;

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
        (void)write_all(connection, small, sizeof small - 1);
      }
      break;
    }
    close(connection);
  }
}
