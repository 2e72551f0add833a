// SPDX-License-Identifier: MIT
// The simulator's side of the live view: the flag every access looks at, the view
// module's service the flag leads to, and the view's start (simview_Start, or
// TARNIX_SIM_VIEW in the environment when the library is loaded).
#include "view_hook.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sim_export.h"
#include "simview.h"
#include "view_hook_api.h"

namespace tarnix::sim {

std::atomic<bool> view_wanted{false};

namespace {
std::atomic<void (*)()> g_service{nullptr};
bool g_in_service = false;  // only the board owner's thread calls the service

// Plain, so they hold before any constructor runs: the view may start from one.
std::mutex g_start_mutex;
char g_error[320] = "";  // of the last simview_Start
void (*g_stop)() = nullptr;

// Handed to the view module, which only a Linux build loads.
[[maybe_unused]] void request() {
  view_wanted.store(true, std::memory_order_relaxed);
}
}  // namespace

void view_service() {
  view_wanted.store(false, std::memory_order_relaxed);
  auto* service = g_service.load(std::memory_order_acquire);
  if (service == nullptr || g_in_service) return;
  g_in_service = true;
  service();
  g_in_service = false;
}

namespace {

#if defined(__linux__)
// The directory this library was loaded from, where the view module sits (beside it in
// the build tree, below it installed). Empty when this board is linked into the program
// statically: a module that links the shared library would watch another copy of the
// board.
std::string library_dir(bool& shared) {
  Dl_info info{};
  shared = true;
  char self[PATH_MAX];
  char real[PATH_MAX];
  if (dladdr(reinterpret_cast<void*>(&simview_Start), &info) == 0 || info.dli_fname == nullptr ||
      realpath(info.dli_fname, real) == nullptr)
    return "";
  if (realpath("/proc/self/exe", self) != nullptr && std::strcmp(self, real) == 0) {
    shared = false;
    return "";
  }
  std::string dir = real;
  return dir.substr(0, dir.rfind('/') + 1);
}

bool start(const char* listen, const char* token, std::string& why) {
  if (listen == nullptr || *listen == '\0') {
    why = "no address to listen on";
    return false;
  }
  bool shared = true;
  const std::string dir = library_dir(shared);
  if (!shared) {
    why = "the live view needs the program linked with the shared libtarnix_sim";
    return false;
  }
  std::string path;
  void* module = nullptr;
  for (const std::string& candidate :
       {dir + TARNIX_VIEW_MODULE, dir + TARNIX_VIEW_MODULE_DIR "/" TARNIX_VIEW_MODULE}) {
    path = candidate;
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) break;
  }
  if (module == nullptr) {
    const char* e = dlerror();
    why = "cannot load " + path + " (" + (e != nullptr ? e : "not found") + ")";
    return false;
  }
  auto* begin = reinterpret_cast<decltype(&tarnix_view_Start)>(dlsym(module, "tarnix_view_Start"));
  auto* service =
      reinterpret_cast<decltype(&tarnix_view_Service)>(dlsym(module, "tarnix_view_Service"));
  auto* stop = reinterpret_cast<decltype(&tarnix_view_Stop)>(dlsym(module, "tarnix_view_Stop"));
  if (begin == nullptr || service == nullptr || stop == nullptr) {
    why = path + " is not the view module";
    return false;
  }
  g_service.store(service, std::memory_order_release);
  SIMVIEW_Config config{listen, token, &request};
  char reason[256] = "";
  if (!begin(&config, reason, sizeof reason)) {
    why = reason;
    return false;
  }
  g_stop = stop;
  return true;
}

// TARNIX_SIM_VIEW=HOST:PORT serves the live page of this program's board while it runs.
// A setting of the simulator: the library proper reads no environment.
[[gnu::constructor]] void start_view_from_environment() {
  const char* listen = std::getenv("TARNIX_SIM_VIEW");
  if (listen == nullptr || *listen == '\0') return;
  if (simview_Start(listen, std::getenv("TARNIX_SIM_VIEW_TOKEN")))
    std::fprintf(stderr, "tarnix simulator: the board's live view is at http://%s/\n", listen);
  else
    std::fprintf(stderr, "tarnix simulator: TARNIX_SIM_VIEW=%s: %s\n", listen, simview_Error());
}
#else
bool start(const char*, const char*, std::string& why) {
  why = "the live view is not built for this system";
  return false;
}
#endif

}  // namespace

}  // namespace tarnix::sim

SIM_API bool simview_Start(const char* listen, const char* token) {
  std::lock_guard lock(tarnix::sim::g_start_mutex);
  std::string why;
  bool ok = tarnix::sim::start(listen, token, why);
  std::snprintf(tarnix::sim::g_error, sizeof tarnix::sim::g_error, "%s", why.c_str());
  return ok;
}

SIM_API void simview_Stop(void) {
  std::lock_guard lock(tarnix::sim::g_start_mutex);
  if (tarnix::sim::g_stop != nullptr) tarnix::sim::g_stop();
}

SIM_API const char* simview_Error(void) {
  return tarnix::sim::g_error;
}
