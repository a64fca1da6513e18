// A private X server for tests that need a real window.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace arkvane::test {

/// Runs Xvfb on a display number that the server picks itself among the
/// free ones (-displayfd), so parallel test runs and other developers'
/// servers never collide. The server ends with this object, and also when
/// the test process dies without unwinding.
class XvfbServer {
 public:
  /// Starts the server and waits until it accepts clients. Throws
  /// std::runtime_error with Xvfb's own words when it does not come up.
  /// `options` go to Xvfb as they are (for example {"-dpi", "144"}).
  explicit XvfbServer(const std::string& screen = "1280x800x24",
                      const std::vector<std::string>& options = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  /// The display name, for example ":3".
  const std::string& display() const { return display_; }

  /// Sets the server's X resources (RESOURCE_MANAGER on the root window),
  /// as `xrdb -load` does; clients that connect afterwards read them.
  /// Throws std::runtime_error when the server cannot be reached.
  void set_resources(const std::string& resources);

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace arkvane::test
