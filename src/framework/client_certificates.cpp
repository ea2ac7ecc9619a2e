/*
 * Answers servers that ask for a client certificate or a PIN, putting one request at a time before
 * the user. A request that a remembered choice or missing dialogs can settle is answered at once;
 * others queue, and the front one owns the open dialog until its answer removes it and the next is
 * shown. What each server was given is also recorded, so that a load failing afterwards can be
 * reported as a certificate problem. Dialog callbacks hold a weak reference to the prompts, since
 * they may run after the prompts are gone.
 */
#include "framework/client_certificates.h"

#include <algorithm>
#include <cctype>

#include "context/services/url_parser.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

using server_key = std::pair<std::string, unsigned>;

// Host names do not depend on case, so "Example.com" and "example.com" on the same port must share
// one entry. Code that looks up a server has to build its key here.
server_key key_of(const std::string& host, unsigned port) {
  std::string lower = host;
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return {std::move(lower), port};
}

// Overwrites a secret before its memory goes back to the allocator.
void wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

std::string file_name_of(const std::string& path) {
  // Both separators count: "/home/me/id.p12" and "C:\me\id.p12" each give "id.p12". A path without
  // either is returned whole.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}


// The prompts that a dialog's answer is for, or null when they went or have nothing left to ask
// (the answer's secret is wiped then).
certificate_prompts* still_asking(const std::weak_ptr<certificate_prompts*>& weak,
                                  std::optional<std::string>& secret) {
  std::shared_ptr<certificate_prompts*> self = weak.lock();
  if (self && *self && (*self)->asking()) return *self;
  if (secret) wipe(*secret);
  return nullptr;
}

}  // namespace

std::shared_ptr<client_certificate> certificate_memory::chosen_for(const std::string& host,
                                                                   unsigned port) const {
  auto found = chosen_.find(key_of(host, port));
  return found == chosen_.end() ? nullptr : found->second;
}

void certificate_memory::remember(const std::string& host, unsigned port,
                                  std::shared_ptr<client_certificate> certificate) {
  // A null certificate removes the entry, so the map holds no null values and a null from
  // chosen_for means that nothing is remembered.
  if (certificate)
    chosen_[key_of(host, port)] = std::move(certificate);
  else
    forget(host, port);
}

void certificate_memory::forget(const std::string& host, unsigned port) {
  chosen_.erase(key_of(host, port));
}

load_failure failure_after_certificate(load_failure failure, certificate_answer answer) {
  // A server that turns a certificate down often just breaks the handshake or the connection, so
  // these three kinds are read in the light of the answer. After connection_lost, none becomes
  // certificate_required and given becomes certificate_refused. Other failures keep their own
  // meaning.
  switch (failure) {
    case load_failure::tls:
    case load_failure::connection_lost:
    case load_failure::other:
      return answer == certificate_answer::none ? load_failure::certificate_required
                                                : load_failure::certificate_refused;
    default:
      return failure;
  }
}

std::string certificate_server_text(const std::string& host, unsigned port) {
  // 443 is the https default and adds nothing for the user; 8443 gives "example.com:8443".
  if (port == 443 || port == 0) return host;
  return host + ":" + std::to_string(port);
}

platform::certificate_chooser_text certificate_chooser_text_for(const std::string& host,
                                                                unsigned port,
                                                                text_language language) {
  const std::string server = certificate_server_text(host, port);
  // The strings are matched by position, so both languages must list them in the same order.
  if (language == text_language::zh)
    return {"选择证书",
            server + " 要求提供证书以确认您的身份。",
            "在此计算机的智能卡和密钥环中未找到证书。您可以选择证书文件。",
            "选择文件…",
            "选择证书文件",
            "证书文件 (PKCS#12)",
            "确定",
            "取消"};
  return {"Choose a certificate",
          server + " asks for a certificate to identify you.",
          "No certificate was found on this computer's smart cards or keyring. You can choose a "
          "certificate file.",
          "Choose a File…",
          "Choose a certificate file",
          "Certificate files (PKCS#12)",
          "OK",
          "Cancel"};
}

std::string certificate_entry_text(const platform::token_certificate& certificate,
                                   text_language language) {
  const bool zh = language == text_language::zh;
  // Empty parts are left out together with their joining words. Subject "Ann" and issuer "Test CA"
  // without a token give "Ann — issued by Test CA".
  std::string text = certificate.subject.empty() ? (zh ? "未命名证书" : "Unnamed certificate")
                                                 : certificate.subject;
  if (!certificate.issuer.empty())
    text += (zh ? " — 颁发者 " : " — issued by ") + certificate.issuer;
  if (!certificate.token.empty()) text += (zh ? " — 位于 " : " — on ") + certificate.token;
  return text;
}

platform::secret_prompt_text pin_prompt_text(const std::string& host, unsigned port, bool retry,
                                             text_language language) {
  const std::string server = certificate_server_text(host, port);
  if (language == text_language::zh)
    return {"输入 PIN", "请输入存有您用于 " + server + " 的证书的智能卡或令牌的 PIN。",
            retry ? "PIN 不正确，请重试。" : "", "确定", "取消"};
  return {
      "Enter PIN",
      "Enter the PIN of the smart card or token that holds your certificate for " + server + ".",
      retry ? "The PIN was wrong. Try again." : "", "OK", "Cancel"};
}

platform::secret_prompt_text file_password_text(const std::string& path, bool retry,
                                                text_language language) {
  // The prompt shows only the file's name; the full path stays with the callback that opens the
  // file.
  const std::string name = file_name_of(path);
  if (language == text_language::zh)
    return {"证书文件密码", "请输入 " + name + " 的密码。",
            retry ? "密码无法打开此文件，或文件中没有带私钥的证书。" : "", "确定", "取消"};
  return {"Certificate file password", "Enter the password of " + name + ".",
          retry ? "The password did not open the file, or the file holds no certificate with "
                  "its key."
                : "",
          "OK", "Cancel"};
}

certificate_prompts::certificate_prompts(platform::certificate_dialogs* dialogs,
                                         certificate_memory& memory, text_language language)
    : dialogs_(dialogs), memory_(memory), language_(language) {}

certificate_prompts::~certificate_prompts() {
  *self_ = nullptr;
  // A queued request means that a dialog is up. self_ is cleared first, so a callback run by this
  // close finds no prompts and does nothing.
  if (dialogs_ && !queue_.empty()) dialogs_->close();
  // Requests still waiting are answered too, a PIN with an empty string and a certificate with
  // null, so none is destroyed without a reply.
  for (auto& request : queue_) {
    if (request->type() == certificate_request::kind::pin)
      request->answer_pin("");
    else
      request->answer(nullptr);
  }
}

void certificate_prompts::add(std::unique_ptr<certificate_request> request) {
  if (!request) return;
  const server_key key = key_of(request->host(), request->port());
  // The order of checks matters: a remembered certificate is used even where there are no dialogs,
  // and an earlier "none" is consulted only when nothing is remembered.
  if (request->type() == certificate_request::kind::certificate) {
    if (auto chosen = memory_.chosen_for(key.first, key.second)) {
      // Recorded even though the user was not asked, so that a failure of this load can count as a
      // refusal of the remembered certificate.
      answered_[key] = certificate_answer::given;
      return request->answer(std::move(chosen));
    }
    if (!dialogs_) {
      answered_[key] = certificate_answer::none;
      return request->answer(nullptr);
    }
    // The user just gave this server none: the engine's other connections for the same load (one
    // opened ahead, or a request it sends again on a new one) get that too, not the chooser once
    // more. The load's failure ends it, so Reload asks again.
    if (auto found = answered_.find(key);
        found != answered_.end() && found->second == certificate_answer::none)
      return request->answer(nullptr);
  } else if (!dialogs_) {
    return request->answer_pin("");
  }
  // Queued before showing, because show_first reads the front. Only a request that finds the queue
  // empty opens a dialog; later ones wait for next().
  queue_.push_back(std::move(request));
  if (queue_.size() == 1) show_first();
}

void certificate_prompts::show_first() {
  certificate_request& first = *queue_.front();
  if (first.type() == certificate_request::kind::pin) return ask_pin(first.retry());
  // Read afresh each time the chooser opens. The entries are built in the same order, so the index
  // in the user's choice points into listed_.
  listed_ = dialogs_->token_certificates();
  std::vector<std::string> entries;
  for (const auto& certificate : listed_)
    entries.push_back(certificate_entry_text(certificate, language_));
  dialogs_->choose_certificate(
      certificate_chooser_text_for(first.host(), first.port(), language_), entries,
      [weak = std::weak_ptr<certificate_prompts*>(self_)](platform::certificate_choice choice) {
        auto self = weak.lock();
        if (self && *self) (*self)->chosen(std::move(choice));
      });
}

void certificate_prompts::chosen(platform::certificate_choice choice) {
  if (queue_.empty()) return;
  switch (choice.type) {
    case platform::certificate_choice::kind::cancel:
      return settle(nullptr);
    case platform::certificate_choice::kind::file:
      // The request stays at the front while the password is asked for, so cancelling there can
      // return to the chooser for the same server.
      return ask_file_password(choice.path, false);
    case platform::certificate_choice::kind::listed:
      break;
  }
  // An index outside the list is treated as Cancel.
  if (choice.index >= listed_.size()) return settle(nullptr);
  // This refers into listed_, which settle() clears, so it must not be used after that call.
  const platform::token_certificate& picked = listed_[choice.index];
  auto loaded = queue_.front()->load_token_certificate(picked.certificate_uri, picked.key_uri);
  if (!loaded) {
    platform::write_debug("the certificate " + picked.certificate_uri +
                          " could not be used: " + loaded.message());
    // A certificate that cannot be loaded counts as none given, and there is no second try within
    // this request.
    return settle(nullptr);
  }
  settle(std::move(loaded).value());
}

void certificate_prompts::ask_file_password(const std::string& path, bool retry) {
  // The path is copied into the callback, which runs after this function's argument may have gone.
  dialogs_->ask_secret(
      file_password_text(path, retry, language_),
      [weak = std::weak_ptr<certificate_prompts*>(self_), path](std::optional<std::string> secret) {
        certificate_prompts* live = still_asking(weak, secret);
        if (!live) return;
        certificate_prompts& prompts = *live;
        // Cancelled: back to the chooser, where the user may pick another or cancel.
        if (!secret) return prompts.show_first();
        auto loaded = prompts.queue_.front()->load_file_certificate(path, *secret);
        // Wiped before the result is looked at, so a failed attempt does not carry the password
        // into the next prompt.
        wipe(*secret);
        if (!loaded) return prompts.ask_file_password(path, true);
        prompts.settle(std::move(loaded).value());
      });
}

void certificate_prompts::ask_pin(bool retry) {
  const certificate_request& first = *queue_.front();
  dialogs_->ask_secret(
      pin_prompt_text(first.host(), first.port(), retry, language_),
      [weak = std::weak_ptr<certificate_prompts*>(self_)](std::optional<std::string> secret) {
        certificate_prompts* live = still_asking(weak, secret);
        if (!live) return;
        certificate_prompts& prompts = *live;
        // The request is taken off the queue before it is answered, and next() follows only
        // afterwards. Unlike settle(), this touches neither the memory nor the record of answers.
        std::unique_ptr<certificate_request> request = std::move(prompts.queue_.front());
        prompts.queue_.pop_front();
        // An empty PIN gives up, as Cancel does.
        request->answer_pin(secret ? *secret : std::string());
        if (secret) wipe(*secret);
        prompts.next();
      });
}

void certificate_prompts::settle(std::shared_ptr<client_certificate> certificate) {
  // Taken out of the queue but kept alive here, as its host and port are still needed for the key.
  std::unique_ptr<certificate_request> first = std::move(queue_.front());
  queue_.pop_front();
  listed_.clear();
  const server_key key = key_of(first->host(), first->port());
  answered_[key] = certificate ? certificate_answer::given : certificate_answer::none;
  // Only a choice is kept: Cancel asks again on the next load.
  if (certificate) memory_.remember(key.first, key.second, certificate);
  first->answer(certificate);
  // One choice serves the other certificate requests waiting for the same server. If A was just
  // answered and B, A and a PIN for A remain, the second A is answered too, leaving B and the PIN
  // in that order.
  std::deque<std::unique_ptr<certificate_request>> still;
  for (auto& request : queue_) {
    if (request->type() == certificate_request::kind::certificate &&
        key_of(request->host(), request->port()) == key)
      request->answer(certificate);
    else
      still.push_back(std::move(request));
  }
  // The old queue holds emptied pointers where requests were moved out, so it is replaced before
  // next() looks at the front.
  queue_.swap(still);
  next();
}

void certificate_prompts::next() {
  if (!queue_.empty()) show_first();
}

load_failure certificate_prompts::load_failed(const std::string& uri, load_failure failure) {
  auto parts =
      context::services::parse_url(uri, context::services::url_parsing::relaxed_default_port);
  // Without a host or a usable port no server key can be built, so the failure is passed on
  // unchanged.
  if (!parts || !parts->host || parts->port < 0) return failure;
  const server_key key = key_of(*parts->host, static_cast<unsigned>(parts->port));
  auto found = answered_.find(key);
  if (found == answered_.end()) return failure;
  const load_failure after = failure_after_certificate(failure, found->second);
  // The record serves one failure. With it gone, an earlier "none" no longer suppresses the
  // chooser when the page is loaded again.
  answered_.erase(found);
  // A refused certificate must be forgotten, or add() would hand it out again on the next load
  // without asking. A failure of an unrelated kind leaves the remembered choice in place.
  if (after == load_failure::certificate_refused) memory_.forget(key.first, key.second);
  return after;
}

}  // namespace tarvisk::framework
