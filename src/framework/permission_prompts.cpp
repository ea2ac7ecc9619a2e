/*
 * Puts permission questions and notices to the user one at a time on the prompt bar. add settles a
 * request at once when it can, from memory or by refusing it, and otherwise queues it; the front
 * of the queue is what the bar shows. The user's choice comes back through answer, which remembers
 * it, settles the matching requests that wait behind, and shows the next entry or hides the bar.
 * Notices share the queue but carry no request and leave nothing in memory.
 */
#include "framework/permission_prompts.h"

#include <array>

#include "context/origin.h"
#include "framework/external_links.h"

namespace tarvisk::framework {
namespace {

struct kind_text {
  permission_kind kind;
  std::string_view en;
  std::string_view zh;
};

// Has to end with the row for other, because permission_prompt_text falls back to the last row.
constexpr std::array kKindTexts{
    kind_text{permission_kind::notifications, "show notifications", "显示通知"},
    kind_text{permission_kind::geolocation, "know your location", "获取您的位置"},
    kind_text{permission_kind::camera, "use your camera", "使用您的摄像头"},
    kind_text{permission_kind::microphone, "use your microphone", "使用您的麦克风"},
    kind_text{permission_kind::camera_and_microphone, "use your camera and microphone",
              "使用您的摄像头和麦克风"},
    kind_text{permission_kind::screen_capture, "see your screen", "查看您的屏幕"},
    kind_text{permission_kind::clipboard_read, "see text and images you copied",
              "查看您复制的文字和图片"},
    kind_text{permission_kind::pointer_lock, "hide and lock your mouse pointer",
              "隐藏并锁定您的鼠标指针"},
    kind_text{permission_kind::device_list, "see the names of your cameras and microphones",
              "查看您的摄像头和麦克风的名称"},
    kind_text{permission_kind::storage_access, "use its cookies and data inside other sites",
              "在其他网站中使用其 Cookie 和数据"},
    kind_text{permission_kind::protected_media, "play protected content", "播放受保护的内容"},
    kind_text{permission_kind::media_plugins, "install software to play media",
              "安装播放媒体所需的软件"},
    kind_text{permission_kind::multiple_downloads, "download multiple files", "下载多个文件"},
    kind_text{permission_kind::external_link, "open another application", "打开其他应用"},
    kind_text{permission_kind::other, "use a feature of this computer", "使用此计算机的一项功能"},
};

}  // namespace

std::string permission_prompt_text(permission_kind kind, const std::string& origin,
                                   text_language language, const std::string& subject) {
  // An external link without a subject goes on to the table and reads "open another application".
  if (kind == permission_kind::external_link && !subject.empty()) {
    if (language == text_language::zh) return origin + " 想要打开" + subject;
    return origin + " wants to open " + subject;
  }
  const kind_text* row = &kKindTexts.back();
  for (const kind_text& candidate : kKindTexts)
    if (candidate.kind == kind) row = &candidate;
  if (language == text_language::zh) return origin + " 想要" + std::string(row->zh);
  return origin + " wants to " + std::string(row->en);
}

std::string permission_allow_label(text_language language) {
  return language == text_language::zh ? "允许" : "Allow";
}

std::string permission_block_label(text_language language) {
  return language == text_language::zh ? "阻止" : "Block";
}

// No value means the user was not asked yet, while false is a remembered block. Scope is part of
// the key, so allowing mailto for an origin says nothing about tel.
std::optional<bool> permission_memory::answer_for(const std::string& origin,
                                                  permission_kind kind,
                                                  const std::string& scope) const {
  auto found = answers_.find({origin, kind, scope});
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

void permission_memory::remember(const std::string& origin, permission_kind kind, bool allowed,
                                 const std::string& scope) {
  // A later answer for the same key replaces the earlier one.
  answers_[{origin, kind, scope}] = allowed;
}

permission_prompts::permission_prompts(platform::prompt_bar* bar, permission_memory& memory,
                                       text_language language)
    : bar_(bar), memory_(memory), language_(language) {
  if (bar_) bar_->set_client(this);
}

permission_prompts::~permission_prompts() {
  // Waiting requests are refused while the bar is still attached; only then is the client cleared,
  // so the bar keeps no pointer to a destroyed object.
  withdraw_all();
  if (bar_) bar_->set_client(nullptr);
}

void permission_prompts::add(std::unique_ptr<permission_request> request) {
  if (!request) return;
  // Asked and remembered by origin: an address without one (about:blank, data:) gets nothing.
  std::optional<context::origin> origin = context::origin_of(request->requester());
  // Without a bar nobody could be asked, so the request is refused instead of waiting for good.
  if (!origin || !bar_) return request->answer(false);
  std::string name = context::origin_text(*origin);
  if (std::optional<bool> known = memory_.answer_for(name, request->kind(), request->scope()))
    return request->answer(*known);
  // One link of another scheme per origin and scheme waits for the user: a page cannot pile
  // them up behind the question.
  if (request->kind() == permission_kind::external_link)
    for (const waiting& w : queue_)
      if (w.request && w.origin == name && w.request->kind() == request->kind() &&
          w.request->scope() == request->scope())
        return request->answer(false);
  // Repeats of other kinds do queue up, and answer settles them together with the first.
  queue_.push_back({std::move(request), std::move(name)});
  // A size of one means the bar was free. Otherwise an earlier entry is still on it, and answer
  // shows this one in its turn.
  if (queue_.size() == 1) show_first();
}

void permission_prompts::add_notice(std::string text) {
  if (!bar_) return;
  // The entry on screen stays in the queue until answered, so a text already showing is not added
  // again either.
  for (const waiting& w : queue_)
    if (!w.request && w.origin == text) return;
  queue_.push_back({nullptr, std::move(text)});
  if (queue_.size() == 1) show_first();
}

void permission_prompts::withdraw_all() {
  // Emptied before any request is answered, so a request added from within an answer does not
  // disturb the loop below.
  std::deque<waiting> gone;
  gone.swap(queue_);
  if (bar_ && !gone.empty()) bar_->hide();
  for (waiting& w : gone)
    if (w.request) w.request->answer(false);
}

void permission_prompts::answer(bool allow) {
  // Covers an answer that arrives after withdraw_all has emptied the queue.
  if (queue_.empty()) return;
  // Taken off the queue first, so that the entry being answered is no longer its front; the local
  // keeps the request alive until the function returns.
  waiting first = std::move(queue_.front());
  queue_.pop_front();
  if (first.request) {
    const permission_kind kind = first.request->kind();
    const std::string scope = first.request->scope();
    // Stored before the request hears its answer, so the same question raised from within that
    // answer is settled from memory.
    memory_.remember(first.origin, kind, allow, scope);
    first.request->answer(allow);
    // Requests of the same origin, kind and scope that waited behind it have their answer now.
    std::deque<waiting> still;
    // With camera requests queued from origins A, B and A, allowing the first also allows the
    // third, and B's is left to be asked. Entries that stay keep their order.
    for (waiting& w : queue_) {
      if (w.request && w.origin == first.origin && w.request->kind() == kind &&
          w.request->scope() == scope)
        w.request->answer(allow);
      else
        still.push_back(std::move(w));
    }
    queue_.swap(still);
  }
  if (queue_.empty()) {
    // The bar needs no null check here or in show_first: without one, add and add_notice queue
    // nothing.
    bar_->hide();
    return;
  }
  show_first();
}

void permission_prompts::show_first() {
  // Callers make sure that the queue is not empty. The entry is only read here and stays at the
  // front until answer or withdraw_all takes it.
  const waiting& first = queue_.front();
  if (!first.request) {
    // A notice: only the button that dismisses it.
    bar_->show(first.origin, "", notice_dismiss_label(language_));
    return;
  }
  bar_->show(permission_prompt_text(first.request->kind(), first.origin, language_,
                                    first.request->subject()),
             permission_allow_label(language_), permission_block_label(language_));
}

}  // namespace tarvisk::framework
