// Downloads: every download of the process goes to the view that started it.
#pragma once

#include <webkit2/webkit2.h>

namespace tarvisk::webkit {

// Marks a download that the host started (engine_view::download), which no page asked for.
inline constexpr char kStartedByHost[] = "tarvisk-started-by-host";

// Every download of the process starts here; the view that started it decides where it goes.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept;

}  // namespace tarvisk::webkit
