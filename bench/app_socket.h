/* The two halves of one app exchange shared by the bare relay and the C
 * client: connect to the endpoint's socket and check its owner, as the
 * program does, then send one line and read one line back. No JSON. */
#pragma once

#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* Fills address from a \\.\pipe\ name; 0 on success. */
static int app_address(const char* endpoint, struct sockaddr_un* address) {
  static const char ns[] = "\\\\.\\pipe\\";
  if (strncmp(endpoint, ns, sizeof ns - 1) != 0) return -1;
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  int n = snprintf(address->sun_path, sizeof address->sun_path, "/tmp/CoreFxPipe_%s", endpoint + sizeof ns - 1);
  return n > 0 && (size_t)n < sizeof address->sun_path ? 0 : -1;
}

/* A fresh connection whose peer runs as the current user, or -1. */
static int app_connect(const struct sockaddr_un* address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct ucred peer;
  socklen_t size = sizeof peer;
  if (connect(fd, (const struct sockaddr*)address, sizeof *address) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

static int app_write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t count = send(fd, data, size, MSG_NOSIGNAL);
    if (count <= 0) return -1;
    data += count;
    size -= (size_t)count;
  }
  return 0;
}

/* Reads up to and including the first line feed into *buffer (grown as
 * needed); returns the line's length with its line feed, or 0. */
static size_t app_read_line(int fd, char** buffer, size_t* capacity) {
  size_t size = 0;
  for (;;) {
    if (*capacity - size < 65536) {
      size_t grown = *capacity ? *capacity * 2 : 1 << 20;
      char* bigger = realloc(*buffer, grown);
      if (bigger == NULL) return 0;
      *buffer = bigger;
      *capacity = grown;
    }
    ssize_t count = read(fd, *buffer + size, *capacity - size);
    if (count <= 0) return 0;
    char* lf = memchr(*buffer + size, '\n', (size_t)count);
    size += (size_t)count;
    if (lf != NULL) return (size_t)(lf - *buffer) + 1;
  }
}
