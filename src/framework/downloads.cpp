/*
 * Takes downloads from the engine, writes them to the download folder and shows each as a row on
 * the download bar. An added download gets a cleaned name and a free pair of names; the engine
 * writes to the partial one, and the finished file is renamed to the final one without replacing
 * anything. An entry observes its own download and redraws its row as the state changes. The list
 * owns the entries and finds them by row id when a button is pressed; a retry drops the entry and
 * passes its URL to the callback.
 */
#include "framework/downloads.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

// Leaves room for what is added later: a number such as " (9999)" takes 7 bytes and the partial
// form's dot and suffix 6, so the longest name is 213 bytes, below the 255 that common file
// systems allow.
constexpr std::size_t kMaxNameBytes = 200;
// Counts the dot, so ".tar.gz" is 7. A longer ending is treated as part of the stem and may be
// cut.
constexpr std::size_t kMaxExtensionBytes = 16;
// Number 0 stands for the plain name, so a search tries 10000 candidates before it gives up.
constexpr unsigned kMaxNumber = 9999;
constexpr std::string_view kPartialSuffix = ".part";

// Characters a name keeps out: both path separators, and those that Windows file systems (a
// USB stick's, say) refuse.
bool refused_character(unsigned char c) {
  switch (c) {
    case '/': case '\\': case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not a valid one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: 0xc3 shifted right by 5 is 6, so it starts two
  // bytes. A continuation byte in the lead position matches none of the tests and gives 0.
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  // Must come before the loop, which would otherwise read past the end when a sequence is cut
  // short.
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  // Overlong forms of ASCII would smuggle a separator past the check above.
  if (length == 2 && c < 0xc2) return 0;
  return length;
}

bool is_trimmed(char c) { return c == '.' || c == ' '; }

// Where the extension begins: the last dot, or the one before ".gz"-like endings of ".tar";
// npos for none.
std::size_t extension_start(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A dot at the very start marks a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  // In "backup.tar.gz" the last dot is at 10 and the four characters before it are ".tar", so the
  // extension begins at 6.
  if (dot >= 4 && name.substr(dot - 4, 4) == ".tar") return dot - 4;
  return dot;
}

// Cuts `text` to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // `text[end]` is the first byte left out. While it is a continuation byte the cut would split a
  // character, so the end moves back to that character's lead byte and drops it whole.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// The number goes before the extension, so the file keeps its type: "a.tar.gz" with 1 becomes "a
// (1).tar.gz".
std::string numbered(const std::string& name, unsigned number) {
  if (number == 0) return name;
  const std::size_t dot = extension_start(name);
  const std::string suffix = " (" + std::to_string(number) + ")";
  if (dot == std::string::npos) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string partial_of(const std::string& name) {
  return "." + name + std::string(kPartialSuffix);
}

bool path_taken(const std::string& path) {
  std::error_code ec;
  // A dangling link counts: writing through it would create its target elsewhere.
  const auto type = std::filesystem::symlink_status(path, ec).type();
  return type != std::filesystem::file_type::not_found;
}

// `name` must hold no separator, since an absolute path on the right of `/` would replace the
// folder; `clean_download_name` sees to that.
std::string join(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

struct failure_text {
  download_failure failure;
  std::string_view en;
  std::string_view zh;
};

// `download_failed_text` falls back to the last row, so `other` has to stay there.
constexpr std::array kFailureTexts{
    failure_text{download_failure::cancelled, "Cancelled", "已取消"},
    failure_text{download_failure::network, "Failed: network error", "失败：网络错误"},
    failure_text{download_failure::destination, "Failed: the file could not be saved",
                 "失败：无法保存文件"},
    failure_text{download_failure::other, "Failed", "失败"},
};

}  // namespace

// For example, "../a/re:port?.pdf " loses its folders, has both refused characters replaced and
// its last space trimmed, and becomes "re_port_.pdf".
std::string clean_download_name(std::string_view suggested) {
  // Only the last component of a path counts, whichever separator it uses.
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (std::size_t i = 0; i < suggested.size();) {
    const std::size_t length = utf8_length(suggested, i);
    // Only one byte is skipped, so that a valid character right after a broken one is still found.
    if (length == 0) {
      name += '_';
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(suggested[i]);
    // C1 control characters, U+0080 to U+009F.
    const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(suggested[i + 1]) < 0xa0;
    if (length == 1 && refused_character(c))
      name += '_';
    else if (!c1)
      name.append(suggested.substr(i, length));
    i += length;
  }
  // No hidden files, no "." or "..", and no trailing dot or space, which Windows drops.
  std::size_t first = 0;
  while (first < name.size() && is_trimmed(name[first])) ++first;
  std::size_t last = name.size();
  while (last > first && is_trimmed(name[last - 1])) --last;
  name = name.substr(first, last - first);
  if (name.empty()) return "download";
  if (name.size() > kMaxNameBytes) {
    const std::size_t dot = extension_start(name);
    std::string extension;
    if (dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes)
      extension = name.substr(dot);
    // The stem is cut to what the extension leaves: 300 letters and ".pdf" become 196 letters and
    // ".pdf", 200 bytes. As the whole name is over the limit, the cut always falls before the
    // extension.
    std::string stem(cut(name, kMaxNameBytes - extension.size()));
    while (!stem.empty() && is_trimmed(stem.back())) stem.pop_back();
    name = stem + extension;
  }
  return name;
}

// Both names of a pair carry the same number, and both must be free; one taken name moves the pair
// on.
std::optional<download_names> choose_download_names(
    const std::string& name, const std::function<bool(const std::string&)>& taken) {
  for (unsigned number = 0; number <= kMaxNumber; ++number) {
    std::string candidate = numbered(name, number);
    std::string partial = partial_of(candidate);
    if (!taken(candidate) && !taken(partial)) return download_names{candidate, partial};
  }
  return std::nullopt;
}

std::optional<std::string> free_download_name(
    const std::string& name, const std::function<bool(const std::string&)>& taken) {
  for (unsigned number = 0; number <= kMaxNumber; ++number) {
    std::string candidate = numbered(name, number);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string byte_count_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  constexpr std::array<const char*, 4> kUnits{"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // From 999.95 on, one decimal would round up to "1000.0", so 999950 bytes are shown as "1.0 MB".
  // The last unit has no successor and simply grows.
  while (value >= 999.95 && unit + 1 < kUnits.size()) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string download_progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                                   text_language language) {
  // An unknown total and a total of 0 give no percentage, which also keeps the division below from
  // dividing by zero.
  if (!total || *total == 0) return byte_count_text(received);
  // Rounds down, so 999 of 1000 bytes is 99% and 100% appears only once everything has arrived.
  const std::uint64_t percent = received >= *total ? 100 : received * 100 / *total;
  const std::string of = language == text_language::zh ? " / " : " of ";
  return byte_count_text(received) + of + byte_count_text(*total) + " (" +
         std::to_string(percent) + "%)";
}

std::string download_done_text(std::uint64_t bytes, text_language language) {
  return (language == text_language::zh ? "已完成 · " : "Done · ") + byte_count_text(bytes);
}

std::string download_failed_text(download_failure failure, text_language language) {
  const failure_text* row = &kFailureTexts.back();
  for (const failure_text& candidate : kFailureTexts)
    if (candidate.failure == failure) row = &candidate;
  return std::string(language == text_language::zh ? row->zh : row->en);
}

std::string download_action_label(download_action action, text_language language) {
  const bool zh = language == text_language::zh;
  switch (action) {
    case download_action::cancel: return zh ? "取消" : "Cancel";
    case download_action::open: return zh ? "打开" : "Open";
    case download_action::show_in_folder: return zh ? "在文件夹中显示" : "Show in folder";
    case download_action::retry: return zh ? "重试" : "Retry";
  }
  return {};
}

std::string download_folder() {
  platform::user_folders folders = platform::current_user_folders();
  const std::string& download = folders.special["download"];
  if (!download.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(download, ec);
    // Errors from creating the folder are ignored, because this check decides: without a usable
    // folder, downloads go to the home folder.
    if (std::filesystem::is_directory(download, ec)) return download;
  }
  return folders.home;
}

// One download of the list: its engine side, its files and its row.
class download_list::entry final : public download_observer {
 public:
  enum class state { running, done, failed };

  entry(download_list& list, unsigned id, std::unique_ptr<engine_download> download,
        std::string folder, download_names names)
      : list_(list), id_(id), download_(std::move(download)), url_(download_->url()),
        folder_(std::move(folder)), names_(std::move(names)) {}

  ~entry() override {
    // Dropping the download stops it; what it wrote goes with it.
    download_.reset();
    // Only a running entry still has a partial file: success renamed it and failure removed it.
    if (state_ == state::running) remove_partial();
  }

  void start() {
    download_->save_to(join(folder_, names_.partial), *this);
    show();
  }

  state current() const { return state_; }
  const download_names& names() const { return names_; }
  const std::string& folder() const { return folder_; }
  const std::string& url() const { return url_; }
  std::string final_path() const { return join(folder_, names_.final); }
  // Only asks the engine to stop. The state and the row change when a callback reports the end.
  void cancel() {
    if (state_ == state::running && download_) download_->cancel();
  }

  void on_download_progress(std::uint64_t received, std::optional<std::uint64_t> total) override {
    received_ = received;
    total_ = total;
    show();
  }

  void on_download_finished() override {
    if (state_ != state::running) return;
    // The complete file takes its name only now, and never another file's: a file of that name
    // made meanwhile moves it on to the next free number.
    const std::string partial = join(folder_, names_.partial);
    // Another program can take the name between the search and the rename, so a rename that fails
    // because the name exists searches again, up to eight times; any other error ends the loop.
    // The search starts from the name chosen earlier, so "a (1).pdf" moves on to "a (1) (1).pdf".
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::optional<std::string> name = free_download_name(names_.final, [this](const std::string& n) {
        return path_taken(join(folder_, n));
      });
      if (!name) break;
      std::optional<platform::rename_error> failed =
          platform::rename_no_replace(partial, join(folder_, *name));
      if (!failed) {
        names_.final = *name;
        state_ = state::done;
        download_.reset();
        show();
        return;
      }
      if (!failed->exists) break;
    }
    // The state is still running here, which the failure path needs in order to remove the partial
    // file and redraw the row.
    on_download_failed(download_failure::destination, "");
  }

  void on_download_failed(download_failure failure, const std::string&) override {
    if (state_ != state::running) return;
    state_ = state::failed;
    failure_ = failure;
    remove_partial();
    show();
  }

  void show() {
    const text_language language = list_.language_;
    platform::download_row row;
    row.name = names_.final;
    row.close_label = language == text_language::zh ? "关闭下载栏" : "Close downloads";
    auto button = [&](download_action action) {
      // The button's id is the action's number, which `on_download_action` casts back.
      row.buttons.push_back({static_cast<int>(action), download_action_label(action, language)});
    };
    switch (state_) {
      case state::running:
        row.status = download_progress_text(received_, total_, language);
        // Without a known total the fraction stays unset. It is capped at 1 for a server that
        // sends more than it announced.
        if (total_ && *total_ > 0)
          row.fraction = std::min(1.0, static_cast<double>(received_) / static_cast<double>(*total_));
        button(download_action::cancel);
        break;
      case state::done:
        row.status = download_done_text(received_, language);
        button(download_action::open);
        button(download_action::show_in_folder);
        break;
      case state::failed:
        row.status = download_failed_text(failure_, language);
        button(download_action::retry);
        break;
    }
    // Needs no check of `bar_`, since `add` makes no entry without a bar.
    list_.bar_->set_row(id_, row);
  }

 private:
  void remove_partial() {
    std::error_code ec;
    std::filesystem::remove(join(folder_, names_.partial), ec);
  }

  download_list& list_;
  unsigned id_;
  // Must be declared before `url_`, whose initializer reads the address from it. The copy is what
  // a retry uses after the download is released.
  std::unique_ptr<engine_download> download_;
  std::string url_;
  std::string folder_;
  download_names names_;
  state state_ = state::running;
  download_failure failure_ = download_failure::other;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
};

download_list::download_list(platform::download_bar* bar, std::function<std::string()> folder,
                             text_language language,
                             std::function<void(const std::string& url)> retry)
    : bar_(bar), folder_(std::move(folder)), language_(language), retry_(std::move(retry)) {
  if (bar_) bar_->set_client(this);
}

download_list::~download_list() {
  // The entries go while the bar and the list's other members still exist, as an entry's callbacks
  // draw through them.
  entries_.clear();
  if (bar_) bar_->set_client(nullptr);
}

void download_list::add(std::unique_ptr<engine_download> download) {
  // Without a bar nobody would see the download, nor could stop it.
  if (!bar_ || !download) return;
  const std::string folder = folder_();
  if (folder.empty()) return;
  const std::string name = clean_download_name(download->suggested_name());
  // The same test is applied to the final and the partial candidate, against the disk and against
  // the running entries.
  std::optional<download_names> names = choose_download_names(name, [&](const std::string& n) {
    if (path_taken(join(folder, n))) return true;
    // Names that running downloads will take, before their files exist.
    for (const auto& [id, e] : entries_) {
      if (e->current() == entry::state::running && e->folder() == folder &&
          (e->names().final == n || e->names().partial == n))
        return true;
    }
    return false;
  });
  if (!names) return;
  const unsigned id = next_id_++;
  auto made = std::make_unique<entry>(*this, id, std::move(download), folder, std::move(*names));
  entry& e = *made;
  // Stored before it starts, so the list already owns the entry if a callback comes during
  // `start`.
  entries_.emplace(id, std::move(made));
  e.start();
  bar_->show();
}

void download_list::on_download_action(unsigned id, int action) {
  auto found = entries_.find(id);
  // A press on a row that is already gone is ignored.
  if (found == entries_.end()) return;
  entry& e = *found->second;
  switch (static_cast<download_action>(action)) {
    case download_action::cancel:
      e.cancel();
      return;
    case download_action::open:
      if (status opened = platform::open_with_default_app(e.final_path()); !opened)
        platform::write_debug("opening a download failed: " + opened.message());
      return;
    case download_action::show_in_folder:
      if (status shown = platform::show_in_folder(e.final_path()); !shown)
        platform::write_debug("showing a download failed: " + shown.message());
      return;
    case download_action::retry: {
      // Copied first, because erasing the entry destroys `e` and its string. The callback runs
      // last, when the old row and entry are gone.
      std::string url = e.url();
      bar_->remove_row(id);
      entries_.erase(found);
      if (retry_) retry_(url);
      return;
    }
  }
}

// Only hides the bar: running downloads go on, and the next `add` shows it again with the rows
// kept.
void download_list::on_download_bar_close() { bar_->hide(); }

}  // namespace tarvisk::framework
