// Objects that pages create through commands (images, menus, tray icons), by id. A resource
// belongs to the web view that created it and goes with it. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvisk::framework {

class resource {
 public:
  virtual ~resource() = default;
};

class resource_table {
 public:
  // Keeps `r` for `webview` and returns its id, unique in the process.
  std::uint32_t add(std::string webview, std::shared_ptr<resource> r);
  // The resource `rid` of `webview` when it is a T; nullptr otherwise.
  template <typename T>
  std::shared_ptr<T> get(std::string_view webview, std::uint32_t rid) const {
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.webview != webview) return nullptr;
    return std::dynamic_pointer_cast<T>(it->second.value);
  }
  // Every T of `webview`, by id.
  template <typename T>
  std::vector<std::pair<std::uint32_t, std::shared_ptr<T>>> all(std::string_view webview) const {
    std::vector<std::pair<std::uint32_t, std::shared_ptr<T>>> out;
    for (const auto& [id, e] : entries_)
      if (e.webview == webview)
        if (auto value = std::dynamic_pointer_cast<T>(e.value)) out.emplace_back(id, value);
    return out;
  }
  // The id under which `r` is kept for `webview`, or 0.
  std::uint32_t id_of(std::string_view webview, const resource* r) const;
  // Drops `rid` of `webview`; false when it has no such resource.
  bool close(std::string_view webview, std::uint32_t rid);
  // Drops every resource of `webview`.
  void forget_webview(std::string_view webview);

 private:
  struct entry {
    std::string webview;
    std::shared_ptr<resource> value;
  };
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, entry> entries_;
};

}  // namespace tarvisk::framework
