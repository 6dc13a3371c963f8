// Linked into a copy of the program only: memory allocated before main and
// never freed, the way a lost buffer leaks. The leak checks of the
// whole-program runs (LeakSanitizer in the sanitize build, memcheck in the
// native one) must fail this copy, or they would not see a real leak.
#include <cstdlib>

namespace {

void* volatile last;  // the allocations' addresses do not outlive the loop

[[gnu::noinline]] void plant() {
  for (int i = 0; i < 4; ++i) {
    last = std::malloc(4096);
  }
  last = nullptr;
}

[[gnu::constructor]] void planted() { plant(); }

}  // namespace
