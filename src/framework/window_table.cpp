/*
 * Keeps one mutex-guarded map in which a null pointer marks a claimed label; reserve inserts the
 * null, attach replaces it, and remove erases the entry either way.
 */
#include "framework/window_table.h"

#include <algorithm>

namespace tarvisk::framework {

std::string window_table::label_in_use_error(const std::string& label) {
  return "a window with label `" + label + "` already exists";
}

status window_table::reserve(const std::string& label) {
  std::lock_guard lock(mutex_);
  // An existing entry is left untouched, so a repeated claim cannot null a live window's pointer.
  if (!windows_.try_emplace(label, nullptr).second) return error{label_in_use_error(label)};
  return ok_status();
}

void window_table::attach(const std::string& label, window* w) {
  std::lock_guard lock(mutex_);
  windows_[label] = w;
}

bool window_table::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  // Claims count too: a window still being created makes this false.
  return windows_.empty();
}

window* window_table::find(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

bool window_table::contains(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> window_table::labels() const {
  std::vector<std::string> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, w] : windows_)
      if (w) out.push_back(label);
  }
  // The map has no order of its own; sorting the copy needs no lock.
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t window_table::size() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

}  // namespace tarvisk::framework
