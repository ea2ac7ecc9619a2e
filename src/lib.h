// The shell itself: start-up, the dashboard window and the answer to the dashboard's pop-ups.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "context/app_context.h"
#include "framework/app.h"
#include "framework/new_window.h"

namespace tarvisk {

inline constexpr const char kDashboardLabel[] = "main";
inline constexpr const char kDashboardTitle[] = "Corvenna";
inline constexpr double kDashboardWidth = 1200;
inline constexpr double kDashboardHeight = 800;

inline constexpr const char kFormTitle[] = "填报表单";
inline constexpr double kFormWidth = 1000;
inline constexpr double kFormHeight = 880;

// Builds the context, starts the framework and runs until the last window is gone. Never
// returns: the process ends with 0, or with 101 after a fatal start-up error.
[[noreturn]] void run();

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it;
// a failure is fatal.
context::app_context build_context_on_thread();

// The start-up hook: opens the dashboard window on the dashboard origin.
status create_dashboard_window(const framework::app_handle& app);

using wall_clock = std::function<std::chrono::system_clock::time_point()>;

// Answers the dashboard's requests for new windows: a report form on the dashboard origin opens
// in a window of its own; everything else is refused. `now` reads the wall clock for labels.
framework::new_window_handler make_new_window_handler(framework::app_handle app,
                                                      std::string dashboard_origin,
                                                      wall_clock now);

}  // namespace tarvisk
