// Placeholder until the serial driver lands in this file.
#include "../platform.h"
namespace tarnix::platform {
// Minus one is the "none" handle, for a port in range as well, so no caller gets a handle from
// here to pass to the functions below.
int serial_open(int) {
  return -1;
}
void serial_close(int) {}
bool serial_get_line(int, SerialLine*) {
  return false;
}
bool serial_set_line(int, const SerialLine&) {
  return false;
}
bool serial_get_timeouts(int, SerialTimeouts*) {
  return false;
}
bool serial_set_timeouts(int, const SerialTimeouts&) {
  return false;
}
bool serial_purge(int, bool, bool) {
  return false;
}
int serial_waiting(int) {
  // Failure, not an empty queue: 0 would tell a polling caller that the port works.
  return -1;
}
bool serial_read(int, void*, std::size_t, std::size_t*) {
  return false;
}
bool serial_write(int, const void*, std::size_t, std::size_t*) {
  return false;
}
bool serial_drain(int) {
  return false;
}
bool serial_set_rts(int, bool) {
  return false;
}
}  // namespace tarnix::platform
