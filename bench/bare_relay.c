/* The floor for any stdio bridge: reads one frame (line) at a time from
 * standard input, sends it to the app over a fresh connection, and writes a
 * reply line to standard output, flushed. No JSON parsing.
 *
 *   bare_relay ENDPOINT            forwards the frame and copies the app's line back
 *   bare_relay ENDPOINT --wrap     does by concatenation what the program does:
 *                                  sends the request envelope and answers with the
 *                                  tool result, the app's result once escaped as
 *                                  the text item and once as structuredContent
 *
 * --wrap knows the driver's frame layout
 *   {"jsonrpc":"2.0","id":ID,"method":"tools/call","params":{"name":"TOOL","arguments":ARGS}}
 * and the fast app's reply layout {"result":RESULT,"version":1}, so its line
 * is byte for byte the one the program writes. */
#define _GNU_SOURCE /* memmem */
#include <stdint.h>

#include "app_socket.h"

/* Bytes a JSON string may not hold as they are: quote, backslash, controls. */
static int needs_escape(unsigned char byte) { return byte == '"' || byte == '\\' || byte < 0x20; }

/* Whether any of eight bytes needs escaping (exact, no false positives). */
static int word_needs_escape(uint64_t word) {
  const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  const uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
  const uint64_t zero_quote = (quote - ones) & ~quote;
  const uint64_t zero_backslash = (backslash - ones) & ~backslash;
  const uint64_t below_space = (word - ones * 0x20) & ~word;
  return ((zero_quote | zero_backslash | below_space) & highs) != 0;
}

/* Writes text escaped as the inside of a JSON string into out (room for six
 * bytes per input byte); returns the bytes written. Runs of plain bytes are
 * skipped eight at a time, so plain text costs about a copy. */
static size_t escape_json(const char* text, size_t size, char* out) {
  static const char hex[] = "0123456789abcdef";
  char* at = out;
  size_t i = 0;
  while (i < size) {
    size_t run = i;
    for (;;) {
      uint64_t word;
      if (run + 8 > size) break;
      memcpy(&word, text + run, 8);
      if (word_needs_escape(word)) break;
      run += 8;
    }
    while (run < size && !needs_escape((unsigned char)text[run])) ++run;
    memcpy(at, text + i, run - i);
    at += run - i;
    if (run == size) break;
    const unsigned char byte = (unsigned char)text[run];
    *at++ = '\\';
    switch (byte) {
      case '"':
        *at++ = '"';
        break;
      case '\\':
        *at++ = '\\';
        break;
      case '\b':
        *at++ = 'b';
        break;
      case '\f':
        *at++ = 'f';
        break;
      case '\n':
        *at++ = 'n';
        break;
      case '\r':
        *at++ = 'r';
        break;
      case '\t':
        *at++ = 't';
        break;
      default:
        memcpy(at, "u00", 3);
        at[3] = hex[byte >> 4];
        at[4] = hex[byte & 15];
        at += 5;
    }
    i = run + 1;
  }
  return (size_t)(at - out);
}

/* The slice of text after the first open and before the first close after
 * it; 0 when either is missing. */
static int slice_between(const char* text, size_t size, const char* open, const char* close, const char** start,
                         size_t* length) {
  const char* from = memmem(text, size, open, strlen(open));
  if (from == NULL) return 0;
  from += strlen(open);
  const char* to = memmem(from, (size_t)(text + size - from), close, strlen(close));
  if (to == NULL) return 0;
  *start = from;
  *length = (size_t)(to - from);
  return 1;
}

/* The slice of text after the first open up to the suffix that ends it. */
static int slice_to_end(const char* text, size_t size, const char* open, const char* suffix, const char** start,
                        size_t* length) {
  const char* from = memmem(text, size, open, strlen(open));
  const size_t suffix_size = strlen(suffix);
  if (from == NULL || size < suffix_size || memcmp(text + size - suffix_size, suffix, suffix_size) != 0) return 0;
  from += strlen(open);
  if (from > text + size - suffix_size) return 0;
  *start = from;
  *length = (size_t)(text + size - suffix_size - from);
  return 1;
}

static char* put(char* at, const void* data, size_t size) {
  memcpy(at, data, size);
  return at + size;
}

struct buffer {
  char* data;
  size_t capacity;
};

static char* reserve(struct buffer* buffer, size_t size) {
  if (buffer->capacity < size) {
    free(buffer->data);
    buffer->data = malloc(size);
    buffer->capacity = buffer->data ? size : 0;
  }
  return buffer->data;
}

/* The envelope the program sends: {"arguments":ARGS,"method":"TOOL","version":1}. */
static size_t wrap_request(const char* frame, size_t length, struct buffer* out) {
  const char *tool, *arguments;
  size_t tool_length, arguments_length;
  if (!slice_between(frame, length, "\"name\":\"", "\",\"arguments\":", &tool, &tool_length) ||
      !slice_to_end(frame, length, "\"arguments\":", "}}\n", &arguments, &arguments_length)) {
    return 0;
  }
  static const char head[] = "{\"arguments\":", middle[] = ",\"method\":\"", tail[] = "\",\"version\":1}\n";
  const size_t size = sizeof head - 1 + arguments_length + sizeof middle - 1 + tool_length + sizeof tail - 1;
  char* at = reserve(out, size);
  if (at == NULL) return 0;
  at = put(at, head, sizeof head - 1);
  at = put(at, arguments, arguments_length);
  at = put(at, middle, sizeof middle - 1);
  at = put(at, tool, tool_length);
  put(at, tail, sizeof tail - 1);
  return size;
}

/* The program's tool-result line for the app's reply, written to stdout. */
static int write_tool_result(const char* frame, size_t frame_length, const char* reply, size_t reply_length,
                             struct buffer* escaped) {
  const char *id, *result;
  size_t id_length, result_length;
  if (!slice_between(frame, frame_length, "\"id\":", ",\"method\":", &id, &id_length) ||
      !slice_to_end(reply, reply_length, "{\"result\":", ",\"version\":1}\n", &result, &result_length)) {
    return -1;
  }
  if (result_length > SIZE_MAX / 6 || reserve(escaped, result_length * 6) == NULL) return -1;
  const size_t escaped_length = escape_json(result, result_length, escaped->data);
  static const char head[] = ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"";
  static const char middle[] = "\",\"type\":\"text\"}],\"isError\":false,\"structuredContent\":";
  fwrite("{\"id\":", 1, 6, stdout);
  fwrite(id, 1, id_length, stdout);
  fwrite(head, 1, sizeof head - 1, stdout);
  fwrite(escaped->data, 1, escaped_length, stdout);
  fwrite(middle, 1, sizeof middle - 1, stdout);
  fwrite(result, 1, result_length, stdout);
  fwrite("}}\n", 1, 3, stdout);
  return 0;
}

int main(int argc, char** argv) {
  struct sockaddr_un address;
  const int wrap = argc == 3 && strcmp(argv[2], "--wrap") == 0;
  if ((argc != 2 && !wrap) || app_address(argv[1], &address) != 0) {
    fprintf(stderr, "usage: bare_relay ENDPOINT [--wrap]\n");
    return 2;
  }
  char* frame = NULL;
  size_t frame_capacity = 0;
  char* reply = NULL;
  size_t reply_capacity = 0;
  struct buffer request = {NULL, 0}, escaped = {NULL, 0};
  static const char failed[] = "{\"error\":\"relay\"}\n";
  for (;;) {
    ssize_t length = getline(&frame, &frame_capacity, stdin);
    if (length <= 0) return 0;
    if (frame[length - 1] != '\n') frame[length++] = '\n'; /* getline leaves room for the NUL */
    const char* out = frame;
    size_t out_length = (size_t)length;
    if (wrap) {
      out_length = wrap_request(frame, (size_t)length, &request);
      out = request.data;
    }
    int fd = out_length > 0 ? app_connect(&address) : -1;
    size_t got = 0;
    if (fd >= 0 && app_write_all(fd, out, out_length) == 0) got = app_read_line(fd, &reply, &reply_capacity);
    if (fd >= 0) close(fd);
    int written = -1;
    if (got > 0 && wrap) {
      written = write_tool_result(frame, (size_t)length, reply, got, &escaped);
    } else if (got > 0) {
      written = fwrite(reply, 1, got, stdout) == got ? 0 : -1;
    }
    if (written != 0) fwrite(failed, 1, sizeof failed - 1, stdout);
    fflush(stdout);
  }
}
