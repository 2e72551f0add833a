// SPDX-License-Identifier: MIT
#include "library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace tarnix::tool {

namespace {

// The directory the running tool sits in, or "" when the system does not say.
std::string own_directory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

template <class Fn>
bool bind(void* handle, const char* name, Fn& slot, std::string& why) {
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr) {
    why = std::string("it has no function ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(sym);
  return true;
}

}  // namespace

bool load_library(bool simulated, Library& lib, std::string& why) {
  const std::string soname = simulated ? TARNIX_TOOL_SIM_SONAME : TARNIX_TOOL_SONAME;
  std::vector<std::string> candidates;
  const std::string dir = own_directory();
  if (!dir.empty()) {
    candidates.push_back(dir + "/" + soname);
    candidates.push_back(dir + "/../lib/" + soname);
    candidates.push_back(dir + "/../" TARNIX_TOOL_LIBDIR "/" + soname);
  }
  // Last the loader's own search: LD_LIBRARY_PATH, then the system's libraries.
  candidates.push_back(soname);

  void* handle = nullptr;
  std::string last_error;
  for (const auto& c : candidates) {
    if (c.find('/') != std::string::npos && ::access(c.c_str(), R_OK) != 0) continue;
    handle = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      lib.path = c;
      break;
    }
    const char* e = ::dlerror();
    last_error = e != nullptr ? e : "unknown error";
  }
  if (handle == nullptr) {
    why = "cannot load " + soname + (last_error.empty() ? "" : " (" + last_error + ")");
    return false;
  }

  std::string missing;
  bool ok = true;
#define TARNIX_TOOL_BIND(name) ok = ok && bind(handle, #name, lib.name, missing);
  TARNIX_TOOL_LIBRARY_CALLS(TARNIX_TOOL_BIND)
  if (simulated) {
    TARNIX_TOOL_SIMULATOR_CALLS(TARNIX_TOOL_BIND)
  }
#undef TARNIX_TOOL_BIND
  if (!ok) {
    // Never unloaded: a half-bound table must not be used, and the process ends soon.
    why = lib.path + " cannot serve the tool: " + missing;
    return false;
  }
  lib.simulated = simulated;
  return true;
}

}  // namespace tarnix::tool
