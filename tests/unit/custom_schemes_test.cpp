#include "framework/custom_schemes.h"

#include <gtest/gtest.h>

#include <string>

#include "context/access.h"

namespace tarvisk::framework {
namespace {

// The endpoint answers the bridge's requests only: no frame may show a document of it, however
// its address is written. Everything else is the engine's and the page's own business.
TEST(custom_schemes_test, frames_may_show_anything_but_the_endpoint) {
  const std::string endpoint(context::kIpcEndpoint);
  for (const std::string& uri :
       {endpoint, endpoint + "plugin%3Aapp%7Cversion", endpoint + "x?y#z",
        endpoint.substr(0, endpoint.size() - 1)}) {
    EXPECT_FALSE(frames_may_show(uri)) << uri;
  }
  for (const char* uri : {"https://dashboard.test/", "https://dashboard.test/ipc://localhost/",
                          "tarvisk://localhost/", "http://tarvisk.localhost/", "about:blank",
                          "data:text/html,x", "https://ipc.localhost/", ""}) {
    EXPECT_TRUE(frames_may_show(uri)) << uri;
  }
#ifndef _WIN32
  // A custom scheme's handler takes every address of the scheme, whatever its host or port.
  for (const char* uri : {"IPC://LOCALHOST/x", "ipc://localhost:80/version", "ipc://elsewhere/x",
                          "ipc:///version", "ipc:version"}) {
    EXPECT_FALSE(frames_may_show(uri)) << uri;
  }
#endif
}

}  // namespace
}  // namespace tarvisk::framework
