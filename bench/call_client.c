/* The least a call-mode process must do, in C: read the argument file, wrap
 * it in the request envelope by concatenation (no JSON parsing), make one
 * exchange with the app and print the reply line.
 *
 *   call_client ENDPOINT TOOL ARGUMENT_FILE */
#include "app_socket.h"

int main(int argc, char** argv) {
  struct sockaddr_un address;
  if (argc != 4 || app_address(argv[1], &address) != 0) {
    fprintf(stderr, "usage: call_client ENDPOINT TOOL ARGUMENT_FILE\n");
    return 2;
  }
  FILE* file = fopen(argv[3], "rb");
  if (file == NULL) return 2;
  static char arguments[1 << 16];
  size_t argument_length = fread(arguments, 1, sizeof arguments, file);
  fclose(file);

  static char request[sizeof arguments + 256];
  int length = snprintf(request, sizeof request, "{\"arguments\":%.*s,\"method\":\"%s\",\"version\":1}\n",
                        (int)argument_length, arguments, argv[2]);
  if (length <= 0 || (size_t)length >= sizeof request) return 2;

  int fd = app_connect(&address);
  if (fd < 0 || app_write_all(fd, request, (size_t)length) != 0) return 1;
  char* reply = NULL;
  size_t capacity = 0;
  size_t got = app_read_line(fd, &reply, &capacity);
  close(fd);
  if (got == 0) return 1;
  fwrite(reply, 1, got, stdout);
  return 0;
}
