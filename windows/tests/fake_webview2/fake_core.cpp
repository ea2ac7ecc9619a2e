// The fake's plumbing: text helpers, the log, the failure knobs, the loop window that carries
// completions and commands, and the checks made when the process ends.
#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

#include "fake.h"

namespace fake_webview2 {
namespace {

// Runs the fake engine's delayed work on one thread and keeps its records. Tasks given to `post`
// travel as heap pointers in window messages to a message-only window, whose procedure runs them
// on the thread that called `start_loop_window`; a timer of the same window reads the test's
// commands from a file. The log, the object counts and the open deferrals live in one state
// object, made on first use. Logging takes that object's lock, so a caller must not hold it while
// logging. As the process ends, deferrals still open and objects still counted are logged as
// violations.
constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT_PTR kCommandTimer = 1;
constexpr UINT kCommandPollMs = 30;

// Everything here lives until the process ends: the checks at exit still read it after the
// C++ runtime's destructors might have run.
struct fake_state {
  // Guards `live`, `open_deferrals` and the log writes. It is not recursive: calling `log` or
  // `violation` with it held would deadlock. The command fields need no lock, since only the
  // loop's window procedure reaches them.
  std::mutex mutex;
  HANDLE log_file = INVALID_HANDLE_VALUE;
  std::wstring folder;
  failure_knobs knobs;
  std::map<std::string, long long> live;
  std::map<long long, std::string> open_deferrals;
  // Zero until `start_loop_window` ran; until then `check_thread` has no owner to compare with and
  // lets calls pass.
  std::atomic<DWORD> loop_thread{0};
  HWND loop_window = nullptr;
  // Bytes of the command file taken so far, including an unfinished last line, which waits in
  // `partial_command`.
  unsigned long long commands_read = 0;
  std::string partial_command;
};

HINSTANCE instance = nullptr;
// Set when the process ends: the threads the system stopped may have held the lock.
std::atomic<bool> ending{false};

// Base 0 accepts both notations: "0x80004005" is read as hexadecimal and "5" as decimal. Text
// without a number throws, which `read_knobs` catches item by item.
HRESULT parse_hresult(const std::string& text) {
  return static_cast<HRESULT>(std::stoul(text, nullptr, 0));
}

failure_knobs read_knobs() {
  failure_knobs knobs;
  wchar_t buffer[512];
  const DWORD length = GetEnvironmentVariableW(L"FAKE_WEBVIEW2_FAIL", buffer, 512);
  // Zero means unset or empty; 512 or more means that the value did not fit and the buffer cannot
  // be used. Both leave the defaults.
  if (length == 0 || length >= 512) return knobs;
  std::stringstream list(utf8(buffer));
  std::string item;
  while (std::getline(list, item, ',')) {
    try {
      if (item == "runtime") {
        knobs.runtime = true;
      } else if (item.rfind("environment:", 0) == 0) {
        knobs.environment = parse_hresult(item.substr(12));
      } else if (item.rfind("controller:", 0) == 0) {
        // "controller:" has 11 characters. In "controller:2:0x80004005" the second colon is found
        // at 12, so the index text is "2" and the code is what follows position 12.
        const auto colon = item.find(':', 11);
        knobs.controller_index = std::stoll(item.substr(11, colon - 11));
        knobs.controller = parse_hresult(item.substr(colon + 1));
      } else if (item.rfind("new-window:", 0) == 0) {
        knobs.new_window = parse_hresult(item.substr(11));
      }
    } catch (const std::exception&) {
      // Goes to standard error because this runs while `state()` is still building its object;
      // `log` would enter that initialisation again.
      std::fprintf(stderr, "fake WebView2: unreadable FAKE_WEBVIEW2_FAIL item %s\n", item.c_str());
    }
  }
  return knobs;
}

fake_state& state() {
  static fake_state* made = [] {
    auto* s = new fake_state;
    s->knobs = read_knobs();
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"FAKE_WEBVIEW2_DIR", buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      s->folder = buffer;
      const std::wstring path = s->folder + L"\\log.jsonl";
      // With append access alone, each write lands at the end of the file. The sharing flags let
      // the test read or delete the log meanwhile. If the open fails, `write_line` drops its
      // lines.
      s->log_file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return s;
  }();
  return *made;
}

void write_line(const std::string& line) noexcept {
  fake_state& s = state();
  if (s.log_file == INVALID_HANDLE_VALUE) return;
  const std::string data = line + "\n";
  DWORD written = 0;
  WriteFile(s.log_file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

void read_commands() {
  fake_state& s = state();
  const std::wstring path = s.folder + L"\\commands.jsonl";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(s.commands_read);
  std::string fresh;
  if (SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) fresh.append(buffer, got);
  }
  CloseHandle(file);
  // Counts the bytes read, whole lines or not. If 25 bytes arrive and the last newline is the
  // 20th, the offset moves by 25 and five bytes stay in `partial_command` for the next poll.
  s.commands_read += fresh.size();
  s.partial_command += fresh;
  // Only whole lines: the test may be in the middle of writing one.
  std::size_t start = 0;
  for (std::size_t end; (end = s.partial_command.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = s.partial_command.substr(start, end - start);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json command;
    try {
      command = json::parse(line);
    } catch (const json::exception& error) {
      log({{"event", "command-error"}, {"line", line}, {"detail", error.what()}});
      continue;
    }
    // Running is tried apart from parsing, so that a failure here can be logged with the command's
    // id. Either failure leaves the following lines to run.
    try {
      run_command(command);
    } catch (const std::exception& error) {
      log({{"event", "command-error"}, {"id", command.value("id", json())}, {"detail", error.what()}});
    }
  }
  s.partial_command.erase(0, start);
}

LRESULT CALLBACK loop_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    // Takes over the function that `post` allocated, so it is freed even when the task throws. The
    // exception stops here, because it must not cross the system's code that called this
    // procedure.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    try {
      (*task)();
    } catch (const std::exception& error) {
      log({{"event", "fake-error"}, {"detail", error.what()}});
    }
    return 0;
  }
  if (message == WM_TIMER && wparam == kCommandTimer) {
    read_commands();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void count_object(const char* kind, int delta) noexcept {
  fake_state& s = state();
  if (ending) return;
  std::lock_guard lock(s.mutex);
  s.live[kind] += delta;
}

void check_thread(const char* method) noexcept {
  const DWORD owner = state().loop_thread;
  if (owner != 0 && GetCurrentThreadId() != owner)
    violation("thread", std::string(method) + " called off the environment's thread");
}

bool logging() noexcept { return state().log_file != INVALID_HANDLE_VALUE; }

void log(const json& entry) noexcept {
  try {
    // Bytes that are not UTF-8 are replaced; the strict default would throw and lose the whole
    // entry.
    const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace);
    if (ending) return write_line(line);
    std::lock_guard lock(state().mutex);
    write_line(line);
  } catch (...) {
  }
}

void violation(const std::string& rule, const std::string& detail) noexcept {
  log({{"event", "violation"}, {"rule", rule}, {"detail", detail}});
}

HRESULT not_implemented(const char* method) noexcept {
  check_thread(method);
  log({{"event", "not-implemented"}, {"method", method}});
  return E_NOTIMPL;
}

const failure_knobs& knobs() { return state().knobs; }

HINSTANCE module_instance() noexcept { return instance; }

DWORD loop_thread() noexcept { return state().loop_thread; }

void start_loop_window() {
  fake_state& s = state();
  // A second call changes nothing: the thread that made the window stays the owner, and its
  // message loop has to run for any task to be delivered.
  if (s.loop_window) return;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = loop_window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"FakeWebView2Loop";
  RegisterClassW(&window_class);
  s.loop_window = CreateWindowExW(0, L"FakeWebView2Loop", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, instance, nullptr);
  s.loop_thread = GetCurrentThreadId();
  if (!s.folder.empty()) SetTimer(s.loop_window, kCommandTimer, kCommandPollMs, nullptr);
}

void post(std::function<void()> task) {
  // The message carries only a pointer, so ownership passes to the window procedure. When posting
  // fails nobody will receive it, and it is deleted here without having run.
  auto* heap = new std::function<void()>(std::move(task));
  if (!PostMessageW(state().loop_window, kRunTask, 0, reinterpret_cast<LPARAM>(heap))) {
    log({{"event", "fake-error"}, {"detail", "could not post to the loop window"}});
    delete heap;
  }
}

void deferral_opened(long long key, const std::string& what) {
  std::lock_guard lock(state().mutex);
  state().open_deferrals[key] = what;
}

void deferral_closed(long long key) {
  std::lock_guard lock(state().mutex);
  state().open_deferrals.erase(key);
}

void report_at_exit() noexcept {
  // Whatever thread ends the process gets here, with every other thread already stopped; the
  // log's handle is written directly, without the lock.
  ending = true;
  fake_state& s = state();
  for (const auto& [key, what] : s.open_deferrals)
    violation("deferral-never-completed", what + " was never completed");
  std::string leaked;
  // Kinds whose count went back to zero are skipped. One controller and two web views left give
  // "controller x1, web_view x2".
  for (const auto& [kind, count] : s.live) {
    if (count == 0) continue;
    if (!leaked.empty()) leaked += ", ";
    leaked += kind + " x" + std::to_string(count);
  }
  if (!leaked.empty()) violation("leak", "alive when the process ended: " + leaked);
  log({{"event", "process-end"}});
}

}  // namespace fake_webview2

using namespace fake_webview2;

extern "C" BOOL WINAPI DllMain(HINSTANCE dll, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    instance = dll;
    DisableThreadLibraryCalls(dll);
  } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    // The process is ending (not a FreeLibrary): every object should be gone by now.
    report_at_exit();
  }
  return TRUE;
}
