#include "webview/missing_runtime_dialog.h"

#include <gtk/gtk.h>

namespace tarvisk::webview {

void show_missing_runtime_dialog() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  // GTK 3 message dialogs no longer draw their type's icon by themselves.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  gtk_widget_show(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_autofree char* link = g_markup_printf_escaped("<a href=\"%s\">%s</a>", kEngineInstallPage,
                                                  kEngineInstallPage);
  g_autofree char* markup = g_strdup_printf(
      "Could not find the WebKitGTK Runtime.\n\n"
      "Make sure it is installed or download it from %s\n\n"
      "You may have it installed on another user account, but it is not available for this "
      "one.",
      link);
  // The text goes in the primary label so that it reads as one message without a heading.
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
  // A clicked link opens in the default browser (GtkLabel's own handling); the dialog stays.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace tarvisk::webview
