// A prompt bar that records what it shows and is answered by the test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tarvisk::test {

class fake_prompt_bar final : public platform::prompt_bar {
 public:
  void set_client(platform::prompt_bar_client* client) override { client_ = client; }
  bool visible() const override { return visible_; }
  void show(const std::string& text, const std::string& allow,
            const std::string& block) override {
    visible_ = true;
    shown.push_back(text);
    labels = {allow, block};
  }
  void hide() override { visible_ = false; }
  // A click on a button of the bar; closing the bar blocks the same way.
  void press(bool allow) { client_->on_prompt_answer(allow); }

  std::vector<std::string> shown;
  std::pair<std::string, std::string> labels;
  platform::prompt_bar_client* client_ = nullptr;

 private:
  bool visible_ = false;
};

}  // namespace tarvisk::test
