/*
 * Plays both the browser engine and the user against certificate_prompts. A test hands in a fake
 * request through ask, the prompts open a fake dialog, the test answers it with choose or type,
 * and the reply lands in a certificate_answers record the test still holds. Choices outlive a
 * request in certificate_memory, and the last answer changes how a following load failure is read
 * until a page is shown. The closing table checks that reading by itself, through
 * failure_after_certificate.
 */
#include "framework/client_certificates.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvisk::framework {
namespace {

// What a fake request was answered with: the certificate's name ("" for none), or the PIN.
struct certificate_answers {
  // Entries stand in the order the answers came. One record may serve several requests, and a
  // request destroyed unanswered leaves "dropped" here.
  std::vector<std::string> given;
};

// A certificate made by a fake request, named by what it was made from.
class named_certificate final : public client_certificate {
 public:
  explicit named_certificate(std::string name) : name(std::move(name)) {}
  std::string name;
};

// The prompts own the request through a unique_ptr and may destroy it as soon as it is answered,
// so a test cannot look at it afterwards. What happened is written to the shared record, which
// lives on.
class fake_certificate_request final : public certificate_request {
 public:
  fake_certificate_request(kind type, std::string host, unsigned port,
                           std::shared_ptr<certificate_answers> record, bool retry = false)
      : type_(type),
        host_(std::move(host)),
        port_(port),
        retry_(retry),
        record_(std::move(record)) {}
  // Makes a lost request visible: where a test expects "" or "pin:" and the request was merely
  // discarded, the comparison fails on "dropped".
  ~fake_certificate_request() override {
    if (!answered_) record_->given.push_back("dropped");
  }

  kind type() const override { return type_; }
  const std::string& host() const override { return host_; }
  unsigned port() const override { return port_; }
  bool retry() const override { return retry_; }
  // Joins both URIs with "+", so the name proves that the certificate's and the key's were passed,
  // and in that order. kTokenCertificate is the joined text for the one token below.
  result<std::shared_ptr<client_certificate>> load_token_certificate(
      const std::string& certificate_uri, const std::string& key_uri) override {
    return std::shared_ptr<client_certificate>(
        std::make_shared<named_certificate>(certificate_uri + "+" + key_uri));
  }
  result<std::shared_ptr<client_certificate>> load_file_certificate(
      const std::string& path, const std::string& password) override {
    // "right" is the one password that opens a file, whatever its path; others take the error path
    // that leads to a second prompt.
    if (password != "right") return error{"wrong password"};
    return std::shared_ptr<client_certificate>(std::make_shared<named_certificate>(path));
  }
  void answer(std::shared_ptr<client_certificate> certificate) override {
    answered_ = true;
    // dynamic_cast of a null pointer gives null, so an answer without a certificate is recorded as
    // "".
    auto* named = dynamic_cast<named_certificate*>(certificate.get());
    record_->given.push_back(named ? named->name : "");
  }
  void answer_pin(const std::string& pin) override {
    answered_ = true;
    // The prefix keeps an empty PIN, recorded as "pin:", apart from an answer without a
    // certificate, recorded as "".
    record_->given.push_back("pin:" + pin);
  }

 private:
  kind type_;
  std::string host_;
  unsigned port_;
  bool retry_;
  std::shared_ptr<certificate_answers> record_;
  bool answered_ = false;
};

// Dialogs that show nothing: the test reads what they were asked and certificate_answers for the
// user.
class fake_certificate_dialogs final : public platform::certificate_dialogs {
 public:
  std::vector<platform::token_certificate> token_certificates() override { return tokens; }
  // Stores the callback instead of calling it, so the dialog stays open until the test answers.
  // Opening a chooser drops the callback of a secret prompt and the other way round: at most one
  // of chosen and secret is set, and a test can tell from them which dialog is up.
  void choose_certificate(const platform::certificate_chooser_text& text,
                          const std::vector<std::string>& entries,
                          std::function<void(platform::certificate_choice)> done) override {
    ++choosers;
    chooser = text;
    listed = entries;
    chosen = std::move(done);
    secret = nullptr;
  }
  void ask_secret(const platform::secret_prompt_text& text,
                  std::function<void(std::optional<std::string>)> done) override {
    asked = text;
    secret = std::move(done);
    chosen = nullptr;
  }
  // Forgets the callbacks without calling them; closing is not the same as the user's cancel.
  void close() override {
    chosen = nullptr;
    secret = nullptr;
  }

  // Answers the open chooser. The callback is moved out and chosen cleared before the call,
  // because done may open the next dialog and set chosen again; clearing it afterwards would wipe
  // that new callback. With no chooser open, done is empty and calling it throws.
  void choose(platform::certificate_choice choice) {
    auto done = std::move(chosen);
    chosen = nullptr;
    done(std::move(choice));
  }
  // Works as choose does, for the secret prompt. nullopt is the user's cancel, which differs from
  // an empty text.
  void type(std::optional<std::string> text) {
    auto done = std::move(secret);
    secret = nullptr;
    done(std::move(text));
  }

  // One certificate, so index 0 is the valid choice. The last two fields are the URIs that
  // load_token_certificate receives.
  std::vector<platform::token_certificate> tokens{{"Ada Worker", "Example CA", "Smart Card",
                                                   "pkcs11:id=%01;type=cert",
                                                   "pkcs11:id=%01;type=private"}};
  // Counts choosers only, not secret prompts. Tests compare it to show that a request was answered
  // without asking, or that the question was put again.
  int choosers = 0;
  platform::certificate_chooser_text chooser;
  std::vector<std::string> listed;
  platform::secret_prompt_text asked;
  std::function<void(platform::certificate_choice)> chosen;
  std::function<void(std::optional<std::string>)> secret;
};

using chooser_choice = platform::certificate_choice;
constexpr auto kCertificateKind = certificate_request::kind::certificate;
constexpr auto kPinKind = certificate_request::kind::pin;
const std::string kTokenCertificate = "pkcs11:id=%01;type=cert+pkcs11:id=%01;type=private";

// prompts keeps using dialogs and memory, even in its destructor, so it is declared after them and
// destroyed before them.
class certificate_prompts_test : public testing::Test {
 protected:
  // Adds a request and returns its record at once. The record may already be filled on return,
  // when a kept choice answers the request, or stay empty while a dialog waits.
  std::shared_ptr<certificate_answers> ask(certificate_request::kind type, const std::string& host,
                                           unsigned port = 443, bool retry = false) {
    auto record = std::make_shared<certificate_answers>();
    prompts.add(std::make_unique<fake_certificate_request>(type, host, port, record, retry));
    return record;
  }
  // Picks an entry by its position in the list that was shown; the path is unused.
  static chooser_choice listed(std::size_t index) {
    return {chooser_choice::kind::listed, index, ""};
  }
  // Picks a file by path; the index 0 is a filler.
  static chooser_choice file(const std::string& path) {
    return {chooser_choice::kind::file, 0, path};
  }

  fake_certificate_dialogs dialogs;
  certificate_memory memory;
  certificate_prompts prompts{&dialogs, memory, text_language::en};
};

TEST_F(certificate_prompts_test,
       lists_the_tokens_certificates_and_keeps_the_choice_per_host_and_port) {
  auto first = ask(kCertificateKind, "dashboard.test");
  // Checked first because choose would call an empty callback if no chooser had opened.
  ASSERT_TRUE(dialogs.chosen);
  EXPECT_EQ(dialogs.chooser.question, "dashboard.test asks for a certificate to identify you.");
  EXPECT_EQ(dialogs.listed,
            std::vector<std::string>{"Ada Worker — issued by Example CA — on Smart Card"});
  dialogs.choose(listed(0));
  EXPECT_EQ(first->given, std::vector<std::string>{kTokenCertificate});
  // The same server, its name in another case: answered at once.
  auto again = ask(kCertificateKind, "Dashboard.TEST");
  EXPECT_EQ(again->given, std::vector<std::string>{kTokenCertificate});
  // Still one chooser, so the second answer came from the kept choice, found although the host was
  // written in another case.
  EXPECT_EQ(dialogs.choosers, 1);
  // Another port is another server.
  ask(kCertificateKind, "dashboard.test", 8443);
  EXPECT_EQ(dialogs.choosers, 2);
  // The question names port 8443, while port 443 was left out of the first one.
  EXPECT_EQ(dialogs.chooser.question,
            "dashboard.test:8443 asks for a certificate to identify you.");
}

TEST_F(certificate_prompts_test, requests_of_the_server_that_is_asked_share_its_answer) {
  auto first = ask(kCertificateKind, "dashboard.test");
  auto second = ask(kCertificateKind, "dashboard.test");
  auto other = ask(kCertificateKind, "other.test");
  // Three requests, one chooser: the second joins the question already open for its server, and
  // the one for other.test waits its turn.
  EXPECT_EQ(dialogs.choosers, 1);
  dialogs.choose(listed(0));
  EXPECT_EQ(second->given, std::vector<std::string>{kTokenCertificate});
  // The answer for dashboard.test must not leak to another host, even one already waiting.
  EXPECT_TRUE(other->given.empty());
  // Then the next server's question.
  EXPECT_EQ(dialogs.choosers, 2);
  EXPECT_EQ(dialogs.chooser.question, "other.test asks for a certificate to identify you.");
  // A default choice counts as cancel. other.test gets its own answer, "", after dashboard.test
  // got the certificate.
  dialogs.choose({});
  EXPECT_EQ(other->given, std::vector<std::string>{""});
}

TEST_F(certificate_prompts_test, cancel_gives_none_is_not_kept_and_its_failure_says_so) {
  auto first = ask(kCertificateKind, "dashboard.test");
  dialogs.choose({});
  EXPECT_EQ(first->given, std::vector<std::string>{""});
  // Another connection of the same load asks after the answer: none again, no second chooser.
  auto late = ask(kCertificateKind, "dashboard.test");
  EXPECT_EQ(late->given, std::vector<std::string>{""});
  EXPECT_EQ(dialogs.choosers, 1);
  // The engine just reports a TLS failure; since the last answer to this server was none, it is
  // turned into certificate_required.
  EXPECT_EQ(prompts.load_failed("https://dashboard.test/", load_failure::tls),
            load_failure::certificate_required);
  // Told once: a later failure of the same server is what the engine said.
  EXPECT_EQ(prompts.load_failed("https://dashboard.test/", load_failure::tls), load_failure::tls);
  ask(kCertificateKind, "dashboard.test");
  // The remembered cancel ended with the failure reported above, so the user is asked again. Were
  // it kept, reloading could never bring the chooser back.
  EXPECT_EQ(dialogs.choosers, 2);
}

TEST_F(certificate_prompts_test, a_refused_certificate_is_forgotten) {
  ask(kCertificateKind, "dashboard.test");
  dialogs.choose(listed(0));
  // A lost connection after a certificate was given is read as the server turning it down. The URL
  // has no port, so https's 443 has to be filled in to match the request, and its path plays no
  // part.
  EXPECT_EQ(prompts.load_failed("https://dashboard.test/app", load_failure::connection_lost),
            load_failure::certificate_refused);
  auto next = ask(kCertificateKind, "dashboard.test");
  EXPECT_TRUE(next->given.empty());
  // The kept choice was removed along with the failure; otherwise the same refused certificate
  // would be sent on each attempt without a question.
  EXPECT_EQ(dialogs.choosers, 2);
}

TEST_F(certificate_prompts_test, a_shown_page_ends_what_the_answers_say_about_failures) {
  ask(kCertificateKind, "dashboard.test");
  dialogs.choose(listed(0));
  // A committed page means the server accepted the answer, so a connection lost later is reported
  // as just that.
  prompts.load_committed();
  EXPECT_EQ(prompts.load_failed("https://dashboard.test/", load_failure::connection_lost),
            load_failure::connection_lost);
  // The failure after a shown page leaves the kept choice alone, in contrast to the refusal in the
  // test before.
  EXPECT_EQ(memory.chosen_for("dashboard.test", 443) != nullptr, true);
}

TEST_F(certificate_prompts_test, a_file_is_opened_with_its_password_asked_again_until_it_opens) {
  auto first = ask(kCertificateKind, "dashboard.test");
  dialogs.choose(file("/home/ada/ada.p12"));
  ASSERT_TRUE(dialogs.secret);
  // The prompt names the file without its folder.
  EXPECT_EQ(dialogs.asked.question, "Enter the password of ada.p12.");
  EXPECT_EQ(dialogs.asked.problem, "");
  dialogs.type("wrong");
  // The wrong password left the request open and brought a new prompt; type had cleared secret, so
  // a set callback means it was asked again.
  ASSERT_TRUE(dialogs.secret);
  EXPECT_EQ(dialogs.asked.problem,
            "The password did not open the file, or the file holds no certificate with its "
            "key.");
  dialogs.type("right");
  EXPECT_EQ(first->given, std::vector<std::string>{"/home/ada/ada.p12"});
  // A certificate from a file is kept for its server just like one from a token, once it has
  // opened.
  EXPECT_EQ(memory.chosen_for("dashboard.test", 443) != nullptr, true);
}

TEST_F(certificate_prompts_test, cancelling_the_password_goes_back_to_the_chooser) {
  auto first = ask(kCertificateKind, "dashboard.test");
  dialogs.choose(file("/home/ada/ada.p12"));
  dialogs.type(std::nullopt);
  // Backing out of the password is no answer to the server: the request stays open until the
  // second chooser is cancelled.
  EXPECT_TRUE(first->given.empty());
  EXPECT_EQ(dialogs.choosers, 2);
  dialogs.choose({});
  EXPECT_EQ(first->given, std::vector<std::string>{""});
}

TEST_F(certificate_prompts_test, a_pin_goes_to_the_token_and_a_retry_says_why) {
  auto first = ask(kPinKind, "dashboard.test");
  ASSERT_TRUE(dialogs.secret);
  EXPECT_EQ(dialogs.asked.question,
            "Enter the PIN of the smart card or token that holds your certificate for "
            "dashboard.test.");
  EXPECT_EQ(dialogs.asked.problem, "");
  dialogs.type("1234");
  EXPECT_EQ(first->given, std::vector<std::string>{"pin:1234"});
  // The retry flag comes from the request, and it alone brings the "wrong" text; the prompts were
  // not told otherwise that 1234 failed.
  auto retry = ask(kPinKind, "dashboard.test", 443, true);
  EXPECT_EQ(dialogs.asked.problem, "The PIN was wrong. Try again.");
  dialogs.type(std::nullopt);
  // Cancelling still answers the request, with an empty PIN, so it is not left hanging.
  EXPECT_EQ(retry->given, std::vector<std::string>{"pin:"});
}

TEST_F(certificate_prompts_test, requests_still_waiting_get_nothing_when_the_window_goes) {
  // One record for both requests, so the order of their answers can be compared too.
  auto record = std::make_shared<certificate_answers>();
  {
    // A second prompts object in its own block, so that its destructor runs while dialogs and the
    // record can still be examined.
    certificate_prompts gone(&dialogs, memory, text_language::en);
    gone.add(std::make_unique<fake_certificate_request>(kCertificateKind, "dashboard.test", 443,
                                                        record));
    gone.add(std::make_unique<fake_certificate_request>(kPinKind, "other.test", 443, record));
  }
  // The destructor answers the open request and then the queued one, each in its own kind. Without
  // those answers both entries would read "dropped".
  EXPECT_EQ(record->given, (std::vector<std::string>{"", "pin:"}));
  // The dialog was closed too; a callback left behind would reach into the destroyed prompts.
  EXPECT_FALSE(dialogs.chosen);
}

TEST(certificate_prompts_without_dialogs, give_every_server_no_certificate) {
  certificate_memory memory;
  // With no dialogs there is nobody to ask, so add has to answer before it returns; nothing else
  // in this test would trigger an answer.
  certificate_prompts prompts(nullptr, memory, text_language::en);
  auto record = std::make_shared<certificate_answers>();
  prompts.add(
      std::make_unique<fake_certificate_request>(kCertificateKind, "dashboard.test", 443, record));
  prompts.add(std::make_unique<fake_certificate_request>(kPinKind, "dashboard.test", 443, record));
  EXPECT_EQ(record->given, (std::vector<std::string>{"", "pin:"}));
  // The automatic none counts like a user's cancel, so the failure still says that a certificate
  // is needed.
  EXPECT_EQ(prompts.load_failed("https://dashboard.test/", load_failure::tls),
            load_failure::certificate_required);
}

// A failure from the engine, the answer given before it, and the failure to report in its place.
struct certificate_failure_row {
  const char* name;
  load_failure failure;
  certificate_answer answer;
  load_failure expected;
};

class failure_after_certificate_test : public testing::TestWithParam<certificate_failure_row> {};

TEST_P(failure_after_certificate_test, becomes) {
  EXPECT_EQ(failure_after_certificate(GetParam().failure, GetParam().answer), GetParam().expected);
}

// In the first group the answer decides: none becomes certificate_required and given becomes
// certificate_refused. The second group comes out unchanged with either answer, since a host that
// was not found or a connection that was refused never got as far as judging a certificate.
INSTANTIATE_TEST_SUITE_P(
    rows, failure_after_certificate_test,
    testing::Values(
        // The server's verdict on the answer: the handshake or the connection ends.
        certificate_failure_row{"tls_none", load_failure::tls, certificate_answer::none,
                                load_failure::certificate_required},
        certificate_failure_row{"tls_given", load_failure::tls, certificate_answer::given,
                                load_failure::certificate_refused},
        certificate_failure_row{"lost_none", load_failure::connection_lost,
                                certificate_answer::none, load_failure::certificate_required},
        certificate_failure_row{"lost_given", load_failure::connection_lost,
                                certificate_answer::given, load_failure::certificate_refused},
        certificate_failure_row{"other_given", load_failure::other, certificate_answer::given,
                                load_failure::certificate_refused},
        // The network's own failures stay theirs.
        certificate_failure_row{"refused_none", load_failure::connection_refused,
                                certificate_answer::none, load_failure::connection_refused},
        certificate_failure_row{"host_given", load_failure::host_not_found,
                                certificate_answer::given, load_failure::host_not_found},
        certificate_failure_row{"timed_out_given", load_failure::timed_out,
                                certificate_answer::given, load_failure::timed_out}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework
