// Permission requests of pages: asked in the window that made them, one at a time, and the
// answer kept for the origin and kind until the program ends.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <utility>

#include "framework/engine.h"
#include "framework/error_page.h"
#include "platform/platform.h"

namespace tarvisk::framework {

// What the prompt says: "https://dashboard.test wants to show notifications"; with a
// `subject`, what the request names as asked for: "… wants to open the mail application".
std::string permission_prompt_text(permission_kind kind, const std::string& origin,
                                   text_language language, const std::string& subject = "");
std::string permission_allow_label(text_language language);
std::string permission_block_label(text_language language);

// The answers people gave, by origin, kind and the request's scope (permission_request::scope),
// for the life of the process. Main thread.
class permission_memory {
 public:
  std::optional<bool> answer_for(const std::string& origin, permission_kind kind,
                                 const std::string& scope = "") const;
  void remember(const std::string& origin, permission_kind kind, bool allowed,
                const std::string& scope = "");

 private:
  std::map<std::tuple<std::string, permission_kind, std::string>, bool> answers_;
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
  // Tells the user `text` on the bar, in turn with the requests, with one button that
  // dismisses it. Nothing is asked or remembered.
  void add_notice(std::string text);
  // The page that asked is gone: every request still waiting is denied, its prompt withdrawn.
  void withdraw_all();
  // True while a prompt shows.
  bool asking() const { return !queue_.empty(); }
  // The person's answer to the prompt that shows; nothing when none does.
  void answer(bool allow);

 private:
  struct waiting {
    std::unique_ptr<permission_request> request;  // nullptr for a notice
    std::string origin;                           // a notice's text
  };

  void on_prompt_answer(bool allow) override { answer(allow); }
  void show_first();

  platform::prompt_bar* bar_;
  permission_memory& memory_;
  text_language language_;
  std::deque<waiting> queue_;  // the first one shows
};

}  // namespace tarvisk::framework
