// Entry point of the Kavro desktop program.
#include <cstdio>

int main() {
  std::fputs("kavro: the application start-up is not built yet\n", stderr);
  return 1;
}
