#include <cstdio>

int main() {
  std::fputs("Usage: wendrel-agent --endpoint <local app endpoint> mcp | call <tool> <arguments.json>\n", stderr);
  return 2;
}
