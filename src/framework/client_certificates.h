// Client certificates that servers ask for: chosen by the user over the window whose page loads
// from the server, kept for the server's host and port until the program ends, and what a load
// that fails after the request becomes.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/engine.h"
#include "framework/error_page.h"
#include "framework/load_failure.h"
#include "platform/platform.h"

namespace tarvisk::framework {

// The certificates chosen, by the server's host (in lower case) and port, for the life of the
// process. Main thread.
class certificate_memory {
 public:
  std::shared_ptr<client_certificate> chosen_for(const std::string& host, unsigned port) const;
  void remember(const std::string& host, unsigned port,
                std::shared_ptr<client_certificate> certificate);
  void forget(const std::string& host, unsigned port);

 private:
  std::map<std::pair<std::string, unsigned>, std::shared_ptr<client_certificate>> chosen_;
};

// How a server's last request for a certificate was answered.
enum class certificate_answer { none, given };

// What a failed load from a server becomes when the server had asked for a certificate and got
// `answer`: a connection that the server ends after it asked is its verdict on the answer.
// Failures of the network before it (no such host, nothing listening) stay what they are.
load_failure failure_after_certificate(load_failure failure, certificate_answer answer);

// The server as the chooser names it: "dashboard.test", with ":8443" for a port other than 443.
std::string certificate_server_text(const std::string& host, unsigned port);

platform::certificate_chooser_text certificate_chooser_text_for(const std::string& host,
                                                                unsigned port,
                                                                text_language language);
// One line of the chooser: "Ada Worker — issued by Example CA — on Smart Card".
std::string certificate_entry_text(const platform::token_certificate& certificate,
                                   text_language language);
// The question for a token's PIN; `retry` after a wrong one.
platform::secret_prompt_text pin_prompt_text(const std::string& host, unsigned port, bool retry,
                                             text_language language);
// The question for the password of the PKCS#12 file at `path`; `retry` after one that did not
// open it.
platform::secret_prompt_text file_password_text(const std::string& path, bool retry,
                                                text_language language);

// The certificate requests of one window's pages. A server with a chosen certificate gets it at
// once; otherwise the user chooses on the window's dialogs, one server at a time, and requests
// of that server that come meanwhile get the same answer. Secrets go from the dialog to the
// engine and are wiped; none is kept.
class certificate_prompts {
 public:
  // Asks on `dialogs`; without them (a platform that has none) every server gets no certificate.
  certificate_prompts(platform::certificate_dialogs* dialogs, certificate_memory& memory,
                      text_language language);
  ~certificate_prompts();
  certificate_prompts(const certificate_prompts&) = delete;
  certificate_prompts& operator=(const certificate_prompts&) = delete;

  void add(std::unique_ptr<certificate_request> request);
  // A load of `uri` failed with `failure`: what it becomes, given how the certificate request of
  // its server was answered, if there was one. A certificate that the server refused is
  // forgotten, so that the next load asks again.
  load_failure load_failed(const std::string& uri, load_failure failure);
  // A page was shown: the answers given for its load are no verdict on later failures.
  void load_committed() { answered_.clear(); }
  // True while a dialog shows.
  bool asking() const { return !queue_.empty(); }

 private:
  void show_first();
  void chosen(platform::certificate_choice choice);
  void ask_file_password(const std::string& path, bool retry);
  void ask_pin(bool retry);
  // Answers the first request and those of its server waiting behind it, then asks the next.
  void settle(std::shared_ptr<client_certificate> certificate);
  void next();

  platform::certificate_dialogs* dialogs_;
  certificate_memory& memory_;
  text_language language_;
  std::deque<std::unique_ptr<certificate_request>> queue_;  // the first one is asked
  std::vector<platform::token_certificate> listed_;         // what the chooser shows
  // How each server's last request was answered, until a load from it fails.
  std::map<std::pair<std::string, unsigned>, certificate_answer> answered_;
  // What dialog callbacks hold: cleared when this goes.
  std::shared_ptr<certificate_prompts*> self_ = std::make_shared<certificate_prompts*>(this);
};

}  // namespace tarvisk::framework
