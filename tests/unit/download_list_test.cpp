/*
 * Runs a real download_list against a fake bar, a fake engine and a temporary folder on the real
 * disk. A test starts a download, plays the engine by calling the observer that the list handed to
 * save_to, and then looks at the rows in the bar and the files in the folder. The state a test
 * needs after the list has let go of a download lives in a shared engine_side record. Row ids
 * count from 1 in the order the downloads were added.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/downloads.h"

namespace tarvisk::framework {
namespace {

namespace fs = std::filesystem;

// A download bar that keeps what its rows show.
class fake_download_bar final : public platform::download_bar {
 public:
  void set_client(platform::download_bar_client* client) override { client_ = client; }
  bool visible() const override { return visible_; }
  void set_row(unsigned id, const platform::download_row& row) override { rows[id] = row; }
  void remove_row(unsigned id) override { rows.erase(id); }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }

  // The labels of a row's buttons.
  std::vector<std::string> buttons(unsigned id) const {
    // at() throws for an unknown id, so a row that is missing fails the test instead of being
    // created empty, as operator[] would do.
    std::vector<std::string> labels;
    for (const auto& b : rows.at(id).buttons) labels.push_back(b.label);
    return labels;
  }
  // Goes the way of a real click: through the client that the list registered, with the action as
  // a plain int. The list must exist by then, since client_ is null before.
  void press(unsigned id, download_action action) {
    client_->on_download_action(id, static_cast<int>(action));
  }

  std::map<unsigned, platform::download_row> rows;
  platform::download_bar_client* client_ = nullptr;

 private:
  bool visible_ = false;
};

// What the engine side of one download went through; outlives the download.
struct engine_side {
  std::string path;
  // Borrowed, not owned, and null until save_to is called. Tests report progress and the end of
  // the download through it.
  download_observer* observer = nullptr;
  bool cancelled = false;
  // Set by the destructor of fake_download, so it tells when the list has destroyed the download
  // it owned.
  bool dropped = false;
};

class fake_download final : public engine_download {
 public:
  fake_download(std::string name, std::shared_ptr<engine_side> side)
      : name_(std::move(name)), side_(std::move(side)) {}
  ~fake_download() override { side_->dropped = true; }
  const std::string& url() const override { return url_; }
  const std::string& suggested_name() const override { return name_; }
  const std::string& initiator() const override { return initiator_; }
  void save_to(const std::string& path, download_observer& observer) override {
    side_->path = path;
    side_->observer = &observer;
    std::ofstream(path, std::ios::binary);  // the engine makes the file at once
  }
  void cancel() override { side_->cancelled = true; }

 private:
  std::string url_ = "https://dashboard.test/files/report.csv";
  std::string initiator_ = "https://dashboard.test/";
  std::string name_;
  std::shared_ptr<engine_side> side_;
};

class download_list_test : public testing::Test {
 protected:
  // The random number in the folder's name keeps test processes that run at the same time out of
  // each other's files.
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("tarvisk-downloads-" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  // The list goes before the folder, because its destruction still removes the partial files of
  // running downloads.
  void TearDown() override {
    list_.reset();
    fs::remove_all(folder_);
  }

  // Built on first use and again after a reset. The folder is passed as a function, and a retry is
  // only recorded in retried_: no new download starts from it here.
  download_list& list() {
    if (!list_)
      list_ = std::make_unique<download_list>(
          &bar_, [this] { return folder_.string(); }, text_language::en,
          [this](const std::string& url) { retried_.push_back(url); });
    return *list_;
  }
  // The list takes the download itself; the caller keeps the shared record, which stays readable
  // after the download is destroyed.
  std::shared_ptr<engine_side> start(const std::string& name) {
    auto side = std::make_shared<engine_side>();
    list().add(std::make_unique<fake_download>(name, side));
    return side;
  }
  // Writes `bytes` where the engine writes, then reports the download complete.
  static void complete(engine_side& side, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // That has to come before the finish is reported, as the list then moves the file to its final
    // name.
    std::ofstream(side.path, std::ios::binary) << bytes;
    side.observer->on_download_progress(bytes.size(), bytes.size());
    side.observer->on_download_finished();
  }
  // Hidden names are listed too, so a forgotten .part file shows up in the comparison. Sorting is
  // needed because a directory iterator promises no order.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file that cannot be opened reads as an empty string, so compare with text that is not empty
  // to prove that the file exists.
  std::string read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are destroyed in reverse order. list_ stays last so that it goes first, while the bar,
  // the folder path and the retry log that it refers to are still alive.
  fs::path folder_;
  fake_download_bar bar_;
  std::vector<std::string> retried_;
  std::unique_ptr<download_list> list_;
};

// The "../" of the suggested name must not lead out of the folder. The units step by 1000, so 2000
// bytes read as 2.0 kB, and 500 of them are exactly 0.25 of the bar.
TEST_F(download_list_test, writes_under_a_hidden_name_and_renames_when_complete) {
  auto side = start("../report.csv");
  EXPECT_EQ(side->path, (folder_ / ".report.csv.part").string());
  EXPECT_TRUE(bar_.visible());
  EXPECT_EQ(bar_.rows.at(1).name, "report.csv");
  EXPECT_EQ(bar_.buttons(1), std::vector<std::string>{"Cancel"});
  side->observer->on_download_progress(500, 2000);
  EXPECT_EQ(bar_.rows.at(1).status, "500 B of 2.0 kB (25%)");
  EXPECT_EQ(bar_.rows.at(1).fraction, 0.25);
  complete(*side, "car,status\n");
  EXPECT_EQ(files(), std::vector<std::string>{"report.csv"});
  EXPECT_EQ(read("report.csv"), "car,status\n");
  EXPECT_EQ(bar_.rows.at(1).status, "Done · 11 B");
  EXPECT_EQ(bar_.buttons(1), (std::vector<std::string>{"Open", "Show in folder"}));
  EXPECT_TRUE(side->dropped);
}

// The second download finishes first on purpose: each keeps the name it got at its start, whatever
// the order of finishing.
TEST_F(download_list_test, downloads_running_at_once_take_different_names) {
  auto first = start("report.csv");
  auto second = start("report.csv");
  EXPECT_EQ(second->path, (folder_ / ".report (1).csv.part").string());
  complete(*second, "second");
  complete(*first, "first");
  EXPECT_EQ(files(), (std::vector<std::string>{"report (1).csv", "report.csv"}));
  EXPECT_EQ(read("report.csv"), "first");
  EXPECT_EQ(read("report (1).csv"), "second");
}

// The name was free at the start and is taken by the end. The list has to look again before it
// renames, and the row then shows the name really used.
TEST_F(download_list_test, a_file_made_meanwhile_is_never_replaced) {
  auto side = start("report.csv");
  std::ofstream(folder_ / "report.csv") << "the user's own";
  complete(*side, "downloaded");
  EXPECT_EQ(read("report.csv"), "the user's own");
  EXPECT_EQ(read("report (1).csv"), "downloaded");
  EXPECT_EQ(bar_.rows.at(1).name, "report (1).csv");
}

// The half-written file is removed on failure. Retry hands over the download's URL and takes the
// failed row away.
TEST_F(download_list_test, a_failed_download_leaves_no_file_and_offers_retry) {
  auto side = start("report.csv");
  std::ofstream(side->path) << "half";
  side->observer->on_download_failed(download_failure::network, "connection reset");
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(bar_.rows.at(1).status, "Failed: network error");
  EXPECT_EQ(bar_.buttons(1), std::vector<std::string>{"Retry"});
  bar_.press(1, download_action::retry);
  EXPECT_EQ(retried_, std::vector<std::string>{"https://dashboard.test/files/report.csv"});
  EXPECT_TRUE(bar_.rows.empty());
}

// Cancelling has two steps: the button only asks the engine, and the download ends when the engine
// reports the failure as cancelled. The observer must therefore stay valid between the two.
TEST_F(download_list_test, cancel_asks_the_engine_and_the_partial_file_goes) {
  auto side = start("report.csv");
  bar_.press(1, download_action::cancel);
  EXPECT_TRUE(side->cancelled);
  side->observer->on_download_failed(download_failure::cancelled, "");
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(bar_.rows.at(1).status, "Cancelled");
}

// Only the unfinished download loses its file. The list also clears itself from the bar, which
// outlives it here and would otherwise keep a dangling client.
TEST_F(download_list_test, a_window_that_closes_stops_its_downloads_and_removes_their_files) {
  auto running = start("running.bin");
  auto done = start("done.csv");
  complete(*done, "kept");
  list_.reset();
  EXPECT_TRUE(running->dropped);
  EXPECT_EQ(files(), std::vector<std::string>{"done.csv"});
  EXPECT_EQ(bar_.client_, nullptr);
}

// Closing hides the bar but keeps its rows, so the finished download is still listed beside the
// new one.
TEST_F(download_list_test, a_closed_bar_shows_again_for_the_next_download) {
  complete(*start("a.csv"), "a");
  bar_.client_->on_download_bar_close();
  EXPECT_FALSE(bar_.visible());
  start("b.csv");
  EXPECT_TRUE(bar_.visible());
  EXPECT_EQ(bar_.rows.size(), 2u);
}

}  // namespace
}  // namespace tarvisk::framework
