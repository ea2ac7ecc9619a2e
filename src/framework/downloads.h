// Downloads of a window's pages: saved into the user's download folder under a safe name that
// replaces no file, written under a temporary name until complete, and listed on the window's
// download bar with their progress and what can be done with them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/engine.h"
#include "framework/error_page.h"
#include "platform/platform.h"

namespace tarvisk::framework {

// The name a download is saved under, from the one the server or the link suggests: its last
// path component, without control characters and characters that file systems refuse, without
// leading or trailing dots and spaces, at most 200 bytes (the extension kept); "download" when
// nothing is left.
std::string clean_download_name(std::string_view suggested);

// The file names of one download: `final` carries it once complete, `partial` (in the same
// folder, hidden) while it is written.
struct download_names {
  std::string final;
  std::string partial;
};

// `name`, or the first of "name (1).ext", "name (2).ext", … for which `taken` is false both for
// the name and for its partial name. nullopt when thousands are taken.
std::optional<download_names> choose_download_names(
    const std::string& name, const std::function<bool(const std::string&)>& taken);

// The first free name for a complete file: `name`, "name (1).ext", …
std::optional<std::string> free_download_name(
    const std::string& name, const std::function<bool(const std::string&)>& taken);

// "3.4 MB", "512 B".
std::string byte_count_text(std::uint64_t bytes);

// What a download's row says while it runs: "1.2 MB of 3.4 MB (35%)", or "1.2 MB" when the
// size is unknown.
std::string download_progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                                   text_language language);
std::string download_done_text(std::uint64_t bytes, text_language language);
std::string download_failed_text(download_failure failure, text_language language);

// The buttons of a download's row.
enum class download_action { cancel = 1, open, show_in_folder, retry };
std::string download_action_label(download_action action, text_language language);

// The folder downloads go to: the user's download folder, or the home folder when there is none.
std::string download_folder();

// The downloads of one window, shown on its download bar. Main thread.
class download_list final : public platform::download_bar_client {
 public:
  // Saves into the folder that `folder` names when a download starts, and lists on `bar`
  // (nullptr: the platform has none; then downloads are refused). `retry` starts a download of
  // an address again in the window's view.
  download_list(platform::download_bar* bar, std::function<std::string()> folder,
                text_language language, std::function<void(const std::string& url)> retry);
  ~download_list() override;
  download_list(const download_list&) = delete;
  download_list& operator=(const download_list&) = delete;

  void add(std::unique_ptr<engine_download> download);

 private:
  class entry;
  void on_download_action(unsigned id, int action) override;
  void on_download_bar_close() override;

  platform::download_bar* bar_;
  std::function<std::string()> folder_;
  text_language language_;
  std::function<void(const std::string&)> retry_;
  unsigned next_id_ = 1;
  std::map<unsigned, std::unique_ptr<entry>> entries_;
};

}  // namespace tarvisk::framework
