#include "framework/download_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/permission_prompts.h"

#include "fake_prompt_bar.h"
#include "own_addresses.h"

namespace tarvisk::framework {
namespace {

using namespace std::chrono_literals;

constexpr char kAsked[] = "https://dashboard.test wants to download multiple files";

using fake_bar = test::fake_prompt_bar;

// What became of one download; outlives it.
struct fate {
  bool saved = false;
  bool dropped = false;  // dropped unsaved: cancelled, and the engine wrote nothing
};

class fake_download final : public engine_download {
 public:
  fake_download(std::string initiator, std::shared_ptr<fate> record)
      : initiator_(std::move(initiator)), record_(std::move(record)) {}
  ~fake_download() override {
    if (!record_->saved) record_->dropped = true;
  }
  const std::string& url() const override { return url_; }
  const std::string& suggested_name() const override { return url_; }
  const std::string& initiator() const override { return initiator_; }
  void save_to(const std::string&, download_observer&) override {}
  void cancel() override {}
  // Taken by the download list.
  void keep() { record_->saved = true; }

 private:
  std::string url_ = "https://dashboard.test/files/report.csv";
  std::string initiator_;
  std::shared_ptr<fate> record_;
};

// The parts of one window that take its downloads, wired as the window wires them.
struct test_window {
  test_window(permission_memory& memory, const std::chrono::steady_clock::time_point& now)
      : prompts(&bar, memory, text_language::en),
        gate([this](std::unique_ptr<permission_request> r) { prompts.add(std::move(r)); },
             [this](std::unique_ptr<engine_download> d) {
               static_cast<fake_download&>(*d).keep();
               saved.push_back(std::move(d));
             },
             [&now] { return now; }) {}

  fake_bar bar;
  permission_prompts prompts;
  std::vector<std::unique_ptr<engine_download>> saved;
  download_gate gate;  // goes first, as in the window
};

class download_gate_test : public testing::Test {
 protected:
  // A download that `page` starts now ("" : the shell), and then a moment passes.
  std::shared_ptr<fate> start(test_window& w, const std::string& page = test::kDashboardPage) {
    auto record = std::make_shared<fate>();
    w.gate.add(std::make_unique<fake_download>(page, record));
    now += 10ms;
    return record;
  }
  std::vector<std::shared_ptr<fate>> burst(test_window& w, int count) {
    std::vector<std::shared_ptr<fate>> records;
    for (int i = 0; i < count; ++i) records.push_back(start(w));
    return records;
  }
  static int count(const std::vector<std::shared_ptr<fate>>& records, bool fate::*what) {
    int n = 0;
    for (const auto& r : records) n += (*r).*what;
    return n;
  }

  std::chrono::steady_clock::time_point now{};
  permission_memory memory;
};

// How a prompt about a burst ends, and what the burst and the origin's next burst get.
struct ending_row {
  const char* name;
  std::function<void(std::unique_ptr<test_window>&)> end;
  int saved;                        // of the twenty
  std::optional<bool> remembered;   // nothing: the next burst is asked again
};

class download_gate_ending_test : public download_gate_test,
                                  public testing::WithParamInterface<ending_row> {};

TEST_P(download_gate_ending_test, twenty_downloads_save_one_ask_once_and_wait) {
  const ending_row& row = GetParam();
  auto w = std::make_unique<test_window>(memory, now);
  auto records = burst(*w, 20);
  // The first is saved; the others wait, unsaved, behind one prompt.
  EXPECT_TRUE(records[0]->saved);
  EXPECT_EQ(count(records, &fate::saved), 1);
  EXPECT_EQ(count(records, &fate::dropped), 0);
  EXPECT_EQ(w->bar.shown, std::vector<std::string>{kAsked});

  row.end(w);
  EXPECT_EQ(count(records, &fate::saved), row.saved);
  EXPECT_EQ(count(records, &fate::dropped), 20 - row.saved);
  if (w) {
    EXPECT_FALSE(w->bar.visible());
  }
  EXPECT_EQ(memory.answer_for("https://dashboard.test", permission_kind::multiple_downloads),
            row.remembered);

  // The origin's next burst, in another window.
  test_window other(memory, now);
  auto next = burst(other, 3);
  if (row.remembered) {
    EXPECT_TRUE(other.bar.shown.empty());
    EXPECT_EQ(count(next, &fate::saved), *row.remembered ? 3 : 1);
  } else {
    EXPECT_EQ(other.bar.shown, std::vector<std::string>{kAsked});
  }
}

INSTANTIATE_TEST_SUITE_P(
    rows, download_gate_ending_test,
    testing::Values(
        ending_row{"allow", [](auto& w) { w->bar.press(true); }, 20, true},
        // Block, Esc and the bar's close button answer alike.
        ending_row{"block", [](auto& w) { w->bar.press(false); }, 1, false},
        // Withdrawn, as the window withdraws a page's prompts: no answer to remember.
        ending_row{"page_navigates",
                   [](auto& w) {
                     w->prompts.withdraw_all();
                     w->gate.page_changed();
                   },
                   1, std::nullopt},
        ending_row{"window_closes", [](auto& w) { w.reset(); }, 1, std::nullopt}),
    [](const testing::TestParamInfo<ending_row>& info) { return std::string(info.param.name); });

// When a page's downloads come, in milliseconds from its first, and which are saved at once.
struct timing_row {
  const char* name;
  std::vector<int> at;
  std::vector<bool> saved;
};

class download_gate_timing_test : public download_gate_test,
                                  public testing::WithParamInterface<timing_row> {};

TEST_P(download_gate_timing_test, a_burst_is_downloads_less_than_the_gap_apart) {
  const timing_row& row = GetParam();
  test_window w(memory, now);
  const auto start_time = now;
  std::vector<bool> saved;
  for (int at : row.at) {
    now = start_time + std::chrono::milliseconds(at);
    saved.push_back(start(w)->saved);
  }
  EXPECT_EQ(saved, row.saved);
}

INSTANTIATE_TEST_SUITE_P(
    rows, download_gate_timing_test,
    testing::Values(
        timing_row{"a_gap_apart", {0, 3000, 6000}, {true, true, true}},
        timing_row{"just_inside_the_gap", {0, 2999}, {true, false}},
        // Counted from the previous download: a long burst stays one.
        timing_row{"a_long_burst", {0, 2500, 5000, 7500}, {true, false, false, false}}),
    [](const testing::TestParamInfo<timing_row>& info) { return std::string(info.param.name); });

TEST_F(download_gate_test, a_burst_lasts_while_it_asks_and_a_gap_after_the_answer) {
  test_window w(memory, now);
  EXPECT_TRUE(start(w)->saved);
  auto asked = start(w);
  // The person takes a while; the page's downloads meanwhile join the burst.
  now += 10s;
  auto meanwhile = start(w);
  EXPECT_EQ(w.bar.shown.size(), 1u);
  now += 10s;
  w.bar.press(false);
  EXPECT_TRUE(asked->dropped);
  EXPECT_TRUE(meanwhile->dropped);
  // Those that queued behind the held ones come now, and have the answer.
  now += 2999ms;
  EXPECT_TRUE(start(w)->dropped);
  now += kDownloadBurstGap;
  EXPECT_TRUE(start(w)->saved);
}

TEST_F(download_gate_test, the_shells_own_downloads_are_never_a_burst) {
  test_window w(memory, now);
  std::vector<std::shared_ptr<fate>> retried;
  for (int i = 0; i < 5; ++i) retried.push_back(start(w, ""));
  EXPECT_EQ(count(retried, &fate::saved), 5);
  // Nor do they make the page's next download part of one.
  EXPECT_TRUE(start(w)->saved);
  EXPECT_FALSE(start(w)->saved);
  EXPECT_TRUE(start(w, "")->saved);
}

TEST_F(download_gate_test, a_new_page_starts_afresh) {
  test_window w(memory, now);
  EXPECT_TRUE(start(w)->saved);
  w.gate.page_changed();
  EXPECT_TRUE(start(w, "https://dashboard.test/manual.html")->saved);
}

TEST_F(download_gate_test, a_page_without_an_origin_gets_no_burst) {
  test_window w(memory, now);
  EXPECT_TRUE(start(w, "about:blank")->saved);
  EXPECT_TRUE(start(w, "about:blank")->dropped);
  EXPECT_TRUE(w.bar.shown.empty());
}

TEST(download_gate_text, speaks_the_users_language) {
  EXPECT_EQ(permission_prompt_text(permission_kind::multiple_downloads, "https://dashboard.test",
                                   text_language::zh),
            "https://dashboard.test 想要下载多个文件");
}

}  // namespace
}  // namespace tarvisk::framework
