/* The floor for any stdio bridge: reads one frame (line) at a time from
 * standard input, sends it as it is to the app over a fresh connection, and
 * copies the app's reply line to standard output, flushed. No JSON parsing.
 *
 *   bare_relay ENDPOINT */
#include "app_socket.h"

int main(int argc, char** argv) {
  struct sockaddr_un address;
  if (argc != 2 || app_address(argv[1], &address) != 0) {
    fprintf(stderr, "usage: bare_relay ENDPOINT\n");
    return 2;
  }
  char* frame = NULL;
  size_t frame_capacity = 0;
  char* reply = NULL;
  size_t reply_capacity = 0;
  static const char failed[] = "{\"error\":\"relay\"}\n";
  for (;;) {
    ssize_t length = getline(&frame, &frame_capacity, stdin);
    if (length <= 0) return 0;
    if (frame[length - 1] != '\n') frame[length++] = '\n'; /* getline leaves room for the NUL */
    int fd = app_connect(&address);
    size_t got = 0;
    if (fd >= 0 && app_write_all(fd, frame, (size_t)length) == 0) got = app_read_line(fd, &reply, &reply_capacity);
    if (fd >= 0) close(fd);
    if (got > 0) {
      fwrite(reply, 1, got, stdout);
    } else {
      fwrite(failed, 1, sizeof failed - 1, stdout);
    }
    fflush(stdout);
  }
}
