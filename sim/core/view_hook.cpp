// SPDX-License-Identifier: MIT
// The simulator's side of the live view: the flag every access looks at, the service the
// view installs, and the start of a program's view when TARNIX_SIM_VIEW asks for one.
#include "view_hook.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_export.h"
#include "view_hook_api.h"

namespace tarnix::sim {

std::atomic<bool> view_wanted{false};

namespace {
std::atomic<void (*)()> g_service{nullptr};
bool g_in_service = false;  // only the board owner's thread calls the service
}  // namespace

void view_service() {
  view_wanted.store(false, std::memory_order_relaxed);
  auto* service = g_service.load(std::memory_order_acquire);
  if (service == nullptr || g_in_service) return;
  g_in_service = true;
  service();
  g_in_service = false;
}

#if defined(__linux__)
namespace {

// The view module sits beside this library (in the build tree and installed alike).
std::string module_path(bool& shared) {
  Dl_info info{};
  shared = false;
  if (dladdr(reinterpret_cast<void*>(&simview_hook_Install), &info) == 0 ||
      info.dli_fname == nullptr)
    return TARNIX_VIEW_MODULE;
  char self[PATH_MAX];
  char real[PATH_MAX];
  // Linked statically, this board is the program's own copy: a module that links the
  // shared library would watch another board.
  if (realpath("/proc/self/exe", self) != nullptr && realpath(info.dli_fname, real) != nullptr &&
      std::strcmp(self, real) == 0)
    return "";
  shared = true;
  if (realpath(info.dli_fname, real) == nullptr) return TARNIX_VIEW_MODULE;
  std::string dir = real;
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return TARNIX_VIEW_MODULE;
  return dir.substr(0, slash + 1) + TARNIX_VIEW_MODULE;
}

// TARNIX_SIM_VIEW=HOST:PORT serves the live page of this program's board while it runs
// (TARNIX_SIM_VIEW_TOKEN for an address other than loopback). A setting of the
// simulator: the library proper reads no environment.
[[gnu::constructor]] void start_view_from_environment() {
  const char* listen = std::getenv("TARNIX_SIM_VIEW");
  if (listen == nullptr || *listen == '\0') return;
  bool shared = false;
  std::string path = module_path(shared);
  if (!shared) {
    std::fprintf(stderr,
                 "tarnix simulator: TARNIX_SIM_VIEW needs the program linked with the shared "
                 "libtarnix_sim\n");
    return;
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) module = dlopen(TARNIX_VIEW_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* e = dlerror();
    std::fprintf(stderr, "tarnix simulator: TARNIX_SIM_VIEW: cannot load %s (%s)\n", path.c_str(),
                 e != nullptr ? e : "not found");
    return;
  }
  auto start = reinterpret_cast<decltype(&tarnix_view_Start)>(dlsym(module, "tarnix_view_Start"));
  if (start == nullptr) {
    std::fprintf(stderr, "tarnix simulator: TARNIX_SIM_VIEW: %s is not the view module\n",
                 path.c_str());
    return;
  }
  SIMVIEW_Config config{listen, std::getenv("TARNIX_SIM_VIEW_TOKEN"), false};
  char why[256] = "";
  if (!start(&config, why, sizeof why))
    std::fprintf(stderr, "tarnix simulator: TARNIX_SIM_VIEW=%s: %s\n", listen, why);
  else
    std::fprintf(stderr, "tarnix simulator: the board's live view is at http://%s/\n", listen);
}

}  // namespace
#endif

}  // namespace tarnix::sim

SIM_API void simview_hook_Install(void (*service)(void)) {
  tarnix::sim::g_service.store(service, std::memory_order_release);
}

SIM_API void simview_hook_Request(void) {
  tarnix::sim::view_wanted.store(true, std::memory_order_relaxed);
}
