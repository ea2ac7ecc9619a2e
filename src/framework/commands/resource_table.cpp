/*
 * Keeps the resources of all web views in one map, with the owner's label beside each. Lookups
 * compare that label, so an id owned by another web view counts as unknown.
 */
#include "framework/commands/resource_table.h"

#include <vector>

namespace tarvisk::framework {

std::uint32_t resource_table::add(std::string webview, std::shared_ptr<resource> r) {
  std::uint32_t id = next_id_++;
  entries_.emplace(id, entry{std::move(webview), std::move(r)});
  return id;
}

std::uint32_t resource_table::id_of(std::string_view webview, const resource* r) const {
  for (const auto& [id, e] : entries_)
    if (e.webview == webview && e.value.get() == r) return id;
  // Free to mean "none", as ids start at 1.
  return 0;
}

bool resource_table::close(std::string_view webview, std::uint32_t rid) {
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.webview != webview) return false;
  // Destroyed after the table is consistent again: a destructor may look the table up.
  std::shared_ptr<resource> gone = std::move(it->second.value);
  entries_.erase(it);
  return true;
}

void resource_table::forget_webview(std::string_view webview) {
  // Holds the removed resources until the loop is over, so a destructor that uses the table cannot
  // disturb the iterator.
  std::vector<std::shared_ptr<resource>> gone;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.webview == webview) {
      gone.push_back(std::move(it->second.value));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tarvisk::framework
