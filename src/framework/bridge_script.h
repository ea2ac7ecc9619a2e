// The bridge that every page of every web view gets: the marker, the frozen bridge object, the
// drag regions, and an inner part that holds the process's invoke key.
#pragma once

#include <chrono>
#include <string>

namespace tarvisk::framework {

inline constexpr const char kDragRegionAttribute[] = "data-tarvisk-drag-region";

// How long a document waits to learn whether it may reach the endpoint before its calls take
// the message channel instead. The question is answered within milliseconds unless the engine
// holds its pre-flight for good.
inline constexpr std::chrono::milliseconds kEndpointProbeLimit{5000};

struct bridge_scripts {
  // Runs at the start of every document, in every frame, in the page's own world. It holds
  // neither the key nor the engine's native object.
  std::string page;
  // A function expression: (function (native) {...}). Called once per document with the
  // engine's native object for that document ({post(message, reply), windowLabel(),
  // webviewLabel()}, or null where there is none), it holds the invoke key and answers the
  // page's part. An engine that can runs it where no script of the page reaches.
  std::string inner;
};

// The scripts for this process. `invoke_key` goes in through a JSON encoder. With
// `freeze_prototype` the page's part starts by freezing Object.prototype.
bridge_scripts make_bridge_scripts(const std::string& invoke_key, bool freeze_prototype);

}  // namespace tarvisk::framework
