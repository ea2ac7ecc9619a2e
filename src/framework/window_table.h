// The live windows of the process, keyed by label. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "context/result.h"

namespace tarvisk::framework {

class window;

class window_table {
 public:
  // Claims `label` for a window about to be created. Fails with the label-in-use error.
  status reserve(const std::string& label);
  // Attaches the created window to its claimed label. Main thread.
  void attach(const std::string& label, window* w);
  // Drops `label`, created or not. Returns true when the table is empty afterwards.
  bool remove(const std::string& label);
  // The window under `label`, or nullptr while it is only claimed or absent. Main thread.
  window* find(const std::string& label) const;
  bool contains(const std::string& label) const;
  std::size_t size() const;
  // The labels of the created windows, sorted.
  std::vector<std::string> labels() const;

  static std::string label_in_use_error(const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, window*> windows_;
};

}  // namespace tarvisk::framework
