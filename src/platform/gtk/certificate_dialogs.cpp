/*
 * Lists the client certificates found on PKCS#11 tokens and runs the GTK dialogs that let the user
 * pick one, pick a PKCS#12 file or type a secret. Nothing here blocks: each request stores a
 * callback and shows a dialog, and the dialog's response signal later takes the callback out,
 * destroys the widgets and then calls it. One request is pending at a time, since starting a new
 * one first closes the old one without calling its callback. The file chooser is the exception to
 * the single dialog, as it opens on top of the certificate chooser.
 */
#include "platform/gtk/certificate_dialogs.h"

#include <gnutls/gnutls.h>
#include <gnutls/pkcs11.h>
#include <gnutls/x509.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tarvisk::platform::gtk {
namespace {

// The response of the chooser's button that picks a file.
constexpr gint kChooseFileResponse = 1;

// A name of a certificate by one of its two DNs: the common name, else the whole DN.
template <typename ByOid, typename Whole>
std::string name_of(gnutls_x509_crt_t certificate, ByOid by_oid, Whole whole) {
  // GnuTLS reports an error when the value does not fit, so a common name too long for the 512
  // bytes falls through to the whole DN, just like a missing one.
  char buffer[512];
  size_t size = sizeof buffer;
  if (by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, 0, buffer, &size) == 0)
    return std::string(buffer, strnlen(buffer, size));
  // Here GnuTLS allocates the text itself and passes ownership on, so it is copied and then freed.
  // If this fails too, the name is empty.
  gnutls_datum_t dn{};
  if (whole(certificate, &dn, 0) < 0) return {};
  std::string text(reinterpret_cast<const char*>(dn.data), dn.size);
  gnutls_free(dn.data);
  return text;
}

std::string token_label(const char* url) {
  char buffer[256];
  size_t size = sizeof buffer;
  if (gnutls_pkcs11_token_get_info(url, GNUTLS_PKCS11_TOKEN_LABEL, buffer, &size) < 0) return {};
  return std::string(buffer, strnlen(buffer, size));
}

// The private key's address beside a certificate's: the same token and id, as PKCS#11 keeps a
// key and its certificate.
std::string key_uri_of(std::string uri) {
  // For example, "pkcs11:token=T;id=%01;type=cert" becomes "pkcs11:token=T;id=%01;type=private".
  // An address that names no such type gets the attribute appended instead.
  if (auto at = uri.find("type=cert"); at != std::string::npos)
    return uri.replace(at, std::strlen("type=cert"), "type=private");
  return uri + ";type=private";
}

// Appends to `found` and leaves it unchanged if the token's objects cannot be listed. An object
// that fails one of the steps below is skipped, and the rest are still read.
void read_token(const char* url, unsigned token_flags, std::vector<token_certificate>& found) {
  // Keys that hide until the user logs in cannot be looked for: on such a token (a smart card)
  // every certificate that is no authority's is listed, and its key is found at the handshake.
  unsigned flags = GNUTLS_PKCS11_OBJ_FLAG_CRT;
  // Where no login is needed, GnuTLS can match keys to certificates itself, so only certificates
  // with a private key come back.
  if (!(token_flags & GNUTLS_PKCS11_TOKEN_LOGIN_REQUIRED))
    flags |= GNUTLS_PKCS11_OBJ_FLAG_WITH_PRIVKEY;
  gnutls_pkcs11_obj_t* objects = nullptr;
  unsigned count = 0;
  if (gnutls_pkcs11_obj_list_import_url4(&objects, &count, url, flags) < 0) return;
  const std::string token = token_label(url);
  for (unsigned i = 0; i < count; ++i) {
    gnutls_pkcs11_obj_t object = objects[i];
    gnutls_x509_crt_t certificate = nullptr;
    char* uri = nullptr;
    // The && chain stops at the first failure, which leaves `uri` null or `certificate` merely
    // initialised; the clean-up after it copes with each of these states.
    if (gnutls_x509_crt_init(&certificate) == 0 &&
        gnutls_x509_crt_import_pkcs11(certificate, object) == 0 &&
        gnutls_pkcs11_obj_export_url(object, GNUTLS_PKCS11_URL_GENERIC, &uri) == 0) {
      unsigned critical = 0;
      unsigned authority = 0;
      int path_length = 0;
      // A negative result, such as for a certificate without the basic constraints extension,
      // counts as no authority, so that certificate is listed.
      const bool is_authority = gnutls_x509_crt_get_basic_constraints(
                                    certificate, &critical, &authority, &path_length) >= 0 &&
                                authority;
      if (!is_authority) {
        found.push_back(
            {name_of(certificate, gnutls_x509_crt_get_dn_by_oid, gnutls_x509_crt_get_dn3),
             name_of(certificate, gnutls_x509_crt_get_issuer_dn_by_oid,
                     gnutls_x509_crt_get_issuer_dn3),
             token, uri, key_uri_of(uri)});
      }
    }
    // Clean-up runs for every object, whether it was listed or not. The strings in `found` are
    // copies, so freeing `uri` does not affect them. The array itself is freed after the loop,
    // separately from its objects.
    gnutls_free(uri);
    if (certificate) gnutls_x509_crt_deinit(certificate);
    gnutls_pkcs11_obj_deinit(object);
  }
  gnutls_free(objects);
}

// Empties an entry's text; GTK's entry buffer overwrites the memory it lets go.
std::optional<std::string> take_entry_text(GtkEntry* entry) {
  // The entry owns the text it returns, so the copy has to be made before the entry is cleared.
  std::optional<std::string> text(gtk_entry_get_text(entry));
  gtk_entry_set_text(entry, "");
  return text;
}

// Owns at most one request at a time. GTK holds this object's address, both as signal data and as
// the location of its weak pointers, so the object must not be copied and has to detach itself
// before it goes.
class gtk_certificate_dialogs final : public certificate_dialogs {
 public:
  explicit gtk_certificate_dialogs(GtkWindow* parent) : parent_(parent) {}
  ~gtk_certificate_dialogs() override { close(); }
  gtk_certificate_dialogs(const gtk_certificate_dialogs&) = delete;
  gtk_certificate_dialogs& operator=(const gtk_certificate_dialogs&) = delete;

  std::vector<token_certificate> token_certificates() override { return read_token_certificates(); }

  void choose_certificate(const certificate_chooser_text& text,
                          const std::vector<std::string>& entries,
                          std::function<void(certificate_choice)> done) override {
    // Has to come before the new callback is stored, because close() clears both callbacks.
    close();
    chosen_ = std::move(done);
    // Kept as copies because the file chooser is built later, from a button click, when `text` may
    // no longer exist.
    file_title_ = text.file_title;
    file_filter_ = text.file_filter;
    GtkWidget* dialog = new_dialog(text.title);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text.choose_file.c_str(), kChooseFileResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text.cancel.c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), text.ok.c_str(), GTK_RESPONSE_OK);
    GtkWidget* area = content_area(dialog);
    add_label(area, text.question);
    radios_.clear();
    // With nothing to select, OK is disabled and the default response moves to the file button, so
    // Enter still leads somewhere useful.
    if (entries.empty()) {
      add_label(area, text.none_found);
      gtk_widget_set_sensitive(ok, FALSE);
    }
    GSList* group = nullptr;
    for (const std::string& entry : entries) {
      GtkWidget* radio = gtk_radio_button_new_with_label(group, entry.c_str());
      // The group is fetched again after each button because its list head changes as buttons
      // join. GTK activates the first button of a group, so OK without a click picks entry 0.
      group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
      gtk_box_pack_start(GTK_BOX(area), radio, FALSE, FALSE, 0);
      // Buttons are stored in the order of `entries`, so a position in radios_ is also the index
      // reported to the caller.
      radios_.push_back(radio);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    entries.empty() ? kChooseFileResponse : GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), this);
    show(dialog);
  }

  // The callback gets the typed text on OK, which may be an empty string, and an empty optional on
  // any other response.
  void ask_secret(const secret_prompt_text& text,
                  std::function<void(std::optional<std::string>)> done) override {
    close();
    secret_ = std::move(done);
    GtkWidget* dialog = new_dialog(text.title);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text.ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* area = content_area(dialog);
    if (!text.problem.empty()) add_label(area, text.problem);
    add_label(area, text.question);
    entry_ = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry_), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PASSWORD);
    // Lets Enter in the field trigger the default response, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
    gtk_box_pack_start(GTK_BOX(area), entry_, FALSE, FALSE, 0);
    g_signal_connect(dialog, "response", G_CALLBACK(on_secret_response), this);
    show(dialog);
    gtk_widget_grab_focus(entry_);
  }

  // Drops the pending request silently: the callbacks are cleared first, so no caller hears an
  // answer. Calling it with no dialog open does nothing.
  void close() override {
    chosen_ = nullptr;
    secret_ = nullptr;
    drop_dialogs();
  }

 private:
  GtkWidget* new_dialog(const std::string& title) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent_);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(dialog), 6);
    dialog_ = dialog;
    // If GTK destroys the dialog along with its parent window, GObject sets dialog_ to null, so
    // drop_dialogs() does not touch a dead widget.
    g_object_add_weak_pointer(G_OBJECT(dialog_), reinterpret_cast<gpointer*>(&dialog_));
    return dialog;
  }

  static GtkWidget* content_area(GtkWidget* dialog) {
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(area), 8);
    gtk_container_set_border_width(GTK_CONTAINER(area), 8);
    return area;
  }

  static void add_label(GtkWidget* area, const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  }

  static void show(GtkWidget* dialog) {
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  // Destroys whatever is open without telling the caller. The entry and radio buttons are children
  // of the dialog and die with it, so those pointers are cleared first.
  void drop_dialogs() {
    entry_ = nullptr;
    radios_.clear();
    // The file chooser goes first, since it is set to be destroyed along with the dialog beneath
    // it.
    for (GtkWidget** widget : {&files_, &dialog_}) {
      if (!*widget) continue;
      GtkWidget* gone = *widget;
      // The weak pointer is removed while the object is still alive. Left registered, it could
      // later write null into a field that already holds the next dialog.
      g_object_remove_weak_pointer(G_OBJECT(gone), reinterpret_cast<gpointer*>(widget));
      *widget = nullptr;
      // From here on, no response signal can reach this object while the widget is being torn
      // down.
      g_signal_handlers_disconnect_by_data(gone, this);
      gtk_widget_destroy(gone);
    }
  }

  // The dialog goes before the caller hears the answer, which may open the next one.
  void finish_choice(certificate_choice choice) {
    // The callback is moved to a local because it may start another request, which would overwrite
    // chosen_ while it runs. The explicit null is needed as a moved-from std::function has no
    // guaranteed state.
    auto done = std::move(chosen_);
    chosen_ = nullptr;
    drop_dialogs();
    if (done) done(std::move(choice));
  }

  static void on_chooser_response(GtkDialog*, gint response, gpointer data) noexcept {
    auto* self = static_cast<gtk_certificate_dialogs*>(data);
    if (response == kChooseFileResponse) return self->choose_file();
    // Cancel, Escape and the window's close button all pass this choice on as default-constructed;
    // only OK with an active radio button fills it in.
    certificate_choice choice;
    if (response == GTK_RESPONSE_OK) {
      for (std::size_t i = 0; i < self->radios_.size(); ++i) {
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->radios_[i]))) {
          choice.type = certificate_choice::kind::listed;
          choice.index = i;
        }
      }
    }
    self->finish_choice(std::move(choice));
  }

  // The file chooser sits over the chooser, which stays for the user to come back to.
  void choose_file() {
    // A second click on the button while the file chooser is open must not create another one and
    // lose track of the first.
    if (files_) return;
    files_ = gtk_file_chooser_dialog_new(
        file_title_.c_str(), GTK_WINDOW(dialog_), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    g_object_add_weak_pointer(G_OBJECT(files_), reinterpret_cast<gpointer*>(&files_));
    gtk_window_set_modal(GTK_WINDOW(files_), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(files_), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(files_), GTK_RESPONSE_ACCEPT);
    GtkFileFilter* pkcs12 = gtk_file_filter_new();
    gtk_file_filter_set_name(pkcs12, file_filter_.c_str());
    // Filter patterns are case-sensitive, so both spellings are given.
    for (const char* pattern : {"*.p12", "*.pfx", "*.P12", "*.PFX"})
      gtk_file_filter_add_pattern(pkcs12, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(files_), pkcs12);
    g_signal_connect(files_, "response", G_CALLBACK(on_file_response), this);
    gtk_widget_show_all(files_);
    gtk_window_present(GTK_WINDOW(files_));
  }

  static void on_file_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
    auto* self = static_cast<gtk_certificate_dialogs*>(data);
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        path = chosen;
        g_free(chosen);
      }
    }
    // The path is empty after a cancel, and also when the chosen file has no local path. Only the
    // file chooser is closed then; the request stays pending and the certificate chooser remains
    // usable.
    if (path.empty()) {
      GtkWidget* files = self->files_;
      g_object_remove_weak_pointer(G_OBJECT(files), reinterpret_cast<gpointer*>(&self->files_));
      self->files_ = nullptr;
      g_signal_handlers_disconnect_by_data(files, self);
      gtk_widget_destroy(files);
      return;
    }
    certificate_choice choice;
    choice.type = certificate_choice::kind::file;
    choice.path = std::move(path);
    // This destroys both dialogs, including the one that sent the signal, so the path had to be
    // read beforehand.
    self->finish_choice(std::move(choice));
  }

  static void on_secret_response(GtkDialog*, gint response, gpointer data) noexcept {
    auto* self = static_cast<gtk_certificate_dialogs*>(data);
    std::optional<std::string> secret;
    if (self->entry_) {
      // Must happen before drop_dialogs(), which destroys the entry. The text is taken on every
      // response, so the entry is emptied on cancel too.
      secret = take_entry_text(GTK_ENTRY(self->entry_));
      if (response != GTK_RESPONSE_OK) {
        // A rejected secret is overwritten with zeros before its string is released.
        std::fill(secret->begin(), secret->end(), '\0');
        secret.reset();
      }
    }
    auto done = std::move(self->secret_);
    self->secret_ = nullptr;
    self->drop_dialogs();
    if (done) done(std::move(secret));
  }

  GtkWindow* parent_;
  GtkWidget* dialog_ = nullptr;  // the chooser or the secret's dialog; weak
  GtkWidget* files_ = nullptr;   // the file chooser over the chooser; weak
  GtkWidget* entry_ = nullptr;
  std::vector<GtkWidget*> radios_;
  std::string file_title_;
  std::string file_filter_;
  std::function<void(certificate_choice)> chosen_;
  std::function<void(std::optional<std::string>)> secret_;
};

}  // namespace

std::vector<token_certificate> read_token_certificates() {
  std::vector<token_certificate> found;
  // GnuTLS loads p11-kit's modules on its first PKCS#11 call.
  for (unsigned seq = 0;; ++seq) {
    char* url = nullptr;
    if (gnutls_pkcs11_token_get_url(seq, GNUTLS_PKCS11_URL_GENERIC, &url) < 0) break;
    unsigned flags = 0;
    // A token whose flags cannot be read is skipped, as are those marked as trust stores.
    if (gnutls_pkcs11_token_get_flags(url, &flags) == 0 && !(flags & GNUTLS_PKCS11_TOKEN_TRUSTED))
      read_token(url, flags, found);
    gnutls_free(url);
  }
  return found;
}

std::unique_ptr<certificate_dialogs> create_certificate_dialogs(GtkWindow* parent) {
  return std::make_unique<gtk_certificate_dialogs>(parent);
}

}  // namespace tarvisk::platform::gtk
