// The prompt bar above a GTK window's view.
#include "platform/gtk/gtk_prompt_bar.h"

#include <string>
#include <utility>

namespace tarvisk::platform {
namespace {

// An info bar with the question and Allow / Block. It takes no focus of its own, so the page
// keeps the keyboard; the window's Esc reaches the client through the window's keys.
class gtk_prompt_bar final : public prompt_bar {
 public:
  gtk_prompt_bar() {
    bar_ = gtk_info_bar_new();
    g_object_ref_sink(bar_);
    gtk_widget_set_name(bar_, "prompt-bar");
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_QUESTION);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar_), TRUE);
    text_ = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(text_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(text_), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), text_);
    allow_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "Allow", GTK_RESPONSE_ACCEPT);
    block_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "Block", GTK_RESPONSE_REJECT);
    g_signal_connect(bar_, "response", G_CALLBACK(on_response), this);
    gtk_widget_show_all(bar_);
    gtk_widget_hide(bar_);
    gtk_widget_set_no_show_all(bar_, TRUE);
  }
  ~gtk_prompt_bar() override {
    g_signal_handlers_disconnect_by_data(bar_, this);
    g_object_unref(bar_);
  }
  gtk_prompt_bar(const gtk_prompt_bar&) = delete;
  gtk_prompt_bar& operator=(const gtk_prompt_bar&) = delete;

  GtkWidget* widget() const { return bar_; }

  void set_client(prompt_bar_client* client) override { client_ = client; }
  bool visible() const override { return gtk_widget_get_visible(bar_); }
  void show(const std::string& text, const std::string& allow,
            const std::string& block) override {
    gtk_label_set_text(GTK_LABEL(text_), text.c_str());
    for (auto [button, label] : {std::pair{allow_, &allow}, std::pair{block_, &block}}) {
      gtk_button_set_label(GTK_BUTTON(button), label->c_str());
      gtk_widget_set_visible(button, !label->empty());
    }
    gtk_widget_show(bar_);
  }
  void hide() override { gtk_widget_hide(bar_); }

 private:
  static void on_response(GtkInfoBar*, gint response, gpointer data) noexcept {
    auto* self = static_cast<gtk_prompt_bar*>(data);
    // The close button and Esc inside the bar answer GTK_RESPONSE_CLOSE: a block.
    if (self->client_) self->client_->on_prompt_answer(response == GTK_RESPONSE_ACCEPT);
  }

  GtkWidget* bar_;
  GtkWidget* text_;
  GtkWidget* allow_;
  GtkWidget* block_;
  prompt_bar_client* client_ = nullptr;
};

}  // namespace

namespace gtk {

std::unique_ptr<prompt_bar> make_prompt_bar() { return std::make_unique<gtk_prompt_bar>(); }

GtkWidget* widget_of(prompt_bar& bar) { return static_cast<gtk_prompt_bar&>(bar).widget(); }

}  // namespace gtk
}  // namespace tarvisk::platform
