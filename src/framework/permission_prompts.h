// Permission requests of pages: asked in the window that made them, one at a time, and the
// answer kept for the origin and kind until the program ends.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/engine.h"
#include "framework/error_page.h"
#include "platform/platform.h"

namespace tarvisk::framework {

// What the prompt says: "https://dashboard.test wants to show notifications".
std::string permission_prompt_text(permission_kind kind, const std::string& origin,
                                   text_language language);
std::string permission_allow_label(text_language language);
std::string permission_block_label(text_language language);

// The answers people gave, by origin and kind, for the life of the process. Main thread.
class permission_memory {
 public:
  std::optional<bool> answer_for(const std::string& origin, permission_kind kind) const;
  void remember(const std::string& origin, permission_kind kind, bool allowed);

 private:
  std::map<std::pair<std::string, permission_kind>, bool> answers_;
};

// The permission requests of one window's pages. A request whose origin and kind have an answer
// gets it at once; the others wait in turn for a person's answer on the window's prompt bar.
class permission_prompts final : public platform::prompt_bar_client {
 public:
  // Asks on `bar`; without one (a platform that has none) every request is denied.
  permission_prompts(platform::prompt_bar* bar, permission_memory& memory,
                     text_language language);
  ~permission_prompts() override;
  permission_prompts(const permission_prompts&) = delete;
  permission_prompts& operator=(const permission_prompts&) = delete;

  void add(std::unique_ptr<permission_request> request);
  // The page that asked is gone: every request still waiting is denied, its prompt withdrawn.
  void withdraw_all();
  // True while a prompt shows.
  bool asking() const { return !queue_.empty(); }
  // The person's answer to the prompt that shows; nothing when none does.
  void answer(bool allow);

 private:
  struct waiting {
    std::unique_ptr<permission_request> request;
    std::string origin;
  };

  void on_prompt_answer(bool allow) override { answer(allow); }
  void show_first();

  platform::prompt_bar* bar_;
  permission_memory& memory_;
  text_language language_;
  std::deque<waiting> queue_;  // the first one shows
};

}  // namespace tarvisk::framework
